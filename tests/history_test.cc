// SPDX-License-Identifier: MIT
#include "listing_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct line_case {
  const char *name;
  int32_t index;
  std::vector<uint8_t> block;
  const char *line;
};

void PrintTo(const line_case &c, std::ostream *os) { *os << c.name; }

const line_case line_cases[] = {
    {"worked example",
     0,
     {0x16, 0x01, 0x00, 0x02, 0x1A, 0x8F, 0xE1, 0x0A, 0xE1, 0x0C, 0xD4, 0x03,
      0x00, 0x01, 0x2C, 0x00},
     "[00] : 16 01 0002 13/04/15 E1-0A -> E1-0C           980 Yen        "
     "00012C00\n"},
    {"all zero", 19, std::vector<uint8_t>(16, 0),
     "[19] : 00 00 0000 00/00/00 00-00 -> 00-00             0 Yen        "
     "00000000\n"},
    {"widest date and value",
     7,
     {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
      0x00, 0x00, 0x00, 0x00},
     "[07] : 00 00 0000 127/15/31 00-00 -> 00-00         65535 Yen        "
     "00000000\n"},
    {"value low byte first",
     1,
     {0, 0, 0, 0, 0x00, 0x21, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0},
     "[01] : 00 00 0000 00/01/01 00-00 -> 00-00             1 Yen        "
     "00000000\n"},
    {"value high byte second",
     2,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0},
     "[02] : 00 00 0000 00/00/00 00-00 -> 00-00           256 Yen        "
     "00000000\n"},
    {"three-digit index, upper-case hex",
     100,
     {0xAB, 0xCD, 0xEF, 0x0A, 0x34, 0x5F, 0xBC, 0xDE, 0xF0, 0x1A, 0x10, 0x27,
      0xAB, 0xCD, 0xEF, 0xFF},
     "[100] : AB CD EF0A 26/02/31 BC-DE -> F0-1A         10000 Yen        "
     "ABCDEFFF\n"},
    {"index past 255", 256, std::vector<uint8_t>(16, 0),
     "[256] : 00 00 0000 00/00/00 00-00 -> 00-00             0 Yen        "
     "00000000\n"},
};

class HistoryLine : public testing::TestWithParam<line_case> {};

TEST_P(HistoryLine, IsWrittenByteForByte) {
  const line_case &c = GetParam();
  ASSERT_EQ(c.block.size(), static_cast<size_t>(history_block_size));
  testing::internal::CaptureStdout();
  print_history_line(c.index, c.block.data());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
}

INSTANTIATE_TEST_SUITE_P(Blocks, HistoryLine, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<line_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p)
                             name +=
                                 std::isalnum(static_cast<unsigned char>(*p))
                                     ? *p
                                     : '_';
                           return name;
                         });

TEST(HistoryHeader, IsOneLine) {
  testing::internal::CaptureStdout();
  print_history_header();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Suica Value ***\n");
}

}  // namespace
