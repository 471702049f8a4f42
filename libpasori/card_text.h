// SPDX-License-Identifier: MIT
// Small pieces shared by the parsers of text card files: words, hex digits
// and the refusal message.
#ifndef PASORI_CARD_TEXT_H
#define PASORI_CARD_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "card.h"

// Sets ERROR to the formatted reason, after LINE and ": " when LINE is
// not 0; returns false.
bool card_fail(std::string *error, unsigned line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Splits LINE at spaces and tabs.
std::vector<std::string_view> split_words(std::string_view line);

// Joins WORDS[first..] as hex digits, in either case, into exactly SIZE
// bytes.
bool parse_hex_bytes(const std::vector<std::string_view> &words, size_t first,
                     uint8_t *out, size_t size);

// A code of exactly 4 hex digits.
bool parse_code(std::string_view word, uint16_t *code);

// A decimal number of at most 10 digits, at most MAX.
bool parse_decimal(std::string_view word, uint32_t max, uint32_t *value);

// The offset of the first byte of LINE that is neither printable ASCII nor a
// tab, or npos.  With COMMENTS, anything goes after a '#'.
size_t find_binary(std::string_view line, bool comments);

// Calls LINE(number, text) for each line of TEXT (LF or CRLF, the CR taken
// off) until it returns false; returns whether all lines passed.
template <typename F>
bool for_each_line(std::string_view text, F line) {
  unsigned number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (!line(++number, one)) return false;
  }
  return true;
}

// At most the first 20 characters of WORD, for quoting in a message.
inline int quoted_length(std::string_view word) {
  return static_cast<int>(word.size() > 20 ? 20 : word.size());
}

#endif
