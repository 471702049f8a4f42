// SPDX-License-Identifier: MIT
// What the three output forms share: the pieces of a record as text, each
// appended to the line being put together, and the station of a record's
// codes.  Each line is put together in one reused string and written with
// one call: no allocation and no printf for each record, so that decoding
// keeps up with the listing it reads.
#ifndef SUICA_DECODE_OUTPUT_PARTS_H
#define SUICA_DECODE_OUTPUT_PARTS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "decode_output.h"
#include "decode_record.h"
#include "decode_stations.h"

// A byte as two hex digits, upper-case unless LOWER.
void put_hex(std::string &s, uint8_t byte, bool lower = false);

void put_number(std::string &s, long long value);

// YYYY-MM-DD.
void put_date(std::string &s, const calendar_date &date);

// HH:MM.
void put_time(std::string &s, const time_of_day &time);

// A code pair of bytes 6-7 or 8-9 (FIRST), as the listing shows it: E1-0C.
void put_code_pair(std::string &s, const decoded_record &r, int first);

// 0x16.
void put_code(std::string &s, uint8_t code);

// The block as 32 lower-case hex digits.
void put_raw(std::string &s, const decoded_record &r);

// The kind of use in words: its name, or its code when it has none.
void put_kind(std::string &s, const decoded_record &r);

// The station of the codes at FIRST and FIRST + 1 in STATIONS, or none
// (no table, no rail use, or codes not in the table).
std::optional<station> station_at(const station_names *stations,
                                  const decoded_record &r, int first);

// The writer of each form.
std::unique_ptr<record_writer> make_table_writer(std::FILE *out,
                                                 const station_names *stations);
std::unique_ptr<record_writer> make_csv_writer(std::FILE *out,
                                               const station_names *stations);
std::unique_ptr<record_writer> make_json_writer(std::FILE *out,
                                                const station_names *stations);

#endif
