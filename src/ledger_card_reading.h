// SPDX-License-Identifier: MIT
// A Suica card's IDm and history blocks, read through libpasori with as
// many blocks per command as the card takes.
#ifndef SUICA_LEDGER_CARD_READING_H
#define SUICA_LEDGER_CARD_READING_H

#include <optional>
#include <string>
#include <vector>

#include "ledger_keep.h"

struct card_reading {
  std::string idm;                    // 16 upper-case hex digits
  std::vector<history_block> blocks;  // newest first, as the card keeps them
};

enum class card_read_result {
  read,       // READING holds the card
  no_reader,  // the library has said why on standard error
  no_card,    // no Suica card answered
};

// Opens READER_NAME as suica-history does (null: PASORI_READER, then the
// library's search), polls for a Suica card, waiting up to WAIT_SECONDS for
// one to be laid down when given, and reads its history.
card_read_result read_card(const char *reader_name,
                           std::optional<int> wait_seconds,
                           card_reading *reading);

#endif
