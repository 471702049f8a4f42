// SPDX-License-Identifier: MIT
// The ledger: an SQLite database that keeps every record read from a
// card once, opened so that it is never mistaken for another file and never
// changes a file that is not a ledger.
//
// Version 1 of the schema (PRAGMA user_version = 1, PRAGMA application_id
// = ledger_application_id):
//
//   card(id INTEGER PRIMARY KEY, idm TEXT NOT NULL UNIQUE, name TEXT UNIQUE,
//        last_read INTEGER)
//   record(card INTEGER NOT NULL REFERENCES card(id) ON DELETE CASCADE,
//          block BLOB NOT NULL, date TEXT, serial INTEGER NOT NULL,
//          balance INTEGER NOT NULL, kept INTEGER NOT NULL,
//          PRIMARY KEY (card, block)) WITHOUT ROWID
//   record_by_date(date, card, serial), record_by_serial(card, serial,
//   balance): the order of a listing, and the record before a record
//
// The manual page suica-ledger(1) says what each column holds.
#ifndef SUICA_LEDGER_STORE_H
#define SUICA_LEDGER_STORE_H

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// "SuiL": a ledger in the header's application ID field, so that file(1)
// and this program tell it from other SQLite databases.
constexpr int32_t ledger_application_id = 0x5375694C;
constexpr int ledger_schema_version = 1;

// How long a command waits for another program's transaction to end.
constexpr int ledger_busy_timeout_ms = 30000;

// A prepared statement, finalized when it goes.
class ledger_statement {
 public:
  ledger_statement(sqlite3 *db, std::string_view sql);
  ~ledger_statement();
  ledger_statement(const ledger_statement &) = delete;
  ledger_statement &operator=(const ledger_statement &) = delete;

  bool prepared() const { return statement_ != nullptr; }
  sqlite3_stmt *get() const { return statement_; }

  void bind(int index, int64_t value);
  void bind(int index, std::string_view text);
  void bind_blob(int index, const void *data, int size);
  void bind_null(int index);

  // The next row: true while there is one; false at the end or on an
  // error, which ok() then tells.
  bool step();
  bool ok() const { return ok_; }
  void reset();

  int64_t integer(int column) const;
  std::string_view text(int column) const;
  bool is_null(int column) const;
  const uint8_t *blob(int column, int *size) const;

 private:
  sqlite3_stmt *statement_ = nullptr;
  bool ok_ = true;
};

class ledger {
 public:
  enum class mode {
    create,    // made, with its folder, when it is not there
    existing,  // an error when it is not there
  };

  ledger() = default;
  ~ledger();
  ledger(const ledger &) = delete;
  ledger &operator=(const ledger &) = delete;

  // Opens the ledger at PATH.  False, with ERROR saying why in one line
  // that names the file, when there is none (mode existing), when it
  // cannot be opened, or when the file is not a ledger or a ledger of a
  // newer version: then the file is left byte for byte as it was.
  bool open(const std::string &path, mode how, std::string *error);

  sqlite3 *db() const { return db_; }
  const std::string &path() const { return path_; }

  // Runs SQL, statements without rows.  False with ERROR on failure.
  bool exec(const char *sql, std::string *error);

  // One write transaction: BEGIN IMMEDIATE, so that a second writer waits
  // for the first from the start rather than failing at its first write.
  bool begin(std::string *error) { return exec("BEGIN IMMEDIATE", error); }
  bool commit(std::string *error) { return exec("COMMIT", error); }
  void rollback();

  // How many rows the last statement added, changed or deleted.
  int changes() const;

  // "PATH: what SQLite says went wrong".
  std::string failure() const;

 private:
  bool create_or_upgrade(std::string *error);

  sqlite3 *db_ = nullptr;
  std::string path_;
};

#endif
