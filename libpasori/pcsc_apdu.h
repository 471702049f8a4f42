// SPDX-License-Identifier: MIT
// The pseudo-APDUs that reach a FeliCa card through a PC/SC reader, and the
// checks of their answers: pure byte work with no reader and no I/O, so that
// tests and fuzzers can feed it anything.  pcsc_session.* decides which to
// send when.
//
// A reader's firmware takes a FeliCa card in one of four command forms:
//
//   transparent  The transparent exchange of PC/SC Part 3 (FF C2 00 01 Lc
//                with the data objects 5F46, the time-out in microseconds,
//                little-endian, and 95, the frame with its length byte, then
//                Le 00), answered by data objects of which C0 (the status)
//                and 97 (the card's frame) count, then 90 00.  It runs
//                inside a transparent session (FF C2 00 00 02 81 00 00 ...
//                82 00 00), in which the field is switched off (83 00) and
//                on (84 00) and the protocol switched to FeliCa (FF C2 00 02
//                04 8F 02 03 00 00) before the first exchange.
//   direct       ACS's direct transmit FF 00 00 00 Lc <FeliCa frame with its
//                length byte>, answered by the card's frame (with or
//                without its length byte) and 90 00.
//   pn532        The ACR122U's PN532 commands inside FF 00 00 00 Lc:
//                RFConfiguration D4 32 05 (retries), InListPassiveTarget
//                D4 4A 01 01 <Polling without its length byte> and
//                InDataExchange D4 40 01 <frame>, answered D5 33, D5 4B 01 01
//                <card's frame> (D5 4B 00: no card) and D5 41 00 <frame>.
//   storage      The storage-card commands SELECT FILE FF A4 00 01 02
//                <service, little-endian> and READ BINARY FF B0 00 <block>
//                00, answered by the block and 90 00.  The reader builds the
//                FeliCa frames itself; no Polling can be sent, and the IDm
//                comes from GET DATA FF CA 00 00 00.
//
// Every check says how the exchange ended (felica_frame.h): ok, no_answer
// (the card said nothing, or the reader's wrapping came corrupted: worth
// another try), card_refused (the storage form's reader says the card
// refused) or reader_refused (the reader would not take the command).  The
// card's own frame, once unwrapped, is checked by felica_frame.*, the same
// for every reader.
#ifndef PASORI_PCSC_APDU_H
#define PASORI_PCSC_APDU_H

#include <cstddef>
#include <cstdint>

#include "felica_frame.h"

// The forms; no code depends on their order.
enum class pcsc_form { storage, direct, pn532, transparent };

// Whether the ATR is a FeliCa card's as PC/SC Part 3 gives it: 3B 8F 80 01
// 80 4F 0C, RID A0 00 00 03 06, then standard 11 with card name 00 3B, or
// the ACR122 family's standard 03 with card name F0 11 (212 kbps) or F0 12
// (424 kbps), four bytes 00 and a check byte that makes them all XOR to 0.
bool pcsc_atr_is_felica(const uint8_t *atr, size_t size);

// One command APDU; the longest is a transparent exchange of a FeliCa
// frame of 255 bytes, with 15 bytes of wrapping.
struct pcsc_apdu {
  uint8_t data[300];
  size_t size;
};

// GET DATA FF CA 00 00 00, whose answer is the IDm and 90 00.
void pcsc_build_get_idm(pcsc_apdu *apdu);
felica_status pcsc_check_idm(const uint8_t *answer, size_t size,
                             uint8_t idm[felica_idm_size]);

// The steps of a transparent session that carry no frame, and the check of
// their answer: a status object C0 saying 00 90 00, any other objects but
// the card's frame, and 90 00.
enum class pcsc_session_step { start, end, rf_off, rf_on, switch_to_felica };
void pcsc_build_session_step(pcsc_session_step step, pcsc_apdu *apdu);
felica_status pcsc_check_session_step(const uint8_t *answer, size_t size);

// The PN532's RFConfiguration of its retries (item 05), which bounds its
// passive activation, and the check of its answer D5 33 90 00.
void pcsc_build_pn532_retries(pcsc_apdu *apdu);
felica_status pcsc_check_pn532_retries(const uint8_t *answer, size_t size);

// The FeliCa frame FRAME, length byte first, as FORM carries it to the
// card: a Polling, in the PN532 form, in InListPassiveTarget, any other
// frame in InDataExchange.  TIMEOUT_US is the transparent form's time-out.
// False, building nothing, for the storage form, which carries no frames.
bool pcsc_build_to_card(pcsc_form form, const felica_frame &frame,
                        uint32_t timeout_us, pcsc_apdu *apdu);
// The longest card frame, length byte first, that FORM's answer can carry
// when the reader answers as to a short APDU (Le 00: at most 256 bytes
// before the status word, ISO/IEC 7816-4), with the reader's own bytes
// around the frame counted: 0 for the storage form, which carries no
// frames.  No reader is known here to take extended APDUs.
size_t pcsc_largest_card_frame(pcsc_form form);

// Takes the card's frame out of FORM's answer to a frame of COMMAND_CODE:
// on ok it is in CARD, length byte first, unchecked.
felica_status pcsc_check_from_card(pcsc_form form, uint8_t command_code,
                                   const uint8_t *answer, size_t size,
                                   felica_frame *card);

// The storage form's SELECT FILE of SERVICE; its answer is 90 00 alone.
void pcsc_build_select(uint16_t service, pcsc_apdu *apdu);
felica_status pcsc_check_select(const uint8_t *answer, size_t size);

// The storage form's READ BINARY of block BLOCK of the selected service,
// and the check of its answer, the block and 90 00: on ok the block goes to
// BLOCK, which is untouched otherwise.  Another status word is the card's
// refusal, as the reader tells it.
void pcsc_build_read_binary(uint8_t block, pcsc_apdu *apdu);
felica_status pcsc_check_read_binary(const uint8_t *answer, size_t size,
                                     uint8_t block[felica_block_size]);

#endif
