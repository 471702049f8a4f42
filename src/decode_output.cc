// SPDX-License-Identifier: MIT
#include "decode_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decode_text.h"

// Each line is put together in one reused string and written with one call:
// no allocation and no printf for each record, so that decoding keeps up
// with the listing it reads.
namespace {

void put_hex(std::string &s, uint8_t byte, bool lower = false) {
  const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  s += digits[byte >> 4];
  s += digits[byte & 0xF];
}

void put_number(std::string &s, long long value) {
  char text[24];
  std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  s.append(text, end.ptr);
}

void put_two_digits(std::string &s, int value) {
  s += static_cast<char>('0' + value / 10);
  s += static_cast<char>('0' + value % 10);
}

// YYYY-MM-DD.
void put_date(std::string &s, const calendar_date &date) {
  put_number(s, date.year);
  s += '-';
  put_two_digits(s, date.month);
  s += '-';
  put_two_digits(s, date.day);
}

// HH:MM.
void put_time(std::string &s, const time_of_day &time) {
  put_two_digits(s, time.hour);
  s += ':';
  put_two_digits(s, time.minute);
}

// A code pair of bytes 6-7 or 8-9, as the listing shows it: E1-0C.
void put_code_pair(std::string &s, const decoded_record &r, int first) {
  put_hex(s, r.block[first]);
  s += '-';
  put_hex(s, r.block[first + 1]);
}

// 0x16.
void put_code(std::string &s, uint8_t code) {
  s += "0x";
  put_hex(s, code);
}

void put_raw(std::string &s, const decoded_record &r) {
  for (uint8_t byte : r.block) put_hex(s, byte, true);
}

// The kind of use in words: its name, or its code when it has none.
void put_kind(std::string &s, const decoded_record &r) {
  if (r.process_name) {
    s += r.process_name;
  } else {
    s += "use ";
    put_hex(s, r.process);
  }
  if (r.cash) s += " (cash)";
}

// VALUE as a JSON string that PUT writes, or null when there is none.
template <typename Value, typename Put>
void put_json_string(std::string &s, const std::optional<Value> &value,
                     Put put) {
  if (!value) {
    s += "null";
    return;
  }
  s += '"';
  put(s, *value);
  s += '"';
}

enum class align { left, right };

// CELL, which takes COLUMNS on a terminal, in a column of WIDTH, then two
// spaces unless it is last.
void put_cell(std::string &s, std::string_view cell, std::size_t columns,
              std::size_t width, align side, bool last = false) {
  std::size_t pad = columns < width ? width - columns : 0;
  if (side == align::right) s.append(pad, ' ');
  s += cell;
  if (last) return;
  if (side == align::left) s.append(pad, ' ');
  s += "  ";
}

// CELL of ASCII characters, one column each.
void put_cell(std::string &s, std::string_view cell, std::size_t width,
              align side, bool last = false) {
  put_cell(s, cell, cell.size(), width, side, last);
}

// A station's name takes at most this many columns of the table; a longer
// one is cut, with an ellipsis.
constexpr std::size_t station_name_width = 24;

// TEXT as a CSV field, in quotes when it holds a comma, a quote or a line
// break (RFC 4180).
void put_csv_text(std::string &s, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    s += text;
    return;
  }
  s += '"';
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

// The columns of the table, each as wide as its longest value (or its
// heading): an index of a card's 20 records, or up to 99999 of a longer
// listing; YYYY-MM-DD; HH:MM; E1-0C; an amount of -65535 to +65535; a
// balance of up to 65535, under "BALANCE".
constexpr std::size_t index_width = 5, date_width = 10, time_width = 5,
                      code_width = 5, amount_width = 6, balance_width = 7;

// The kind of use: its longest name, or "use XX", then " (cash)".
std::size_t kind_width() {
  constexpr std::size_t unnamed = std::char_traits<char>::length("use XX");
  constexpr std::size_t cash = std::char_traits<char>::length(" (cash)");
  return std::max(longest_process_name(), unnamed) + cash;
}

}  // namespace

record_writer::record_writer(output_form form, std::FILE *out,
                             const station_names *stations)
    : form_(form),
      out_(out),
      stations_(stations),
      station_width_(stations ? std::clamp(stations->table.widest_name(),
                                           code_width, station_name_width)
                              : code_width) {}

const station *record_writer::station_at(const decoded_record &r,
                                         int first) const {
  if (!stations_ || !r.rail) return nullptr;
  return stations_->table.find(stations_->area, r.block[first],
                               r.block[first + 1]);
}

// The station's name in place of its codes, when it is known.
void record_writer::put_station_cell(const decoded_record &r, int first) {
  cell_.clear();
  if (const station *s = station_at(r, first)) {
    cell_ = fit_display_width(s->name, station_width_);
    put_cell(line_, cell_, display_width(cell_), station_width_, align::left);
    return;
  }
  put_code_pair(cell_, r, first);
  put_cell(line_, cell_, station_width_, align::left);
}

