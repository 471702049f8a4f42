// SPDX-License-Identifier: MIT
// What a history block says, one record of each kind, and the amount that a
// record and the one after it give.
#include "decode_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using block_bytes = std::array<uint8_t, history_block_size>;

// A block of TERMINAL and PROCESS on DATE (bytes 4-5), with bytes 6-9, the
// BALANCE and the SERIAL number.
block_bytes block_of(uint8_t terminal, uint8_t process, uint16_t date,
                     std::array<uint8_t, 4> codes, uint16_t balance,
                     uint32_t serial) {
  return {terminal,
          process,
          0,
          0,
          static_cast<uint8_t>(date >> 8),
          static_cast<uint8_t>(date),
          codes[0],
          codes[1],
          codes[2],
          codes[3],
          static_cast<uint8_t>(balance),
          static_cast<uint8_t>(balance >> 8),
          static_cast<uint8_t>(serial >> 16),
          static_cast<uint8_t>(serial >> 8),
          static_cast<uint8_t>(serial),
          0};
}

// Bytes 4-5 of a date: 7 bits of year from 2000, 4 of month, 5 of day.
constexpr uint16_t date_of(int year, int month, int day) {
  return static_cast<uint16_t>((year - 2000) << 9 | month << 5 | day);
}

constexpr uint16_t nov19 = date_of(2026, 11, 19);
constexpr std::array<uint8_t, 4> stations = {0xE1, 0x0C, 0xE1, 0x0A};
// 14:35 in bytes 6-7 (5 bits hour, 6 bits minute), a terminal in 8-9.
constexpr std::array<uint8_t, 4> at_1435 = {14 << 3 | 35 >> 3,
                                            (35 & 7) << 5 | 0x11, 0x12, 0x34};

// What is expected of BLOCK, and of the amount when OLDER is the record
// after it.
struct decode_case {
  const char *name;
  const char *date;           // "" when none
  const char *time;           // "" when none
  const char *terminal_name;  // null when not known
  const char *process_name;   // null when not known
  std::optional<int> amount;
  uint8_t process;
  bool cash;
  block_bytes block;
  std::optional<block_bytes> older;  // the record after it, if any
};

void PrintTo(const decode_case &c, std::ostream *os) { *os << c.name; }

std::string name_or_none(const char *name) { return name ? name : "(none)"; }

