// SPDX-License-Identifier: MIT
// The emulated readers' own reading of a card image (suica-card-image(5)):
// the card it describes and the system a Polling finds on it.  Written from
// the manual page alone, apart from the library's card files, so that a
// fault in the library's reading cannot hide in the very tests that should
// catch it.  Only the text format: the emulators take no other kind of dump.
#ifndef TESTS_CARD_IMAGE_READER_H
#define TESTS_CARD_IMAGE_READER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using image_block = std::array<uint8_t, 16>;
using image_id = std::array<uint8_t, 8>;  // an IDm or a PMm

struct image_service {
  uint16_t code = 0;
  std::map<uint8_t, image_block> blocks;  // by block number

  // Block NUMBER; null when the service does not hold it.
  const image_block *block(unsigned number) const;
};

struct image_system {
  uint16_t code = 0;
  image_id idm{};
  image_id pmm{};
  std::vector<image_service> services;  // in the order of the file

  const image_service *service(uint16_t wanted) const;
};

struct image_card {
  std::vector<image_system> systems;  // none for an empty reader
  // How many blocks the card serves before it leaves, if it ever does.
  std::optional<uint32_t> leave_after;

  // The system that a Polling for SYSTEM_CODE finds: the first in the order
  // of the file whose code matches, FF in a byte of SYSTEM_CODE matching
  // any value (FeliCa card user's manual, Polling); null when none does.
  const image_system *poll(uint16_t system_code) const;
  // The system that a command naming IDM is for; null when none has it.
  const image_system *with_idm(const uint8_t *idm) const;
};

// Reads TEXT, the whole content of a card image.  On failure returns false
// and sets *ERR to the reason, after the line number and ": " when one line
// is at fault.
bool read_card_image(const std::string &text, image_card *card,
                     std::string *err);

// The card image at PATH, for the emulator named WHO; throws
// std::runtime_error saying why when it cannot be used.
image_card load_card_image(const std::string &path, const std::string &who);

#endif
