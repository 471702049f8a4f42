// SPDX-License-Identifier: MIT
#include "reader_firmware.h"

#include <optional>

namespace {

// Status words (ISO/IEC 7816-4).
constexpr uint16_t sw_ok = 0x9000;
constexpr uint16_t sw_no_answer = 0x6401;  // the card did not answer
// 63 00, the operation failed: what ACS's readers answer when the card
// stays silent.
constexpr uint16_t sw_failed = 0x6300;
constexpr uint16_t sw_wrong_length = 0x6700;
constexpr uint16_t sw_not_allowed = 0x6986;
constexpr uint16_t sw_not_supported = 0x6A81;
constexpr uint16_t sw_not_found = 0x6A82;
constexpr uint16_t sw_wrong_p1p2 = 0x6B00;
constexpr uint16_t sw_bad_cla = 0x6E00;

bytes with_sw(bytes data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

// The status object C0 of PC/SC Part 3's transparent session (Part 3,
// Generic Error Status data object): 00 and 90 00 when all went well, 01
// and a status word when the reader refused, 02 and 64 01 when the card did
// not answer.  The outer status word stays 90 00 (the RC-S300's answers in
// public logs; the same shape in PC/SC Part 3's examples).
bytes status_object(uint8_t where, uint16_t sw) {
  return with_sw({0xC0, 0x03, where, static_cast<uint8_t>(sw >> 8),
                  static_cast<uint8_t>(sw)},
                 sw_ok);
}
const bytes session_ok = status_object(0x00, sw_ok);
const bytes card_silent = status_object(0x02, sw_no_answer);

// The data of a case-3 APDU (header, Lc, data) or, when LE, a case-4 APDU
// (header, Lc, data, Le 00); nothing when the lengths do not add up.
std::optional<bytes> body(const bytes &apdu, bool le) {
  if (apdu.size() < 6) return {};
  size_t lc = apdu[4];
  if (lc == 0 || apdu.size() != 5 + lc + (le ? 1 : 0)) return {};
  if (le && apdu.back() != 0x00) return {};
  return bytes(apdu.begin() + 5, apdu.begin() + 5 + lc);
}

}  // namespace

reader_firmware::reader_firmware(reader_kind kind, felica_card &card,
                                 std::vector<std::string> &faults,
                                 reader_air air)
    : kind_(kind),
      card_(card),
      faults_(faults),
      air_(air),
      chip_(card, faults) {}

bytes reader_firmware::atr() const {
  // PC/SC Part 3's ATR for a contactless card, standard 11 (FeliCa), card
  // name 00 3B (as the ACM1252U-Y3 reference manual shows it for FeliCa);
  // the ACR122's own, standard 03, card name F0 11, FeliCa 212 kbps (ACS
  // ACR122T application programming interface 2.02, FeliCa tags).
  if (kind_ == reader_kind::acr122u)
    return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
            0x03, 0x06, 0x03, 0xF0, 0x11, 0x00, 0x00, 0x00, 0x00, 0x8A};
  return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x11, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x42};
}

bytes reader_firmware::fault(const bytes &apdu, const std::string &why,
                             uint16_t sw) {
  faults_.push_back("APDU " + hex(apdu) + ": " + why);
  return with_sw({}, sw);
}

bytes reader_firmware::refuse(const bytes &apdu, const std::string &why,
                              uint16_t sw) {
  refusals_.push_back("APDU " + hex(apdu) + ": " + why);
  return with_sw({}, sw);
}

// Every command APDU here is a short one, whose Le 00 asks for at most 256
// bytes before the status word (ISO/IEC 7816-4, 5.1: Ne = 256); none of
// these readers is known to take extended APDUs.  A firmware cannot send
// more: an answer that would not fit is a fault of the command, and the
// reader says wrong length.
constexpr size_t short_answer_max = 256;