const decode_case decode_cases[] = {
    {"fare_at_a_gate", "2026-11-19", "", "ticket gate", "fare", -198, 0x01,
     false, block_of(0x16, 0x01, nov19, stations, 1098, 275),
     block_of(0x16, 0x01, nov19, stations, 1296, 274)},
    {"charge_at_a_ticket_machine", "2026-11-19", "", "ticket machine", "charge",
     3000, 0x02, false, block_of(0x08, 0x02, nov19, {}, 3246, 264),
     block_of(0x16, 0x01, nov19, stations, 246, 263)},
    {"ticket_bought", "2026-11-19", "", "ticket machine", "ticket", -200, 0x03,
     false, block_of(0x12, 0x03, nov19, stations, 800, 9),
     block_of(0x12, 0x03, nov19, stations, 1000, 8)},
    {"fare_adjustment", "2026-11-19", "", "fare adjustment machine",
     "fare adjustment", -100, 0x04, false,
     block_of(0x03, 0x04, nov19, stations, 900, 9),
     block_of(0x16, 0x01, nov19, stations, 1000, 8)},
    {"new_card", "2026-11-19", "", "ticket machine", "new card", std::nullopt,
     0x07, false, block_of(0x07, 0x07, nov19, {}, 0, 1), std::nullopt},
    {"bus_fare_0D", "2026-11-19", "", "on-board terminal", "bus fare", -220,
     0x0D, false, block_of(0x05, 0x0D, nov19, {0x12, 0x34, 0x56, 0x78}, 780, 5),
     block_of(0x05, 0x0D, nov19, {}, 1000, 4)},
    {"bus_fare_0F", "2026-11-19", "", "on-board terminal", "bus fare",
     std::nullopt, 0x0F, false, block_of(0x05, 0x0F, nov19, {}, 780, 5),
     std::nullopt},
    {"automatic_charge_gate_unnamed_in_one_source_only", "2026-11-19", "",
     nullptr, "automatic charge", 3000, 0x14, false,
     block_of(0x17, 0x14, nov19, stations, 3000, 7),
     block_of(0x16, 0x01, nov19, stations, 0, 6)},
    {"purchase_at_a_shop_with_its_time", "2026-11-19", "14:35", "shop terminal",
     "purchase", -150, 0x46, false,
     block_of(0xC7, 0x46, nov19, at_1435, 850, 12),
     block_of(0x16, 0x01, nov19, stations, 1000, 11)},
    {"purchase_from_a_vending_machine_paid_partly_in_cash", "2026-11-19",
     "14:35", "vending machine", "purchase", -100, 0x46, true,
     block_of(0xC8, 0xC6, nov19, at_1435, 0, 12),
     block_of(0x16, 0x01, nov19, stations, 100, 11)},
    {"charge_at_a_shop_till", "2026-11-19", "14:35", "shop terminal",
     "charge at a shop", std::nullopt, 0x49, false,
     block_of(0xC7, 0x49, nov19, at_1435, 2000, 3), std::nullopt},
    {"purchase_cancelled", "2026-11-19", "14:35", "shop terminal",
     "purchase cancelled", 150, 0x4A, false,
     block_of(0xC7, 0x4A, nov19, at_1435, 1000, 3),
     block_of(0xC7, 0x46, nov19, at_1435, 850, 2)},
    {"shop_time_out_of_range", "2026-11-19", "", "shop terminal", "purchase",
     std::nullopt, 0x46, false,
     block_of(0xC7, 0x46, nov19, {24 << 3, 0, 0, 0}, 0, 3), std::nullopt},
    {"unknown_codes_stay_numbers_with_the_cash_bit", "2026-11-19", "", nullptr,
     nullptr, std::nullopt, 0x05, true,
     block_of(0x1F, 0x85, nov19, stations, 500, 3), std::nullopt},
    {"a_shop_use_without_a_name_paid_partly_in_cash", "2026-11-19", "14:35",
     "shop terminal", nullptr, std::nullopt, 0x4B, true,
     block_of(0xC7, 0xCB, nov19, at_1435, 500, 3), std::nullopt},
    {"month_13_is_no_date", "", "", "ticket gate", "fare", std::nullopt, 0x01,
     false, block_of(0x16, 0x01, date_of(2026, 13, 1), {}, 0, 1), std::nullopt},
    {"day_0_is_no_date", "", "", "ticket gate", "fare", std::nullopt, 0x01,
     false, block_of(0x16, 0x01, date_of(2026, 1, 0), {}, 0, 1), std::nullopt},
    {"29_February_of_a_leap_year", "2028-02-29", "", "ticket gate", "fare",
     std::nullopt, 0x01, false,
     block_of(0x16, 0x01, date_of(2028, 2, 29), {}, 0, 1), std::nullopt},
    {"29_February_of_another_year", "", "", "ticket gate", "fare", std::nullopt,
     0x01, false, block_of(0x16, 0x01, date_of(2026, 2, 29), {}, 0, 1),
     std::nullopt},
    {"a_gap_in_the_serial_numbers_amount_unknown", "2026-11-19", "",
     "ticket gate", "fare", std::nullopt, 0x01, false,
     block_of(0x16, 0x01, nov19, stations, 1098, 275),
     block_of(0x16, 0x01, nov19, stations, 1296, 273)},
    {"serial_numbers_read_big_endian_across_bytes_12_14", "2026-11-19", "",
     "ticket gate", "fare", -198, 0x01, false,
     block_of(0x16, 0x01, nov19, stations, 1098, 0x010000),
     block_of(0x16, 0x01, nov19, stations, 1296, 0x00FFFF)},
};

class DecodeRecord : public testing::TestWithParam<decode_case> {};

TEST_P(DecodeRecord, SaysWhatTheBlockHolds) {
  const decode_case &c = GetParam();
  decoded_record r = decode_record(3, c.block.data());
  char text[16] = "";
  if (r.date)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.date->year,
                  r.date->month, r.date->day);
  EXPECT_STREQ(text, c.date);
  text[0] = '\0';
  if (r.time)
    std::snprintf(text, sizeof text, "%02d:%02d", r.time->hour, r.time->minute);
  EXPECT_STREQ(text, c.time);
  EXPECT_EQ(name_or_none(r.terminal_name), name_or_none(c.terminal_name));
  EXPECT_EQ(r.terminal, c.block[0]);
  EXPECT_EQ(r.process, c.process);
  EXPECT_EQ(name_or_none(r.process_name), name_or_none(c.process_name));
  EXPECT_EQ(r.cash, c.cash);
  EXPECT_EQ(r.balance, c.block[10] | c.block[11] << 8);
  EXPECT_EQ(r.index, 3);
  std::optional<int> amount;
  if (c.older) amount = record_amount(r, decode_record(4, c.older->data()));
  EXPECT_EQ(amount, c.amount);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeRecord, testing::ValuesIn(decode_cases),
                         [](const testing::TestParamInfo<decode_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
