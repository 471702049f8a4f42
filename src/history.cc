// SPDX-License-Identifier: MIT
#include "history.h"

#include <cstdio>

void print_history_header() { std::puts("*** Suica Value ***"); }

void print_history_line(int32_t index,
                        const uint8_t block[history_block_size]) {
  // Bytes 4-5 pack the date big-endian: 7 bits of year, 4 of month, 5 of day.
  int year = block[4] >> 1;
  int month = ((block[4] & 1) << 3) | (block[5] >> 5);
  int day = block[5] & 0x1F;
  // Bytes 10-11 hold the value in yen, little-endian.
  int value = block[10] | block[11] << 8;

  // The twelve pieces of the line, one after another, in one call.
  std::printf(
      "[%02d] : "
      "%02X "
      "%02X "
      "%02X"
      "%02X "
      "%02d/"
      "%02d/"
      "%02d "
      "%02X-%02X -> "
      "%02X-%02X      "
      "  % 6d Yen        "
      "%02X%02X%02X%02X\n",
      static_cast<int>(index), block[0], block[1], block[2], block[3], year,
      month, day, block[6], block[7], block[8], block[9], value, block[12],
      block[13], block[14], block[15]);
}
