// SPDX-License-Identifier: MIT
#include "decode_text.h"

#include <utf8proc.h>

#include <iconv.h>

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026, one column

// The next character of TEXT from POS: its code point and length, or a
// negative length when the bytes there are not UTF-8.
long next_character(std::string_view text, std::size_t pos,
                    utf8proc_int32_t &code_point) {
  return utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos),
      static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
}

bool is_utf8(std::string_view text) {
  utf8proc_int32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    long length = next_character(text, pos, code_point);
    if (length <= 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

bool cp932_to_utf8(std::string_view text, std::string &utf8) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // A CP932 character of one or two bytes is at most three in UTF-8.
  utf8.assign(text.size() * 3, '\0');
  // iconv's POSIX prototype takes char **, though it never writes there.
  char *in = const_cast<char *>(text.data());
  std::size_t in_left = text.size();
  char *out = utf8.data();
  std::size_t out_left = utf8.size();
  std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return false;
  utf8.resize(utf8.size() - out_left);
  return true;
}

}  // namespace

bool text_to_utf8(std::string_view text, std::string &utf8) {
  if (text.starts_with(byte_order_mark)) text.remove_prefix(3);
  if (is_utf8(text)) {
    utf8.assign(text);
    return true;
  }
  return cp932_to_utf8(text, utf8);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  utf8proc_int32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    long length = next_character(text, pos, code_point);
    if (length <= 0) {  // not UTF-8: one column a byte
      ++width;
      ++pos;
      continue;
    }
    width += static_cast<std::size_t>(utf8proc_charwidth(code_point));
    pos += static_cast<std::size_t>(length);
  }
  return width;
}

std::string fit_display_width(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  if (width == 0) return "";
  // Characters while they and the ellipsis fit.
  std::size_t used = 0;
  std::size_t end = 0;
  utf8proc_int32_t code_point;
  while (end < text.size()) {
    long length = next_character(text, end, code_point);
    std::size_t columns =
        length > 0 ? static_cast<std::size_t>(utf8proc_charwidth(code_point))
                   : 1;
    if (used + columns + 1 > width) break;
    used += columns;
    end += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  return std::string(text.substr(0, end)) + std::string(ellipsis);
}
