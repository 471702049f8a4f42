// The emulated reader: a card image file stands for the reader and the card
// on it.  Nothing is sent anywhere; polls and reads are answered from the
// image, and the card leaves once it has served its allotted reads.
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "card_image.h"

namespace {

struct emulated_reader {
  card_image image;
  uint64_t reads_done;
};

bool card_present(const emulated_reader &r) {
  return r.image.has_card &&
         (!r.image.leaves || r.reads_done < r.image.leave_after);
}

bool claims(const char *name) { return name != nullptr; }

void *open(const char *name) {
  auto *reader = new (std::nothrow) emulated_reader{};
  if (!reader) return nullptr;
  if (!card_image_load(name, &reader->image)) {
    delete reader;
    return nullptr;
  }
  return reader;
}

int init(void *) { return 0; }

void close(void *state) { delete static_cast<emulated_reader *>(state); }

int poll(void *state, uint16_t system_code, uint8_t, uint8_t, felica_id *id) {
  auto &r = *static_cast<emulated_reader *>(state);
  if (!card_present(r) ||
      !system_code_matches(system_code, r.image.system_code))
    return -1;
  std::memcpy(id->idm, r.image.idm, sizeof id->idm);
  std::memcpy(id->pmm, r.image.pmm, sizeof id->pmm);
  return 0;
}

int read(void *state, const felica_id &id, uint16_t service, uint8_t block,
         uint8_t data[16]) {
  auto &r = *static_cast<emulated_reader *>(state);
  if (!card_present(r) ||
      std::memcmp(id.idm, r.image.idm, sizeof id.idm) != 0 ||
      service != r.image.service || !r.image.has_block[block])
    return -1;
  std::memcpy(data, r.image.block[block], 16);
  ++r.reads_done;
  return 0;
}

}  // namespace

const pasori_backend card_image_backend = {
    "card image", claims, open, init, close, poll, read,
};
