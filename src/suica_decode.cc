// SPDX-License-Identifier: MIT
// suica-decode: the records of a suica-history listing in words and numbers,
// as an aligned table, CSV or JSON Lines.
//
//   suica-decode [--csv | --json] [--] [FILE]
//
// Reads the listing from FILE, or from standard input without it or when it
// is "-".  Exit status: 0; 1 for a listing it cannot read or decode, or
// output it cannot write, each with one line on standard error; 2 for a
// command line it does not take.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "decode_listing.h"

namespace {

constexpr const char *usage =
    "usage: suica-decode [--csv | --json] [--] [FILE]\n";

// Standard output flushed; a failed write anywhere before makes it fail.
int output_status() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error(errno);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  output_form form = output_form::table;
  bool form_given = false;
  const char *path = nullptr;
  bool operands = false;  // after "--", every word is a file name
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (operands || arg == "-" || !arg.starts_with('-')) {
      if (path) {
        std::fputs(usage, stderr);
        return 2;
      }
      path = argv[i];
    } else if (arg == "--") {
      operands = true;
    } else if (arg == "--help") {
      std::fputs(usage, stdout);
      return output_status();
    } else if ((arg == "--csv" || arg == "--json") && !form_given) {
      form = arg == "--csv" ? output_form::csv : output_form::json;
      form_given = true;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }

  std::FILE *in = stdin;
  const char *name = "(standard input)";
  if (path && std::string_view(path) != "-") {
    in = std::fopen(path, "rb");
    if (!in) {
      std::fprintf(stderr, "suica-decode: %s: %s\n", path,
                   std::strerror(errno));
      return 1;
    }
    name = path;
  }

  int status = decode_listing(in, name, form, stdout);
  if (in != stdin) std::fclose(in);
  // After a fault or a write error, its one line has been written.
  return status != 0 ? status : output_status();
}
