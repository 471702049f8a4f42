// SPDX-License-Identifier: MIT
#include "ledger_records.h"

bool each_record(ledger &l, const record_filter &filter,
                 const std::function<bool(const kept_record &)> &each,
                 std::string *error) {
  // Only the conditions asked for, so that SQLite can use the date index
  // for a month.  The record before is found through the serial index,
  // named: without statistics SQLite would walk the card's records.  Of two
  // kept records with the same serial (which the identity rule allows) neither
  // gives the next its amount.
  std::string sql =
      "SELECT c.idm, c.name, r.block,"
      " (SELECT CASE WHEN count(*) = 1 THEN min(p.balance) END"
      "  FROM record p INDEXED BY record_by_serial"
      "  WHERE p.card = r.card AND p.serial = r.serial - 1)"
      " FROM record r JOIN card c ON c.id = r.card WHERE 1";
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
    const uint8_t *block = s.blob(2, &size);
    if (size != history_block_size) continue;  // the schema forbids it
    kept_record k{s.text(0), std::nullopt, decode_record(index++, block),
                  std::nullopt};
    if (!s.is_null(1)) k.card_name = s.text(1);
    if (!s.is_null(3))
      k.amount = int{k.record.balance} - static_cast<int>(s.integer(3));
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
