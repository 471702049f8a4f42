// SPDX-License-Identifier: MIT
#include "card_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses TEXT from a buffer of exactly its size.
bool parse(const std::string &text, card_model *image, std::string *error) {
  std::vector<char> buffer(text.begin(), text.end());
  return card_image_parse(buffer.data(), buffer.size(), image, error);
}

TEST(CardImage, EmptyOrCommentOnlyTextIsAnEmptyReader) {
  for (const char *text :
       {"", "\n\n", "# nothing here\n   # indented\n", "\t\r\n"}) {
    card_model image;
    std::string error;
    EXPECT_TRUE(parse(text, &image, &error)) << text << ": " << error;
    EXPECT_TRUE(image.systems.empty());
  }
}

TEST(CardImage, ReadsEveryFieldInAnyHexSpelling) {
  card_model image;
  std::string error;
  ASSERT_TRUE(
      parse("# a card\r\n"
            "system 0003\r\n"
            "idm 0123456789abcdef   # lower case, one word\n"
            "pmm 10 0B 4B 42 84 85 D0 FF\n"
            "service 090f\n"
            "\tblock 255\t16010002 1A8FE10A E10CD403 00012C00\n"
            "block 0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01\n"
            "leave-after 4294967295",
            &image, &error))
      << error;
  ASSERT_EQ(image.systems.size(), 1u);
  const card_system &system = image.systems[0];
  EXPECT_EQ(system.code, 0x0003);
  EXPECT_EQ(system.idm[0], 0x01);
  EXPECT_EQ(system.idm[7], 0xEF);
  EXPECT_EQ(system.pmm[1], 0x0B);
  ASSERT_EQ(system.services.size(), 1u);
  const card_service &service = system.services[0];
  EXPECT_EQ(service.code, 0x090F);
  const card_block *first = card_find_block(service, 0);
  const card_block *last = card_find_block(service, 255);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(card_find_block(service, 1), nullptr);
  EXPECT_EQ(last->data[0], 0x16);
  EXPECT_EQ(last->data[15], 0x00);
  EXPECT_EQ(first->data[15], 0x01);
  EXPECT_TRUE(image.leaves);
  EXPECT_EQ(image.leave_after, 4294967295u);
}

TEST(CardImage, ACardWithoutIdentityGetsADefaultOne) {
  card_model image;
  std::string error;
  ASSERT_TRUE(parse("system 0003\n", &image, &error));
  ASSERT_EQ(image.systems.size(), 1u);
  EXPECT_NE(image.systems[0].idm[0] | image.systems[0].idm[1], 0);
  EXPECT_NE(image.systems[0].pmm[0] | image.systems[0].pmm[1], 0);
  EXPECT_FALSE(image.leaves);
}

// Services repeat within a system and systems within the card; blocks and
// the IDm and PMm belong to the lines above them.  A system without an IDm
// takes the first system's with its own system number in the top four bits,
// and without a PMm the first system's.
TEST(CardImage, HoldsSeveralSystemsAndServices) {
  card_model image;
  std::string error;
  ASSERT_TRUE(
      parse("system 0003\n"
            "idm 01 01 0A 10 8E 1B 62 3C\n"
            "pmm 10 0B 4B 42 84 85 D0 FF\n"
            "service 090F\n"
            "block 1 A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1\n"
            "block 0 A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0\n"
            "service 008B\n"
            "block 0 B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0\n"
            "system FE00\n"
            "service 090F\n"
            "block 0 C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0\n"
            "system 86A7\n"
            "idm 02 02 02 02 02 02 02 02\n",
            &image, &error))
      << error;
  ASSERT_EQ(image.systems.size(), 3u);
  const card_system &suica = image.systems[0];
  const card_system &common = image.systems[1];
  EXPECT_EQ(common.code, 0xFE00);
  EXPECT_EQ(common.idm[0], 0x11);
  EXPECT_EQ(std::string(common.idm + 1, common.idm + 8),
            std::string(suica.idm + 1, suica.idm + 8));
  EXPECT_EQ(std::string(common.pmm, common.pmm + 8),
            std::string(suica.pmm, suica.pmm + 8));
  EXPECT_EQ(image.systems[2].idm[0], 0x02);  // as given
  ASSERT_EQ(suica.services.size(), 2u);
  const card_service &history = suica.services[0];
  ASSERT_EQ(history.blocks.size(), 2u);
  EXPECT_EQ(history.blocks[0].number, 0);  // in order, whatever the lines
  EXPECT_EQ(history.blocks[0].data[0], 0xA0);
  EXPECT_EQ(history.blocks[1].data[0], 0xA1);
  EXPECT_EQ(card_find_block(suica.services[1], 0)->data[0], 0xB0);
  EXPECT_EQ(card_find_block(common.services[0], 0)->data[0], 0xC0);
}

struct bad_case {
  std::string text;
  unsigned line;
  const char *message;
};

void PrintTo(const bad_case &c, std::ostream *os) {
  *os << testing::PrintToString(c.text);
}

class BadCardImage : public testing::TestWithParam<bad_case> {};

