// SPDX-License-Identifier: MIT
// The PN532's frames on its serial line (HSU):
//
//   00 00 FF LEN LCS TFI PD0 ... PDn DCS 00          information frame
//   00 00 FF FF FF LENM LENL LCS TFI PD0 ... DCS 00  extended information frame
//   00 00 FF 00 FF 00                                ACK
//   00 00 FF FF 00 00                                NACK
//   00 00 FF 01 FF 7F 81 00                          error frame (chip to host)
//
// LEN counts TFI and the data; LEN + LCS and TFI + data + DCS are 0 modulo
// 256.  TFI is D4 from the host and D5 from the chip; PD0 is the command
// code, or the response code (command code + 1).  A host wakes a sleeping
// chip by sending 55 first.
#ifndef TESTS_PN532_FRAME_H
#define TESTS_PN532_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// One thing the host sent.
struct host_frame {
  enum kind_t { wake_up, ack, nack, command, malformed } kind;
  bytes data;         // command: PD0 ... PDn, the command code first
  std::string fault;  // malformed: what was wrong with the bytes
};

// Splits the host's byte stream into frames; bytes may come in pieces of any
// size.  After a fault it skips bytes until the next 00 00 FF.
class frame_reader {
 public:
  void feed(const uint8_t *data, size_t size, std::vector<host_frame> &out);

 private:
  enum state_t {
    idle,
    resync,
    len,
    lcs,
    ext_lenm,
    ext_lenl,
    ext_lcs,
    body,
    dcs,
    postamble
  };
  void take(uint8_t b, std::vector<host_frame> &out);
  void start_body(size_t length, std::vector<host_frame> &out);
  void fail(std::string why, std::vector<host_frame> &out);

  state_t state_ = idle;
  uint8_t last_[2] = {0xFF, 0xFF};  // the two bytes before this one
  size_t length_ = 0;               // LEN: TFI and data
  uint8_t len_byte_ = 0;
  bytes body_;  // TFI and data
};

// The chip's information frame around DATA (response code first).
bytes response_frame(const bytes &data);

extern const bytes ack_frame;
extern const bytes error_frame;

#endif
