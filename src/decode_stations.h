// SPDX-License-Identifier: MIT
// A station table that the user brings: CSV with a header row, one row per
// station, keyed by region (area), line and station code, each in hex.
//
// The codes are the railways' own (line and station 8 bits each).  Line
// codes below 0x80 are JR lines and unique in all Japan; other operators'
// codes recur in each region (Kanto, Chubu, Kansai, the rest), so those
// are looked up in the region the user names.  Sources: Japanese
// Wikipedia, "駅コード" (サイバネコード); WDIC, "サイバネコード".
//
// A table is text from outside, made by anyone: it is refused, at its
// line, when it is larger in any part than a station table needs to be,
// and when a name holds what a terminal or a spreadsheet would act on.
#ifndef SUICA_DECODE_STATIONS_H
#define SUICA_DECODE_STATIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode_text.h"

// A station of a table, whose text stays the table's.
struct station {
  std::string_view name;
  std::optional<std::string_view> line_name;  // none when the table has no
                                              // column
  std::optional<std::string_view> operator_name;
  std::size_t name_width;  // the columns that the name takes on a terminal
};

class station_table {
 public:
  // Regions 0 to 3; region 0 holds JR lines and Kanto.
  static constexpr int regions = 4;
  // The most a field and a row may hold: a station's name is a few dozen
  // bytes, and a table has a handful of columns.
  static constexpr std::size_t longest_field = 1024;
  static constexpr std::size_t most_columns = 64;

  // Reads TEXT, the whole file, in ENCODING, into the table, which it
  // replaces; TEXT is used up.  False, with ERROR when the table cannot be
  // used ("TABLE_NAME:LINE: what is wrong", or "TABLE_NAME: what is wrong"
  // of the whole table, TABLE_NAME being the file's name as messages show
  // it): then the table is empty.
  bool parse(std::string text, text_encoding encoding,
             std::string_view table_name, std::string *error);

  // The station of LINE and STATION, looked up in AREA for other operators'
  // lines and in region 0 for JR lines; none when not in the table.
  std::optional<station> find(int area, uint8_t line,
                              uint8_t station_code) const;

  std::size_t size() const { return entries_.size(); }

  // The columns that the widest name takes on a terminal.
  std::size_t widest_name() const { return widest_name_; }

 private:
  // A station in a few bytes, so that a table of many short rows takes
  // little more memory than its file: its key (region, line and station)
  // and where its name, line name and operator's name stand, one after
  // another, in names_.
  struct entry {
    uint32_t key;
    uint32_t at;
    uint16_t name_length;
    uint16_t line_name_length;
    uint16_t operator_length;
    uint16_t name_width;
  };

  std::string names_;
  std::vector<entry> entries_;  // in the order of their keys, one a key
  bool has_line_names_ = false;
  bool has_operators_ = false;
  std::size_t widest_name_ = 0;
};

#endif
