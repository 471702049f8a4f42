// SPDX-License-Identifier: MIT
// Decoded records written out in one of three forms: an aligned table for
// people, CSV (RFC 4180, with a header row) and JSON Lines.
#ifndef SUICA_DECODE_OUTPUT_H
#define SUICA_DECODE_OUTPUT_H

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode_record.h"

enum class output_form { table, csv, json };

class record_writer {
 public:
  // Writes to OUT, which stays the caller's.
  record_writer(output_form form, std::FILE *out);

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

  output_form form_;
  std::FILE *out_;
  std::string line_;  // the line being written, reused
  std::string cell_;  // one cell of the table, reused
  // The names met so far, as JSON strings.
  std::vector<std::pair<const char *, std::string>> json_names_;
};

#endif
