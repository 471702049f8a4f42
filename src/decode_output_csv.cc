// SPDX-License-Identifier: MIT
// CSV as RFC 4180 has it, for spreadsheets: a header row, then a row per
// record, lines ending in CR LF.
#include <string>
#include <string_view>

#include "decode_output_parts.h"

namespace {

// TEXT as a CSV field, in quotes when it holds a comma, a quote or a line
// break (RFC 4180).  The station table has refused names that a
// spreadsheet would take for a formula.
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

class csv_writer : public record_writer {
 public:
  csv_writer(std::FILE *out, const station_names *stations)
      : out_(out), stations_(stations) {}

  void heading() override {
    line_ =
        "index,date,time,terminal,terminal_name,process,process_name,cash,"
        "entry,exit,amount,balance,serial,region,raw";
    line_ += stations_ ? ",entry_name,exit_name\r\n" : "\r\n";
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

  // No field but the stations' names holds a comma, a quote or a line
  // break: no other needs quotes.
  void record(const decoded_record &r, std::optional<int> amount) override {
    std::string &s = line_;
    s.clear();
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
        if (std::optional<station> st = station_at(stations_, r, first))
          put_csv_text(s, st->name);
      }
    }
    s += "\r\n";
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE *out_;
  const station_names *stations_;
  std::string line_;  // the line being written, reused
};

}  // namespace

std::unique_ptr<record_writer> make_csv_writer(std::FILE *out,
                                               const station_names *stations) {
  return std::make_unique<csv_writer>(out, stations);
}
