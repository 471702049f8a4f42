// SPDX-License-Identifier: MIT
// Suica history records made to order, as card images and as listings, for
// the ledger's tests and benchmarks.  Invented data, laid out as
// decode_record.h reads a block.
#ifndef TESTS_LEDGER_FIXTURE_H
#define TESTS_LEDGER_FIXTURE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using fixture_block = std::array<uint8_t, 16>;

struct fixture_day {
  int year, month, day;
};

// A ride through the ticket gates of line E1, from station ENTRY to EXIT.
fixture_block ride_block(fixture_day day, uint8_t entry, uint8_t exit,
                         int balance, uint32_t serial);

// A charge at a ticket machine.
fixture_block charge_block(fixture_day day, int balance, uint32_t serial);

// COUNT rides of a commuter with serials FIRST_SERIAL upward, oldest first:
// two a day (there and back, 198 yen each) from FIRST day on, the balance
// falling from START_BALANCE less 198 for the first.
std::vector<fixture_block> commute(uint32_t first_serial, int count,
                                   fixture_day first, int start_balance);

// COUNT records of years of use, oldest first, serials 0 upward: about 30
// a day (rides, with a charge every 40th record) from 2001-01-01 on, each
// day's records in one month's days 1-28 so that every date is valid.
std::vector<fixture_block> years_of_use(int count);

// A card image of a Suica with IDM ("01 02 ...") holding BLOCKS, given
// oldest first and stored newest first, as a card keeps them.
std::string card_image(const std::string &idm,
                       const std::vector<fixture_block> &blocks);

// The suica-history listing of BLOCKS, given oldest first.
std::string listing(const std::vector<fixture_block> &blocks);

#endif
