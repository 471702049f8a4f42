// SPDX-License-Identifier: MIT
#include "reader_firmware.h"

#include <optional>

namespace {

// Status words.
constexpr uint16_t sw_ok = 0x9000;
constexpr uint16_t sw_no_answer = 0x6401;  // the card did not answer
constexpr uint16_t sw_not_done = 0x6300;
constexpr uint16_t sw_wrong_length = 0x6700;
constexpr uint16_t sw_not_allowed = 0x6986;
constexpr uint16_t sw_not_found = 0x6A82;
constexpr uint16_t sw_wrong_p1p2 = 0x6B00;
constexpr uint16_t sw_bad_ins = 0x6D00;
constexpr uint16_t sw_bad_cla = 0x6E00;

bytes with_sw(bytes data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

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
                                 std::vector<std::string> &faults)
    : kind_(kind), card_(card), faults_(faults), chip_(card, faults) {
  // The ACR122U's firmware has its chip give up after one try to find a
  // card, rather than wait for one.
  chip_.run({0x32, 0x05, 0xFF, 0x01, 0x01});
}

bytes reader_firmware::atr() const {
  if (kind_ == reader_kind::acr122u)
    return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
            0x03, 0x06, 0x03, 0xF0, 0x11, 0x00, 0x00, 0x00, 0x00, 0x8A};
  return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
          0x03, 0x06, 0x11, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x42};
}

bytes reader_firmware::refuse(const bytes &apdu, const std::string &why,
                              uint16_t sw) {
  faults_.push_back("APDU " + hex(apdu) + ": " + why);
  return with_sw({}, sw);
}

bytes reader_firmware::transmit(const bytes &apdu) {
  if (apdu.size() < 4)
    return refuse(apdu, "shorter than a header", sw_wrong_length);
  if (apdu[0] != 0xFF) return refuse(apdu, "class is not FF", sw_bad_cla);
  switch (apdu[1]) {
    case 0xCA:
      return get_data(apdu);
    case 0x00:
      if (kind_ == reader_kind::acr1252u) return direct(apdu);
      if (kind_ == reader_kind::acr122u) return pn532(apdu);
      break;
    case 0xC2:
      if (kind_ == reader_kind::rcs300) return envelope(apdu);
      break;
    case 0xA4:
      if (kind_ == reader_kind::generic) return select_file(apdu);
      break;
    case 0xB0:
      if (kind_ == reader_kind::generic) return read_binary(apdu);
      break;
  }
  return refuse(apdu, "an instruction this reader does not take", sw_bad_ins);
}

// The reader learns the IDm by polling for any system, as it does when a
// card comes.
bool reader_firmware::card_idm(uint8_t idm[8]) {
  auto answer = card_.exchange({0x06, 0x00, 0xFF, 0xFF, 0x00, 0x00});
  if (!answer || answer->size() < 10) return false;
  std::copy(answer->begin() + 2, answer->begin() + 10, idm);
  return true;
}

// FF CA 00 00 00: the IDm.
bytes reader_firmware::get_data(const bytes &apdu) {
  if (apdu != bytes{0xFF, 0xCA, 0x00, 0x00, 0x00})
    return refuse(apdu, "GET DATA other than FF CA 00 00 00", sw_wrong_p1p2);
  uint8_t idm[8];
  if (!card_idm(idm)) return with_sw({}, sw_no_answer);
  return with_sw(bytes(idm, idm + 8), sw_ok);
}

// ACR1252U: FF 00 00 00 Lc <FeliCa frame>, answered by the card's frame.
bytes reader_firmware::direct(const bytes &apdu) {
  auto frame = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x00 || !frame)
    return refuse(apdu, "not FF 00 00 00 Lc and a frame", sw_wrong_length);
  auto answer = card_.exchange(*frame);
  if (!answer) return with_sw({}, sw_not_done);
  return with_sw(*answer, sw_ok);
}

// ACR122U: FF 00 00 00 Lc D4 <PN532 command>, answered D5 <response>.
bytes reader_firmware::pn532(const bytes &apdu) {
  auto command = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x00 || !command || command->size() < 2 ||
      (*command)[0] != 0xD4)
    return refuse(apdu, "not FF 00 00 00 Lc D4 and a PN532 command",
                  sw_wrong_length);
  pn532_reply reply = chip_.run(bytes(command->begin() + 1, command->end()));
  if (reply.kind == pn532_reply::syntax_error) return with_sw({}, sw_not_done);
  bytes answer = {0xD5};
  answer.insert(answer.end(), reply.data.begin(), reply.data.end());
  return with_sw(answer, sw_ok);
}

