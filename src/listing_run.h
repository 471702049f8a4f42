// SPDX-License-Identifier: MIT
// The listing of a card that has answered the poll: the header, then one
// line for each block of its history service from block 0 upward, until
// the first read that fails.  The tool runs it over the reader library's
// calls, the tests over each reader's protocol code.
#ifndef SUICA_LISTING_RUN_H
#define SUICA_LISTING_RUN_H

#include <cstdint>

#include "listing_format.h"

// Reads block BLOCK_NUMBER of the card's history service into BLOCK, as
// felica_read_without_encryption02 does: 0 when all 16 bytes are there,
// anything else when the read failed.
using history_block_reader = int (*)(void *card, uint8_t block_number,
                                     uint8_t block[history_block_size]);

// Writes the header and the lines of the blocks that READ gives for CARD,
// and stops at the first failed read or the first failed write of standard
// output.  Returns 0, or the errno of the failed write.
int list_history(history_block_reader read, void *card);

#endif
