// SPDX-License-Identifier: MIT
// The text of a Suica history listing: a header line, then one line for each
// 16-byte history block, written to standard output; and the reading of such
// a line back into its block.
#ifndef SUICA_LISTING_FORMAT_H
#define SUICA_LISTING_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Size in bytes of one block of the card's history service.
constexpr int history_block_size = 16;

// The header line, without its newline.
constexpr std::string_view history_header = "*** Suica Value ***";

// The longest record line that can be written, without its newline: an index
// of eleven characters (-2147483648) and a year of three.
constexpr std::size_t history_line_max = 85;

// The date of a block as it is stored: bytes 4-5, big-endian, pack 7 bits
// of year, 4 of month and 5 of day.
struct history_date {
  int year;
  int month;
  int day;
};

inline history_date history_block_date(
    const uint8_t block[history_block_size]) {
  return {block[4] >> 1, ((block[4] & 1) << 3) | (block[5] >> 5),
          block[5] & 0x1F};
}

// The value of a block in yen: bytes 10-11, little-endian.
inline int history_block_value(const uint8_t block[history_block_size]) {
  return block[10] | block[11] << 8;
}

// Writes the header line.
void print_history_header();

// Writes the line for BLOCK, read as the INDEX-th record.
void print_history_line(int32_t index, const uint8_t block[history_block_size]);

// The line that print_history_line writes, without its newline.
std::string format_history_line(int32_t index,
                                const uint8_t block[history_block_size]);

// Reads LINE, a record line without its newline, back into INDEX and BLOCK.
// Takes exactly the lines that print_history_line writes.  Returns true, or
// false with what is wrong with the line, naming its column, in ERROR.
bool parse_history_line(std::string_view line, int32_t &index,
                        uint8_t block[history_block_size], std::string *error);

#endif
