// SPDX-License-Identifier: MIT
#include "outside_text.h"

#include <cstdio>

size_t utf8_sequence(std::string_view text, char32_t *code_point) {
  if (text.empty()) return 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *code_point = value;
  return length;
}

bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

std::string escape_outside_text(std::string_view text, size_t max_chars) {
  std::string out;
  size_t shown = 0;
  for (size_t at = 0; at < text.size(); ++shown) {
    if (shown == max_chars) {
      out += "\u2026";
      break;
    }
    char32_t c = 0;
    size_t length = utf8_sequence(text.substr(at), &c);
    char escaped[12];  // room for any unsigned in hex, as GCC counts
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    static_cast<unsigned char>(text[at]));
      out += escaped;
      at += 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    static_cast<unsigned>(c));
      out += escaped;
    } else if (is_c1_control(c) || is_bidi_control(c)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X",
                    static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    size_t length = utf8_sequence(text.substr(at), &c);
    if (length == 0) {
      out += "\uFFFD";
      at += 1;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string json_without_controls(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (size_t at = 0; at < json_text.size();) {
    char32_t c = 0;
    size_t length = utf8_sequence(json_text.substr(at), &c);
    if (length == 0) length = 1, c = 0;
    if (c == 0x7F || is_c1_control(c) || is_bidi_control(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.append(json_text.substr(at, length));
    }
    at += length;
  }
  return out;
}
