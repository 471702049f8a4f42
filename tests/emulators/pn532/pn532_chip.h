// SPDX-License-Identifier: MIT
// What a PN532 (IC 32, firmware 1.6, support 07) does with each command
// from its host, with one FeliCa card as the only thing in its field.
#ifndef TESTS_PN532_CHIP_H
#define TESTS_PN532_CHIP_H

#include <map>
#include <string>
#include <vector>

#include "felica_card.h"
#include "pn532_frame.h"

struct pn532_reply {
  enum kind_t {
    response,      // an information frame with DATA
    syntax_error,  // the error frame: the chip did not take the command
    none,          // nothing yet: the chip keeps polling until the host aborts
  } kind;
  bytes data;  // the response code and its data
};

class pn532_chip {
 public:
  // FAULTS collects a description of every command the chip cannot take.
  pn532_chip(felica_card &card, std::vector<std::string> &faults);

  // Runs COMMAND (the command code and its parameters); the chip has sent
  // its ACK already.
  pn532_reply run(const bytes &command);

  // The chip starts asleep (low VBat) and sleeps after PowerDown; a 55 on
  // the serial line wakes it.
  bool asleep() const { return asleep_; }
  void wake_up() { asleep_ = false; }

 private:
  pn532_reply diagnose(const bytes &c);
  pn532_reply read_register(const bytes &c);
  pn532_reply write_register(const bytes &c);
  pn532_reply rf_configuration(const bytes &c);
  pn532_reply in_list_passive_target(const bytes &c);
  pn532_reply in_data_exchange(const bytes &c);
  pn532_reply in_communicate_thru(const bytes &c);
  pn532_reply refuse(const bytes &c, const std::string &why);
  bool felica_212_framing() const;

  felica_card &card_;
  std::vector<std::string> &faults_;
  std::map<uint16_t, uint8_t>
      registers_;  // what the host wrote; others read 00
  uint8_t passive_activation_retries_ = 0xFF;  // FF: poll until a card answers
  bool target_listed_ = false;
  bool asleep_ = true;
};

#endif
