// SPDX-License-Identifier: MIT
// A whole FeliCa card as plain data: its systems, each with its own system
// code, IDm and PMm, and each system's services with their blocks.  The card
// file parsers fill it in; the emulated reader and the test suite's card
// answer polls and reads from it.
#ifndef PASORI_CARD_H
#define PASORI_CARD_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Why a dump holds no blocks of a service (or of a whole system).
enum card_capture : uint8_t {
  card_captured = 0,  // the blocks are those of the card
  card_skipped,       // the capturing tool skipped it
  card_private,       // it needs a key that the capturing tool did not have
  card_not_captured,  // listed, but no block of it was captured
};

struct card_block {
  uint8_t number;
  uint8_t data[16];
};

struct card_service {
  uint16_t code;
  card_capture capture;
  std::vector<card_block> blocks;  // in order of block number, each once
};

struct card_system {
  uint16_t code;
  uint8_t idm[8];
  uint8_t pmm[8];
  card_capture capture;
  std::vector<card_service> services;
};

// The whole card on an emulated reader, as any card file describes it.
struct card_model {
  std::vector<card_system> systems;  // none: an empty reader
  bool leaves;                       // whether leave_after applies
  uint32_t leave_after;              // good reads before the card leaves
};

// Card files larger than this are refused without being read.
constexpr size_t card_file_max_size = 1 << 20;

// FeliCa numbers at most 16 systems on a card.
constexpr size_t card_max_systems = 16;

// The PMm of a card whose file does not give one.
constexpr uint8_t card_default_pmm[8] = {0x10, 0x0B, 0x4B, 0x42,
                                         0x84, 0x85, 0xD0, 0xFF};

// A card file parser answers true, or false with *ERROR (a std::string)
// one line saying what is wrong: from the fault's 1-based line and ": "
// when the fault is one line's ("3: 'block' before the 'service' line"),
// from the JSON path of the fault in a JSON file.  card_file_load puts the
// file's name before it.

// Whether a card of CARD_CODE answers a Polling for REQUESTED, where 0xFF in
// a byte of REQUESTED matches any value.
bool system_code_matches(uint16_t requested, uint16_t card_code);

// The first system that answers a Polling for SYSTEM_CODE, or null.
const card_system *card_poll(const card_model &card, uint16_t system_code);

// The system whose IDm is IDM, or null.
const card_system *card_find_system(const card_model &card,
                                    const uint8_t idm[8]);

// The service of CODE in SYSTEM, or null.
const card_service *card_find_service(const card_system &system, uint16_t code);

// The block NUMBER of SERVICE, or null.
const card_block *card_find_block(const card_service &service, uint8_t number);

// The IDm of system N of a card whose system 0 has IDM: FeliCa keeps the
// system number in the upper four bits of the IDm's first byte.
void card_system_idm(const uint8_t idm[8], size_t n, uint8_t out[8]);

// What card_add_system did.
enum class card_system_add { added, twice, too_many };

// Adds an empty system of CODE after CARD's others, unless CARD has a system
// of CODE already or card_max_systems of them.
card_system_add card_add_system(card_model *card, uint16_t code);

// Adds block NUMBER holding DATA to SERVICE, keeping the blocks in order.
// Returns false, and adds nothing, when SERVICE holds that block already.
bool card_add_block(card_service *service, uint8_t number,
                    const uint8_t data[16]);

#endif
