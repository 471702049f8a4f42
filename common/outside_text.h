// SPDX-License-Identifier: MIT
// Text that comes from outside (a reader's name from its driver, a file
// name, a station table's field, card data) made safe to show: one rule
// for the library and every tool, so that no device or file can move the
// cursor, retitle the terminal, reverse the line's direction or fill the
// screen.
#ifndef OUTSIDE_TEXT_H
#define OUTSIDE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// How many characters of a quoted field a message shows before cutting it.
constexpr size_t outside_text_shown = 80;

// TEXT for one line of a terminal or a log: C0 controls, DEL and bytes
// that are not UTF-8 as \xNN; C1 controls and the bidirectional overrides
// and isolates (U+202A-U+202E, U+2066-U+2069) as \uNNNN; the rest as it
// is.  With MAX_CHARS, at most that many characters of TEXT are shown,
// followed by "…" when there were more.
std::string escape_outside_text(std::string_view text,
                                size_t max_chars = std::string_view::npos);

// TEXT as valid UTF-8, for JSON: every byte that does not belong to a
// well-formed UTF-8 sequence becomes U+FFFD; everything else is kept.
std::string valid_utf8(std::string_view text);

// JSON_TEXT, a JSON document in valid UTF-8, with DEL, the C1 controls and
// the bidirectional controls written as \u escapes: the same characters to
// a JSON reader, but nothing that can drive a terminal the document is
// shown on.  (JSON writers escape the C0 controls themselves.)  Outside
// its strings a JSON document holds ASCII alone, so every such character
// is inside one.
std::string json_without_controls(std::string_view json_text);

// The length of the well-formed UTF-8 sequence at the start of TEXT (1 to
// 4), or 0 when it does not start with one (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF).  CODE_POINT gets its value.
size_t utf8_sequence(std::string_view text, char32_t *code_point);

// Whether C is a C1 control (U+0080-U+009F), or one of the bidirectional
// overrides and isolates that reorder what follows on the line.
bool is_c1_control(char32_t c);
bool is_bidi_control(char32_t c);

#endif
