// SPDX-License-Identifier: MIT
// The Port-100 session as the RC-S380 backend carries FeliCa frames: a
// Polling goes through InCommRF as any other frame (rcs380_backend.cc).
#ifndef TESTS_PORT100_CARRIER_H
#define TESTS_PORT100_CARRIER_H

#include "port100_session.h"
#include "protocol_listing.h"

inline felica_carrier carrier_of(port100_session &s) {
  felica_carry carry = [&s](const felica_frame &command, uint32_t wait_us,
                            felica_frame *answer) {
    return port100_exchange(s, command, wait_us, answer);
  };
  return {carry, carry, {}, {}};
}

#endif
