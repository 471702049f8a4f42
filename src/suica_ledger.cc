// SPDX-License-Identifier: MIT
// suica-ledger: every record read from a Suica card kept once in a private
// SQLite ledger, listed, and summed up into a month's expense statement.
//
//   suica-ledger [--ledger FILE] COMMAND ...
//
// Exit status: 0 done; 1 an error of the reader, the ledger or a file, or
// output that cannot be written, each with one line on standard error; 2 a
// command line it does not take (or forget without --yes); 3 no Suica card
// on the reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode_station_file.h"
#include "ledger_card_reading.h"
#include "ledger_cards.h"
#include "ledger_import.h"
#include "ledger_keep.h"
#include "ledger_list.h"
#include "ledger_path.h"
#include "ledger_report.h"
#include "ledger_report_html.h"
#include "ledger_store.h"
#include "outside_text.h"

namespace {

constexpr const char *usage =
    "usage: suica-ledger [--ledger FILE] COMMAND ...\n"
    "       suica-ledger --version\n"
    "  read [--wait SECONDS] [READER]\n"
    "  import --card CARD [FILE|-]\n"
    "  cards [--json]\n"
    "  name CARD NAME\n"
    "  list [--card CARD] [--month YYYY-MM | --from YYYY-MM-DD --to "
    "YYYY-MM-DD]\n"
    "       [--csv | --json] [--stations FILE] [--area N]\n"
    "  report --month YYYY-MM [--card CARD] [--csv | --html FILE]\n"
    "         [--stations FILE] [--area N]\n"
    "  forget --card CARD --yes\n";

constexpr int status_error = 1, status_usage = 2, status_no_card = 3;

int usage_error() {
  std::fputs(usage, stderr);
  return status_usage;
}

int fail(const std::string &what) {
  std::fprintf(stderr, "suica-ledger: %s\n", what.c_str());
  return status_error;
}

// Standard output flushed; a failed write anywhere before makes it fail.
int output_status() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail(std::string("write error: ") +
                std::strerror(errno != 0 ? errno : EIO));
  return 0;
}

// A file name or other text from outside, for a message on a terminal.
std::string shown(std::string_view text) {
  return escape_outside_text(text, outside_text_shown);
}

// The options after the command word, each given at most once.
struct options {
  std::vector<std::string> operands;
  std::optional<std::string> card, month, from, to, stations, html, wait;
  std::optional<int> area;
  bool csv = false, json = false, yes = false;
};

// Reads ARGS into O, taking only the options in ALLOWED (each name without
// its dashes, separated by spaces).  False when a word is not taken.
bool parse_options(const std::vector<std::string> &args,
                   std::string_view allowed, options &o) {
  auto allows = [&](std::string_view name) {
    std::string padded = " " + std::string(allowed) + " ";
    return padded.find(" " + std::string(name) + " ") != std::string::npos;
  };
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (operands_only || arg == "-" || !arg.starts_with("--")) {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    std::string name = arg.substr(2);
    if (!allows(name)) return false;
    bool *flag = name == "csv"    ? &o.csv
                 : name == "json" ? &o.json
                 : name == "yes"  ? &o.yes
                                  : nullptr;
    if (flag) {
      if (*flag) return false;
      *flag = true;
      continue;
    }
    if (i + 1 >= args.size()) return false;
    const std::string &value = args[++i];
    if (name == "area") {
      if (o.area || value.size() != 1 || value[0] < '0' ||
          value[0] >= '0' + station_table::regions)
        return false;
      o.area = value[0] - '0';
      continue;
    }
    std::optional<std::string> *slot = name == "card"       ? &o.card
                                       : name == "month"    ? &o.month
                                       : name == "from"     ? &o.from
                                       : name == "to"       ? &o.to
                                       : name == "stations" ? &o.stations
                                       : name == "html"     ? &o.html
                                                            : &o.wait;
    if (*slot) return false;
    *slot = value;
  }
  return true;
}

