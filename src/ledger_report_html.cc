// SPDX-License-Identifier: MIT
#include "ledger_report_html.h"

#include <algorithm>
#include <string>

#include "outside_text.h"

namespace {

// TEXT from outside (a station or card name) as HTML text: valid UTF-8,
// with the characters that HTML gives a meaning escaped.
std::string html(const std::string &text) {
  std::string escaped;
  for (char c : valid_utf8(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

constexpr const char *month_names[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// A4 is 210 mm wide; with 15 mm margins a row is about 6 mm high, so about
// 45 rows a page.  Rows are never cut across pages, the table's heading is
// repeated on each, and the fonts are the system's own: a Japanese name
// takes whichever installed font has its characters.
constexpr const char *style = R"(
@page { size: A4; margin: 15mm; }
body { font-family: sans-serif; font-size: 10pt; color: #000; margin: 0; }
h1 { font-size: 14pt; margin: 0 0 4mm; }
svg { display: block; width: 100%; height: 45mm; margin-bottom: 4mm; }
table { width: 100%; border-collapse: collapse; }
thead { display: table-header-group; }
tfoot { display: table-row-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
th, td { text-align: left; padding: 1mm 2mm; border-bottom: 0.2mm solid #999; }
td.fare, th.fare { text-align: right; }
tfoot td { font-weight: bold; border-top: 0.4mm solid #000; }
p.note { font-size: 9pt; }
)";

// The chart's drawing area, in the SVG's own units.
constexpr int chart_width = 600, chart_height = 160, chart_left = 50,
              chart_bottom = 140, chart_top = 10, chart_right = 590;

void put(std::FILE *out, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// The balance after each record, across the days of the month, as steps.
std::string balance_chart(const month_report &report) {
  int days = month_days(report.year, report.month);
  int highest = 1000;
  for (const report_balance &b : report.balances)
    highest = std::max(highest, b.balance);
  highest = (highest + 999) / 1000 * 1000;
  auto x_of_day = [&](double day) {
    return chart_left + (chart_right - chart_left) * (day - 1) / days;
  };
  auto y_of = [&](int balance) {
    return chart_bottom -
           (chart_bottom - chart_top) * static_cast<double>(balance) / highest;
  };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(chart_width) + " " +
                    std::to_string(chart_height) +
                    "\" role=\"img\" aria-label=\"Balance through the "
                    "month\">\n";
  char line[200];
  std::snprintf(line, sizeof line,
                "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" "
                "stroke=\"#000\"/>\n<line x1=\"%d\" y1=\"%d\" x2=\"%d\" "
                "y2=\"%d\" stroke=\"#000\"/>\n",
                chart_left, chart_bottom, chart_right, chart_bottom, chart_left,
                chart_top, chart_left, chart_bottom);
  svg += line;
  std::snprintf(line, sizeof line,
                "<text x=\"%d\" y=\"%d\" font-size=\"10\" "
                "text-anchor=\"end\">%d</text>\n<text x=\"%d\" y=\"%d\" "
                "font-size=\"10\" text-anchor=\"end\">0</text>\n",
                chart_left - 4, chart_top + 4, highest, chart_left - 4,
                chart_bottom);
  svg += line;
  for (int day : {1, 8, 15, 22, days}) {
    std::snprintf(line, sizeof line,
                  "<text x=\"%.1f\" y=\"%d\" font-size=\"10\" "
                  "text-anchor=\"middle\">%d</text>\n",
                  x_of_day(day + 0.5), chart_height - 4, day);
    svg += line;
  }
  if (!report.balances.empty()) {
    // Records of one day share it evenly, in their order.
    std::string points;
    std::size_t i = 0;
    double last_y = y_of(report.balances.front().balance);
    while (i < report.balances.size()) {
      int day = report.balances[i].day;
      std::size_t end = i;
      while (end < report.balances.size() && report.balances[end].day == day)
        ++end;
      for (std::size_t j = i; j < end; ++j) {
        double x = x_of_day(day + static_cast<double>(j - i) / (end - i));
        double y = y_of(report.balances[j].balance);
        std::snprintf(line, sizeof line, "%.1f,%.1f %.1f,%.1f ", x, last_y, x,
                      y);
        points += line;
        last_y = y;
      }
      i = end;
    }
    std::snprintf(line, sizeof line, "%.1f,%.1f", x_of_day(days + 1.0), last_y);
    points += line;
    svg +=
        "<polyline fill=\"none\" stroke=\"#06c\" stroke-width=\"2\" "
        "points=\"" +
        points + "\"/>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace

void write_report_html(const month_report &report, std::FILE *out) {
  char month[32];
  std::snprintf(month, sizeof month, "%s %d", month_names[report.month - 1],
                report.year);
  std::string title = "Transport expenses, " + std::string(month) + ", " +
                      (report.card.empty() ? "all cards" : report.card);
  put(out,
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>" +
          html(title) + "</title>\n<style>" + style +
          "</style>\n</head>\n<body>\n<h1>" + html(title) + "</h1>\n");
  put(out, balance_chart(report));
  put(out,
      "<table>\n<thead><tr><th>Date</th><th>Card</th><th>Kind</th>"
      "<th>From</th><th>To</th><th class=\"fare\">Fare (yen)</th>"
      "</tr></thead>\n<tbody>\n");
  for (const report_ride &ride : report.rides)
    put(out, "<tr><td>" + ride.date + "</td><td>" + html(ride.card) +
                 "</td><td>" + html(ride.kind) + "</td><td>" + html(ride.from) +
                 "</td><td>" + html(ride.to) + "</td><td class=\"fare\">" +
                 (ride.fare ? std::to_string(*ride.fare) : "?") +
                 "</td></tr>\n");
  std::string rides = std::to_string(report.rides.size()) +
                      (report.rides.size() == 1 ? " ride" : " rides");
  put(out, "</tbody>\n<tfoot><tr><td>Total</td><td colspan=\"4\">" + rides +
               "</td><td class=\"fare\">" + std::to_string(report.total) +
               "</td></tr></tfoot>\n</table>\n");
  if (report.unknown > 0)
    put(out, "<p class=\"note\">" + html(report_unknown_note(report.unknown)) +
                 "</p>\n");
  put(out, "</body>\n</html>\n");
}
