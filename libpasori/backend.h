// SPDX-License-Identifier: MIT
// The table that each way of reaching a reader fills in, and the registry
// row that makes it known: the names it claims and where the search for a
// default reader finds it.  reader_route.cc picks a backend by the name
// given to pasori_open; the FeliCa commands are built and their answers
// checked in felica_frame.*, the same for every backend, so a backend does
// only what its reader differs in: opening and closing it, one Polling,
// and carrying one FeliCa command frame to the card and the card's answer
// back.
#ifndef PASORI_BACKEND_H
#define PASORI_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "felica_frame.h"
#include "warn.h"

// Reader names, as pasori_open takes them.
using reader_names = std::vector<std::string>;

struct pasori_trace;

// What a wait waits for the reader to see (pasori_backend's await).
enum class reader_event {
  card_present,  // a card lies on the reader
  card_changed,  // the card seen at the last Polling left, or another came
};

struct pasori_backend {
  const char *name = nullptr;
  // Whether this backend takes the reader name NAME (never null): a name
  // that is no existing file, or one that pasori_list gave the process.
  bool (*claims)(const char *name) = nullptr;
  // Opens the reader; returns its state, or null after writing one line to
  // standard error saying why.  TRACE (null when none is asked for) records
  // every exchange with the reader until close.
  void *(*open)(const char *name, pasori_trace *trace) = nullptr;
  int (*init)(void *state) = nullptr;
  void (*close)(void *state) = nullptr;
  // One Polling: POLLING is the whole frame, length byte first; the reader
  // waits WAIT_US for the card.  On ok the card's answer frame, length byte
  // first, is in ANSWER, unchecked.
  felica_status (*poll)(void *state, const felica_frame &polling,
                        uint32_t wait_us, felica_frame *answer) = nullptr;
  // Carries COMMAND, a whole frame, to the card, whose answer the reader
  // waits WAIT_US for, once; on ok the card's answer frame is in ANSWER,
  // unchecked.  The caller builds the command, checks the answer and
  // decides whether to try again.
  felica_status (*exchange)(void *state, const felica_frame &command,
                            uint32_t wait_us, felica_frame *answer) = nullptr;
  // The longest answer frame, length byte first, that this reader brings
  // back from the card in one exchange; a read that would need more is
  // split.  Null for every backend whose readers carry any frame.  0 for a
  // reader that carries no frames at all: a PC/SC reader that takes a
  // FeliCa card only in the storage-card commands builds the frames itself
  // and can only read one block at a time, by read_block, which reads one
  // block of SERVICE from the card ID once.
  size_t (*largest_answer)(void *state) = nullptr;
  felica_status (*read_block)(void *state, const felica_id &id,
                              uint16_t service, uint8_t block,
                              uint8_t data[felica_block_size]) = nullptr;

  // Waiting for cards to come and go (pasori_wait.cc).  Each may be null.
  //
  // Why the reader can no longer be used, as an errno value (ENODEV when it
  // went away), once a Polling ended gone or unanswered; 0 while it can
  // (no card).  The first call to find it writes one line saying so.  Null:
  // the reader never goes away (a card file).
  int (*failure)(void *state) = nullptr;
  // Ends what the last Polling began and still holds (PC/SC: the
  // transaction and the card's connection), so that the wait that follows
  // keeps nobody from the reader; the next Polling begins anew, with
  // whichever card lies there then.  Null: nothing is held between calls.
  void (*release)(void *state) = nullptr;
  // Sleeps until the reader itself sees EVENT, or may have (the caller
  // polls to tell), for at most TIMEOUT_MS (-1: no limit), waking early
  // when CANCEL_FD becomes readable.  Returns 0 for the event, ETIMEDOUT,
  // EINTR when woken by CANCEL_FD, or the reader's failure as an errno
  // value after one line saying why.  Null: the reader sees nothing by
  // itself, and the library polls it at an interval instead.
  int (*await)(void *state, reader_event event, int timeout_ms,
               int cancel_fd) = nullptr;
};

// Where the search for a default reader looks for one of a backend's
// readers, when no reader is named.
struct backend_search_step {
  // The step's place in the search: the steps of every backend are tried
  // from the lowest ORDER up; 0 ends a row's steps.
  int order;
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

// A backend as the library knows it: one row each in backend_rows
// (backend_registry.cc).
struct backend_row {
  const pasori_backend *backend;
  // The reader names that it claims, as the line listing every kind of
  // name says them ("pcsc, pcsc:NAME"); null for the card file backend,
  // which takes the name of any file.
  const char *names;
  backend_search_step steps[2];
  // Why the service that this backend's readers are reached through
  // cannot be reached (pcscd not running), for the line that says the
  // search found none; empty when it answers.  Null: no such service.
  std::string (*unreachable)();
};

// Every backend built in, in the order in which a name that is no file is
// offered to them (the first that claims it takes it), the card file
// backend last.
struct backend_table {
  const backend_row *rows;
  size_t size;
};
backend_table backend_rows();

// The backends, and each one's search steps.
extern const pasori_backend card_file_backend;

extern const pasori_backend libnfc_backend;
// The libnfc device that LIBNFC_DEFAULT_DEVICE or libnfc's configuration
// names (LIBNFC_DEFAULT_DEVICE, libnfc.conf, devices.d), and the first
// PN53x reader that libnfc finds on USB; the list of each as
// nfc_list_devices gives it, without and with its scan of the buses.
void *libnfc_find_configured(bool *found, pasori_trace *trace);
void *libnfc_find_usb(bool *found, pasori_trace *trace);
void libnfc_list_configured(reader_names *names);
void libnfc_list_usb(reader_names *names);

extern const pasori_backend pcsc_backend;
// The first PC/SC reader that holds a FeliCa card, and the first PC/SC
// reader of all; neither is found when pcscd is not running.  Listed as
// "pcsc:" and the full name.
void *pcsc_find_with_card(bool *found, pasori_trace *trace);
void *pcsc_find_any(bool *found, pasori_trace *trace);
void pcsc_list_with_card(reader_names *names);
void pcsc_list_any(reader_names *names);
// Why pcscd cannot be reached (pcscd_words.h), or empty when it answers.
std::string pcsc_unreachable();

extern const pasori_backend rcs380_backend;
// The first Sony RC-S380 on USB; listed as "rcs380_usb:BUS:DEVICE".
void *rcs380_find(bool *found, pasori_trace *trace);
void rcs380_list(reader_names *names);

#endif
