// The table that each way of reaching a reader fills in.  pasori.cc picks a
// backend by the name given to pasori_open and forwards every call to it.
#ifndef PASORI_BACKEND_H
#define PASORI_BACKEND_H

#include <cstdint>

struct felica_id {
  uint8_t idm[8];  // manufacture ID of the card
  uint8_t pmm[8];  // manufacture parameters: IC type and response times
};

struct pasori_backend {
  const char *name;
  // Whether this backend takes NAME (which may be null).
  bool (*claims)(const char *name);
  // Opens the reader; returns its state, or null after writing one line to
  // standard error saying why.
  void *(*open)(const char *name);
  int (*init)(void *state);
  void (*close)(void *state);
  // One Polling.  On a card's answer fills ID and returns 0.
  int (*poll)(void *state, uint16_t system_code, uint8_t request_code,
              uint8_t time_slot, felica_id *id);
  // Reads one block of SERVICE from the card ID into DATA; 0 on success.
  int (*read)(void *state, const felica_id &id, uint16_t service, uint8_t block,
              uint8_t data[16]);
};

extern const pasori_backend card_image_backend;
extern const pasori_backend libnfc_backend;

// Writes "pasori: " and the formatted message, one line, to standard error.
void pasori_warn(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
