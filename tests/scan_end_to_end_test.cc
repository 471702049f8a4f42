// SPDX-License-Identifier: MIT
// The built pasori-scan as a user runs it: on card files, on a PC/SC reader
// through a private pcscd, on no reader at all, and with bad command lines.
// Exact output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "private_pcscd.h"
#include "rcs380_usb_emulator.h"
#include "reader_name_help.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string expected_dir = TEST_DATA_DIR "/scan/";
const std::string usage = "usage: pasori-scan [--json] [READER]\n";

tool_result scan(const std::vector<std::string> &args,
                 const std::vector<std::string> &env = {}) {
  return run_tool(PASORI_SCAN_TOOL, args, env);
}

struct scan_case {
  const char *name;
  std::vector<std::string> args;
  std::string out;  // a file of tests/data/scan/, or the text itself
  int status;
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << c.name; }

// The expected output OUT, with the library's line of reader names where
// it holds the mark.
std::string expected(const std::string &out) {
  return with_reader_name_help(
      out.ends_with(".out") ? read_file(expected_dir + out) : out,
      SUICA_HISTORY_TOOL);
}

// The card files are named from examples/, as a user in that folder would.
class OnCardFile : public testing::TestWithParam<scan_case> {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(examples.c_str()), 0); }
};

TEST_P(OnCardFile, ShowsWhatTheLibraryReaches) {
  const scan_case &c = GetParam();
  tool_result result = scan(c.args);
  EXPECT_EQ(result.out, expected(c.out));
  EXPECT_EQ(result.err, c.status == 2 ? usage : "");
  EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnCardFile,
    testing::Values(
        scan_case{"card_image", {"commuter.card"}, "commuter.out", 0},
        scan_case{"dump_as_json",
                  {"--json", "commuter.json"},
                  "commuter-json.out",
                  0},
        scan_case{"no_card",
                  {"empty-reader.card"},
                  "empty-reader.card\n  no card\n",
                  0},
        scan_case{"missing_file", {"typo.card"}, "typo.out", 1},
        scan_case{"missing_file_as_json",
                  {"typo.card", "--json"},
                  "typo-json.out",
                  1},
        scan_case{"name_after_double_dash",
                  {"--", "empty-reader.card"},
                  "empty-reader.card\n  no card\n",
                  0},
        scan_case{"unknown_option", {"--all"}, "", 2},
        scan_case{"two_readers", {"commuter.card", "endless.card"}, "", 2}),
    [](const testing::TestParamInfo<scan_case> &info) {
      return std::string(info.param.name);
    });

// Nothing but what the test gives: no USB device, libnfc's scan off.
std::vector<std::string> only(const empty_usb_testbed &usb,
                              std::vector<std::string> more) {
  std::vector<std::string> env = usb.environment();
  env.emplace_back("LIBNFC_AUTO_SCAN=false");
  env.emplace_back("LIBNFC_DEFAULT_DEVICE=");
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

class Readers : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  }
};

// Both slots of an RC-S300, the card on the first, found by pasori_list.
TEST_F(Readers, ShowsEachPcscReaderFound) {
  empty_usb_testbed usb;
  try {
    private_pcscd pcscd("SONY FeliCa RC-S300/P (0201504)");
    vpcd_card &card =
        pcscd.insert(0, {examples + "/commuter.card", reader_kind::rcs300});
    for (const auto &[args, out] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "pcsc-rcs300.out"}, {{"--json"}, "pcsc-rcs300-json.out"}}) {
      tool_result result = scan(args, only(usb, {}));
      EXPECT_EQ(result.out, expected(out));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// A file in the working folder named as the search lists a reader (the
// '/' of "RC-S300/P" makes it a file in a folder) does not take the
// reader's place: the reader listed is that reader.  Named as an argument,
// the same name is the file, as any existing file is.
TEST_F(Readers, AListedReaderIsThatReaderNotAFileOfItsName) {
  empty_usb_testbed usb;
  const std::string listed = "pcsc:SONY FeliCa RC-S300/P (0201504) 00 00";
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string folder = temp_path("impostor");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/pcsc:SONY FeliCa RC-S300").c_str(), 0700), 0);
  write_file(folder + "/" + listed,
             read_file(TEST_DATA_DIR "/other-system.card"));
  ASSERT_EQ(chdir(folder.c_str()), 0);
  try {
    private_pcscd pcscd("SONY FeliCa RC-S300/P (0201504)");
    vpcd_card &card =
        pcscd.insert(0, {examples + "/commuter.card", reader_kind::rcs300});
    tool_result searched = scan({}, only(usb, {}));
    EXPECT_EQ(searched.out, expected("pcsc-rcs300.out"));
    EXPECT_EQ(searched.err, "");
    EXPECT_EQ(searched.status, 0);
    tool_result named = scan({listed}, only(usb, {}));
    EXPECT_EQ(named.out.substr(0, listed.size() + 1), listed + "\n");
    EXPECT_NE(named.out, first_lines(searched.out, 5));
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
  } catch (const pcscd_unavailable &e) {
    ASSERT_EQ(chdir(here), 0);
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
  ASSERT_EQ(chdir(here), 0);
}

// A reader that takes the storage-card commands alone carries no frames:
// pasori-scan cannot ask the card's systems nor its services there, but
// reads the history one block at a time, as suica-history does.
TEST_F(Readers, ReadsTheRecordsOnAStorageCardReader) {
  try {
    private_pcscd pcscd("Example Storage Card Reader");
    vpcd_card &card =
        pcscd.insert(0, {examples + "/commuter.card", reader_kind::storage});
    tool_result result = scan({"pcsc:Example Storage Card Reader 00 00"});
    EXPECT_EQ(result.out, expected("pcsc-storage.out"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

TEST_F(Readers, SaysSoWhenThereIsNone) {
  empty_usb_testbed usb;
  const std::string no_pcscd =
      "PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm");
  tool_result text = scan({}, only(usb, {no_pcscd}));
  EXPECT_EQ(text.out, "no reader found\n");
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);
  tool_result json = scan({"--json"}, only(usb, {no_pcscd}));
  EXPECT_EQ(json.out, "{\n  \"readers\": []\n}\n");
  EXPECT_EQ(json.status, 1);
}

}  // namespace
