// SPDX-License-Identifier: MIT
// The library's Port-100 code at byte level: the frames that public sources
// pin byte for byte, every kind of answer a read may get, and whole
// conversations with the emulated RC-S380 in the same process, behind the
// transport seam.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "felica_frame.h"
#include "port100_carrier.h"
#include "port100_frame.h"
#include "port100_session.h"
#include "rcs380_model.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data_dir = TEST_DATA_DIR;

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const bytes idm = {0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C};
const bytes pmm = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};
const bytes block_0 = {0x16, 0x01, 0x00, 0x00, 0x35, 0x73, 0xE1, 0x0C,
                       0xE1, 0x0A, 0x4A, 0x04, 0x00, 0x01, 0x13, 0x00};
const bytes ack = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// A frame written out by hand, the way the public sources write them: the
// extended start, LEN, LCS, DATA, DCS, 00.
bytes frame(const bytes &data) {
  unsigned total = 0;
  for (uint8_t b : data) total += b;
  auto len = static_cast<uint8_t>(data.size());
  return cat({{0x00, 0x00, 0xFF, 0xFF, 0xFF, len, 0x00,
               static_cast<uint8_t>(0x100 - len)},
              data,
              {static_cast<uint8_t>(0x100 - (total & 0xFF)), 0x00}});
}

// Byte strings that the Linux kernel's port100 driver and nfcpy's RC-S380
// driver and its tests pin.
TEST(Port100Bytes, CommandsMatchThePublishedFrames) {
  EXPECT_EQ(port100_command(port100_get_firmware_version, nullptr, 0),
            (bytes{0x00, 0x00, 0xff, 0xff, 0xff, 0x02, 0x00, 0xfe, 0xd6, 0x20,
                   0x0a, 0x00}));
  EXPECT_EQ(bytes(port100_ack, port100_ack + port100_ack_size), ack);
  EXPECT_EQ(
      port100_command(port100_set_command_type, port100_command_type_1, 1),
      frame({0xD6, 0x2A, 0x01}));
  EXPECT_EQ(port100_command(port100_switch_rf, port100_rf_off, 1),
            frame({0xD6, 0x06, 0x00}));
  EXPECT_EQ(port100_command(port100_in_set_rf, port100_felica_212, 4),
            frame({0xD6, 0x00, 0x01, 0x01, 0x0F, 0x01}));
  EXPECT_EQ(
      port100_command(port100_in_set_protocol, port100_protocol_defaults,
                      sizeof port100_protocol_defaults),
      frame({0xD6, 0x02, 0x00, 0x18, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00,
             0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x08, 0x08, 0x00,
             0x09, 0x00, 0x0a, 0x00, 0x0b, 0x00, 0x0c, 0x00, 0x0e, 0x04,
             0x0f, 0x00, 0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x06}));
  EXPECT_EQ(
      port100_command(port100_in_set_protocol, port100_felica_protocol, 2),
      frame({0xD6, 0x02, 0x00, 0x18}));
  // nfcpy's Type F sense: a Polling for any system code, 11 ms.
  const uint8_t polling[] = {0x06, 0x00, 0xff, 0xff, 0x01, 0x00};
  EXPECT_EQ(
      port100_to_card(110, polling, sizeof polling),
      frame({0xD6, 0x04, 0x6e, 0x00, 0x06, 0x00, 0xff, 0xff, 0x01, 0x00}));
}

