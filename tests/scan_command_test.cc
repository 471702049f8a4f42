// SPDX-License-Identifier: MIT
// A reader's name as the command that pasori-scan shows: the shell must
// take the pasted command back to exactly that name, and a name that a
// terminal cannot show must be shown escaped and said to be unpasteable.
#include <gtest/gtest.h>

#include <string>

#include "scan_command.h"
#include "tool_runner.h"

namespace {

struct command_case {
  std::string name;
  std::string command;
};

void PrintTo(const command_case &c, std::ostream *os) { *os << c.command; }

class Pasted : public testing::TestWithParam<command_case> {};

TEST_P(Pasted, GivesTheNameBackThroughTheShell) {
  const command_case &c = GetParam();
  EXPECT_EQ(reader_command(c.name), c.command);
  // The same words with printf in place of the tool, as /bin/sh reads them.
  std::string words = c.command.substr(std::string("suica-history").size());
  tool_result r = run_program("/bin/sh", {"-c", "printf %s" + words});
  EXPECT_EQ(r.out, c.name);
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Pasted,
    testing::Values(
        command_case{"commuter.card", "suica-history commuter.card"},
        command_case{"rcs380_usb:001:005", "suica-history rcs380_usb:001:005"},
        command_case{"pcsc:SONY FeliCa RC-S300/P (0201504) 00 00",
                     "suica-history 'pcsc:SONY FeliCa RC-S300/P (0201504) 00 "
                     "00'"},
        command_case{"Bob's reader", "suica-history 'Bob'\\''s reader'"},
        command_case{"''", "suica-history ''\\'''\\'''"},
        command_case{"$HOME `id` \\ \"*\" ?; & | < > ~ # ! {a,b} [x]",
                     "suica-history '$HOME `id` \\ \"*\" ?; & | < > ~ # ! "
                     "{a,b} [x]'"},
        command_case{"-x", "suica-history -x"},
        command_case{"カードリーダー", "suica-history 'カードリーダー'"},
        command_case{"", "suica-history ''"}));

TEST(Unpasteable, IsShownEscapedAndSaidSo) {
  const std::string why =
      " (its name holds control characters: it cannot "
      "be pasted)";
  EXPECT_EQ(reader_command("pcsc:Evil\x1b]0;pwned\a"),
            "pcsc:Evil\\x1B]0;pwned\\x07" + why);
  EXPECT_EQ(reader_command("pcsc:two\nlines"), "pcsc:two\\x0Alines" + why);
  EXPECT_EQ(reader_command("pcsc:x\xff"), "pcsc:x\\xFF" + why);
  // U+202E put together at run time: a source file keeps no raw bidi control.
  EXPECT_EQ(reader_command(std::string("pcsc:\xE2\x80") + '\xAE' + "evil"),
            "pcsc:\\u202Eevil" + why);
  EXPECT_EQ(reader_command(std::string(200, 'a') + "\t"),
            std::string(80, 'a') + "…" + why);
}

}  // namespace
