// SPDX-License-Identifier: MIT
// Recorded conversations with readers, read back for replay: the trace file
// that PASORI_TRACE asks the library to write, or one written by hand in the
// same form.
//
//   12.345 > FF C2 00 00 02 81 00 00      a command the host sent
//   12.901 < C0 03 00 90 00 90 00         the reader's answer
//   13.002 ! SCARD_E_NO_SMARTCARD         a call that failed, by its name
//   # a note, and blank lines, are skipped
//
// The time is optional in a hand-written file; hex digits may be written
// with or without spaces between the bytes.
#ifndef TESTS_TRACE_FILE_H
#define TESTS_TRACE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct trace_step {
  char direction;             // '>' sent, '<' received, '!' a failure
  std::vector<uint8_t> data;  // the bytes, for '>' and '<'
  std::string failure;        // the failure's name, for '!'
  int line;                   // where the step stands in the file
};

// Parses TEXT; on a malformed line returns false with ERROR naming the line.
bool parse_trace(const std::string &text, std::vector<trace_step> *steps,
                 std::string *error);
// Reads and parses the file PATH, or fails the calling test.
std::vector<trace_step> read_trace_file(const std::string &path);

#endif
