// SPDX-License-Identifier: MIT
// The built suica-ledger as a user runs it: cards read from card files and
// listings imported, each record kept once; the gap line; amounts across
// readings; the month's statement; bad listings and foreign ledgers left
// untouched; where the ledger is and its modes; names; forget; statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "listing_format.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR "/ledger";

// No station table of this machine's may be found.
const std::vector<std::string> no_tables = {"XDG_DATA_HOME=/nonexistent",
                                            "XDG_DATA_DIRS=/nonexistent",
                                            "SUICA_LEDGER="};

// The IDm of the fixture cards, as card images and the tool write it.
const std::string idm_spaced = "01 02 03 04 05 06 07 AA";
const std::string idm = "01020304050607AA";
const std::string commuter_idm = "01010A108E1B623C";

std::string write_temp(const std::string &name, const std::string &text) {
  std::string path = temp_path(name);
  write_file(path, text);
  return path;
}

std::vector<fixture_block> slice(const std::vector<fixture_block> &all,
                                 std::size_t from, std::size_t to) {
  return {all.begin() + static_cast<std::ptrdiff_t>(from),
          all.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A ledger of the test's own, in a folder that the tool makes.
struct ledger_file {
  std::string folder = temp_path("ledger");
  std::string path = folder + "/ledger.sqlite";

  tool_result run(std::vector<std::string> args,
                  std::vector<std::string> env = {}) const {
    args.insert(args.begin(), {"--ledger", path});
    env.insert(env.begin(), no_tables.begin(), no_tables.end());
    return run_tool(SUICA_LEDGER_TOOL, args, env);
  }
  tool_result read_card(const std::string &card_file) const {
    return run({"read", card_file});
  }
  tool_result read_blocks(const std::vector<fixture_block> &blocks) const {
    return read_card(write_temp("card", card_image(idm_spaced, blocks)));
  }
};

std::vector<std::vector<std::string>> csv_rows(const std::string &csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with('\r')) line.pop_back();
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, ',')) cells.push_back(cell);
    if (line.ends_with(',')) cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

// The amount column of list --csv, each row's, oldest first ("" unknown).
std::vector<std::string> amounts(const ledger_file &l) {
  tool_result r = l.run({"list", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> column;
  auto rows = csv_rows(r.out);
  for (std::size_t i = 1; i < rows.size(); ++i) column.push_back(rows[i][10]);
  return column;
}

std::string summary(const std::string &card, int added, int kept) {
  return card + ": " + std::to_string(added) + " new records, " +
         std::to_string(kept) + " already kept\n";
}

TEST(Identity, OverlappingReadingsKeepEachRecordOnce) {
  ledger_file l;
  auto all = commute(0x100, 25, {2026, 11, 2}, 10000);
  tool_result first = l.read_blocks(slice(all, 0, 20));
  EXPECT_EQ(first.out, summary(idm, 20, 0));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  tool_result later = l.read_blocks(slice(all, 5, 25));
  EXPECT_EQ(later.out, summary(idm, 5, 15));
  EXPECT_EQ(later.err, "");  // an overlap says nothing of a gap
  EXPECT_EQ(later.status, 0);
  // Every amount is known but the oldest's, across the two readings.
  std::vector<std::string> expected(25, "-198");
  expected[0] = "";
  EXPECT_EQ(amounts(l), expected);
}

TEST(Identity, ListingsAndReadingsKeepOneRecord) {
  ledger_file l;
  auto blocks = commute(0x100, 20, {2026, 11, 2}, 10000);
  tool_result imported =
      l.run({"import", "--card", idm, write_temp("listing", listing(blocks))});
  EXPECT_EQ(imported.out, summary(idm, 20, 0));
  EXPECT_EQ(imported.status, 0);
  tool_result read = l.read_blocks(blocks);
  EXPECT_EQ(read.out, summary(idm, 0, 20));
  EXPECT_EQ(read.status, 0);
  // The same listing again, with CR LF line ends, through standard input,
  // for the card by the IDm in lower case.
  std::string crlf;
  for (char c : listing(blocks))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string path = write_temp("listing-crlf", crlf);
  tool_result again = run_program(
      "/bin/sh",
      {"-c", "\"$0\" --ledger \"$1\" import --card 01020304050607aa - < \"$2\"",
       SUICA_LEDGER_TOOL, l.path, path});
  EXPECT_EQ(again.out, summary(idm, 0, 20));
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.status, 0);
}

TEST(Identity, TheSameSerialWithOtherBytesIsAnotherRecord) {
  ledger_file l;
  auto blocks = commute(0x100, 3, {2026, 11, 2}, 10000);
  EXPECT_EQ(l.read_blocks(blocks).out, summary(idm, 3, 0));
  blocks[2][10] ^= 0x01;  // the newest record's balance, serial unchanged
  EXPECT_EQ(l.read_blocks(blocks).out, summary(idm, 1, 2));
  // Both kept; neither of two records with one serial gives an amount.
  EXPECT_EQ(amounts(l).size(), 4u);
}

TEST(Gap, MissingRecordsAreToldOnceAndTheirNeighbourHasNoAmount) {
  ledger_file l;
  auto all = commute(0x100, 45, {2026, 11, 2}, 20000);
  EXPECT_EQ(l.read_blocks(slice(all, 0, 20)).status, 0);
  tool_result later = l.read_blocks(slice(all, 25, 45));
  EXPECT_EQ(later.out, summary(idm, 20, 0));
  EXPECT_EQ(later.err,
            "suica-ledger: " + idm +
                ": 5 records missing between serial 275 and 281: the card "
                "keeps only its last 20; read it more often\n");
  EXPECT_EQ(later.status, 0);
  std::vector<std::string> got = amounts(l);
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[19], "-198");
  EXPECT_EQ(got[20], "");  // the first after the gap
  EXPECT_EQ(got[21], "-198");
}

