// SPDX-License-Identifier: MIT
// The built pasori-scan as a user runs it: on card files, on a PC/SC reader
// through a private pcscd, on no reader at all, and with bad command lines.
// Exact output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
const std::string usage =
    "usage: pasori-scan [--json] [--wait[=SECONDS] | --watch [--system CODE]] "
    "[READER]\n";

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

// Careless and hostile input, as a user or a device may give it: names that
// are not UTF-8 or that hold terminal controls (ESC, BEL, C1 controls, a
// bidi override), and an output that cannot be written.  Each case has its
// exact output, message and status.
enum class output_to { file, dev_full, closed_pipe };

struct hostile_case {
  const char *name;
  std::vector<std::string> args;
  // A copy of commuter.card (commuter.json for a name ending ".json") made
  // by this name.
  std::string card_file;
  output_to to;
  std::string out;  // a file of tests/data/scan/ with its names replaced
  std::vector<std::string> shown;  // each name's replacement, in order
  std::string err;
  int status;
};

void PrintTo(const hostile_case &c, std::ostream *os) { *os << c.name; }

// The expected output OUT (a file of tests/data/scan/) with NAME replaced
// by SHOWN, one by one where it shows NAME more than once (the last for
// the rest).
std::string with_name_shown(const std::string &out, const std::string &name,
                            const std::vector<std::string> &shown) {
  std::string text = expected(out);
  size_t from = 0;
  for (size_t i = 0;; ++i) {
    size_t at = text.find(name, from);
    if (at == std::string::npos) break;
    const std::string &by = shown[std::min(i, shown.size() - 1)];
    text.replace(at, name.size(), by);
    from = at + by.size();
  }
  return text;
}

// OUT with the reader name it shows (commuter.card, commuter.json,
// typo.card) replaced by SHOWN.  In the text, a name that cannot be pasted
// is shown on the reader's line alone, not as a command.
std::string with_shown_names(const std::string &out,
                             const std::vector<std::string> &shown) {
  std::string name = out.starts_with("typo") ? "typo.card" : "commuter.card";
  if (out.starts_with("commuter-json")) name = "commuter.json";
  std::string text = with_name_shown(out, name, shown);
  const std::string command = "suica-history ";
  if (!out.ends_with("-json.out") && text.starts_with(command) &&
      shown[0] != name)
    text = text.substr(command.size())
               .insert(
                   shown[0].size(),
                   " (its name holds control characters: it cannot be pasted)");
  return text;
}

// The tool as run_tool would run it (under SUICA_TOOL_WRAPPER), with its
// standard output on /dev/full or on a pipe whose reading end is closed,
// with SIGPIPE ignored (a FIFO opened for reading and writing, then closed,
// leaves no reader: Linux).
tool_result scan_to(output_to to, const std::vector<std::string> &args) {
  if (to == output_to::file) return scan(args);
  std::string script =
      to == output_to::dev_full
          ? "exec ${SUICA_TOOL_WRAPPER-} \"$@\" >/dev/full"
          : "trap '' PIPE; mkfifo \"$FIFO\" || exit 99; exec 3<>\"$FIFO\"; "
            "exec >\"$FIFO\" 3>&-; rm \"$FIFO\"; "
            "exec ${SUICA_TOOL_WRAPPER-} \"$@\"";
  std::vector<std::string> words = {"-c", script, "sh", PASORI_SCAN_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  return run_program("/bin/sh", words, {"FIFO=" + temp_path("fifo")});
}

class Hostile : public testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, NeitherCrashesNorReachesTheTerminal) {
  const hostile_case &c = GetParam();
  std::string dir = temp_path("hostile");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  if (!c.card_file.empty())
    write_file(c.card_file, read_file(examples + (c.card_file.ends_with(".json")
                                                      ? "/commuter.json"
                                                      : "/commuter.card")));
  tool_result result = scan_to(c.to, c.args);
  EXPECT_EQ(result.out, c.out.empty() ? "" : with_shown_names(c.out, c.shown));
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  if (!c.card_file.empty()) unlink(c.card_file.c_str());
  ASSERT_EQ(chdir(examples.c_str()), 0);
  rmdir(dir.c_str());
}

// ESC ] 0 ; ... BEL retitles a terminal, ESC [ 31 m turns it red, C2 9B and
// C2 9D are CSI and OSC as C1 controls, C2 85 a new line, E2 80 AE (U+202E)
// turns the rest of the line around.
// (Put together at run time: a source file keeps no raw bidi control.)
const std::string right_to_left = std::string("\xE2\x80") + '\xAE';
const std::string evil = "evil\x1B]0;pwned\a\x1B[31m\xC2\x9B\xC2\x9D\xC2\x85" +
                         right_to_left + ".card";
const std::string evil_shown =
    R"(evil\x1B]0;pwned\x07\x1B[31m\u009B\u009D\u0085\u202E.card)";
const std::string evil_json =
    R"(evil\u001b]0;pwned\u0007\u001b[31m\u009b\u009d\u0085\u202e.card)";
