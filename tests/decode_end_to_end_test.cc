// SPDX-License-Identifier: MIT
// The built suica-decode on listings: the three output forms compared with
// expected files, read back by other programs' CSV and JSON readers, and
// broken listings, each refused at its line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR "/decode";

// No station table of this machine's may be found.
const std::vector<std::string> no_tables = {"XDG_DATA_HOME=/nonexistent",
                                            "XDG_DATA_DIRS=/nonexistent"};

tool_result decode(const std::vector<std::string> &args,
                   const std::vector<std::string> &env = no_tables) {
  return run_tool(SUICA_DECODE_TOOL, args, env);
}

struct form_case {
  const char *name;
  std::vector<std::string> args;
  std::string expected;
};

void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

class Forms : public testing::TestWithParam<form_case> {};

TEST_P(Forms, MatchExpectedFiles) {
  const form_case &c = GetParam();
  tool_result r = decode(c.args);
  EXPECT_EQ(r.out, c.expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

const std::string commuter = TEST_DATA_DIR "/commuter.out";
const std::string mixed = data + "/mixed.out";

INSTANTIATE_TEST_SUITE_P(
    Listings, Forms,
    testing::Values(
        form_case{
            "commuter_table", {commuter}, read_file(data + "/commuter.txt")},
        form_case{"commuter_csv",
                  {"--csv", commuter},
                  read_file(data + "/commuter.csv")},
        form_case{"commuter_json",
                  {"--json", commuter},
                  read_file(data + "/commuter.jsonl")},
        form_case{"mixed_table", {mixed}, read_file(data + "/mixed.txt")},
        form_case{
            "mixed_csv", {mixed, "--csv"}, read_file(data + "/mixed.csv")},
        form_case{
            "mixed_json", {"--json", mixed}, read_file(data + "/mixed.jsonl")}),
    [](const testing::TestParamInfo<form_case> &info) {
      return info.param.name;
    });

TEST(Pipe, FromTheListingToolAndStandardInput) {
  tool_result r =
      run_program("/bin/sh",
                  {"-c", "\"$0\" \"$1\" | \"$2\" --csv", SUICA_HISTORY_TOOL,
                   examples + "/commuter.card", SUICA_DECODE_TOOL},
                  no_tables);
  EXPECT_EQ(r.out, read_file(data + "/commuter.csv"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ReadBack, CsvAndJsonSayTheSameOfEveryRecord) {
  for (const std::string &listing : {commuter, mixed}) {
    std::string csv = temp_path("decoded.csv");
    std::string json = temp_path("decoded.jsonl");
    write_file(csv, decode({"--csv", listing}).out);
    write_file(json, decode({"--json", listing}).out);
    tool_result r = run_program(PYTHON3, {READ_BACK_SCRIPT, csv, json});
    EXPECT_EQ(r.status, 0) << listing << ": " << r.err;
    EXPECT_EQ(r.err, "");
    std::remove(csv.c_str());
    std::remove(json.c_str());
  }
}

// A listing with no card, or a card with no records.
TEST(EmptyListing, GivesNoRecords) {
  std::string empty = temp_path("empty.out");
  write_file(empty, "");
  for (const char *form : {"--csv", "--json"}) {
    tool_result r = decode({form, empty});
    EXPECT_EQ(r.out, "") << form;
    EXPECT_EQ(r.err, "") << form;
    EXPECT_EQ(r.status, 0) << form;
  }
  std::string header_only = temp_path("header-only.out");
  write_file(header_only, "*** Suica Value ***\n");
  tool_result r = decode({"--csv", header_only});
  EXPECT_EQ(r.out, first_lines(read_file(data + "/commuter.csv"), 1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(decode({"--json", header_only}).out, "");
  std::remove(empty.c_str());
  std::remove(header_only.c_str());
}

const std::string header = "*** Suica Value ***\n";
const std::string line0 =
    "[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 Yen        "
    "00011300\n";
const std::string line1 =
    "[01] : 16 01 0000 26/11/19 E1-0A -> E1-0C          1296 Yen        "
    "00011200\n";

struct bad_case {
  const char *name;
  std::string listing;
  int line;          // the line that the message must name
  const char *what;  // what it must say is wrong
  size_t records;    // records written before the message
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class BadListing : public testing::TestWithParam<bad_case> {};

TEST_P(BadListing, IsRefusedAtItsLine) {
  const bad_case &c = GetParam();
  std::string path = temp_path("bad.out");
  write_file(path, c.listing);
  tool_result r = decode({"--json", path});
  EXPECT_EQ(r.err, "suica-decode: " + path + ":" + std::to_string(c.line) +
                       ": " + c.what + "\n");
  EXPECT_EQ(r.status, 1);
  size_t lines = 0;
  for (char ch : r.out) lines += ch == '\n';
  EXPECT_EQ(lines, c.records);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, BadListing,
    testing::Values(
        bad_case{"reader_failed", "error\n", 1,
                 "the listing failed: suica-history could not open the reader",
                 0},
        bad_case{"no_header", line0 + line1, 1,
                 "not a suica-history listing: the first line is not \"*** "
                 "Suica Value ***\"",
                 0},
        bad_case{"binary_junk", header + line0 + std::string("\0\xff\x01\n", 4),
                 3, "column 1: expected \"[\"", 1},
        bad_case{"header_again", header + line0 + line1 + header, 4,
                 "column 1: expected \"[\"", 2},
        bad_case{"overlong_line", header + line0 + std::string(86, '[') + "\n",
                 3,
                 "line longer than any that suica-history writes (85 "
                 "characters)",
                 1},
        bad_case{"endless_line_without_newline",
                 header + std::string(4 << 20, 'x'), 2,
                 "line longer than any that suica-history writes (85 "
                 "characters)",
                 0},
        bad_case{"cut_short", header + line0 + line1.substr(0, 40), 3,
                 "the last line has no newline: the listing was cut short", 1},
        bad_case{"record_missing", header + line1, 2,
                 "record index 1 where 0 was expected", 0},
        bad_case{"day_out_of_range",
                 header + line0 +
                     "[01] : 16 01 0000 26/11/32 E1-0A -> E1-0C          1296 "
                     "Yen        00011200\n",
                 3, "column 25: day 32 is out of range (0 to 31)", 1},
        bad_case{"lower_case_hex",
                 header + line0 + line1 +
                     "[02] : 16 01 0000 26/11/18 e1-0C -> E1-0A          1494 "
                     "Yen        00011100\n",
                 4, "column 28: byte 6: expected two upper-case hex digits",
                 2}),
    [](const testing::TestParamInfo<bad_case> &info) {
      return info.param.name;
    });

const std::string usage =
    "usage: suica-decode [--csv [--bom] | --json] [--stations FILE] "
    "[--encoding utf-8|cp932] [--area N] [--] [FILE]\n";
const std::string full = "suica-decode: write error: No space left on device\n";

// A run of the tool: its words, and the LISTING's text when it is given,
// written to a file named after them.
struct run_case {
  const char *name;
  std::vector<std::string> args;
  std::string expected_out;
  std::string expected_err;
  int status;
  bool to_full = false;  // standard output on /dev/full
  std::optional<std::string> listing = std::nullopt;
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

class Runs : public testing::TestWithParam<run_case> {};

TEST_P(Runs, GiveExactOutputMessageAndStatus) {
  const run_case &c = GetParam();
  std::vector<std::string> args = c.args;
  std::string listing = temp_path("listing.out");
  if (c.listing) {
    write_file(listing, *c.listing);
    args.push_back(listing);
  }
  tool_result r;
  if (c.to_full) {
    // The tool under SUICA_TOOL_WRAPPER as run_tool would run it.
    args.insert(args.begin(),
                {"-c", "exec ${SUICA_TOOL_WRAPPER-} \"$@\" >/dev/full", "sh",
                 SUICA_DECODE_TOOL});
    r = run_program("/bin/sh", args, no_tables);
  } else {
    r = decode(args);
  }
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_EQ(r.status, c.status);
  std::remove(listing.c_str());
}

// The listing with each line ending in CR LF.
std::string with_crlf(const std::string &text) {
  std::string crlf;
  for (char ch : text) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  return crlf;
}

// U+202E as UTF-8, put together at run time so that no literal of the
// source holds it.
const std::string right_to_left_override = std::string("\xE2\x80") + "\xAE";

const std::string endless = TEST_DATA_DIR "/endless.out";
const std::string stations = data + "/stations.out";
const std::string english_table = data + "/stations-en.csv";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Runs,
    testing::Values(
        run_case{"help", {"--help"}, usage, "", 0},
        run_case{"help_to_a_full_disk", {"--help"}, "", full, 1, true},
        // Held in the buffer until the end; and failing mid-listing.
        run_case{"table_to_a_full_disk", {commuter}, "", full, 1, true},
        run_case{
            "long_json_to_a_full_disk", {"--json", endless}, "", full, 1, true},
        run_case{"crlf_listing",
                 {"--csv"},
                 read_file(data + "/commuter.csv"),
                 "",
                 0,
                 false,
                 with_crlf(read_file(commuter))},
        run_case{"file_after_double_dash",
                 {"--csv", "--", commuter},
                 read_file(data + "/commuter.csv"),
                 "",
                 0},
        run_case{"option_after_double_dash_is_a_file",
                 {"--", "--csv"},
                 "",
                 "suica-decode: --csv: No such file or directory\n",
                 1},
        run_case{"two_files_after_double_dash",
                 {"--", commuter, commuter},
                 "",
                 usage,
                 2},
        run_case{"names_from_an_english_table",
                 {"--stations", english_table, stations},
                 read_file(data + "/named.txt"),
                 "",
                 0},
        run_case{"names_of_another_region",
                 {"--area", "1", "--stations", english_table, stations},
                 read_file(data + "/named-area1.txt"),
                 "",
                 0},
        run_case{"names_from_a_japanese_table",
                 {"--stations", data + "/stations-ja.csv", stations},
                 read_file(data + "/named-ja.txt"),
                 "",
                 0},
        run_case{
            "names_from_a_cp932_table_in_csv",
            {"--csv", "--stations", data + "/stations-ja-cp932.csv", stations},
            read_file(data + "/named-ja.csv"),
            "",
            0},
        run_case{
            "names_in_json",
            {"--json", "--stations", data + "/stations-ja-cp932.csv", stations},
            read_file(data + "/named-ja.jsonl"),
            "",
            0},
        run_case{"a_listing_is_no_table",
                 {"--stations", stations, stations},
                 "",
                 "suica-decode: " + stations + ": no column \"area\"\n",
                 1},
        run_case{"missing_table",
                 {"--stations", data + "/no-such.csv", stations},
                 "",
                 "suica-decode: " + data +
                     "/no-such.csv: No such file or directory\n",
                 1},
        // A bad option value is named, with what the option takes.
        run_case{"area_out_of_range",
                 {"--area", "4", "--stations", english_table, stations},
                 "",
                 "suica-decode: --area 4: no such region: give 0, 1, 2 or 3\n",
                 2},
        run_case{"area_not_a_number",
                 {"--area", "\x1b]0;x\a", commuter},
                 "",
                 "suica-decode: --area \\x1B]0;x\\x07: no such region: give "
                 "0, 1, 2 or 3\n",
                 2},
        run_case{"area_without_its_value",
                 {commuter, "--area"},
                 "",
                 "suica-decode: --area needs a region: 0, 1, 2 or 3\n",
                 2},
        run_case{"area_twice", {"--area", "1", "--area", "2"}, "", usage, 2},
        run_case{"stations_without_its_value",
                 {commuter, "--stations"},
                 "",
                 "suica-decode: --stations needs a station table's file "
                 "name\n",
                 2},
        run_case{"area_without_a_table",
                 {"--area", "1", commuter},
                 read_file(data + "/commuter.txt"),
                 "suica-decode: --area does nothing without a station table "
                 "(--stations FILE, or suica-history/stations.csv in an XDG "
                 "data folder)\n",
                 0},
        // For spreadsheets that read CSV in the locale's encoding unless it
        // starts with UTF-8's byte order mark.
        run_case{"csv_with_a_byte_order_mark",
                 {"--csv", "--bom", commuter},
                 "\xEF\xBB\xBF" + read_file(data + "/commuter.csv"),
                 "",
                 0},
        run_case{"byte_order_mark_without_csv",
                 {"--bom", commuter},
                 "",
                 "suica-decode: --bom goes with --csv: it marks CSV as UTF-8 "
                 "for spreadsheets\n",
                 2},
        run_case{"version",
                 {"--version"},
                 "suica-decode " SUICA_VERSION "\n",
                 "",
                 0},
        run_case{"unknown_option", {"--xml", commuter}, "", usage, 2},
        run_case{"two_forms", {"--csv", "--json", commuter}, "", usage, 2},
        run_case{"two_files", {commuter, commuter}, "", usage, 2},
        run_case{"missing_file",
                 {data + "/no-such.out"},
                 "",
                 "suica-decode: " + data +
                     "/no-such.out: No such file or directory\n",
                 1},
        run_case{"file_name_with_escapes",
                 {"--", "\x1B]0;pwned\x07\x1B[31m.out"},
                 "",
                 "suica-decode: \\x1B]0;pwned\\x07\\x1B[31m.out: No such file "
                 "or directory\n",
                 1},
        run_case{"table_name_with_escapes",
                 {"--stations", "\x1B[2J" + right_to_left_override + ".csv",
                  commuter},
                 "",
                 "suica-decode: \\x1B[2J\\u202E.csv: No such file or "
                 "directory\n",
                 1},
        run_case{"encoding_forced",
                 {"--csv", "--encoding", "CP932", "--stations",
                  data + "/stations-ja-cp932.csv", stations},
                 read_file(data + "/named-ja.csv"),
                 "",
                 0},
        run_case{"encoding_unknown",
                 {"--encoding", "latin1", commuter},
                 "",
                 "suica-decode: --encoding takes utf-8 or cp932, not "
                 "\"latin1\"\n",
                 2},
        run_case{"encoding_with_escapes",
                 {"--encoding", "\x1B[31m", commuter},
                 "",
                 "suica-decode: --encoding takes utf-8 or cp932, not "
                 "\"\\x1B[31m\"\n",
                 2},
        run_case{"encoding_twice",
                 {"--encoding", "cp932", "--encoding", "cp932", commuter},
                 "",
                 usage,
                 2},
        run_case{"encoding_without_value",
                 {"--encoding"},
                 "",
                 "suica-decode: --encoding needs utf-8 or cp932\n",
                 2}),
    [](const testing::TestParamInfo<run_case> &info) {
      return info.param.name;
    });

// Station tables made by a careless or hostile hand, each with its
// command line as a user would type it: refused at their line, saying why,
// with what they quote escaped and cut, before anything is written.
struct table_case {
  const char *name;
  std::string table;  // written to a file, named after --stations
  std::vector<std::string> args;
  std::string expected_err;  // with TABLE for the table's file name
  int status = 1;
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

class HostileTables : public testing::TestWithParam<table_case> {};

TEST_P(HostileTables, AreRefusedAtTheirLineSayingWhy) {
  const table_case &c = GetParam();
  std::string table = temp_path("stations.csv");
  write_file(table, c.table);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--stations", table, stations});
  tool_result r = decode(args);
  std::string expected_err = c.expected_err;
  if (std::size_t at = expected_err.find("TABLE"); at != std::string::npos)
    expected_err.replace(at, 5, table);
  EXPECT_EQ(r.err, expected_err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, c.status);
  std::remove(table.c_str());
}

const std::string en_header = "area,line,station,name\n";
const std::string spreadsheet =
    "\" starts with \"=\", which a spreadsheet takes for a formula\n";

INSTANTIATE_TEST_SUITE_P(
    Stations, HostileTables,
    testing::Values(
        table_case{"terminal_escapes_in_a_name",
                   en_header + "0,1,2,Evil\x1B]0;pwned\x07\x1B[31m\n",
                   {},
                   "suica-decode: TABLE:2: column \"name\": "
                   "\"Evil\\x1B]0;pwned\\x07\\x1B[31m\" holds a control "
                   "character\n"},
        table_case{"c1_csi_in_a_name",
                   en_header + "0,1,2,Evil\xC2\x9B"
                               "31m\n",
                   {"--csv"},
                   "suica-decode: TABLE:2: column \"name\": "
                   "\"Evil\\u009B31m\" holds a C1 control character\n"},
        table_case{"c1_osc_in_an_operator",
                   "area,line,station,name,operator\n0,1,2,X,\xC2\x9D"
                   "0;t\n",
                   {"--json"},
                   "suica-decode: TABLE:2: column \"operator\": "
                   "\"\\u009D0;t\" holds a C1 control character\n"},
        table_case{"bidi_override_in_a_name",
                   en_header + "0,1,2,Minato\n0,85,10,\xE2\x80\xAEimanah\n",
                   {},
                   "suica-decode: TABLE:3: column \"name\": \"\\u202Eimanah\" "
                   "holds a bidirectional control character, which reorders "
                   "the text around it\n"},
        table_case{
            "formula_in_a_name",
            en_header + "0,1,2,=1+2\n",
            {"--csv"},
            "suica-decode: TABLE:2: column \"name\": \"=1+2" + spreadsheet},
        table_case{"function_in_a_name",
                   en_header + "0,1,2,\"@SUM(1+1)\"\n",
                   {"--csv"},
                   "suica-decode: TABLE:2: column \"name\": \"@SUM(1+1)\" "
                   "starts with \"@\", which a spreadsheet takes for a "
                   "formula\n"},
        table_case{"escapes_in_a_long_code",
                   en_header + "0," + std::string(1000, '\a') + ",1,X\n",
                   {},
                   "suica-decode: TABLE:2: column \"line\": \"" +
                       [] {
                         std::string bells;
                         for (int i = 0; i < 80; ++i) bells += "\\x07";
                         return bells;
                       }() +
                       "…\" is not a code of 1 or 2 hex digits\n"},
        table_case{"field_of_30_mb",
                   en_header + "0,1,2," +
                       std::string(std::size_t{30} * 1000 * 1000, '\x1B') +
                       "\n",
                   {},
                   "suica-decode: TABLE:2: a field longer than 1024 bytes\n"},
        table_case{"table_of_64_mib_of_commas",
                   std::string(std::size_t{64} << 20, ','),
                   {},
                   "suica-decode: TABLE:1: more than 64 columns\n"},
        table_case{"header_of_65_columns",
                   "area,line,station,name" + std::string(61, ',') + "\n",
                   {},
                   "suica-decode: TABLE:1: more than 64 columns\n"},
        table_case{"column_named_twice",
                   "area,line,station,name,line\n0,1,2,Minato,3\n",
                   {},
                   "suica-decode: TABLE:1: the header names column \"line\" "
                   "twice\n"},
        table_case{"lone_cr_after_a_quoted_field",
                   en_header + "0,1,2,\"Minato\"\r0,1,3,X\n",
                   {},
                   "suica-decode: TABLE:2: a carriage return without a line "
                   "feed\n"},
        table_case{"utf8_with_one_stray_byte",
                   en_header + "0,1,2,渋谷\n0,1,3,Shibuya\xFF\n",
                   {},
                   "suica-decode: TABLE:3: not UTF-8 (and not CP932, since "
                   "other lines are UTF-8)\n"},
        table_case{"cp932_read_as_utf8",
                   read_file(data + "/stations-ja-cp932.csv"),
                   {"--encoding", "utf-8"},
                   "suica-decode: TABLE:1: not UTF-8\n"},
        table_case{"utf8_read_as_cp932",
                   read_file(data + "/stations-ja.csv"),
                   {"--encoding", "cp932"},
                   "suica-decode: TABLE:1: not CP932\n"}),
    [](const testing::TestParamInfo<table_case> &info) {
      return info.param.name;
    });

// Without --stations, the first table of the XDG data folders; a bad one
// found so is refused as a named one is.
TEST(StationSearch, FindsTheFirstTableOfTheDataFolders) {
  std::string home = temp_path("data-home");
  std::string dirs = temp_path("data-dirs");
  for (const std::string &d : {home, dirs}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d + "/suica-history").c_str(), 0700), 0);
  }
  std::string in_dirs = dirs + "/suica-history/stations.csv";
  write_file(in_dirs, read_file(english_table));
  std::vector<std::string> env = {"XDG_DATA_HOME=" + home,
                                  "XDG_DATA_DIRS=/nonexistent:" + dirs};
  tool_result r = decode({stations}, env);
  EXPECT_EQ(r.out, read_file(data + "/named.txt"));
  EXPECT_EQ(r.status, 0);

  std::string in_home = home + "/suica-history/stations.csv";
  write_file(in_home, "area,line,station,name\n0,1,1x,X\n");
  r = decode({stations}, env);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "suica-decode: " + in_home +
                       ":2: column \"station\": \"1x\" is not a code of 1 "
                       "or 2 hex digits\n");
  EXPECT_EQ(r.status, 1);
  for (const std::string &f : {in_home, in_dirs}) std::remove(f.c_str());
  for (const std::string &d : {home, dirs}) {
    rmdir((d + "/suica-history").c_str());
    rmdir(d.c_str());
  }
}

// A data folder of the search's own, with suica-history/ in it.
std::string data_folder(const char *name) {
  std::string d = temp_path(name);
  EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
  EXPECT_EQ(mkdir((d + "/suica-history").c_str(), 0700), 0);
  return d;
}

void remove_data_folder(const std::string &d) {
  std::string t = d + "/suica-history/stations.csv";
  if (rmdir(t.c_str()) != 0) std::remove(t.c_str());
  rmdir((d + "/suica-history").c_str());
  rmdir(d.c_str());
}

// What the search finds but cannot read, the user did not ask for: one
// line says so, and the search goes on to the next folder.  A table the
// user names is another matter.
TEST(StationSearch, PassesOverWhatItCannotRead) {
  std::string folder =
      data_folder("folder-home");          // a folder named stations.csv
  std::string fifo = data_folder("fifo");  // a FIFO, which never opens
  std::string good = data_folder("good");
  std::string folder_table = folder + "/suica-history/stations.csv";
  std::string fifo_table = fifo + "/suica-history/stations.csv";
  ASSERT_EQ(mkdir(folder_table.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo_table.c_str(), 0600), 0);
  write_file(good + "/suica-history/stations.csv", read_file(english_table));

  tool_result r = decode({stations}, {"XDG_DATA_HOME=" + folder,
                                      "XDG_DATA_DIRS=" + fifo + ":" + good});
  EXPECT_EQ(r.out, read_file(data + "/named.txt"));
  EXPECT_EQ(r.err, "suica-decode: skipping " + folder_table +
                       ": Is a directory\n"
                       "suica-decode: skipping " +
                       fifo_table + ": not a regular file\n");
  EXPECT_EQ(r.status, 0);

  r = decode({"--stations", folder_table, stations});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "suica-decode: " + folder_table + ": Is a directory\n");
  EXPECT_EQ(r.status, 1);
  for (const std::string &d : {folder, fifo, good}) remove_data_folder(d);
}

TEST(StationSearch, PassesOverATableItMayNotRead) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads a file of mode 000, so no table is "
                    "unreadable to this test";
  std::string locked = data_folder("locked");
  std::string good = data_folder("good");
  std::string locked_table = locked + "/suica-history/stations.csv";
  write_file(locked_table, read_file(english_table));
  ASSERT_EQ(chmod(locked_table.c_str(), 0), 0);
  write_file(good + "/suica-history/stations.csv", read_file(english_table));

  tool_result r = decode(
      {"--csv", stations},
      {"XDG_DATA_HOME=/nonexistent", "XDG_DATA_DIRS=" + locked + ":" + good});
  EXPECT_EQ(r.err,
            "suica-decode: skipping " + locked_table + ": Permission denied\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(",Minato,Hanami\r\n"), std::string::npos) << r.out;

  r = decode({"--stations", locked_table, stations});
  EXPECT_EQ(r.err, "suica-decode: " + locked_table + ": Permission denied\n");
  EXPECT_EQ(r.status, 1);
  for (const std::string &d : {locked, good}) remove_data_folder(d);
}

// A relative HOME names no folder, as relative XDG_DATA_HOME does not: the
// table under it, relative to where the tool runs, is not looked at.
TEST(StationSearch, IgnoresARelativeHome) {
  std::string where = temp_path("relative-home");
  ASSERT_EQ(mkdir(where.c_str(), 0700), 0);
  std::string share = where + "/home/.local/share";
  for (const std::string &d : {where + "/home", where + "/home/.local", share,
                               share + "/suica-history"})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::string table = share + "/suica-history/stations.csv";
  write_file(table, read_file(english_table));

  tool_result r = run_program(
      "/bin/sh",
      {"-c", "cd \"$0\" && exec ${SUICA_TOOL_WRAPPER-} \"$@\"", where,
       SUICA_DECODE_TOOL, stations},
      {"HOME=home", "XDG_DATA_HOME=", "XDG_DATA_DIRS=/nonexistent"});
  EXPECT_EQ(r.out, decode({stations}).out);  // codes, no names
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::remove(table.c_str());
  for (const std::string &d : {share + "/suica-history", share,
                               where + "/home/.local", where + "/home", where})
    rmdir(d.c_str());
}

}  // namespace
