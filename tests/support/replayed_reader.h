// SPDX-License-Identifier: MIT
// The reader's side of a recorded conversation (trace_file.h), played
// through the PC/SC protocol code's transport seam: every command the code
// sends must be the next one recorded, and is answered with the answer
// recorded after it, or fails as the recording says pcsc-lite failed.  A
// listing runs over it as the tool runs over the library.
#ifndef TESTS_REPLAYED_READER_H
#define TESTS_REPLAYED_READER_H

#include <string>
#include <vector>

#include "pcsc_session.h"
#include "protocol_listing.h"
#include "trace_file.h"

class replayed_reader {
 public:
  explicit replayed_reader(std::vector<trace_step> steps);

  pcsc_transport transport();

  // Each command that was not the one recorded, and steps left unplayed.
  std::vector<std::string> mismatches() const;

 private:
  static pcsc_io transmit(void *context, const uint8_t *apdu, size_t size,
                          uint8_t *answer, size_t capacity,
                          size_t *answer_size);
  static pcsc_io begin(void *context);
  static void end(void *context);
  // Plays a failure of FUNCTION recorded next, if there is one.
  bool failure_of(const std::string &function, pcsc_io *io);

  std::vector<trace_step> steps_;
  size_t next_ = 0;
  std::vector<std::string> mismatches_;
};

// The PC/SC session S as a backend carries FeliCa frames (pcsc_backend.cc).
felica_carrier carrier_of(pcsc_session &s);

// What the tool lists over SESSION, a reader named READER_NAME: one
// Polling for Suica's system, then blocks of its history service from 0,
// each read tried up to three times in all while the card does not answer,
// until one fails.  Standard output as the tool writes it.
std::string list_over(pcsc_transport transport, const char *reader_name);

#endif
