// SPDX-License-Identifier: MIT
// FeliCa commands as bytes: building the frames that go to the card and
// checking the answers that come back.  Pure byte work with no reader and no
// I/O, so that tests and fuzzers can feed it anything.
#ifndef PASORI_FELICA_FRAME_H
#define PASORI_FELICA_FRAME_H

#include <cstddef>
#include <cstdint>

constexpr size_t felica_idm_size = 8;
constexpr size_t felica_pmm_size = 8;
constexpr size_t felica_block_size = 16;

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
                                uint8_t time_slot,
                                uint8_t frame[felica_polling_frame_size]);

// Checks SIZE bytes of RESPONSE, length byte first, as a card's answer to a
// Polling: 18 bytes (length, response code 01, IDm, PMm), or 20 with the
// system code that request code 01 asks for, the length byte saying so.
// Copies the IDm and PMm to IDM and PMM and gives true when it is one;
// anything else gives false and leaves both untouched.
bool felica_check_polling_response(const uint8_t *response, size_t size,
                                   uint8_t idm[felica_idm_size],
                                   uint8_t pmm[felica_pmm_size]);

// Read Without Encryption of block BLOCK of service SERVICE from the card
// IDM, length byte first: one service (little-endian) and one two-byte block
// list element.
constexpr size_t felica_read_request_size = 16;
void felica_build_read(const uint8_t idm[felica_idm_size], uint16_t service,
                       uint8_t block, uint8_t frame[felica_read_request_size]);

// The whole answer to felica_build_read's frame when it succeeds.
constexpr size_t felica_read_response_size = 29;

// Checks SIZE bytes of RESPONSE, length byte first, as the answer to a
// one-block read sent to the card IDM.  Only a good answer of exactly that
// card with both status flags zero and one block passes: then its block is
// copied to BLOCK and the result is true.  Anything else gives false and
// leaves BLOCK untouched.
bool felica_check_read_response(const uint8_t *response, size_t size,
                                const uint8_t idm[felica_idm_size],
                                uint8_t block[felica_block_size]);

// Where the PMm holds the maximum response time parameter of Read Without
// Encryption.
constexpr size_t felica_pmm_read_parameter = 5;

// The longest time, in microseconds rounded up, that a card may take to
// answer a command whose PMm parameter byte is PARAMETER, for N units (blocks
// for a read): 0.302 ms x ((B + 1) * N + (A + 1)) x 4^E, where the byte holds
// E in bits 7-6, B in bits 5-3 and A in bits 2-0.
uint32_t felica_max_response_us(uint8_t parameter, unsigned n);

// How long a reader waits for the answer to a one-block read from a card
// with PMm PMM: twice the card's longest time, from 10 ms to 1 s.
uint32_t felica_read_wait_us(const uint8_t pmm[felica_pmm_size]);

#endif
