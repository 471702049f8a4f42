// SPDX-License-Identifier: MIT
// A listing's conversation with a PC/SC reader over any transport that
// carries APDUs: which command form the reader takes (from its name, or by
// trying the forms in turn), the sequence of each form, and how each
// exchange ended.  The transport is a small table of functions, so that
// tests can put a scripted reader or a recorded conversation behind it;
// pcsc_backend.cc puts pcsc-lite there.  pcsc_apdu.* builds every command
// and checks every answer.
#ifndef PASORI_PCSC_SESSION_H
#define PASORI_PCSC_SESSION_H

#include <cstddef>
#include <cstdint>

#include "felica_frame.h"
#include "pcsc_apdu.h"

// How a call to the transport went.
enum class pcsc_io {
  ok,
  gone,    // the card has left, or the reader or pcscd has gone
  failed,  // any other failure
};

struct pcsc_transport {
  void *context;
  // Sends SIZE bytes of APDU; the answer, at most CAPACITY bytes, goes to
  // ANSWER and its size to *ANSWER_SIZE.
  pcsc_io (*transmit)(void *context, const uint8_t *apdu, size_t size,
                      uint8_t *answer, size_t capacity, size_t *answer_size);
  // Takes the reader and its card for this program alone, waiting while
  // another program has them, until end.  Gone when there is no card.
  pcsc_io (*begin)(void *context);
  void (*end)(void *context);
};

// The families of reader whose command form is known by name.
enum class pcsc_family { rcs300, acr1252u, acr122u, unknown };

// The family of the reader that PC/SC lists as READER_NAME.
pcsc_family pcsc_family_of(const char *reader_name);

struct pcsc_session {
  pcsc_transport transport;
  pcsc_family family;
  pcsc_form form;     // the form in use, once known
  bool form_known;    // by name, or the reader took it
  bool taken;         // between begin and end
  bool session_open;  // a transparent session is open
  bool pn532_ready;   // the PN532's retries are bounded
  bool selected;      // storage form: SELECT FILE done for service
  uint16_t service;
  bool gone;  // nothing more is sent
};

void pcsc_session_start(pcsc_session &s, pcsc_transport transport,
                        const char *reader_name);

// One Polling, whose answer frame goes to ANSWER, unchecked.  The
// storage form cannot send one: it takes the card on the reader for the
// card asked for, and makes up its Polling answer from the IDm that GET
// DATA gives and a PMm of zeros.
felica_status pcsc_session_poll(pcsc_session &s, const felica_frame &polling,
                                felica_frame *answer);

// Whether the form in use carries FeliCa frames to the card: every form but
// the storage form, which builds the frames itself.
bool pcsc_session_carries_frames(const pcsc_session &s);

// The longest card frame that the form in use brings back in one answer
// (pcsc_largest_card_frame): 0 for the storage form; the longest of all
// until the form is known.
size_t pcsc_session_largest_answer(const pcsc_session &s);

// Carries COMMAND to the card, once, with the reader waiting WAIT_US for
// it; the card's frame goes to ANSWER, unchecked.
felica_status pcsc_session_exchange(pcsc_session &s,
                                    const felica_frame &command,
                                    uint32_t wait_us, felica_frame *answer);

// The storage form alone: reads one block of SERVICE, once (SELECT FILE
// when SERVICE is not the one selected, then READ BINARY).
felica_status pcsc_session_read_block(pcsc_session &s, uint16_t service,
                                      uint8_t block,
                                      uint8_t data[felica_block_size]);

// Ends the transparent session (the field off first) and gives the reader
// back, unless the card has gone.
void pcsc_session_stop(pcsc_session &s);

#endif
