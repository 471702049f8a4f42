// SPDX-License-Identifier: MIT
// A station table that the user brings: CSV with a header row, one row per
// station, keyed by region (area), line and station code, each in hex.
//
// The codes are the railways' own (line and station 8 bits each).  Line
// codes below 0x80 are JR lines and unique in all Japan; other operators'
// codes recur in each region (Kanto, Chubu, Kansai, the rest), so those
// are looked up in the region the user names.  Sources: Japanese
// Wikipedia, "駅コード" (サイバネコード); WDIC, "サイバネコード".
#ifndef SUICA_DECODE_STATIONS_H
#define SUICA_DECODE_STATIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct station {
  std::string name;
  std::optional<std::string> line_name;  // none when the table has no column
  std::optional<std::string> operator_name;
};

// What is wrong with a table: at LINE, or with the whole table when LINE
// is 0.
struct station_table_error {
  long line;
  std::string what;
};

class station_table {
 public:
  // Regions 0 to 3; region 0 holds JR lines and Kanto.
  static constexpr int regions = 4;

  // Reads TEXT, the whole file, in UTF-8 or CP932, into the table, which
  // it replaces.  False, with ERROR, when the table cannot be used: then
  // the table is empty.
  bool parse(std::string_view text, station_table_error &error);

  // The station of LINE and STATION, looked up in AREA for other operators'
  // lines and in region 0 for JR lines; null when not in the table.
  const station *find(int area, uint8_t line, uint8_t station_code) const;

  std::size_t size() const { return stations_.size(); }

  // The columns that the widest name takes on a terminal.
  std::size_t widest_name() const { return widest_name_; }

 private:
  std::unordered_map<uint32_t, station> stations_;
  std::size_t widest_name_ = 0;
};

#endif
