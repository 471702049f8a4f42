// SPDX-License-Identifier: MIT
// Fuzz target: the reading of a listing line back into its record index and
// history block.
//
// Input: the line, without its newline.  A line that is taken must be the
// very line that the listing format writes for the index and block read
// from it.  The first 20 bytes of the input, besides, are taken as an index
// (4 bytes, big-endian) and a block, whose line must read back to them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "listing_format.h"

namespace {

void check_line(const uint8_t *data, size_t size) {
  // A heap copy of exactly its size, so that AddressSanitizer catches a read
  // past the end of the line.
  std::unique_ptr<char[]> copy(new char[size]);
  if (size) std::memcpy(copy.get(), data, size);
  std::string_view line(copy.get(), size);
  int32_t index = 0;
  uint8_t block[history_block_size];
  std::string wrong;
  if (!parse_history_line(line, index, block, &wrong)) {
    if (wrong.compare(0, 7, "column ") != 0) __builtin_trap();
    return;
  }
  if (size > history_line_max) __builtin_trap();
  if (format_history_line(index, block) != line) __builtin_trap();
}

void check_block(const uint8_t *data, size_t size) {
  if (size < 4 + history_block_size) return;
  auto index = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 24 |
                                    data[1] << 16 | data[2] << 8 | data[3]);
  const uint8_t *block = data + 4;
  int32_t read_index = 0;
  uint8_t read_block[history_block_size];
  std::string wrong;
  if (!parse_history_line(format_history_line(index, block), read_index,
                          read_block, &wrong))
    __builtin_trap();
  if (read_index != index ||
      std::memcmp(read_block, block, history_block_size) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_line(data, size);
  check_block(data, size);
  return 0;
}
