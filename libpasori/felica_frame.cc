// SPDX-License-Identifier: MIT
#include "felica_frame.h"

#include <algorithm>
#include <cstring>

namespace {

// Command codes; each answer's code is the command's plus one (FeliCa card
// user's manual; nfcpy's tests: 00/01, 02/03, 06/07, 0C/0D).
constexpr uint8_t polling_command = 0x00;
constexpr uint8_t polling_answer = 0x01;
constexpr uint8_t request_service_command = 0x02;
constexpr uint8_t request_service_answer = 0x03;
constexpr uint8_t read_command = 0x06;
constexpr uint8_t read_answer = 0x07;
constexpr uint8_t request_system_code_command = 0x0C;
constexpr uint8_t request_system_code_answer = 0x0D;

constexpr size_t polling_answer_size = 18;
constexpr size_t polling_answer_with_code_size = 20;
// Length, response code, IDm: where every answer but Polling's goes on.
constexpr size_t answer_head = 2 + felica_idm_size;
// A read's error answer: the head and the two status flags, nothing more.
constexpr size_t read_error_size = answer_head + 2;

// A two-byte block list element: the top bit set, access mode 0, the
// service's index 0 in the frame's service list; then the block number.  A
// three-byte element leaves the top bit clear and gives the number in two
// bytes, little-endian (nfcpy's BlockCode(256).pack() == 00 00 01).
constexpr uint8_t block_element_two_bytes = 0x80;
constexpr uint8_t block_element_three_bytes = 0x00;

// The bounds on a reader's wait for the card's answer.
constexpr uint32_t min_wait_us = 10000;
constexpr uint32_t max_wait_us = 1000000;

// One response time unit: 256 x 16 cycles of the 13.56 MHz carrier.
constexpr uint64_t unit_ns = 302065;

// Polling's time slots.
constexpr uint32_t polling_first_slot_us = 2417;
constexpr uint32_t polling_slot_us = 1208;

void put(felica_frame *frame, uint8_t byte) {
  frame->bytes[frame->size++] = byte;
}

void put_le(felica_frame *frame, uint16_t value) {
  put(frame, static_cast<uint8_t>(value & 0xFF));
  put(frame, static_cast<uint8_t>(value >> 8));
}

// A command to the card IDM: the length byte (set by finish), CODE, IDM.
void start(felica_frame *frame, uint8_t code,
           const uint8_t idm[felica_idm_size]) {
  frame->size = 1;
  put(frame, code);
  std::memcpy(frame->bytes + frame->size, idm, felica_idm_size);
  frame->size += felica_idm_size;
}

void finish(felica_frame *frame) {
  frame->bytes[0] = static_cast<uint8_t>(frame->size);
}

// Whether ANSWER is a whole frame of the card IDM with response code CODE:
// the length byte saying SIZE.  Everything else is corrupted, or some other
// card's.
bool is_answer_of(const uint8_t *answer, size_t size, uint8_t code,
                  const uint8_t idm[felica_idm_size]) {
  return size >= answer_head && answer[0] == size && answer[1] == code &&
         std::memcmp(answer + 2, idm, felica_idm_size) == 0;
}

uint16_t le(const uint8_t *at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

void felica_build_polling(uint16_t system_code, uint8_t request_code,
                          uint8_t time_slot,
                          uint8_t frame[felica_polling_size]) {
  frame[0] = polling_command;
  frame[1] = static_cast<uint8_t>(system_code >> 8);
  frame[2] = static_cast<uint8_t>(system_code & 0xFF);
  frame[3] = request_code;
  frame[4] = time_slot;
}

void felica_build_polling_frame(uint16_t system_code, uint8_t request_code,
                                uint8_t time_slot, felica_frame *frame) {
  frame->bytes[0] = felica_polling_frame_size;
  felica_build_polling(system_code, request_code, time_slot, frame->bytes + 1);
  frame->size = felica_polling_frame_size;
}

felica_status felica_check_polling(const uint8_t *answer, size_t size,
                                   felica_id *id) {
  if ((size != polling_answer_size && size != polling_answer_with_code_size) ||
      answer[0] != size || answer[1] != polling_answer)
    return felica_status::no_answer;
  std::memcpy(id->idm, answer + 2, felica_idm_size);
  std::memcpy(id->pmm, answer + 2 + felica_idm_size, felica_pmm_size);
  return felica_status::ok;
}

bool felica_build_read(const uint8_t idm[felica_idm_size], uint16_t service,
                       int count, const uint16_t *blocks, felica_frame *frame) {
  if (count < 1 || count > felica_max_blocks) return false;
  start(frame, read_command, idm);
  put(frame, 1);  // services
  put_le(frame, service);
  put(frame, static_cast<uint8_t>(count));
  for (int i = 0; i < count; ++i) {
    if (blocks[i] <= 0xFF) {
      put(frame, block_element_two_bytes);
      put(frame, static_cast<uint8_t>(blocks[i]));
    } else {
      put(frame, block_element_three_bytes);
      put_le(frame, blocks[i]);
    }
  }
  finish(frame);
  return true;
}

felica_status felica_check_read(const uint8_t *answer, size_t size,
                                const uint8_t idm[felica_idm_size], int count,
                                uint8_t *data) {
  // The head, status flag 1 and 2, the block count, the blocks.
  if (!is_answer_of(answer, size, read_answer, idm) || size < read_error_size)
    return felica_status::no_answer;
  const uint8_t *flags = answer + answer_head;
  if (flags[0] != 0)
    return size == read_error_size ? felica_status::card_refused
                                   : felica_status::no_answer;
  size_t blocks = static_cast<size_t>(count);
  if (flags[1] != 0 ||
      size != read_error_size + 1 + blocks * felica_block_size ||
      answer[read_error_size] != count)
    return felica_status::no_answer;
  std::memcpy(data, answer + read_error_size + 1, blocks * felica_block_size);
  return felica_status::ok;
}

bool felica_build_request_service(const uint8_t idm[felica_idm_size], int count,
                                  const uint16_t *nodes, felica_frame *frame) {
  if (count < 1 || count > felica_max_nodes) return false;
  start(frame, request_service_command, idm);
  put(frame, static_cast<uint8_t>(count));
  for (int i = 0; i < count; ++i) put_le(frame, nodes[i]);
  finish(frame);
  return true;
}

felica_status felica_check_request_service(const uint8_t *answer, size_t size,
                                           const uint8_t idm[felica_idm_size],
                                           int count, uint16_t *key_versions) {
  size_t nodes = static_cast<size_t>(count);
  if (!is_answer_of(answer, size, request_service_answer, idm) ||
      size != answer_head + 1 + 2 * nodes || answer[answer_head] != count)
    return felica_status::no_answer;
  for (size_t i = 0; i < nodes; ++i)
    key_versions[i] = le(answer + answer_head + 1 + 2 * i);
  return felica_status::ok;
}

void felica_build_request_system_code(const uint8_t idm[felica_idm_size],
                                      felica_frame *frame) {
  start(frame, request_system_code_command, idm);
  finish(frame);
}

felica_status felica_check_request_system_code(
    const uint8_t *answer, size_t size, const uint8_t idm[felica_idm_size],
    uint16_t *codes, int max, int *count) {
  if (!is_answer_of(answer, size, request_system_code_answer, idm) ||
      size < answer_head + 1 ||
      size != answer_head + 1 + 2 * size_t{answer[answer_head]})
    return felica_status::no_answer;
  size_t n = answer[answer_head];
  const uint8_t *list = answer + answer_head + 1;
  for (size_t i = 0; i < n && i < static_cast<size_t>(max); ++i)
    codes[i] = static_cast<uint16_t>(list[2 * i] << 8 | list[2 * i + 1]);
  *count = static_cast<int>(n);
  return felica_status::ok;
}

uint32_t felica_max_response_us(uint8_t parameter, unsigned n) {
  unsigned e = parameter >> 6;
  unsigned b = (parameter >> 3) & 7;
  unsigned a = parameter & 7;
  uint64_t units = (uint64_t{b} + 1) * n + (a + 1);
  uint64_t us = ((unit_ns * units << (2 * e)) + 999) / 1000;
  return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

namespace {

uint32_t bounded_twice(uint32_t card_us) {
  return std::clamp(card_us > max_wait_us ? max_wait_us : 2 * card_us,
                    min_wait_us, max_wait_us);
}

}  // namespace

uint32_t felica_wait_us(const uint8_t pmm[felica_pmm_size],
                        felica_timing timing, unsigned n) {
  // Request System Code's time is fixed: nfcpy times it by the "A" term of
  // PMm byte 3 alone, n = 0.
  if (timing == felica_timing::request_system_code) n = 0;
  return bounded_twice(
      felica_max_response_us(pmm[static_cast<size_t>(timing)], n));
}

uint32_t felica_polling_wait_us(uint8_t time_slot) {
  return bounded_twice(polling_first_slot_us +
                       polling_slot_us * (time_slot + 1u));
}