TEST(Port100Bytes, PublishedAnswersAreReadAsTheySay) {
  const bytes no_card = {0x00, 0x00, 0xff, 0xff, 0xff, 0x06, 0x00, 0xfa,
                         0xd7, 0x05, 0x80, 0x00, 0x00, 0x00, 0xa4, 0x00};
  const uint8_t *body;
  size_t body_size;
  ASSERT_TRUE(port100_check_answer(no_card.data(), no_card.size(),
                                   port100_in_comm_rf, &body, &body_size));
  const uint8_t *card;
  size_t card_size;
  EXPECT_EQ(port100_check_in_comm_rf(body, body_size, &card, &card_size),
            felica_status::no_answer);
  // The emulated reader writes the same bytes.
  EXPECT_EQ(rcs380_frame({0xD7, 0x05, 0x80, 0x00, 0x00, 0x00}), no_card);

  // nfcpy's decode test: 00 00 ff ff ff 02 00 fe 31 32 9d 00 carries "12".
  EXPECT_EQ(rcs380_frame({0x31, 0x32}),
            (bytes{0x00, 0x00, 0xff, 0xff, 0xff, 0x02, 0x00, 0xfe, 0x31, 0x32,
                   0x9d, 0x00}));

  // GetFirmwareVersion answered with version 1.11: minor first.
  bytes firmware = frame({0xD7, 0x21, 0x11, 0x01});
  ASSERT_TRUE(port100_check_answer(firmware.data(), firmware.size(),
                                   port100_get_firmware_version, &body,
                                   &body_size));
  EXPECT_EQ(bytes(body, body + body_size), (bytes{0x11, 0x01}));
  // A status byte other than 00 is a failure (nfcpy: 01 is PARAMETER_ERROR).
  bytes refused = frame({0xD7, 0x01, 0x01});
  ASSERT_TRUE(port100_check_answer(refused.data(), refused.size(),
                                   port100_in_set_rf, &body, &body_size));
  EXPECT_FALSE(port100_status_ok(body, body_size));
}

TEST(Port100Bytes, CardWaitIsInTenthsOfAMillisecondRoundedUp) {
  EXPECT_EQ(port100_wait_units(0), 1);
  EXPECT_EQ(port100_wait_units(100), 1);
  EXPECT_EQ(port100_wait_units(101), 2);
  EXPECT_EQ(port100_wait_units(67664), 677);
  EXPECT_EQ(port100_wait_units(6553500), 0xFFFF);
  EXPECT_EQ(port100_wait_units(UINT32_MAX), 0xFFFF);
  // A Suica's read: twice the 33.8 ms that its PMm allows.
  EXPECT_EQ(felica_wait_us(pmm.data(), felica_timing::read, 1), 67664u);
  EXPECT_EQ(felica_polling_wait_us(0), 10000u);
  const uint8_t slowest[8] = {0, 0, 0, 0, 0, 0xFF, 0, 0};
  EXPECT_EQ(felica_wait_us(slowest, felica_timing::read, 1), 618630u);
}

// A transport that answers from a script and records what was sent: each
// command frame makes the next entry of REPLIES come in, transfer by
// transfer; the host's ACK makes nothing come.  It times out when nothing is
// pending, and reports the reader gone once GONE is set.
struct scripted {
  std::deque<std::vector<bytes>> replies;
  std::deque<bytes> pending;
  std::vector<bytes> sent;
  bool gone = false;

  port100_transport transport() { return {this, send, receive}; }

  static port100_io send(void *c, const uint8_t *data, size_t size, unsigned) {
    auto &s = *static_cast<scripted *>(c);
    if (s.gone) return port100_io::gone;
    s.sent.emplace_back(data, data + size);
    if (s.sent.back() != ack && !s.replies.empty()) {
      s.pending.insert(s.pending.end(), s.replies.front().begin(),
                       s.replies.front().end());
      s.replies.pop_front();
    }
    return port100_io::ok;
  }
  static port100_io receive(void *c, uint8_t *data, size_t capacity,
                            size_t *size, unsigned) {
    auto &s = *static_cast<scripted *>(c);
    if (s.gone) return port100_io::gone;
    if (s.pending.empty()) return port100_io::timeout;
    bytes a = s.pending.front();
    s.pending.pop_front();
    if (a.size() > capacity) return port100_io::failed;
    if (!a.empty()) std::memcpy(data, a.data(), a.size());
    *size = a.size();
    return port100_io::ok;
  }
};

