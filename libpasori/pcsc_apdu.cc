// SPDX-License-Identifier: MIT
#include "pcsc_apdu.h"

#include <cstring>

namespace {

// Which readers take which form, by a piece of the name that PC/SC gives
// them (pcsc-lite: the USB product name, then the interface's and a
// number).  The first entry found in the name wins.
struct reader_form {
  const char *name_part;
  pcsc_form form;
};
const reader_form reader_forms[] = {
    {"RC-S300", pcsc_form::transparent},  // Sony PaSoRi RC-S300/S, /P
    {"ACR1252", pcsc_form::direct},       // ACS ACR1252U
    {"ACR122", pcsc_form::pn532},         // ACS ACR122U held by pcscd
};

constexpr uint8_t sw_ok[2] = {0x90, 0x00};

// The answer's status word is 90 00; SIZE then counts the data before it.
bool strip_ok(const uint8_t *answer, size_t &size) {
  if (size < 2 || answer[size - 2] != sw_ok[0] || answer[size - 1] != sw_ok[1])
    return false;
  size -= 2;
  return true;
}

void put(pcsc_apdu *apdu, const uint8_t *data, size_t size) {
  std::memcpy(apdu->data + apdu->size, data, size);
  apdu->size += size;
}

void put(pcsc_apdu *apdu, uint8_t byte) { apdu->data[apdu->size++] = byte; }

// The class byte FF and INS P1 P2 of a pseudo-APDU.
void start(pcsc_apdu *apdu, uint8_t ins, uint8_t p1, uint8_t p2) {
  apdu->size = 0;
  put(apdu, 0xFF);
  put(apdu, ins);
  put(apdu, p1);
  put(apdu, p2);
}

constexpr uint8_t ins_direct = 0x00;
constexpr uint8_t ins_envelope = 0xC2;
constexpr uint8_t ins_get_data = 0xCA;
constexpr uint8_t ins_select = 0xA4;
constexpr uint8_t ins_read_binary = 0xB0;

constexpr uint8_t pn532_host = 0xD4;
constexpr uint8_t pn532_chip = 0xD5;
constexpr uint8_t in_list_passive_target = 0x4A;
constexpr uint8_t in_data_exchange = 0x40;

// Data objects of the transparent exchange.
constexpr uint8_t tag_timer_1 = 0x5F, tag_timer_2 = 0x46;
constexpr uint8_t tag_transceive = 0x95;
constexpr uint8_t tag_status = 0xC0;
constexpr uint8_t tag_card_answer = 0x97;
constexpr uint8_t status_ok[3] = {0x00, 0x90, 0x00};

// FRAME (length byte first) as FORM sends it to the card.
void wrap_frame(pcsc_form form, const uint8_t *frame, size_t size,
                uint8_t pn532_command, uint32_t timeout_us, pcsc_apdu *apdu) {
  switch (form) {
    case pcsc_form::direct:
      start(apdu, ins_direct, 0x00, 0x00);
      put(apdu, static_cast<uint8_t>(size));
      put(apdu, frame, size);
      return;
    case pcsc_form::pn532:
      start(apdu, ins_direct, 0x00, 0x00);
      if (pn532_command == in_list_passive_target) {
        // One target at 212 kbps; the Polling goes without its length byte.
        put(apdu, static_cast<uint8_t>(size - 1 + 4));
        put(apdu, pn532_host);
        put(apdu, in_list_passive_target);
        put(apdu, 0x01);
        put(apdu, 0x01);
        put(apdu, frame + 1, size - 1);
      } else {
        put(apdu, static_cast<uint8_t>(size + 3));
        put(apdu, pn532_host);
        put(apdu, in_data_exchange);
        put(apdu, 0x01);
        put(apdu, frame, size);
      }
      return;
    default:  // transparent
      start(apdu, ins_envelope, 0x00, 0x01);
      put(apdu, static_cast<uint8_t>(7 + 2 + size));
      put(apdu, tag_timer_1);
      put(apdu, tag_timer_2);
      put(apdu, 0x04);
      for (int shift = 0; shift < 32; shift += 8)  // little-endian
        put(apdu, static_cast<uint8_t>(timeout_us >> shift));
      put(apdu, tag_transceive);
      put(apdu, static_cast<uint8_t>(size));
      put(apdu, frame, size);
      put(apdu, 0x00);  // Le
      return;
  }
}

// One BER-TLV data object at DATA[*AT]; false when it does not fit in SIZE.
bool next_object(const uint8_t *data, size_t size, size_t *at, unsigned *tag,
                 const uint8_t **value, size_t *length) {
  size_t i = *at;
  if (i >= size) return false;
  *tag = data[i++];
  if ((*tag & 0x1F) == 0x1F) {  // a two-byte tag
    if (i >= size) return false;
    *tag = *tag << 8 | data[i++];
  }
  if (i >= size) return false;
  size_t n = data[i++];
  if (n == 0x81 || n == 0x82) {
    size_t bytes = n - 0x80;
    if (size - i < bytes) return false;
    n = 0;
    for (size_t k = 0; k < bytes; ++k) n = n << 8 | data[i++];
  } else if (n > 0x80) {
    return false;
  }
  if (size - i < n) return false;
  *value = data + i;
  *length = n;
  *at = i + n;
  return true;
}

// The transparent form's answer objects: every object well formed and none
// twice, the status object there and saying 00 90 00, and the card's frame
// there when WANT_FRAME (in *FRAME, *FRAME_SIZE).
bool check_objects(const uint8_t *data, size_t size, bool want_frame,
                   const uint8_t **frame, size_t *frame_size) {
  unsigned seen[16];
  size_t count = 0;
  bool status = false;
  bool answer = false;
  for (size_t at = 0; at < size;) {
    unsigned tag;
    const uint8_t *value;
    size_t length;
    if (!next_object(data, size, &at, &tag, &value, &length)) return false;
    for (size_t k = 0; k < count; ++k)
      if (seen[k] == tag) return false;
    if (count == sizeof seen / sizeof seen[0]) return false;
    seen[count++] = tag;
    if (tag == tag_status) {
      if (length != sizeof status_ok ||
          std::memcmp(value, status_ok, length) != 0)
        return false;
      status = true;
    } else if (tag == tag_card_answer) {
      answer = true;
      *frame = value;
      *frame_size = length;
    }
  }
  return status && answer == want_frame;
}

// The card's frame inside FORM's answer to a wrapped frame.
bool unwrap_frame(pcsc_form form, const uint8_t *answer, size_t size,
                  uint8_t pn532_command, const uint8_t **frame,
                  size_t *frame_size) {
  if (!strip_ok(answer, size)) return false;
  switch (form) {
    case pcsc_form::direct:
      *frame = answer;
      *frame_size = size;
      return true;
    case pcsc_form::pn532:
      if (pn532_command == in_list_passive_target) {
        // D5 4B, one target numbered 1, then its Polling answer.
        if (size < 4 || answer[0] != pn532_chip ||
            answer[1] != in_list_passive_target + 1 || answer[2] != 0x01 ||
            answer[3] != 0x01)
          return false;
        *frame = answer + 4;
        *frame_size = size - 4;
        return true;
      }
      // D5 41, status 00, then the card's frame.
      if (size < 3 || answer[0] != pn532_chip ||
          answer[1] != in_data_exchange + 1 || answer[2] != 0x00)
        return false;
      *frame = answer + 3;
      *frame_size = size - 3;
      return true;
    default:
      return check_objects(answer, size, true, frame, frame_size);
  }
}

}  // namespace

