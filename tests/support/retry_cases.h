// SPDX-License-Identifier: MIT
// The one retry rule, as each reader's end-to-end test checks it through
// its emulated reader.
#ifndef TESTS_RETRY_CASES_H
#define TESTS_RETRY_CASES_H

#include <ostream>
#include <vector>

// examples/commuter.card's answer to the Nth read is lost in the air once,
// or its Nth answer (the Polling's first) comes corrupted once: that
// command is sent again and the listing is whole.  The card's own error
// answer to the read past the last block is its refusal, and that read is
// sent once.  The same on every reader.
struct retry_case {
  const char *name;
  long lost_answer;
  long corrupt_answer;
  long reads_heard;  // 20 blocks, the refused 21st, and any read again
};

inline void PrintTo(const retry_case &c, std::ostream *os) { *os << c.name; }

inline std::vector<retry_case> retry_cases() {
  return {{"none_lost", -1, -1, 21},        {"first_lost", 1, -1, 22},
          {"tenth_lost", 10, -1, 22},       {"refusal_lost", 21, -1, 22},
          {"polling_corrupted", -1, 1, 21}, {"first_read_corrupted", -1, 2, 22},
          {"refusal_corrupted", -1, 22, 22}};
}

#endif
