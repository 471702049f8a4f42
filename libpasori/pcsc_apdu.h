// SPDX-License-Identifier: MIT
// The pseudo-APDUs that reach a FeliCa card through a PC/SC reader, and the
// checks of their answers: pure byte work with no reader and no I/O, so that
// tests and fuzzers can feed it anything.
//
// A reader's firmware takes a FeliCa card in one of four command forms:
//
//   storage      PC/SC Part 3 storage-card commands: SELECT FILE
//                FF A4 00 01 02 <service, little-endian>, then READ BINARY
//                FF B0 00 <block> 00, answered by the block and 90 00.  The
//                reader builds the FeliCa frames itself; no Polling can be
//                sent.
//   direct       ACS's direct transmit FF 00 00 00 Lc <FeliCa frame with its
//                length byte>, answered by the card's frame and 90 00.
//   pn532        The ACR122U's PN532 commands inside FF 00 00 00 Lc:
//                D4 4A 01 01 <Polling without its length byte>, answered
//                D5 4B 01 01 <card's frame> 90 00 (D5 4B 00 when no card
//                answers), and D4 40 01 <frame>, answered D5 41 00 <frame>.
//   transparent  PC/SC Part 3 transparent exchange FF C2 00 01 Lc with the
//                data objects 5F46 (time-out, microseconds) and 95 (the
//                frame to send), answered by data objects of which C0 (status
//                00 90 00) and 97 (the card's frame) must each come once,
//                then 90 00.  It runs inside a transparent session, started
//                and ended with FF C2 00 00 02 81 00 / 82 00 and 00 as Le.
#ifndef PASORI_PCSC_APDU_H
#define PASORI_PCSC_APDU_H

#include <cstddef>
#include <cstdint>

#include "felica_frame.h"

enum class pcsc_form { storage, direct, pn532, transparent };

// The command form for a reader named READER_NAME as PC/SC lists it, from
// a table of the names of readers whose firmware is known; the storage form
// for any other.
pcsc_form pcsc_form_for_reader(const char *reader_name);

// Whether the ATR is a FeliCa card's as PC/SC Part 3 gives it: 3B 8F 80 01
// 80 4F 0C, RID A0 00 00 03 06, then standard 11 with card name 00 3B, or
// the ACR122 family's standard 03 with card name F0 11 (212 kbps) or F0 12
// (424 kbps), four bytes 00 and a check byte that makes them all XOR to 0.
bool pcsc_atr_is_felica(const uint8_t *atr, size_t size);

// One command APDU; the longest is a transparent exchange of a read.
struct pcsc_apdu {
  uint8_t data[64];
  size_t size;
};

// GET DATA FF CA 00 00 00, whose answer is the IDm and 90 00.
void pcsc_build_get_idm(pcsc_apdu *apdu);
bool pcsc_check_idm(const uint8_t *answer, size_t size,
                    uint8_t idm[felica_idm_size]);

// The transparent session's start and end, and the check of either answer.
void pcsc_build_session(bool start, pcsc_apdu *apdu);
bool pcsc_check_session(const uint8_t *answer, size_t size);

// A Polling for SYSTEM_CODE in FORM; false for the storage form, which
// cannot send one.  TIMEOUT_US is the transparent form's time-out.
bool pcsc_build_polling(pcsc_form form, uint16_t system_code,
                        uint8_t request_code, uint8_t time_slot,
                        uint32_t timeout_us, pcsc_apdu *apdu);
// Checks the answer to it: a card's Polling answer, which gives IDM and
// PMM, or anything else, which gives false and leaves both untouched.
bool pcsc_check_polling(pcsc_form form, const uint8_t *answer, size_t size,
                        uint8_t idm[felica_idm_size],
                        uint8_t pmm[felica_pmm_size]);

// The storage form's SELECT FILE of SERVICE; its answer is 90 00 alone.
void pcsc_build_select(uint16_t service, pcsc_apdu *apdu);
bool pcsc_check_select(const uint8_t *answer, size_t size);

// A read of block BLOCK of SERVICE from the card IDM in FORM: READ BINARY
// of the selected service in the storage form, a Read Without Encryption
// frame in the others.
void pcsc_build_read(pcsc_form form, const uint8_t idm[felica_idm_size],
                     uint16_t service, uint8_t block, uint32_t timeout_us,
                     pcsc_apdu *apdu);
// Checks the answer to it.  Only a good answer (in the frame forms, of
// exactly the card IDM, with both status flags zero and one block) passes:
// then the block is copied to BLOCK.  Anything else gives false and leaves
// BLOCK untouched.
bool pcsc_check_read(pcsc_form form, const uint8_t *answer, size_t size,
                     const uint8_t idm[felica_idm_size],
                     uint8_t block[felica_block_size]);

#endif
