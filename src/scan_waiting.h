// SPDX-License-Identifier: MIT
// pasori-scan's waiting modes and their options:
//
//   --wait[=SECONDS]   wait for a card, then look at the reader as always
//   --watch            one line per card laid down and taken away, until a
//                      stop signal
//   --system CODE      the system a watched card must have (--watch only)
#ifndef SCAN_WAITING_H
#define SCAN_WAITING_H

#include <cstdint>
#include <string>

struct scan_waiting {
  bool wait = false;
  bool watch = false;
  int timeout_ms = -1;  // --wait's limit; -1: none
  uint16_t system_code = 0xFFFF;
  bool system_given = false;
};

// Takes ARGV[*I] when it is one of the options above, and the value after
// it for "--system CODE" (then *I moves on to it).  Returns 1 when it took
// it, 0 when the option is not one of these, and -1 when its value is
// wrong, after writing one line saying so to standard error.
int take_waiting_option(int argc, char **argv, int *i, scan_waiting *waiting);

// Whether the options taken fit together; false after writing one line
// saying why to standard error.
bool waiting_options_fit(const scan_waiting &waiting);

// Whether --wait or --watch was given.
inline bool waiting_mode(const scan_waiting &waiting) {
  return waiting.wait || waiting.watch;
}

// Runs the mode chosen on the reader NAMED (NULL: the first reader that
// pasori_list finds) and returns the exit status; a stop signal ends the
// process by that signal instead.
int run_waiting(const scan_waiting &waiting, const char *named, bool json);

// SECONDS as whole milliseconds: a decimal number from 0 to 2147483 with
// at most three digits after the point.
bool parse_wait_seconds(const std::string &seconds, int *ms,
                        std::string *error);

// CODE as a system code: four hex digits.
bool parse_system_code(const std::string &code, uint16_t *system_code,
                       std::string *error);

#endif
