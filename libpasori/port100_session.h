// SPDX-License-Identifier: MIT
// A conversation with a Port-100 reader over any transport that carries its
// frames: readying it, carrying any FeliCa frame to the card and its answer
// back (a Polling, a read of many blocks, any command), and closing.  The
// transport is a pair of functions, so that tests and fuzzers can put an
// emulated reader or hostile bytes behind it; rcs380_backend.cc puts USB
// there.  Every answer is checked before a byte of it is used.
#ifndef PASORI_PORT100_SESSION_H
#define PASORI_PORT100_SESSION_H

#include <cstddef>
#include <cstdint>

#include "felica_frame.h"

// How one transfer went.
enum class port100_io {
  ok,
  timeout,  // nothing came in time
  gone,     // the reader is no longer there (unplugged)
  failed,   // any other failure
};

struct port100_transport {
  void *context;
  // Sends SIZE bytes of DATA as one transfer.
  port100_io (*send)(void *context, const uint8_t *data, size_t size,
                     unsigned timeout_ms);
  // Receives one transfer of at most CAPACITY bytes into DATA.
  port100_io (*receive)(void *context, uint8_t *data, size_t capacity,
                        size_t *size, unsigned timeout_ms);
};

struct port100_session {
  port100_transport transport;
  bool gone;      // the reader went away: nothing more is sent
  bool stale;     // an answer may still be on its way: drain before sending
  bool rf_ready;  // set up for FeliCa at 212 kbps
  uint8_t firmware[2];  // minor, major
};

// Why a reader could not be readied.
enum class port100_status {
  ok,
  no_answer,   // it left a command unanswered
  bad_answer,  // it answered with something else than it should
  refused,     // it answered with a status byte other than 00
  gone,        // it was unplugged
  failed,      // the transport failed
};
const char *port100_status_text(port100_status status);

// Cancels whatever the reader was doing, sets command type 1, reads the
// firmware version and turns RF off.
port100_status port100_start(port100_session &s, port100_transport transport);

// Sets the reader up for FeliCa at 212 kbps.
port100_status port100_setup_rf(port100_session &s);

// Carries COMMAND, a FeliCa frame, to the card through InCommRF, with the
// reader waiting WAIT_US for the card, once; the card's frame goes to
// ANSWER, unchecked.  How it ends: ok; no_answer when no card answered in
// time or its answer was lost or corrupted in the air (InCommRF's time-out,
// CRC, parity ... bits), or the reader's answer did not come or came
// garbled (it is drained before the next command); reader_refused when the
// reader answers the command with an error status, or a transfer fails;
// gone when the reader was unplugged.  A Polling goes the same way.
felica_status port100_exchange(port100_session &s, const felica_frame &command,
                               uint32_t wait_us, felica_frame *answer);

// Turns RF off and cancels anything pending, unless the reader is gone.
void port100_stop(port100_session &s);

// How long the host waits, beyond the reader's own wait for the card, for
// each transfer of an exchange with the card.  A real card's first answer
// after the field comes on also waits out the initial guard time, and USB
// and the reader's own work add some milliseconds; the reader answers when
// its own wait ends, so a generous slack costs nothing.  (HACKING.md quotes
// this figure; it is set here alone.)
constexpr unsigned port100_host_slack_ms = 300;

#endif
