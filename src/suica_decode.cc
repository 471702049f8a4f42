// SPDX-License-Identifier: MIT
// suica-decode: the records of a suica-history listing in words and numbers,
// as an aligned table, CSV or JSON Lines, with station names from a table
// that the user brings.
//
//   suica-decode [--csv | --json] [--stations FILE] [--area N] [--] [FILE]
//
// Reads the listing from FILE, or from standard input without it or when it
// is "-".  Exit status: 0; 1 for a listing it cannot read or decode, a
// station table it cannot use, or output it cannot write, each with one
// line on standard error; 2 for a command line it does not take.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "decode_listing.h"
#include "decode_station_file.h"

namespace {

constexpr const char *usage =
    "usage: suica-decode [--csv | --json] [--stations FILE] [--area N] [--] "
    "[FILE]\n";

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
  std::optional<int> area;
  bool help = false;
};

// False when ARGV is not a command line the tool takes.
bool parse_command_line(int argc, char **argv, command_line &c) {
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
    } else if ((arg == "--csv" || arg == "--json") && !form_given) {
      c.form = arg == "--csv" ? output_form::csv : output_form::json;
      form_given = true;
    } else if (arg == "--stations" && !c.stations && i + 1 < argc) {
      c.stations = argv[++i];
    } else if (arg == "--area" && !c.area && i + 1 < argc) {
      std::string_view n = argv[++i];
      if (n.size() != 1 || n[0] < '0' || n[0] >= '0' + station_table::regions)
        return false;
      c.area = n[0] - '0';
    } else {
      return false;
    }
  }
  return true;
}

// The first table of the search paths that exists, or none.
std::optional<std::string> found_station_table() {
  for (const std::string &path :
       station_table_paths(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                           std::getenv("XDG_DATA_DIRS"))) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  command_line c;
  if (!parse_command_line(argc, argv, c)) return usage_error();
  if (c.help) {
    std::fputs(usage, stdout);
    return output_status();
  }

  // The table is read whole before the listing, so that a bad one is
  // refused before anything is written.
  std::optional<std::string> table_path =
      c.stations ? std::optional<std::string>(c.stations)
                 : found_station_table();
  station_table table;
  if (table_path) {
    std::string message;
    if (!load_station_table(*table_path, table, message)) {
      std::fprintf(stderr, "suica-decode: %s\n", message.c_str());
      return 1;
    }
  }
  station_names names{table, c.area.value_or(0)};

  std::FILE *in = stdin;
  const char *name = "(standard input)";
  if (c.path && std::string_view(c.path) != "-") {
    in = std::fopen(c.path, "rb");
    if (!in) {
      std::fprintf(stderr, "suica-decode: %s: %s\n", c.path,
                   std::strerror(errno));
      return 1;
    }
    name = c.path;
  }

  int status =
      decode_listing(in, name, c.form, stdout, table_path ? &names : nullptr);
  if (in != stdin) std::fclose(in);
  // After a fault or a write error, its one line has been written.
  return status != 0 ? status : output_status();
}
