// SPDX-License-Identifier: MIT
#include "warn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string escape_controls(const char *text) {
  std::string out;
  for (const char *c = text; *c; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out;
}

namespace {

const char *warn_context = nullptr;

}  // namespace

void pasori_warn_context(const char *context) { warn_context = context; }

void pasori_warn(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // The message may quote a name from the command line: keep control
  // characters out of the terminal.
  std::string line = "pasori: ";
  if (warn_context) line += std::string(warn_context) + ": ";
  line += escape_controls(text);
  if (static_cast<size_t>(n) >= sizeof text) line += "...";
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

bool reader_name_has_driver(const char *name, const char *driver) {
  size_t n = std::strlen(driver);
  return std::strncmp(name, driver, n) == 0 &&
         (name[n] == '\0' || name[n] == ':');
}
