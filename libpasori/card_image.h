// SPDX-License-Identifier: MIT
// Card image files: a text description of a reader and the FeliCa card on
// it, used by the emulated reader and by test doubles of real readers.
//
//   # a comment runs from '#' to the end of the line
//   system 0003                    a system of the card, by its system code
//   idm  01 01 12 34 56 78 9A BC   its IDm (optional)
//   pmm  10 0B 4B 42 84 85 D0 FF   its PMm (optional)
//   service 090F                   a service of that system
//   block 0  16 01 00 02 1A 8F E1 0A E1 0C D4 03 00 01 2C 00
//   service 008B                   another service; blocks follow it
//   system FE00                    another system of the same card
//   leave-after 25                 the card leaves after 25 good reads
//
// A file with no "system" line describes an empty reader.
#ifndef PASORI_CARD_IMAGE_H
#define PASORI_CARD_IMAGE_H

#include <cstddef>
#include <string>

#include "card.h"

// Parses SIZE bytes of TEXT into CARD: true, or false with *ERROR one line
// saying what is wrong (card.h).
bool card_image_parse(const char *text, size_t size, card_model *card,
                      std::string *error);

#endif
