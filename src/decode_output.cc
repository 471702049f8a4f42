// SPDX-License-Identifier: MIT
#include "decode_output.h"

#include "decode_output_parts.h"

std::unique_ptr<record_writer> make_record_writer(
    output_form form, std::FILE *out, const station_names *stations) {
  switch (form) {
    case output_form::table:
      return make_table_writer(out, stations);
    case output_form::csv:
      return make_csv_writer(out, stations);
    case output_form::json:
      return make_json_writer(out, stations);
  }
  return nullptr;
}
