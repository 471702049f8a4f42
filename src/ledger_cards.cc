// SPDX-License-Identifier: MIT
#include "ledger_cards.h"

#include <cctype>

#include "outside_text.h"

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

}  // namespace

std::optional<std::string> parse_idm(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::string idm;
  for (char c : text) {
    if (!is_hex(c)) return std::nullopt;
    idm += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return idm;
}

std::string idm_text(const uint8_t idm[8]) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += digits[idm[i] >> 4];
    text += digits[idm[i] & 0xF];
  }
  return text;
}

bool valid_card_name(std::string_view name, std::string *error) {
  if (name.empty()) {
    *error = "a card's name cannot be empty";
    return false;
  }
  if (name.size() > 200) {
    *error = "a card's name is at most 200 bytes";
    return false;
  }
  if (parse_idm(name)) {
    *error = "a card's name cannot be 16 hex digits, which read as an IDm";
    return false;
  }
  if (std::string_view("=+-@").find(name[0]) != std::string_view::npos) {
    *error =
        "a card's name cannot start with = + - or @, which make a "
        "spreadsheet cell a formula";
    return false;
  }
  // escape_outside_text changes exactly the controls and the bad bytes.
  if (escape_outside_text(name) != name) {
    *error = "a card's name must be UTF-8 text without control characters";
    return false;
  }
  return true;
}

bool find_card(ledger &l, std::string_view card,
               std::optional<ledger_card> *found, std::string *error) {
  found->reset();
  std::optional<std::string> idm = parse_idm(card);
  ledger_statement s(l.db(), idm ? "SELECT id, idm, name FROM card "
                                   "WHERE idm = ?1"
                                 : "SELECT id, idm, name FROM card "
                                   "WHERE name = ?1");
  if (!s.prepared()) {
    *error = l.failure();
    return false;
  }
  s.bind(1, idm ? std::string_view(*idm) : card);
  if (s.step()) {
    ledger_card c;
    c.id = s.integer(0);
    c.idm = s.text(1);
    if (!s.is_null(2)) c.name = std::string(s.text(2));
    *found = c;
  }
  if (!s.ok()) {
    *error = l.failure();
    return false;
  }
  return true;
}

bool name_card(ledger &l, const ledger_card &card, const std::string &name,
               std::string *error) {
  ledger_statement s(l.db(), "UPDATE card SET name = ?1 WHERE id = ?2");
  if (!s.prepared()) {
    *error = l.failure();
    return false;
  }
  s.bind(1, name);
  s.bind(2, card.id);
  s.step();
  if (!s.ok()) {
    *error = l.failure();
    return false;
  }
  return true;
}

bool summarize_cards(ledger &l, std::vector<card_summary> *cards,
                     std::string *error) {
  ledger_statement s(l.db(),
                     "SELECT c.id, c.idm, c.name, count(r.block), min(r.date),"
                     " max(r.date), c.last_read"
                     " FROM card c LEFT JOIN record r ON r.card = c.id"
                     " GROUP BY c.id ORDER BY c.id");
  while (s.step()) {
    card_summary summary;
    summary.card.id = s.integer(0);
    summary.card.idm = s.text(1);
    if (!s.is_null(2)) summary.card.name = std::string(s.text(2));
    summary.records = s.integer(3);
    if (!s.is_null(4)) summary.first = std::string(s.text(4));
    if (!s.is_null(5)) summary.last = std::string(s.text(5));
    if (!s.is_null(6)) summary.last_read = s.integer(6);
    cards->push_back(std::move(summary));
  }
  if (!s.prepared() || !s.ok()) {
    *error = l.failure();
    return false;
  }
  return true;
}

bool count_records(ledger &l, const ledger_card &card, int64_t *records,
                   std::string *error) {
  ledger_statement s(l.db(), "SELECT count(*) FROM record WHERE card = ?1");
  if (s.prepared()) s.bind(1, card.id);
  if (!s.step()) {
    *error = l.failure();
    return false;
  }
  *records = s.integer(0);
  return true;
}

bool forget_card(ledger &l, const ledger_card &card, std::string *error) {
  if (!l.exec("PRAGMA secure_delete=ON", error) || !l.begin(error))
    return false;
  ledger_statement s(l.db(), "DELETE FROM card WHERE id = ?1");
  if (s.prepared()) {
    s.bind(1, card.id);
    s.step();
  }
  if (!s.prepared() || !s.ok() || !l.commit(error)) {
    if (error->empty()) *error = l.failure();
    l.rollback();
    return false;
  }
  // The deleted pages' old contents may still be in the log: copy it into
  // the file and empty it.  A reader holding an old snapshot may keep this
  // from finishing; the log is then emptied by a later command.
  l.exec("PRAGMA wal_checkpoint(TRUNCATE)", error);
  error->clear();
  return true;
}
