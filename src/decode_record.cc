// SPDX-License-Identifier: MIT
#include "decode_record.h"

#include <algorithm>
#include <string>

namespace {

struct named_code {
  uint8_t code;
  const char *name;
};

// Byte 0.  Only the codes that more than one public description agrees on
// are named.
constexpr named_code terminal_names[] = {
    {0x03, "fare adjustment machine"}, {0x05, "on-board terminal"},
    {0x07, "ticket machine"},          {0x08, "ticket machine"},
    {0x12, "ticket machine"},          {0x16, "ticket gate"},
    {0xC7, "shop terminal"},           {0xC8, "vending machine"},
};

// Byte 1 without its bit 7.
constexpr named_code process_names[] = {
    {0x01, "fare"},
    {0x02, "charge"},
    {0x03, "ticket"},
    {0x04, "fare adjustment"},
    {0x07, "new card"},
    {0x0D, "bus fare"},
    {0x0F, "bus fare"},
    {0x14, "automatic charge"},
    {0x46, "purchase"},
    {0x49, "charge at a shop"},
    {0x4A, "purchase cancelled"},
};

// The bus rides, whose bytes 6-9 name the operator and the stop.
constexpr uint8_t bus_processes[] = {0x0D, 0x0F};

// The kinds of use at a shop, whose bytes 6-7 hold the time of day.  4B has
// no name: it is known only as a kind of purchase.
constexpr uint8_t shop_processes[] = {0x46, 0x49, 0x4A, 0x4B};

template <std::size_t n>
const char *name_of(const named_code (&table)[n], uint8_t code) {
  const auto *found =
      std::find_if(std::begin(table), std::end(table),
                   [code](const named_code &c) { return c.code == code; });
  return found == std::end(table) ? nullptr : found->name;
}

bool is_leap(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// The stored year counts from 2000.
std::optional<calendar_date> date_of(const uint8_t *block) {
  history_date stored = history_block_date(block);
  int year = 2000 + stored.year;
  int month = stored.month;
  int day = stored.day;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  return calendar_date{year, month, day};
}

// Bytes 6-7 of a shop use: 5 bits of hour, 6 of minute, 5 not known.
std::optional<time_of_day> time_of(const uint8_t *block) {
  int hour = block[6] >> 3;
  int minute = ((block[6] & 7) << 3) | (block[7] >> 5);
  if (hour > 23 || minute > 59) return std::nullopt;
  return time_of_day{hour, minute};
}

}  // namespace

decoded_record decode_record(int32_t index,
                             const uint8_t block[history_block_size]) {
  decoded_record r{};
  r.index = index;
  std::copy(block, block + history_block_size, r.block.begin());
  r.date = date_of(block);
  r.terminal = block[0];
  r.terminal_name = name_of(terminal_names, r.terminal);
  r.process = block[1] & 0x7F;
  r.process_name = name_of(process_names, r.process);
  r.cash = (block[1] & 0x80) != 0;
  r.shop = std::find(std::begin(shop_processes), std::end(shop_processes),
                     r.process) != std::end(shop_processes);
  if (r.shop) r.time = time_of(block);
  r.rail =
      !r.shop && std::find(std::begin(bus_processes), std::end(bus_processes),
                           r.process) == std::end(bus_processes);
  r.balance = static_cast<uint16_t>(history_block_value(block));
  r.serial =
      static_cast<uint32_t>(block[12] << 16 | block[13] << 8 | block[14]);
  r.region = block[15];
  return r;
}

std::size_t longest_process_name() {
  std::size_t longest = 0;
  for (const named_code &c : process_names)
    longest = std::max(longest, std::char_traits<char>::length(c.name));
  return longest;
}

std::optional<int> record_amount(const decoded_record &record,
                                 const decoded_record &older) {
  if (record.serial != older.serial + 1) return std::nullopt;
  return int{record.balance} - int{older.balance};
}
