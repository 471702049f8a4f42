// SPDX-License-Identifier: MIT
// The station table: its CSV, its two headers, its encodings, its faults
// and where they are; the lookup by region; the search paths; names cut to
// the table's columns.
#include "decode_stations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_csv.h"
#include "decode_station_file.h"
#include "decode_text.h"

namespace {

const std::string english = "area,line,station,name\n";

// The message of a table named "t" refused at LINE (0 for the whole
// table).
std::string refused(long line, const std::string &what) {
  return "t" + (line ? ":" + std::to_string(line) : std::string()) + ": " +
         what;
}

// TEXT read as the table "t" into TABLE; the error, or "" when taken.
std::string parse(station_table &table, const std::string &text,
                  text_encoding encoding = text_encoding::guess) {
  std::string error;
  return table.parse(text, encoding, "t", &error) ? "" : error;
}

struct table_case {
  const char *name;
  std::string text;
  long line;         // the line of the fault, 0 for the whole table
  std::string what;  // empty when the table is good
  text_encoding encoding = text_encoding::guess;
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

class Tables : public testing::TestWithParam<table_case> {};

TEST_P(Tables, AreTakenOrRefusedAtTheirLine) {
  const table_case &c = GetParam();
  station_table table;
  std::string error = parse(table, c.text, c.encoding);
  if (c.what.empty()) {
    EXPECT_EQ(error, "");
    std::optional<station> s = table.find(0, 0x85, 0x10);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Hanami");
  } else {
    EXPECT_EQ(error, refused(c.line, c.what));
    EXPECT_EQ(table.size(), 0u);  // never half-used
  }
}

const std::string hanami = english + "0,85,10,Hanami\n";
const std::string formula = "\" starts with \"";
const std::string formula_end = "\", which a spreadsheet takes for a formula";

INSTANTIATE_TEST_SUITE_P(
    Stations, Tables,
    testing::Values(
        table_case{"plain", english + "0,85,10,Hanami\n", 0, ""},
        table_case{"columns_in_any_order_extra_ones_ignored",
                   "Name,note,Station,LINE,area\r\nHanami,x,10,0x85,0\r\n", 0,
                   ""},
        table_case{"hex_forms_and_blank_lines",
                   english + "\n00,0X85,0x10,Hanami\n\n", 0, ""},
        table_case{
            "quoted_fields",
            english + "\"0\",\"85\",10,\"Hanami\"\n0,1,1,\"a,\"\"b\"\"\"\n", 0,
            ""},
        table_case{"no_station_column", "area,line,name\n0,85,Hanami\n", 0,
                   "no column \"station\""},
        table_case{"empty_file", "", 0, "empty: no header row"},
        table_case{"code_not_hex", english + "0,85,10,Hanami\n0,8G,1,X\n", 3,
                   "column \"line\": \"8G\" is not a code of 1 or 2 hex "
                   "digits"},
        table_case{"code_too_long", english + "0,185,1,X\n", 2,
                   "column \"line\": \"185\" is not a code of 1 or 2 hex "
                   "digits"},
        table_case{"region_out_of_range", english + "4,85,1,X\n", 2,
                   "column \"area\": region 4 is out of range (0 to 3)"},
        table_case{"missing_field", english + "0,85,10\n", 2,
                   "no field for column \"name\""},
        table_case{"empty_name", english + "0,85,10, \n", 2,
                   "the station's name is empty"},
        table_case{"unclosed_quote", english + "0,85,10,\"Hanami\n", 2,
                   "a quoted field has no closing quote"},
        table_case{"text_after_quote", english + "0,85,10,\"Ha\"nami\n", 2,
                   "text after a quoted field's closing quote"},
        table_case{"line_counted_inside_quotes",
                   "area,line,station,name,note\n0,1,1,X,\"two\nlines\"\n"
                   "0,zz,1,X,\n",
                   4,
                   "column \"line\": \"zz\" is not a code of 1 or 2 hex "
                   "digits"},
        table_case{"neither_utf8_nor_cp932", english + "0,1,1,\x80\xFF\n", 2,
                   "neither UTF-8 nor CP932"},
        // Text from outside quoted in a message: escaped, and cut.
        table_case{"code_with_escapes", english + "0,\x1B]0;x\x07,1,X\n", 2,
                   "column \"line\": \"\\x1B]0;x\\x07\" is not a code of 1 "
                   "or 2 hex digits"},
        table_case{"long_code_cut",
                   english + "0," + std::string(200, 'x') + ",1,X\n", 2,
                   "column \"line\": \"" + std::string(80, 'x') +
                       "…\" is not a code of 1 or 2 hex digits"},
        // Names that a terminal or a spreadsheet would act on.
        table_case{"name_with_escape", hanami + "0,1,1,Evil\x1B[31m\n", 3,
                   "column \"name\": \"Evil\\x1B[31m\" holds a control "
                   "character"},
        table_case{"name_with_c1_csi",
                   hanami + "0,1,1,a\xC2\x9B"
                            "31m\n",
                   3,
                   "column \"name\": \"a\\u009B31m\" holds a C1 control "
                   "character"},
        table_case{"name_with_c1_next_line", hanami + "0,1,1,a\xC2\x85\n", 3,
                   "column \"name\": \"a\\u0085\" holds a C1 control "
                   "character"},
        table_case{"name_with_bidi_override",
                   hanami + "0,1,1,abc\xE2\x80\xAEtxt\n", 3,
                   "column \"name\": \"abc\\u202Etxt\" holds a bidirectional "
                   "control character, which reorders the text around it"},
        table_case{"operator_with_bidi_isolate",
                   "area,line,station,name,operator\n0,1,1,X,a\xE2\x81\xA6"
                   "b\n",
                   2,
                   "column \"operator\": \"a\\u2066b\" holds a bidirectional "
                   "control character, which reorders the text around it"},
        table_case{"line_name_with_osc",
                   "area,line,station,name,line_name\n0,1,1,X,\x1B]0;t\x07\n",
                   2,
                   "column \"line_name\": \"\\x1B]0;t\\x07\" holds a control "
                   "character"},
        table_case{"formula_equals", hanami + "0,1,1,=1+2\n", 3,
                   "column \"name\": \"=1+2" + formula + "=" + formula_end},
        table_case{
            "formula_at", hanami + "0,1,1,@SUM(1+1)\n", 3,
            "column \"name\": \"@SUM(1+1)" + formula + "@" + formula_end},
        table_case{"formula_plus_after_spaces", hanami + "0,1,1,  +81\n", 3,
                   "column \"name\": \"+81" + formula + "+" + formula_end},
        table_case{"formula_minus_quoted", hanami + "0,1,1,\"-2,3\"\n", 3,
                   "column \"name\": \"-2,3" + formula + "-" + formula_end},
        table_case{"signs_inside_a_name",
                   english + "0,1,1,Hana-mi + Sakura = @home\n0,85,10,Hanami\n",
                   0, ""},
        // The header.
        table_case{"column_twice", "area,line,station,name,Area\n", 1,
                   "the header names column \"area\" twice"},
        table_case{"column_twice_in_two_languages",
                   "area,line,station,name,駅名\n", 1,
                   "the header names column \"name\" twice"},
        table_case{"lone_cr_after_quoted_field",
                   english + "0,85,10,\"Hanami\"\rx\n", 2,
                   "a carriage return without a line feed"},
        table_case{"lone_cr", english + "0,85,10,Hanami\r0,1,1,X\n", 2,
                   "a carriage return without a line feed"},
        // Bounds.
        table_case{"field_too_long",
                   hanami + "0,1,1," + std::string(1025, 'x') + "\n", 3,
                   "a field longer than 1024 bytes"},
        table_case{"quoted_field_too_long",
                   hanami + "0,1,1,\"" + std::string(1025, '\n') + "\"\n", 3,
                   "a field longer than 1024 bytes"},
        table_case{"doubled_quotes_too_long",
                   hanami + "0,1,1,\"" + std::string(2100, '"') + "\"\n", 3,
                   "a field longer than 1024 bytes"},
        table_case{
            "header_too_wide",
            english.substr(0, english.size() - 1) + std::string(61, ',') + "\n",
            1, "more than 64 columns"},
        table_case{"row_too_wide", hanami + std::string(64, ',') + "\n", 3,
                   "more than 64 columns"},
        // Encodings.
        table_case{"stray_byte_in_utf8",
                   hanami + "0,1,1,渋谷\n0,1,2,Shibuya\xFF\n", 4,
                   "not UTF-8 (and not CP932, since other lines are UTF-8)"},
        table_case{"stray_byte_before_utf8",
                   hanami + "0,1,2,\xFF\n0,1,1,渋谷\n", 3,
                   "not UTF-8 (and not CP932, since other lines are UTF-8)"},
        table_case{"utf8_forced", hanami + "0,1,1,\x89\xD4\x8C\xA9\n", 3,
                   "not UTF-8", text_encoding::utf8},
        table_case{"cp932_forced", hanami + "0,1,1,\x80\xFF\n", 3, "not CP932",
                   text_encoding::cp932}),
    [](const testing::TestParamInfo<table_case> &info) {
      return info.param.name;
    });

TEST(Stations, NamesWithLineBreaksAreRefused) {
  station_table table;
  EXPECT_EQ(parse(table, english + "0,1,1,\"a\nb\"\n"),
            refused(2,
                    "column \"name\": \"a\\x0Ab\" holds a control "
                    "character"));
}

// Just within the bounds: a field of 1024 bytes, a header of 64 columns.
TEST(Stations, FieldsAndHeadersUpToTheirBoundsAreTaken) {
  std::string header = english.substr(0, english.size() - 1);
  for (int i = 4; i < 64; ++i) header += ",c" + std::to_string(i);
  std::string name(1024, 'n');
  station_table table;
  ASSERT_EQ(parse(table, header + "\n0,1,1,\"" + name + "\"\n"), "");
  EXPECT_EQ(table.find(0, 1, 1)->name, name);
  EXPECT_EQ(table.find(0, 1, 1)->name_width, 1024u);
  EXPECT_EQ(table.widest_name(), 1024u);
}

// Half-width katakana in CP932 can look like UTF-8 on a line of their own
// (ﾃｽ is C3 BD, UTF-8's ý): the guess refuses such a table rather than
// take it for UTF-8 and garble its other lines, and --encoding cp932 reads
// it.
TEST(Stations, Cp932ThatLooksLikeUtf8IsReadWhenForced) {
  const std::string table_text =
      hanami + "0,1,1,\xC3\xBD\n0,1,2,\x89\xD4\x8C\xA9\n";
  station_table table;
  EXPECT_EQ(parse(table, table_text),
            refused(4,
                    "not UTF-8 (and not CP932, since other lines are "
                    "UTF-8)"));
  ASSERT_EQ(parse(table, table_text, text_encoding::cp932), "");
  EXPECT_EQ(table.find(0, 1, 1)->name, "ﾃｽ");
  EXPECT_EQ(table.find(0, 1, 2)->name, "花見");
  EXPECT_EQ(table.find(0, 1, 1)->name_width, 2u);
}

TEST(Stations, JapaneseHeaderInCp932WithRenamedStationsAndRegions) {
  // 地区コード(16進),線区コード(16進),駅順コード(16進),会社名,線区名,駅名 and
  // 花見, 旧名, 新名 (invented), as CP932 writes them.
  const std::string cp932 =
      "\x92\x6e\x8b\xe6\x83\x52\x81\x5b\x83\x68\x28\x31\x36\x90\x69\x29,"
      "\x90\xfc\x8b\xe6\x83\x52\x81\x5b\x83\x68\x28\x31\x36\x90\x69\x29,"
      "\x89\x77\x8f\x87\x83\x52\x81\x5b\x83\x68\x28\x31\x36\x90\x69\x29,"
      "\x89\xef\x8e\xd0\x96\xbc,\x90\xfc\x8b\xe6\x96\xbc,\x89\x77\x96\xbc\r\n"
      "0,85,10,,,\x89\xd4\x8c\xa9\r\n"
      "0,85,11,,,\x8b\x8c\x96\xbc\r\n"
      "0,85,11,,,\x90\x56\x96\xbc\r\n"
      "1,85,10,,,X\r\n";
  station_table table;
  ASSERT_EQ(parse(table, cp932), "");
  EXPECT_EQ(table.find(0, 0x85, 0x10)->name, "花見");
  EXPECT_EQ(table.find(0, 0x85, 0x11)->name, "新名");  // the last row wins
  EXPECT_EQ(table.find(1, 0x85, 0x10)->name, "X");
  EXPECT_FALSE(table.find(2, 0x85, 0x10));
  EXPECT_EQ(table.find(0, 0x85, 0x10)->line_name, std::string());
  EXPECT_EQ(table.widest_name(), 4u);
}

TEST(Stations, JrLinesAreLookedUpInRegionZeroAlone) {
  station_table table;
  ASSERT_EQ(parse(table, "\xEF\xBB\xBF" + english +
                             "0,7F,1,JR\n1,7F,1,Not JR\n1,80,1,Private\n"),
            "");
  EXPECT_EQ(table.find(1, 0x7F, 1)->name, "JR");
  EXPECT_EQ(table.find(1, 0x80, 1)->name, "Private");
  EXPECT_FALSE(table.find(0, 0x80, 1));
  EXPECT_FALSE(table.find(0, 0x7F, 1)->operator_name);  // no such column
}

// The CSV reader tells a record, the end and a fault apart, and stays at
// a fault.
TEST(Csv, TellsTheEndFromAFault) {
  using result = csv_reader::result;
  std::vector<std::string> fields;
  std::string error;

  csv_reader empty("", 4, 2);
  EXPECT_EQ(empty.next(&fields, &error), result::end);
  EXPECT_EQ(empty.next(&fields, &error), result::end);

  csv_reader blank("\n", 4, 2);
  EXPECT_EQ(blank.next(&fields, &error), result::record);
  EXPECT_EQ(fields, std::vector<std::string>{""});
  EXPECT_EQ(blank.next(&fields, &error), result::end);

  // The last record needs no line end; a field may fill its bound.
  csv_reader two("a,\"b\"\"\"\r\n\"c\nd\",abcd", 4, 2);
  EXPECT_EQ(two.next(&fields, &error), result::record);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b\""}));
  EXPECT_EQ(two.line(), 1);
  EXPECT_EQ(two.next(&fields, &error), result::record);
  EXPECT_EQ(fields, (std::vector<std::string>{"c\nd", "abcd"}));
  EXPECT_EQ(two.line(), 2);
  EXPECT_EQ(two.next(&fields, &error), result::end);

  csv_reader broken("a\n\"b\nc\n", 4, 2);
  EXPECT_EQ(broken.next(&fields, &error), result::record);
  for (int call = 0; call < 2; ++call) {
    error.clear();
    EXPECT_EQ(broken.next(&fields, &error), result::malformed);
    EXPECT_EQ(error, "a quoted field has no closing quote");
    EXPECT_EQ(broken.line(), 2);
  }

  csv_reader bounds("abcde\n", 4, 2);
  EXPECT_EQ(bounds.next(&fields, &error), result::malformed);
  EXPECT_EQ(error, "a field longer than 4 bytes");
  csv_reader wide("a,b,c\n", 4, 2);
  EXPECT_EQ(wide.next(&fields, &error), result::malformed);
  EXPECT_EQ(error, "more than 2 columns");
}

