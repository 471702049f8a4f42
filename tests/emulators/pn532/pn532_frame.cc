// SPDX-License-Identifier: MIT
#include "pn532_frame.h"

const bytes ack_frame = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const bytes error_frame = {0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};

void frame_reader::feed(const uint8_t *data, size_t size,
                        std::vector<host_frame> &out) {
  for (size_t i = 0; i < size; ++i) take(data[i], out);
}

void frame_reader::fail(std::string why, std::vector<host_frame> &out) {
  out.push_back({host_frame::malformed, {}, std::move(why)});
  state_ = resync;
}

void frame_reader::start_body(size_t length, std::vector<host_frame> &out) {
  if (length < 2) {
    fail("LEN " + std::to_string(length) +
             " leaves no room for TFI and a command code",
         out);
    return;
  }
  length_ = length;
  body_.clear();
  state_ = body;
}

void frame_reader::take(uint8_t b, std::vector<host_frame> &out) {
  switch (state_) {
    case idle:  // only preamble bytes and wake-up bytes come between frames
      if (b == 0xFF && last_[1] == 0x00)
        state_ = len;
      else if (b == 0x55)
        out.push_back({host_frame::wake_up, {}, {}});
      else if (b != 0x00)
        fail("stray byte " + hex(&b, 1) + " between frames", out);
      break;
    case resync:
      if (b == 0xFF && last_[0] == 0x00 && last_[1] == 0x00) state_ = len;
      break;
    case len:
      len_byte_ = b;
      state_ = lcs;
      break;
    case lcs:
      if (len_byte_ == 0x00 && b == 0xFF) {
        out.push_back({host_frame::ack, {}, {}});
        state_ = postamble;
      } else if (len_byte_ == 0xFF && b == 0x00) {
        out.push_back({host_frame::nack, {}, {}});
        state_ = postamble;
      } else if (len_byte_ == 0xFF && b == 0xFF) {
        state_ = ext_lenm;
      } else if (static_cast<uint8_t>(len_byte_ + b) != 0) {
        fail("LCS " + hex(&b, 1) + " does not match LEN " + hex(&len_byte_, 1),
             out);
      } else {
        start_body(len_byte_, out);
      }
      break;
    case ext_lenm:
      length_ = static_cast<size_t>(b) << 8;
      state_ = ext_lenl;
      break;
    case ext_lenl:
      length_ |= b;
      state_ = ext_lcs;
      break;
    case ext_lcs:
      if (static_cast<uint8_t>((length_ >> 8) + length_ + b) != 0)
        fail("extended frame LCS " + hex(&b, 1) + " does not match LEN " +
                 std::to_string(length_),
             out);
      else
        start_body(length_, out);
      break;
    case body:
      body_.push_back(b);
      if (body_.size() == length_) state_ = dcs;
      break;
    case dcs: {
      uint8_t sum = b;
      for (uint8_t x : body_) sum += x;
      if (sum != 0)
        fail("DCS " + hex(&b, 1) + " does not match TFI and data " + hex(body_),
             out);
      else if (body_[0] != 0xD4)
        fail("TFI " + hex(body_.data(), 1) + " instead of D4 in " + hex(body_),
             out);
      else {
        out.push_back(
            {host_frame::command, bytes(body_.begin() + 1, body_.end()), {}});
        state_ = postamble;
      }
      break;
    }
    case postamble:
      state_ = idle;
      if (b != 0x00) fail("postamble " + hex(&b, 1) + " instead of 00", out);
      break;
  }
  last_[0] = last_[1];
  last_[1] = b;
}

bytes response_frame(const bytes &data) {
  bytes frame = {0x00, 0x00, 0xFF};
  frame.reserve(data.size() + 11);  // the longest frame: extended length
  size_t length = data.size() + 1;  // TFI and data
  if (length <= 0xFF) {
    frame.push_back(static_cast<uint8_t>(length));
    frame.push_back(static_cast<uint8_t>(-length));
  } else {
    uint8_t hi = static_cast<uint8_t>(length >> 8),
            lo = static_cast<uint8_t>(length);
    frame.insert(frame.end(),
                 {0xFF, 0xFF, hi, lo, static_cast<uint8_t>(-(hi + lo))});
  }
  uint8_t sum = 0xD5;
  frame.push_back(0xD5);
  for (uint8_t b : data) {
    frame.push_back(b);
    sum += b;
  }
  frame.push_back(static_cast<uint8_t>(-sum));
  frame.push_back(0x00);
  return frame;
}
