// SPDX-License-Identifier: MIT
#include "decode_stations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode_csv.h"
#include "outside_text.h"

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

// Far more than any table's text, even a file of the largest size that
// suica-decode reads (64 MiB) once it is UTF-8.
constexpr std::size_t largest_text = std::size_t{1} << 30;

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

// A field as a message quotes it: escaped, and cut when it is long.
std::string quoted(std::string_view field) {
  return "\"" + escape_outside_text(field, outside_text_shown) + "\"";
}

std::string column_label(column c) {
  return std::string("column \"") + header_names[c].ours + "\"";
}

// Why a terminal would act on TEXT, UTF-8, rather than show it; null when
// it would not.
const char *unshowable(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII, the most of it
      ++at;
      continue;
    }
    char32_t c = 0;
    std::size_t length = utf8_sequence(text.substr(at), &c);
    if (length == 0) return "is not UTF-8";
    if (c < 0x20 || c == 0x7F) return "holds a control character";
    if (is_c1_control(c)) return "holds a C1 control character";
    if (is_bidi_control(c))
      return "holds a bidirectional control character, which reorders the "
             "text around it";
    at += length;
  }
  return nullptr;
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool starts_formula(std::string_view text) {
  return !text.empty() &&
         std::string_view("=+-@").find(text[0]) != std::string_view::npos;
}

uint32_t key_of(unsigned area, unsigned line, unsigned station) {
  return area << 16 | line << 8 | station;
}

}  // namespace

bool station_table::parse(std::string text, text_encoding encoding,
                          std::string_view table_name, std::string *error) {
  auto clear = [&] {
    names_.clear();
    entries_.clear();
    has_line_names_ = has_operators_ = false;
    widest_name_ = 0;
  };
  clear();
  auto fail = [&](long line_number, const std::string &what) {
    clear();
    *error = std::string(table_name);
    if (line_number) *error += ":" + std::to_string(line_number);
    *error += ": " + what;
    return false;
  };

  long bad_line = 0;
  std::string wrong;
  if (!text_to_utf8(&text, encoding, &bad_line, &wrong))
    return fail(bad_line, wrong);
  // Where a station's text is in names_ must fit an entry's 32 bits.
  if (text.size() > largest_text)
    return fail(0, "larger than any station table");
  csv_reader reader(text, longest_field, most_columns);
  std::vector<std::string> fields;

  // The header row: where each column stands.
  switch (reader.next(&fields, &wrong)) {
    case csv_reader::result::end:
      return fail(0, "empty: no header row");
    case csv_reader::result::malformed:
      return fail(reader.line(), wrong);
    case csv_reader::result::record:
      break;
  }
  std::array<std::size_t, columns> at;
  at.fill(absent);
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view cell = trimmed(fields[i]);
      if (!same_ignoring_case(cell, header_names[c].ours) &&
          cell != header_names[c].japanese)
        continue;
      if (at[c] != absent)
        return fail(reader.line(),
                    "the header names " + column_label(column(c)) + " twice");
      at[c] = i;
    }
  for (std::size_t c = 0; c < columns; ++c)
    if (header_names[c].required && at[c] == absent)
      return fail(0, "no " + column_label(column(c)));
  has_line_names_ = at[line_name] != absent;
  has_operators_ = at[operator_name] != absent;

  // The names are parts of the text, which they never outgrow: reserved
  // once, their memory is what they take, and no more.
  names_.reserve(text.size());
  for (;;) {
    csv_reader::result got = reader.next(&fields, &wrong);
    if (got == csv_reader::result::end) break;
    long row = reader.line();
    if (got == csv_reader::result::malformed) return fail(row, wrong);
    if (fields.size() == 1 && trimmed(fields[0]).empty()) continue;  // blank
    // The field of column C, trimmed; empty when the row is short.
    auto field = [&](column c) -> std::optional<std::string_view> {
      if (at[c] >= fields.size()) return std::nullopt;
      return trimmed(fields[at[c]]);
    };
    std::array<unsigned, 3> codes{};
    for (column c : {area, line, station_code}) {
      std::optional<std::string_view> f = field(c);
      if (!f) return fail(row, "no field for " + column_label(c));
      std::optional<unsigned> code = hex_code(*f);
      if (!code)
        return fail(row, column_label(c) + ": " + quoted(fields[at[c]]) +
                             " is not a code of 1 or 2 hex digits");
      if (c == area && *code >= regions)
        return fail(row, column_label(c) + ": region " +
                             escape_outside_text(*f, outside_text_shown) +
                             " is out of range (0 to 3)");
      codes[c] = *code;
    }
    std::optional<std::string_view> station_name = field(column::name);
    if (!station_name) return fail(row, "no field for column \"name\"");
    if (station_name->empty()) return fail(row, "the station's name is empty");
    for (column c : {column::name, line_name, operator_name}) {
      std::string_view text = field(c).value_or("");
      if (const char *why = unshowable(text))
        return fail(row, column_label(c) + ": " + quoted(text) + " " + why);
    }
    if (starts_formula(*station_name))
      return fail(row, column_label(column::name) + ": " +
                           quoted(*station_name) + " starts with \"" +
                           std::string(station_name->substr(0, 1)) +
                           "\", which a spreadsheet takes for a formula");

    std::string_view line_text = field(line_name).value_or("");
    std::string_view operator_text = field(operator_name).value_or("");
    entries_.push_back(
        {key_of(codes[0], codes[1], codes[2]),
         static_cast<uint32_t>(names_.size()),
         static_cast<uint16_t>(station_name->size()),
         static_cast<uint16_t>(line_text.size()),
         static_cast<uint16_t>(operator_text.size()),
         // Measured once here, so that no lookup measures it again.
         static_cast<uint16_t>(display_width(*station_name))});
    names_ += *station_name;
    names_ += line_text;
    names_ += operator_text;
  }

  // A station renamed over time has several rows: the last one wins.
  std::stable_sort(
      entries_.begin(), entries_.end(),
      [](const entry &a, const entry &b) { return a.key < b.key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (i + 1 == entries_.size() || entries_[i + 1].key != entries_[i].key)
      entries_[kept++] = entries_[i];
  entries_.resize(kept);
  entries_.shrink_to_fit();
  for (const entry &e : entries_)
    widest_name_ = std::max<std::size_t>(widest_name_, e.name_width);
  return true;
}

std::optional<station> station_table::find(int area, uint8_t line,
                                           uint8_t station_code) const {
  if (line < 0x80) area = 0;
  uint32_t key = key_of(static_cast<unsigned>(area), line, station_code);
  auto found = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const entry &e, uint32_t wanted) { return e.key < wanted; });
  if (found == entries_.end() || found->key != key) return std::nullopt;
  std::string_view text(names_.data() + found->at,
                        std::size_t{found->name_length} +
                            found->line_name_length + found->operator_length);
  station s{text.substr(0, found->name_length), std::nullopt, std::nullopt,
            found->name_width};
  if (has_line_names_)
    s.line_name = text.substr(found->name_length, found->line_name_length);
  if (has_operators_)
    s.operator_name = text.substr(found->name_length + found->line_name_length);
  return s;
}
