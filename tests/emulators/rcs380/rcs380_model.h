// SPDX-License-Identifier: MIT
// What a Sony RC-S380 (NFC Port-100 chip, firmware 1.11) does with what its
// host sends over USB, with one FeliCa card as the only thing in its field.
// Written from the protocol's public description, apart from the library's
// own Port-100 code, so that the two check each other.
//
// Every OUT transfer must be one whole frame: an ACK (the host cancels what
// runs) or an extended command frame.  A command that the reader takes gets
// two IN transfers: an ACK, then the answer frame.  Every malformed frame,
// unknown command or command out of order is recorded as a fault and left
// unanswered.
#ifndef TESTS_RCS380_MODEL_H
#define TESTS_RCS380_MODEL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "card_image_reader.h"
#include "felica_card.h"
#include "pn532_frame.h"

class rcs380_model {
 public:
  // FAULTS collects a description of every frame the reader cannot take.
  rcs380_model(const image_card &image, std::vector<std::string> &faults);

  // One OUT transfer from the host.
  void host_sent(const uint8_t *data, size_t size);
  // The next IN transfer for the host, if the reader has one.
  std::optional<bytes> next_for_host();

  // A mute reader takes everything and answers nothing.
  void set_mute(bool mute) { mute_ = mute; }
  // Queues what a run killed in the middle of a read leaves for the next
  // one: the ACK and the answer of an InCommRF.
  void leave_answer_of_killed_run();

  felica_card &card() { return card_; }
  const felica_card &card() const { return card_; }
  // The command codes taken so far, and the reader's wait for the card of
  // each InCommRF in units of 0.1 ms.
  const std::vector<uint8_t> &commands() const { return commands_; }
  const std::vector<unsigned> &card_waits() const { return card_waits_; }
  long host_acks() const { return host_acks_; }

 private:
  bool check(bool ok, const std::string &fault);
  void command(const bytes &c);
  void answer(const bytes &data);
  std::optional<bytes> in_comm_rf(const bytes &c);

  std::vector<std::string> &faults_;
  felica_card card_;
  std::deque<bytes> to_host_;
  bool mute_ = false;
  uint8_t command_type_ = 0;  // 0 until the host sets one
  bool rf_on_ = false;
  bool felica_212_ = false;  // InSetRF chose FeliCa at 212 kbps
  std::vector<uint8_t> commands_;
  std::vector<unsigned> card_waits_;
  long host_acks_ = 0;
};

// A Port-100 frame as the reader sends it: 00 00 FF FF FF, LEN little-endian,
// LCS, DATA, DCS, 00.
bytes rcs380_frame(const bytes &data);

#endif
