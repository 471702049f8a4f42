// SPDX-License-Identifier: MIT
// What the programs that serve an emulated reader have in common: reading a
// count from the command line, serving until they are told to stop, and
// reporting what the reader could not take.
#ifndef SUICA_TESTS_EMULATOR_PROGRAM_H
#define SUICA_TESTS_EMULATOR_PROGRAM_H

#include <functional>
#include <string>
#include <vector>

// Reads TEXT as a whole decimal number of 0 or more into *COUNT.
bool parse_count(const char *text, long *count);

// Makes SIGTERM and SIGINT end wait_for_end() rather than the program.
// Says why on standard error, naming PROGRAM, when it cannot.
bool catch_stop_signals(const char *program);

// Waits until standard input ends or SIGTERM or SIGINT comes, giving each
// line that comes meanwhile, without its newline, to COMMAND when there is
// one.
void wait_for_end(
    const std::function<void(const std::string &)> &command = nullptr);

// The command lines that lay the card on the reader ("lay") and lift it
// off ("lift"), and, when UNPLUG is given, end the reader ("unplug"), as
// wait_for_end gives them to LAY, LIFT and UNPLUG; any other line is
// refused on standard error, naming PROGRAM.
std::function<void(const std::string &)> card_commands(
    const char *program, std::function<void()> lay, std::function<void()> lift,
    std::function<void()> unplug = nullptr);

// Writes FAULTS to standard error, one a line; the exit status for them:
// 0 when there are none, else 1.
int report_faults(const std::vector<std::string> &faults);

#endif
