// SPDX-License-Identifier: MIT
// The built pasori-scan's waiting modes as a user runs them: --wait and
// --watch on card files, their lines, their exit statuses, the stop
// signals that end them and output that cannot be written.  The time at
// the start of a --watch line is matched by its pattern.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "event_lines.h"
#include "reader_name_help.h"
#include "running_tool.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string expected_dir = TEST_DATA_DIR "/scan/";
const std::string commuter_idm = "01010A108E1B623C";

std::string expected(const std::string &out) {
  return with_reader_name_help(
      out.ends_with(".out") ? read_file(expected_dir + out) : out,
      SUICA_HISTORY_TOOL);
}

tool_result scan(const std::vector<std::string> &args) {
  return run_tool(PASORI_SCAN_TOOL, args);
}

// The card files are named from examples/, as a user in that folder would.
class Scan : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(examples.c_str()), 0); }
};

struct wait_case {
  const char *name;
  std::vector<std::string> args;
  std::string out;  // a file of tests/data/scan/, or the text itself
  int status;
};

void PrintTo(const wait_case &c, std::ostream *os) { *os << c.name; }

class WaitOnCardFile : public testing::TestWithParam<wait_case> {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(examples.c_str()), 0); }
};

// Once the wait ends, the reader is reported as without --wait.
TEST_P(WaitOnCardFile, ReportsTheReaderOnceTheWaitEnds) {
  const wait_case &c = GetParam();
  tool_result result = scan(c.args);
  EXPECT_EQ(result.out, expected(c.out));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitOnCardFile,
    testing::Values(
        wait_case{"card_without_limit",
                  {"--wait", "commuter.card"},
                  "commuter.out",
                  0},
        wait_case{"card_within_limit_as_json",
                  {"--json", "--wait=5", "commuter.json"},
                  "commuter-json.out",
                  0},
        wait_case{"no_card_within_limit",
                  {"--wait=0.2", "empty-reader.card"},
                  "suica-history empty-reader.card\n  no card\n",
                  1},
        wait_case{"one_poll",
                  {"empty-reader.card", "--wait=0"},
                  "suica-history empty-reader.card\n  no card\n",
                  1},
        wait_case{"missing_file", {"--wait=1", "typo.card"}, "typo.out", 1},
        wait_case{"missing_file_as_json",
                  {"--wait", "--json", "typo.card"},
                  "typo-json.out",
                  1}),
    [](const testing::TestParamInfo<wait_case> &info) {
      return std::string(info.param.name);
    });

struct refusal_case {
  const char *name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class RefusedCommandLine : public testing::TestWithParam<refusal_case> {};

TEST_P(RefusedCommandLine, SaysWhichValueIsWrong) {
  const refusal_case &c = GetParam();
  tool_result result = scan(c.args);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, 2);
}

const std::string seconds_allowed =
    ": SECONDS is a number from 0 to 2147483, with at most three digits "
    "after the point\n";
const std::string code_allowed =
    ": CODE is a system code of four hex digits, such as 0003 or FE00 (FFFF: "
    "any)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    testing::Values(
        refusal_case{"seconds_not_a_number",
                     {"--wait=soon", "x.card"},
                     "pasori-scan: --wait=soon" + seconds_allowed},
        refusal_case{"seconds_negative",
                     {"--wait=-1", "x.card"},
                     "pasori-scan: --wait=-1" + seconds_allowed},
        refusal_case{"seconds_empty",
                     {"--wait=", "x.card"},
                     "pasori-scan: --wait=" + seconds_allowed},
        refusal_case{"seconds_too_fine",
                     {"--wait=0.0001"},
                     "pasori-scan: --wait=0.0001" + seconds_allowed},
        refusal_case{"seconds_too_many",
                     {"--wait=2147484"},
                     "pasori-scan: --wait=2147484" + seconds_allowed},
        refusal_case{"seconds_point_alone",
                     {"--wait=1."},
                     "pasori-scan: --wait=1." + seconds_allowed},
        refusal_case{"seconds_escaped",
                     {"--wait=\x1b[2J"},
                     "pasori-scan: --wait=\\x1B[2J" + seconds_allowed},
        refusal_case{"code_too_short",
                     {"--watch", "--system", "3"},
                     "pasori-scan: --system 3" + code_allowed},
        refusal_case{"code_not_hex",
                     {"--watch", "--system=00G3"},
                     "pasori-scan: --system 00G3" + code_allowed},
        refusal_case{"code_missing",
                     {"--watch", "--system"},
                     "pasori-scan: --system needs a system code, such as "
                     "0003\n"},
        refusal_case{"system_without_watch",
                     {"--system", "0003", "x.card"},
                     "pasori-scan: --system goes with --watch\n"},
        refusal_case{"wait_and_watch",
                     {"--wait", "--watch"},
                     "pasori-scan: --wait and --watch cannot be given "
                     "together\n"}),
    [](const testing::TestParamInfo<refusal_case> &info) {
      return std::string(info.param.name);
    });

running_tool start_scan(const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {},
                        tool_output output = tool_output::pipe) {
  return running_tool(PASORI_SCAN_TOOL, args, env, output);
}