// YYYY-MM-DD of a real day.
bool valid_day(const std::string &text) {
  int year = 0, month = 0;
  if (text.size() != 10 || text[7] != '-' ||
      !parse_month(text.substr(0, 7), &year, &month))
    return false;
  if (text[8] < '0' || text[8] > '9' || text[9] < '0' || text[9] > '9')
    return false;
  int day = (text[8] - '0') * 10 + (text[9] - '0');
  return day >= 1 && day <= month_days(year, month);
}

// The station table as suica-decode finds it: --stations, else the first
// usable table of the XDG search paths (those it cannot use passed over
// with a line that says so), else none.
bool load_stations(const options &o, station_table &table, bool *loaded) {
  std::string error;
  bool usable;
  if (o.stations) {
    *loaded = true;
    usable =
        load_station_table(*o.stations, text_encoding::guess, &table, &error);
  } else {
    std::vector<std::string> skipped;
    usable = find_station_table(
        station_table_paths(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                            std::getenv("XDG_DATA_DIRS")),
        text_encoding::guess, &table, loaded, &skipped, &error);
    for (const std::string &line : skipped)
      std::fprintf(stderr, "suica-ledger: skipping %s\n", line.c_str());
  }
  if (!usable) fail(error);
  return usable;
}

// The card that O's --card names, which must be kept.
bool kept_card(ledger &l, const std::string &name,
               std::optional<ledger_card> *card, int *status) {
  std::string error;
  if (!find_card(l, name, card, &error)) {
    *status = fail(error);
    return false;
  }
  if (!*card) {
    *status = fail("no card " + shown(name) + " in " + shown(l.path()));
    return false;
  }
  return true;
}

std::string card_label(const ledger_card &card) {
  return card.name ? card.idm + " (" + shown(*card.name) + ")" : card.idm;
}

void print_summary(const keep_result &kept) {
  std::printf("%s: %d new records, %d already kept\n",
              card_label(kept.card).c_str(), kept.new_records,
              kept.already_kept);
}

int command_read(ledger &l, const options &o) {
  if (o.operands.size() > 1) return usage_error();
  std::optional<int> wait;
  if (o.wait) {
    char *end = nullptr;
    long seconds = std::strtol(o.wait->c_str(), &end, 10);
    if (o.wait->empty() || *end != '\0' || seconds < 1 || seconds > 86400)
      return usage_error();
    wait = static_cast<int>(seconds);
  }
  card_reading reading;
  const char *reader = o.operands.empty() ? nullptr : o.operands[0].c_str();
  switch (read_card(reader, wait, &reading)) {
    case card_read_result::read:
      break;
    case card_read_result::no_reader:  // the library has said why
      return status_error;
    case card_read_result::no_card:
      std::fprintf(stderr, "suica-ledger: no Suica card on the reader\n");
      return status_no_card;
  }
  keep_result kept;
  std::string error;
  if (!keep_records(l, reading.idm, reading.blocks, std::time(nullptr), &kept,
                    &error))
    return fail(error);
  print_summary(kept);
  if (kept.gap_after)
    std::fprintf(stderr,
                 "suica-ledger: %s: %u records missing between serial %u and "
                 "%u: the card keeps only its last 20; read it more often\n",
                 kept.card.idm.c_str(), *kept.gap_before - *kept.gap_after - 1,
                 *kept.gap_after, *kept.gap_before);
  return output_status();
}

int command_import(ledger &l, const options &o) {
  if (!o.card || o.operands.size() > 1) return usage_error();
  std::string idm;
  if (std::optional<std::string> given = parse_idm(*o.card)) {
    idm = *given;
  } else {
    std::optional<ledger_card> card;
    int status = 0;
    if (!kept_card(l, *o.card, &card, &status)) return status;
    idm = card->idm;
  }
  std::FILE *in = stdin;
  std::string name = "(standard input)";
  if (!o.operands.empty() && o.operands[0] != "-") {
    in = std::fopen(o.operands[0].c_str(), "rb");
    if (!in) return fail(shown(o.operands[0]) + ": " + std::strerror(errno));
    name = shown(o.operands[0]);
  }
  std::vector<history_block> blocks;
  std::string error;
  bool read = read_listing(in, name, &blocks, &error);
  if (in != stdin) std::fclose(in);
  if (!read) return fail(error);
  keep_result kept;
  if (!keep_records(l, idm, blocks, std::time(nullptr), &kept, &error))
    return fail(error);
  print_summary(kept);
  return output_status();
}