bytes reader_firmware::transmit(const bytes &apdu) {
  bytes out = answer(apdu);
  if (out.size() <= short_answer_max + 2) return out;
  return fault(apdu,
               "asks for an answer of " + std::to_string(out.size() - 2) +
                   " bytes, more than a short APDU carries",
               sw_wrong_length);
}

bytes reader_firmware::answer(const bytes &apdu) {
  if (apdu.size() < 4)
    return fault(apdu, "shorter than a header", sw_wrong_length);
  if (apdu[0] != 0xFF) return fault(apdu, "class is not FF", sw_bad_cla);
  bool transparent =
      kind_ == reader_kind::rcs300 || kind_ == reader_kind::transparent;
  switch (apdu[1]) {
    case 0xCA:
      return get_data(apdu);
    case 0x00:
      if (kind_ == reader_kind::acr1252u) return direct(apdu);
      if (kind_ == reader_kind::acr122u) return pn532(apdu);
      break;
    case 0xC2:
      if (transparent) return envelope(apdu);
      break;
    case 0xA4:
      if (kind_ == reader_kind::storage) return select_file(apdu);
      break;
    case 0xB0:
      if (kind_ == reader_kind::storage) return read_binary(apdu);
      break;
  }
  return refuse(apdu, "an instruction this reader does not take",
                sw_not_supported);
}

// The frame goes to the card, unless the air loses it.
std::optional<bytes> reader_firmware::to_card(const bytes &frame) {
  if (frame.size() >= 2 && frame[1] != 0x00 && exchanges_++ == air_.lose_answer)
    return {};
  if (frame.size() >= 2 && frame[1] == 0x06) ++reads_sent_;
  return card_.exchange(frame);
}

// The reader learns the IDm by polling for any system, as it does when a
// card comes.
bool reader_firmware::card_idm(uint8_t idm[8]) {
  auto answer = card_.exchange({0x06, 0x00, 0xFF, 0xFF, 0x00, 0x00});
  if (!answer || answer->size() < 10) return false;
  std::copy(answer->begin() + 2, answer->begin() + 10, idm);
  return true;
}

// FF CA 00 00 00: the IDm and 90 00 (PC/SC Part 3, GET DATA; the
// ACM1252U-Y3 reference manual, FeliCa tags).
bytes reader_firmware::get_data(const bytes &apdu) {
  if (apdu != bytes{0xFF, 0xCA, 0x00, 0x00, 0x00})
    return fault(apdu, "GET DATA other than FF CA 00 00 00", sw_wrong_p1p2);
  uint8_t idm[8];
  if (!card_idm(idm)) return with_sw({}, sw_no_answer);
  return with_sw(bytes(idm, idm + 8), sw_ok);
}

// ACR1252U: FF 00 00 00 Lc <FeliCa frame, its length byte first>, answered
// by the card's frame and 90 00 (ACS ACM1252U-Y3 reference manual 1.03,
// 5.2.6 Accessing FeliCa tags, of the ACR1252U's family), or 63 00 when
// the card is silent.
bytes reader_firmware::direct(const bytes &apdu) {
  auto frame = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x00 || !frame)
    return fault(apdu, "not FF 00 00 00 Lc and a frame", sw_wrong_length);
  if (air_.refuse_exchanges)
    return refuse(apdu, "the reader takes no frame", sw_not_supported);
  auto answer = to_card(*frame);
  if (!answer) return with_sw({}, sw_failed);
  return with_sw(*answer, sw_ok);
}

