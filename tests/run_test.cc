// SPDX-License-Identifier: MIT
// The run over reader and card, proven from outside: the built tool is run
// against the recording stand-in of libpasori.so.1, and the calls it made,
// its output and its exit status are compared with what they must be.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

struct recorded_run {
  tool_result result;
  std::string calls;
};

recorded_run run_recorded(const std::vector<std::string> &args,
                          const std::string &script) {
  std::string log = temp_path("calls");
  std::remove(log.c_str());
  tool_result result = run_tool(
      SUICA_HISTORY_TOOL, args,
      {"LD_LIBRARY_PATH=" RECORDING_PASORI_DIR, "RECORDING_PASORI_LOG=" + log,
       "RECORDING_PASORI_SCRIPT=" + script});
  recorded_run run{result, read_file(log)};
  std::remove(log.c_str());
  return run;
}

const char opened[] = "pasori_open(null)\n";
const char initialised_and_polled[] =
    "pasori_init(reader)\n"
    "felica_polling(reader, 0x0003, 0, 0) after the wait\n";

std::string read_call(unsigned block, bool ok) {
  return "felica_read_without_encryption02(card, 0x090F, 0, " +
         std::to_string(block) + ") -> " + (ok ? "0\n" : "-1\n");
}

// The calls and output of a run whose card serves COUNT reads.
std::string calls_for_reads(unsigned count) {
  std::string calls = std::string(opened) + initialised_and_polled;
  for (unsigned i = 0; i < count; ++i) calls += read_call(i & 0xFF, true);
  calls += read_call(count & 0xFF, false);
  return calls + "free(card)\npasori_close(reader)\n";
}

std::string listing_for_reads(unsigned count) {
  std::string out = "*** Suica Value ***\n";
  for (unsigned i = 0; i < count; ++i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "[%02u] : %02X 00 0000 00/00/00 00-00 -> 00-00             0 "
                  "Yen        %08X\n",
                  i, i & 0xFF, i);
    out += line;
  }
  return out;
}

TEST(Run, ReaderThatCannotBeOpenedGivesErrorAndNothingElse) {
  recorded_run run = run_recorded({}, "open=fail");
  EXPECT_EQ(run.result.out, "error\n");
  EXPECT_EQ(run.result.status, 255);
  EXPECT_EQ(run.calls, opened);
}

TEST(Run, NoCardWritesNothingAndClosesTheReader) {
  recorded_run run = run_recorded({}, "poll=none");
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.calls, std::string(opened) + initialised_and_polled +
                           "pasori_close(reader)\n");
}

class Reads : public testing::TestWithParam<unsigned> {};

// Covers the first read failing, a card of twenty records, and a card that
// reads past index 255, where the block number wraps but the index goes on.
TEST_P(Reads, ListTheBlocksUntilTheFirstFailingRead) {
  unsigned reads = GetParam();
  recorded_run run = run_recorded({}, "reads=" + std::to_string(reads));
  EXPECT_EQ(run.result.out, listing_for_reads(reads));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.calls, calls_for_reads(reads));
  EXPECT_EQ(run.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Counts, Reads, testing::Values(0u, 20u, 258u));

struct argument_case {
  const char *name;
  std::vector<std::string> args;
  std::string opened;
};

void PrintTo(const argument_case &c, std::ostream *os) { *os << c.name; }

class Arguments : public testing::TestWithParam<argument_case> {};

TEST_P(Arguments, ReachTheLibraryUnchangedOrAsNull) {
  recorded_run run = run_recorded(GetParam().args, "poll=none");
  ASSERT_EQ(run.result.status, 0);
  EXPECT_EQ(run.calls.substr(0, run.calls.find('\n') + 1), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    testing::Values(
        argument_case{"none", {}, "pasori_open(null)\n"},
        argument_case{"one",
                      {"pn532_uart:/dev/ttyUSB0"},
                      "pasori_open(\"pn532_uart:/dev/ttyUSB0\") length 23\n"},
        argument_case{"empty", {""}, "pasori_open(\"\") length 0\n"},
        argument_case{"option_like", {"-h"}, "pasori_open(\"-h\") length 2\n"},
        argument_case{
            "strange",
            {"a b\t\"\\\x01\xff%s%n"},
            "pasori_open(\"a b\\x09\\x22\\x5C\\x01\\xFF%s%n\") length 12\n"},
        argument_case{"two", {"a", "b"}, "pasori_open(null)\n"},
        argument_case{"three", {"a", "b", "c"}, "pasori_open(null)\n"}),
    [](const testing::TestParamInfo<argument_case> &info) {
      return std::string(info.param.name);
    });

TEST(Arguments, AVeryLongOneIsPassedWhole) {
  std::string name(100000, 'x');
  recorded_run run = run_recorded({name}, "poll=none");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_NE(run.calls.find("length 100000\n"), std::string::npos) << run.calls;
}

}  // namespace
