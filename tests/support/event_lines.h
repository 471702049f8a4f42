// SPDX-License-Identifier: MIT
// pasori-scan --watch's lines as a test compares them: the local time at
// their start, which differs from run to run, matched by its pattern.
#ifndef TESTS_EVENT_LINES_H
#define TESTS_EVENT_LINES_H

#include <regex>
#include <string>

// LINE (text or JSON) with its leading time written as TIME, when that
// time is ISO 8601's extended form with milliseconds and an offset that
// OFFSET (a regular expression) matches; else LINE as it is.
inline std::string with_time_matched(
    const std::string &line, const std::string &offset = "[+-]\\d\\d:\\d\\d") {
  const std::string date =
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}" + offset;
  const auto first = std::regex_constants::format_first_only;
  std::string out =
      std::regex_replace(line, std::regex("^" + date + " "), "TIME ", first);
  return std::regex_replace(out, std::regex("^\\{\"time\":\"" + date + "\","),
                            "{\"time\":\"TIME\",", first);
}

#endif
