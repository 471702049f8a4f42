// SPDX-License-Identifier: MIT
#include "decode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cerrno>

#include <iconv.h>

#include "outside_text.h"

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

// The line of TEXT at byte AT, counting from 1.
long line_at(std::string_view text, std::size_t at) {
  return 1 + static_cast<long>(std::count(
                 text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// What the lines of a text are, as UTF-8.
struct utf8_survey {
  std::size_t first_bad = std::string_view::npos;  // the first byte that is
                                                   // not UTF-8
  bool utf8_beyond_ascii = false;  // some line is UTF-8 and not all ASCII
};

utf8_survey survey(std::string_view text) {
  utf8_survey found;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    bool beyond_ascii = false;
    std::size_t at = start;
    while (at < end) {
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
        continue;
      }
      char32_t c;
      std::size_t length = utf8_sequence(text.substr(at, end - at), &c);
      if (length == 0) break;
      beyond_ascii = true;
      at += length;
    }
    if (at < end) {
      if (found.first_bad == std::string_view::npos) found.first_bad = at;
    } else if (beyond_ascii) {
      found.utf8_beyond_ascii = true;
    }
    if (found.first_bad != std::string_view::npos && found.utf8_beyond_ascii)
      break;
    start = end + 1;
  }
  return found;
}

// TEXT from CP932 into UTF8.  False, with the offset of the first byte
// that is not CP932 in BAD_AT (or npos when iconv has no CP932).
bool cp932_to_utf8(std::string_view text, std::string *utf8,
                   std::size_t *bad_at) {
  *bad_at = std::string_view::npos;
  iconv_t converter = iconv_open("UTF-8", "CP932");
  // iconv_open says it failed with (iconv_t)-1; the cast is POSIX's own.
  if (converter ==
      reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr)
    return false;
  // Most of a CP932 table is two-byte characters, three bytes in UTF-8;
  // the buffer grows when the text needs more.
  utf8->assign(text.size() + text.size() / 2 + 16, '\0');
  // iconv's POSIX prototype takes char **, though it never writes there.
  char *in = const_cast<char *>(text.data());
  std::size_t in_left = text.size();
  char *out = utf8->data();
  std::size_t out_left = utf8->size();
  bool done = true;
  while (in_left > 0 && iconv(converter, &in, &in_left, &out, &out_left) ==
                            static_cast<std::size_t>(-1)) {
    if (errno != E2BIG) {
      *bad_at = static_cast<std::size_t>(in - text.data());
      done = false;
      break;
    }
    std::size_t used = utf8->size() - out_left;
    utf8->resize(utf8->size() + 3 * in_left + 16);
    out = utf8->data() + used;
    out_left = utf8->size() - used;
  }
  iconv_close(converter);
  if (!done) return false;
  utf8->resize(utf8->size() - out_left);
  return true;
}

bool fail(std::string_view text, std::size_t at, long *line, std::string *error,
          const char *what) {
  *line = at == std::string_view::npos ? 0 : line_at(text, at);
  *error = at == std::string_view::npos ? "this system's iconv reads no CP932"
                                        : what;
  return false;
}

bool from_cp932(std::string *text, long *line, std::string *error,
                const char *what) {
  std::string utf8;
  std::size_t bad_at;
  if (!cp932_to_utf8(*text, &utf8, &bad_at))
    return fail(*text, bad_at, line, error, what);
  *text = std::move(utf8);
  return true;
}

}  // namespace

bool text_to_utf8(std::string *text, text_encoding encoding, long *line,
                  std::string *error) {
  if (encoding == text_encoding::cp932)
    return from_cp932(text, line, error, "not CP932");
  utf8_survey found = survey(*text);
  if (found.first_bad != std::string_view::npos) {
    if (encoding == text_encoding::utf8)
      return fail(*text, found.first_bad, line, error, "not UTF-8");
    if (found.utf8_beyond_ascii)
      return fail(*text, found.first_bad, line, error,
                  "not UTF-8 (and not CP932, since other lines are UTF-8)");
    return from_cp932(text, line, error, "neither UTF-8 nor CP932");
  }
  if (text->starts_with(byte_order_mark))
    text->erase(0, byte_order_mark.size());
  return true;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  utf8proc_int32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII, the most of it
      ++width;
      ++pos;
      continue;
    }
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
  std::size_t used = 0;  // the columns of the characters so far
  std::size_t cut = 0;   // the end of those that fit beside the ellipsis
  utf8proc_int32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    long length = next_character(text, pos, code_point);
    std::size_t columns =
        length > 0 ? static_cast<std::size_t>(utf8proc_charwidth(code_point))
                   : 1;
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
    if (used + columns + 1 <= width) cut = pos;
    used += columns;
    if (used > width)
      return width == 0
                 ? std::string()
                 : std::string(text.substr(0, cut)) + std::string(ellipsis);
  }
  return std::string(text);
}