const std::string full = "pasori-scan: write error: No space left on device\n";
const std::string broken_pipe = "pasori-scan: write error: Broken pipe\n";

INSTANTIATE_TEST_SUITE_P(
    Input, Hostile,
    testing::Values(
        // pasori-scan --json $'x\xff'
        hostile_case{"json_name_not_utf8",
                     {"--json", "x\xFF"},
                     "",
                     output_to::file,
                     "typo-json.out",
                     {"x\uFFFD", R"(x\\xFF)"},
                     "",
                     1},
        // pasori-scan $'x\xff'
        hostile_case{"text_name_not_utf8",
                     {"x\xFF"},
                     "",
                     output_to::file,
                     "typo.out",
                     {R"(x\xFF)"},
                     "",
                     1},
        // pasori-scan --json $'x\xff' on a file of that name
        hostile_case{"json_file_not_utf8",
                     {"--json", "x\xFF.json"},
                     "x\xFF.json",
                     output_to::file,
                     "commuter-json.out",
                     {"x\uFFFD.json"},
                     "",
                     0},
        // pasori-scan $'evil\e]0;pwned\a...'
        hostile_case{"text_file_with_controls",
                     {evil},
                     evil,
                     output_to::file,
                     "commuter.out",
                     {evil_shown},
                     "",
                     0},
        hostile_case{"text_missing_file_with_controls",
                     {evil},
                     "",
                     output_to::file,
                     "typo.out",
                     {evil_shown},
                     "",
                     1},
        hostile_case{"json_file_with_controls",
                     {"--json", evil + ".json"},
                     evil + ".json",
                     output_to::file,
                     "commuter-json.out",
                     {evil_json + ".json"},
                     "",
                     0},
        // pasori-scan commuter.card > /dev/full
        hostile_case{"text_on_dev_full",
                     {"x.card"},
                     "x.card",
                     output_to::dev_full,
                     "",
                     {},
                     full,
                     1},
        hostile_case{"json_on_dev_full",
                     {"--json", "x.card"},
                     "x.card",
                     output_to::dev_full,
                     "",
                     {},
                     full,
                     1},
        hostile_case{"help_on_dev_full",
                     {"--help"},
                     "",
                     output_to::dev_full,
                     "",
                     {},
                     full,
                     1},
        // trap '' PIPE; pasori-scan commuter.card | (a reader long gone)
        hostile_case{"text_on_closed_pipe",
                     {"x.card"},
                     "x.card",
                     output_to::closed_pipe,
                     "",
                     {},
                     broken_pipe,
                     1},
        hostile_case{"json_on_closed_pipe",
                     {"--json", "x.card"},
                     "x.card",
                     output_to::closed_pipe,
                     "",
                     {},
                     broken_pipe,
                     1},
        hostile_case{"help_on_closed_pipe",
                     {"--help"},
                     "",
                     output_to::closed_pipe,
                     "",
                     {},
                     broken_pipe,
                     1}),
    [](const testing::TestParamInfo<hostile_case> &info) {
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

// TEXT with each command that pastes a name starting with SHOWN made the
// escaped name alone, as a name that cannot be pasted is shown.
std::string not_pasted(std::string text, const std::string &shown) {
  const std::string command = "suica-history '" + shown;
  for (size_t at; (at = text.find(command)) != std::string::npos;) {
    size_t end = text.find("'\n", at + command.size());
    text.replace(end, 1,
                 " (its name holds control characters: it cannot be pasted)");
    text.replace(at, std::string("suica-history '").size(), "");
  }
  return text;
}

// A reader whose name (from its driver, here pcscd's configuration) holds
// terminal controls and a byte that is not UTF-8: escaped in the text,
// valid UTF-8 in the JSON, and still the name that opens the reader.
TEST_F(Readers, ShowsAHostileReadersNameSafely) {
  empty_usb_testbed usb;
  try {
    private_pcscd pcscd("Evil\x1B]0;pwned\a\x1B[31m\xFF\xC2\x9B" +
                        right_to_left);
    vpcd_card &card = pcscd.insert(
        0, {examples + "/commuter.card", reader_kind::transparent});
    const std::string rcs300 = "SONY FeliCa RC-S300/P (0201504)";
    for (const auto &[args, out, shown] : std::vector<
             std::tuple<std::vector<std::string>, std::string, std::string>>{
             {{},
              "pcsc-rcs300.out",
              R"(Evil\x1B]0;pwned\x07\x1B[31m\xFF\u009B\u202E)"},
             {{"--json"},
              "pcsc-rcs300-json.out",
              "Evil\\u001b]0;pwned\\u0007\\u001b[31m\uFFFD\\u009b\\u202e"}}) {
      tool_result result = scan(args, only(usb, {}));
      EXPECT_EQ(result.out, not_pasted(with_name_shown(out, rcs300, {shown}),
                                       "pcsc:" + shown));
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
    const std::string command = "suica-history '" + listed + "'\n";
    EXPECT_EQ(named.out.substr(0, command.size()), command);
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
