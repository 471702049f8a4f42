// SPDX-License-Identifier: MIT
// The FeliCa commands run over any backend: each one built, carried by the
// backend, its answer checked and classified (felica_frame.*), and tried
// again under the one retry rule, the same for every reader.  pasori.cc's
// public calls are these; the tests drive them over a reader's protocol
// code through the same backend table.
//
// Each command has one word in every layer: felica_build_WORD and
// felica_check_WORD its bytes (felica_frame.h), felica_cmd_WORD here, and
// the public call of pasori.h (felica_polling, felica_read_blocks,
// felica_request_service, felica_request_system_code).
#ifndef PASORI_FELICA_COMMAND_H
#define PASORI_FELICA_COMMAND_H

#include <cstdint>

#include "backend.h"
#include "felica_frame.h"

// A reader as the commands see it.
struct felica_cmd_reader {
  const pasori_backend *backend;
  void *state;
};

// Tries of a command, in all, while the card does not answer or its answer
// comes corrupted.  A listing in which every card answers costs no extra
// exchange; a card that answered with an error is never asked again.
constexpr int felica_cmd_tries = 3;

// One Polling; on ok fills ID.  A card's answer that comes corrupted is
// tried again, up to felica_cmd_tries in all; no answer at all is no
// card, and ends it at once.
felica_status felica_cmd_polling(const felica_cmd_reader &reader,
                                 uint16_t system_code, uint8_t request_code,
                                 uint8_t time_slot, felica_id *id);

// Whether the reader carries FeliCa frames to the card: every reader but a
// PC/SC reader that takes only the storage-card commands (backend.h).
bool felica_cmd_carries_frames(const felica_cmd_reader &reader);

// Read Without Encryption of COUNT blocks (felica_build_read) of SERVICE
// into DATA, 16 x COUNT bytes: one command, or as many as it takes when the
// reader's answer cannot hold COUNT blocks (largest_answer, backend.h),
// each under the retry rule; the first that fails ends the read.  A reader
// that carries no frames reads one block by its own commands, under the
// same retry rule; it cannot read more than one block in one command, nor
// block numbers above 255, and refuses those.
felica_status felica_cmd_read(const felica_cmd_reader &reader,
                              const felica_id &id, uint16_t service, int count,
                              const uint16_t *blocks, uint8_t *data);

// Request Service for COUNT nodes: their key versions to KEY_VERSIONS.
felica_status felica_cmd_request_service(const felica_cmd_reader &reader,
                                         const felica_id &id, int count,
                                         const uint16_t *nodes,
                                         uint16_t *key_versions);

// Request System Code: the first MAX codes to CODES, their number to *COUNT.
felica_status felica_cmd_request_system_code(const felica_cmd_reader &reader,
                                             const felica_id &id,
                                             uint16_t *codes, int max,
                                             int *count);

#endif
