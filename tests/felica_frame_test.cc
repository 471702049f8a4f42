// SPDX-License-Identifier: MIT
// FeliCa frames at byte level: what goes to the card, and which answers to a
// read are taken.  Every answer is fed from a heap buffer of exactly its size
// and the block lands in one of exactly 16 bytes, so that the sanitizers see
// any access past either.
#include "felica_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t idm[8] = {0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C};
const bytes block = {0x16, 0x01, 0x00, 0x00, 0x35, 0x73, 0xE1, 0x0C,
                     0xE1, 0x0A, 0x4A, 0x04, 0x00, 0x01, 0x13, 0x00};

// A card's good answer: length, response code 07, IDm, status flags 00 00,
// one block and its 16 bytes.
bytes good_answer() {
  bytes r = {0x1D, 0x07};
  r.insert(r.end(), idm, idm + 8);
  r.insert(r.end(), {0x00, 0x00, 0x01});
  r.insert(r.end(), block.begin(), block.end());
  return r;
}

// The good answer changed by EDIT.
bytes edited(const std::function<void(bytes &)> &edit) {
  bytes r = good_answer();
  edit(r);
  return r;
}

// The good answer cut or padded to SIZE bytes, with its length byte saying so.
bytes resized(size_t size) {
  return edited([size](bytes &r) {
    r.resize(size, 0x00);
    r[0] = static_cast<uint8_t>(size);
  });
}

struct answer_case {
  const char *name;
  bytes answer;
  bool taken;
};

void PrintTo(const answer_case &c, std::ostream *os) { *os << c.name; }

class ReadAnswer : public testing::TestWithParam<answer_case> {};

TEST_P(ReadAnswer, IsTakenOnlyWhenWhollyRight) {
  const answer_case &c = GetParam();
  auto answer = std::make_unique<uint8_t[]>(c.answer.size());
  std::copy(c.answer.begin(), c.answer.end(), answer.get());
  auto data = std::make_unique<uint8_t[]>(16);
  std::memset(data.get(), 0xEE, 16);

  bool taken =
      felica_check_read_response(c.answer.empty() ? nullptr : answer.get(),
                                 c.answer.size(), idm, data.get());
  EXPECT_EQ(taken, c.taken);
  bytes written(data.get(), data.get() + 16);
  EXPECT_EQ(written, c.taken ? block : bytes(16, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswer,
    testing::Values(
        answer_case{"good", good_answer(), true},
        answer_case{"empty", {}, false},
        answer_case{"length_byte_only", {0x01}, false},
        answer_case{"short_by_one", resized(28), false},
        answer_case{"long_by_one", resized(30), false},
        answer_case{"longest_frame", resized(255), false},
        answer_case{"length_byte_says_less",
                    edited([](bytes &r) { r[0] = 0x1C; }), false},
        answer_case{"length_byte_says_more",
                    edited([](bytes &r) { r[0] = 0x1E; }), false},
        answer_case{"length_byte_zero", edited([](bytes &r) { r[0] = 0; }),
                    false},
        answer_case{"read_command_echoed",
                    edited([](bytes &r) { r[1] = 0x06; }), false},
        answer_case{"write_answer", edited([](bytes &r) { r[1] = 0x09; }),
                    false},
        answer_case{"other_card_first_byte",
                    edited([](bytes &r) { r[2] ^= 0x80; }), false},
        answer_case{"other_card_last_byte",
                    edited([](bytes &r) { r[9] ^= 0x01; }), false},
        answer_case{"status_flag_1", edited([](bytes &r) { r[10] = 0x01; }),
                    false},
        answer_case{"status_flag_2", edited([](bytes &r) { r[11] = 0xA8; }),
                    false},
        // What a card sends when it refuses a read: flags set, no block.
        answer_case{"refusal",
                    bytes{0x0C, 0x07, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62,
                          0x3C, 0x01, 0xA6},
                    false},
        answer_case{"no_block", edited([](bytes &r) { r[12] = 0; }), false},
        answer_case{"two_blocks", edited([](bytes &r) { r[12] = 2; }), false},
        answer_case{"all_ff", bytes(29, 0xFF), false},
        answer_case{"all_zero", bytes(29, 0x00), false}),
    [](const testing::TestParamInfo<answer_case> &info) {
      return std::string(info.param.name);
    });

TEST(FelicaFrame, PollingIsCommandSystemCodeHighFirstRequestAndSlot) {
  uint8_t frame[felica_polling_size];
  felica_build_polling(0x0003, 0x00, 0x00, frame);
  EXPECT_EQ(bytes(frame, frame + sizeof frame),
            (bytes{0x00, 0x00, 0x03, 0x00, 0x00}));
  felica_build_polling(0xFE00, 0x01, 0x0F, frame);
  EXPECT_EQ(bytes(frame, frame + sizeof frame),
            (bytes{0x00, 0xFE, 0x00, 0x01, 0x0F}));
}

TEST(FelicaFrame, ReadCarriesLengthIdmServiceLittleEndianAndOneBlockElement) {
  uint8_t frame[felica_read_request_size];
  felica_build_read(idm, 0x090F, 0x13, frame);
  EXPECT_EQ(bytes(frame, frame + sizeof frame),
            (bytes{0x10, 0x06, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C,
                   0x01, 0x0F, 0x09, 0x01, 0x80, 0x13}));
}

struct timing_case {
  uint8_t parameter;
  unsigned n;
  uint32_t us;
};

TEST(FelicaFrame, MaximumResponseTimeFollowsThePmmParameter) {
  const timing_case cases[] = {
      {0x85, 1, 33832},   // a Suica's read: E 2, B 0, A 5
      {0x00, 1, 605},     // the shortest: two units
      {0xFF, 1, 309315},  // the longest for one block
      {0x4B, 4, 14500},   // E 1, B 1, A 3 over four blocks
  };
  for (const timing_case &c : cases)
    EXPECT_EQ(felica_max_response_us(c.parameter, c.n), c.us)
        << std::hex << int{c.parameter} << " n " << c.n;
}

}  // namespace
