// SPDX-License-Identifier: MIT
// Sony's NFC Port-100 chip, the heart of the RC-S380 reader, as bytes: the
// frames that go to the reader and the checks of what comes back.  Pure byte
// work with no reader and no I/O, so that tests and fuzzers can feed it
// anything.
//
//   00 00 FF FF FF LEN_L LEN_H LCS DATA DCS 00   extended frame
//   00 00 FF 00 FF 00                            ACK
//
// LEN_L + LEN_H + LCS and the sum of DATA + DCS are 0 modulo 256.  A command
// is D6 and its code with its parameters; the reader first sends an ACK, then
// its answer, D7 and the command's code plus one.
#ifndef PASORI_PORT100_FRAME_H
#define PASORI_PORT100_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "felica_frame.h"

using port100_bytes = std::vector<uint8_t>;

// Command codes; an answer carries the command's code plus one.
constexpr uint8_t port100_in_set_rf = 0x00;
constexpr uint8_t port100_in_set_protocol = 0x02;
constexpr uint8_t port100_in_comm_rf = 0x04;
constexpr uint8_t port100_switch_rf = 0x06;
constexpr uint8_t port100_get_firmware_version = 0x20;
constexpr uint8_t port100_set_command_type = 0x2A;

// The ACK: from the reader before each answer, from the host to cancel.
constexpr size_t port100_ack_size = 6;
extern const uint8_t port100_ack[port100_ack_size];
bool port100_is_ack(const uint8_t *data, size_t size);

// The command frame of command CODE with SIZE bytes of PARAMS.
port100_bytes port100_command(uint8_t code, const uint8_t *params, size_t size);

// The parameters of the commands that ready the reader for FeliCa: command
// type 1, RF off; InSetRF for FeliCa at 212 kbps both ways; InSetProtocol's
// defaults, then FeliCa's initial guard time.
extern const uint8_t port100_command_type_1[1];
extern const uint8_t port100_rf_off[1];
extern const uint8_t port100_felica_212[4];
extern const uint8_t port100_protocol_defaults[38];
extern const uint8_t port100_felica_protocol[2];

// Checks SIZE bytes of FRAME as the whole answer to command CODE: one
// extended frame whose lengths and checksums agree, carrying D7 and CODE + 1,
// with nothing after it.  On success points BODY at the bytes after the
// answer's code, inside FRAME, and returns true.
bool port100_check_answer(const uint8_t *frame, size_t size, uint8_t code,
                          const uint8_t **body, size_t *body_size);

// Whether BODY is one status byte of 00: a command that succeeded.
bool port100_status_ok(const uint8_t *body, size_t size);

// The reader's wait for the card in InCommRF, in units of 0.1 ms: US
// microseconds rounded up, at least 1 and at most 0xFFFF.
uint16_t port100_wait_units(uint32_t us);

// InCommRF: sends the FeliCa frame FELICA (length byte first) to the card
// and waits WAIT_UNITS x 0.1 ms for its answer.
port100_bytes port100_to_card(uint16_t wait_units, const uint8_t *felica,
                              size_t size);

// What an InCommRF answer says: a status word (32 bits, little-endian), and
// when it is 0, one more byte and then the card's frame.  The status word's
// bits, as nfcpy's RC-S380 driver names them: 01 protocol, 02 parity, 04 CRC,
// 08 collision, 10 overflow, 40 temperature, 80 receive time-out, 100
// Crypto-1, 200 RF collision avoidance, 400 RF off, 800 transmit time-out,
// 80000000 receive length.
// Gives ok when the card answered (CARD points at its frame), no_answer when
// no card answered in time or its answer was lost or corrupted in the air
// (time-out, CRC, parity, ...), reader_refused when the reader reports a
// fault of its own or a status byte alone: it did not pass the frame on.
felica_status port100_check_in_comm_rf(const uint8_t *body, size_t size,
                                       const uint8_t **card, size_t *card_size);

#endif