// A session readied against the script: its start and RF set-up answered.
port100_session ready_session(scripted &s) {
  s.replies = {
      {ack, frame({0xD7, 0x2B, 0x00})}, {ack, frame({0xD7, 0x21, 0x11, 0x01})},
      {ack, frame({0xD7, 0x07, 0x00})}, {ack, frame({0xD7, 0x01, 0x00})},
      {ack, frame({0xD7, 0x03, 0x00})}, {ack, frame({0xD7, 0x03, 0x00})}};
  port100_session session{};
  EXPECT_EQ(port100_start(session, s.transport()), port100_status::ok);
  EXPECT_EQ(port100_setup_rf(session), port100_status::ok);
  EXPECT_TRUE(s.replies.empty() && s.pending.empty());
  return session;
}

// The card's good answer to a read of block 0.
bytes card_answer() {
  return cat({{0x1D, 0x07}, idm, {0x00, 0x00, 0x01}, block_0});
}
// InCommRF's answer carrying CARD.
bytes rf_answer(const bytes &card) {
  return frame(cat({{0xD7, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, card}));
}
bytes edited(bytes b, const std::function<void(bytes &)> &edit) {
  edit(b);
  return b;
}

struct answer_case {
  const char *name;
  std::vector<bytes> transfers;  // what the reader sends after the command
  felica_status status;
};

void PrintTo(const answer_case &c, std::ostream *os) { *os << c.name; }

class ReadAnswer : public testing::TestWithParam<answer_case> {};

// Each answer to a read is taken only when wholly right; anything else fails
// the read and leaves the caller's 16 bytes alone, and says whether the air
// failed (worth another try), the card refused, or the reader did.  Either
// way the next read works.
TEST_P(ReadAnswer, IsTakenOnlyWhenWhollyRight) {
  scripted s;
  port100_session session = ready_session(s);
  const answer_case &c = GetParam();
  s.replies = {c.transfers, {ack, rf_answer(card_answer())}};
  auto data = std::make_unique<uint8_t[]>(16);
  std::memset(data.get(), 0xEE, 16);
  EXPECT_EQ(read_once(carrier_of(session), idm.data(), pmm.data(), 0x090F, 0,
                      data.get()),
            c.status);
  bool taken = c.status == felica_status::ok;
  EXPECT_EQ(bytes(data.get(), data.get() + 16),
            taken ? block_0 : bytes(16, 0xEE));

  EXPECT_EQ(read_once(carrier_of(session), idm.data(), pmm.data(), 0x090F, 0,
                      data.get()),
            felica_status::ok);
  EXPECT_EQ(bytes(data.get(), data.get() + 16), block_0);
}

constexpr felica_status ok = felica_status::ok;
constexpr felica_status air = felica_status::no_answer;
constexpr felica_status card_refused = felica_status::card_refused;
constexpr felica_status reader_refused = felica_status::reader_refused;

const bytes good = rf_answer(card_answer());

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswer,
    testing::Values(
        answer_case{"good", {ack, good}, ok}, answer_case{"nothing", {}, air},
        answer_case{"ack_only", {ack}, air},
        answer_case{"no_ack_first", {good}, air},
        answer_case{"error_frame",
                    {ack, {0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00}},
                    air},
        answer_case{"empty_transfer", {ack, {}}, air},
        answer_case{"bad_start",
                    {ack, edited(good, [](bytes &b) { b[2] = 0xFE; })},
                    air},
        answer_case{"bad_length_checksum",
                    {ack, edited(good, [](bytes &b) { b[7] ^= 1; })},
                    air},
        answer_case{"bad_data_checksum",
                    {ack, edited(good, [](bytes &b) { b[b.size() - 2] ^= 1; })},
                    air},
        answer_case{"no_postamble",
                    {ack, edited(good, [](bytes &b) { b.back() = 0xFF; })},
                    air},
        answer_case{"cut_short",
                    {ack, edited(good, [](bytes &b) { b.resize(20); })},
                    air},
        answer_case{"byte_after_frame",
                    {ack, edited(good, [](bytes &b) { b.push_back(0); })},
                    air},
        // LEN and LCS agree with each other but not with the frame.
        answer_case{"length_says_more",
                    {ack, edited(good,
                                 [](bytes &b) {
                                   b[5] += 1;
                                   b[7] -= 1;
                                 })},
                    air},
        answer_case{
            "length_says_less",
            {ack, edited(good,
                         [](bytes &b) {
                           b[5] -= 1;
                           b[7] += 1;
                         })},
            air},
        answer_case{"length_says_64k",
                    {ack, edited(good,
                                 [](bytes &b) {
                                   b[5] = 0xFF;
                                   b[6] = 0xFF;
                                   b[7] = 0x02;
                                 })},
                    air},
        answer_case{
            "command_direction",
            {ack, frame(cat({{0xD6, 0x05, 0, 0, 0, 0, 0}, card_answer()}))},
            air},
        answer_case{
            "answer_to_another_command",
            {ack, frame(cat({{0xD7, 0x07, 0, 0, 0, 0, 0}, card_answer()}))},
            air},
        answer_case{
            "status_word_set",
            {ack, frame(cat({{0xD7, 0x05, 0x01, 0, 0, 0, 0}, card_answer()}))},
            air},
        answer_case{
            "status_word_high_bit",
            {ack, frame(cat({{0xD7, 0x05, 0, 0, 0, 0x80, 0}, card_answer()}))},
            air},
        answer_case{"no_card", {ack, frame({0xD7, 0x05, 0x80, 0, 0, 0})}, air},
        answer_case{
            "status_word_cut", {ack, frame({0xD7, 0x05, 0, 0, 0})}, air},
        // The card's frame that does not check came corrupted, whatever in
        // it is wrong; only the card's own error answer is its refusal.
        answer_case{
            "no_byte_before_card_frame",
            {ack, frame(cat({{0xD7, 0x05, 0, 0, 0, 0}, card_answer()}))},
            air},
        answer_case{"card_of_another_idm",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) { b[9] ^= 1; }))},
                    air},
        answer_case{"card_status_flags",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) { b[10] = 0x01; }))},
                    air},
        answer_case{"card_refusal",
                    {ack, rf_answer(cat({{0x0C, 0x07}, idm, {0x01, 0xA8}}))},
                    card_refused},
        answer_case{"two_blocks",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) { b[12] = 2; }))},
                    air},
        answer_case{"no_block",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) { b[12] = 0; }))},
                    air},
        answer_case{"card_length_byte_lies",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) { b[0] = 0x1C; }))},
                    air},
        answer_case{"card_frame_short",
                    {ack, rf_answer(edited(card_answer(),
                                           [](bytes &b) {
                                             b.resize(28);
                                             b[0] = 28;
                                           }))},
                    air},
        answer_case{"polling_answer",
                    {ack, rf_answer(cat({{0x12, 0x01}, idm, pmm}))},
                    air},
        answer_case{"longer_than_any_transfer",
                    {ack, bytes(600, 0x00)},
                    reader_refused},
        // Status words that nfcpy's driver names: CRC error, and a parity
        // error with the receive time-out, are the air; temperature and RF
        // off are the reader's.
        answer_case{
            "crc_error", {ack, frame({0xD7, 0x05, 0x04, 0, 0, 0})}, air},
        answer_case{"parity_and_time_out",
                    {ack, frame({0xD7, 0x05, 0x82, 0, 0, 0})},
                    air},
        answer_case{"temperature",
                    {ack, frame({0xD7, 0x05, 0x40, 0, 0, 0})},
                    reader_refused},
        answer_case{"rf_off",
                    {ack, frame({0xD7, 0x05, 0x00, 0x04, 0, 0})},
                    reader_refused},
        // A status byte alone: the reader did not take the command
        // (nfcpy: 01 is PARAMETER_ERROR).
        answer_case{"reader_status_byte",
                    {ack, frame({0xD7, 0x05, 0x01})},
                    reader_refused}),
    [](const testing::TestParamInfo<answer_case> &info) {
      return std::string(info.param.name);
    });

