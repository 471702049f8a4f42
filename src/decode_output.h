// SPDX-License-Identifier: MIT
// Decoded records written out in one of three forms: an aligned table for
// people (decode_output_table.cc), CSV, RFC 4180 with a header row
// (decode_output_csv.cc), and JSON Lines (decode_output_json.cc).
#ifndef SUICA_DECODE_OUTPUT_H
#define SUICA_DECODE_OUTPUT_H

#include <cstdio>
#include <memory>
#include <optional>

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
  virtual ~record_writer() = default;

  // Writes what comes before the records: the table's heading or the CSV
  // header row; nothing for JSON Lines.
  virtual void heading() = 0;

  // Writes RECORD, with its AMOUNT when it is known.
  virtual void record(const decoded_record &record,
                      std::optional<int> amount) = 0;
};

// A writer of FORM to OUT, which stays the caller's, with the names of
// STATIONS when it is not null.
std::unique_ptr<record_writer> make_record_writer(
    output_form form, std::FILE *out, const station_names *stations = nullptr);

#endif
