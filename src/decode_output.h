// SPDX-License-Identifier: MIT
// Decoded records written out in one of three forms: an aligned table for
// people, CSV (RFC 4180, with a header row) and JSON Lines.
#ifndef SUICA_DECODE_OUTPUT_H
#define SUICA_DECODE_OUTPUT_H

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode_record.h"
#include "decode_stations.h"

enum class output_form { table, csv, json };

// The station table that names the codes of rail uses, and the region in
// which other operators' lines are looked up.
struct station_names {
  const station_table &table;
  int area;
};

class record_writer {
 public:
  // Writes to OUT, which stays the caller's, with the names of STATIONS
  // when it is not null.
  record_writer(output_form form, std::FILE *out,
                const station_names *stations = nullptr);

  // Writes what comes before the records: the table's heading or the CSV
  // header row; nothing for JSON Lines.
  void heading();

  // Writes RECORD, with its AMOUNT when it is known.
  void record(const decoded_record &record, std::optional<int> amount);

 private:
  void table_row(const decoded_record &r, std::optional<int> amount);
  void csv_row(const decoded_record &r, std::optional<int> amount);
  void json_line(const decoded_record &r, std::optional<int> amount);
  // NAME as a JSON string, or null.
  const std::string &json_name(const char *name);
  // The station of the codes at FIRST and FIRST + 1, or null.
  const station *station_at(const decoded_record &r, int first) const;
  void put_station_cell(const decoded_record &r, int first);
  // The station as a JSON object, or null.
  const std::string &json_station(const station *s);

  output_form form_;
  std::FILE *out_;
  const station_names *stations_;
  std::size_t station_width_;  // the ENTRY and EXIT columns' width
  std::string line_;           // the line being written, reused
  std::string cell_;           // one cell of the table, reused
  // The names met so far, as JSON strings.
  std::vector<std::pair<const char *, std::string>> json_names_;
  // The stations met so far, as JSON objects.
  std::unordered_map<const station *, std::string> json_stations_;
};

#endif
