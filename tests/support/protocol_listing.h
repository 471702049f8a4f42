// SPDX-License-Identifier: MIT
// The tool's run over a reader's protocol code in one process, for tests
// that put a scripted reader or a recorded conversation behind it: one
// Polling for Suica's system code, then the history service's blocks from 0
// until a read fails, each read tried up to 3 times in all while the card
// does not answer, as the library does.  Returns what the tool would print.
#ifndef TESTS_PROTOCOL_LISTING_H
#define TESTS_PROTOCOL_LISTING_H

#include <cstdint>
#include <functional>
#include <string>

#include "backend.h"

using listing_poll = std::function<felica_status(uint8_t *idm, uint8_t *pmm)>;
using listing_read = std::function<felica_status(
    const uint8_t *idm, const uint8_t *pmm, uint16_t service, uint8_t block,
    uint8_t *data)>;

std::string list_through(const listing_poll &poll, const listing_read &read);

#endif
