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
    "usage: suica-decode [--csv [--bom] | --json] [--stations FILE] [--area N] "
    "[--] [FILE]\n";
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
                 1}),
    [](const testing::TestParamInfo<run_case> &info) {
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

}  // namespace
