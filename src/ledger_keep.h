// SPDX-License-Identifier: MIT
// Records kept once: a record is the card's IDm and its 16 bytes, which
// never change once the card has written them.  The serial number in bytes
// 12-14 orders the records and shows what is missing between two readings;
// it never makes two different byte strings one record, since where it
// stands is known from community sources alone.
#ifndef SUICA_LEDGER_KEEP_H
#define SUICA_LEDGER_KEEP_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger_cards.h"
#include "ledger_store.h"
#include "listing_format.h"

using history_block = std::array<uint8_t, history_block_size>;

struct keep_result {
  ledger_card card;
  int new_records = 0;
  int already_kept = 0;
  // Set when records are missing: the newest serial kept before and the
  // oldest read now, with at least one serial between them.
  std::optional<uint32_t> gap_after, gap_before;
};

// Keeps BLOCKS, read from the card IDM at NOW (seconds since the epoch),
// in one transaction: all of them or, when it fails, none.  A block of
// zeros alone holds no record and is passed over.
bool keep_records(ledger &l, const std::string &idm,
                  const std::vector<history_block> &blocks, int64_t now,
                  keep_result *result, std::string *error);

#endif
