// SPDX-License-Identifier: MIT
// What a PC/SC reader's firmware does with each APDU sent to the FeliCa card
// it holds, for five kinds of reader, each taking the command forms that
// public sources give for it and refusing the others:
//
//   rcs300       Sony RC-S300: the transparent session of PC/SC Part 3,
//                in which it passes a frame to the card only after the
//                field was switched off and on and the protocol switched
//                to FeliCa
//   transparent  any reader with the transparent session alone, which
//                needs Switch Protocol but not the field switched
//   acr1252u     ACS ACR1252U: direct transmit of FeliCa frames
//                (FF 00 00 00)
//   acr122u      ACS ACR122U: PN532 commands inside FF 00 00 00
//   storage      a reader with the storage-card commands alone (FF A4,
//                FF B0)
//
// Every reader answers GET DATA (FF CA 00 00 00) with the card's IDm, which
// it learns by polling the card as it comes.  A malformed APDU is recorded
// as a fault; a well-formed one that the reader does not take is refused
// as the real one refuses it, and recorded as a refusal.
#ifndef TESTS_READER_FIRMWARE_H
#define TESTS_READER_FIRMWARE_H

#include <string>
#include <vector>

#include "felica_card.h"
#include "pn532_chip.h"

enum class reader_kind { rcs300, transparent, acr1252u, acr122u, storage };

// How the air between reader and card misbehaves, for tests.
struct reader_air {
  long lose_answer = -1;          // this frame for the card other than a
                                  // Polling (0 first) is lost once
  bool refuse_exchanges = false;  // the reader refuses every frame for the
                                  // card, as if its firmware took none
};

class reader_firmware {
 public:
  reader_firmware(reader_kind kind, felica_card &card,
                  std::vector<std::string> &faults, reader_air air = {});

  // The ATR that the reader makes up for a FeliCa card.
  bytes atr() const;
  // The answer to APDU: data and the status word.
  bytes transmit(const bytes &apdu);

  // The APDUs refused, one description each.
  const std::vector<std::string> &refusals() const { return refusals_; }
  // Read Without Encryption frames that reached the card.
  long reads_sent() const { return reads_sent_; }

 private:
  bytes answer(const bytes &apdu);
  bytes get_data(const bytes &apdu);
  bytes direct(const bytes &apdu);
  bytes pn532(const bytes &apdu);
  bytes envelope(const bytes &apdu);
  bytes manage_session(const bytes &data);
  bytes switch_protocol(const bytes &data);
  bytes transparent_exchange(const bytes &data);
  bytes select_file(const bytes &apdu);
  bytes read_binary(const bytes &apdu);
  std::optional<bytes> to_card(const bytes &frame);
  bytes fault(const bytes &apdu, const std::string &why, uint16_t sw);
  bytes refuse(const bytes &apdu, const std::string &why, uint16_t sw);
  bool card_idm(uint8_t idm[8]);

  reader_kind kind_;
  felica_card &card_;
  std::vector<std::string> &faults_;
  std::vector<std::string> refusals_;
  reader_air air_;
  pn532_chip chip_;
  bool session_ = false;
  bool field_off_ = false;     // in this session
  bool field_cycled_ = false;  // off, then on, in this session
  bool felica_ = false;        // switched to FeliCa in this session
  bool selected_ = false;
  uint8_t service_[2] = {};  // little-endian, as SELECT FILE gives it
  long exchanges_ = 0;       // frames for the card other than a Polling
  long reads_sent_ = 0;
};

#endif
