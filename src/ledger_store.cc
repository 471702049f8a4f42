// SPDX-License-Identifier: MIT
#include "ledger_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>

#include "outside_text.h"

namespace {

// The first 16 bytes of every SQLite 3 database file (sqlite.org, "Database
// File Format", 1.3 The Database Header).
constexpr char sqlite_magic[] = "SQLite format 3";
constexpr std::size_t sqlite_header_size = 100;

constexpr const char *another_program =
    "not a ledger: an SQLite database of another program";

// Each step takes a ledger of version N to N + 1; all run in one
// transaction.
constexpr const char *upgrade_steps[] = {
    // 0 to 1: the first schema.
    "CREATE TABLE card ("
    " id INTEGER PRIMARY KEY,"
    " idm TEXT NOT NULL UNIQUE CHECK (length(idm) = 16),"
    " name TEXT UNIQUE,"
    " last_read INTEGER);"
    "CREATE TABLE record ("
    " card INTEGER NOT NULL REFERENCES card(id) ON DELETE CASCADE,"
    " block BLOB NOT NULL CHECK (length(block) = 16),"
    " date TEXT,"
    " serial INTEGER NOT NULL,"
    " balance INTEGER NOT NULL,"
    " kept INTEGER NOT NULL,"
    " PRIMARY KEY (card, block)) WITHOUT ROWID;"
    "CREATE INDEX record_by_date ON record(date, card, serial);"
    "CREATE INDEX record_by_serial ON record(card, serial, balance);",
};
static_assert(std::size(upgrade_steps) == ledger_schema_version);

std::string errno_text(int error) { return std::strerror(error); }

// A file name in a message, as a terminal may show it.
std::string shown(const std::string &path) {
  return escape_outside_text(path, outside_text_shown);
}

// Makes the folders of PATH that are missing, each 0700: a travel history
// is nobody else's business.
bool make_folders(const std::string &path, std::string *error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = shown(folder) + ": " + errno_text(errno);
      return false;
    }
  }
  return true;
}

// What the file at PATH is, from its header alone, before SQLite sees it.
enum class file_kind { missing, empty, sqlite, other };

file_kind kind_of_file(const std::string &path, std::string *error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return file_kind::missing;
    *error = shown(path) + ": " + errno_text(errno);
    return file_kind::other;
  }
  char header[sqlite_header_size];
  std::size_t got = 0;
  while (got < sizeof header) {
    ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = shown(path) + ": " + errno_text(errno);
      ::close(fd);
      return file_kind::other;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0) return file_kind::empty;
  if (got < sizeof header ||
      std::memcmp(header, sqlite_magic, sizeof sqlite_magic) != 0) {
    *error = shown(path) + ": not a ledger: not an SQLite database";
    return file_kind::other;
  }
  // The application ID, big-endian at offset 68: another program's
  // database is told from its header alone, without opening it.
  uint32_t application_id = 0;
  for (int i = 68; i < 72; ++i)
    application_id = application_id << 8 | static_cast<uint8_t>(header[i]);
  if (application_id != 0 && application_id != ledger_application_id) {
    *error = shown(path) + ": " + another_program;
    return file_kind::other;
  }
  return file_kind::sqlite;
}

// The new file, 0600 whatever the umask allows more of.
bool create_file(const std::string &path, std::string *error) {
  if (!make_folders(path, error)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) {
    *error = shown(path) + ": " + errno_text(errno);
    return false;
  }
  if (fd >= 0) ::close(fd);
  return true;
}

struct schema_state {
  int64_t application_id = 0;
  int64_t version = 0;
  int64_t objects = 0;  // tables, indexes, views and triggers
};

// All three in one statement, so that they come from one snapshot of the
// file even while another program makes the schema.
bool read_schema_state(sqlite3 *db, schema_state *state) {
  ledger_statement s(
      db,
      "SELECT (SELECT application_id FROM pragma_application_id),"
      " (SELECT user_version FROM pragma_user_version),"
      " (SELECT count(*) FROM sqlite_master)");
  if (!s.step()) return false;
  state->application_id = s.integer(0);
  state->version = s.integer(1);
  state->objects = s.integer(2);
  return true;
}

// Whether STATE is a ledger this program can use, or an empty database
// that it may make one; else ERROR says what the file is.
bool usable(const schema_state &state, const std::string &path,
            std::string *error) {
  if (state.application_id == 0 && state.version == 0 && state.objects == 0)
    return true;
  if (state.application_id != ledger_application_id) {
    *error = shown(path) + ": " + another_program;
    return false;
  }
  // Our application id with a version below 0 was never written by us.
  if (state.version < 0) {
    *error = shown(path) + ": " + another_program;
    return false;
  }
  if (state.version > ledger_schema_version) {
    *error = shown(path) + ": a ledger of a newer version (" +
             std::to_string(state.version) + "; this suica-ledger knows " +
             std::to_string(ledger_schema_version) +
             " and older): use a newer suica-ledger";
    return false;
  }
  return true;
}

