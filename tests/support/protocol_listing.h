// SPDX-License-Identifier: MIT
// A reader's protocol code behind the library's own FeliCa layer
// (felica_command.h), in one process, for tests that put a scripted reader
// or a recorded conversation behind it: the carrier stands for a backend's
// Polling and exchange, and the FeliCa layer builds, checks, classifies and
// retries as it does in the library.
#ifndef TESTS_PROTOCOL_LISTING_H
#define TESTS_PROTOCOL_LISTING_H

#include <cstdint>
#include <functional>
#include <string>

#include "felica_command.h"

using felica_carry = std::function<felica_status(
    const felica_frame &command, uint32_t wait_us, felica_frame *answer)>;

// What a backend does, as functions: Polling and exchange; for a PC/SC
// reader, whether it carries frames and the storage form's one-block read.
struct felica_carrier {
  felica_carry poll;
  felica_carry exchange;
  std::function<bool()> carries_frames;  // empty: it always does
  std::function<felica_status(uint16_t service, uint8_t block, uint8_t *data)>
      read_block;
};

// The FeliCa layer's reader over CARRIER, which must outlive it.
felica_cmd_reader reader_over(felica_carrier &carrier);

// One Polling for SYSTEM_CODE (request code 0, one slot) and one read of a
// block, each sent once, without the library's retries, so that a test
// sees how each exchange ended.
felica_status poll_once(const felica_carrier &carrier, uint16_t system_code,
                        uint8_t *idm, uint8_t *pmm);
felica_status read_once(const felica_carrier &carrier, const uint8_t *idm,
                        const uint8_t *pmm, uint16_t service, uint8_t block,
                        uint8_t *data);

// The tool's run over CARRIER: one Polling for Suica's system code, then
// the history service's blocks from 0 until a read fails, through the
// library's FeliCa layer and its retries.  Returns what the tool would
// print.
std::string list_through(felica_carrier &carrier);

#endif
