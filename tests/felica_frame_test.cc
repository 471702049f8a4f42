// SPDX-License-Identifier: MIT
// FeliCa frames at byte level: what goes to the card, which answers are
// taken, and how the others are classified.  Every answer is fed from a heap
// buffer of exactly its size and the block lands in one of exactly 16 bytes, so
// that the sanitizers see any access past either.
#include "felica_frame.h"

#include "bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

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

constexpr felica_status ok = felica_status::ok;
constexpr felica_status corrupted = felica_status::no_answer;
constexpr felica_status refused = felica_status::card_refused;

struct answer_case {
  const char *name;
  bytes answer;
  felica_status status;
};

void PrintTo(const answer_case &c, std::ostream *os) { *os << c.name; }

class ReadAnswer : public testing::TestWithParam<answer_case> {};

TEST_P(ReadAnswer, IsTakenOnlyWhenWhollyRight) {
  const answer_case &c = GetParam();
  auto answer = std::make_unique<uint8_t[]>(c.answer.size());
  std::copy(c.answer.begin(), c.answer.end(), answer.get());
  auto data = std::make_unique<uint8_t[]>(16);
  std::memset(data.get(), 0xEE, 16);

  EXPECT_EQ(felica_check_read(c.answer.empty() ? nullptr : answer.get(),
                              c.answer.size(), idm, 1, data.get()),
            c.status);
  bytes written(data.get(), data.get() + 16);
  EXPECT_EQ(written, c.status == ok ? block : bytes(16, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswer,
    testing::Values(
        answer_case{"good", good_answer(), ok},
        answer_case{"empty", {}, corrupted},
        answer_case{"length_byte_only", {0x01}, corrupted},
        answer_case{"short_by_one", resized(28), corrupted},
        answer_case{"long_by_one", resized(30), corrupted},
        answer_case{"longest_frame", resized(255), corrupted},
        answer_case{"length_byte_says_less",
                    edited([](bytes &r) { r[0] = 0x1C; }), corrupted},
        answer_case{"length_byte_says_more",
                    edited([](bytes &r) { r[0] = 0x1E; }), corrupted},
        answer_case{"length_byte_zero", edited([](bytes &r) { r[0] = 0; }),
                    corrupted},
        answer_case{"read_command_echoed",
                    edited([](bytes &r) { r[1] = 0x06; }), corrupted},
        answer_case{"write_answer", edited([](bytes &r) { r[1] = 0x09; }),
                    corrupted},
        answer_case{"other_card_first_byte",
                    edited([](bytes &r) { r[2] ^= 0x80; }), corrupted},
        answer_case{"other_card_last_byte",
                    edited([](bytes &r) { r[9] ^= 0x01; }), corrupted},
        answer_case{"status_flag_1", edited([](bytes &r) { r[10] = 0x01; }),
                    corrupted},
        answer_case{"status_flag_2", edited([](bytes &r) { r[11] = 0xA8; }),
                    corrupted},
        // What a card sends when it refuses a read: flags set, no block.
        // Only this is the card's refusal; every other answer that does not
        // check came corrupted, and is tried again.
        answer_case{"refusal",
                    bytes{0x0C, 0x07, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62,
                          0x3C, 0x01, 0xA6},
                    refused},
        answer_case{"no_block", edited([](bytes &r) { r[12] = 0; }), corrupted},
        answer_case{"two_blocks", edited([](bytes &r) { r[12] = 2; }),
                    corrupted},
        answer_case{"refusal_of_another_card",
                    bytes{0x0C, 0x07, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62,
                          0x3D, 0x01, 0xA6},
                    corrupted},
        answer_case{"refusal_with_flag_1_clear",
                    bytes{0x0C, 0x07, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62,
                          0x3C, 0x00, 0xA6},
                    corrupted},
        answer_case{"all_ff", bytes(29, 0xFF), corrupted},
        answer_case{"all_zero", bytes(29, 0x00), corrupted}),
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

bytes of(const felica_frame &f) { return bytes(f.bytes, f.bytes + f.size); }

TEST(FelicaFrame, ReadCarriesLengthIdmServiceLittleEndianAndBlockElements) {
  felica_frame frame;
  const uint16_t one[] = {0x13};
  ASSERT_TRUE(felica_build_read(idm, 0x090F, 1, one, &frame));
  EXPECT_EQ(of(frame), (bytes{0x10, 0x06, 0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B,
                              0x62, 0x3C, 0x01, 0x0F, 0x09, 0x01, 0x80, 0x13}));
  // nfcpy's test_tag_tt3.py: two blocks of service 000B, and its BlockCode
  // tests: block 256 takes the three-byte element 00 00 01.
  const uint8_t nfcpy_idm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint16_t two[] = {0, 1};
  ASSERT_TRUE(felica_build_read(nfcpy_idm, 0x000B, 2, two, &frame));
  EXPECT_EQ(of(frame), (bytes{0x12, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x0B,
                              0x00, 0x02, 0x80, 0x00, 0x80, 0x01}));
  const uint16_t far[] = {255, 256, 0xFFFF};
  ASSERT_TRUE(felica_build_read(nfcpy_idm, 0x000B, 3, far, &frame));
  EXPECT_EQ(bytes(frame.bytes + 14, frame.bytes + frame.size),
            (bytes{0x80, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(frame.bytes[0], frame.size);
  // 1 to 15 blocks: what one answer frame holds.
  uint16_t many[16] = {};
  EXPECT_TRUE(felica_build_read(idm, 0x090F, 15, many, &frame));
  EXPECT_FALSE(felica_build_read(idm, 0x090F, 16, many, &frame));
  EXPECT_FALSE(felica_build_read(idm, 0x090F, 0, many, &frame));
}

// nfcpy's test_tag_tt3.py: the answer to that two-block read, and the same
// one block byte short.
TEST(FelicaFrame, ReadOfManyBlocksTakesThemAllOrNone) {
  const uint8_t nfcpy_idm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bytes answer = {0x2D, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00, 0x02};
  for (int i = 0; i < 32; ++i) answer.push_back(static_cast<uint8_t>(i));
  uint8_t data[32] = {};
  EXPECT_EQ(felica_check_read(answer.data(), answer.size(), nfcpy_idm, 2, data),
            ok);
  EXPECT_EQ(bytes(data, data + 32), bytes(answer.begin() + 13, answer.end()));
  EXPECT_EQ(felica_check_read(answer.data(), answer.size(), nfcpy_idm, 1, data),
            corrupted)
      << "two blocks where one was asked";
  answer.pop_back();
  answer[0] = 0x2C;
  EXPECT_EQ(felica_check_read(answer.data(), answer.size(), nfcpy_idm, 2, data),
            corrupted);
}

// nfcpy's test_tag_tt3.py: Request Service for 0009 and 0049, key versions
// 0001 and 0011, little-endian both ways; an answer for one node is not one
// for two.
TEST(FelicaFrame, RequestServiceCarriesNodesAndKeyVersionsLittleEndian) {
  const uint8_t nfcpy_idm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint16_t nodes[] = {0x0009, 0x0049};
  felica_frame frame;
  ASSERT_TRUE(felica_build_request_service(nfcpy_idm, 2, nodes, &frame));
  EXPECT_EQ(of(frame), (bytes{0x0F, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x02, 0x09,
                              0x00, 0x49, 0x00}));
  const bytes answer = {0x0F, 0x03, 1,    2,    3,    4,    5,   6,
                        7,    8,    0x02, 0x01, 0x00, 0x11, 0x00};
  uint16_t versions[2] = {};
  EXPECT_EQ(felica_check_request_service(answer.data(), answer.size(),
                                         nfcpy_idm, 2, versions),
            ok);
  EXPECT_EQ(versions[0], 0x0001);
  EXPECT_EQ(versions[1], 0x0011);
  const bytes one_node = {0x0E, 0x03, 1, 2,    3,    4,    5,
                          6,    7,    8, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(felica_check_request_service(one_node.data(), one_node.size(),
                                         nfcpy_idm, 2, versions),
            corrupted);
  uint16_t thirty_three[33] = {};
  EXPECT_TRUE(felica_build_request_service(idm, 32, thirty_three, &frame));
  EXPECT_EQ(frame.size, 75u);
  EXPECT_FALSE(felica_build_request_service(idm, 33, thirty_three, &frame));
  EXPECT_FALSE(felica_build_request_service(idm, 0, thirty_three, &frame));
}

// nfcpy's test_tag_tt3_sony.py: Request System Code, and its answer of two
// systems high byte first; a count that the answer's length does not bear
// out is corrupted.  MAX bounds what is written, not what is counted.
TEST(FelicaFrame, RequestSystemCodeListsCodesHighByteFirst) {
  const uint8_t nfcpy_idm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  felica_frame frame;
  felica_build_request_system_code(nfcpy_idm, &frame);
  EXPECT_EQ(of(frame), (bytes{0x0A, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8}));
  bytes answer = {0x0F, 0x0D, 1,    2,    3,    4,    5,   6,
                  7,    8,    0x02, 0x00, 0x00, 0x12, 0xFC};
  uint16_t codes[2] = {};
  int count = -1;
  EXPECT_EQ(felica_check_request_system_code(answer.data(), answer.size(),
                                             nfcpy_idm, codes, 2, &count),
            ok);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(codes[0], 0x0000);
  EXPECT_EQ(codes[1], 0x12FC);
  uint16_t first[1] = {};
  EXPECT_EQ(felica_check_request_system_code(answer.data(), answer.size(),
                                             nfcpy_idm, first, 1, &count),
            ok);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(first[0], 0x0000);
  answer[10] = 0x03;
  EXPECT_EQ(felica_check_request_system_code(answer.data(), answer.size(),
                                             nfcpy_idm, codes, 2, &count),
            corrupted);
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

// Twice the card's time, from 10 ms to 1 s, each command by its own PMm
// byte (nfcpy times Request Service by byte 2 per node, Request System Code
// by byte 3's fixed term, a read by byte 5 per block).
TEST(FelicaFrame, ReaderWaitsTwiceTheCardsTimeWithinBounds) {
  const uint8_t suica[8] = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};
  const uint8_t slowest[8] = {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0};
  EXPECT_EQ(felica_wait_us(suica, felica_timing::read, 1), 67664u);
  EXPECT_EQ(felica_wait_us(slowest, felica_timing::read, 1), 618630u);
  EXPECT_EQ(felica_wait_us(slowest, felica_timing::read, 15), 1000000u);
  EXPECT_EQ(felica_wait_us(slowest, felica_timing::request_system_code, 7),
            309316u);
  EXPECT_EQ(felica_wait_us(slowest, felica_timing::request_service, 2),
            927944u);
  EXPECT_EQ(felica_wait_us(suica, felica_timing::request_system_code, 0),
            10000u);
  EXPECT_EQ(felica_polling_wait_us(0), 10000u);
  EXPECT_EQ(felica_polling_wait_us(0x0F), 43490u);  // nfcpy: 21.745 ms
}

}  // namespace
