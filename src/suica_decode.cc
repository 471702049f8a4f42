// SPDX-License-Identifier: MIT
// suica-decode: the records of a suica-history listing in words and numbers,
// as an aligned table, CSV or JSON Lines, with station names from a table
// that the user brings.
//
//   suica-decode [--csv [--bom] | --json] [--stations FILE]
//                [--encoding utf-8|cp932] [--area N] [--] [FILE]
//   suica-decode --version
//
// Reads the listing from FILE, or from standard input without it or when it
// is "-".  Exit status: 0; 1 for a listing it cannot read or decode, a
// station table it cannot use, or output it cannot write, each with one
// line on standard error; 2 for a command line it does not take.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode_listing.h"
#include "decode_station_file.h"
#include "outside_text.h"

namespace {

constexpr const char *usage =
    "usage: suica-decode [--csv [--bom] | --json] [--stations FILE] "
    "[--encoding utf-8|cp932] [--area N] [--] [FILE]\n";

// Standard output flushed; a failed write anywhere before makes it fail.
int output_status() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error(errno);
  return 0;
}

int usage_error() {
  std::fputs(usage, stderr);
  return 2;
}

struct command_line {
  output_form form = output_form::table;
  const char *path = nullptr;      // the listing; null for standard input
  const char *stations = nullptr;  // the table named, if any
  std::optional<text_encoding> encoding;  // the table's, when not guessed
  std::optional<int> area;
  bool bom = false;  // a UTF-8 byte order mark before the CSV
  bool help = false;
  bool version = false;
};

// The encoding that NAME names, in any case.
std::optional<text_encoding> encoding_named(std::string_view name) {
  auto is = [&](std::string_view word) {
    return std::equal(name.begin(), name.end(), word.begin(), word.end(),
                      [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
  };
  if (is("utf-8")) return text_encoding::utf8;
  if (is("cp932")) return text_encoding::cp932;
  return std::nullopt;
}

// False when ARGV is not a command line the tool takes, with *ERROR the
// line that says what is wrong with an option's value (empty: the usage).
bool parse_command_line(int argc, char **argv, command_line &c,
                        std::string *error) {
  bool form_given = false;
  bool operands = false;  // after "--", every word is a file name
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (operands || arg == "-" || !arg.starts_with('-')) {
      if (c.path) return false;
      c.path = argv[i];
    } else if (arg == "--") {
      operands = true;
    } else if (arg == "--help") {
      c.help = true;
      return true;
    } else if (arg == "--version") {
      c.version = true;
      return true;
    } else if ((arg == "--csv" || arg == "--json") && !form_given) {
      c.form = arg == "--csv" ? output_form::csv : output_form::json;
      form_given = true;
    } else if (arg == "--bom" && !c.bom) {
      c.bom = true;
    } else if (arg == "--stations" && !c.stations) {
      if (i + 1 == argc) {
        *error = "--stations needs a station table's file name";
        return false;
      }
      c.stations = argv[++i];
    } else if (arg == "--encoding" && !c.encoding) {
      if (i + 1 == argc) {
        *error = "--encoding needs utf-8 or cp932";
        return false;
      }
      c.encoding = encoding_named(argv[++i]);
      if (!c.encoding) {
        *error = "--encoding takes utf-8 or cp932, not \"" +
                 escape_outside_text(argv[i], outside_text_shown) + "\"";
        return false;
      }
    } else if (arg == "--area" && !c.area) {
      if (i + 1 == argc) {
        *error = "--area needs a region: 0, 1, 2 or 3";
        return false;
      }
      std::string_view n = argv[++i];
      if (n.size() != 1 || n[0] < '0' || n[0] >= '0' + station_table::regions) {
        *error = "--area " + escape_outside_text(n, outside_text_shown) +
                 ": no such region: give 0, 1, 2 or 3";
        return false;
      }
      c.area = n[0] - '0';
    } else {
      return false;
    }
  }
  if (c.bom && c.form != output_form::csv) {
    *error = "--bom goes with --csv: it marks CSV as UTF-8 for spreadsheets";
    return false;
  }
  return true;
}

// The station table named, or else the first one found that can be read,
// into TABLE; FOUND says whether there was one.  False when the table
// cannot be used, after its one line on standard error.
bool read_station_table(const command_line &c, station_table *table,
                        bool *found) {
  text_encoding encoding = c.encoding.value_or(text_encoding::guess);
  std::string error;
  bool usable;
  if (c.stations) {
    *found = true;
    usable = load_station_table(c.stations, encoding, table, &error);
  } else {
    std::vector<std::string> skipped;
    usable = find_station_table(
        station_table_paths(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                            std::getenv("XDG_DATA_DIRS")),
        encoding, table, found, &skipped, &error);
    for (const std::string &line : skipped)
      std::fprintf(stderr, "suica-decode: skipping %s\n", line.c_str());
  }
  if (!usable) std::fprintf(stderr, "suica-decode: %s\n", error.c_str());
  return usable;
}

}  // namespace

int main(int argc, char **argv) {
  command_line c;
  std::string error;
  if (!parse_command_line(argc, argv, c, &error)) {
    if (error.empty()) return usage_error();
    std::fprintf(stderr, "suica-decode: %s\n", error.c_str());
    return 2;
  }
  if (c.help) {
    std::fputs(usage, stdout);
    return output_status();
  }
  if (c.version) {
    std::puts("suica-decode " SUICA_VERSION);
    return output_status();
  }

  // The table is read whole before the listing, so that a bad one is
  // refused before anything is written.
  station_table table;
  bool have_table = false;
  if (!read_station_table(c, &table, &have_table)) return 1;
  if (c.area && !have_table)
    std::fputs(
        "suica-decode: --area does nothing without a station table "
        "(--stations FILE, or suica-history/stations.csv in an XDG "
        "data folder)\n",
        stderr);
  station_names names{table, c.area.value_or(0)};

  std::FILE *in = stdin;
  std::string name = "(standard input)";
  if (c.path && std::string_view(c.path) != "-") {
    name = escape_outside_text(c.path);
    in = std::fopen(c.path, "rb");
    if (!in) {
      std::fprintf(stderr, "suica-decode: %s: %s\n", name.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  // Excel takes CSV without the mark for its own locale's encoding.
  if (c.bom) std::fputs("\xEF\xBB\xBF", stdout);
  int status = decode_listing(in, name.c_str(), c.form, stdout,
                              have_table ? &names : nullptr);
  if (in != stdin) std::fclose(in);
  // After a fault or a write error, its one line has been written.
  return status != 0 ? status : output_status();
}
