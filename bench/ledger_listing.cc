// SPDX-License-Identifier: MIT
// Writes a suica-history listing of N different records to standard output,
// newest first, for bench/ledger-runs: years of rides, about 30 a day, with
// a charge every 40th record, serials 0 upward.  Invented data.
//
//   ledger_listing N
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "listing_format.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: ledger_listing N\n", stderr);
    return 2;
  }
  int count = static_cast<int>(std::strtol(argv[1], nullptr, 10));
  std::vector<std::array<uint8_t, history_block_size>> blocks;
  int balance = 5000;
  for (int i = 0; i < count; ++i) {
    int day_number = i / 30;
    int year = 1 + day_number / (12 * 28), month = 1 + day_number / 28 % 12,
        day = 1 + day_number % 28;
    bool charge = i % 40 == 39;
    if (charge) {
      balance += 3000;
    } else {
      balance -= 100 + i % 7 * 20;
      if (balance < 0) balance += 10000;
    }
    auto serial = static_cast<uint32_t>(i);
    blocks.push_back(
        {static_cast<uint8_t>(charge ? 0x08 : 0x16),
         static_cast<uint8_t>(charge ? 0x02 : 0x01), 0, 0,
         static_cast<uint8_t>(year << 1 | month >> 3),
         static_cast<uint8_t>((month & 7) << 5 | day),
         static_cast<uint8_t>(charge ? 0 : 0xE1),
         static_cast<uint8_t>(charge ? 0 : i % 50),
         static_cast<uint8_t>(charge ? 0 : 0xE1),
         static_cast<uint8_t>(charge ? 0 : i % 47),
         static_cast<uint8_t>(balance & 0xFF),
         static_cast<uint8_t>(balance >> 8), static_cast<uint8_t>(serial >> 16),
         static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial), 0});
  }
  print_history_header();
  for (int i = 0; i < count; ++i)
    print_history_line(i,
                       blocks[static_cast<std::size_t>(count - 1 - i)].data());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
