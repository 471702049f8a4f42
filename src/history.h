// SPDX-License-Identifier: MIT
// The text of a Suica history listing: a header line, then one line for each
// 16-byte history block, written to standard output.
#ifndef SUICA_HISTORY_H
#define SUICA_HISTORY_H

#include <cstdint>

// Size in bytes of one block of the card's history service.
constexpr int history_block_size = 16;

// Writes the header line.
void print_history_header();

// Writes the line for BLOCK, read as the INDEX-th record.
void print_history_line(int32_t index, const uint8_t block[history_block_size]);

#endif
