// SPDX-License-Identifier: MIT
#include "ledger_report.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "decode_record.h"
#include "decode_text.h"
#include "ledger_records.h"
#include "outside_text.h"

namespace {

// The kinds of use that are rides: fare, ticket, fare adjustment, bus fare
// (the names in decode_record.cc).
constexpr uint8_t ride_processes[] = {0x01, 0x03, 0x04, 0x0D, 0x0F};

bool is_ride(const decoded_record &r) {
  return std::find(std::begin(ride_processes), std::end(ride_processes),
                   r.process) != std::end(ride_processes);
}

std::string code_pair(const decoded_record &r, int first) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X-%02X", r.block[first],
                r.block[first + 1]);
  return text;
}

std::string place(const decoded_record &r, int first,
                  const station_names *stations) {
  if (stations && r.rail)
    if (std::optional<station> s = stations->table.find(
            stations->area, r.block[first], r.block[first + 1]))
      return std::string(s->name);
  return code_pair(r, first);
}

std::string date_text(const calendar_date &d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

void put(std::FILE *out, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// TEXT in a column of WIDTH on a terminal, then two spaces.
std::string cell(const std::string &text, std::size_t width,
                 bool right = false) {
  std::size_t columns = display_width(text);
  std::string pad(columns < width ? width - columns : 0, ' ');
  return right ? pad + text : text + pad + "  ";
}

// What the note under a statement says of unknown fares.
std::string unknown_note(int unknown) {
  return std::to_string(unknown) + (unknown == 1 ? " fare is" : " fares are") +
         " unknown: the record before the ride was not kept (the card had "
         "already dropped it when it was read)";
}

}  // namespace

bool parse_month(const std::string &text, int *year, int *month) {
  if (text.size() != 7 || text[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6})
    if (text[i] < '0' || text[i] > '9') return false;
  *year = std::stoi(text.substr(0, 4));
  *month = std::stoi(text.substr(5, 2));
  return *month >= 1 && *month <= 12;
}

int month_days(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

bool gather_report(ledger &l, int year, int month,
                   const std::optional<ledger_card> &card,
                   const station_names *stations, month_report *report,
                   std::string *error) {
  report->year = year;
  report->month = month;
  if (card) report->card = card->name.value_or(card->idm);
  // Without a card named, the statement of a month with one card's records
  // is that card's.
  std::optional<std::string> only;
  bool several = false;
  record_filter filter;
  if (card) filter.card = card->id;
  filter.from = date_text({year, month, 1});
  filter.to = date_text({year, month, month_days(year, month)});
  bool gathered = each_record(
      l, filter,
      [&](const kept_record &k) {
        const decoded_record &r = k.record;
        // The date column is the block's date, unless the file was
        // changed by hand.
        if (!r.date) return true;
        std::string label(k.card_name.value_or(k.idm));
        if (only && *only != label) several = true;
        only = label;
        report->balances.push_back({r.date->day, r.balance});
        if (!is_ride(r)) return true;
        report_ride ride;
        ride.date = date_text(*r.date);
        ride.card = std::string(k.card_name.value_or(k.idm));
        ride.kind = r.process_name;
        ride.from = place(r, 6, stations);
        ride.to = place(r, 8, stations);
        if (k.amount) {
          ride.fare = -*k.amount;
          report->total += *ride.fare;
        } else {
          ++report->unknown;
        }
        report->rides.push_back(std::move(ride));
        return true;
      },
      error);
  if (gathered && !card && only && !several) report->card = *only;
  return gathered;
}

void write_report_table(const month_report &report, std::FILE *out) {
  // Names shown on a terminal: escaped, and cut to a column's width.
  constexpr std::size_t name_width = 24;
  auto shown = [](const std::string &text) {
    return fit_display_width(escape_outside_text(text), name_width);
  };
  std::size_t card_width = 4, kind_width = 4, place_width = 5;
  std::vector<report_ride> rows;
  for (const report_ride &ride : report.rides) {
    report_ride row = ride;
    row.card = shown(ride.card);
    row.from = shown(ride.from);
    row.to = shown(ride.to);
    card_width = std::max(card_width, display_width(row.card));
    kind_width = std::max(kind_width, display_width(row.kind));
    place_width =
        std::max({place_width, display_width(row.from), display_width(row.to)});
    rows.push_back(std::move(row));
  }
  std::string rides = std::to_string(report.rides.size()) +
                      (report.rides.size() == 1 ? " ride" : " rides");
  card_width = std::max(card_width, rides.size());
  constexpr std::size_t date_width = 10, fare_width = 6;
  put(out, cell("DATE", date_width) + cell("CARD", card_width) +
               cell("KIND", kind_width) + cell("FROM", place_width) +
               cell("TO", place_width) + cell("FARE", fare_width, true) + "\n");
  for (const report_ride &row : rows)
    put(out,
        cell(row.date, date_width) + cell(row.card, card_width) +
            cell(row.kind, kind_width) + cell(row.from, place_width) +
            cell(row.to, place_width) +
            cell(row.fare ? std::to_string(*row.fare) : "?", fare_width, true) +
            "\n");
  put(out, cell("Total", date_width) + cell(rides, card_width) +
               cell("", kind_width) + cell("", place_width) +
               cell("", place_width) +
               cell(std::to_string(report.total), fare_width, true) + "\n");
  if (report.unknown > 0) put(out, unknown_note(report.unknown) + "\n");
}

std::string csv_cell(const std::string &text) {
  std::string cell = text;
  if (!cell.empty() &&
      std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
    cell.insert(0, 1, '\'');
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void write_report_csv(const month_report &report, std::FILE *out) {
  put(out, "date,card,kind,from,to,fare\r\n");
  for (const report_ride &ride : report.rides)
    put(out, ride.date + ',' + csv_cell(ride.card) + ',' + ride.kind + ',' +
                 csv_cell(ride.from) + ',' + csv_cell(ride.to) + ',' +
                 (ride.fare ? std::to_string(*ride.fare) : "") + "\r\n");
}

std::string report_unknown_note(int unknown) { return unknown_note(unknown); }
