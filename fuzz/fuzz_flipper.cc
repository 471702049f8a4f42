// SPDX-License-Identifier: MIT
// Fuzz target: the Flipper Zero .nfc parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "card_file.h"
#include "card_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_card_text(card_file_flipper_parse, data, size);
}
