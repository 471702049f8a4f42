// SPDX-License-Identifier: MIT
#include "ledger_fixture.h"

#include <cstdio>

#include "listing_format.h"

namespace {

// Bytes 4-5: 7 bits of year since 2000, 4 of month, 5 of day.
void put_date(fixture_block &b, fixture_day d) {
  b[4] = static_cast<uint8_t>((d.year - 2000) << 1 | d.month >> 3);
  b[5] = static_cast<uint8_t>((d.month & 7) << 5 | d.day);
}

void put_balance_and_serial(fixture_block &b, int balance, uint32_t serial) {
  b[10] = static_cast<uint8_t>(balance & 0xFF);
  b[11] = static_cast<uint8_t>(balance >> 8);
  b[12] = static_cast<uint8_t>(serial >> 16);
  b[13] = static_cast<uint8_t>(serial >> 8);
  b[14] = static_cast<uint8_t>(serial);
}

}  // namespace

fixture_block ride_block(fixture_day day, uint8_t entry, uint8_t exit,
                         int balance, uint32_t serial) {
  fixture_block b{0x16, 0x01};  // ticket gate, fare
  put_date(b, day);
  b[6] = 0xE1;
  b[7] = entry;
  b[8] = 0xE1;
  b[9] = exit;
  put_balance_and_serial(b, balance, serial);
  return b;
}

fixture_block charge_block(fixture_day day, int balance, uint32_t serial) {
  fixture_block b{0x08, 0x02};  // ticket machine, charge
  put_date(b, day);
  put_balance_and_serial(b, balance, serial);
  return b;
}

std::vector<fixture_block> commute(uint32_t first_serial, int count,
                                   fixture_day first, int start_balance) {
  std::vector<fixture_block> blocks;
  for (int i = 0; i < count; ++i) {
    fixture_day day{first.year, first.month, first.day + i / 2};
    bool there = i % 2 == 0;
    blocks.push_back(ride_block(day, there ? 0x0A : 0x0C, there ? 0x0C : 0x0A,
                                start_balance - 198 * (i + 1),
                                first_serial + static_cast<uint32_t>(i)));
  }
  return blocks;
}

std::vector<fixture_block> years_of_use(int count) {
  std::vector<fixture_block> blocks;
  blocks.reserve(static_cast<std::size_t>(count));
  int balance = 5000;
  for (int i = 0; i < count; ++i) {
    int day_number = i / 30;
    fixture_day day{2001 + day_number / (12 * 28), 1 + day_number / 28 % 12,
                    1 + day_number % 28};
    auto serial = static_cast<uint32_t>(i);
    if (i % 40 == 39) {
      balance += 3000;
      blocks.push_back(charge_block(day, balance, serial));
      continue;
    }
    balance -= 100 + i % 7 * 20;
    if (balance < 0) balance += 10000;
    blocks.push_back(ride_block(day, static_cast<uint8_t>(i % 50),
                                static_cast<uint8_t>(i % 47), balance, serial));
  }
  return blocks;
}

std::string card_image(const std::string &idm,
                       const std::vector<fixture_block> &blocks) {
  std::string text = "system 0003\nidm " + idm +
                     "\npmm 10 0B 4B 42 84 85 D0 FF\nservice 090F\n";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    text += "block " + std::to_string(i);
    for (uint8_t byte : blocks[blocks.size() - 1 - i]) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", byte);
      text += hex;
    }
    text += '\n';
  }
  return text;
}

std::string listing(const std::vector<fixture_block> &blocks) {
  std::string text = std::string(history_header) + "\n";
  for (std::size_t i = 0; i < blocks.size(); ++i)
    text += format_history_line(static_cast<int32_t>(i),
                                blocks[blocks.size() - 1 - i].data()) +
            "\n";
  return text;
}