// Seconds since the epoch as local ISO 8601 time with its offset.
std::string local_time(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = text;  // +0900 as +09:00
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

int command_cards(ledger &l, const options &o) {
  if (!o.operands.empty()) return usage_error();
  std::vector<card_summary> cards;
  std::string error;
  if (!summarize_cards(l, &cards, &error)) return fail(error);
  if (o.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    auto or_null = [](const std::optional<std::string> &text) {
      return text ? nlohmann::ordered_json(valid_utf8(*text))
                  : nlohmann::ordered_json(nullptr);
    };
    for (const card_summary &c : cards)
      all.push_back(
          {{"idm", c.card.idm},
           {"name", or_null(c.card.name)},
           {"records", c.records},
           {"first", or_null(c.first)},
           {"last", or_null(c.last)},
           {"last_read", c.last_read
                             ? nlohmann::ordered_json(local_time(*c.last_read))
                             : nlohmann::ordered_json(nullptr)}});
    std::puts(all.dump().c_str());
    return output_status();
  }
  std::printf("%-16s  %7s  %-10s  %-10s  %-25s  %s\n", "IDM", "RECORDS",
              "FIRST", "LAST", "LAST READ", "NAME");
  for (const card_summary &c : cards)
    std::printf("%-16s  %7lld  %-10s  %-10s  %-25s  %s\n", c.card.idm.c_str(),
                static_cast<long long>(c.records),
                c.first.value_or("-").c_str(), c.last.value_or("-").c_str(),
                c.last_read ? local_time(*c.last_read).c_str() : "-",
                c.card.name ? shown(*c.card.name).c_str() : "-");
  return output_status();
}

int command_name(ledger &l, const options &o) {
  if (o.operands.size() != 2) return usage_error();
  const std::string &new_name = o.operands[1];
  std::string error;
  if (!valid_card_name(new_name, &error)) return fail(error);
  std::optional<ledger_card> card;
  int status = 0;
  if (!kept_card(l, o.operands[0], &card, &status)) return status;
  std::optional<ledger_card> holder;
  if (!find_card(l, new_name, &holder, &error)) return fail(error);
  if (holder && holder->id != card->id)
    return fail("the name " + shown(new_name) + " is already card " +
                holder->idm + "'s");
  if (!name_card(l, *card, new_name, &error)) return fail(error);
  return output_status();
}

int command_list(ledger &l, const options &o) {
  if (!o.operands.empty() || (o.csv && o.json) ||
      (o.month && (o.from || o.to)) || o.from.has_value() != o.to.has_value())
    return usage_error();
  record_filter filter;
  if (o.month) {
    int year = 0, month = 0;
    if (!parse_month(*o.month, &year, &month)) return usage_error();
    filter.from = *o.month + "-01";
    filter.to = *o.month + "-" + std::to_string(month_days(year, month));
  }
  if (o.from) {
    if (!valid_day(*o.from) || !valid_day(*o.to)) return usage_error();
    filter.from = o.from;
    filter.to = o.to;
  }
  station_table table;
  bool named = false;
  if (!load_stations(o, table, &named)) return status_error;
  station_names names{table, o.area.value_or(0)};
  if (o.card) {
    std::optional<ledger_card> card;
    int status = 0;
    if (!kept_card(l, *o.card, &card, &status)) return status;
    filter.card = card->id;
  }
  output_form form = o.csv    ? output_form::csv
                     : o.json ? output_form::json
                              : output_form::table;
  std::string error;
  if (!list_records(l, filter, form, named ? &names : nullptr, stdout,
                    &error) &&
      !std::ferror(stdout))
    return fail(error);
  return output_status();
}

// Writes TEXT to PATH through a private temporary file renamed over it, so
// that a reader of PATH sees the old page or the new one, never half.
int write_file_atomically(const std::string &path,
                          void (*write)(const month_report &, std::FILE *),
                          const month_report &report) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail(shown(path) + ": " + std::strerror(errno));
  std::FILE *out = fdopen(fd, "wb");
  if (!out) {
    close(fd);
    unlink(temp.c_str());
    return fail(shown(path) + ": " + std::strerror(errno));
  }
  write(report, out);
  bool written =
      std::fflush(out) == 0 && !std::ferror(out) && fsync(fileno(out)) == 0;
  int error = errno;
  written = std::fclose(out) == 0 && written;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    if (written) error = errno;
    unlink(temp.c_str());
    return fail(shown(path) + ": " + std::strerror(error));
  }
  return 0;
}

