// SPDX-License-Identifier: MIT
#include "card_text.h"

#include <cstdarg>
#include <cstdio>

bool card_fail(std::string *error, unsigned line, const char *format, ...) {
  char reason[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  *error = line ? std::to_string(line) + ": " + reason : reason;
  return false;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool parse_hex_bytes(const std::vector<std::string_view> &words, size_t first,
                     uint8_t *out, size_t size) {
  size_t digits = 0;
  for (size_t w = first; w < words.size(); ++w) {
    for (char c : words[w]) {
      int v = hex_value(c);
      if (v < 0 || digits >= 2 * size) return false;
      if (digits % 2 == 0)
        out[digits / 2] = static_cast<uint8_t>(v << 4);
      else
        out[digits / 2] |= static_cast<uint8_t>(v);
      ++digits;
    }
  }
  return digits == 2 * size;
}

bool parse_code(std::string_view word, uint16_t *code) {
  uint8_t bytes[2];
  if (!parse_hex_bytes({word}, 0, bytes, 2)) return false;
  *code = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

bool parse_decimal(std::string_view word, uint32_t max, uint32_t *value) {
  if (word.empty() || word.size() > 10) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

size_t find_binary(std::string_view line, bool comments) {
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (comments && c == '#') return std::string_view::npos;
    if (c != '\t' && (c < 0x20 || c >= 0x7F)) return i;
  }
  return std::string_view::npos;
}