// ACR122U: FF 00 00 00 Lc D4 <PN532 command>, answered D5 <response> and
// 90 00: D4 40 01 <frame> answered D5 41 00 <frame> (ACS ACR122T
// application programming interface 2.02, 7.3), D4 4A 01 01 <Polling>
// answered D5 4B 01 01 <the card's frame, its length byte first> (ACS
// ACR122L user's manual 0.03, FeliCa tag polling).  The PN532 starts
// with passive activation retries FF, with which it polls for ever when no
// card answers (NXP PN532 user manual, RFConfiguration item 05; the Linux
// kernel's pn533 driver names that value endless).
bytes reader_firmware::pn532(const bytes &apdu) {
  auto command = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x00 || !command || command->size() < 2 ||
      (*command)[0] != 0xD4)
    return fault(apdu, "not FF 00 00 00 Lc D4 and a PN532 command",
                 sw_wrong_length);
  if (air_.refuse_exchanges && (*command)[1] != 0x32)
    return refuse(apdu, "the reader takes no frame", sw_failed);
  bytes run(command->begin() + 1, command->end());
  if (run[0] == 0x40 && run.size() > 4 && exchanges_++ == air_.lose_answer)
    return with_sw({0xD5, 0x41, 0x01}, sw_ok);  // PN532 status 01: time-out
  if (run[0] == 0x40 && run.size() > 4 && run[3] == 0x06) ++reads_sent_;
  pn532_reply reply = chip_.run(run);
  if (reply.kind == pn532_reply::none)
    return fault(apdu,
                 "InListPassiveTarget with passive activation retries FF and "
                 "no card: the chip polls for ever",
                 sw_failed);
  if (reply.kind == pn532_reply::syntax_error) return with_sw({}, sw_failed);
  bytes answer = {0xD5};
  answer.insert(answer.end(), reply.data.begin(), reply.data.end());
  return with_sw(answer, sw_ok);
}

// FF C2 00 P2 Lc <data objects> 00 (PC/SC Part 3): P2 00 manages the
// session, 01 is a transparent exchange, 02 switches the protocol.
bytes reader_firmware::envelope(const bytes &apdu) {
  auto data = body(apdu, true);
  if (apdu[2] != 0x00 || !data)
    return fault(apdu, "not FF C2 00 P2 Lc, data objects and Le 00",
                 sw_wrong_length);
  switch (apdu[3]) {
    case 0x00:
      return manage_session(*data);
    case 0x01:
      return transparent_exchange(*data);
    case 0x02:
      return switch_protocol(*data);
  }
  return fault(apdu, "FF C2 with P2 other than 00, 01 or 02", sw_wrong_p1p2);
}

// One object of two bytes: 81 00 starts the session, 82 00 ends it, 83 00
// switches the field off, 84 00 on (PC/SC Part 3, Manage Session).
bytes reader_firmware::manage_session(const bytes &data) {
  if (data.size() != 2 || data[1] != 0x00 || data[0] < 0x81 || data[0] > 0x84)
    return fault(data, "a session object other than 81 00 to 84 00",
                 sw_wrong_p1p2);
  switch (data[0]) {
    case 0x81:
      session_ = true;
      field_off_ = field_cycled_ = felica_ = false;
      break;
    case 0x82:
      session_ = false;
      break;
    case 0x83:
      field_off_ = true;
      field_cycled_ = false;
      break;
    case 0x84:
      field_cycled_ = field_off_;
      field_off_ = false;
      break;
  }
  return session_ok;
}

// 8F 02 03 00: FeliCa, at the frame layer (PC/SC Part 3, Switch Protocol).
bytes reader_firmware::switch_protocol(const bytes &data) {
  if (data != bytes{0x8F, 0x02, 0x03, 0x00})
    return fault(data, "Switch Protocol to anything but 8F 02 03 00",
                 sw_wrong_length);
  if (!session_) {
    refusals_.push_back("Switch Protocol outside a session");
    return status_object(0x01, sw_not_allowed);
  }
  felica_ = true;
  return session_ok;
}

