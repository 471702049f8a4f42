// SPDX-License-Identifier: MIT
// The built pasori-scan as a user runs it: on card files, on a PC/SC reader
// through a private pcscd, on no reader at all, and with bad command lines.
// Exact output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "private_pcscd.h"
#include "rcs380_usb_emulator.h"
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

std::string expected(const std::string &out) {
  return out.ends_with(".out") ? read_file(expected_dir + out) : out;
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
                  "suica-history empty-reader.card\n  no card\n",
                  0},
        scan_case{"missing_file", {"typo.card"}, "typo.out", 1},
        scan_case{"missing_file_as_json",
                  {"typo.card", "--json"},
                  "typo-json.out",
                  1},
        scan_case{"name_after_double_dash",
                  {"--", "empty-reader.card"},
                  "suica-history empty-reader.card\n  no card\n",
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
    // The first reader's line, pasted into a shell, lists its card.
    std::string shown = scan({}, only(usb, {})).out;
    std::string command = shown.substr(0, shown.find('\n'));
    std::string tool = SUICA_HISTORY_TOOL;
    std::string path = tool.substr(0, tool.rfind('/')) + ":/usr/bin:/bin";
    tool_result pasted =
        run_program("/bin/sh", {"-c", command}, only(usb, {"PATH=" + path}));
    EXPECT_EQ(pasted.out, read_file(TEST_DATA_DIR "/commuter.out")) << command;
    EXPECT_EQ(pasted.status, 0) << command;
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// No reader: "no reader found" only when pcscd answered with none; when it
// could not be reached, that it is not running and how to start it.  Status
// 1 either way.
TEST_F(Readers, SaysWhyThereIsNone) {
  empty_usb_testbed usb;
  try {
    std::string socket;
    {
      private_pcscd pcscd("");
      socket = private_pcscd::socket_path();
      const std::string at = "PCSCLITE_CSOCK_NAME=" + socket;
      tool_result text = scan({}, only(usb, {at}));
      EXPECT_EQ(text.out, "no reader found\n");
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(text.status, 1);
      pcscd.kill_now();  // the service stopped
      text = scan({}, only(usb, {at}));
      EXPECT_EQ(text.out, "pcscd is not running at " + socket +
                              ", the socket that PCSCLITE_CSOCK_NAME names: "
                              "start it there, or unset the variable\n");
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(text.status, 1);
      tool_result json = scan({"--json"}, only(usb, {at}));
      EXPECT_EQ(json.out, "{\n  \"readers\": []\n}\n");
      EXPECT_EQ(json.status, 1);
      // The library's line for the default search says it too.
      tool_result listing =
          run_tool(SUICA_HISTORY_TOOL, {}, only(usb, {at, "PASORI_READER="}));
      EXPECT_EQ(listing.out, "error\n");
      EXPECT_TRUE(listing.err.ends_with(
          "set PASORI_READER; pcscd is not running at " + socket +
          ", the socket that PCSCLITE_CSOCK_NAME names: start it there, or "
          "unset the variable\n"))
          << listing.err;
      EXPECT_EQ(listing.status, 255);
    }
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

}  // namespace
