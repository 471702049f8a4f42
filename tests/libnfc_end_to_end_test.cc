// SPDX-License-Identifier: MIT
// The built tool on a real reader's path: libnfc's pn532_uart driver on an
// emulated PN532 reader, and the names that reach libnfc or not.  The tool
// runs unchanged, as a user would run it with a reader on a serial line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "felica_calls_script.h"
#include "pn532_emulator.h"
#include "reader_cards.h"
#include "reader_name_help.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

struct reader_run {
  tool_result result;
  double seconds;  // from start to exit, the tool's one-second wait included
  std::vector<std::string> faults;  // what the emulated reader could not take
  long reads_heard;                 // read commands that reached the card
};

// Runs the tool on an emulated reader made with OPTIONS, named as
// "pn532_uart:<pty>", or given no name and found through ENV's
// LIBNFC_DEFAULT_DEVICE when BY_DEFAULT.
reader_run list_on_reader(const pn532_emulator_options &options,
                          bool by_default = false,
                          std::vector<std::string> env = {}) {
  pn532_emulator reader(options);
  std::string name = "pn532_uart:" + reader.device();
  std::vector<std::string> args;
  if (by_default)
    env.push_back("LIBNFC_DEFAULT_DEVICE=" + name);
  else
    args.push_back(name);
  auto start = std::chrono::steady_clock::now();
  tool_result result = run_tool(SUICA_HISTORY_TOOL, args, env);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {result, took.count(), reader.faults(), reader.reads_heard()};
}

// The same card image on the emulated backend: what the reader must match.
tool_result list_image(const std::string &image) {
  return run_tool(SUICA_HISTORY_TOOL, {image});
}

const std::string commuter_out = read_file(data + "/commuter.out");

class OnReader : public testing::TestWithParam<card_case> {};

