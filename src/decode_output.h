// SPDX-License-Identifier: MIT
// Decoded records written out in one of three forms: an aligned table for
// people, CSV (RFC 4180, with a header row) and JSON Lines.
#ifndef SUICA_DECODE_OUTPUT_H
#define SUICA_DECODE_OUTPUT_H

#include <cstdio>
#include <optional>

#include "history_decode.h"

enum class output_form { table, csv, json };

// Writes what comes before the records: the table's heading or the CSV
// header row; nothing for JSON Lines.
void write_heading(output_form form, std::FILE *out);

// Writes RECORD, with its AMOUNT when it is known.
void write_record(output_form form, const decoded_record &record,
                  std::optional<int> amount, std::FILE *out);

#endif
