// SPDX-License-Identifier: MIT
// What a Suica history block says: the date, the kind of use, the terminal,
// the balance and the record's serial number, as far as they are publicly
// known.  Codes whose meaning is not known stay numbers without a name.
#ifndef SUICA_DECODE_RECORD_H
#define SUICA_DECODE_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "listing_format.h"

struct calendar_date {
  int year;  // 2000 to 2127
  int month;
  int day;
};

struct time_of_day {
  int hour;
  int minute;
};

struct decoded_record {
  int32_t index;  // the record's index in the listing
  std::array<uint8_t, history_block_size> block;

  std::optional<calendar_date> date;  // none when the bytes hold no date
  uint8_t terminal;                   // byte 0, the kind of terminal
  const char *terminal_name;          // null when not known
  uint8_t process;                    // byte 1 without bit 7: the kind of use
  const char *process_name;           // null when not known
  bool cash;                          // bit 7 of byte 1: cash paid together
  bool shop;  // a use at a shop, whose bytes 6-7 hold a time
  // Bytes 6-9 hold the line and station codes of entry and exit: neither a
  // use at a shop nor a bus ride, whose bytes there mean something else.
  bool rail;
  std::optional<time_of_day> time;  // shop uses with a valid time only
  uint16_t balance;                 // yen, after the use
  uint32_t serial;                  // bytes 12-14
  uint8_t region;                   // byte 15, raw
};

decoded_record decode_record(int32_t index,
                             const uint8_t block[history_block_size]);

// The length of the longest name of a kind of use, so that a table's
// column can fit every one before it has seen them.
std::size_t longest_process_name();

// What RECORD cost (negative) or added (positive), in yen: its balance less
// that of OLDER, the record after it in the listing.  Known only when their
// serial numbers are consecutive; a gap means records are missing between.
std::optional<int> record_amount(const decoded_record &record,
                                 const decoded_record &older);

#endif
