// SPDX-License-Identifier: MIT
// A reader's name as pasori-scan shows it to people: the command that lists
// that reader's card, ready to paste into a POSIX shell.
#ifndef SCAN_COMMAND_H
#define SCAN_COMMAND_H

#include <string>

// "suica-history NAME", NAME quoted for the shell when it needs it (as in
// suica-history 'pcsc:SONY FeliCa RC-S300/P (0201504) 00 00').  A name
// that a terminal cannot show as it is (control characters, bytes that are
// not UTF-8) cannot be pasted either: it is shown escaped, and said so.
std::string reader_command(const std::string &name);

#endif