// Looks at the SQLite file at PATH through a read-only connection, which
// writes nothing into it (beside a file in WAL mode SQLite may leave its
// empty log and shared-memory files).
bool inspect(const std::string &path, std::string *error) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  schema_state state;
  bool read = rc == SQLITE_OK &&
              sqlite3_busy_timeout(db, ledger_busy_timeout_ms) == SQLITE_OK &&
              read_schema_state(db, &state);
  if (!read)
    *error = shown(path) + ": not a ledger: SQLite cannot read it (" +
             (db ? sqlite3_errmsg(db) : "out of memory") + ")";
  sqlite3_close(db);
  return read && usable(state, path, error);
}

// WAL: readers never wait for the writer, and a write is one append to the
// log.  Changed outside any transaction, once per file.  The change reads
// the file, then writes it: SQLite does not wait for another writer there
// (its busy handler would deadlock on the read lock held), so the wait is
// ours, as long as the busy time-out.
bool switch_to_wal(sqlite3 *db) {
  constexpr auto pause = std::chrono::milliseconds(20);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(ledger_busy_timeout_ms);
  for (;;) {
    {
      ledger_statement wal(db, "PRAGMA journal_mode=WAL");
      if (wal.step() && wal.text(0) == "wal") return true;
    }
    if ((sqlite3_errcode(db) & 0xFF) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

ledger_statement::ledger_statement(sqlite3 *db, std::string_view sql) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                         &statement_, nullptr) != SQLITE_OK) {
    statement_ = nullptr;
    ok_ = false;
  }
}

ledger_statement::~ledger_statement() { sqlite3_finalize(statement_); }

void ledger_statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

void ledger_statement::bind(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.data(),
                    static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void ledger_statement::bind_blob(int index, const void *data, int size) {
  sqlite3_bind_blob(statement_, index, data, size, SQLITE_TRANSIENT);
}

void ledger_statement::bind_null(int index) {
  sqlite3_bind_null(statement_, index);
}

bool ledger_statement::step() {
  if (!statement_) return false;
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) ok_ = false;
  return false;
}

void ledger_statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

int64_t ledger_statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string_view ledger_statement::text(int column) const {
  const unsigned char *text = sqlite3_column_text(statement_, column);
  if (!text) return {};
  return {reinterpret_cast<const char *>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool ledger_statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

const uint8_t *ledger_statement::blob(int column, int *size) const {
  const void *data = sqlite3_column_blob(statement_, column);
  *size = sqlite3_column_bytes(statement_, column);
  return static_cast<const uint8_t *>(data);
}

ledger::~ledger() { sqlite3_close(db_); }

std::string ledger::failure() const {
  return shown(path_) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

bool ledger::exec(const char *sql, std::string *error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
    return true;
  *error = failure();
  return false;
}

void ledger::rollback() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int ledger::changes() const { return sqlite3_changes(db_); }

bool ledger::open(const std::string &path, mode how, std::string *error) {
  path_ = path;
  // The file is judged before SQLite may write a byte to it: a foreign
  // file must not gain a journal, a WAL header or a schema.
  switch (kind_of_file(path, error)) {
    case file_kind::missing:
      if (how == mode::existing) {
        *error = shown(path) +
                 ": no ledger yet: \"suica-ledger read\" or "
                 "\"suica-ledger import\" makes it";
        return false;
      }
      if (!create_file(path, error)) return false;
      break;
    case file_kind::empty:  // ours, made by a program that was stopped
      break;
    case file_kind::sqlite:
      if (!inspect(path, error)) return false;
      break;
    case file_kind::other:
      return false;
  }

  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = failure();
    return false;
  }
  sqlite3_busy_timeout(db_, ledger_busy_timeout_ms);
  sqlite3_extended_result_codes(db_, 1);
  // Until the file is known to be a ledger, closing must not copy another
  // program's log into it.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  schema_state state;
  if (!read_schema_state(db_, &state)) {
    *error = failure();
    return false;
  }
  if (!usable(state, path_, error)) return false;
  if (!switch_to_wal(db_)) {
    *error = failure();
    return false;
  }
  // Pages read through a memory map rather than copied by read(): listing
  // a large ledger reads every page once.
  if (!exec("PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456", error))
    return false;
  if (state.version < ledger_schema_version && !create_or_upgrade(error))
    return false;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return true;
}

// In one transaction, and after looking again inside it: another program
// may have made the schema meanwhile.
bool ledger::create_or_upgrade(std::string *error) {
  if (!begin(error)) return false;
  schema_state state;
  if (!read_schema_state(db_, &state)) {
    *error = failure();
    rollback();
    return false;
  }
  if (!usable(state, path_, error)) {
    rollback();
    return false;
  }
  for (auto step = state.version; step < ledger_schema_version; ++step) {
    if (!exec(upgrade_steps[step], error)) {
      rollback();
      return false;
    }
  }
  std::string stamp =
      "PRAGMA application_id=" + std::to_string(ledger_application_id) +
      ";PRAGMA user_version=" + std::to_string(ledger_schema_version);
  if (!exec(stamp.c_str(), error) || !commit(error)) {
    rollback();
    return false;
  }
  return true;
}
