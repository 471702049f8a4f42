// SPDX-License-Identifier: MIT
#include "ledger_keep.h"

#include <algorithm>
#include <cstdio>

#include "decode_record.h"

namespace {

bool all_zero(const history_block &block) {
  return std::all_of(block.begin(), block.end(),
                     [](uint8_t b) { return b == 0; });
}

// YYYY-MM-DD, or none.
std::optional<std::string> date_text(const decoded_record &r) {
  if (!r.date) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.date->year,
                r.date->month, r.date->day);
  return std::string(text);
}

// The card's row, made when the card is new.
bool card_row(ledger &l, const std::string &idm, int64_t now,
              ledger_card *card) {
  ledger_statement add(l.db(),
                       "INSERT INTO card(idm, last_read) VALUES (?1, ?2)"
                       " ON CONFLICT(idm) DO UPDATE SET last_read = ?2");
  if (!add.prepared()) return false;
  add.bind(1, idm);
  add.bind(2, now);
  add.step();
  if (!add.ok()) return false;
  ledger_statement find(l.db(), "SELECT id, name FROM card WHERE idm = ?1");
  if (!find.prepared()) return false;
  find.bind(1, idm);
  if (!find.step()) return false;
  card->id = find.integer(0);
  card->idm = idm;
  if (!find.is_null(1)) card->name = std::string(find.text(1));
  return true;
}

bool newest_serial(ledger &l, int64_t card, std::optional<uint32_t> *serial) {
  ledger_statement s(
      l.db(),
      "SELECT max(serial) FROM record INDEXED BY record_by_serial"
      " WHERE card = ?1");
  if (!s.prepared()) return false;
  s.bind(1, card);
  if (!s.step()) return false;
  if (!s.is_null(0)) *serial = static_cast<uint32_t>(s.integer(0));
  return true;
}

bool keep_in_transaction(ledger &l, const std::string &idm,
                         const std::vector<history_block> &blocks, int64_t now,
                         keep_result *result) {
  if (!card_row(l, idm, now, &result->card)) return false;
  std::optional<uint32_t> newest_before;
  if (!newest_serial(l, result->card.id, &newest_before)) return false;

  ledger_statement insert(
      l.db(),
      "INSERT INTO record(card, block, date, serial, balance, kept)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
  if (!insert.prepared()) return false;
  std::optional<uint32_t> oldest_read;
  for (const history_block &block : blocks) {
    if (all_zero(block)) continue;
    decoded_record r = decode_record(0, block.data());
    oldest_read = std::min(oldest_read.value_or(r.serial), r.serial);
    insert.bind(1, result->card.id);
    insert.bind_blob(2, block.data(), history_block_size);
    if (std::optional<std::string> date = date_text(r))
      insert.bind(3, *date);
    else
      insert.bind_null(3);
    insert.bind(4, int64_t{r.serial});
    insert.bind(5, int64_t{r.balance});
    insert.bind(6, now);
    insert.step();
    if (!insert.ok()) return false;
    if (l.changes() > 0)
      ++result->new_records;
    else
      ++result->already_kept;
    insert.reset();
  }
  if (newest_before && oldest_read && *oldest_read > *newest_before + 1) {
    result->gap_after = newest_before;
    result->gap_before = oldest_read;
  }
  return true;
}

}  // namespace

bool keep_records(ledger &l, const std::string &idm,
                  const std::vector<history_block> &blocks, int64_t now,
                  keep_result *result, std::string *error) {
  *result = keep_result{};
  if (!l.begin(error)) return false;
  if (!keep_in_transaction(l, idm, blocks, now, result)) {
    *error = l.failure();
    l.rollback();
    return false;
  }
  if (l.commit(error)) return true;
  l.rollback();
  return false;
}
