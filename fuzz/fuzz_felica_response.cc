// SPDX-License-Identifier: MIT
// Fuzz target: the FeliCa layer's checks of a card's answers (Polling, Read
// Without Encryption of one or more blocks, Request Service, Request System
// Code), and the card's longest answer time from a PMm byte.
//
// Input: a PMm parameter byte, a selector byte, then the answer.  Bits 2-1
// of the selector pick the command, bits 7-3 a count (blocks, nodes, or the
// room for system codes); bits 7-1 are also the number of units for the
// answer time.  When bit 0 is set and the answer is long enough, the IDm
// that the answer must carry is taken from the answer's own IDm bytes
// (2-9), so that answers of the right card are common; otherwise it is a
// fixed IDm, which the answer rarely matches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "felica_frame.h"

namespace {

const uint8_t fixed_idm[felica_idm_size] = {0x01, 0x01, 0x0A, 0x10,
                                            0x8E, 0x1B, 0x62, 0x3C};
constexpr uint8_t untouched = 0xEE;

// Written out on its own: an answer of the card IDM with CODE, its length
// byte saying SIZE.
bool heads(const uint8_t *a, size_t size, uint8_t code, const uint8_t *idm) {
  if (size < 10 || a[0] != size || a[1] != code) return false;
  for (size_t i = 0; i < 8; ++i)
    if (a[2 + i] != idm[i]) return false;
  return true;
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

// Bytes the check may write: untouched unless it gave ok.
struct output {
  explicit output(size_t size) : size(size), data(new uint8_t[size]) {
    std::memset(data.get(), untouched, size);
  }
  bool untouched_all() const {
    for (size_t i = 0; i < size; ++i)
      if (data[i] != untouched) return false;
    return true;
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

void read(const uint8_t *a, size_t size, const uint8_t *idm, int count) {
  if (count < 1 || count > felica_max_blocks) return;
  output out(felica_block_size * static_cast<size_t>(count));
  felica_status s = felica_check_read(a, size, idm, count, out.data.get());
  bool good = heads(a, size, 0x07, idm) && size == 13 + out.size &&
              a[10] == 0 && a[11] == 0 && a[12] == count;
  bool refusal = heads(a, size, 0x07, idm) && size == 12 && a[10] != 0;
  if ((s == felica_status::ok) != good) __builtin_trap();
  if ((s == felica_status::card_refused) != refusal) __builtin_trap();
  if (!good && s != felica_status::card_refused &&
      s != felica_status::no_answer)
    __builtin_trap();
  if (good ? std::memcmp(out.data.get(), a + 13, out.size) != 0
           : !out.untouched_all())
    __builtin_trap();
}

void request_service(const uint8_t *a, size_t size, const uint8_t *idm,
                     int count) {
  if (count < 1 || count > felica_max_nodes) return;
  output out(2 * static_cast<size_t>(count));
  felica_status s = felica_check_request_service(
      a, size, idm, count, reinterpret_cast<uint16_t *>(out.data.get()));
  bool good =
      heads(a, size, 0x03, idm) && size == 11 + out.size && a[10] == count;
  if (s != (good ? felica_status::ok : felica_status::no_answer))
    __builtin_trap();
  if (!good && !out.untouched_all()) __builtin_trap();
}

void request_system_code(const uint8_t *a, size_t size, const uint8_t *idm,
                         int max) {
  output out(2 * static_cast<size_t>(max) + 1);  // +1: never empty
  int count = -1;
  felica_status s = felica_check_request_system_code(
      a, size, idm, reinterpret_cast<uint16_t *>(out.data.get()), max, &count);
  bool good =
      heads(a, size, 0x0D, idm) && size >= 11 && size == 11 + 2 * size_t{a[10]};
  if (s != (good ? felica_status::ok : felica_status::no_answer))
    __builtin_trap();
  if (good && count != a[10]) __builtin_trap();
  if (!good && (!out.untouched_all() || count != -1)) __builtin_trap();
  // Never more than MAX codes written, whatever the card says.
  for (size_t i = 2 * static_cast<size_t>(max); i < out.size; ++i)
    if (out.data[i] != untouched) __builtin_trap();
}

void polling(const uint8_t *a, size_t size) {
  felica_id id;
  std::memset(&id, untouched, sizeof id);
  felica_status s = felica_check_polling(a, size, &id);
  bool good = (size == 18 || size == 20) && a[0] == size && a[1] == 0x01;
  if (s != (good ? felica_status::ok : felica_status::no_answer))
    __builtin_trap();
  if (good && (std::memcmp(id.idm, a + 2, 8) != 0 ||
               std::memcmp(id.pmm, a + 10, 8) != 0))
    __builtin_trap();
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
  // read past the end of the answer or of the IDm, or a write past the
  // output.
  std::unique_ptr<uint8_t[]> answer(new uint8_t[size]);
  if (size) std::memcpy(answer.get(), data, size);
  const uint8_t *a = size ? answer.get() : nullptr;
  std::unique_ptr<uint8_t[]> idm(new uint8_t[felica_idm_size]);
  bool own_idm = (selector & 1) && size >= 2 + felica_idm_size;
  std::memcpy(idm.get(), own_idm ? data + 2 : fixed_idm, felica_idm_size);
  int count = selector >> 3;
  switch ((selector >> 1) & 3) {
    case 0:
      read(a, size, idm.get(), count);
      break;
    case 1:
      request_service(a, size, idm.get(), count);
      break;
    case 2:
      request_system_code(a, size, idm.get(), count);
      break;
    case 3:
      polling(a, size);
      break;
  }
  return 0;
}
