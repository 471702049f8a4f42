// SPDX-License-Identifier: MIT
// suica-decode: the records of a suica-history listing in words and numbers,
// as an aligned table, CSV or JSON Lines.
//
//   suica-decode [--csv | --json] [FILE]
//
// Reads the listing from FILE, or from standard input without it or when it
// is "-".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "decode_listing.h"

namespace {

constexpr const char *usage = "usage: suica-decode [--csv | --json] [FILE]\n";

}  // namespace

int main(int argc, char **argv) {
  output_form form = output_form::table;
  bool form_given = false;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if ((arg == "--csv" || arg == "--json") && !form_given) {
      form = arg == "--csv" ? output_form::csv : output_form::json;
      form_given = true;
    } else if ((arg == "-" || arg.substr(0, 1) != "-") && !path) {
      path = argv[i];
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "suica-decode: cannot write standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return status;
}
