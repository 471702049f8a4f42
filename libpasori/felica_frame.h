// SPDX-License-Identifier: MIT
// FeliCa commands as bytes: building the frames that go to the card, and
// checking the card's answers and saying how each exchange ended, in one
// place for every reader.  Pure byte work with no reader and no I/O, so that
// tests and fuzzers can feed it anything.
//
// Sources of the bytes: Sony's FeliCa card user's manual (excerpted
// edition) for the command and response codes, the frames' layout and the
// response time parameters in the PMm; nfcpy's tt3.py and tt3_sony.py
// (which PMm byte times which command) and its tests test_tag_tt3.py and
// test_tag_tt3_sony.py (byte vectors of each command and answer).
#ifndef PASORI_FELICA_FRAME_H
#define PASORI_FELICA_FRAME_H

#include <cstddef>
#include <cstdint>

constexpr size_t felica_idm_size = 8;
constexpr size_t felica_pmm_size = 8;
constexpr size_t felica_block_size = 16;

// The card's identity, from its Polling answer.
struct felica_id {
  uint8_t idm[felica_idm_size];  // manufacture ID of the card
  uint8_t pmm[felica_pmm_size];  // manufacture parameters: IC type and times
};

// How an exchange with the card ended.  Only no_answer is worth another try:
// the card may have been out of the field for a moment, or its answer was
// lost or corrupted in the air.  A card that answered with an error has
// said all it will say, and a reader that refused the command will refuse
// it again.
enum class felica_status {
  ok,
  no_answer,       // no answer in time, or one that does not check
  card_refused,    // the card's own well-formed answer, with an error
  reader_refused,  // the reader would not pass the command to the card
  gone,            // the reader says the card has left
};

// One frame to or from the card, its length byte first: the length byte
// counts itself, so no frame is longer than 255 bytes.
constexpr size_t felica_frame_max = 255;
struct felica_frame {
  uint8_t bytes[felica_frame_max];
  size_t size;
};

// Polling without its leading length byte, which is how PN53x readers take
// it: command code 00, system code (high byte first), request code, time slot.
constexpr size_t felica_polling_size = 5;
void felica_build_polling(uint16_t system_code, uint8_t request_code,
                          uint8_t time_slot,
                          uint8_t frame[felica_polling_size]);

// The same Polling as a whole frame, its length byte first, which is how a
// card hears it and how readers that pass frames through take it.
constexpr size_t felica_polling_frame_size = 6;
void felica_build_polling_frame(uint16_t system_code, uint8_t request_code,
                                uint8_t time_slot, felica_frame *frame);

// Checks SIZE bytes of ANSWER as a card's answer to a Polling: 18 bytes
// (length, response code 01, IDm, PMm), or 20 with the system code that
// request code 01 asks for, the length byte saying so.  A Polling has no
// error answer, so anything else came corrupted: no_answer.  On ok fills
// ID; otherwise leaves it untouched.
felica_status felica_check_polling(const uint8_t *answer, size_t size,
                                   felica_id *id);

// Read Without Encryption of COUNT blocks (1 to felica_max_blocks) of one
// SERVICE (little-endian in the frame) from the card IDM: each block number
// of BLOCKS in a two-byte block list element (80 NN) up to 255, a three-byte
// one (00 NN NN, little-endian) above.  False, building nothing, when COUNT
// is out of range.
constexpr int felica_max_blocks = 15;  // the most one answer frame holds
// The size of the answer frame to a read of COUNT blocks: length, response
// code, IDm, two status flags, the block count, then the blocks.
constexpr size_t felica_read_answer_size(int count) {
  return 13 + felica_block_size * static_cast<size_t>(count);
}
bool felica_build_read(const uint8_t idm[felica_idm_size], uint16_t service,
                       int count, const uint16_t *blocks, felica_frame *frame);

// Checks SIZE bytes of ANSWER as the answer to a read of COUNT blocks from
// the card IDM: on ok the blocks go to DATA (16 x COUNT bytes), which is
// untouched otherwise.  card_refused for the card's error answer
// (0C 07 IDm SF1 SF2, status flag 1 not zero); no_answer for anything else
// that does not check.
felica_status felica_check_read(const uint8_t *answer, size_t size,
                                const uint8_t idm[felica_idm_size], int count,
                                uint8_t *data);

// Request Service for COUNT (1 to felica_max_nodes) area or service codes
// NODES of the card IDM, little-endian in the frame.  False, building
// nothing, when COUNT is out of range.
constexpr int felica_max_nodes = 32;
bool felica_build_request_service(const uint8_t idm[felica_idm_size], int count,
                                  const uint16_t *nodes, felica_frame *frame);

// Checks the answer to it: IDm, the node count again and a key version
// (little-endian) for each node, FFFF where the card has no such node.  The
// answer has no status flags, so anything else is no_answer.  On ok writes
// COUNT key versions to KEY_VERSIONS.
felica_status felica_check_request_service(const uint8_t *answer, size_t size,
                                           const uint8_t idm[felica_idm_size],
                                           int count, uint16_t *key_versions);

// Request System Code of the card IDM.
void felica_build_request_system_code(const uint8_t idm[felica_idm_size],
                                      felica_frame *frame);

// Checks the answer to it: IDm, the number of systems and each system code,
// high byte first as in a Polling.  No status flags, so anything else is
// no_answer.  On ok writes the first MAX codes to CODES and their number,
// which may be more than MAX, to *COUNT.
felica_status felica_check_request_system_code(
    const uint8_t *answer, size_t size, const uint8_t idm[felica_idm_size],
    uint16_t *codes, int max, int *count);

// Where the PMm holds the maximum response time parameter of each command
// (the manual's PMm bytes; nfcpy times its commands by the same bytes).
enum class felica_timing : uint8_t {
  request_service = 2,      // per node
  request_system_code = 3,  // fixed: the "A" term alone
  read = 5,                 // per block
};

// The longest time, in microseconds rounded up, that a card may take to
// answer a command whose PMm parameter byte is PARAMETER, for N units (blocks
// for a read): 0.302 ms x ((B + 1) * N + (A + 1)) x 4^E, where the byte holds
// E in bits 7-6, B in bits 5-3 and A in bits 2-0.
uint32_t felica_max_response_us(uint8_t parameter, unsigned n);

// How long a reader waits for the card's answer to a command timed by
// TIMING for N units, from a card with PMm PMM: twice the card's longest
// time, from 10 ms to 1 s.  These bounds hold for every reader.
uint32_t felica_wait_us(const uint8_t pmm[felica_pmm_size],
                        felica_timing timing, unsigned n);

// How long a reader waits for the answers to a Polling with time slots
// TIME_SLOT + 1 (the answer in slot N comes 2.417 ms + N x 1.208 ms after
// the command), within the same bounds.
uint32_t felica_polling_wait_us(uint8_t time_slot);

#endif
