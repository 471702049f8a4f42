// SPDX-License-Identifier: MIT
// Text as a station table brings it and as a terminal shows it: UTF-8 or
// CP932 turned into UTF-8, and the columns that UTF-8 text takes.
#ifndef SUICA_DECODE_TEXT_H
#define SUICA_DECODE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// TEXT as UTF-8, without a leading byte order mark: as it is when it is
// valid UTF-8, else read as CP932 (Shift_JIS as Windows writes it, which
// Japanese spreadsheets save).  False when it is neither.
bool text_to_utf8(std::string_view text, std::string &utf8);

// The columns that UTF-8 TEXT takes on a terminal: two for a wide (CJK)
// character, none for a combining one.
std::size_t display_width(std::string_view text);

// TEXT cut at a character boundary to at most WIDTH columns, ending in an
// ellipsis when it was cut.
std::string fit_display_width(std::string_view text, std::size_t width);

#endif
