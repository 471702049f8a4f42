// SPDX-License-Identifier: MIT
// What a PC/SC reader's firmware does with each APDU sent to the FeliCa card
// it holds, for four kinds of reader, each taking the command form that its
// own manual gives:
//
//   rcs300    Sony RC-S300: PC/SC Part 3 transparent session (FF C2)
//   acr1252u  ACS ACR1252U: direct transmit of FeliCa frames (FF 00 00 00)
//   acr122u   ACS ACR122U: PN532 commands inside FF 00 00 00
//   generic   any other: PC/SC Part 3 storage-card commands (FF A4, FF B0)
//
// Every reader answers GET DATA (FF CA 00 00 00) with the card's IDm, which
// it learns by polling the card as it comes.  Every APDU that the reader
// cannot take is recorded as a fault and answered with an error status.
#ifndef TESTS_READER_FIRMWARE_H
#define TESTS_READER_FIRMWARE_H

#include <string>
#include <vector>

#include "felica_card.h"
#include "pn532_chip.h"

enum class reader_kind { rcs300, acr1252u, acr122u, generic };

class reader_firmware {
 public:
  reader_firmware(reader_kind kind, felica_card &card,
                  std::vector<std::string> &faults);

  // The ATR that the reader makes up for a FeliCa card.
  bytes atr() const;
  // The answer to APDU: data and the status word.
  bytes transmit(const bytes &apdu);

 private:
  bytes get_data(const bytes &apdu);
  bytes direct(const bytes &apdu);
  bytes pn532(const bytes &apdu);
  bytes envelope(const bytes &apdu);
  bytes transparent_exchange(const bytes &data);
  bytes select_file(const bytes &apdu);
  bytes read_binary(const bytes &apdu);
  bytes refuse(const bytes &apdu, const std::string &why, uint16_t sw);
  bool card_idm(uint8_t idm[8]);

  reader_kind kind_;
  felica_card &card_;
  std::vector<std::string> &faults_;
  pn532_chip chip_;
  bool session_ = false;
  bool selected_ = false;
  uint8_t service_[2] = {};  // little-endian, as SELECT FILE gives it
};

#endif
