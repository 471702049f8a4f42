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

  std::printf("[%02d] : ", static_cast<int>(index));
  std::printf("%02X ", block[0]);
  std::printf("%02X ", block[1]);
  std::printf("%02X", block[2]);
  std::printf("%02X ", block[3]);
  std::printf("%02d/", year);
  std::printf("%02d/", month);
  std::printf("%02d ", day);
  std::printf("%02X-%02X -> ", block[6], block[7]);
  std::printf("%02X-%02X      ", block[8], block[9]);
  std::printf("  % 6d Yen        ", value);
  std::printf("%02X%02X%02X%02X\n", block[12], block[13], block[14], block[15]);
}
