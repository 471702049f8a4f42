// SPDX-License-Identifier: MIT
// The emulated readers' own reading of card images, against
// suica-card-image(5): what a good image holds, why each bad one is
// refused, and the system that a Polling finds.
#include "card_image_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string block0 =
    "block 0  16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 00\n";
const image_id default_idm = {0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
const image_id default_pmm = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};

image_card read_good(const std::string &text) {
  image_card card;
  std::string err;
  EXPECT_TRUE(read_card_image(text, &card, &err)) << err;
  return card;
}

TEST(CardImageReader, ReadsTheManualsExample) {
  image_card card = read_good(
      "\xEF\xBB\xBF# a comment \xE2\x80\x94 any bytes here\r\n"
      "system 0003   # its system\r\n"
      "idm 01 01 0A 10 8E 1B 62 3C\n"
      "pmm 10 0B 4B 42 84 85 D0 FF\n"
      "\n"
      "service 090f\n"
      "block 1\t16010000 3573E10A E10C1005 00011200\n" +
      block0 + "leave-after 25");
  ASSERT_EQ(card.systems.size(), 1u);
  const image_system &system = card.systems[0];
  EXPECT_EQ(system.code, 0x0003);
  EXPECT_EQ(system.idm,
            (image_id{0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C}));
  EXPECT_EQ(system.pmm, default_pmm);
  ASSERT_EQ(system.services.size(), 1u);
  EXPECT_EQ(system.services[0].code, 0x090F);
  ASSERT_NE(system.service(0x090F), nullptr);
  const image_block *second = system.service(0x090F)->block(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second,
            (image_block{0x16, 0x01, 0x00, 0x00, 0x35, 0x73, 0xE1, 0x0A, 0xE1,
                         0x0C, 0x10, 0x05, 0x00, 0x01, 0x12, 0x00}));
  EXPECT_NE(system.service(0x090F)->block(0), nullptr);
  EXPECT_EQ(system.service(0x090F)->block(2), nullptr);
  EXPECT_EQ(system.service(0x008B), nullptr);
  EXPECT_EQ(card.leave_after, 25u);
}

