// SPDX-License-Identifier: MIT
// The aligned table for people: a heading, then a line per record, each
// column as wide as its longest value, station names in place of their
// codes when the table knows them.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "decode_output_parts.h"
#include "decode_text.h"

namespace {

enum class align { left, right };

// CELL, which takes COLUMNS on a terminal, in a column of WIDTH, then two
// spaces unless it is last.
void put_cell(std::string &s, std::string_view cell, std::size_t columns,
              std::size_t width, align side, bool last = false) {
  std::size_t pad = columns < width ? width - columns : 0;
  if (side == align::right) s.append(pad, ' ');
  s += cell;
  if (last) return;
  if (side == align::left) s.append(pad, ' ');
  s += "  ";
}

// CELL of ASCII characters, one column each.
void put_cell(std::string &s, std::string_view cell, std::size_t width,
              align side, bool last = false) {
  put_cell(s, cell, cell.size(), width, side, last);
}

// A station's name takes at most this many columns of the table; a longer
// one is cut, with an ellipsis.
constexpr std::size_t station_name_width = 24;

// The columns of the table, each as wide as its longest value (or its
// heading): an index of a card's 20 records, or up to 99999 of a longer
// listing; YYYY-MM-DD; HH:MM; E1-0C; an amount of -65535 to +65535; a
// balance of up to 65535, under "BALANCE".
constexpr std::size_t index_width = 5, date_width = 10, time_width = 5,
                      code_width = 5, amount_width = 6, balance_width = 7;

// The kind of use: its longest name, or "use XX", then " (cash)".
std::size_t kind_width() {
  constexpr std::size_t unnamed = std::char_traits<char>::length("use XX");
  constexpr std::size_t cash = std::char_traits<char>::length(" (cash)");
  return std::max(longest_process_name(), unnamed) + cash;
}

class table_writer : public record_writer {
 public:
  table_writer(std::FILE *out, const station_names *stations)
      : out_(out),
        stations_(stations),
        station_width_(stations ? std::clamp(stations->table.widest_name(),
                                             code_width, station_name_width)
                                : code_width) {}

  void heading() override {
    line_.clear();
    put_cell(line_, "INDEX", index_width, align::right);
    put_cell(line_, "DATE", date_width, align::left);
    put_cell(line_, "TIME", time_width, align::left);
    put_cell(line_, "KIND OF USE", kind_width(), align::left);
    put_cell(line_, "ENTRY", station_width_, align::left);
    put_cell(line_, "EXIT", station_width_, align::left);
    put_cell(line_, "AMOUNT", amount_width, align::right);
    put_cell(line_, "BALANCE", balance_width, align::right, true);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

  void record(const decoded_record &r, std::optional<int> amount) override {
    std::string &s = line_;
    s.clear();
    cell_.clear();
    put_number(cell_, r.index);
    put_cell(s, cell_, index_width, align::right);

    cell_.clear();
    if (r.date)
      put_date(cell_, *r.date);
    else
      cell_ = "-";
    put_cell(s, cell_, date_width, align::left);

    // The time applies to uses at a shop alone.
    cell_.clear();
    if (r.time)
      put_time(cell_, *r.time);
    else if (r.shop)
      cell_ = "-";
    put_cell(s, cell_, time_width, align::left);

    cell_.clear();
    put_kind(cell_, r);
    put_cell(s, cell_, kind_width(), align::left);

    put_station_cell(r, 6);
    put_station_cell(r, 8);

    cell_.clear();
    if (!amount) {
      cell_ = "?";
    } else {
      if (*amount > 0) cell_ += '+';
      put_number(cell_, *amount);
    }
    put_cell(s, cell_, amount_width, align::right);

    cell_.clear();
    put_number(cell_, r.balance);
    put_cell(s, cell_, balance_width, align::right, true);
    s += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  // The station's name in place of its codes, when it is known: as it is
  // when it fits (its width measured when the table was read), else cut,
  // once a station.
  void put_station_cell(const decoded_record &r, int first) {
    cell_.clear();
    if (std::optional<station> s = station_at(stations_, r, first)) {
      if (s->name_width <= station_width_) {
        put_cell(line_, s->name, s->name_width, station_width_, align::left);
        return;
      }
      auto [at, added] = cut_names_.try_emplace(s->name.data());
      if (added) {
        at->second.text = fit_display_width(s->name, station_width_);
        at->second.width = display_width(at->second.text);
      }
      put_cell(line_, at->second.text, at->second.width, station_width_,
               align::left);
      return;
    }
    put_code_pair(cell_, r, first);
    put_cell(line_, cell_, station_width_, align::left);
  }

  std::FILE *out_;
  const station_names *stations_;
  std::size_t station_width_;  // the ENTRY and EXIT columns' width
  std::string line_;           // the line being written, reused
  std::string cell_;           // one cell of the table, reused
  // The names too wide for their column met so far, cut, by where the
  // table holds each.
  struct cut_name {
    std::string text;
    std::size_t width;
  };
  std::unordered_map<const char *, cut_name> cut_names_;
};

}  // namespace

std::unique_ptr<record_writer> make_table_writer(
    std::FILE *out, const station_names *stations) {
  return std::make_unique<table_writer>(out, stations);
}
