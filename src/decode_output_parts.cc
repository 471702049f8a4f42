// SPDX-License-Identifier: MIT
#include "decode_output_parts.h"

#include <charconv>

void put_hex(std::string &s, uint8_t byte, bool lower) {
  const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  s += digits[byte >> 4];
  s += digits[byte & 0xF];
}

void put_number(std::string &s, long long value) {
  char text[24];
  std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  s.append(text, end.ptr);
}

namespace {

void put_two_digits(std::string &s, int value) {
  s += static_cast<char>('0' + value / 10);
  s += static_cast<char>('0' + value % 10);
}

}  // namespace

void put_date(std::string &s, const calendar_date &date) {
  put_number(s, date.year);
  s += '-';
  put_two_digits(s, date.month);
  s += '-';
  put_two_digits(s, date.day);
}

void put_time(std::string &s, const time_of_day &time) {
  put_two_digits(s, time.hour);
  s += ':';
  put_two_digits(s, time.minute);
}

void put_code_pair(std::string &s, const decoded_record &r, int first) {
  put_hex(s, r.block[first]);
  s += '-';
  put_hex(s, r.block[first + 1]);
}

void put_code(std::string &s, uint8_t code) {
  s += "0x";
  put_hex(s, code);
}

void put_raw(std::string &s, const decoded_record &r) {
  for (uint8_t byte : r.block) put_hex(s, byte, true);
}

void put_kind(std::string &s, const decoded_record &r) {
  if (r.process_name) {
    s += r.process_name;
  } else {
    s += "use ";
    put_hex(s, r.process);
  }
  if (r.cash) s += " (cash)";
}

std::optional<station> station_at(const station_names *stations,
                                  const decoded_record &r, int first) {
  if (!stations || !r.rail) return std::nullopt;
  return stations->table.find(stations->area, r.block[first],
                              r.block[first + 1]);
}
