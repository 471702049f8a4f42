// SPDX-License-Identifier: MIT
// The lines of pasori-scan --watch: one per card laid down or taken away,
// and one when the reader goes away; text for people, JSON Lines for
// programs (their shape is in man/pasori-scan.1).
#ifndef SCAN_EVENT_H
#define SCAN_EVENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class scan_event_kind { arrived, left, reader_lost };

struct scan_event {
  scan_event_kind kind;
  std::string time;    // local_time_now() when it happened
  std::string reader;  // the reader's name, as pasori_open takes it
  uint8_t idm[8] = {};
  uint8_t pmm[8] = {};  // arrived only
  // The card's system codes (arrived only); none when the card or the
  // reader's command form did not carry Request System Code.
  std::optional<std::vector<uint16_t>> system_codes;
  std::string error;  // reader_lost: the library's reason
};

// Now, as local ISO 8601 time with milliseconds and the offset from UTC:
// "2026-12-13T09:41:07.250+09:00".
std::string local_time_now();

// "TIME EVENT IDM READER" (no IDm when the reader is lost), with a newline;
// the reader's name escaped for a terminal.
std::string event_text(const scan_event &event);

// One JSON object on one line, with a newline.
std::string event_json(const scan_event &event);

#endif
