// SPDX-License-Identifier: MIT
#include "listing_format.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

namespace {

// The twelve pieces of a record line, one after another.  A macro, so that
// the compiler checks printf's arguments against it; both the writing and
// the reading of a line follow it.
#define HISTORY_LINE_FORMAT \
  "[%02d] : "               \
  "%02X "                   \
  "%02X "                   \
  "%02X"                    \
  "%02X "                   \
  "%02d/"                   \
  "%02d/"                   \
  "%02d "                   \
  "%02X-%02X -> "           \
  "%02X-%02X      "         \
  "  % 6d Yen        "      \
  "%02X%02X%02X%02X\n"

// Calls WRITE with the values of the line's conversions, in their order.
template <typename Write>
int with_line_values(int32_t index, const uint8_t block[history_block_size],
                     Write write) {
  history_date date = history_block_date(block);
  return write(static_cast<int>(index), block[0], block[1], block[2], block[3],
               date.year, date.month, date.day, block[6], block[7], block[8],
               block[9], history_block_value(block), block[12], block[13],
               block[14], block[15]);
}

// What each conversion of the line holds, in order, and its range.
struct line_field {
  const char *name;
  long long min;
  long long max;
};

constexpr std::array<line_field, 17> line_fields = {{
    {"record index", INT32_MIN, INT32_MAX},
    {"byte 0", 0, 255},
    {"byte 1", 0, 255},
    {"byte 2", 0, 255},
    {"byte 3", 0, 255},
    {"year", 0, 127},
    {"month", 0, 15},
    {"day", 0, 31},
    {"byte 6", 0, 255},
    {"byte 7", 0, 255},
    {"byte 8", 0, 255},
    {"byte 9", 0, 255},
    {"value", 0, 65535},
    {"byte 12", 0, 255},
    {"byte 13", 0, 255},
    {"byte 14", 0, 255},
    {"byte 15", 0, 255},
}};

using line_values = std::array<long long, line_fields.size()>;

// The block and index that the values of a line's conversions came from.
void block_from_values(const line_values &v, int32_t &index,
                       uint8_t block[history_block_size]) {
  auto byte = [](long long x) { return static_cast<uint8_t>(x); };
  index = static_cast<int32_t>(v[0]);
  for (int i = 0; i < 4; ++i) block[i] = byte(v[1 + i]);
  block[4] = byte(v[5] << 1 | v[6] >> 3);
  block[5] = byte((v[6] & 7) << 5 | v[7]);
  for (int i = 0; i < 4; ++i) block[6 + i] = byte(v[8 + i]);
  block[10] = byte(v[12] & 0xFF);
  block[11] = byte(v[12] >> 8);
  for (int i = 0; i < 4; ++i) block[12 + i] = byte(v[13 + i]);
}

std::string at_column(std::size_t at, const std::string &what) {
  return "column " + std::to_string(at + 1) + ": " + what;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The format's literal text from F up to its next conversion or newline.
std::string literal_run(const char *f) {
  std::string run;
  while (*f && *f != '%' && *f != '\n') run += *f++;
  return run;
}

}  // namespace

void print_history_header() { std::puts(history_header.data()); }

void print_history_line(int32_t index,
                        const uint8_t block[history_block_size]) {
  with_line_values(index, block, [](auto... values) {
    return std::printf(HISTORY_LINE_FORMAT, values...);
  });
}

std::string format_history_line(int32_t index,
                                const uint8_t block[history_block_size]) {
  char line[history_line_max + 2];
  int length = with_line_values(index, block, [&line](auto... values) {
    return std::snprintf(line, sizeof line, HISTORY_LINE_FORMAT, values...);
  });
  return std::string(line, static_cast<std::size_t>(length) - 1);
}

// The number of decimal digits of VALUE, without its sign.
std::size_t decimal_digits(long long value) {
  std::size_t digits = 1;
  for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++digits;
  return digits;
}

namespace {

// The line is read by walking the format: its literal text must be there as
// it stands, a %02X conversion is two upper-case hex digits, and a %d one a
// decimal number as printf writes it in its field: with the sign that the
// flag asks for, padded to the field's width with zeros or spaces, and no
// other leading zero.  Gives what is wrong with LINE, or nothing when it
// reads back.
std::string history_line_fault(std::string_view line, int32_t &index,
                               uint8_t block[history_block_size]) {
  line_values values{};
  std::size_t at = 0;
  std::size_t n = 0;
  for (const char *f = HISTORY_LINE_FORMAT; *f != '\n'; ++f) {
    if (*f != '%') {
      if (at >= line.size() || line[at] != *f)
        return at_column(at, "expected \"" + literal_run(f) + "\"");
      ++at;
      continue;
    }
    char flag = *++f;  // '0' or ' '
    std::size_t width = 0;
    while (is_digit(*++f)) width = width * 10 + (*f - '0');
    const line_field &field = line_fields[n];
    std::size_t start = at;
    long long value = 0;
    if (*f == 'X') {
      for (int i = 0; i < 2; ++i) {
        int digit = at < line.size() ? hex_digit(line[at]) : -1;
        if (digit < 0)
          return at_column(start, std::string(field.name) +
                                      ": expected two upper-case hex digits");
        value = value * 16 + digit;
        ++at;
      }
    } else {
      if (flag == ' ')
        while (at < line.size() && line[at] == ' ') ++at;
      bool negative = at < line.size() && line[at] == '-';
      if (negative) ++at;
      std::size_t first_digit = at;
      while (at < line.size() && is_digit(line[at]) && at - first_digit < 12)
        value = value * 10 + (line[at++] - '0');
      std::size_t digits = at - first_digit;
      if (digits == 0)
        return at_column(start,
                         std::string(field.name) + ": expected a number");
      if (negative) value = -value;
      if (value < field.min || value > field.max)
        return at_column(start,
                         std::string(field.name) + " " + std::to_string(value) +
                             " is out of range (" + std::to_string(field.min) +
                             " to " + std::to_string(field.max) + ")");
      std::size_t sign = negative || flag == ' ' ? 1 : 0;
      std::size_t natural = decimal_digits(value);
      bool as_printf = at - start == std::max(width, sign + natural) &&
                       !(negative && value == 0) &&
                       (flag == '0' || digits == natural);
      if (!as_printf)
        return at_column(start, std::string(field.name) +
                                    ": not written as the listing writes it "
                                    "(leading zeros or field width)");
    }
    values[n++] = value;
  }
  if (at != line.size())
    return at_column(at, "unexpected text after the last field");
  block_from_values(values, index, block);
  return {};
}

}  // namespace

bool parse_history_line(std::string_view line, int32_t &index,
                        uint8_t block[history_block_size], std::string *error) {
  std::string fault = history_line_fault(line, index, block);
  if (fault.empty()) return true;
  *error = std::move(fault);
  return false;
}