TEST_P(OnReader, ListsExactlyAsTheCardImageBackendDoes) {
  const card_case &c = GetParam();
  reader_run run = list_on_reader({c.image});
  EXPECT_EQ(run.result.out, c.expected);
  EXPECT_EQ(run.result.out, list_image(c.image).out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cards, OnReader,
                         testing::ValuesIn(reader_card_cases()),
                         [](const testing::TestParamInfo<card_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(OnReader, DefaultDeviceComesFromLibnfc) {
  reader_run run = list_on_reader({examples + "/commuter.card"}, true);
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

TEST(OnReader, LibnfcLogNeverReachesStandardOutput) {
  reader_run run = list_on_reader({examples + "/commuter.card"}, false,
                                  {"LIBNFC_LOG_LEVEL=3"});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_NE(run.result.err.find("libnfc"), std::string::npos)
      << "no log at all";
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

// libnfc talks to the reader itself: the trace says how to have its log.
TEST(OnReader, TraceTellsHowToHaveLibnfcsOwnLog) {
  std::string path = temp_path("libnfc.trace");
  reader_run run = list_on_reader({examples + "/commuter.card"}, false,
                                  {"PASORI_TRACE=" + path});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.err, "");
  std::string trace = read_file(path);
  unlink(path.c_str());
  EXPECT_NE(trace.find("LIBNFC_LOG_LEVEL=3"), std::string::npos) << trace;
}

// The reader stops answering after seven reads: those lines stand and the
// listing ends on the read's time-out, long before anything would hang.
TEST(OnReader, ReaderGoingSilentEndsTheListingPromptly) {
  pn532_emulator_options options{examples + "/commuter.card"};
  options.silent_after_reads = 7;
  reader_run run = list_on_reader(options);
  EXPECT_EQ(run.result.out, first_lines(commuter_out, 8));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

// Retries only where the air failed (reader_cards.h).
class Retry : public testing::TestWithParam<retry_case> {};

TEST_P(Retry, OnlyWhereTheAirFailed) {
  pn532_emulator_options options{examples + "/commuter.card"};
  options.lost_answer = GetParam().lost_answer;
  options.corrupt_answer = GetParam().corrupt_answer;
  reader_run run = list_on_reader(options);
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
  EXPECT_EQ(run.reads_heard, GetParam().reads_heard);
}

INSTANTIATE_TEST_SUITE_P(Reads, Retry, testing::ValuesIn(retry_cases()),
                         [](const testing::TestParamInfo<retry_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(OnReader, MuteReaderCannotBeOpened) {
  pn532_emulator_options options{examples + "/commuter.card"};
  options.mute = true;
  reader_run run = list_on_reader(options);
  EXPECT_EQ(run.result.out, "error\n");
  EXPECT_EQ(run.result.status, 255);
  EXPECT_EQ(run.result.err.rfind("pasori: pn532_uart:/", 0), 0u)
      << run.result.err;
  EXPECT_NE(run.result.err.find(": cannot open the reader: no reader answered"),
            std::string::npos)
      << run.result.err;
  EXPECT_EQ(run.result.err.find('\n'), run.result.err.size() - 1)
      << run.result.err;
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

// A name longer than libnfc takes, and the line that says so, cut where
// every line from the library is cut.
const std::string long_name = "pn532_uart:/" + std::string(1100, 'x');
const std::string long_name_reason =
    ("connection string too long for libnfc (1112 bytes, at most 1023): " +
     long_name)
        .substr(0, 1023) +
    "...";

// A name that is neither a file nor a reader's: what names there are (the
// library's line, reader_name_help.h).
const std::string no_such_name =
    ": No such file or directory, and no reader has that name: " +
    reader_name_help_mark;

// Which backend a name reaches, told by the one line of a failed open.
struct name_case {
  const char *name;
  std::string reader;
  std::string reason;  // the whole line after "pasori: "
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class Name : public testing::TestWithParam<name_case> {};

TEST_P(Name, ReachesTheRightBackend) {
  tool_result r = run_tool(SUICA_HISTORY_TOOL, {GetParam().reader},
                           {"LIBNFC_AUTO_SCAN=no"});
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "pasori: " +
                with_reader_name_help(GetParam().reason, SUICA_HISTORY_TOOL) +
                "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, Name,
    testing::Values(
        name_case{"missing_serial_port", "pn532_uart:/nonexistent/ttyUSB0",
                  "pn532_uart:/nonexistent/ttyUSB0: cannot open the reader: no "
                  "such device"},
        name_case{
            "usb_driver", "acr122_usb",
            "acr122_usb: cannot open the reader: none found on USB, or no "
            "permission to use it (libnfc6's udev rule 93-pn53x.rules gives "
            "these readers to the plugdev group: sudo adduser \"$USER\" "
            "plugdev, then log in again)"},
        name_case{"no_such_driver", "nfc_reader_of_dreams:0",
                  "nfc_reader_of_dreams:0" + no_such_name},
        name_case{"missing_card_image", "examples/typo.card",
                  "examples/typo.card" + no_such_name},
        name_case{"capital_letters", "PN532_UART:/dev/null",
                  "PN532_UART:/dev/null" + no_such_name},
        name_case{"typo", "commuter", "commuter" + no_such_name},
        name_case{"option", "--help", "--help" + no_such_name},
        name_case{"empty", "",
                  "an empty reader name: " + reader_name_help_mark},
        name_case{"too_long", long_name, long_name_reason}),
    [](const testing::TestParamInfo<name_case> &info) {
      return std::string(info.param.name);
    });

// The line of reader names says "name a card file or a reader (...); see
// suica-history(1)", and every name it gives as an example is one that a
// backend takes: opening it fails, here, for want of that reader, never as
// a name that no reader has.  No reader of the machine is reached: pcscd's
// socket and the serial port are ones that do not exist.
TEST(Name, EveryKindOfNameInTheLineIsTaken) {
  const std::string help = reader_name_help(SUICA_HISTORY_TOOL);
  const std::string start = "name a card file or a reader (";
  const std::string end = "); see suica-history(1)";
  ASSERT_EQ(help.substr(0, start.size()), start) << help;
  ASSERT_GT(help.size(), start.size() + end.size()) << help;
  ASSERT_EQ(help.substr(help.size() - end.size()), end) << help;
  std::string kinds =
      help.substr(start.size(), help.size() - start.size() - end.size());
  std::vector<std::string> names;
  for (size_t from = 0, to; from <= kinds.size(); from = to + 2) {
    to = kinds.find(", ", from);
    if (to == std::string::npos) to = kinds.size();
    std::string kind = kinds.substr(from, to - from);
    ASSERT_FALSE(kind.empty()) << help;
    names.push_back(kind.substr(kind.rfind(' ') + 1));  // its last word
  }
  EXPECT_GE(names.size(), 3u) << help;  // pcsc, rcs380 and libnfc built here
  for (std::string name : names) {
    SCOPED_TRACE(name);
    if (size_t path = name.find(":/"); path != std::string::npos)
      name = name.substr(0, path + 1) + "/nonexistent/ttyUSB0";
    tool_result r =
        run_tool(SUICA_HISTORY_TOOL, {name},
                 {"LIBNFC_AUTO_SCAN=no",
                  "PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.find("no reader has that name"), std::string::npos)
        << r.err;
  }
}

// A file that exists is a card image, whatever its name looks like.
TEST(Name, ExistingFileShapedLikeAConnectionStringIsACardImage) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  std::string folder = temp_path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  write_file("pn53x_usb", read_file(examples + "/commuter.card"));
  tool_result r = run_tool(SUICA_HISTORY_TOOL, {"pn53x_usb"});
  unlink("pn53x_usb");
  ASSERT_EQ(chdir(here), 0);
  rmdir(folder.c_str());
  EXPECT_EQ(r.out, commuter_out);
  EXPECT_EQ(r.status, 0);
}

// The library's FeliCa calls through the emulated reader (calls_cases).
class Calls : public testing::TestWithParam<calls_case> {};

TEST_P(Calls, AnswerAsTheCardFileDoes) {
  const calls_case &c = GetParam();
  pn532_emulator_options options{c.image};
  options.lost_answer = c.lost_answer;
  pn532_emulator reader(options);
  std::vector<std::string> args = {"pn532_uart:" + reader.device()};
  args.insert(args.end(), c.script.begin(), c.script.end());
  tool_result result = run_tool(FELICA_CALLS, args);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(reader.faults(), std::vector<std::string>{});
  EXPECT_EQ(reader.reads_heard(), c.reads_heard);
}

INSTANTIATE_TEST_SUITE_P(Script, Calls, testing::ValuesIn(calls_cases()),
                         [](const testing::TestParamInfo<calls_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
