// SPDX-License-Identifier: MIT
// The kept records in suica-decode's three forms, each record with its
// card first: the table with a CARD column, CSV with a "card" column in
// place of "index", JSON Lines with "card" in place of "index".
#ifndef SUICA_LEDGER_LIST_H
#define SUICA_LEDGER_LIST_H

#include <cstdio>
#include <string>

#include "decode_output.h"
#include "ledger_records.h"

// Writes the records that FILTER lets through to OUT in FORM, with names
// from STATIONS when not null.  False with ERROR when the ledger fails;
// a failed write shows in ferror(OUT).
bool list_records(ledger &l, const record_filter &filter, output_form form,
                  const station_names *stations, std::FILE *out,
                  std::string *error);

#endif
