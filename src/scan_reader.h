// SPDX-License-Identifier: MIT
// pasori-scan's look at one reader: open it, poll for a card of any system,
// ask the card what it holds, close it.  Reads, never writes.
#ifndef SCAN_READER_H
#define SCAN_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a Suica system (0003) of the card showed.
struct scan_suica {
  // Whether Request Service found the history service 090F; none when the
  // command failed.
  std::optional<bool> history_service;
  int records = 0;  // history blocks read, from block 0 until a read failed
};

struct scan_card {
  uint8_t idm[8];
  uint8_t pmm[8];
  // The card's answer to Request System Code; none when the command failed.
  std::optional<std::vector<uint16_t>> system_codes;
  std::optional<scan_suica> suica;  // none when the card has no system 0003
};

struct scan_result {
  std::string name;               // as pasori_open takes it
  bool opened = false;            // false: ERROR says why
  std::string error;              // the library's reason for not opening
  std::optional<scan_card> card;  // none when no card answered
  std::vector<std::string> notes;  // the library's other lines, in order
};

// Looks at the reader NAME, holding it only meanwhile.  The library's
// lines while it does are caught, never written to standard error.
scan_result scan_reader(const std::string &name);

#endif
