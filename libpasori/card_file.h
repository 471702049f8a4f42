// SPDX-License-Identifier: MIT
// Card files of every kind that the emulated reader takes, each parsed into
// the same card model, and the one loader that tells them apart by content:
//
//   - a Flipper Zero .nfc dump of a FeliCa card (first line "Filetype: ...");
//   - a Metrodroid JSON export (a JSON object, first byte '{');
//   - anything else: a card image (card_image.h).
#ifndef PASORI_CARD_FILE_H
#define PASORI_CARD_FILE_H

#include <cstddef>
#include <string>

#include "card.h"

// A Flipper Zero .nfc file of a FeliCa card, FeliCa data format version 2.
bool card_file_flipper_parse(const char *text, size_t size, card_model *card,
                             std::string *error);

// A Metrodroid JSON export of a FeliCa card.  Its error messages start with
// the JSON path of the fault, e.g. "felica.systems.3.services.2319".
bool card_file_metrodroid_parse(const char *text, size_t size, card_model *card,
                                std::string *error);

// Parses TEXT with the parser that its content calls for.
bool card_file_parse(const char *text, size_t size, card_model *card,
                     std::string *error);

// Each parser answers as card.h says: true, or false with *ERROR one line.

// Reads the card file at PATH, a card image or a dump of a kind above, and
// parses it into CARD.  On failure writes the reason, with the file name and
// the line or JSON path where there is one, to standard error.
bool card_file_load(const char *path, card_model *card);

#endif
