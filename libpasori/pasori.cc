// The public functions: choose a backend by the name given to pasori_open,
// keep the card's identity in the handle that polling returns, and forward
// each call to the backend.
#include "pasori.h"

#include <cstdlib>
#include <cstring>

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

// The backends in the order in which they are offered the name.  libnfc
// takes no name and names shaped like its connection strings that are not
// existing files; every other name is a card image file, which reports what
// is wrong with it.
const pasori_backend *const backends[] = {
#if PASORI_WITH_LIBNFC
    &libnfc_backend,
#endif
    &card_image_backend,
};

}  // namespace

extern "C" {

pasori *pasori_open(const char *name) {
  for (const pasori_backend *backend : backends) {
    if (!backend->claims(name)) continue;
    void *state = backend->open(name);
    if (!state) return nullptr;
    auto *reader = static_cast<pasori *>(std::malloc(sizeof(pasori)));
    if (!reader) {
      backend->close(state);
      pasori_warn("out of memory");
      return nullptr;
    }
    *reader = pasori{backend, state};
    return reader;
  }
  if (name)
    pasori_warn("%s: no such card image file or reader", name);
  else
    pasori_warn(
        "no reader named and no default reader: name a card image file");
  return nullptr;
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
