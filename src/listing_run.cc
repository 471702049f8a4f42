// SPDX-License-Identifier: MIT
#include "listing_run.h"

#include <cerrno>
#include <cstdio>

namespace {

// Whether standard output has failed; ERROR then keeps why, the first time.
bool output_failed(int *error) {
  if (!std::ferror(stdout)) return false;
  if (*error == 0) *error = errno != 0 ? errno : EIO;
  return true;
}

}  // namespace

int list_history(history_block_reader read, void *card) {
  int write_error = 0;
  errno = 0;
  print_history_header();
  uint8_t block[history_block_size];
  // Counted unsigned so that an endless card wraps instead of overflowing;
  // the block number is the index's low 8 bits.
  for (uint32_t index = 0; !output_failed(&write_error); ++index) {
    if (read(card, static_cast<uint8_t>(index & 0xFF), block) != 0) break;
    errno = 0;
    print_history_line(static_cast<int32_t>(index), block);
  }
  return write_error;
}
