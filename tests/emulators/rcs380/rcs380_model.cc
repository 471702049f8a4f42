// SPDX-License-Identifier: MIT
#include "rcs380_model.h"

#include <algorithm>

namespace {

const bytes ack = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Sum of BYTES modulo 256.
uint8_t sum(const uint8_t *data, size_t size) {
  uint8_t s = 0;
  for (size_t i = 0; i < size; ++i) s = static_cast<uint8_t>(s + data[i]);
  return s;
}

// Command codes.
constexpr uint8_t in_set_rf = 0x00;
constexpr uint8_t in_set_protocol = 0x02;
constexpr uint8_t in_comm_rf_code = 0x04;
constexpr uint8_t switch_rf = 0x06;
constexpr uint8_t get_firmware_version = 0x20;
constexpr uint8_t get_pd_data_version = 0x22;
constexpr uint8_t set_command_type = 0x2A;

// The highest InSetProtocol setting number.
constexpr uint8_t last_protocol_setting = 0x13;

}  // namespace

bytes rcs380_frame(const bytes &data) {
  auto len_l = static_cast<uint8_t>(data.size() & 0xFF);
  auto len_h = static_cast<uint8_t>(data.size() >> 8);
  auto lcs = static_cast<uint8_t>(0x100 - len_l - len_h);
  bytes f = {0x00, 0x00, 0xFF, 0xFF, 0xFF, len_l, len_h, lcs};
  f.resize(f.size() + data.size() + 2);
  std::copy(data.begin(), data.end(), f.end() - 2 - data.size());
  f.end()[-2] = static_cast<uint8_t>(0x100 - sum(data.data(), data.size()));
  f.end()[-1] = 0x00;
  return f;
}

rcs380_model::rcs380_model(const image_card &image,
                           std::vector<std::string> &faults)
    : faults_(faults), card_(image, faults) {}

bool rcs380_model::check(bool ok, const std::string &fault) {
  if (!ok) faults_.push_back("Port-100: " + fault);
  return ok;
}

std::optional<bytes> rcs380_model::next_for_host() {
  if (to_host_.empty()) return {};
  bytes next = to_host_.front();
  to_host_.pop_front();
  return next;
}

void rcs380_model::answer(const bytes &data) {
  if (mute_) return;
  to_host_.push_back(ack);
  to_host_.push_back(rcs380_frame(data));
}

void rcs380_model::leave_answer_of_killed_run() {
  // No card answered the killed run's last InCommRF.
  to_host_.push_back(ack);
  to_host_.push_back(rcs380_frame({0xD7, 0x05, 0x80, 0x00, 0x00, 0x00}));
}

void rcs380_model::host_sent(const uint8_t *data, size_t size) {
  bytes f(data, data + size);
  const std::string in = ": " + hex(f);
  if (f == ack) {
    // The host cancels what runs; an answer already on its way to the host
    // still comes.  nfcpy's RC-S380 driver reads and drops such leftovers
    // of a killed session right after the ACK that opens its own
    // (Chipset.__init__: "Clear any response data that may be leftover from
    // the last session when it was killed").
    ++host_acks_;
    return;
  }
  if (!check(size >= 10 && f[0] == 0x00 && f[1] == 0x00 && f[2] == 0xFF &&
                 f[3] == 0xFF && f[4] == 0xFF,
             "not an extended frame or an ACK" + in))
    return;
  size_t length = f[5] | size_t{f[6]} << 8;
  if (!check(static_cast<uint8_t>(f[5] + f[6] + f[7]) == 0,
             "LCS does not match the length" + in) ||
      !check(size == 8 + length + 2, "length " + std::to_string(length) +
                                         " does not match the transfer's " +
                                         std::to_string(size) + " bytes" +
                                         in) ||
      !check(sum(f.data() + 8, length + 1) == 0,
             "DCS does not match the data" + in) ||
      !check(f[size - 1] == 0x00, "no 00 after the frame" + in) ||
      !check(length >= 2 && f[8] == 0xD6, "not a command (D6)" + in))
    return;
  command(bytes(f.begin() + 9, f.begin() + 8 + static_cast<long>(length)));
}

// C: the command code and its parameters.
void rcs380_model::command(const bytes &c) {
  const std::string in = ": D6 " + hex(c);
  uint8_t code = c[0];
  size_t n = c.size() - 1;  // parameters
  commands_.push_back(code);
  switch (code) {
    case set_command_type:
      if (check(n == 1 && c[1] >= 1 && c[1] <= 3, "SetCommandType" + in))
        command_type_ = c[1];
      answer({0xD7, 0x2B, 0x00});
      return;
    case get_firmware_version:
      check(n == 0, "GetFirmwareVersion with parameters" + in);
      answer({0xD7, 0x21, 0x11, 0x01});
      return;
    case get_pd_data_version:
      answer({0xD7, 0x23, 0x00, 0x01});
      return;
    case switch_rf:
      if (!check(n == 1 && c[1] <= 1, "SwitchRF" + in)) return;
      rf_on_ = c[1] == 1;
      if (!rf_on_) felica_212_ = false;
      answer({0xD7, 0x07, 0x00});
      return;
    case in_set_rf:
      // Only FeliCa at 212 kbps both ways is modelled.
      if (!check(c == bytes{in_set_rf, 0x01, 0x01, 0x0F, 0x01},
                 "InSetRF other than FeliCa at 212 kbps" + in))
        return;
      rf_on_ = true;
      felica_212_ = true;
      answer({0xD7, 0x01, 0x00});
      return;
    case in_set_protocol:
      if (!check(n % 2 == 0, "InSetProtocol with an odd byte" + in)) return;
      for (size_t i = 1; i < c.size(); i += 2)
        if (!check(c[i] <= last_protocol_setting && c[i] != 0x0D,
                   "InSetProtocol setting " + hex(&c[i], 1) + in))
          return;
      answer({0xD7, 0x03, 0x00});
      return;
    case in_comm_rf_code: {
      std::optional<bytes> card_answer = in_comm_rf(c);
      if (!card_answer) return;
      bytes a = {0xD7, 0x05};
      if (card_answer->empty()) {
        a.insert(a.end(), {0x80, 0x00, 0x00, 0x00});  // no card answered
      } else {
        a.insert(a.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
        a.insert(a.end(), card_answer->begin(), card_answer->end());
      }
      answer(a);
      return;
    }
    default:
      check(false, "unknown command" + in);
      commands_.pop_back();
  }
}

// InCommRF: D6 04 T_lo T_hi and the FeliCa frame.  The card's answer, empty
// when it stays silent; nothing when the reader cannot take the command.
std::optional<bytes> rcs380_model::in_comm_rf(const bytes &c) {
  const std::string in = ": D6 " + hex(c);
  if (!check(command_type_ == 1, "InCommRF before SetCommandType 1" + in) ||
      !check(rf_on_ && felica_212_,
             "InCommRF without InSetRF for FeliCa since RF went off" + in) ||
      !check(c.size() >= 4, "InCommRF without a frame" + in))
    return {};
  unsigned wait = c[1] | unsigned{c[2]} << 8;
  if (!check(wait != 0, "InCommRF waiting forever" + in)) return {};
  card_waits_.push_back(wait);
  std::optional<bytes> card_answer =
      card_.exchange(bytes(c.begin() + 3, c.end()));
  return card_answer ? *card_answer : bytes{};
}
