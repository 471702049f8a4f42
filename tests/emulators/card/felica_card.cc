// SPDX-License-Identifier: MIT
#include "felica_card.h"

namespace {

constexpr uint8_t polling_code = 0x00;
constexpr uint8_t request_service_code = 0x02;
constexpr uint8_t request_response_code = 0x04;
constexpr uint8_t read_code = 0x06;
constexpr uint8_t request_system_code_code = 0x0C;

// Status flags of a Read Without Encryption that failed (FeliCa card user's
// manual): flag 1 not zero, flag 2 the reason.
constexpr uint8_t flag_error = 0x01;
constexpr uint8_t too_many_blocks = 0xA2;
constexpr uint8_t no_such_service = 0xA6;
constexpr uint8_t no_such_block = 0xA8;

}  // namespace

felica_card::felica_card(const image_card &image,
                         std::vector<std::string> &faults)
    : image_(image), faults_(faults) {}

bool felica_card::present() const {
  return laid_ && !image_.systems.empty() &&
         (!image_.leave_after ||
          static_cast<unsigned long>(reads_served_) < *image_.leave_after);
}

bool felica_card::check(bool ok, const std::string &fault) {
  if (!ok) faults_.push_back("FeliCa frame: " + fault);
  return ok;
}

// Commands other than Polling name the system they are for by its IDm.
const image_system *felica_card::check_idm(const bytes &frame) {
  if (image_.systems.empty()) return nullptr;  // no card here to compare with
  const image_system *system = image_.with_idm(frame.data() + 2);
  std::string idms;
  for (const image_system &s : image_.systems)
    idms += (idms.empty() ? "" : " or ") + hex(s.idm.data(), 8);
  check(system != nullptr, "IDm " + hex(frame.data() + 2, 8) +
                               " is not the card's " + idms + " in " +
                               hex(frame));
  return system;
}

std::optional<bytes> felica_card::exchange(const bytes &frame) {
  std::optional<bytes> answer = answer_to(frame);
  // A byte corrupted in the air: here the length byte, so that the frame
  // no longer checks whichever reader carries it.
  if (answer && ++answers_ == corrupt_answer_) ++(*answer)[0];
  return answer;
}

std::optional<bytes> felica_card::answer_to(const bytes &frame) {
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
    case request_service_code:
      return request_service(frame);
    case request_system_code_code:
      return request_system_code(frame);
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
  const image_system *system = present() ? image_.poll(system_code) : nullptr;
  if (!system) return {};

  bytes answer = {0x12, 0x01};
  answer.insert(answer.end(), system->idm.begin(), system->idm.end());
  answer.insert(answer.end(), system->pmm.begin(), system->pmm.end());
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
  const image_system *system = check_idm(frame);
  if (!system || !present()) return {};
  bytes answer = {0x0B, 0x05};
  answer.insert(answer.end(), system->idm.begin(), system->idm.end());
  answer.push_back(0x00);
  return answer;
}

bool felica_card::answer_lost() { return ++commands_heard_ == lost_answer_; }

