// SPDX-License-Identifier: MIT
// The body shared by the fuzz targets of the card file parsers: every
// parser takes text and either gives a card that the emulated reader can
// serve or says, in one terminated message, why it will not.
#ifndef SUICA_FUZZ_CARD_TEXT_FUZZ_H
#define SUICA_FUZZ_CARD_TEXT_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "card.h"

using card_text_parser = bool (*)(const char *text, size_t size,
                                  card_model *card, std::string *error);

inline int fuzz_card_text(card_text_parser parse, const uint8_t *data,
                          size_t size) {
  // A heap copy of exactly SIZE bytes, so that reading one byte past the end
  // of the text is caught by AddressSanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size) std::memcpy(text.get(), data, size);

  card_model card;
  std::string error;
  if (!parse(text.get(), size, &card, &error)) {
    // A refusal always says why, in one line, and names a line that the
    // text has (or none).
    if (error.empty() || error.find('\n') != std::string::npos)
      __builtin_trap();
    if (error[0] >= '0' && error[0] <= '9' &&
        std::strtoull(error.c_str(), nullptr, 10) > size + 1)
      __builtin_trap();
    return 0;
  }
  // What is accepted is a card that the emulated reader can serve.
  if (card.systems.size() > card_max_systems) __builtin_trap();
  for (const card_system &system : card.systems) {
    if (card_find_system(card, system.idm) != &system) __builtin_trap();
    for (const card_service &service : system.services)
      for (const card_block &block : service.blocks)
        if (card_find_block(service, block.number) != &block) __builtin_trap();
  }
  return 0;
}

#endif