pcsc_form pcsc_form_for_reader(const char *reader_name) {
  for (const reader_form &r : reader_forms)
    if (std::strstr(reader_name, r.name_part)) return r.form;
  return pcsc_form::storage;
}

bool pcsc_atr_is_felica(const uint8_t *atr, size_t size) {
  static const uint8_t head[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F,
                                 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
  static const uint8_t cards[][3] = {
      {0x11, 0x00, 0x3B},  // PC/SC Part 3: FeliCa
      {0x03, 0xF0, 0x11},  // ACR122: FeliCa at 212 kbps
      {0x03, 0xF0, 0x12},  // ACR122: FeliCa at 424 kbps
  };
  if (size != 20 || std::memcmp(atr, head, sizeof head) != 0) return false;
  for (size_t i = 15; i < 19; ++i)
    if (atr[i] != 0x00) return false;
  uint8_t check = 0;
  for (size_t i = 1; i < size; ++i) check ^= atr[i];
  if (check != 0) return false;
  for (const auto &card : cards)
    if (std::memcmp(atr + 12, card, sizeof card) == 0) return true;
  return false;
}

void pcsc_build_get_idm(pcsc_apdu *apdu) {
  start(apdu, ins_get_data, 0x00, 0x00);
  put(apdu, 0x00);
}

bool pcsc_check_idm(const uint8_t *answer, size_t size,
                    uint8_t idm[felica_idm_size]) {
  if (!strip_ok(answer, size) || size != felica_idm_size) return false;
  std::memcpy(idm, answer, felica_idm_size);
  return true;
}

void pcsc_build_session(bool start_session, pcsc_apdu *apdu) {
  start(apdu, ins_envelope, 0x00, 0x00);
  put(apdu, 0x02);
  put(apdu, start_session ? 0x81 : 0x82);
  put(apdu, 0x00);
  put(apdu, 0x00);  // Le
}

bool pcsc_check_session(const uint8_t *answer, size_t size) {
  const uint8_t *frame = nullptr;
  size_t frame_size = 0;
  return strip_ok(answer, size) &&
         check_objects(answer, size, false, &frame, &frame_size);
}

bool pcsc_build_polling(pcsc_form form, uint16_t system_code,
                        uint8_t request_code, uint8_t time_slot,
                        uint32_t timeout_us, pcsc_apdu *apdu) {
  if (form == pcsc_form::storage) return false;
  uint8_t frame[felica_polling_frame_size];
  felica_build_polling_frame(system_code, request_code, time_slot, frame);
  wrap_frame(form, frame, sizeof frame, in_list_passive_target, timeout_us,
             apdu);
  return true;
}

bool pcsc_check_polling(pcsc_form form, const uint8_t *answer, size_t size,
                        uint8_t idm[felica_idm_size],
                        uint8_t pmm[felica_pmm_size]) {
  const uint8_t *frame = nullptr;
  size_t frame_size = 0;
  return form != pcsc_form::storage &&
         unwrap_frame(form, answer, size, in_list_passive_target, &frame,
                      &frame_size) &&
         felica_check_polling_response(frame, frame_size, idm, pmm);
}

void pcsc_build_select(uint16_t service, pcsc_apdu *apdu) {
  start(apdu, ins_select, 0x00, 0x01);
  put(apdu, 0x02);
  put(apdu, static_cast<uint8_t>(service & 0xFF));
  put(apdu, static_cast<uint8_t>(service >> 8));
}

bool pcsc_check_select(const uint8_t *answer, size_t size) {
  return strip_ok(answer, size) && size == 0;
}

void pcsc_build_read(pcsc_form form, const uint8_t idm[felica_idm_size],
                     uint16_t service, uint8_t block, uint32_t timeout_us,
                     pcsc_apdu *apdu) {
  if (form == pcsc_form::storage) {
    start(apdu, ins_read_binary, 0x00, block);
    put(apdu, 0x00);  // Le
    return;
  }
  uint8_t frame[felica_read_request_size];
  felica_build_read(idm, service, block, frame);
  wrap_frame(form, frame, sizeof frame, in_data_exchange, timeout_us, apdu);
}

bool pcsc_check_read(pcsc_form form, const uint8_t *answer, size_t size,
                     const uint8_t idm[felica_idm_size],
                     uint8_t block[felica_block_size]) {
  if (form == pcsc_form::storage) {
    if (!strip_ok(answer, size) || size != felica_block_size) return false;
    std::memcpy(block, answer, felica_block_size);
    return true;
  }
  const uint8_t *frame = nullptr;
  size_t frame_size = 0;
  return unwrap_frame(form, answer, size, in_data_exchange, &frame,
                      &frame_size) &&
         felica_check_read_response(frame, frame_size, idm, block);
}
