// SPDX-License-Identifier: MIT
// Fuzz target: the checks of a PC/SC reader's answers (pcsc_apdu.h).
//
// Input: a selector byte, the card's IDm (8 bytes), then the answer.  Bits
// 1-0 of the selector are the command form (storage, direct, pn532,
// transparent) and bits 4-2 the check: 0 GET DATA, 1 session, 2 SELECT
// FILE, 3 Polling, 4 read (others: read).  Every check must leave its
// output untouched when it refuses an answer; what it takes must come from
// the answer, which ends in 90 00.  Answers in the storage and direct forms
// are compared with their whole rule written out here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "pcsc_apdu.h"

namespace {

constexpr uint8_t untouched = 0xEE;

bool ends_ok(const uint8_t *answer, size_t size) {
  return size >= 2 && answer[size - 2] == 0x90 && answer[size - 1] == 0x00;
}

bool contains(const uint8_t *answer, size_t size, const uint8_t *part,
              size_t n) {
  return std::search(answer, answer + size, part, part + n) != answer + size;
}

bool all_untouched(const uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (out[i] != untouched) return false;
  return true;
}

// A good answer to a one-block read from the card IDM in the direct form,
// written out: the card's 29-byte frame and 90 00.
bool is_good_direct_read(const uint8_t *a, size_t size, const uint8_t *idm) {
  return size == 31 && a[0] == 29 && a[1] == 0x07 &&
         std::memcmp(a + 2, idm, 8) == 0 && a[10] == 0 && a[11] == 0 &&
         a[12] == 1 && a[29] == 0x90 && a[30] == 0x00;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  const auto form = static_cast<pcsc_form>(data[0] & 3);
  const unsigned which = (data[0] >> 2) & 7;
  std::unique_ptr<uint8_t[]> idm(new uint8_t[felica_idm_size]);
  std::memcpy(idm.get(), data + 1, felica_idm_size);
  data += 9;
  size -= 9;
  // Heap copies of exactly their sizes, so that AddressSanitizer catches a
  // read past the end of the answer or a write past an output.
  std::unique_ptr<uint8_t[]> answer(new uint8_t[size]);
  if (size) std::memcpy(answer.get(), data, size);
  const uint8_t *a = size ? answer.get() : nullptr;
  std::unique_ptr<uint8_t[]> out(new uint8_t[felica_block_size]);
  std::memset(out.get(), untouched, felica_block_size);
  std::unique_ptr<uint8_t[]> pmm(new uint8_t[felica_pmm_size]);
  std::memset(pmm.get(), untouched, felica_pmm_size);

  switch (which) {
    case 0: {
      bool taken = pcsc_check_idm(a, size, out.get());
      check(taken == (size == 10 && ends_ok(data, size)));
      check(taken ? std::memcmp(out.get(), data, 8) == 0
                  : all_untouched(out.get(), felica_idm_size));
      break;
    }
    case 1:
      check(!pcsc_check_session(a, size) || ends_ok(data, size));
      break;
    case 2:
      check(pcsc_check_select(a, size) == (size == 2 && ends_ok(data, size)));
      break;
    case 3: {
      bool taken = pcsc_check_polling(form, a, size, out.get(), pmm.get());
      check(!taken || form != pcsc_form::storage);
      if (taken) {
        uint8_t both[16];
        std::memcpy(both, out.get(), 8);
        std::memcpy(both + 8, pmm.get(), 8);
        check(ends_ok(data, size) && contains(data, size, both, 16));
      } else {
        check(all_untouched(out.get(), felica_idm_size) &&
              all_untouched(pmm.get(), felica_pmm_size));
      }
      break;
    }
    default: {
      bool taken = pcsc_check_read(form, a, size, idm.get(), out.get());
      if (form == pcsc_form::storage)
        check(taken == (size == 18 && ends_ok(data, size)));
      if (form == pcsc_form::direct)
        check(taken == is_good_direct_read(data, size, idm.get()));
      if (taken) {
        check(ends_ok(data, size) &&
              contains(data, size, out.get(), felica_block_size));
        if (form != pcsc_form::storage)
          check(contains(data, size, idm.get(), felica_idm_size));
      } else {
        check(all_untouched(out.get(), felica_block_size));
      }
      break;
    }
  }
  return 0;
}
