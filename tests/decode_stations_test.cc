// SPDX-License-Identifier: MIT
// The station table: its CSV, its two headers, its encodings, its faults
// and where they are; the lookup by region; the search paths; names cut to
// the table's columns.
#include "decode_stations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_station_file.h"
#include "decode_text.h"

namespace {

const std::string english = "area,line,station,name\n";

struct table_case {
  const char *name;
  std::string text;
  long line;         // the line of the fault, 0 for the whole table
  std::string what;  // empty when the table is good
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

class Tables : public testing::TestWithParam<table_case> {};

TEST_P(Tables, AreTakenOrRefusedAtTheirLine) {
  const table_case &c = GetParam();
  station_table table;
  station_table_error error{-1, ""};
  bool taken = table.parse(c.text, error);
  EXPECT_EQ(taken, c.what.empty());
  if (c.what.empty()) {
    const station *s = table.find(0, 0x85, 0x10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "Hanami");
  } else {
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.what, c.what);
    EXPECT_EQ(table.size(), 0u);  // never half-used
  }
}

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
        table_case{"neither_utf8_nor_cp932", english + "0,1,1,\x80\xFF\n", 0,
                   "neither UTF-8 nor CP932 text"}),
    [](const testing::TestParamInfo<table_case> &info) {
      return info.param.name;
    });

TEST(Stations, NamesWithLineBreaksAreRefused) {
  station_table table;
  station_table_error error;
  EXPECT_FALSE(table.parse(english + "0,1,1,\"a\nb\"\n", error));
  EXPECT_EQ(error.line, 2);
  EXPECT_EQ(error.what, "a name holds a control character");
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
  station_table_error error;
  ASSERT_TRUE(table.parse(cp932, error)) << error.what;
  EXPECT_EQ(table.find(0, 0x85, 0x10)->name, "花見");
  EXPECT_EQ(table.find(0, 0x85, 0x11)->name, "新名");  // the last row wins
  EXPECT_EQ(table.find(1, 0x85, 0x10)->name, "X");
  EXPECT_EQ(table.find(2, 0x85, 0x10), nullptr);
  EXPECT_EQ(table.find(0, 0x85, 0x10)->line_name, std::string());
  EXPECT_EQ(table.widest_name(), 4u);
}

TEST(Stations, JrLinesAreLookedUpInRegionZeroAlone) {
  station_table table;
  station_table_error error;
  ASSERT_TRUE(table.parse(
      "\xEF\xBB\xBF" + english + "0,7F,1,JR\n1,7F,1,Not JR\n1,80,1,Private\n",
      error));
  EXPECT_EQ(table.find(1, 0x7F, 1)->name, "JR");
  EXPECT_EQ(table.find(1, 0x80, 1)->name, "Private");
  EXPECT_EQ(table.find(0, 0x80, 1), nullptr);
  EXPECT_FALSE(table.find(0, 0x7F, 1)->operator_name);  // no such column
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
}

}  // namespace
