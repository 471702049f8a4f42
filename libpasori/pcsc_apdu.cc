// SPDX-License-Identifier: MIT
#include "pcsc_apdu.h"

#include <cstring>

namespace {

constexpr uint8_t sw_ok[2] = {0x90, 0x00};
// ACS: the operation failed, which the direct transmit answers when the
// card stays silent.
constexpr uint8_t sw_failed[2] = {0x63, 0x00};

bool ends_with(const uint8_t *answer, size_t size, const uint8_t sw[2]) {
  return size >= 2 && answer[size - 2] == sw[0] && answer[size - 1] == sw[1];
}

// The answer's status word is 90 00; SIZE then counts the data before it.
bool strip_ok(const uint8_t *answer, size_t &size) {
  if (!ends_with(answer, size, sw_ok)) return false;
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

// Sources of the bytes below:
//   FF C2 (envelope), its P2 and data objects: the PC/SC Part 3 supplement
//     on the transparent exchange, as the published RC-S300 logs that the
//     sequence follows show it (not checked against the document itself);
//   FF 00 00 00 (direct transmit) with a FeliCa frame, and FF CA 00 00 00:
//     ACS ACM1252U-Y3 reference manual 1.03, 5.2.6;
//   D4 4A / D5 4B and D4 40 / D5 41 inside FF 00 00 00: ACS ACR122T API
//     2.02, 7.3, and the ACR122L user's manual 0.03;
//   FF A4 (SELECT FILE) and FF B0 (READ BINARY) for storage cards: PC/SC
//     Part 3's storage-card commands.
constexpr uint8_t ins_direct = 0x00;
constexpr uint8_t ins_envelope = 0xC2;
constexpr uint8_t ins_get_data = 0xCA;
constexpr uint8_t ins_select = 0xA4;
constexpr uint8_t ins_read_binary = 0xB0;

// P2 of FF C2: session management, transparent exchange, switch protocol.
constexpr uint8_t p2_manage = 0x00;
constexpr uint8_t p2_exchange = 0x01;
constexpr uint8_t p2_switch = 0x02;

constexpr uint8_t pn532_host = 0xD4;
constexpr uint8_t pn532_chip = 0xD5;
constexpr uint8_t rf_configuration = 0x32;
constexpr uint8_t in_list_passive_target = 0x4A;
constexpr uint8_t in_data_exchange = 0x40;
// RFConfiguration item 05, MaxRetries: MxRtyATR and MxRtyPSL at the
// chip's defaults (FF, 01), MxRtyPassiveActivation one retry rather than
// the default FF, with which the chip polls for ever when no card answers
// (NXP PN532 user manual, RFConfiguration; the item's layout as the Linux
// kernel's pn533 driver sends it).
constexpr uint8_t pn532_retries[] = {
    pn532_host, rf_configuration, 0x05, 0xFF, 0x01, 0x01};

// FeliCa's Polling: the one frame that the PN532 carries in
// InListPassiveTarget.  Every answer's code is its command's plus one.
constexpr uint8_t polling_command = 0x00;

// Data objects of the transparent session.
constexpr uint8_t tag_timer_1 = 0x5F, tag_timer_2 = 0x46;
constexpr uint8_t tag_transceive = 0x95;
constexpr uint8_t tag_status = 0xC0;
constexpr uint8_t tag_card_answer = 0x97;
// The status object's first byte: 00 no error, 01 the reader's own error
// (it refused the command), 02 the card's side (it did not answer).
constexpr uint8_t status_no_error = 0x00;
constexpr uint8_t status_card_side = 0x02;

// FRAME (length byte first) as FORM sends it to the card.
void wrap_frame(pcsc_form form, const uint8_t *frame, size_t size,
                uint8_t pn532_command, uint32_t timeout_us, pcsc_apdu *apdu) {
  switch (form) {
    case pcsc_form::storage:
      apdu->size = 0;  // never called: the storage form carries no frames
      return;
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
    case pcsc_form::transparent:
      start(apdu, ins_envelope, 0x00, p2_exchange);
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

// The transparent form's answer: data objects, each well formed and none
// twice, then 90 00.  A status word other than 90 00 or a status object
// with the reader's own error is a refusal; the card's side in the status
// object, and objects that do not parse or leave out the status (or the
// card's frame when WANT_FRAME) are a corrupted answer, no answer at all.
felica_status check_objects(const uint8_t *answer, size_t size, bool want_frame,
                            const uint8_t **frame, size_t *frame_size) {
  if (!strip_ok(answer, size)) return felica_status::reader_refused;
  unsigned seen[16];
  size_t count = 0;
  const uint8_t *status = nullptr;
  bool card_answer = false;
  for (size_t at = 0; at < size;) {
    unsigned tag;
    const uint8_t *value;
    size_t length;
    if (!next_object(answer, size, &at, &tag, &value, &length))
      return felica_status::no_answer;
    for (size_t k = 0; k < count; ++k)
      if (seen[k] == tag) return felica_status::no_answer;
    if (count == sizeof seen / sizeof seen[0]) return felica_status::no_answer;
    seen[count++] = tag;
    if (tag == tag_status) {
      if (length != 3) return felica_status::no_answer;
      status = value;
    } else if (tag == tag_card_answer) {
      card_answer = true;
      *frame = value;
      *frame_size = length;
    }
  }
  if (!status) return felica_status::no_answer;
  if (status[0] == status_card_side) return felica_status::no_answer;
  if (status[0] != status_no_error || status[1] != sw_ok[0] ||
      status[2] != sw_ok[1])
    return felica_status::reader_refused;
  return card_answer == want_frame ? felica_status::ok
                                   : felica_status::no_answer;
}

// Le 00 of a short APDU asks for at most 256 bytes of answer before the
// status word (ISO/IEC 7816-4, 5.1: Ne = 256).
constexpr size_t short_answer_max = 256;

// The reader's own bytes around the card's frame in each form's answer:
//   transparent  the RC-S300's answer (PC/SC Part 3 supplement, transparent
//                exchange response objects, as the published RC-S300 logs
//                show them): C0 03 <status> (5 bytes), 92 01 <bit rate>
//                (3), 96 02 <the card's status> (4), then 97 81 <length>
//                (3) before the frame, which at 128 bytes and more takes
//                the two-byte BER length: 15 bytes;
//   pn532        D5 41 <the chip's status> before the frame (ACR122T API
//                2.02, 7.3): 3 bytes;
//   direct       the frame alone (ACM1252U-Y3 reference manual, 5.2.6).
constexpr size_t transparent_wrapping = 15;
constexpr size_t pn532_wrapping = 3;

// The card's frame, length byte first, inside FORM's answer to a wrapped
// frame whose answer has RESPONSE_CODE; *FRAME points into ANSWER or into
// SPARE (room for a frame of 255 bytes).
felica_status unwrap_frame(pcsc_form form, const uint8_t *answer, size_t size,
                           uint8_t response_code, uint8_t spare[256],
                           const uint8_t **frame, size_t *frame_size) {
  switch (form) {
    case pcsc_form::storage:
      return felica_status::reader_refused;
    case pcsc_form::direct:
      if (ends_with(answer, size, sw_failed)) return felica_status::no_answer;
      if (!strip_ok(answer, size)) return felica_status::reader_refused;
      *frame = answer;
      *frame_size = size;
      // Without its length byte the response code comes first (ACS's
      // manual leaves it open): put the length byte back.
      if (size >= 1 && size < 255 && answer[0] == response_code &&
          !(size >= 2 && answer[0] == size && answer[1] == response_code)) {
        spare[0] = static_cast<uint8_t>(size + 1);
        std::memcpy(spare + 1, answer, size);
        *frame = spare;
        *frame_size = size + 1;
      }
      return felica_status::ok;
    case pcsc_form::pn532: {
      if (!strip_ok(answer, size)) return felica_status::reader_refused;
      if (response_code == polling_command + 1) {
        if (size < 3 || answer[0] != pn532_chip ||
            answer[1] != in_list_passive_target + 1)
          return felica_status::reader_refused;
        // D5 4B, the number of targets (none: no card answered), then
        // target 1 and its Polling answer.
        if (answer[2] == 0x00) return felica_status::no_answer;
        if (size < 4 || answer[2] != 0x01 || answer[3] != 0x01)
          return felica_status::no_answer;
        *frame = answer + 4;
        *frame_size = size - 4;
        return felica_status::ok;
      }
      if (size < 3 || answer[0] != pn532_chip ||
          answer[1] != in_data_exchange + 1)
        return felica_status::reader_refused;
      // D5 41, the chip's status, then the card's frame.  Status 01 is a
      // time-out, 02 a CRC error, 03 a parity error: the air failed.
      uint8_t status = answer[2] & 0x3F;
      if (status == 0x01 || status == 0x02 || status == 0x03)
        return felica_status::no_answer;
      if (status != 0x00) return felica_status::reader_refused;
      *frame = answer + 3;
      *frame_size = size - 3;
      return felica_status::ok;
    }
    case pcsc_form::transparent:
      break;
  }
  return check_objects(answer, size, true, frame, frame_size);
}

}  // namespace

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

felica_status pcsc_check_idm(const uint8_t *answer, size_t size,
                             uint8_t idm[felica_idm_size]) {
  if (!strip_ok(answer, size)) return felica_status::reader_refused;
  if (size != felica_idm_size) return felica_status::no_answer;
  std::memcpy(idm, answer, felica_idm_size);
  return felica_status::ok;
}

namespace {

// The session management object of STEP: start 81, end 82, field off 83,
// field on 84.
uint8_t manage_object(pcsc_session_step step) {
  switch (step) {
    case pcsc_session_step::start:
      return 0x81;
    case pcsc_session_step::end:
      return 0x82;
    case pcsc_session_step::rf_off:
      return 0x83;
    case pcsc_session_step::rf_on:
    case pcsc_session_step::switch_to_felica:
      break;
  }
  return 0x84;
}

}  // namespace

void pcsc_build_session_step(pcsc_session_step step, pcsc_apdu *apdu) {
  if (step == pcsc_session_step::switch_to_felica) {
    // Switch Protocol: object 8F, FeliCa (03) at layer 00, here the frame
    // layer.
    start(apdu, ins_envelope, 0x00, p2_switch);
    put(apdu, 0x04);
    put(apdu, 0x8F);
    put(apdu, 0x02);
    put(apdu, 0x03);
    put(apdu, 0x00);
    put(apdu, 0x00);  // Le
    return;
  }
  start(apdu, ins_envelope, 0x00, p2_manage);
  put(apdu, 0x02);
  put(apdu, manage_object(step));
  put(apdu, 0x00);
  put(apdu, 0x00);  // Le
}

felica_status pcsc_check_session_step(const uint8_t *answer, size_t size) {
  const uint8_t *frame = nullptr;
  size_t frame_size = 0;
  return check_objects(answer, size, false, &frame, &frame_size);
}

void pcsc_build_pn532_retries(pcsc_apdu *apdu) {
  start(apdu, ins_direct, 0x00, 0x00);
  put(apdu, sizeof pn532_retries);
  put(apdu, pn532_retries, sizeof pn532_retries);
}

felica_status pcsc_check_pn532_retries(const uint8_t *answer, size_t size) {
  if (strip_ok(answer, size) && size == 2 && answer[0] == pn532_chip &&
      answer[1] == rf_configuration + 1)
    return felica_status::ok;
  return felica_status::reader_refused;
}

bool pcsc_build_to_card(pcsc_form form, const felica_frame &frame,
                        uint32_t timeout_us, pcsc_apdu *apdu) {
  if (form == pcsc_form::storage) return false;
  uint8_t pn532_command = frame.size >= 2 && frame.bytes[1] == polling_command
                              ? in_list_passive_target
                              : in_data_exchange;
  wrap_frame(form, frame.bytes, frame.size, pn532_command, timeout_us, apdu);
  return true;
}

felica_status pcsc_check_from_card(pcsc_form form, uint8_t command_code,
                                   const uint8_t *answer, size_t size,
                                   felica_frame *card) {
  uint8_t spare[256];
  const uint8_t *frame = nullptr;
  size_t frame_size = 0;
  felica_status status = unwrap_frame(form, answer, size, command_code + 1,
                                      spare, &frame, &frame_size);
  if (status != felica_status::ok) return status;
  if (frame_size > sizeof card->bytes) return felica_status::no_answer;
  std::memcpy(card->bytes, frame, frame_size);
  card->size = frame_size;
  return felica_status::ok;
}

void pcsc_build_select(uint16_t service, pcsc_apdu *apdu) {
  start(apdu, ins_select, 0x00, 0x01);
  put(apdu, 0x02);
  put(apdu, static_cast<uint8_t>(service & 0xFF));
  put(apdu, static_cast<uint8_t>(service >> 8));
}

felica_status pcsc_check_select(const uint8_t *answer, size_t size) {
  return strip_ok(answer, size) && size == 0 ? felica_status::ok
                                             : felica_status::reader_refused;
}

void pcsc_build_read_binary(uint8_t block, pcsc_apdu *apdu) {
  start(apdu, ins_read_binary, 0x00, block);
  put(apdu, 0x00);  // Le
}

felica_status pcsc_check_read_binary(const uint8_t *answer, size_t size,
                                     uint8_t block[felica_block_size]) {
  // The reader tells the card's error by a status word of its own.
  if (!strip_ok(answer, size)) return felica_status::card_refused;
  if (size != felica_block_size) return felica_status::no_answer;
  std::memcpy(block, answer, felica_block_size);
  return felica_status::ok;
}

size_t pcsc_largest_card_frame(pcsc_form form) {
  size_t wrapping = 0;
  switch (form) {
    case pcsc_form::storage:
      return 0;
    case pcsc_form::transparent:
      wrapping = transparent_wrapping;
      break;
    case pcsc_form::pn532:
      wrapping = pn532_wrapping;
      break;
    case pcsc_form::direct:
      break;
  }
  size_t largest = short_answer_max - wrapping;
  return largest < felica_frame_max ? largest : felica_frame_max;
}
