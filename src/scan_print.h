// SPDX-License-Identifier: MIT
// pasori-scan's output in its waiting modes: each piece written and
// flushed at once, so that a program reading a pipe gets every line as it
// happens, and a failed write noticed at once.
#ifndef SCAN_PRINT_H
#define SCAN_PRINT_H

#include <string>

// Writes TEXT to standard output and flushes it.  False when that failed;
// report_write_error then says why.
bool print_text(const std::string &text);

// Writes "pasori-scan: write error: " and the reason of the first failed
// print_text to standard error, and returns the exit status for it, 1.
int report_write_error();

#endif