// Objects 5F46 04 <time-out> and 95 <frame>, each once.  The RC-S300 passes
// the frame only inside a session, after the field was switched off and on
// and the protocol to FeliCa; until then the card "does not answer"
// (public RC-S300 logs).  Without 5F46 it refuses with 64 01.
bytes reader_firmware::transparent_exchange(const bytes &data) {
  std::optional<bytes> frame;
  bool timer = false;
  for (size_t i = 0; i < data.size();) {
    if (data[i] == 0x5F && i + 1 < data.size() && data[i + 1] == 0x46) {
      if (timer || i + 2 >= data.size() || data[i + 2] != 4 ||
          data.size() - i < 7)
        return fault(data, "bad or repeated time-out object 5F46",
                     sw_wrong_length);
      timer = true;
      i += 7;
    } else if (data[i] == 0x95 && i + 1 < data.size() && data[i + 1] < 0x80 &&
               data.size() - i - 2 >= data[i + 1]) {
      if (frame) return fault(data, "object 95 twice", sw_wrong_length);
      frame = bytes(data.begin() + i + 2, data.begin() + i + 2 + data[i + 1]);
      i += 2 + data[i + 1];
    } else {
      return fault(data, "an object this reader does not take",
                   sw_wrong_length);
    }
  }
  if (!frame) return fault(data, "no object 95", sw_wrong_length);
  if (!timer) {
    refusals_.push_back("a transparent exchange without 5F46");
    return status_object(0x01, sw_no_answer);
  }
  bool ready =
      session_ && felica_ && (kind_ != reader_kind::rcs300 || field_cycled_);
  if (!ready) {
    refusals_.push_back("a transparent exchange before the session was ready");
    return card_silent;
  }
  if (air_.refuse_exchanges) {
    refusals_.push_back("the reader takes no frame");
    return status_object(0x01, sw_not_supported);
  }
  auto answer = to_card(*frame);
  if (!answer) return card_silent;
  // The RC-S300's answer: the status, then 92 (bit rate), 96 (the card's
  // status) and 97, the card's frame (public RC-S300 logs; the objects are
  // PC/SC Part 3's, BER-TLV, so a frame of 128 bytes or more takes the
  // length form 81 NN).
  bytes out = {0xC0, 0x03, 0x00, 0x90, 0x00, 0x92, 0x01,
               0x00, 0x96, 0x02, 0x00, 0x00, 0x97};
  if (answer->size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(answer->size()));
  out.insert(out.end(), answer->begin(), answer->end());
  return with_sw(out, sw_ok);
}

// FF A4 00 01 02 <service code, little-endian>.
bytes reader_firmware::select_file(const bytes &apdu) {
  auto data = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x01 || !data || data->size() != 2)
    return fault(apdu, "not FF A4 00 01 02 and a service code",
                 sw_wrong_length);
  service_[0] = (*data)[0];
  service_[1] = (*data)[1];
  selected_ = true;
  return with_sw({}, sw_ok);
}

// FF B0 00 <block> 00: one Read Without Encryption of the selected service.
bytes reader_firmware::read_binary(const bytes &apdu) {
  if (apdu.size() != 5 || apdu[2] != 0x00 || apdu[4] != 0x00)
    return fault(apdu, "not FF B0 00 <block> 00", sw_wrong_length);
  if (!selected_)
    return fault(apdu, "READ BINARY before SELECT FILE", sw_not_allowed);
  uint8_t idm[8];
  if (!card_idm(idm)) return with_sw({}, sw_no_answer);
  // One list: GCC 12 sees the IDm's copy into a growing vector as out of
  // bounds (a false -Warray-bounds).
  bytes frame = {0x10,        0x06,   idm[0], idm[1], idm[2], idm[3],
                 idm[4],      idm[5], idm[6], idm[7], 0x01,   service_[0],
                 service_[1], 0x01,   0x80,   apdu[3]};
  auto answer = to_card(frame);
  if (!answer) return with_sw({}, sw_no_answer);
  if (answer->size() != 29 || (*answer)[10] != 0x00)
    return with_sw({}, sw_not_found);
  return with_sw(bytes(answer->begin() + 13, answer->end()), sw_ok);
}
