// SPDX-License-Identifier: MIT
// A virtual card for pcsc-lite's vpcd driver: a reader of a given kind
// (reader_firmware.h) holding the FeliCa card of a card image file, served
// over a TCP connection in vpcd's wire protocol.  Every message either way
// is a two-byte big-endian length and the payload.  From vpcd, a one-byte
// payload is a control (00 power off, 01 power on, 02 reset, 04 the ATR,
// which alone is answered); a longer one is an APDU, answered with its data
// and status word.  Closing the connection takes the card off the reader.
#ifndef TESTS_VPCD_CARD_H
#define TESTS_VPCD_CARD_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader_firmware.h"

struct vpcd_card_options {
  std::string card_file;  // the card; its leave-after lifts it
  reader_kind reader = reader_kind::storage;
  reader_air air = {};         // how the air between reader and card fails
  bool other_atr = false;      // the card shows a contactless card's ATR that
                               // is not FeliCa's
  int blocks_per_read = 0;     // the card's own limit on one read (0: 15)
  long corrupt_answer = -1;    // the card's Nth answer (from 1) is corrupted
  bool lift_mid_apdu = false;  // a card that has left goes when the next
                               // APDU comes, rather than right away
  // Called, when set, as the APDU after this many good reads comes; it is
  // then left unanswered and the card goes.
  long interrupt_after_reads = -1;
  std::function<void()> interrupt = nullptr;
};

class vpcd_card {  // serves on its own thread until destroyed
 public:
  // Serves on SOCKET, connected to vpcd, which it takes.  Throws
  // std::runtime_error when the card image cannot be used.
  vpcd_card(int socket, const vpcd_card_options &options);
  ~vpcd_card();
  vpcd_card(const vpcd_card &) = delete;
  vpcd_card &operator=(const vpcd_card &) = delete;

  // Malformed APDUs and FeliCa frames seen so far, one description each.
  std::vector<std::string> faults() const;
  // APDUs that the reader refused, one description each.
  std::vector<std::string> refusals() const;
  long reads_served() const;
  // Read Without Encryption frames that reached the card.
  long reads_sent() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

#endif