// Without idm and pmm lines: the first system has the default IDm, every
// other the first's with its own number in the top four bits, and all the
// first's PMm.  (The spaces of a byte string fall between any two digits.)
TEST(CardImageReader, NumbersTheSystemsInTheirIdms) {
  image_card card = read_good(
      "system 0003\nsystem FE00\nsystem 8008\n"
      "system 12FC\npmm 0 0010 2030 4050 6 07\n");
  ASSERT_EQ(card.systems.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    image_id idm = default_idm;
    idm[0] = static_cast<uint8_t>(i << 4 | 0x01);
    EXPECT_EQ(card.systems[i].idm, idm) << "system " << i;
    EXPECT_EQ(card.systems[i].pmm, default_pmm) << "system " << i;
  }
  EXPECT_EQ(card.systems[3].pmm,
            (image_id{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
  EXPECT_FALSE(card.leave_after);

  image_card given = read_good(
      "system 0003\nidm 0F 01 0A 10 8E 1B 62 3C\npmm 0001020304050607\n"
      "system FE00\n");
  EXPECT_EQ(given.systems[1].idm,
            (image_id{0x1F, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C}));
  EXPECT_EQ(given.systems[1].pmm, given.systems[0].pmm);
}

TEST(CardImageReader, EmptyReaders) {
  for (const char *text :
       {"", "\n\n", "# nothing on the reader\r\n  \t\n", "\xEF\xBB\xBF"}) {
    image_card card = read_good(text);
    EXPECT_TRUE(card.systems.empty()) << text;
    EXPECT_EQ(card.poll(0xFFFF), nullptr) << text;
  }
}

struct bad_image {
  const char *name;
  std::string text;
  std::string err;
};

void PrintTo(const bad_image &b, std::ostream *os) { *os << b.name; }

class BadImage : public testing::TestWithParam<bad_image> {};

TEST_P(BadImage, IsRefusedWithItsReason) {
  image_card card;
  std::string err;
  EXPECT_FALSE(read_card_image(GetParam().text, &card, &err));
  EXPECT_EQ(err, GetParam().err);
}

const std::string s = "system 0003\n";

INSTANTIATE_TEST_SUITE_P(
    CardImageReader, BadImage,
    testing::Values(
        bad_image{"directive_before_system", "# first\nservice 090F\n",
                  "2: service before the first system line"},
        bad_image{"leave_after_on_empty_reader", "leave-after 3\n",
                  "1: leave-after before the first system line"},
        bad_image{"unknown_directive", s + "System 0003\n",
                  "2: unknown directive 'System'"},
        bad_image{"code_of_three_digits", "system 003\n",
                  "1: system needs a code of 4 hex digits"},
        bad_image{"code_split", "system 00 03\n",
                  "1: system needs a code of 4 hex digits"},
        bad_image{"code_not_hex", s + "service 09G0\n",
                  "2: service needs a code of 4 hex digits"},
        bad_image{"system_twice", s + "system FE00\nsystem 0003\n",
                  "3: system 0003 given twice"},
        bad_image{"seventeen_systems",
                  [] {
                    std::string t;
                    for (int i = 0; i < 17; ++i)
                      t += "system 0" + std::to_string(100 + i) + "\n";
                    return t;
                  }(),
                  "17: more than 16 systems"},
        bad_image{"idm_of_seven_bytes", s + "idm 01 01 0A 10 8E 1B 62\n",
                  "2: idm needs 8 bytes of two hex digits each"},
        bad_image{"idm_of_nine_bytes", s + "idm 01 01 0A 10 8E 1B 62 3C 00\n",
                  "2: idm needs 8 bytes of two hex digits each"},
        bad_image{"odd_digit", s + "pmm 10 0B 4B 42 84 85 D0 FF 0\n",
                  "2: pmm needs 8 bytes of two hex digits each"},
        bad_image{"idm_twice",
                  s + "idm 0101 0A10 8E1B 623C\nidm 0101 0A10 8E1B 623C\n",
                  "3: idm given twice in a system"},
        bad_image{"same_idm_twice",
                  s + "idm 11 01 12 34 56 78 9A BC\nsystem FE00\n",
                  "3: system FE00 has the IDm of system 0003"},
        bad_image{"service_twice", s + "service 090F\nservice 090f\n",
                  "3: service 090F given twice in system 0003"},
        bad_image{"block_before_service", s + block0,
                  "2: block before any service of the system"},
        bad_image{"block_of_the_previous_system",
                  s + "service 090F\nsystem FE00\n" + block0,
                  "4: block before any service of the system"},
        bad_image{"block_twice", s + "service 090F\n" + block0 + block0,
                  "4: block 0 given twice in service 090F"},
        bad_image{"block_256",
                  s + "service 090F\nblock 256 " + block0.substr(9),
                  "3: block needs a number from 0 to 255"},
        bad_image{"block_number_in_hex",
                  s + "service 090F\nblock 0A " + block0.substr(9),
                  "3: block needs a number from 0 to 255"},
        bad_image{"block_of_15_bytes",
                  s + "service 090F\nblock 0 00112233445566778899AABBCCDDEE\n",
                  "3: block needs 16 bytes of two hex digits each"},
        bad_image{"leave_after_too_large", s + "leave-after 4294967296\n",
                  "2: leave-after needs a count from 0 to 4294967295"},
        bad_image{"leave_after_negative", s + "leave-after -1\n",
                  "2: leave-after needs a count from 0 to 4294967295"},
        bad_image{"leave_after_twice", s + "leave-after 1\nleave-after 1\n",
                  "3: leave-after given twice"},
        bad_image{"word_too_many", s + "service 090F 008B\n",
                  "2: service needs a code of 4 hex digits"},
        bad_image{"control_byte", s + "service 090F\x0B\n",
                  "2: byte 0B outside a comment"},
        bad_image{"utf8_outside_comment", s + "service 090F \xE2\x80\x94\n",
                  "2: byte E2 outside a comment"},
        bad_image{"lone_cr_in_line", "system\r0003\n",
                  "1: byte 0D outside a comment"},
        bad_image{"flipper_dump", "Filetype: Flipper NFC device\n",
                  "a Flipper Zero dump, not a card image"},
        bad_image{"metrodroid_export", "\xEF\xBB\xBF\n  {\"tagId\": \"\"}",
                  "a JSON file, not a card image"},
        bad_image{"larger_than_1_mib",
                  s + std::string((1 << 20) - s.size() + 1, '\n'),
                  "larger than 1 MiB"}),
    [](const testing::TestParamInfo<bad_image> &info) {
      return std::string(info.param.name);
    });

// A Polling finds the first system, in the order of the file, whose code
// matches, FF in a byte of the polled code matching any value.
TEST(CardImageReader, PollFindsTheFirstMatchingSystem) {
  image_card card =
      read_good("system FE00\nsystem 0003\nsystem 8008\nsystem 80FE\n");
  struct {
    uint16_t polled;
    int found;  // index of the system, -1 for none
  } cases[] = {{0x0003, 1},  {0xFE00, 0}, {0xFFFF, 0}, {0x00FF, 1},
               {0xFF03, 1},  {0x80FF, 2}, {0xFFFE, 3}, {0x8000, -1},
               {0x0300, -1}, {0x12FC, -1}};
  for (const auto &c : cases) {
    const image_system *found = card.poll(c.polled);
    EXPECT_EQ(found, c.found < 0 ? nullptr : &card.systems[c.found])
        << std::hex << c.polled;
  }
  EXPECT_EQ(card.with_idm(card.systems[2].idm.data()), &card.systems[2]);
  image_id nobody = {};
  EXPECT_EQ(card.with_idm(nobody.data()), nullptr);
}

}  // namespace
