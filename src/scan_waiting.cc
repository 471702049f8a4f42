// SPDX-License-Identifier: MIT
#include "scan_waiting.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <pasori.h>

#include "outside_text.h"
#include "scan_signals.h"
#include "scan_wait.h"
#include "scan_watch.h"

namespace {

// felica_wait's limit is an int of milliseconds.
constexpr int max_wait_seconds = 2147483;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void complain(const std::string &line) {
  std::fprintf(stderr, "pasori-scan: %s\n", line.c_str());
}

void add_name(const char *name, void *context) {
  auto *first = static_cast<std::string *>(context);
  if (first->empty()) *first = name;
}

}  // namespace

bool parse_wait_seconds(const std::string &seconds, int *ms,
                        std::string *error) {
  *error = "--wait=" + escape_outside_text(seconds, outside_text_shown) +
           ": SECONDS is a number from 0 to " +
           std::to_string(max_wait_seconds) +
           ", with at most three digits after the point";
  size_t point = seconds.find('.');
  std::string_view whole = std::string_view(seconds).substr(0, point);
  std::string_view fraction = point == std::string::npos
                                  ? ""
                                  : std::string_view(seconds).substr(point + 1);
  if (whole.empty() || whole.size() > 7 || fraction.size() > 3) return false;
  if (point != std::string::npos && fraction.empty()) return false;
  long long total = 0;
  for (char c : whole) {
    if (!is_digit(c)) return false;
    total = total * 10 + (c - '0');
  }
  int thousandths = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i < fraction.size() && !is_digit(fraction[i])) return false;
    thousandths =
        thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  if (total > max_wait_seconds) return false;
  total = total * 1000 + thousandths;
  if (total > 2147483647) return false;
  *ms = static_cast<int>(total);
  error->clear();
  return true;
}

bool parse_system_code(const std::string &code, uint16_t *system_code,
                       std::string *error) {
  unsigned value = 0;
  bool good = code.size() == 4;
  for (char c : code) {
    int digit = hex_value(c);
    if (digit < 0) good = false;
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  if (!good) {
    *error = "--system " + escape_outside_text(code, outside_text_shown) +
             ": CODE is a system code of four hex digits, such as 0003 or "
             "FE00 (FFFF: any)";
    return false;
  }
  *system_code = static_cast<uint16_t>(value);
  return true;
}

int take_waiting_option(int argc, char **argv, int *i, scan_waiting *waiting) {
  const char *arg = argv[*i];
  std::string error;
  if (std::strcmp(arg, "--watch") == 0) {
    waiting->watch = true;
    return 1;
  }
  if (std::strcmp(arg, "--wait") == 0 || std::strncmp(arg, "--wait=", 7) == 0) {
    waiting->wait = true;
    if (arg[6] == '=' &&
        !parse_wait_seconds(arg + 7, &waiting->timeout_ms, &error)) {
      complain(error);
      return -1;
    }
    return 1;
  }
  const char *code = nullptr;
  if (std::strcmp(arg, "--system") == 0) {
    if (*i + 1 >= argc) {
      complain("--system needs a system code, such as 0003");
      return -1;
    }
    code = argv[++*i];
  } else if (std::strncmp(arg, "--system=", 9) == 0) {
    code = arg + 9;
  } else {
    return 0;
  }
  if (!parse_system_code(code, &waiting->system_code, &error)) {
    complain(error);
    return -1;
  }
  waiting->system_given = true;
  return 1;
}

bool waiting_options_fit(const scan_waiting &waiting) {
  if (waiting.wait && waiting.watch) {
    complain("--wait and --watch cannot be given together");
    return false;
  }
  if (waiting.system_given && !waiting.watch) {
    complain("--system goes with --watch");
    return false;
  }
  return true;
}

int run_waiting(const scan_waiting &waiting, const char *named, bool json) {
  catch_stop_signals();
  std::string name;
  if (named)
    name = named;
  else
    pasori_list(add_name, &name);
  if (waiting.wait) return scan_wait(name, waiting.timeout_ms, json);
  return scan_watch(name, waiting.system_code, json);
}