int command_report(ledger &l, const options &o) {
  int year = 0, month = 0;
  if (!o.operands.empty() || !o.month || (o.csv && o.html) ||
      !parse_month(*o.month, &year, &month))
    return usage_error();
  station_table table;
  bool named = false;
  if (!load_stations(o, table, &named)) return status_error;
  station_names names{table, o.area.value_or(0)};
  std::optional<ledger_card> card;
  if (o.card) {
    int status = 0;
    if (!kept_card(l, *o.card, &card, &status)) return status;
  }
  month_report report;
  std::string error;
  if (!gather_report(l, year, month, card, named ? &names : nullptr, &report,
                     &error))
    return fail(error);
  if (o.html && *o.html != "-") {
    int status = write_file_atomically(*o.html, write_report_html, report);
    if (status != 0) return status;
  } else if (o.html) {
    write_report_html(report, stdout);
  } else if (o.csv) {
    write_report_csv(report, stdout);
  } else {
    write_report_table(report, stdout);
  }
  return output_status();
}

int command_forget(ledger &l, const options &o) {
  if (!o.operands.empty() || !o.card) return usage_error();
  std::optional<ledger_card> card;
  int status = 0;
  if (!kept_card(l, *o.card, &card, &status)) return status;
  int64_t records = 0;
  std::string error;
  if (!count_records(l, *card, &records, &error)) return fail(error);
  std::string what = "card " + card_label(*card) + " and its " +
                     std::to_string(records) + " records";
  if (!o.yes) {
    std::fprintf(stderr,
                 "suica-ledger: would delete %s from %s: add --yes to do so\n",
                 what.c_str(), shown(l.path()).c_str());
    return status_usage;
  }
  if (!forget_card(l, *card, &error)) return fail(error);
  std::printf("deleted %s\n", what.c_str());
  return output_status();
}

struct command {
  const char *name;
  const char *takes;  // the options it takes, without dashes
  ledger::mode mode;
  int (*run)(ledger &, const options &);
};

constexpr command commands[] = {
    {"read", "wait", ledger::mode::create, command_read},
    {"import", "card", ledger::mode::create, command_import},
    {"cards", "json", ledger::mode::existing, command_cards},
    {"name", "", ledger::mode::existing, command_name},
    {"list", "card month from to csv json stations area",
     ledger::mode::existing, command_list},
    {"report", "month card csv html stations area", ledger::mode::existing,
     command_report},
    {"forget", "card yes", ledger::mode::existing, command_forget},
};

}  // namespace

int main(int argc, char **argv) {
  std::optional<std::string> ledger_path;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(usage, stdout);
      return output_status();
    }
    if (arg == "--version") {
      std::puts("suica-ledger " SUICA_VERSION);
      return output_status();
    }
    if (arg != "--ledger" || ledger_path || i + 1 >= argc) return usage_error();
    ledger_path = argv[++i];
  }
  if (i >= argc) return usage_error();
  const command *chosen = nullptr;
  for (const command &c : commands)
    if (argv[i] == std::string_view(c.name)) chosen = &c;
  if (!chosen) return usage_error();
  options o;
  if (!parse_options(std::vector<std::string>(argv + i + 1, argv + argc),
                     chosen->takes, o))
    return usage_error();

  if (!ledger_path)
    ledger_path =
        default_ledger_path(std::getenv("SUICA_LEDGER"),
                            std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!ledger_path)
    return fail(
        "no place for the ledger: set HOME or SUICA_LEDGER, or give "
        "--ledger FILE");
  ledger l;
  std::string error;
  if (!l.open(*ledger_path, chosen->mode, &error)) return fail(error);
  return chosen->run(l, o);
}
