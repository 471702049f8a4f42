// SPDX-License-Identifier: MIT
// Text as a station table brings it and as a terminal shows it: UTF-8 or
// CP932 turned into UTF-8, and the columns that UTF-8 text takes.
#ifndef SUICA_DECODE_TEXT_H
#define SUICA_DECODE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

enum class text_encoding {
  // UTF-8 when all of it is valid UTF-8; CP932 (Shift_JIS as Windows
  // writes it, which Japanese spreadsheets save) when no line of it is
  // UTF-8 beyond ASCII; neither, and refused, when it mixes the two.
  guess,
  utf8,
  cp932,
};

// TEXT, in ENCODING, turned into UTF-8 in place, without a leading UTF-8
// byte order mark.  False, with the line that is not in the encoding in
// LINE and what is wrong with it in ERROR; TEXT is then as it was.  A
// guess refuses text that mixes lines of UTF-8 beyond ASCII with lines
// that are not UTF-8, rather than take all of it for CP932.
bool text_to_utf8(std::string *text, text_encoding encoding, long *line,
                  std::string *error);

// The columns that UTF-8 TEXT takes on a terminal: two for a wide (CJK)
// character, none for a combining one.
std::size_t display_width(std::string_view text);

// TEXT cut at a character boundary to at most WIDTH columns, ending in an
// ellipsis when it was cut.  Looks at no more of TEXT than the cut needs.
std::string fit_display_width(std::string_view text, std::size_t width);

#endif