TEST(Read, ManyBlocksACommandAndTheRefusalAtTheEnd) {
  ledger_file l;
  std::string trace = temp_path("trace");
  tool_result r =
      l.run({"read", examples + "/commuter.card"}, {"PASORI_TRACE=" + trace});
  EXPECT_EQ(r.out, summary(commuter_idm, 20, 0));
  EXPECT_EQ(r.err, "");
  std::string notes;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("# reading")) notes += line + "\n";
  EXPECT_EQ(notes,
            "# reading 15 blocks of service 090F\n"
            "# reading 5 blocks of service 090F\n"
            "# reading 1 blocks of service 090F\n");
}

TEST(Read, StatusesOfNoCardAndNoReader) {
  ledger_file l;
  tool_result other = l.read_card(TEST_DATA_DIR "/other-system.card");
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "suica-ledger: no Suica card on the reader\n");
  EXPECT_EQ(other.status, 3);
  // Waited for: the card is there at once; no Suica card comes in time.
  EXPECT_EQ(l.run({"read", "--wait", "5", examples + "/commuter.card"}).out,
            summary(commuter_idm, 20, 0));
  tool_result waited =
      l.run({"read", "--wait", "1", TEST_DATA_DIR "/other-system.card"});
  EXPECT_EQ(waited.err, "suica-ledger: no Suica card on the reader\n");
  EXPECT_EQ(waited.status, 3);
  tool_result missing = l.read_card(temp_path("no-such-card"));
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("pasori: ")) << missing.err;
  EXPECT_EQ(missing.status, 1);
}

// The month's statement of examples/commuter.card, kept through its
// listing: 19 rides and a charge, the oldest ride's fare unknown.
struct report_case {
  const char *name;
  std::vector<std::string> args;
  const char *expected;  // file in tests/data/ledger
};

void PrintTo(const report_case &c, std::ostream *os) { *os << c.name; }

class Report : public testing::TestWithParam<report_case> {};

TEST_P(Report, MatchesExpectedFile) {
  ledger_file l;
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  ASSERT_EQ(l.run({"name", commuter_idm, "commute"}).status, 0);
  tool_result r = l.run(GetParam().args);
  EXPECT_EQ(r.out, read_file(data + "/" + GetParam().expected));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commuter, Report,
    testing::Values(
        report_case{"table", {"report", "--month", "2026-11"}, "report.txt"},
        report_case{
            "csv", {"report", "--month", "2026-11", "--csv"}, "report.csv"},
        report_case{"stations",
                    {"report", "--month", "2026-11", "--card", "commute",
                     "--stations", data + "/stations.csv"},
                    "report-named.txt"},
        report_case{"other_month",
                    {"report", "--month", "2026-10"},
                    "report-empty.txt"},
        report_case{
            "list_csv",
            {"list", "--csv", "--from", "2026-11-18", "--to", "2026-11-19"},
            "list.csv"},
        report_case{
            "list_json",
            {"list", "--json", "--card", "commute", "--month", "2026-11"},
            "list.jsonl"}),
    [](const testing::TestParamInfo<report_case> &info) {
      return info.param.name;
    });

