// SPDX-License-Identifier: MIT
// Fuzz target: the checks of a PC/SC reader's answers (pcsc_apdu.h).
//
// Input: a selector byte, the card's IDm (8 bytes), then the answer.  Bits
// 1-0 of the selector are the command form (storage, direct, pn532,
// transparent) and bits 4-2 the check: 0 GET DATA, 1 a session step, 2
// SELECT FILE, 3 Polling, 4 read, 5 the PN532's retries (others: read);
// a Polling's and a read's card frame, once unwrapped, goes on to the
// FeliCa layer's check, as the library does.
// Every check must say how the exchange ended without a status it cannot
// give, and leave its output untouched unless the answer is ok; what it
// takes must come from the answer, which ends in 90 00.  The answers of the
// storage and direct forms are compared with their whole rule written out
// here.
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
// written out: the card's 29-byte frame, with or without its length byte,
// and 90 00.
bool is_good_direct_read(const uint8_t *a, size_t size, const uint8_t *idm) {
  if (size == 31 && a[0] == 29) {
    ++a;
    --size;
  }
  return size == 30 && a[0] == 0x07 && std::memcmp(a + 1, idm, 8) == 0 &&
         a[9] == 0 && a[10] == 0 && a[11] == 1 && a[28] == 0x90 &&
         a[29] == 0x00;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool is_one_of(felica_status s, std::initializer_list<felica_status> all) {
  return std::find(all.begin(), all.end(), s) != all.end();
}

// The forms by the selector's bits 1-0, named rather than counted on the
// enum's order.
const pcsc_form forms[4] = {pcsc_form::storage, pcsc_form::direct,
                            pcsc_form::pn532, pcsc_form::transparent};

// The card's frame out of FORM's answer, then checked by the FeliCa layer.
felica_status polling_in(pcsc_form form, const uint8_t *a, size_t size,
                         uint8_t *idm, uint8_t *pmm) {
  felica_frame frame;
  felica_status s = pcsc_check_from_card(form, 0x00, a, size, &frame);
  if (s != felica_status::ok) return s;
  felica_id id;
  s = felica_check_polling(frame.bytes, frame.size, &id);
  if (s == felica_status::ok) {
    std::memcpy(idm, id.idm, 8);
    std::memcpy(pmm, id.pmm, 8);
  }
  return s;
}

felica_status read_in(pcsc_form form, const uint8_t *a, size_t size,
                      const uint8_t *idm, uint8_t *block) {
  if (form == pcsc_form::storage) return pcsc_check_read_binary(a, size, block);
  felica_frame frame;
  felica_status s = pcsc_check_from_card(form, 0x06, a, size, &frame);
  if (s != felica_status::ok) return s;
  return felica_check_read(frame.bytes, frame.size, idm, 1, block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  const pcsc_form form = forms[data[0] & 3];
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
  using fs = felica_status;

  switch (which) {
    case 0: {
      fs s = pcsc_check_idm(a, size, out.get());
      check(is_one_of(s, {fs::ok, fs::no_answer, fs::reader_refused}));
      check((s == fs::ok) == (size == 10 && ends_ok(data, size)));
      check((s == fs::reader_refused) == !ends_ok(data, size));
      check(s == fs::ok ? std::memcmp(out.get(), data, 8) == 0
                        : all_untouched(out.get(), felica_idm_size));
      break;
    }
    case 1: {
      fs s = pcsc_check_session_step(a, size);
      check(is_one_of(s, {fs::ok, fs::no_answer, fs::reader_refused}));
      check(s != fs::ok || ends_ok(data, size));
      check(ends_ok(data, size) || s == fs::reader_refused);
      break;
    }
    case 2:
      check((pcsc_check_select(a, size) == fs::ok) ==
            (size == 2 && ends_ok(data, size)));
      break;
    case 3: {
      fs s = polling_in(form, a, size, out.get(), pmm.get());
      check(is_one_of(s, {fs::ok, fs::no_answer, fs::reader_refused}));
      check(s != fs::ok || form != pcsc_form::storage);
      if (s == fs::ok) {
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
    case 5: {
      static const uint8_t done[] = {0xD5, 0x33, 0x90, 0x00};
      fs s = pcsc_check_pn532_retries(a, size);
      check((s == fs::ok) ==
            (size == 4 && std::memcmp(data, done, sizeof done) == 0));
      check(s == fs::ok || s == fs::reader_refused);
      break;
    }
    default: {
      fs s = read_in(form, a, size, idm.get(), out.get());
      check(s != fs::gone);
      if (form == pcsc_form::storage)
        check((s == fs::ok) == (size == 18 && ends_ok(data, size)));
      if (form == pcsc_form::direct)
        check((s == fs::ok) == is_good_direct_read(data, size, idm.get()));
      if (s == fs::ok) {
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
