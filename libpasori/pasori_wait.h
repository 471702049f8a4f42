// SPDX-License-Identifier: MIT
// Waiting for a card to come and to go, on any backend: a backend whose
// reader sees cards by itself sleeps until it does (pasori_backend's
// await); any other is polled at an interval.  Either way a wait sleeps on
// its reader's cancel pipe, so that pasori_cancel, from another thread or a
// signal handler, ends it at once.
#ifndef PASORI_WAIT_H
#define PASORI_WAIT_H

#include <cstdint>

#include "felica_command.h"

// What pasori_cancel sets and every wait on the reader watches.  Opaque.
struct wait_canceller;

// A canceller with its pipe, or null after one line saying why.
wait_canceller *wait_canceller_open();
void wait_canceller_close(wait_canceller *c);

// Async-signal-safe: sets the flag, then writes one byte to the pipe, and
// leaves errno as it was.
void wait_canceller_cancel(wait_canceller *c);

// How long a wait on a reader that sees nothing by itself sleeps between
// its Pollings: a card laid on is found within this and one Polling.
constexpr int wait_poll_interval_ms = 100;

// Waits for a card of SYSTEM_CODE, as pasori.h's felica_wait says; on 0
// its identity is in ID.  Otherwise returns ETIMEDOUT, ECANCELED, EPROTO
// when the reader refused the Polling (its line not yet written), or the
// reader's failure (its line written).
int wait_for_card(const felica_cmd_reader &reader, wait_canceller &c,
                  uint16_t system_code, int timeout_ms, felica_id *id);

// Waits until the card ID, found by a Polling for SYSTEM_CODE, no longer
// answers one; returns as wait_for_card does.
int wait_for_removal(const felica_cmd_reader &reader, wait_canceller &c,
                     uint16_t system_code, const felica_id &id, int timeout_ms);

#endif
