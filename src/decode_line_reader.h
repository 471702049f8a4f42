// SPDX-License-Identifier: MIT
// Lines of a stream, each at most a given length, read through one buffer of
// fixed size: input of any size is read in constant memory.
#ifndef SUICA_DECODE_LINE_READER_H
#define SUICA_DECODE_LINE_READER_H

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

class line_reader {
 public:
  enum class result {
    line,        // a line, without its newline
    end,         // no more input
    too_long,    // a line longer than the longest allowed
    unfinished,  // the input ends inside a line, with no newline
    failed,      // the stream could not be read
  };

  // Reads IN, which stays open and the caller's, in lines of at most
  // MAX_LENGTH characters besides the newline.
  line_reader(std::FILE *in, std::size_t max_length);

  // The next line, which LINE views until the next call.
  result next(std::string_view &line);

 private:
  std::FILE *in_;
  std::size_t max_length_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the first character not yet handed out
  std::size_t end_ = 0;    // the end of what was read
};

#endif
