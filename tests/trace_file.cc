// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(const std::string &text, std::vector<uint8_t> *data) {
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (high >= 0) return false;  // a byte split in two
      continue;
    }
    int v = hex_value(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      data->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

bool parse_line(const std::string &line, trace_step *step) {
  size_t at = line.find_first_not_of(" \t");
  // An optional time in milliseconds.
  if (at != std::string::npos &&
      std::isdigit(static_cast<unsigned char>(line[at]))) {
    at = line.find_first_not_of("0123456789.", at);
    if (at == std::string::npos || line[at] != ' ') return false;
    at = line.find_first_not_of(' ', at);
  }
  if (at == std::string::npos) return false;
  step->direction = line[at];
  std::string rest = line.substr(at + 1);
  switch (step->direction) {
    case '>':
      return parse_hex(rest, &step->data) && !step->data.empty();
    case '<':  // a reader may answer with nothing
      return parse_hex(rest, &step->data);
    case '!': {
      size_t start = rest.find_first_not_of(' ');
      if (start == std::string::npos) return false;
      step->failure = rest.substr(start);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool parse_trace(const std::string &text, std::vector<trace_step> *steps,
                 std::string *error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    trace_step step{};
    step.line = number;
    if (!parse_line(line, &step)) {
      *error =
          "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

std::vector<trace_step> read_trace_file(const std::string &path) {
  std::ifstream in(path);
  std::vector<trace_step> steps;
  if (!in) {
    ADD_FAILURE() << path << ": cannot open";
    return steps;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!parse_trace(text.str(), &steps, &error))
    ADD_FAILURE() << path << ": " << error;
  return steps;
}
