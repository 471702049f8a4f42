// SPDX-License-Identifier: MIT
// The cards that the end-to-end test of each real reader's backend lists on
// its emulated reader, each with the listing that the card file backend
// gives for the same card; and the answers that the air loses or corrupts
// (retry_cases.h).
// Included by tests that define EXAMPLES_DIR and TEST_DATA_DIR.
#ifndef TESTS_READER_CARDS_H
#define TESTS_READER_CARDS_H

#include <ostream>
#include <string>
#include <vector>

#include "retry_cases.h"
#include "tool_runner.h"

struct card_case {
  const char *name;
  std::string image;
  std::string expected;
};

inline void PrintTo(const card_case &c, std::ostream *os) { *os << c.name; }

inline std::vector<card_case> reader_card_cases() {
  const std::string examples = EXAMPLES_DIR;
  const std::string data = TEST_DATA_DIR;
  const std::string commuter_out = read_file(data + "/commuter.out");
  return {
      {"commuter", examples + "/commuter.card", commuter_out},
      {"past_block_255", examples + "/endless.card",
       read_file(data + "/endless.out")},
      {"no_history", examples + "/no-history.card", "*** Suica Value ***\n"},
      {"no_card", examples + "/empty-reader.card", ""},
      {"other_system", data + "/other-system.card", ""},
      {"lifted_after_5_reads", data + "/lifted.card",
       first_lines(commuter_out, 6)},
      {"suica_as_second_system", data + "/second-system.card",
       first_lines(commuter_out, 3)},
  };
}

#endif
