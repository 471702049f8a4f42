// SPDX-License-Identifier: MIT
// Fuzz target: the check of a card's answer to a one-block read, and the
// card's longest answer time from a PMm byte.
//
// Input: a PMm parameter byte, a selector byte, then the answer.  Bits 7-1
// of the selector are the number of blocks for the answer time.  When bit 0
// is set and the answer is long enough, the IDm that the answer must carry
// is taken from the answer's own IDm bytes (2-9), so that answers of the
// right card are common; otherwise it is a fixed IDm, which the answer
// rarely matches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "felica_frame.h"

namespace {

const uint8_t fixed_idm[felica_idm_size] = {0x01, 0x01, 0x0A, 0x10,
                                            0x8E, 0x1B, 0x62, 0x3C};

// What a good answer to the read looks like, written out on its own: 29
// bytes, the length byte saying so, response code 07, the IDm, both status
// flags zero and one block.
bool is_good_answer(const uint8_t *answer, size_t size, const uint8_t *idm) {
  if (size != 29 || answer[0] != 29 || answer[1] != 0x07) return false;
  for (size_t i = 0; i < 8; ++i)
    if (answer[2 + i] != idm[i]) return false;
  return answer[10] == 0 && answer[11] == 0 && answer[12] == 1;
}

// The longest answer time is the card's formula, with a unit of 4096
// carrier cycles at 13.56 MHz (302.0649 us).  It may never fall short, or the
// reader would give up on a card still within its time; it may exceed the
// formula by the rounding up to whole microseconds and by the unit's
// rounding to whole nanoseconds (302.065 us, a millionth at most).
void check_max_response(uint8_t parameter, unsigned n) {
  unsigned e = parameter >> 6;
  unsigned b = (parameter >> 3) & 7;
  unsigned a = parameter & 7;
  double units = (b + 1.0) * n + (a + 1.0);
  double exact = 4096.0 / 13.56 * units * static_cast<double>(1u << (2 * e));
  double us = felica_max_response_us(parameter, n);
  if (us < exact - 1e-6 || us > exact * (1 + 1e-6) + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint8_t pmm_byte = data[0];
  uint8_t selector = data[1];
  data += 2;
  size -= 2;
  check_max_response(pmm_byte, selector >> 1);

  // Heap copies of exactly their sizes, so that AddressSanitizer catches a
  // read past the end of the answer or of the IDm, or a write past the block.
  std::unique_ptr<uint8_t[]> answer(new uint8_t[size]);
  if (size) std::memcpy(answer.get(), data, size);
  std::unique_ptr<uint8_t[]> idm(new uint8_t[felica_idm_size]);
  bool own_idm = (selector & 1) && size >= 2 + felica_idm_size;
  std::memcpy(idm.get(), own_idm ? data + 2 : fixed_idm, felica_idm_size);
  constexpr uint8_t untouched = 0xEE;
  std::unique_ptr<uint8_t[]> block(new uint8_t[felica_block_size]);
  std::memset(block.get(), untouched, felica_block_size);

  bool taken = felica_check_read_response(size ? answer.get() : nullptr, size,
                                          idm.get(), block.get());
  if (taken != is_good_answer(data, size, idm.get())) __builtin_trap();
  if (taken) {
    if (std::memcmp(block.get(), data + 13, felica_block_size) != 0)
      __builtin_trap();
  } else {
    for (size_t i = 0; i < felica_block_size; ++i)
      if (block[i] != untouched) __builtin_trap();
  }
  return 0;
}
