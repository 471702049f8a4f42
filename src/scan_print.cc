// SPDX-License-Identifier: MIT
#include "scan_print.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int first_error = 0;

}  // namespace

bool print_text(const std::string &text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
      std::fflush(stdout) == 0 && !std::ferror(stdout))
    return true;
  if (first_error == 0) first_error = errno != 0 ? errno : EIO;
  return false;
}

int report_write_error() {
  std::fprintf(stderr, "pasori-scan: write error: %s\n",
               std::strerror(first_error != 0 ? first_error : EIO));
  return 1;
}
