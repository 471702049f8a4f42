// SPDX-License-Identifier: MIT
#include "decode_output.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Up to 48 characters of one field, printf-formatted.
template <typename... Values>
std::string formatted(const char *format, Values... values) {
  char text[48];
  int length = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string date_text(const decoded_record &r) {
  if (!r.date) return {};
  return formatted("%04d-%02d-%02d", r.date->year, r.date->month, r.date->day);
}

std::string time_text(const decoded_record &r) {
  if (!r.time) return {};
  return formatted("%02d:%02d", r.time->hour, r.time->minute);
}

// A code pair of bytes 6-7 or 8-9, as the listing shows it.
std::string code_pair(const decoded_record &r, int first) {
  return formatted("%02X-%02X", r.block[first], r.block[first + 1]);
}

std::string raw_hex(const decoded_record &r) {
  std::string hex;
  for (uint8_t byte : r.block) hex += formatted("%02x", byte);
  return hex;
}

// The kind of use in words: its name, or its code when it has none.
std::string kind_text(const decoded_record &r) {
  std::string kind = r.process_name ? std::string(r.process_name)
                                    : formatted("use %02X", r.process);
  if (r.cash) kind += " (cash)";
  return kind;
}

std::string table_time(const decoded_record &r) {
  if (!r.shop) return {};
  return r.time ? time_text(r) : "-";
}

// One line of the table: its heading or a record, in aligned columns.
void write_table_line(const std::string (&cells)[8], std::FILE *out) {
  std::fprintf(out, "%5s  %-10s  %-5s  %-20s  %-5s  %-5s  %6s  %7s\n",
               cells[0].c_str(), cells[1].c_str(), cells[2].c_str(),
               cells[3].c_str(), cells[4].c_str(), cells[5].c_str(),
               cells[6].c_str(), cells[7].c_str());
}

void write_table_row(const decoded_record &r, std::optional<int> amount,
                     std::FILE *out) {
  std::string shown = amount ? formatted("%+d", *amount) : "?";
  if (amount == 0) shown = "0";
  const std::string cells[8] = {std::to_string(r.index),
                                r.date ? date_text(r) : "-",
                                table_time(r),
                                kind_text(r),
                                code_pair(r, 6),
                                code_pair(r, 8),
                                shown,
                                std::to_string(r.balance)};
  write_table_line(cells, out);
}

void write_csv_row(const decoded_record &r, std::optional<int> amount,
                   std::FILE *out) {
  const std::string fields[] = {
      std::to_string(r.index),
      date_text(r),
      time_text(r),
      formatted("0x%02X", r.terminal),
      r.terminal_name ? r.terminal_name : "",
      formatted("0x%02X", r.process),
      r.process_name ? r.process_name : "",
      r.cash ? "true" : "false",
      code_pair(r, 6),
      code_pair(r, 8),
      amount ? std::to_string(*amount) : "",
      std::to_string(r.balance),
      std::to_string(r.serial),
      formatted("0x%02X", r.region),
      raw_hex(r),
  };
  // No field holds a comma, a quote or a line break: none needs quotes.
  std::string row;
  for (const std::string &field : fields) {
    if (!row.empty()) row += ',';
    row += field;
  }
  row += "\r\n";
  std::fwrite(row.data(), 1, row.size(), out);
}

nlohmann::ordered_json code_object(uint8_t code, const char *name) {
  nlohmann::ordered_json object;
  object["code"] = code;
  object["name"] = name ? nlohmann::ordered_json(name) : nullptr;
  return object;
}

template <typename T>
nlohmann::ordered_json or_null(bool known, const T &value) {
  return known ? nlohmann::ordered_json(value) : nullptr;
}

void write_json_line(const decoded_record &r, std::optional<int> amount,
                     std::FILE *out) {
  nlohmann::ordered_json line;
  line["index"] = r.index;
  line["date"] = or_null(r.date.has_value(), date_text(r));
  line["time"] = or_null(r.time.has_value(), time_text(r));
  line["terminal"] = code_object(r.terminal, r.terminal_name);
  line["process"] = code_object(r.process, r.process_name);
  line["process"]["cash"] = r.cash;
  line["entry"] = code_pair(r, 6);
  line["exit"] = code_pair(r, 8);
  line["balance"] = r.balance;
  line["amount"] = or_null(amount.has_value(), amount.value_or(0));
  line["serial"] = r.serial;
  line["region"] = r.region;
  line["raw"] = raw_hex(r);
  std::string text = line.dump();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

void write_heading(output_form form, std::FILE *out) {
  switch (form) {
    case output_form::table:
      write_table_line({"INDEX", "DATE", "TIME", "KIND OF USE", "ENTRY", "EXIT",
                        "AMOUNT", "BALANCE"},
                       out);
      break;
    case output_form::csv:
      std::fputs(
          "index,date,time,terminal,terminal_name,process,process_name,cash,"
          "entry,exit,amount,balance,serial,region,raw\r\n",
          out);
      break;
    case output_form::json:
      break;
  }
}

void write_record(output_form form, const decoded_record &record,
                  std::optional<int> amount, std::FILE *out) {
  switch (form) {
    case output_form::table:
      write_table_row(record, amount, out);
      break;
    case output_form::csv:
      write_csv_row(record, amount, out);
      break;
    case output_form::json:
      write_json_line(record, amount, out);
      break;
  }
}