struct poll_case {
  const char *name;
  std::vector<bytes> transfers;
  bool found;
};

void PrintTo(const poll_case &c, std::ostream *os) { *os << c.name; }

class PollAnswer : public testing::TestWithParam<poll_case> {};

TEST_P(PollAnswer, FindsACardOnlyOnAWholePollingAnswer) {
  scripted s;
  port100_session session = ready_session(s);
  s.replies = {GetParam().transfers};
  uint8_t got_idm[8] = {};
  uint8_t got_pmm[8] = {};
  EXPECT_EQ(poll_once(carrier_of(session), 0x0003, got_idm, got_pmm) ==
                felica_status::ok,
            GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(bytes(got_idm, got_idm + 8), idm);
    EXPECT_EQ(bytes(got_pmm, got_pmm + 8), pmm);
  }
  // Polling for 0003, request code 0, one slot; the reader waits 10 ms.
  EXPECT_EQ(
      s.sent.at(s.sent.size() - (GetParam().transfers.size() < 2 ? 2 : 1)),
      frame({0xD6, 0x04, 0x64, 0x00, 0x06, 0x00, 0x00, 0x03, 0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollAnswer,
    testing::Values(
        poll_case{
            "card", {ack, rf_answer(cat({{0x12, 0x01}, idm, pmm}))}, true},
        poll_case{"card_with_system_code",
                  {ack, rf_answer(cat({{0x14, 0x01}, idm, pmm, {0x00, 0x03}}))},
                  true},
        poll_case{"no_card", {ack, frame({0xD7, 0x05, 0x80, 0, 0, 0})}, false},
        poll_case{"wrong_response_code",
                  {ack, rf_answer(cat({{0x12, 0x02}, idm, pmm}))},
                  false},
        poll_case{"length_byte_lies",
                  {ack, rf_answer(cat({{0x13, 0x01}, idm, pmm}))},
                  false},
        poll_case{
            "cut_short", {ack, rf_answer(cat({{0x0A, 0x01}, idm}))}, false},
        poll_case{"unanswered", {}, false}),
    [](const testing::TestParamInfo<poll_case> &info) {
      return std::string(info.param.name);
    });

// The emulated RC-S380 of tests/rcs380_model.h, in this process.
struct in_process {
  explicit in_process(const std::string &image_path)
      : image(load_card_image(image_path, "port100_test")),
        model(std::make_unique<rcs380_model>(image, faults)) {}
  port100_transport transport() { return {this, send, receive}; }

  static port100_io send(void *c, const uint8_t *data, size_t size, unsigned) {
    auto &p = *static_cast<in_process *>(c);
    p.gone = p.gone || (p.unplug_after_reads >= 0 &&
                        p.model->card().reads_served() >= p.unplug_after_reads);
    if (p.gone) return port100_io::gone;
    p.model->host_sent(data, size);
    ++p.sends;
    return port100_io::ok;
  }
  static port100_io receive(void *c, uint8_t *data, size_t capacity,
                            size_t *size, unsigned) {
    auto &p = *static_cast<in_process *>(c);
    if (p.gone) return port100_io::gone;
    std::optional<bytes> next = p.model->next_for_host();
    if (!next) return port100_io::timeout;
    if (next->size() > capacity) return port100_io::failed;
    std::memcpy(data, next->data(), next->size());
    *size = next->size();
    return port100_io::ok;
  }

  std::vector<std::string> faults;
  image_card image;
  std::unique_ptr<rcs380_model> model;
  long unplug_after_reads = -1;  // unplugged before the next command
  bool gone = false;
  long sends = 0;
};

// Reads blocks from 0 until one fails, as the tool does.
std::vector<bytes> list(port100_session &s, const uint8_t *card_idm,
                        const uint8_t *card_pmm) {
  std::vector<bytes> blocks;
  uint8_t data[16];
  while (blocks.size() < 300 &&
         read_once(carrier_of(s), card_idm, card_pmm, 0x090F,
                   static_cast<uint8_t>(blocks.size()),
                   data) == felica_status::ok)
    blocks.emplace_back(data, data + 16);
  return blocks;
}

struct conversation_case {
  const char *name;
  std::string image;
  bool found;
  size_t blocks;
};

void PrintTo(const conversation_case &c, std::ostream *os) { *os << c.name; }

class Conversation : public testing::TestWithParam<conversation_case> {};

TEST_P(Conversation, WithTheEmulatedReader) {
  const conversation_case &c = GetParam();
  in_process reader(c.image);
  port100_session s{};
  ASSERT_EQ(port100_start(s, reader.transport()), port100_status::ok);
  EXPECT_EQ(s.firmware[1], 0x01);
  EXPECT_EQ(s.firmware[0], 0x11);
  ASSERT_EQ(port100_setup_rf(s), port100_status::ok);
  uint8_t got_idm[8];
  uint8_t got_pmm[8];
  ASSERT_EQ(
      poll_once(carrier_of(s), 0x0003, got_idm, got_pmm) == felica_status::ok,
      c.found);
  ASSERT_FALSE(reader.model->card_waits().empty());
  EXPECT_EQ(reader.model->card_waits()[0], 100u) << "10 ms for the Polling";
  if (c.found) {
    std::vector<bytes> blocks = list(s, got_idm, got_pmm);
    ASSERT_EQ(blocks.size(), c.blocks);
    const image_service &history = reader.image.systems[0].services[0];
    for (size_t i = 0; i < blocks.size(); ++i) {
      const image_block *block = history.block(static_cast<unsigned>(i));
      ASSERT_NE(block, nullptr) << "block " << i;
      EXPECT_EQ(blocks[i], bytes(block->begin(), block->end()))
          << "block " << i;
    }
    // The card's wait for each read comes from its PMm.
    unsigned read_wait =
        port100_wait_units(felica_wait_us(got_pmm, felica_timing::read, 1));
    for (size_t i = 1; i < reader.model->card_waits().size(); ++i)
      EXPECT_EQ(reader.model->card_waits()[i], read_wait);
  }
  port100_stop(s);
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
  // Cancel, command type, firmware, RF off; RF set-up; the card; RF off.
  std::vector<uint8_t> expected = {0x2A, 0x20, 0x06, 0x00, 0x02, 0x02, 0x04};
  expected.insert(expected.end(), c.found ? c.blocks + 1 : 0, 0x04);
  expected.push_back(0x06);
  EXPECT_EQ(reader.model->commands(), expected);
  EXPECT_EQ(reader.model->host_acks(), 2) << "one to start, one to close";
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Conversation,
    testing::Values(
        conversation_case{"commuter", examples + "/commuter.card", true, 20},
        conversation_case{"no_history", examples + "/no-history.card", true, 0},
        conversation_case{"no_card", examples + "/empty-reader.card", false, 0},
        conversation_case{"other_system", data_dir + "/other-system.card",
                          false, 0},
        conversation_case{"lifted_after_5_reads", data_dir + "/lifted.card",
                          true, 5}),
    [](const testing::TestParamInfo<conversation_case> &info) {
      return std::string(info.param.name);
    });

// What a run killed in the middle of a read left queued comes after the
// ACK that opens the next session, and is drained before its first command.
TEST(Conversation, LeftoverOfAKilledRunIsDrainedAtOpen) {
  in_process reader(examples + "/commuter.card");
  reader.model->leave_answer_of_killed_run();
  port100_session s{};
  ASSERT_EQ(port100_start(s, reader.transport()), port100_status::ok);
  EXPECT_EQ(s.firmware[0], 0x11);
  uint8_t got_idm[8];
  uint8_t got_pmm[8];
  ASSERT_EQ(poll_once(carrier_of(s), 0x0003, got_idm, got_pmm),
            felica_status::ok);
  EXPECT_EQ(list(s, got_idm, got_pmm).size(), 20u);
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
}

// A card's answer lost in the air is no answer, and the same read sent
// again gets the block; a card's refusal (the block past the end) is the
// card's, and is not worth another try.
TEST(Conversation, LostAnswerIsTheAirAndTheEndIsTheCards) {
  in_process reader(examples + "/commuter.card");
  reader.model->card().lose_answer(4);
  port100_session s{};
  ASSERT_EQ(port100_start(s, reader.transport()), port100_status::ok);
  uint8_t got_idm[8];
  uint8_t got_pmm[8];
  ASSERT_EQ(poll_once(carrier_of(s), 0x0003, got_idm, got_pmm),
            felica_status::ok);
  uint8_t data[16];
  std::vector<felica_status> got;
  for (uint8_t block : {0, 1, 2, 3, 3, 19, 20})
    got.push_back(
        read_once(carrier_of(s), got_idm, got_pmm, 0x090F, block, data));
  EXPECT_EQ(
      got, (std::vector<felica_status>{ok, ok, ok, air, ok, ok, card_refused}));
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
}

TEST(Conversation, MuteReaderIsReportedAsNotAnswering) {
  in_process reader(examples + "/commuter.card");
  reader.model->set_mute(true);
  port100_session s{};
  EXPECT_EQ(port100_start(s, reader.transport()), port100_status::no_answer);
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
}

// Unplugged after 7 reads: the eighth read fails, and nothing more is sent
// to the reader, closing included.
TEST(Conversation, UnpluggedReaderEndsEverythingAtOnce) {
  in_process reader(examples + "/commuter.card");
  reader.unplug_after_reads = 7;
  port100_session s{};
  ASSERT_EQ(port100_start(s, reader.transport()), port100_status::ok);
  uint8_t got_idm[8];
  uint8_t got_pmm[8];
  ASSERT_EQ(poll_once(carrier_of(s), 0x0003, got_idm, got_pmm),
            felica_status::ok);
  EXPECT_EQ(list(s, got_idm, got_pmm).size(), 7u);
  EXPECT_TRUE(s.gone);
  long sends = reader.sends;
  uint8_t data[16];
  EXPECT_EQ(read_once(carrier_of(s), got_idm, got_pmm, 0x090F, 7, data),
            felica_status::gone);
  port100_stop(s);
  EXPECT_EQ(reader.sends, sends);
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
}

// A read whose answer never came is cancelled with an ACK, and whatever
// the reader still had to say is drained before the next command.
TEST(Conversation, LateAnswerDoesNotPassForTheNextOne) {
  scripted s;
  port100_session session = ready_session(s);
  s.replies = {{ack}};  // the answer itself does not come in time
  uint8_t data[16];
  EXPECT_EQ(
      read_once(carrier_of(session), idm.data(), pmm.data(), 0x090F, 0, data),
      felica_status::no_answer);
  EXPECT_EQ(s.sent.back(), ack);
  EXPECT_TRUE(session.stale);
  // The late answer arrives before the next command; that command's own
  // ACK and answer come only once it is sent.
  s.pending = {rf_answer(edited(card_answer(), [](bytes &b) { b[13] ^= 1; }))};
  s.replies = {{ack, rf_answer(card_answer())}};
  EXPECT_EQ(
      read_once(carrier_of(session), idm.data(), pmm.data(), 0x090F, 0, data),
      felica_status::ok);
  EXPECT_EQ(bytes(data, data + 16), block_0);
  EXPECT_FALSE(session.stale);
}

}  // namespace
