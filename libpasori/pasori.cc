// SPDX-License-Identifier: MIT
// The public functions: choose a backend by the name given to pasori_open,
// keep the card's identity in the handle that polling returns, and forward
// each call to the backend.
#include "pasori.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "backend.h"

struct pasori {
  const pasori_backend *backend;
  void *state;
};

// One malloc block that points at its reader but owns nothing.
struct felica {
  pasori *reader;
  felica_id id;
};

namespace {

// The environment variable that names the reader when none is given.
constexpr const char *reader_variable = "PASORI_READER";

// Backends that own names of their own, in the order in which they are
// offered a name that is not an existing file.  libnfc comes after every
// backend with a name shaped like a connection string, so that it gets none
// of theirs; anything that no backend takes is a card file, which reports
// what is wrong with it, so the card file backend ends the list.
const pasori_backend *const named_backends[] = {
#if PASORI_WITH_PCSC
    &pcsc_backend,
#endif
#if PASORI_WITH_RCS380
    &rcs380_backend,
#endif
#if PASORI_WITH_LIBNFC
    &libnfc_backend,
#endif
    &card_image_backend,
};

// Where the search for a default reader looks, in this order.
const pasori_search_step search_steps[] = {
#if PASORI_WITH_LIBNFC
    {&libnfc_backend,
     "libnfc's configured device (LIBNFC_DEFAULT_DEVICE, libnfc.conf)",
     libnfc_find_configured},
#endif
#if PASORI_WITH_PCSC
    {&pcsc_backend, "a PC/SC reader holding a FeliCa card",
     pcsc_find_with_card},
#endif
#if PASORI_WITH_RCS380
    {&rcs380_backend, "a Sony RC-S380 on USB", rcs380_find},
#endif
#if PASORI_WITH_LIBNFC
    {&libnfc_backend, "a PN53x reader on USB through libnfc", libnfc_find_usb},
#endif
#if PASORI_WITH_PCSC
    {&pcsc_backend, "the first PC/SC reader", pcsc_find_any},
#endif
    {nullptr, nullptr, nullptr},  // the end, and never empty
};

bool exists(const char *name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

pasori *wrap(const pasori_backend *backend, void *state) {
  auto *reader = static_cast<pasori *>(std::malloc(sizeof(pasori)));
  if (!reader) {
    backend->close(state);
    pasori_warn("out of memory");
    return nullptr;
  }
  *reader = pasori{backend, state};
  return reader;
}

pasori *open_named(const char *name) {
  const pasori_backend *backend = &card_image_backend;
  if (!exists(name)) {
    for (const pasori_backend *b : named_backends) {
      backend = b;
      if (b->claims(name)) break;
    }
  }
  void *state = backend->open(name);
  return state ? wrap(backend, state) : nullptr;
}

pasori *open_default() {
  std::string tried;
  for (const pasori_search_step *step = search_steps; step->find; ++step) {
    bool found = false;
    void *state = step->find(&found);
    if (state) return wrap(step->backend, state);
    if (found) return nullptr;
    tried += tried.empty() ? "" : ", ";
    tried += step->what;
  }
  if (tried.empty())
    pasori_warn(
        "no reader named and this build finds none by itself: name a "
        "card file or set %s",
        reader_variable);
  else
    pasori_warn(
        "no reader named and none found (tried %s): connect one, "
        "name it, or set %s",
        tried.c_str(), reader_variable);
  return nullptr;
}

}  // namespace

bool reader_name_has_driver(const char *name, const char *driver) {
  size_t n = std::strlen(driver);
  return std::strncmp(name, driver, n) == 0 &&
         (name[n] == '\0' || name[n] == ':');
}

extern "C" {

pasori *pasori_open(const char *name) {
  if (!name) {
    const char *chosen = std::getenv(reader_variable);
    if (chosen && *chosen) return open_named(chosen);
    return open_default();
  }
  return open_named(name);
}

int pasori_init(pasori *reader) {
  if (!reader) return -1;
  return reader->backend->init(reader->state);
}

void pasori_close(pasori *reader) {
  if (!reader) return;
  reader->backend->close(reader->state);
  std::free(reader);
}

felica *felica_polling(pasori *reader, uint16_t system_code,
                       uint8_t request_code, uint8_t time_slot) {
  if (!reader) return nullptr;
  felica_id id{};
  if (reader->backend->poll(reader->state, system_code, request_code, time_slot,
                            &id) != 0)
    return nullptr;
  auto *card = static_cast<felica *>(std::malloc(sizeof(felica)));
  if (!card) return nullptr;
  *card = felica{reader, id};
  return card;
}

int felica_read_without_encryption02(felica *card, int service_code, int mode,
                                     uint8_t block, uint8_t *data) {
  if (!card || !data || mode != 0 || service_code < 0 || service_code > 0xFFFF)
    return -1;
  pasori *reader = card->reader;
  return reader->backend->read(reader->state, card->id,
                               static_cast<uint16_t>(service_code), block,
                               data);
}

}  // extern "C"