TEST(Report, HtmlIsOnePageOfItsOwnWithNamesEscaped) {
  ledger_file l;
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  ASSERT_EQ(l.run({"name", commuter_idm, "Ann's <card>"}).status, 0);
  std::string page = temp_path("report.html");
  tool_result r = l.run({"report", "--month", "2026-11", "--html", page,
                         "--stations", data + "/stations.csv"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::string html = read_file(page);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  // The month of one card is that card's, its name escaped.
  EXPECT_NE(html.find("<h1>Transport expenses, November 2026, Ann&#39;s "
                      "&lt;card&gt;</h1>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>&lt;Kita&gt; &amp; &quot;北&quot;</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>Total</td><td colspan=\"4\">19 rides</td>"
                      "<td class=\"fare\">3534</td>"),
            std::string::npos);
  for (const char *fetching : {"<script", "<link", "src=", "href=", "url(",
                               "@import", "<img", "<iframe"})
    EXPECT_EQ(html.find(fetching), std::string::npos) << fetching;
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // "-": standard output, the same page.
  EXPECT_EQ(l.run({"report", "--month", "2026-11", "--html", "-", "--stations",
                   data + "/stations.csv"})
                .out,
            html);
}

struct bad_listing {
  const char *name;
  std::string text;
  long line;
  std::string what;  // empty: what parse_history_line says
};

void PrintTo(const bad_listing &c, std::ostream *os) { *os << c.name; }

class BadListing : public testing::TestWithParam<bad_listing> {};

TEST_P(BadListing, IsRefusedAtItsLineAndNothingIsKept) {
  const bad_listing &c = GetParam();
  ledger_file l;
  std::string path = write_temp("listing", c.text);
  std::string what = c.what;
  if (what.empty()) {
    std::istringstream lines(c.text);
    std::string line;
    for (long i = 0; i < c.line; ++i) std::getline(lines, line);
    int32_t index;
    uint8_t block[history_block_size];
    EXPECT_FALSE(parse_history_line(line, index, block, &what));
  }
  tool_result r = l.run({"import", "--card", idm, path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "suica-ledger: " + path + ":" + std::to_string(c.line) +
                       ": " + what + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(l.run({"cards", "--json"}).out, "[]\n");
}

const std::string good = listing(commute(0x100, 5, {2026, 11, 2}, 10000));

std::string with_line(std::size_t number, const std::string &replacement) {
  std::istringstream lines(good);
  std::string text, line;
  for (std::size_t i = 1; std::getline(lines, line); ++i)
    text += (i == number ? replacement : line) + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Listings, BadListing,
    testing::Values(
        bad_listing{"not_a_listing", "hello\n", 1,
                    "not a suica-history listing: the first line is not "
                    "\"*** Suica Value ***\""},
        bad_listing{"failed_listing", "error\n", 1,
                    "the listing failed: suica-history could not open the "
                    "reader"},
        bad_listing{"empty", "", 1, "empty: no listing"},
        bad_listing{"bad_record", with_line(5, "[03] : 16 01 zz"), 5, ""},
        bad_listing{
            "index_out_of_order",
            with_line(3, good.substr(good.find("[03]"),
                                     good.find('\n', good.find("[03]")) -
                                         good.find("[03]"))),
            3, "record index 3 where 1 was expected"},
        bad_listing{"cut_short", good.substr(0, good.size() - 1), 6,
                    "the last line has no newline: the listing was cut "
                    "short"}),
    [](const testing::TestParamInfo<bad_listing> &info) {
      return info.param.name;
    });

// An SQLite database made by SQL, as another program would.
void make_database(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

struct foreign_file {
  const char *name;
  const char *sql;  // null: TEXT is the file
  std::string text;
  std::string what;
};

void PrintTo(const foreign_file &c, std::ostream *os) { *os << c.name; }

class ForeignFile : public testing::TestWithParam<foreign_file> {};

TEST_P(ForeignFile, IsRefusedAndLeftByteForByte) {
  const foreign_file &c = GetParam();
  std::string path = temp_path("foreign");
  if (c.sql)
    make_database(path, c.sql);
  else
    write_file(path, c.text);
  std::string before = read_file(path);
  ledger_file l;
  l.path = path;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"read", examples + "/commuter.card"},
        {"import", "--card", idm, write_temp("listing", good)},
        {"list"},
        {"forget", "--card", idm, "--yes"}}) {
    tool_result r = l.run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "suica-ledger: " + path + ": " + c.what + "\n") << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(read_file(path), before) << args[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFile,
    testing::Values(
        foreign_file{"text", nullptr, "my notes\n",
                     "not a ledger: not an SQLite database"},
        foreign_file{"short", nullptr, "SQLite format 3",
                     "not a ledger: not an SQLite database"},
        foreign_file{"other_program",
                     "CREATE TABLE t(x); INSERT INTO t VALUES (1);", "",
                     "not a ledger: an SQLite database of another program"},
        foreign_file{"other_program_in_wal",
                     "PRAGMA journal_mode=WAL; CREATE TABLE t(x);", "",
                     "not a ledger: an SQLite database of another program"},
        foreign_file{"other_application_id",
                     "PRAGMA application_id=1; PRAGMA user_version=1;", "",
                     "not a ledger: an SQLite database of another program"},
        foreign_file{"newer_ledger",
                     "PRAGMA application_id=1400203596; "
                     "PRAGMA user_version=2; CREATE TABLE future(x);",
                     "",
                     "a ledger of a newer version (2; this suica-ledger "
                     "knows 1 and older): use a newer suica-ledger"}),
    [](const testing::TestParamInfo<foreign_file> &info) {
      return info.param.name;
    });

TEST(LedgerFile, EmptyDatabaseBecomesALedger) {
  ledger_file l;
  l.path = temp_path("empty.sqlite");
  make_database(l.path, "VACUUM");
  EXPECT_EQ(l.read_card(examples + "/commuter.card").out,
            summary(commuter_idm, 20, 0));
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(LedgerFile, PrivateFileAndFoldersAreMadeAndOthersLeftAlone) {
  umask(022);
  std::string top = temp_path("home");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ledger_file l;
  l.path = top + "/a/b/ledger.sqlite";
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  EXPECT_EQ(mode_of(l.path), 0600u);
  EXPECT_EQ(mode_of(top + "/a"), 0700u);
  EXPECT_EQ(mode_of(top + "/a/b"), 0700u);
  EXPECT_EQ(mode_of(top), 0755u);
}

TEST(LedgerFile, ListingWithoutALedgerMakesNone) {
  ledger_file l;
  tool_result r = l.run({"list"});
  EXPECT_EQ(r.err, "suica-ledger: " + l.path +
                       ": no ledger yet: \"suica-ledger read\" or "
                       "\"suica-ledger import\" makes it\n");
  EXPECT_EQ(r.status, 1);
  struct stat st;
  EXPECT_NE(stat(l.folder.c_str(), &st), 0);
}

struct location_case {
  const char *name;
  bool option;  // --ledger OPTION given
  const char *ledger_variable, *data_home, *home;
  const char *expected;  // under the test's folder
};

void PrintTo(const location_case &c, std::ostream *os) { *os << c.name; }

class Location : public testing::TestWithParam<location_case> {};

TEST_P(Location, OptionThenVariableThenXdgThenHome) {
  const location_case &c = GetParam();
  std::string top = temp_path("where");
  auto under = [&](const char *tail) {
    return *tail == '/' ? top + tail : std::string(tail);
  };
  std::vector<std::string> args;
  if (c.option) args = {"--ledger", top + "/option.sqlite"};
  args.insert(args.end(), {"read", examples + "/commuter.card"});
  tool_result r =
      run_tool(SUICA_LEDGER_TOOL, args,
               {"SUICA_LEDGER=" + under(c.ledger_variable),
                "XDG_DATA_HOME=" + under(c.data_home), "HOME=" + under(c.home),
                "XDG_DATA_DIRS=/nonexistent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(top + c.expected), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Places, Location,
    testing::Values(
        location_case{"option", true, "/variable.sqlite", "/data", "/home",
                      "/option.sqlite"},
        location_case{"variable", false, "/variable.sqlite", "/data", "/home",
                      "/variable.sqlite"},
        location_case{"xdg", false, "", "/data", "/home",
                      "/data/suica-history/ledger.sqlite"},
        location_case{"relative_xdg_ignored", false, "", "data", "/home",
                      "/home/.local/share/suica-history/ledger.sqlite"},
        location_case{"home", false, "", "", "/home",
                      "/home/.local/share/suica-history/ledger.sqlite"}),
    [](const testing::TestParamInfo<location_case> &info) {
      return info.param.name;
    });

TEST(Name, NamesACardAndRefusesNamesThatCouldHarm) {
  ledger_file l;
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  // U+202E put together at run time: a source file keeps no raw bidi control.
  const std::string reversed = std::string("\xe2\x80") + '\xae' + "reversed";
  for (const std::string &bad : std::vector<std::string>{
           "", "=HYPERLINK(\"x\")", "+1", "-1", "@SUM(A1)", "0123456789abcdef",
           "two\nlines", "bell\a", "\xff\xfe", reversed}) {
    tool_result r = l.run({"name", commuter_idm, bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_TRUE(r.err.starts_with("suica-ledger: a card's name")) << r.err;
  }
  EXPECT_EQ(l.run({"name", commuter_idm, "通勤 card"}).status, 0);
  EXPECT_EQ(l.read_card(examples + "/commuter.card").out,
            summary(commuter_idm + " (通勤 card)", 0, 20));
  tool_result cards = l.run({"cards", "--json"});
  EXPECT_TRUE(cards.out.starts_with(
      "[{\"idm\":\"01010A108E1B623C\",\"name\":\"通勤 card\",\"records\":20,"
      "\"first\":\"2026-11-09\",\"last\":\"2026-11-19\",\"last_read\":\""))
      << cards.out;
  tool_result unknown = l.run({"list", "--card", "nobody"});
  EXPECT_EQ(unknown.err, "suica-ledger: no card nobody in " + l.path + "\n");
  EXPECT_EQ(unknown.status, 1);
}

// Whether the bytes of NEEDLE are anywhere in the file at PATH.
bool file_holds(const std::string &path, const std::string &needle) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return read_file(path).find(needle) != std::string::npos;
}

TEST(Forget, AsksFirstThenLeavesNothingReadable) {
  ledger_file l;
  auto blocks = commute(0x100, 20, {2026, 11, 2}, 10000);
  ASSERT_EQ(l.read_blocks(blocks).status, 0);
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  ASSERT_EQ(l.run({"name", idm, "work"}).status, 0);
  tool_result asked = l.run({"forget", "--card", "work"});
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.err, "suica-ledger: would delete card " + idm +
                           " (work) and its 20 records from " + l.path +
                           ": add --yes to do so\n");
  EXPECT_EQ(asked.status, 2);
  tool_result done = l.run({"forget", "--card", "work", "--yes"});
  EXPECT_EQ(done.out, "deleted card " + idm + " (work) and its 20 records\n");
  EXPECT_EQ(done.status, 0);
  tool_result left = l.run({"list", "--csv"});
  EXPECT_EQ(csv_rows(left.out).size(), 21u);  // the other card's alone
  std::string raw(blocks[7].begin(), blocks[7].end());
  for (const std::string &file : {l.path, l.path + "-wal"}) {
    EXPECT_FALSE(file_holds(file, idm)) << file;
    EXPECT_FALSE(file_holds(file, "work")) << file;
    EXPECT_FALSE(file_holds(file, raw)) << file;
  }
  EXPECT_TRUE(file_holds(l.path, commuter_idm));
}

TEST(Usage, CommandLinesNotTakenExitTwo) {
  ledger_file l;
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{
           {},
           {"frob"},
           {"read", "a", "b"},
           {"read", "--wait", "0"},
           {"import"},
           {"list", "--csv", "--json"},
           {"list", "--month", "2026-11", "--from", "2026-11-01", "--to",
            "2026-11-02"},
           {"list", "--from", "2026-11-01"},
           {"list", "--from", "2026-02-30", "--to", "2026-03-01"},
           {"report"},
           {"report", "--month", "2026-13"},
           {"report", "--month", "2026-11", "--csv", "--html", "-"},
           {"name", commuter_idm},
           {"forget"},
           {"cards", "--yes"}}) {
    tool_result r = l.run(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("usage: suica-ledger")) << r.err;
  }
}

TEST(Output, WriteErrorIsOneLineAndStatusOne) {
  ledger_file l;
  ASSERT_EQ(l.read_card(examples + "/commuter.card").status, 0);
  for (const char *command : {"list", "cards", "report --month 2026-11"}) {
    tool_result r = run_program(
        "/bin/sh",
        {"-c",
         "\"$0\" --ledger \"$1\" " + std::string(command) + " > /dev/full",
         SUICA_LEDGER_TOOL, l.path});
    EXPECT_EQ(r.err, "suica-ledger: write error: No space left on device\n")
        << command;
    EXPECT_EQ(r.status, 1) << command;
  }
}

}  // namespace
