// SPDX-License-Identifier: MIT
// Every line that the listing format writes reads back to the very index and
// block it was written from, and nothing else is taken for such a line.
#include "listing_format.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "card.h"
#include "card_file.h"
#include "card_image.h"

namespace {

using block_bytes = std::array<uint8_t, history_block_size>;

struct record {
  int32_t index;
  block_bytes block;
};

// Writes RECORDS with print_history_line itself and reads each line back.
void expect_round_trip(const std::vector<record> &records) {
  testing::internal::CaptureStdout();
  for (const record &r : records) print_history_line(r.index, r.block.data());
  std::fflush(stdout);
  std::istringstream lines(testing::internal::GetCapturedStdout());

  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(n, records.size());
    const record &r = records[n++];
    EXPECT_LE(line.size(), history_line_max) << line;
    int32_t index = 0;
    block_bytes block{};
    std::string wrong;
    ASSERT_TRUE(parse_history_line(line, index, block.data(), &wrong))
        << line << ": " << wrong;
    EXPECT_EQ(index, r.index) << line;
    EXPECT_EQ(block, r.block) << line;
  }
  EXPECT_EQ(n, records.size());
}

TEST(HistoryRoundTrip, RandomBlocksAndIndexes) {
  // A fixed seed, so that a failure comes again on the next run.
  std::mt19937 random(20261119);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int32_t> any_index(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small_index(0, 300);
  std::vector<record> records;
  for (int i = 0; i < 50000; ++i) {
    record r{i % 2 ? any_index(random) : small_index(random), {}};
    for (uint8_t &b : r.block) b = static_cast<uint8_t>(byte(random));
    records.push_back(r);
  }
  // The widest line of all, and the extremes of every field.
  records.push_back(
      {INT32_MIN,
       {0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}});
  records.push_back({INT32_MAX, {}});
  records.push_back({-1, {}});
  block_bytes ones;
  ones.fill(0xFF);
  records.push_back({0, ones});
  expect_round_trip(records);

  EXPECT_EQ(format_history_line(INT32_MIN, records[50000].block.data()).size(),
            history_line_max);
}

TEST(HistoryRoundTrip, EveryBlockOfTheCommuterCard) {
  card_model card;
  ASSERT_TRUE(card_file_load(EXAMPLES_DIR "/commuter.card", &card));
  std::vector<record> records;
  for (const card_system &system : card.systems)
    for (const card_service &service : system.services)
      for (const card_block &b : service.blocks) {
        record r{b.number, {}};
        std::copy(std::begin(b.data), std::end(b.data), r.block.begin());
        records.push_back(r);
      }
  ASSERT_EQ(records.size(), 20u);
  expect_round_trip(records);
}

// Lines close to good ones: each is refused, at the column of its fault.
struct refused_line {
  const char *line;
  const char *error;
};

TEST(HistoryRoundTrip, NearMissesAreRefusedAtTheirColumn) {
  const refused_line cases[] = {
      {"[0] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
       "00011300",
       "column 2: record index: not written as the listing writes it "
       "(leading zeros or field width)"},
      {"[00] : 16 01 0000 26/11/19 e1-0C -> E1-0A          1098 Yen        "
       "00011300",
       "column 28: byte 6: expected two upper-case hex digits"},
      {"[00] : 16 01 0000 26/16/19 E1-0C -> E1-0A          1098 Yen        "
       "00011300",
       "column 22: month 16 is out of range (0 to 15)"},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A         70000 Yen        "
       "00011300",
       "column 50: value 70000 is out of range (0 to 65535)"},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
       "0001130",
       "column 74: byte 15: expected two upper-case hex digits"},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
       "00011300 ",
       "column 76: unexpected text after the last field"},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen       "
       "00011300",
       "column 67: expected \" \""},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A         01098 Yen        "
       "00011300",
       "column 50: value: not written as the listing writes it (leading "
       "zeros or field width)"},
      {"[99999999999] : 16 01 0000 26/11/19 E1-0C -> E1-0A 1098 Yen "
       "00011300",
       "column 2: record index 99999999999 is out of range (-2147483648 to "
       "2147483647)"},
      {"[-0] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
       "00011300",
       "column 2: record index: not written as the listing writes it "
       "(leading zeros or field width)"},
      {"[-05] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
       "00011300",
       "column 2: record index: not written as the listing writes it "
       "(leading zeros or field width)"},
      {"[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          -1098 Yen        "
       "00011300",
       "column 50: value -1098 is out of range (0 to 65535)"},
      {"", "column 1: expected \"[\""},
  };
  for (const refused_line &c : cases) {
    int32_t index = 0;
    uint8_t block[history_block_size];
    std::string wrong;
    EXPECT_FALSE(parse_history_line(c.line, index, block, &wrong)) << c.line;
    EXPECT_EQ(wrong, c.error) << c.line;
  }
}

}  // namespace
