// SPDX-License-Identifier: MIT
// The table that each way of reaching a reader fills in.  pasori.cc picks a
// backend by the name given to pasori_open and forwards every call to it.
#ifndef PASORI_BACKEND_H
#define PASORI_BACKEND_H

#include <cstdint>
#include <string>

struct felica_id {
  uint8_t idm[8];  // manufacture ID of the card
  uint8_t pmm[8];  // manufacture parameters: IC type and response times
};

struct pasori_trace;

// How an exchange with the card ended.  Only no_answer is worth another try:
// the card may have been out of the field for a moment, or its answer was
// lost or corrupted in the air.  A card that answered with an error has
// said all it will say, and a reader that refused the command will refuse
// it again.
enum class felica_status {
  ok,
  no_answer,       // no answer in time, or a corrupted one (CRC, checksum)
  card_refused,    // the card answered with an error, or not as asked
  reader_refused,  // the reader would not pass the command to the card
  gone,            // the reader says the card has left
};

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
  // One Polling.  On a card's answer fills ID and returns ok.
  felica_status (*poll)(void *state, uint16_t system_code, uint8_t request_code,
                        uint8_t time_slot, felica_id *id);
  // Reads one block of SERVICE from the card ID into DATA, once: the caller
  // decides whether to try again.
  felica_status (*read)(void *state, const felica_id &id, uint16_t service,
                        uint8_t block, uint8_t data[16]);
};

extern const pasori_backend card_image_backend;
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
};

// The libnfc device that LIBNFC_DEFAULT_DEVICE or libnfc's configuration
// names, and the first PN53x reader that libnfc finds on USB.
void *libnfc_find_configured(bool *found, pasori_trace *trace);
void *libnfc_find_usb(bool *found, pasori_trace *trace);

// The first PC/SC reader that holds a FeliCa card, and the first PC/SC
// reader of all; neither is found when pcscd is not running.
void *pcsc_find_with_card(bool *found, pasori_trace *trace);
void *pcsc_find_any(bool *found, pasori_trace *trace);
// The first Sony RC-S380 on USB.
void *rcs380_find(bool *found, pasori_trace *trace);

// Whether NAME is DRIVER alone or DRIVER followed by ':' and parameters.
bool reader_name_has_driver(const char *name, const char *driver);

// TEXT with each control character written as \xNN, fit for one line of a
// terminal or a file.
std::string escape_controls(const char *text);

// Writes "pasori: " and the formatted message, one line, to standard error.
void pasori_warn(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// While CONTEXT is not null, each line of pasori_warn says it after
// "pasori: ", e.g. the variable that a reader name came from.
void pasori_warn_context(const char *context);

#endif
