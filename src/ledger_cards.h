// SPDX-License-Identifier: MIT
// The cards of the ledger: found by IDm or by the name given them, named,
// summed up and forgotten.
#ifndef SUICA_LEDGER_CARDS_H
#define SUICA_LEDGER_CARDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger_store.h"

struct ledger_card {
  int64_t id = 0;
  std::string idm;  // 16 upper-case hex digits
  std::optional<std::string> name;
};

// TEXT as an IDm of 16 hex digits, in upper case; none when it is not one.
std::optional<std::string> parse_idm(std::string_view text);

// The 8 bytes of an IDm as 16 upper-case hex digits.
std::string idm_text(const uint8_t idm[8]);

// Whether NAME may name a card; false with ERROR saying why.  A name is
// shown on terminals and written into CSV cells that spreadsheets open, so
// it holds no control characters, is valid UTF-8 and starts with none of
// the characters that make a spreadsheet cell a formula (= + - @).  It is
// not 16 hex digits, which would read as an IDm.
bool valid_card_name(std::string_view name, std::string *error);

// The card that CARD (an IDm or a name) designates.  False, with ERROR,
// when the ledger fails; true with an empty optional when no such card is
// kept.
bool find_card(ledger &l, std::string_view card,
               std::optional<ledger_card> *found, std::string *error);

// Names CARD NAME, in place of any name it had.
bool name_card(ledger &l, const ledger_card &card, const std::string &name,
               std::string *error);

struct card_summary {
  ledger_card card;
  int64_t records = 0;
  std::optional<std::string> first, last;  // record dates, YYYY-MM-DD
  std::optional<int64_t> last_read;        // seconds since the epoch
};

bool summarize_cards(ledger &l, std::vector<card_summary> *cards,
                     std::string *error);

// How many records CARD has in the ledger.
bool count_records(ledger &l, const ledger_card &card, int64_t *records,
                   std::string *error);

// Deletes CARD and every record of it in one transaction, with
// secure_delete on so that their bytes are overwritten, not left free in
// the file, and the log is checkpointed into the file and emptied.
bool forget_card(ledger &l, const ledger_card &card, std::string *error);

#endif