// A card file's card lies still: it arrives once, and a stop signal ends
// the watch by that signal, with nothing more written.
TEST_F(Scan, WatchReportsACardLyingStillOnceUntilStopped) {
  struct stop_case {
    std::vector<std::string> args;
    int signal;
    std::string line;
  };
  for (const stop_case &c : std::vector<stop_case>{
           {{"--watch", "commuter.card"},
            SIGINT,
            "TIME arrived " + commuter_idm + " commuter.card\n"},
           {{"--watch", "--json", "commuter.card"},
            SIGTERM,
            "{\"time\":\"TIME\",\"event\":\"arrived\",\"reader\":"
            "\"commuter.card\",\"idm\":\"" +
                commuter_idm +
                "\",\"pmm\":\"100B4B428485D0FF\",\"system_codes\":[\"0003\"]}"
                "\n"},
           {{"--watch", "--system", "0003", "commuter.card"},
            SIGTERM,
            "TIME arrived " + commuter_idm + " commuter.card\n"}}) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    running_tool watch = start_scan(c.args);
    std::optional<std::string> line = watch.next_line(soon);
    ASSERT_TRUE(line);
    EXPECT_EQ(with_time_matched(*line), c.line);
    watch.send(c.signal);
    EXPECT_EQ(watch.wait(soon), 128 + c.signal);
    EXPECT_EQ(watch.next_line(soon), std::nullopt);
    EXPECT_EQ(watch.err(), "");
  }
}

// The time is local, with the offset of the time zone in TZ.
TEST_F(Scan, WatchTellsLocalTimeWithItsOffset) {
  for (const auto &[zone, offset] :
       std::vector<std::pair<std::string, std::string>>{
           {"JST-9", "\\+09:00"}, {"UTC0", "\\+00:00"}, {"EST5", "-05:00"}}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--watch", "commuter.card"},
          std::vector<std::string>{"--watch", "--json", "commuter.card"}}) {
      running_tool watch = start_scan(args, {"TZ=" + zone});
      std::optional<std::string> line = watch.next_line(soon);
      ASSERT_TRUE(line);
      EXPECT_NE(with_time_matched(*line, offset), *line) << zone;
      watch.send(SIGTERM);
      EXPECT_EQ(watch.wait(soon), 128 + SIGTERM);
    }
  }
}

// Waiting with no card ends at a stop signal, by that signal.
TEST_F(Scan, StopSignalEndsAWaitWithNoCard) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--wait", "empty-reader.card"},
        std::vector<std::string>{"--wait=600", "--json", "empty-reader.card"},
        std::vector<std::string>{"--watch", "empty-reader.card"},
        std::vector<std::string>{"--watch", "--system", "FE00",
                                 "commuter.card"}}) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(args[0] + " " + args[1] + " " + std::to_string(signal));
      running_tool waiting = start_scan(args);
      if (!waiting.wait_until_asleep_catching(signal, soon))
        GTEST_SKIP() << "/proc does not show the program waiting";
      waiting.send(signal);
      EXPECT_EQ(waiting.wait(soon), 128 + signal);
      EXPECT_EQ(waiting.next_line(soon), std::nullopt);
      EXPECT_EQ(waiting.err(), "");
    }
  }
}

// Output nobody reads is a write error: one line, status 1.
TEST_F(Scan, OutputIntoAClosedPipeIsAWriteError) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--watch", "commuter.card"},
        std::vector<std::string>{"--watch", "--json", "commuter.card"},
        std::vector<std::string>{"--wait", "commuter.card"}}) {
    SCOPED_TRACE(args[1]);
    running_tool closed = start_scan(args, {}, tool_output::closed_pipe);
    EXPECT_EQ(closed.wait(soon), 1);
    EXPECT_EQ(closed.err(), "pasori-scan: write error: Broken pipe\n");
  }
}

// A card file whose name holds controls and a byte that is not UTF-8: the
// text line escapes them, the JSON line is valid UTF-8.
TEST_F(Scan, WatchShowsAHostileReaderNameSafely) {
  std::string dir = temp_path("names");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string name = dir + "/a\x1b]0;owned\x07\xff.card";
  write_file(name, read_file("commuter.card"));
  std::string shown = dir + "/a\\x1B]0;owned\\x07\\xFF.card";
  const std::vector<std::pair<bool, std::string>> forms = {
      {false, "TIME arrived " + commuter_idm + " " + shown + "\n"},
      {true,
       "{\"time\":\"TIME\",\"event\":\"arrived\",\"reader\":\"" + dir +
           "/a\\u001b]0;owned\\u0007\xEF\xBF\xBD.card\",\"idm\":\"" +
           commuter_idm +
           "\",\"pmm\":\"100B4B428485D0FF\",\"system_codes\":[\"0003\"]}\n"}};
  for (const auto &[json, line] : forms) {
    running_tool watch = json ? start_scan({"--watch", "--json", name})
                              : start_scan({"--watch", name});
    std::optional<std::string> got = watch.next_line(soon);
    ASSERT_TRUE(got);
    EXPECT_EQ(with_time_matched(*got), line);
    watch.send(SIGTERM);
    EXPECT_EQ(watch.wait(soon), 128 + SIGTERM);
  }
  unlink(name.c_str());
  rmdir(dir.c_str());
}

}  // namespace