void record_writer::heading() {
  line_.clear();
  switch (form_) {
    case output_form::table:
      put_cell(line_, "INDEX", index_width, align::right);
      put_cell(line_, "DATE", date_width, align::left);
      put_cell(line_, "TIME", time_width, align::left);
      put_cell(line_, "KIND OF USE", kind_width(), align::left);
      put_cell(line_, "ENTRY", station_width_, align::left);
      put_cell(line_, "EXIT", station_width_, align::left);
      put_cell(line_, "AMOUNT", amount_width, align::right);
      put_cell(line_, "BALANCE", balance_width, align::right, true);
      line_ += '\n';
      break;
    case output_form::csv:
      line_ =
          "index,date,time,terminal,terminal_name,process,process_name,cash,"
          "entry,exit,amount,balance,serial,region,raw";
      line_ += stations_ ? ",entry_name,exit_name\r\n" : "\r\n";
      break;
    case output_form::json:
      break;
  }
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

void record_writer::record(const decoded_record &record,
                           std::optional<int> amount) {
  line_.clear();
  switch (form_) {
    case output_form::table:
      table_row(record, amount);
      break;
    case output_form::csv:
      csv_row(record, amount);
      break;
    case output_form::json:
      json_line(record, amount);
      break;
  }
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

void record_writer::table_row(const decoded_record &r,
                              std::optional<int> amount) {
  std::string &s = line_;
  cell_.clear();
  put_number(cell_, r.index);
  put_cell(s, cell_, index_width, align::right);

  cell_.clear();
  if (r.date)
    put_date(cell_, *r.date);
  else
    cell_ = "-";
  put_cell(s, cell_, date_width, align::left);

  // The time applies to uses at a shop alone.
  cell_.clear();
  if (r.time)
    put_time(cell_, *r.time);
  else if (r.shop)
    cell_ = "-";
  put_cell(s, cell_, time_width, align::left);

  cell_.clear();
  put_kind(cell_, r);
  put_cell(s, cell_, kind_width(), align::left);

  put_station_cell(r, 6);
  put_station_cell(r, 8);

  cell_.clear();
  if (!amount) {
    cell_ = "?";
  } else {
    if (*amount > 0) cell_ += '+';
    put_number(cell_, *amount);
  }
  put_cell(s, cell_, amount_width, align::right);

  cell_.clear();
  put_number(cell_, r.balance);
  put_cell(s, cell_, balance_width, align::right, true);
  s += '\n';
}

// No field but the stations' names holds a comma, a quote or a line break:
// no other needs quotes.
void record_writer::csv_row(const decoded_record &r,
                            std::optional<int> amount) {
  std::string &s = line_;
  put_number(s, r.index);
  s += ',';
  if (r.date) put_date(s, *r.date);
  s += ',';
  if (r.time) put_time(s, *r.time);
  s += ',';
  put_code(s, r.terminal);
  s += ',';
  if (r.terminal_name) s += r.terminal_name;
  s += ',';
  put_code(s, r.process);
  s += ',';
  if (r.process_name) s += r.process_name;
  s += r.cash ? ",true," : ",false,";
  put_code_pair(s, r, 6);
  s += ',';
  put_code_pair(s, r, 8);
  s += ',';
  if (amount) put_number(s, *amount);
  s += ',';
  put_number(s, r.balance);
  s += ',';
  put_number(s, r.serial);
  s += ',';
  put_code(s, r.region);
  s += ',';
  put_raw(s, r);
  if (stations_) {
    for (int first : {6, 8}) {
      s += ',';
      if (const station *st = station_at(r, first)) put_csv_text(s, st->name);
    }
  }
  s += "\r\n";
}

// The names are the only text that is not made of digits, hex digits and
// punctuation of our own: the JSON library writes them as JSON strings.
const std::string &record_writer::json_name(const char *name) {
  for (const auto &[known, json] : json_names_)
    if (known == name) return json;
  json_names_.emplace_back(name, name ? nlohmann::json(name).dump() : "null");
  return json_names_.back().second;
}

void record_writer::json_line(const decoded_record &r,
                              std::optional<int> amount) {
  std::string &s = line_;
  s += "{\"index\":";
  put_number(s, r.index);
  s += ",\"date\":";
  put_json_string(s, r.date, put_date);
  s += ",\"time\":";
  put_json_string(s, r.time, put_time);
  s += ",\"terminal\":{\"code\":";
  put_number(s, r.terminal);
  s += ",\"name\":";
  s += json_name(r.terminal_name);
  s += "},\"process\":{\"code\":";
  put_number(s, r.process);
  s += ",\"name\":";
  s += json_name(r.process_name);
  s += r.cash ? ",\"cash\":true}" : ",\"cash\":false}";
  s += ",\"entry\":\"";
  put_code_pair(s, r, 6);
  s += "\",\"exit\":\"";
  put_code_pair(s, r, 8);
  s += "\",\"balance\":";
  put_number(s, r.balance);
  s += ",\"amount\":";
  if (amount)
    put_number(s, *amount);
  else
    s += "null";
  s += ",\"serial\":";
  put_number(s, r.serial);
  s += ",\"region\":";
  put_number(s, r.region);
  s += ",\"raw\":\"";
  put_raw(s, r);
  s += '"';
  if (stations_) {
    s += ",\"entry_station\":";
    s += json_station(station_at(r, 6));
    s += ",\"exit_station\":";
    s += json_station(station_at(r, 8));
  }
  s += "}\n";
}

const std::string &record_writer::json_station(const station *st) {
  static const std::string null = "null";
  if (!st) return null;
  auto [at, added] = json_stations_.try_emplace(st);
  if (added) {
    auto text_or_null = [](const std::optional<std::string> &text) {
      return text ? nlohmann::ordered_json(*text)
                  : nlohmann::ordered_json(nullptr);
    };
    at->second =
        nlohmann::ordered_json{{"name", st->name},
                               {"line", text_or_null(st->line_name)},
                               {"operator", text_or_null(st->operator_name)}}
            .dump();
  }
  return at->second;
}
