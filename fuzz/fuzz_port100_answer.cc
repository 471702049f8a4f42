// SPDX-License-Identifier: MIT
// Fuzz target: a Port-100 reader's answer to a read, taken the way the
// RC-S380 backend takes it: the ACK, then the input as the InCommRF answer
// frame with the card's frame inside.
//
// Input: a selector byte, then the answer.  When bit 0 of the selector is set
// and the answer is long enough, the IDm that the card's frame must carry is
// taken from the answer's own IDm bytes, so that answers of the right card
// are common; otherwise it is a fixed IDm.  Bit 1 runs a Polling instead of
// a read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "felica_frame.h"
#include "port100_session.h"

namespace {

const uint8_t fixed_idm[felica_idm_size] = {0x01, 0x01, 0x0A, 0x10,
                                            0x8E, 0x1B, 0x62, 0x3C};
const uint8_t pmm[felica_pmm_size] = {0x10, 0x0B, 0x4B, 0x42,
                                      0x84, 0x85, 0xD0, 0xFF};
const uint8_t ack[6] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Where the card's frame starts in an InCommRF answer frame: the frame's
// head (8), D7 05, the status word (4) and one more byte.
constexpr size_t card_at = 8 + 2 + 4 + 1;

// What a good answer looks like, written out on its own: one extended frame
// with lengths and checksums right, D7 05, a zero status word, any byte, and
// a card frame of LENGTH bytes whose length byte says so, with response
// code CODE.
bool is_good_frame(const uint8_t *a, size_t size, size_t length, uint8_t code) {
  if (size != card_at + length + 2) return false;
  size_t len = size - 10;
  if (a[0] || a[1] || a[2] != 0xFF || a[3] != 0xFF || a[4] != 0xFF ||
      a[5] != (len & 0xFF) || a[6] != (len >> 8) ||
      ((a[5] + a[6] + a[7]) & 0xFF) != 0 || a[size - 1] != 0)
    return false;
  unsigned sum = 0;
  for (size_t i = 8; i < size - 1; ++i) sum += a[i];
  return (sum & 0xFF) == 0 && a[8] == 0xD7 && a[9] == 0x05 && !a[10] &&
         !a[11] && !a[12] && !a[13] && a[card_at] == length &&
         a[card_at + 1] == code;
}

bool is_good_read(const uint8_t *a, size_t size, const uint8_t *idm) {
  if (!is_good_frame(a, size, 29, 0x07)) return false;
  const uint8_t *card = a + card_at;
  return std::memcmp(card + 2, idm, 8) == 0 && card[10] == 0 && card[11] == 0 &&
         card[12] == 1;
}

bool is_good_polling(const uint8_t *a, size_t size) {
  return is_good_frame(a, size, 18, 0x01) || is_good_frame(a, size, 20, 0x01);
}

// A reader that sends the ACK, then the answer, then nothing.
struct script {
  const uint8_t *answer;
  size_t size;
  int step;
};

port100_io send(void *, const uint8_t *, size_t, unsigned) {
  return port100_io::ok;
}

port100_io receive(void *c, uint8_t *data, size_t capacity, size_t *size,
                   unsigned) {
  auto &s = *static_cast<script *>(c);
  const uint8_t *from = s.step == 0 ? ack : s.answer;
  size_t n = s.step == 0 ? sizeof ack : s.size;
  if (s.step++ > 1) return port100_io::timeout;
  if (n > capacity) return port100_io::failed;
  if (n) std::memcpy(data, from, n);
  *size = n;
  return port100_io::ok;
}

// A Polling and a one-block read as the library sends them: the FeliCa
// layer's frame carried by port100_exchange, its answer checked by the
// FeliCa layer.
felica_status poll_once(port100_session &session, uint8_t *idm, uint8_t *pmm) {
  felica_frame command;
  felica_build_polling_frame(0x0003, 0, 0, &command);
  felica_frame card;
  felica_status status =
      port100_exchange(session, command, felica_polling_wait_us(0), &card);
  if (status != felica_status::ok) return status;
  felica_id id;
  status = felica_check_polling(card.bytes, card.size, &id);
  if (status == felica_status::ok) {
    std::memcpy(idm, id.idm, felica_idm_size);
    std::memcpy(pmm, id.pmm, felica_pmm_size);
  }
  return status;
}

felica_status read_once(port100_session &session, const uint8_t *idm,
                        uint8_t *block) {
  const uint16_t blocks[1] = {0};
  felica_frame command;
  felica_build_read(idm, 0x090F, 1, blocks, &command);
  felica_frame card;
  felica_status status = port100_exchange(
      session, command, felica_wait_us(pmm, felica_timing::read, 1), &card);
  if (status != felica_status::ok) return status;
  return felica_check_read(card.bytes, card.size, idm, 1, block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t selector = data[0];
  ++data;
  --size;
  // A heap copy of exactly its size, so that AddressSanitizer catches a read
  // past the end of the answer.
  std::unique_ptr<uint8_t[]> answer(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(answer.get(), data, size);
  script s{answer.get(), size, 1};
  port100_session session{};
  session.transport = {&s, send, receive};
  session.rf_ready = true;
  s.step = 0;

  constexpr uint8_t untouched = 0xEE;
  if (selector & 2) {
    std::unique_ptr<uint8_t[]> idm(new uint8_t[felica_idm_size]);
    std::unique_ptr<uint8_t[]> got_pmm(new uint8_t[felica_pmm_size]);
    std::memset(idm.get(), untouched, felica_idm_size);
    felica_status status = poll_once(session, idm.get(), got_pmm.get());
    bool found = status == felica_status::ok;
    if (found != is_good_polling(data, size) || status == felica_status::gone)
      __builtin_trap();
    if (found && std::memcmp(idm.get(), data + card_at + 2, 8) != 0)
      __builtin_trap();
    return 0;
  }

  std::unique_ptr<uint8_t[]> idm(new uint8_t[felica_idm_size]);
  bool own_idm = (selector & 1) && size >= card_at + 2 + felica_idm_size;
  std::memcpy(idm.get(), own_idm ? data + card_at + 2 : fixed_idm,
              felica_idm_size);
  std::unique_ptr<uint8_t[]> block(new uint8_t[felica_block_size]);
  std::memset(block.get(), untouched, felica_block_size);
  felica_status status = read_once(session, idm.get(), block.get());
  bool taken = status == felica_status::ok;
  // The transport never reports the reader gone.
  if (taken != is_good_read(data, size, idm.get()) ||
      status == felica_status::gone)
    __builtin_trap();
  if (taken) {
    if (std::memcmp(block.get(), data + card_at + 13, felica_block_size) != 0)
      __builtin_trap();
  } else {
    for (size_t i = 0; i < felica_block_size; ++i)
      if (block[i] != untouched) __builtin_trap();
  }
  return 0;
}
