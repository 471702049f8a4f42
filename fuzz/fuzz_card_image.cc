// SPDX-License-Identifier: MIT
// Fuzz target: the card image parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "card_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A heap copy of exactly SIZE bytes, so that reading one byte past the end
  // of the text is caught by AddressSanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size) std::memcpy(text.get(), data, size);

  card_image image;
  card_image_error error;
  if (!card_image_parse(text.get(), size, &image, &error)) {
    // A refusal always says why, in a terminated string, and names a line
    // that the text has (or none).
    size_t length = strnlen(error.message, sizeof error.message);
    if (length == 0 || length == sizeof error.message) __builtin_trap();
    if (error.line > size + 1) __builtin_trap();
  }
  return 0;
}
