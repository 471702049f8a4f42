// SPDX-License-Identifier: MIT
// A PN532 reader on its serial line (HSU), emulated on a pseudo-terminal for
// tests and benchmarks: libnfc's pn532_uart driver opens
// "pn532_uart:" + device() as it would a real reader, and finds the FeliCa
// card of a card image file on it.  Every malformed PN532 or FeliCa frame is
// recorded, so that a test can fail on it.
#ifndef TESTS_PN532_EMULATOR_H
#define TESTS_PN532_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

struct pn532_emulator_options {
  std::string card_file;         // card file that the card comes from
  long silent_after_reads = -1;  // after N good reads the device goes silent
  long lost_answer = -1;     // the card stays silent once, at the Nth command
                             // other than Polling that it hears (from 1)
  long corrupt_answer = -1;  // the card's Nth answer (from 1) is corrupted
  bool mute = false;         // the device never answers
};

class pn532_emulator {  // serves on its own thread until destroyed
 public:
  // Throws std::runtime_error when the card image or the pseudo-terminal
  // cannot be had.
  explicit pn532_emulator(const pn532_emulator_options &options);
  ~pn532_emulator();
  pn532_emulator(const pn532_emulator &) = delete;
  pn532_emulator &operator=(const pn532_emulator &) = delete;

  // The pseudo-terminal's path, for "pn532_uart:<path>".
  const std::string &device() const;
  // Malformed frames seen so far, one description each; empty when all were
  // sound.
  std::vector<std::string> faults() const;
  // Pollings that the card answered, and blocks that it served.
  long polls_answered() const;
  long reads_served() const;
  long reads_heard() const;  // read commands that reached the card

  // Lays the card on the reader or lifts it off (felica_card.h).
  void lay_card();
  void lift_card();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

#endif
