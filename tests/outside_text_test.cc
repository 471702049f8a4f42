// SPDX-License-Identifier: MIT
// Text from a device, a file name or a table, as the terminal and JSON get
// it.
#include "outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct escape_case {
  const char *what;
  std::string text;
  std::string shown;
};

TEST(OutsideText, EscapesWhatCouldDriveTheTerminal) {
  const escape_case cases[] = {
      {"plain and Japanese", "SONY 渋谷", "SONY 渋谷"},
      {"C0 and DEL", "Evil\x1b]0;pwned\x07\x7f", "Evil\\x1B]0;pwned\\x07\\x7F"},
      {"C1 CSI, OSC, NEL",
       "a\xc2\x9b"
       "b\xc2\x9d"
       "c\xc2\x85",
       "a\\u009Bb\\u009Dc\\u0085"},
      {"bidi override and isolate",
       // Put together at run time: a source file keeps no raw bidi control.
       std::string("x\xe2\x80") + '\xae' + "y\xe2\x81" + '\xa6',
       "x\\u202Ey\\u2066"},
      {"not UTF-8", "x\xff\xc3", "x\\xFF\\xC3"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"nul inside", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const escape_case &c : cases)
    EXPECT_EQ(escape_outside_text(c.text), c.shown) << c.what;
}

TEST(OutsideText, CutsLongTextByCharacters) {
  EXPECT_EQ(escape_outside_text("abcdef", 3), "abc\u2026");
  EXPECT_EQ(escape_outside_text("渋谷駅", 2), "渋谷\u2026");
  EXPECT_EQ(escape_outside_text("abc", 3), "abc");
  std::string field;
  field.resize(30'000'000, 'x');
  EXPECT_EQ(escape_outside_text(field, outside_text_shown).size(),
            outside_text_shown + std::string("\u2026").size());
}

TEST(OutsideText, ValidUtf8ReplacesOnlyBadBytes) {
  EXPECT_EQ(valid_utf8("x\xff"
                       "渋谷\xe6\xb8"),
            "x\uFFFD渋谷\uFFFD\uFFFD");
  EXPECT_EQ(valid_utf8("\x1b ok"), "\x1b ok");  // JSON escapes controls itself
}

// The same characters to a JSON reader, none of them raw.
TEST(OutsideText, JsonWithoutControlsEscapesThemInStrings) {
  const std::string right_to_left = std::string("\xe2\x80") + '\xae';
  EXPECT_EQ(json_without_controls("{\"name\": \"a\x7f\xc2\x9b"
                                  "b" +
                                  right_to_left + "渋谷\\u001b\"}"),
            R"({"name": "a\u007f\u009bb\u202e渋谷\u001b"})");
}

}  // namespace
