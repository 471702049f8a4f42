// Card image files: a text description of a reader and the FeliCa card on
// it, used by the emulated reader and by test doubles of real readers.
//
//   # a comment runs from '#' to the end of the line
//   system 0003                    a card of this system code is on the reader
//   idm  01 01 12 34 56 78 9A BC   its IDm (optional)
//   pmm  10 0B 4B 42 84 85 D0 FF   its PMm (optional)
//   service 090F                   the service that the blocks belong to
//   block 0  16 01 00 02 1A 8F E1 0A E1 0C D4 03 00 01 2C 00
//   leave-after 25                 the card leaves after 25 good reads
//
// A file with no "system" line describes an empty reader.
#ifndef PASORI_CARD_IMAGE_H
#define PASORI_CARD_IMAGE_H

#include <cstddef>
#include <cstdint>

struct card_image {
  bool has_card;
  uint16_t system_code;
  uint8_t idm[8];
  uint8_t pmm[8];
  uint16_t service;
  bool has_block[256];
  uint8_t block[256][16];
  bool leaves;           // whether leave_after applies
  uint32_t leave_after;  // good reads before the card leaves
};

// Card image files larger than this are refused without being read.
constexpr size_t card_image_max_size = 1 << 20;

struct card_image_error {
  unsigned line;  // 1-based line of the fault; 0 when it is not one line's
  char message[128];
};

// Parses SIZE bytes of TEXT.  Returns true and fills IMAGE, or returns false
// and fills ERROR.
bool card_image_parse(const char *text, size_t size, card_image *image,
                      card_image_error *error);

// Reads and parses the file at PATH.  On failure writes the reason, with the
// file name and line number where there is one, to standard error.
bool card_image_load(const char *path, card_image *image);

// Whether a card of CARD_CODE answers a Polling for REQUESTED, where 0xFF in
// a byte of REQUESTED matches any value.
bool system_code_matches(uint16_t requested, uint16_t card_code);

#endif