// RC-S300: FF C2 00 P2 Lc <data objects> 00.  P2 00 manages the session
// (81 00 starts it, 82 00 ends it); P2 01 is a transparent exchange.
bytes reader_firmware::envelope(const bytes &apdu) {
  auto data = body(apdu, true);
  if (apdu[2] != 0x00 || !data)
    return refuse(apdu, "not FF C2 00 P2 Lc, data objects and Le 00",
                  sw_wrong_length);
  const bytes status_ok = {0xC0, 0x03, 0x00, 0x90, 0x00};
  if (apdu[3] == 0x00) {
    if (*data == bytes{0x81, 0x00}) {
      session_ = true;
    } else if (*data == bytes{0x82, 0x00}) {
      session_ = false;
    } else {
      return refuse(apdu, "a session object other than 81 00 or 82 00",
                    sw_wrong_p1p2);
    }
    return with_sw(status_ok, sw_ok);
  }
  if (apdu[3] != 0x01)
    return refuse(apdu, "FF C2 with P2 other than 00 or 01", sw_wrong_p1p2);
  if (!session_)
    return refuse(apdu, "a transparent exchange outside a session",
                  sw_not_allowed);
  return transparent_exchange(*data);
}

// Objects 5F46 04 <time-out> (at most once) and 95 <frame> (once).
bytes reader_firmware::transparent_exchange(const bytes &data) {
  std::optional<bytes> frame;
  bool timer = false;
  for (size_t i = 0; i < data.size();) {
    if (data[i] == 0x5F && i + 1 < data.size() && data[i + 1] == 0x46) {
      if (timer || i + 2 >= data.size() || data[i + 2] != 4 ||
          data.size() - i < 7)
        return refuse(data, "bad or repeated time-out object 5F46",
                      sw_wrong_length);
      timer = true;
      i += 7;
    } else if (data[i] == 0x95 && i + 1 < data.size() && data[i + 1] < 0x80 &&
               data.size() - i - 2 >= data[i + 1]) {
      if (frame) return refuse(data, "object 95 twice", sw_wrong_length);
      frame = bytes(data.begin() + i + 2, data.begin() + i + 2 + data[i + 1]);
      i += 2 + data[i + 1];
    } else {
      return refuse(data, "an object this reader does not take",
                    sw_wrong_length);
    }
  }
  if (!frame) return refuse(data, "no object 95", sw_wrong_length);
  auto answer = card_.exchange(*frame);
  if (!answer) return with_sw({0xC0, 0x03, 0x01, 0x64, 0x01}, sw_ok);
  bytes out = {
      0xC0, 0x03, 0x00, 0x90, 0x00, 0x97, static_cast<uint8_t>(answer->size())};
  out.insert(out.end(), answer->begin(), answer->end());
  return with_sw(out, sw_ok);
}

// FF A4 00 01 02 <service code, little-endian>.
bytes reader_firmware::select_file(const bytes &apdu) {
  auto data = body(apdu, false);
  if (apdu[2] != 0x00 || apdu[3] != 0x01 || !data || data->size() != 2)
    return refuse(apdu, "not FF A4 00 01 02 and a service code",
                  sw_wrong_length);
  service_[0] = (*data)[0];
  service_[1] = (*data)[1];
  selected_ = true;
  return with_sw({}, sw_ok);
}

// FF B0 00 <block> 00: one Read Without Encryption of the selected service.
bytes reader_firmware::read_binary(const bytes &apdu) {
  if (apdu.size() != 5 || apdu[2] != 0x00 || apdu[4] != 0x00)
    return refuse(apdu, "not FF B0 00 <block> 00", sw_wrong_length);
  if (!selected_)
    return refuse(apdu, "READ BINARY before SELECT FILE", sw_not_allowed);
  uint8_t idm[8];
  if (!card_idm(idm)) return with_sw({}, sw_no_answer);
  bytes frame = {0x10, 0x06};
  frame.reserve(0x10);
  frame.insert(frame.end(), idm, idm + 8);
  frame.insert(frame.end(),
               {0x01, service_[0], service_[1], 0x01, 0x80, apdu[3]});
  auto answer = card_.exchange(frame);
  if (!answer) return with_sw({}, sw_no_answer);
  if (answer->size() != 29 || (*answer)[10] != 0x00)
    return with_sw({}, sw_not_found);
  return with_sw(bytes(answer->begin() + 13, answer->end()), sw_ok);
}
