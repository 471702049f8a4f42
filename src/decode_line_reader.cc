// SPDX-License-Identifier: MIT
#include "decode_line_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

}  // namespace

line_reader::line_reader(std::FILE *in, std::size_t max_length)
    : in_(in),
      max_length_(max_length),
      buffer_(std::max(chunk_size, 2 * (max_length + 1))) {}

line_reader::result line_reader::next(std::string_view &line) {
  for (;;) {
    const char *start = buffer_.data() + begin_;
    std::size_t held = end_ - begin_;
    const void *newline = std::memchr(start, '\n', held);
    if (newline) {
      std::size_t length = static_cast<const char *>(newline) - start;
      if (length > max_length_) return result::too_long;
      line = std::string_view(start, length);
      begin_ += length + 1;
      return result::line;
    }
    if (held > max_length_) return result::too_long;

    // Keep the start of the line, and fill the rest of the buffer.
    std::memmove(buffer_.data(), start, held);
    begin_ = 0;
    end_ = held;
    std::size_t got =
        std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, in_);
    end_ += got;
    if (got == 0) {
      if (std::ferror(in_)) return result::failed;
      if (held == 0) return result::end;
      return result::unfinished;
    }
  }
}
