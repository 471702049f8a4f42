// SPDX-License-Identifier: MIT
#include "decode_stations.h"

#include <algorithm>
#include <array>
#include <vector>

#include "decode_csv.h"
#include "decode_text.h"

namespace {

enum column { area, line, station_code, name, line_name, operator_name };
constexpr std::size_t columns = 6;

// Each column's names in a header row: ours, and the Japanese one of the
// tables that circulate, so that those work unchanged.
struct column_names {
  const char *ours;
  const char *japanese;
  bool required;
};

constexpr std::array<column_names, columns> header_names = {{
    {"area", "地区コード(16進)", true},
    {"line", "線区コード(16進)", true},
    {"station", "駅順コード(16進)", true},
    {"name", "駅名", true},
    {"line_name", "線区名", false},
    {"operator", "会社名", false},
}};

constexpr std::size_t absent = static_cast<std::size_t>(-1);

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

// A code of 1 or 2 hex digits, with or without 0x, in either case.
std::optional<unsigned> hex_code(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

uint32_t key_of(unsigned area, unsigned line, unsigned station) {
  return area << 16 | line << 8 | station;
}

}  // namespace

bool station_table::parse(std::string_view text, station_table_error &error) {
  stations_.clear();
  widest_name_ = 0;
  auto fail = [&](long line_number, std::string what) {
    stations_.clear();
    error = {line_number, std::move(what)};
    return false;
  };

  std::string utf8;
  if (!text_to_utf8(text, utf8)) return fail(0, "neither UTF-8 nor CP932 text");
  csv_reader reader(utf8);
  std::vector<std::string> fields;
  std::string wrong;

  // The header row: where each column stands.
  std::array<std::size_t, columns> at;
  at.fill(absent);
  if (!reader.next(fields, wrong)) return fail(0, "empty: no header row");
  if (!wrong.empty()) return fail(reader.line(), wrong);
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view cell = trimmed(fields[i]);
      if (at[c] == absent && (same_ignoring_case(cell, header_names[c].ours) ||
                              cell == header_names[c].japanese))
        at[c] = i;
    }
  for (std::size_t c = 0; c < columns; ++c)
    if (header_names[c].required && at[c] == absent)
      return fail(0, std::string("no column \"") + header_names[c].ours + "\"");

  while (reader.next(fields, wrong)) {
    long row = reader.line();
    if (!wrong.empty()) return fail(row, wrong);
    if (fields.size() == 1 && trimmed(fields[0]).empty()) continue;  // blank
    auto field = [&](column c) -> const std::string * {
      return at[c] < fields.size() ? &fields[at[c]] : nullptr;
    };
    std::array<unsigned, 3> codes{};
    for (column c : {area, line, station_code}) {
      const std::string *f = field(c);
      std::string column_name =
          std::string("column \"") + header_names[c].ours + "\"";
      if (!f) return fail(row, "no field for " + column_name);
      std::optional<unsigned> code = hex_code(*f);
      if (!code)
        return fail(row, column_name + ": \"" + *f +
                             "\" is not a code of 1 or 2 hex digits");
      if (c == area && *code >= regions)
        return fail(
            row, column_name + ": region " + *f + " is out of range (0 to 3)");
      codes[c] = *code;
    }
    const std::string *name_field = field(name);
    if (!name_field) return fail(row, "no field for column \"name\"");
    std::string_view station_name = trimmed(*name_field);
    if (station_name.empty()) return fail(row, "the station's name is empty");
    station s{std::string(station_name), std::nullopt, std::nullopt};
    for (column c : {line_name, operator_name}) {
      if (at[c] == absent) continue;
      const std::string *f = field(c);
      (c == line_name ? s.line_name : s.operator_name) =
          f ? std::string(trimmed(*f)) : std::string();
    }
    for (const std::optional<std::string> &text :
         {std::optional<std::string>(s.name), s.line_name, s.operator_name})
      if (text && has_control_character(*text))
        return fail(row, "a name holds a control character");
    // A station renamed over time has several rows: the last one wins.
    stations_.insert_or_assign(key_of(codes[0], codes[1], codes[2]),
                               std::move(s));
  }
  for (const auto &[key, s] : stations_)
    widest_name_ = std::max(widest_name_, display_width(s.name));
  return true;
}

const station *station_table::find(int area, uint8_t line,
                                   uint8_t station_code) const {
  if (line < 0x80) area = 0;
  auto found =
      stations_.find(key_of(static_cast<unsigned>(area), line, station_code));
  return found == stations_.end() ? nullptr : &found->second;
}
