// SPDX-License-Identifier: MIT
#include "port100_frame.h"

#include <cstring>

namespace {

constexpr uint8_t host_to_reader = 0xD6;
constexpr uint8_t reader_to_host = 0xD7;
const uint8_t extended_start[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF};
// Start, two length bytes, their checksum; the data's checksum and 00 after.
constexpr size_t head_size = sizeof extended_start + 3;
constexpr size_t tail_size = 2;

// InCommRF's status bits that tell of the air between reader and card: a
// frame lost, cut or corrupted on its way (protocol, parity, CRC, collision,
// overflow, receive time-out, RF collision avoidance, transmit time-out,
// receive length).  Any other bit is the reader's own trouble.
constexpr uint32_t air_errors = 0x00000001 | 0x00000002 | 0x00000004 |
                                0x00000008 | 0x00000010 | 0x00000080 |
                                0x00000200 | 0x00000800 | 0x80000000;
constexpr size_t status_size = 4;

uint8_t checksum(const uint8_t *data, size_t size) {
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<uint8_t>(-sum);
}

}  // namespace

// The frames below match, byte for byte, nfcpy's port100 driver
// (src/nfc/clf/rcs380.py: the ACK, SetCommandType 01, SwitchRF, InSetRF
// 01 01 0F 01, InSetProtocol's defaults and then 00 18) and the Linux
// kernel's port100 driver, whose comments say the reader takes them.
const uint8_t port100_ack[port100_ack_size] = {0x00, 0x00, 0xFF,
                                               0x00, 0xFF, 0x00};

const uint8_t port100_command_type_1[1] = {0x01};
const uint8_t port100_rf_off[1] = {0x00};
// Send and receive settings of FeliCa at 212 kbps: 01 01, then 0F 01.
const uint8_t port100_felica_212[4] = {0x01, 0x01, 0x0F, 0x01};
// Pairs of protocol setting number and value, every setting at its default.
const uint8_t port100_protocol_defaults[38] = {
    0x00, 0x18, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00,
    0x05, 0x00, 0x06, 0x00, 0x07, 0x08, 0x08, 0x00, 0x09, 0x00,
    0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0E, 0x04, 0x0F, 0x00,
    0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x06};
// Setting 00, the initial guard time, at 24 for FeliCa.
const uint8_t port100_felica_protocol[2] = {0x00, 0x18};

bool port100_is_ack(const uint8_t *data, size_t size) {
  return size == port100_ack_size &&
         std::memcmp(data, port100_ack, port100_ack_size) == 0;
}

port100_bytes port100_command(uint8_t code, const uint8_t *params,
                              size_t size) {
  size_t length = 2 + size;
  port100_bytes frame(extended_start, extended_start + sizeof extended_start);
  frame.push_back(static_cast<uint8_t>(length & 0xFF));
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(checksum(frame.data() + 5, 2));
  frame.push_back(host_to_reader);
  frame.push_back(code);
  if (size) frame.insert(frame.end(), params, params + size);
  frame.push_back(checksum(frame.data() + head_size, length));
  frame.push_back(0x00);
  return frame;
}

bool port100_check_answer(const uint8_t *frame, size_t size, uint8_t code,
                          const uint8_t **body, size_t *body_size) {
  if (size < head_size + tail_size ||
      std::memcmp(frame, extended_start, sizeof extended_start) != 0)
    return false;
  size_t length = frame[5] | size_t{frame[6]} << 8;
  if (checksum(frame + 5, 2) != frame[7] ||
      size != head_size + length + tail_size || length < 2)
    return false;
  const uint8_t *data = frame + head_size;
  if (checksum(data, length) != data[length] || data[length + 1] != 0x00 ||
      data[0] != reader_to_host || data[1] != static_cast<uint8_t>(code + 1))
    return false;
  *body = data + 2;
  *body_size = length - 2;
  return true;
}

bool port100_status_ok(const uint8_t *body, size_t size) {
  return size == 1 && body[0] == 0x00;
}

uint16_t port100_wait_units(uint32_t us) {
  uint32_t units = us / 100 + (us % 100 != 0);
  if (units < 1) return 1;
  return units > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(units);
}

port100_bytes port100_to_card(uint16_t wait_units, const uint8_t *felica,
                              size_t size) {
  port100_bytes params = {static_cast<uint8_t>(wait_units & 0xFF),
                          static_cast<uint8_t>(wait_units >> 8)};
  params.insert(params.end(), felica, felica + size);
  return port100_command(port100_in_comm_rf, params.data(), params.size());
}

felica_status port100_check_in_comm_rf(const uint8_t *body, size_t size,
                                       const uint8_t **card,
                                       size_t *card_size) {
  // A status byte alone is the reader's refusal of the command (01 is
  // nfcpy's PARAMETER_ERROR); anything else shorter than the word is garbled.
  if (size < status_size)
    return size == 1 && body[0] != 0 ? felica_status::reader_refused
                                     : felica_status::no_answer;
  uint32_t status = body[0] | uint32_t{body[1]} << 8 | uint32_t{body[2]} << 16 |
                    uint32_t{body[3]} << 24;
  if (status & ~air_errors) return felica_status::reader_refused;
  // The status word, one more byte, and a card frame of at least its length
  // byte and a response code; less than that was cut short in the air.
  if (status != 0 || size < status_size + 1 + 2)
    return felica_status::no_answer;
  *card = body + status_size + 1;
  *card_size = size - status_size - 1;
  return felica_status::ok;
}
