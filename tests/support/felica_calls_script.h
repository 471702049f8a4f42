// SPDX-License-Identifier: MIT
// What the end-to-end test of each backend asks of the library's FeliCa
// calls through felica-calls (tests/support/felica_calls.cc), and what
// every reader that carries frames must answer.  Included by tests that
// define TEST_DATA_DIR.
#ifndef TESTS_FELICA_CALLS_SCRIPT_H
#define TESTS_FELICA_CALLS_SCRIPT_H

#include <ostream>
#include <string>
#include <vector>

#include "tool_runner.h"

// The library's FeliCa calls, as a program built on it makes them
// (tests/support/felica_calls.cc), on examples/commuter.card: the card's
// systems, the key versions of its root area, the history service and a
// service it lacks, 15 blocks in one read, a read that the card refuses
// (block 20, past the end), one it refuses for block 256, and calls with
// arguments out of range (no blocks, 16 blocks, no nodes), which fail
// before anything is sent.  tests/data/felica_calls.out is the card file
// backend's output.
inline std::vector<std::string> felica_calls_script() {
  std::string fifteen;
  for (int i = 0; i < 15; ++i) {
    if (i) fifteen += ',';  // not "," + ...: a false -Wrestrict in GCC 12
    fifteen += std::to_string(i);
  }
  return {"systems:4",
          "services:0000,090F,1234",
          "read:090F:" + fifteen,
          "read:090F:19,20",
          "read:090F:256",
          "read:090F:",
          "read:090F:" + fifteen + ",15",
          "services:"};
}

// What felica_calls_script gives on every reader that carries frames.
inline std::string felica_calls_out() {
  return read_file(std::string(TEST_DATA_DIR) + "/felica_calls.out");
}

// A card lifted after 5 blocks (tests/data/lifted.card): a read of 6
// blocks begun while it was there is answered; after it, nothing is.
inline std::vector<std::string> felica_calls_leaving_script() {
  return {"read:090F:0,1,2,3,4,5", "systems:4", "read:090F:6"};
}
inline std::string felica_calls_leaving_out() {
  std::string all = felica_calls_out();
  // The systems line, the services line, then blocks 0 to 5.
  size_t start = 0;
  for (int i = 0; i < 2; ++i) start = all.find('\n', start) + 1;
  size_t end = start;
  for (int i = 0; i < 6; ++i) end = all.find('\n', end) + 1;
  return all.substr(start, end - start) + "systems failed\nread failed\n";
}

// The same output for a card that reads at most 12 blocks at once: the
// read of 15 is refused.
inline std::string felica_calls_out_limited() {
  std::string all = felica_calls_out();
  size_t start = 0;
  for (int i = 0; i < 2; ++i) start = all.find('\n', start) + 1;
  size_t end = start;
  for (int i = 0; i < 15; ++i) end = all.find('\n', end) + 1;
  return all.substr(0, start) + "read failed\n" + all.substr(end);
}

// The cases that a reader's end-to-end test runs felica-calls through:
// answered as the card file backend answers them, with an answer lost once
// tried again, and a card that leaves.  Included by tests that define
// EXAMPLES_DIR too.
struct calls_case {
  const char *name;
  std::string image;
  std::vector<std::string> script;
  long lost_answer;
  std::string out;
  long reads_heard;  // a read lost once is heard again
};

inline void PrintTo(const calls_case &c, std::ostream *os) { *os << c.name; }

inline std::vector<calls_case> calls_cases() {
  const std::string examples = EXAMPLES_DIR;
  const std::string data = TEST_DATA_DIR;
  return {
      {"main_path", examples + "/commuter.card", felica_calls_script(), -1,
       felica_calls_out(), 3},
      {"request_system_code_lost_once", examples + "/commuter.card",
       felica_calls_script(), 1, felica_calls_out(), 3},
      {"read_of_15_lost_once", examples + "/commuter.card",
       felica_calls_script(), 3, felica_calls_out(), 4},
      {"card_that_leaves", data + "/lifted.card", felica_calls_leaving_script(),
       -1, felica_calls_leaving_out(),
       4},  // the last read, to a card that is not there, tried 3 times
  };
}

#endif