// LL 06 IDm, the service list (a count m of 1 to 16, then m codes,
// little-endian), the block list (a count n, then n elements: 8s NN with
// the service's index s, or 0s NN NN with the block number little-endian).
// The answer is LL 07 IDm 00 00 n and the 16 bytes of each block, or
// 0C 07 IDm 01 and A2 (more blocks than the card reads at once), A6 (no
// such service) or A8 (no such block).
std::optional<bytes> felica_card::read(const bytes &frame) {
  const std::string in = ": " + hex(frame);
  const image_system *system = frame.size() >= 10 ? check_idm(frame) : nullptr;
  if (!check(frame.size() >= 11,
             "Read Without Encryption of " + std::to_string(frame.size()) +
                 " bytes, too short for a service list" + in) ||
      !system)
    return {};
  size_t services = frame[10];
  size_t at = 11 + 2 * services;
  if (!check(services >= 1 && services <= 16,
             std::to_string(services) + " services instead of 1 to 16" + in) ||
      !check(frame.size() > at, "no block list" + in))
    return {};
  size_t count = frame[at++];
  std::vector<std::pair<uint16_t, unsigned>> wanted;
  while (wanted.size() < count && at < frame.size()) {
    uint8_t head = frame[at];
    size_t index = head & 0x0F;
    size_t length = (head & 0x80) ? 2 : 3;
    if (!check(index < services, "block list element " + hex(&head, 1) +
                                     " names service " + std::to_string(index) +
                                     in) ||
        !check(at + length <= frame.size(), "block list element cut" + in))
      return {};
    uint16_t code = static_cast<uint16_t>(frame[11 + 2 * index] |
                                          frame[12 + 2 * index] << 8);
    unsigned number = length == 2
                          ? frame[at + 1]
                          : frame[at + 1] | unsigned{frame[at + 2]} << 8;
    wanted.emplace_back(code, number);
    at += length;
  }
  if (!check(count >= 1 && wanted.size() == count && at == frame.size(),
             "block list of " + std::to_string(count) +
                 " elements does not fill the frame" + in))
    return {};
  ++reads_heard_;
  if (!present() || answer_lost()) return {};

  bytes answer = {0x0C, 0x07};
  answer.insert(answer.end(), system->idm.begin(), system->idm.end());
  if (count > static_cast<size_t>(max_blocks_)) {
    answer.insert(answer.end(), {flag_error, too_many_blocks});
    return answer;
  }
  bytes blocks = {0x00, 0x00, static_cast<uint8_t>(count)};
  for (const auto &[code, number] : wanted) {
    const image_service *found = system->service(code);
    const image_block *b = found ? found->block(number) : nullptr;
    if (!b) {
      answer.insert(answer.end(),
                    {flag_error, found ? no_such_block : no_such_service});
      return answer;
    }
    blocks.insert(blocks.end(), b->begin(), b->end());
  }
  answer.insert(answer.end(), blocks.begin(), blocks.end());
  answer[0] = static_cast<uint8_t>(answer.size());
  reads_served_ += static_cast<long>(count);
  return answer;
}

// LL 02 IDm n and n area or service codes, little-endian, n from 1 to 32.
// The answer: LL 03 IDm n and each one's key version, little-endian, FFFF
// where the card has no such node; no status flags.  A card image holds no
// keys: a service it lists, captured or not, and the root area 0000 answer
// key version 0000.
std::optional<bytes> felica_card::request_service(const bytes &frame) {
  const std::string in = ": " + hex(frame);
  if (!check(frame.size() >= 11 && frame[10] >= 1 && frame[10] <= 32 &&
                 frame.size() == 11 + 2 * size_t{frame[10]},
             "Request Service that is not 1 to 32 node codes" + in))
    return {};
  const image_system *system = check_idm(frame);
  if (!system || !present() || answer_lost()) return {};
  bytes answer = {0x00, 0x03};
  answer.insert(answer.end(), system->idm.begin(), system->idm.end());
  answer.push_back(frame[10]);
  for (size_t i = 0; i < frame[10]; ++i) {
    uint16_t node =
        static_cast<uint16_t>(frame[11 + 2 * i] | frame[12 + 2 * i] << 8);
    bool there = node == 0x0000 || system->service(node) != nullptr;
    answer.push_back(there ? 0x00 : 0xFF);
    answer.push_back(there ? 0x00 : 0xFF);
  }
  answer[0] = static_cast<uint8_t>(answer.size());
  return answer;
}

// 0A 0C IDm -> LL 0D IDm n and the n system codes of the card, high byte
// first as in a Polling (nfcpy's tt3_sony tests: 0D 0D IDm 01 12 FC).
std::optional<bytes> felica_card::request_system_code(const bytes &frame) {
  if (!check(frame.size() == 10, "Request System Code of " +
                                     std::to_string(frame.size()) +
                                     " bytes instead of 10: " + hex(frame)))
    return {};
  const image_system *system = check_idm(frame);
  if (!system || !present() || answer_lost()) return {};
  bytes answer = {0x00, 0x0D};
  answer.insert(answer.end(), system->idm.begin(), system->idm.end());
  answer.push_back(static_cast<uint8_t>(image_.systems.size()));
  for (const image_system &s : image_.systems) {
    answer.push_back(static_cast<uint8_t>(s.code >> 8));
    answer.push_back(static_cast<uint8_t>(s.code & 0xFF));
  }
  answer[0] = static_cast<uint8_t>(answer.size());
  return answer;
}
