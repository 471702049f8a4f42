// SPDX-License-Identifier: MIT
#include "scan_command.h"

#include <cstring>

#include "outside_text.h"

namespace {

// Characters that mean nothing to a POSIX shell anywhere in a word.
bool plain(const std::string &name) {
  static const char others[] = "_@%+=:,./-";
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (!alnum && !std::strchr(others, c)) return false;
  }
  return true;
}

// NAME in single quotes, where the shell takes every byte as it is but a
// single quote, which ends the quotes, is written '\'' (XCU 2.2.2).
std::string single_quoted(const std::string &name) {
  std::string quoted = "'";
  for (char c : name)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string reader_command(const std::string &name) {
  std::string shown = escape_outside_text(name);
  if (shown != name)
    return escape_outside_text(name, outside_text_shown) +
           " (its name holds control characters: it cannot be pasted)";
  return "suica-history " + (plain(name) ? name : single_quoted(name));
}
