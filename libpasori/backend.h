// SPDX-License-Identifier: MIT
// The table that each way of reaching a reader fills in.  pasori.cc picks a
// backend by the name given to pasori_open; the FeliCa commands are built
// and their answers checked in felica_frame.*, the same for every backend,
// so a backend does only what its reader differs in: opening and closing
// it, one Polling, and carrying one FeliCa command frame to the card and
// the card's answer back.
#ifndef PASORI_BACKEND_H
#define PASORI_BACKEND_H

#include <cstdint>
#include <string>

#include "felica_frame.h"
#include "reader_list.h"
#include "warn.h"

struct pasori_trace;

struct pasori_backend {
  const char *name;
  // Whether this backend takes the reader name NAME (never null).
  bool (*claims)(const char *name);
  // Opens the reader; returns its state, or null after writing one line to
  // standard error saying why.  TRACE (null when none is asked for) records
  // every exchange with the reader until close.
  void *(*open)(const char *name, pasori_trace *trace);
  int (*init)(void *state);
  void (*close)(void *state);
  // One Polling: POLLING is the whole frame, length byte first; the reader
  // waits WAIT_US for the card.  On ok the card's answer frame, length byte
  // first, is in ANSWER, unchecked.
  felica_status (*poll)(void *state, const felica_frame &polling,
                        uint32_t wait_us, felica_frame *answer);
  // Carries COMMAND, a whole frame, to the card, whose answer the reader
  // waits WAIT_US for, once; on ok the card's answer frame is in ANSWER,
  // unchecked.  The caller builds the command, checks the answer and
  // decides whether to try again.
  felica_status (*exchange)(void *state, const felica_frame &command,
                            uint32_t wait_us, felica_frame *answer);
  // The one exception to carrying frames: a PC/SC reader that takes a
  // FeliCa card only in the storage-card commands builds the frames itself,
  // and can only read one block at a time.  Null for every backend whose
  // readers always carry frames; otherwise false when this reader cannot,
  // and then read_block reads one block of SERVICE from the card ID once.
  bool (*carries_frames)(void *state);
  felica_status (*read_block)(void *state, const felica_id &id,
                              uint16_t service, uint8_t block,
                              uint8_t data[felica_block_size]);
};

extern const pasori_backend card_file_backend;
extern const pasori_backend libnfc_backend;
extern const pasori_backend pcsc_backend;
extern const pasori_backend rcs380_backend;

// One place where the search for a default reader looks when no reader is
// named.  The steps are tried in a fixed order (see pasori.cc).
struct pasori_search_step {
  const pasori_backend *backend;
  const char *what;  // what the step looks for, for the line when none is
  // Opens the first reader that this step finds and returns its state.  When
  // there is none, returns null with FOUND false and writes nothing, and the
  // search goes on; when one is found but cannot be used, writes one line
  // saying why and returns null with FOUND true, which ends the search.
  void *(*find)(bool *found, pasori_trace *trace);
  // Adds every reader that this step would look at now to NAMES, by the
  // names that pasori_open takes, without holding any (pasori_list).
  void (*list)(reader_names *names);
};

// The libnfc device that LIBNFC_DEFAULT_DEVICE or libnfc's configuration
// names, and the first PN53x reader that libnfc finds on USB.
void *libnfc_find_configured(bool *found, pasori_trace *trace);
void *libnfc_find_usb(bool *found, pasori_trace *trace);

// The first PC/SC reader that holds a FeliCa card, and the first PC/SC
// reader of all; neither is found when pcscd is not running.
void *pcsc_find_with_card(bool *found, pasori_trace *trace);
void *pcsc_find_any(bool *found, pasori_trace *trace);
// Why pcscd cannot be reached (pcscd_words.h), or empty when it answers.
std::string pcsc_unreachable();
// The first Sony RC-S380 on USB.
void *rcs380_find(bool *found, pasori_trace *trace);

#endif