TEST(StationFile, SearchPathsFollowTheXdgRules) {
  using paths = std::vector<std::string>;
  const std::string t = "/suica-history/stations.csv";
  EXPECT_EQ(station_table_paths(nullptr, "/home/u", nullptr),
            (paths{"/home/u/.local/share" + t, "/usr/local/share" + t,
                   "/usr/share" + t}));
  EXPECT_EQ(station_table_paths("/d", "/home/u", "/a::relative:/b"),
            (paths{"/d" + t, "/a" + t, "/b" + t}));
  EXPECT_EQ(station_table_paths("relative", nullptr, ""),
            (paths{"/usr/local/share" + t, "/usr/share" + t}));
  EXPECT_EQ(station_table_paths(nullptr, "home/u", "/a"), (paths{"/a" + t}));
  EXPECT_EQ(station_table_paths("", ".", "/a"), (paths{"/a" + t}));
}

TEST(Text, WidthsAndCutsAtCharacterBoundaries) {
  EXPECT_EQ(display_width("Hanami"), 6u);
  EXPECT_EQ(display_width("花見"), 4u);
  EXPECT_EQ(display_width("e\xCC\x81"), 1u);  // e and a combining accent
  EXPECT_EQ(fit_display_width("Hanami", 6), "Hanami");
  EXPECT_EQ(fit_display_width("Hanami", 5), "Hana…");
  EXPECT_EQ(fit_display_width("花見花見", 6), "花見…");
  EXPECT_EQ(fit_display_width("花見花見", 5), "花見…");
  EXPECT_EQ(fit_display_width("花見花見", 4), "花…");
  EXPECT_EQ(fit_display_width("花見", 0), "");
  EXPECT_EQ(fit_display_width("e\xCC\x81"
                              "e\xCC\x81",
                              2),
            "e\xCC\x81"
            "e\xCC\x81");
  EXPECT_EQ(fit_display_width("e\xCC\x81xyz", 2), "e\xCC\x81…");
}

}  // namespace
