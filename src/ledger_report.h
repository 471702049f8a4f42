// SPDX-License-Identifier: MIT
// A month's transport expense statement: the rides alone (fare, ticket,
// fare adjustment, bus fare), one row each, oldest first, with their fares
// and total, as a table for people and as CSV for expense systems.
#ifndef SUICA_LEDGER_REPORT_H
#define SUICA_LEDGER_REPORT_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "decode_output.h"
#include "ledger_cards.h"
#include "ledger_store.h"

struct report_ride {
  std::string date;  // YYYY-MM-DD
  std::string card;  // its name, else its IDm
  std::string kind;
  std::string from, to;     // station names, else codes such as E1-0C
  std::optional<int> fare;  // yen; none when the record before is not kept
};

// The balance after one record of the month, any kind of use.
struct report_balance {
  int day;
  int balance;
};

struct month_report {
  int year = 0, month = 0;
  // The card's name or IDm, when the statement is one card's; else empty.
  std::string card;
  std::vector<report_ride> rides;
  std::vector<report_balance> balances;
  int64_t total = 0;  // the sum of the known fares
  int unknown = 0;    // rides whose fare is not known
};

// YYYY-MM as YEAR and MONTH; false when it is not one.
bool parse_month(const std::string &text, int *year, int *month);

// The days of MONTH of YEAR.
int month_days(int year, int month);

// The rides of MONTH of YEAR, of CARD alone when given.
bool gather_report(ledger &l, int year, int month,
                   const std::optional<ledger_card> &card,
                   const station_names *stations, month_report *report,
                   std::string *error);

// An aligned table ending in the Total line, and a note under it when
// fares are unknown.  Names are escaped for the terminal.
void write_report_table(const month_report &report, std::FILE *out);

// The header "date,card,kind,from,to,fare" and one row per ride, lines
// ended by CR LF (RFC 4180); no total row, so that expense systems import
// it as it is.
void write_report_csv(const month_report &report, std::FILE *out);

// The note under a statement whose UNKNOWN rides have no known fare.
std::string report_unknown_note(int unknown);

// TEXT as one CSV cell: quoted when it holds a comma, a quote or a line
// break, and with a leading ' when it starts with a character that makes
// a spreadsheet cell a formula (= + - @ tab CR).
std::string csv_cell(const std::string &text);

#endif