TEST_P(BadCardImage, IsRefusedWithItsLineAndReason) {
  card_model image;
  std::string error;
  EXPECT_FALSE(parse(GetParam().text, &image, &error));
  EXPECT_EQ(error, std::to_string(GetParam().line) + ": " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCardImage,
    testing::Values(
        bad_case{"frobnicate 1\n", 1, "'frobnicate' before the 'system' line"},
        bad_case{"system 0003\nfrobnicate 1\n", 2,
                 "unknown keyword 'frobnicate'"},
        bad_case{"block 0 00\n", 1, "'block' before the 'system' line"},
        bad_case{"system 3\n", 1,
                 "'system' takes a system code of 4 hex digits"},
        bad_case{"system 0003 0004\n", 1,
                 "'system' takes a system code of 4 hex digits"},
        bad_case{"system 0003\nsystem 0003\n", 2, "second 'system' line"},
        bad_case{"system 0003\nidm 0101123456789ABC\nsystem FE00\n"
                 "idm 0101123456789ABC\n",
                 4, "system FE00 has the IDm of system 0003"},
        bad_case{"system 0003\nsystem FE00\nidm 2101123456789ABC\n"
                 "system 8008\n",
                 4, "system 8008 has the IDm of system FE00"},
        bad_case{"system 0003\nidm 0102\n", 2,
                 "'idm' takes 8 bytes as 16 hex digits"},
        bad_case{"system 0003\npmm 0102030405060708FF\n", 2,
                 "'pmm' takes 8 bytes as 16 hex digits"},
        bad_case{"system 0003\nservice 09G0\n", 2,
                 "'service' takes a service code of 4 hex digits"},
        bad_case{"system 0003\nblock 0 00112233445566778899AABBCCDDEEFF\n", 2,
                 "'block' before the 'service' line"},
        bad_case{"system 0003\nservice 090F\nblock 256 "
                 "00112233445566778899AABBCCDDEEFF\n",
                 3, "'block' takes a block number from 0 to 255"},
        bad_case{"system 0003\nservice 090F\nblock -1 "
                 "00112233445566778899AABBCCDDEEFF\n",
                 3, "'block' takes a block number from 0 to 255"},
        bad_case{"system 0003\nservice 090F\nblock 99999999999 00\n", 3,
                 "'block' takes a block number from 0 to 255"},
        bad_case{"system 0003\nservice 090F\nblock 1 "
                 "00112233445566778899AABBCCDDEE\n",
                 3, "block 1: not 16 bytes as 32 hex digits"},
        bad_case{"system 0003\nservice 090F\nblock 1 "
                 "00112233445566778899AABBCCDDEEFF00\n",
                 3, "block 1: not 16 bytes as 32 hex digits"},
        bad_case{"system 0003\nservice 090F\nblock 1 0011223344556677 "
                 "8899AABBCCDDEEF\n",
                 3, "block 1: not 16 bytes as 32 hex digits"},
        bad_case{"system 0003\nservice 090F\nblock 1\n", 3,
                 "block 1: not 16 bytes as 32 hex digits"},
        bad_case{"system 0003\nservice 090F\n"
                 "block 7 00112233445566778899AABBCCDDEEFF\n\n"
                 "block 7 00112233445566778899AABBCCDDEEFF\n",
                 5, "block 7 given twice (first on line 3)"},
        bad_case{"system 0003\nservice 090F\nservice 008B\nservice 090F\n", 4,
                 "service 090F given twice in system 0003 (first on line 2)"},
        bad_case{"system 0003\nservice 090F\nsystem FE00\n"
                 "block 0 00112233445566778899AABBCCDDEEFF\n",
                 4, "'block' before the 'service' line"},
        bad_case{"system 0003\nservice 090F\n"
                 "block 0 00112233445566778899AABBCCDDEEFF\n"
                 "service 008B\n"
                 "block 0 00112233445566778899AABBCCDDEEFF\n"
                 "block 0 00112233445566778899AABBCCDDEEFF\n",
                 6, "block 0 given twice (first on line 5)"},
        bad_case{"system 0000\nsystem 0001\nsystem 0002\nsystem 0003\n"
                 "system 0004\nsystem 0005\nsystem 0006\nsystem 0007\n"
                 "system 0008\nsystem 0009\nsystem 000A\nsystem 000B\n"
                 "system 000C\nsystem 000D\nsystem 000E\nsystem 000F\n"
                 "system 0010\n",
                 17, "more than 16 systems"},
        bad_case{"system 0003\nleave-after 4294967296\n", 2,
                 "'leave-after' takes a number of reads from 0 to 4294967295"},
        bad_case{"system 0003\nleave-after\n", 2,
                 "'leave-after' takes a number of reads from 0 to 4294967295"},
        bad_case{"system 0003\nleave-after 1\nleave-after 2\n", 3,
                 "second 'leave-after' line"},
        bad_case{std::string("system 0003\x00\n", 13), 1,
                 "not a text line (byte 0x00)"},
        bad_case{"\x7f\x45LF\x02\x01\x01", 1, "not a text line (byte 0x7F)"},
        bad_case{"# fine\nsyst\xC3\xA9m 0003\n", 2,
                 "not a text line (byte 0xC3)"}));

TEST(CardImage, BinaryAfterACommentMarkIsAllowed) {
  card_model image;
  std::string error;
  EXPECT_TRUE(parse("system 0003 # caf\xC3\xA9 \x01\n", &image, &error))
      << error;
}

TEST(CardImage, TextOverTheSizeLimitIsRefusedWhole) {
  std::string text(card_file_max_size + 1, '#');
  card_model image;
  std::string error;
  EXPECT_FALSE(parse(text, &image, &error));
  EXPECT_EQ(error.rfind("too large", 0), 0u) << error;  // no line's fault
}

TEST(SystemCode, MatchesExactlyOrByWildcardByte) {
  EXPECT_TRUE(system_code_matches(0x0003, 0x0003));
  EXPECT_TRUE(system_code_matches(0xFFFF, 0x0003));
  EXPECT_TRUE(system_code_matches(0x00FF, 0x0003));
  EXPECT_TRUE(system_code_matches(0xFF03, 0x8003));
  EXPECT_FALSE(system_code_matches(0x0003, 0xFE00));
  EXPECT_FALSE(system_code_matches(0x12FF, 0x0003));
}

}  // namespace
