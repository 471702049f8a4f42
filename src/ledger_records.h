// SPDX-License-Identifier: MIT
// The kept records read back, oldest first, each with its amount when the
// record before it on its card (serial - 1) is kept, from whichever reading
// it came.
#ifndef SUICA_LEDGER_RECORDS_H
#define SUICA_LEDGER_RECORDS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decode_record.h"
#include "ledger_store.h"

struct kept_record {
  std::string_view idm;
  std::optional<std::string_view> card_name;
  decoded_record record;      // its index is its place in this reading
  std::optional<int> amount;  // yen: negative a cost, positive a charge
};

struct record_filter {
  std::optional<int64_t> card;
  std::optional<std::string> from, to;  // YYYY-MM-DD, both days included
};

// Calls EACH for every record that FILTER lets through, by date (records
// without one first), then card, then serial.  False, with ERROR, when the
// ledger fails or EACH returns false (ERROR then empty).
bool each_record(ledger &l, const record_filter &filter,
                 const std::function<bool(const kept_record &)> &each,
                 std::string *error);

#endif
