// SPDX-License-Identifier: MIT
// The ledger under programs that run at once or are killed: four reads into
// one new ledger all finish, one record imported twice at once is kept
// once, and an import killed midway leaves the ledger whole, with none of
// its records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ledger_fixture.h"
#include "tool_runner.h"

// POSIX names environ in no header (glibc does with _GNU_SOURCE).
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

const std::vector<std::string> no_tables = {"XDG_DATA_HOME=/nonexistent",
                                            "XDG_DATA_DIRS=/nonexistent"};

std::string write_temp(const std::string &name, const std::string &text) {
  std::string path = temp_path(name);
  write_file(path, text);
  return path;
}

// What SQLite says of the ledger at PATH: integrity_check's answer and the
// number of records kept.
struct ledger_state {
  std::string integrity;
  long long records = -1;
};

ledger_state look_at(const std::string &path) {
  ledger_state state;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      state.integrity =
          reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM record", -1, &s,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      state.records = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return state;
}

// Runs the tool with ARGS in each of COUNT threads at once.
std::vector<tool_result> at_once(
    const std::vector<std::vector<std::string>> &runs) {
  std::vector<tool_result> results(runs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] {
      results[i] = run_tool(SUICA_LEDGER_TOOL, runs[i], no_tables);
    });
  for (std::thread &t : threads) t.join();
  return results;
}

TEST(AtOnce, FourReadsIntoOneNewLedgerAllFinish) {
  std::string ledger = temp_path("ledger") + "/ledger.sqlite";
  std::vector<std::vector<std::string>> runs;
  for (int card = 0; card < 4; ++card) {
    std::string idm = "01 02 03 04 05 06 07 0" + std::to_string(card);
    std::string file = write_temp(
        "card", card_image(idm, commute(0x100, 20, {2026, 11, 2}, 10000)));
    runs.push_back({"--ledger", ledger, "read", file});
  }
  for (const tool_result &r : at_once(runs)) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(": 20 new records, 0 already kept\n")) << r.out;
  }
  ledger_state state = look_at(ledger);
  EXPECT_EQ(state.integrity, "ok");
  EXPECT_EQ(state.records, 80);
}

TEST(AtOnce, OneRecordImportedTwiceIsKeptOnce) {
  std::string ledger = temp_path("ledger") + "/ledger.sqlite";
  std::string file =
      write_temp("listing", listing(commute(0x100, 20, {2026, 11, 2}, 10000)));
  std::vector<std::string> import = {
      "--ledger", ledger, "import", "--card", "0102030405060700", file};
  std::vector<tool_result> results = at_once({import, import, import, import});
  int first = 0;
  for (const tool_result &r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.out == "0102030405060700: 20 new records, 0 already kept\n")
      ++first;
    else
      EXPECT_EQ(r.out, "0102030405060700: 0 new records, 20 already kept\n");
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(look_at(ledger).records, 20);
}

off_t size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

TEST(Killed, AnImportKilledMidwayKeepsNoneAndTheLedgerIsWhole) {
  constexpr int records = 100000;
  std::string ledger = temp_path("ledger") + "/ledger.sqlite";
  std::string file = write_temp("listing", listing(years_of_use(records)));
  std::vector<std::string> args = {
      SUICA_LEDGER_TOOL, "--ledger",         ledger, "import",
      "--card",          "0102030405060700", file};
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Midway: the transaction's pages have begun to spill into the log, well
  // past what making the schema writes.
  bool ended = false;
  while (size_of(ledger + "-wal") < (1 << 20)) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ended) << "the import ended before it could be killed";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  ledger_state state = look_at(ledger);
  EXPECT_EQ(state.integrity, "ok");
  EXPECT_EQ(state.records, 0);
  // The next import finds the ledger as it was, and keeps them all.
  tool_result again = run_tool(
      SUICA_LEDGER_TOOL, std::vector<std::string>(args.begin() + 1, args.end()),
      no_tables);
  EXPECT_EQ(again.out,
            "0102030405060700: 100000 new records, 0 already kept\n");
  EXPECT_EQ(again.status, 0) << again.err;
  state = look_at(ledger);
  EXPECT_EQ(state.integrity, "ok");
  EXPECT_EQ(state.records, records);
}

}  // namespace
