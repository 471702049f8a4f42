// SPDX-License-Identifier: MIT
#include "felica_card.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr uint8_t polling_code = 0x00;
constexpr uint8_t request_response_code = 0x04;
constexpr uint8_t read_code = 0x06;

// Status flags of a Read Without Encryption that failed.
constexpr uint8_t flag_error = 0x01;
constexpr uint8_t no_such_service = 0xA6;
constexpr uint8_t no_such_block = 0xA8;

}  // namespace

card_image load_card_image(const std::string &path, const std::string &who) {
  card_image image{};
  if (!card_image_load(path.c_str(), &image))
    throw std::runtime_error(who + ": cannot use card image " + path);
  return image;
}

felica_card::felica_card(const card_image &image,
                         std::vector<std::string> &faults)
    : image_(image), faults_(faults) {}

bool felica_card::present() const {
  return !image_.systems.empty() &&
         (!image_.leaves ||
          static_cast<unsigned long>(reads_served_) < image_.leave_after);
}

bool felica_card::check(bool ok, const std::string &fault) {
  if (!ok) faults_.push_back("FeliCa frame: " + fault);
  return ok;
}

// Commands other than Polling name the system they are for by its IDm.
const card_system *felica_card::check_idm(const bytes &frame) {
  if (image_.systems.empty()) return nullptr;  // no card here to compare with
  const card_system *system = card_find_system(image_, frame.data() + 2);
  std::string idms;
  for (const card_system &s : image_.systems)
    idms += (idms.empty() ? "" : " or ") + hex(s.idm, 8);
  check(system != nullptr, "IDm " + hex(frame.data() + 2, 8) +
                               " is not the card's " + idms + " in " +
                               hex(frame));
  return system;
}

std::optional<bytes> felica_card::exchange(const bytes &frame) {
  if (!check(frame.size() >= 2 && frame[0] == frame.size(),
             "length byte does not match the frame's " +
                 std::to_string(frame.size()) + " bytes in " + hex(frame)))
    return {};
  switch (frame[1]) {
    case polling_code:
      return polling(frame);
    case request_response_code:
      return request_response(frame);
    case read_code:
      return read(frame);
  }
  check(false, "unknown command code " + hex(frame.data() + 1, 1) + " in " +
                   hex(frame));
  return {};
}

// 06 00 SChi SClo RC TS -> 12 01 IDm PMm, or 14 01 IDm PMm SChi SClo when
// the request code RC is 01 (system code request).
std::optional<bytes> felica_card::polling(const bytes &frame) {
  if (!check(frame.size() == 6, "Polling of " + std::to_string(frame.size()) +
                                    " bytes instead of 6: " + hex(frame)))
    return {};
  uint8_t slots = frame[5];
  if (!check(slots == 0x00 || slots == 0x01 || slots == 0x03 || slots == 0x07 ||
                 slots == 0x0F,
             "Polling time slot " + hex(&slots, 1) +
                 " is none of 00 01 03 07 0F: " + hex(frame)))
    return {};
  uint16_t system_code = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
  const card_system *system =
      present() ? card_poll(image_, system_code) : nullptr;
  if (!system) return {};

  bytes answer = {0x12, 0x01};
  answer.insert(answer.end(), system->idm, system->idm + 8);
  answer.insert(answer.end(), system->pmm, system->pmm + 8);
  if (frame[4] == 0x01) {
    answer[0] = 0x14;
    answer.push_back(static_cast<uint8_t>(system->code >> 8));
    answer.push_back(static_cast<uint8_t>(system->code));
  }
  ++polls_answered_;
  return answer;
}

// 0A 04 IDm -> 0B 05 IDm mode; the card is always in mode 0.
std::optional<bytes> felica_card::request_response(const bytes &frame) {
  if (!check(frame.size() == 10, "Request Response of " +
                                     std::to_string(frame.size()) +
                                     " bytes instead of 10: " + hex(frame)))
    return {};
  const card_system *system = check_idm(frame);
  if (!system || !present()) return {};
  bytes answer = {0x0B, 0x05};
  answer.insert(answer.end(), system->idm, system->idm + 8);
  answer.push_back(0x00);
  return answer;
}

// 10 06 IDm 01 SClo SChi 01 80 NN: one block NN of one service, whose code
// is little-endian.  The answer is 1D 07 IDm 00 00 01 and the 16 bytes of
// the block, or 0C 07 IDm 01 A6 (no such service) or 01 A8 (no such block).
std::optional<bytes> felica_card::read(const bytes &frame) {
  const std::string in = ": " + hex(frame);
  if (!check(frame.size() >= 16, "Read Without Encryption of " +
                                     std::to_string(frame.size()) +
                                     " bytes, too short for one block" + in))
    return {};
  const card_system *system = check_idm(frame);
  if (!system ||
      !check(frame[10] == 1, "Read Without Encryption of " +
                                 std::to_string(frame[10]) +
                                 " services instead of 1" + in) ||
      !check(frame[13] == 1, "Read Without Encryption of " +
                                 std::to_string(frame[13]) +
                                 " blocks instead of 1" + in) ||
      !check(frame[14] == 0x80, "block list element " +
                                    hex(frame.data() + 14, 2) +
                                    " is not a two-byte element 80 NN" + in) ||
      !check(frame.size() == 16, std::to_string(frame.size() - 16) +
                                     " bytes trailing after the block list" +
                                     in))
    return {};
  if (!present() || ++reads_heard_ == lost_read_) return {};

  uint16_t service = static_cast<uint16_t>(frame[11] | frame[12] << 8);
  uint8_t block = frame[15];
  const card_service *found = card_find_service(*system, service);
  const card_block *b = found ? card_find_block(*found, block) : nullptr;
  bytes answer = {0x0C, 0x07};
  answer.insert(answer.end(), system->idm, system->idm + 8);
  if (!found) {
    answer.insert(answer.end(), {flag_error, no_such_service});
  } else if (!b) {
    answer.insert(answer.end(), {flag_error, no_such_block});
  } else {
    answer[0] = 0x1D;
    answer.insert(answer.end(), {0x00, 0x00, 0x01});
    answer.insert(answer.end(), b->data, b->data + 16);
    ++reads_served_;
  }
  return answer;
}
