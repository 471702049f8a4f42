// SPDX-License-Identifier: MIT
// suica-ledger read on virtual PC/SC readers behind a private pcscd: an
// RC-S300, which carries many-block reads, and an unknown reader that
// takes the storage-card commands alone, one block at a time.  Both keep
// the same records as a card file does, with nothing on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_pcscd.h"
#include "tool_runner.h"

namespace {

const std::string commuter = EXAMPLES_DIR "/commuter.card";

struct reader_case {
  const char *id;
  std::string name;
  reader_kind kind;
  long reads;  // the reads that reach the card, of any number of blocks
};

void PrintTo(const reader_case &r, std::ostream *os) { *os << r.id; }

class LedgerOnReader : public testing::TestWithParam<reader_case> {};

tool_result ledger(const std::string &path,
                   const std::vector<std::string> &args) {
  std::vector<std::string> all = {"--ledger", path};
  all.insert(all.end(), args.begin(), args.end());
  return run_tool(SUICA_LEDGER_TOOL, all,
                  {"XDG_DATA_HOME=/nonexistent", "XDG_DATA_DIRS=/nonexistent"});
}

TEST_P(LedgerOnReader, KeepsWhatTheCardFileGives) {
  const reader_case &reader = GetParam();
  std::string from_file = temp_path("file.sqlite");
  ASSERT_EQ(ledger(from_file, {"read", commuter}).status, 0);
  std::string from_reader = temp_path("reader.sqlite");
  try {
    private_pcscd pcscd(reader.name);
    vpcd_card &card = pcscd.insert(0, {commuter, reader.kind});
    tool_result r = ledger(from_reader, {"read", "pcsc:" + reader.name});
    EXPECT_EQ(r.out, "01010A108E1B623C: 20 new records, 0 already kept\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
    EXPECT_EQ(card.reads_sent(), reader.reads);
    EXPECT_EQ(card.reads_served(), 20);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
  EXPECT_EQ(ledger(from_reader, {"list", "--csv"}).out,
            ledger(from_file, {"list", "--csv"}).out);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, LedgerOnReader,
    testing::Values(
        // 15 blocks, 5, then block 20, refused: past the card's end.
        // 15 blocks, which go as 14 and 1 (a short APDU's answer holds 14),
        // 5, then block 20, which the card lacks.
        reader_case{"rcs300", "SONY FeliCa RC-S300/P (0201504)",
                    reader_kind::rcs300, 4},
        // 20 blocks one at a time, then block 20, refused.
        reader_case{"unknown_storage", "Example Storage Card Reader",
                    reader_kind::storage, 21}),
    [](const testing::TestParamInfo<reader_case> &info) {
      return info.param.id;
    });

}  // namespace
