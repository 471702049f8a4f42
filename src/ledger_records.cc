// SPDX-License-Identifier: MIT
#include "ledger_records.h"

#include <unordered_map>
#include <utility>

namespace {

struct card_names {
  std::string idm;
  std::optional<std::string> name;
};

bool load_cards(ledger &l, std::unordered_map<int64_t, card_names> *cards) {
  ledger_statement s(l.db(), "SELECT id, idm, name FROM card");
  while (s.step()) {
    card_names &c = (*cards)[s.integer(0)];
    c.idm = s.text(1);
    if (!s.is_null(2)) c.name = std::string(s.text(2));
  }
  return s.prepared() && s.ok();
}

// A record's card and serial as one key: serials are 24 bits.
int64_t serial_key(int64_t card, int64_t serial) { return card << 24 | serial; }

// Of two kept records with the same serial (which the identity rule
// allows) neither gives the next its amount.
constexpr int ambiguous = -1;

// Every record's balance by card and serial, for the whole ledger listed
// at once: one pass over the serial index, which holds the balances, where
// a lookup for each record would cost a search of the index.
bool load_balances(ledger &l, const record_filter &filter,
                   std::unordered_map<int64_t, int> *balances) {
  ledger_statement s(
      l.db(), filter.card ? "SELECT card, serial, balance FROM record"
                            " INDEXED BY record_by_serial WHERE card = ?1"
                          : "SELECT card, serial, balance FROM record"
                            " INDEXED BY record_by_serial");
  if (filter.card) s.bind(1, *filter.card);
  {
    ledger_statement count(l.db(), "SELECT count(*) FROM record");
    if (count.step())
      balances->reserve(static_cast<std::size_t>(count.integer(0)));
  }
  while (s.step()) {
    auto [at, added] = balances->try_emplace(
        serial_key(s.integer(0), s.integer(1)), static_cast<int>(s.integer(2)));
    if (!added) at->second = ambiguous;
  }
  return s.prepared() && s.ok();
}

}  // namespace

bool each_record(ledger &l, const record_filter &filter,
                 const std::function<bool(const kept_record &)> &each,
                 std::string *error) {
  std::unordered_map<int64_t, card_names> cards;
  if (!load_cards(l, &cards)) {
    *error = l.failure();
    return false;
  }
  // A span of days finds the record before each through the serial index,
  // named (without statistics SQLite would walk the card's records); the
  // whole ledger looks it up among all the balances, read first.
  bool days = filter.from || filter.to;
  std::unordered_map<int64_t, int> balances;
  if (!days && !load_balances(l, filter, &balances)) {
    *error = l.failure();
    return false;
  }
  std::string sql = "SELECT r.card, r.block, r.serial";
  if (days)
    sql +=
        ", (SELECT CASE WHEN count(*) = 1 THEN min(p.balance) ELSE -1 END"
        "  FROM record p INDEXED BY record_by_serial"
        "  WHERE p.card = r.card AND p.serial = r.serial - 1)";
  // Only the conditions asked for, so that SQLite can use the date index.
  sql += " FROM record r WHERE 1";
  if (filter.card) sql += " AND r.card = ?1";
  if (filter.from) sql += " AND r.date >= ?2";
  if (filter.to) sql += " AND r.date <= ?3";
  sql += " ORDER BY r.date, r.card, r.serial, r.block";
  ledger_statement s(l.db(), sql);
  if (!s.prepared()) {
    *error = l.failure();
    return false;
  }
  if (filter.card) s.bind(1, *filter.card);
  if (filter.from) s.bind(2, *filter.from);
  if (filter.to) s.bind(3, *filter.to);
  int32_t index = 0;
  while (s.step()) {
    int size = 0;
    const uint8_t *block = s.blob(1, &size);
    auto card = cards.find(s.integer(0));
    if (size != history_block_size || card == cards.end())
      continue;  // the schema forbids either
    kept_record k{card->second.idm, std::nullopt, decode_record(index++, block),
                  std::nullopt};
    if (card->second.name) k.card_name = *card->second.name;
    int before = ambiguous;
    if (days) {
      if (!s.is_null(3)) before = static_cast<int>(s.integer(3));
    } else if (s.integer(2) > 0) {
      auto found = balances.find(serial_key(s.integer(0), s.integer(2) - 1));
      if (found != balances.end()) before = found->second;
    }
    if (before != ambiguous) k.amount = int{k.record.balance} - before;
    if (!each(k)) {
      error->clear();
      return false;
    }
  }
  if (!s.ok()) {
    *error = l.failure();
    return false;
  }
  return true;
}
