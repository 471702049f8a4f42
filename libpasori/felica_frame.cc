// SPDX-License-Identifier: MIT
#include "felica_frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t polling_command = 0x00;
constexpr uint8_t polling_response = 0x01;
constexpr size_t polling_response_size = 18;
constexpr size_t polling_response_with_code_size = 20;
constexpr uint8_t read_command = 0x06;
constexpr uint8_t read_response = 0x07;
// A two-byte block list element: the top bit set, access mode 0, the
// service's index 0 in the frame's service list; then the block number.
constexpr uint8_t block_element_two_bytes = 0x80;

// The bounds on a reader's wait for the answer to a read.
constexpr uint32_t min_read_wait_us = 10000;
constexpr uint32_t max_read_wait_us = 1000000;

// One response time unit: 256 x 16 cycles of the 13.56 MHz carrier.
constexpr uint64_t unit_ns = 302065;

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
                                uint8_t time_slot,
                                uint8_t frame[felica_polling_frame_size]) {
  frame[0] = felica_polling_frame_size;
  felica_build_polling(system_code, request_code, time_slot, frame + 1);
}

bool felica_check_polling_response(const uint8_t *response, size_t size,
                                   uint8_t idm[felica_idm_size],
                                   uint8_t pmm[felica_pmm_size]) {
  if ((size != polling_response_size &&
       size != polling_response_with_code_size) ||
      response[0] != size || response[1] != polling_response)
    return false;
  std::memcpy(idm, response + 2, felica_idm_size);
  std::memcpy(pmm, response + 2 + felica_idm_size, felica_pmm_size);
  return true;
}

void felica_build_read(const uint8_t idm[felica_idm_size], uint16_t service,
                       uint8_t block, uint8_t frame[felica_read_request_size]) {
  frame[0] = felica_read_request_size;
  frame[1] = read_command;
  std::memcpy(frame + 2, idm, felica_idm_size);
  frame[10] = 1;  // services
  frame[11] = static_cast<uint8_t>(service & 0xFF);
  frame[12] = static_cast<uint8_t>(service >> 8);
  frame[13] = 1;  // blocks
  frame[14] = block_element_two_bytes;
  frame[15] = block;
}

bool felica_check_read_response(const uint8_t *response, size_t size,
                                const uint8_t idm[felica_idm_size],
                                uint8_t block[felica_block_size]) {
  // length, response code, IDm (8), status flag 1 and 2, block count, block
  if (size != felica_read_response_size || response[0] != size ||
      response[1] != read_response ||
      std::memcmp(response + 2, idm, felica_idm_size) != 0 ||
      response[10] != 0 || response[11] != 0 || response[12] != 1)
    return false;
  std::memcpy(block, response + 13, felica_block_size);
  return true;
}

uint32_t felica_max_response_us(uint8_t parameter, unsigned n) {
  unsigned e = parameter >> 6;
  unsigned b = (parameter >> 3) & 7;
  unsigned a = parameter & 7;
  uint64_t units = (uint64_t{b} + 1) * n + (a + 1);
  uint64_t us = ((unit_ns * units << (2 * e)) + 999) / 1000;
  return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

uint32_t felica_read_wait_us(const uint8_t pmm[felica_pmm_size]) {
  uint32_t card_us = felica_max_response_us(pmm[felica_pmm_read_parameter], 1);
  return std::clamp(card_us > max_read_wait_us ? max_read_wait_us : 2 * card_us,
                    min_read_wait_us, max_read_wait_us);
}
