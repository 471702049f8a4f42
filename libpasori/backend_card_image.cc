// SPDX-License-Identifier: MIT
// The emulated reader: a card file stands for the reader and the card on it.
// Nothing is sent anywhere; polls and reads are answered from the card that
// the file describes, and the card leaves once it has served its allotted
// reads.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "backend.h"
#include "card_image.h"

namespace {

struct emulated_reader {
  card_image card;
  std::string name;  // of the card file, for messages
  uint64_t reads_done;
  bool told_uncaptured;
};

bool card_present(const emulated_reader &r) {
  return !r.card.systems.empty() &&
         (!r.card.leaves || r.reads_done < r.card.leave_after);
}

const char *why_not_captured(card_capture capture) {
  switch (capture) {
    case card_skipped:
      return "skipped by the tool that made it";
    case card_private:
      return "private: reading it needs a key";
    default:
      return "listed, but none of its blocks was captured";
  }
}

// A read of a service that the dump did not capture fails as reading a
// service without its key would, but the user learns, once, that the dump
// is what lacks the blocks, not the card.
void tell_uncaptured(emulated_reader &r, const card_system &system,
                     uint16_t service, card_capture capture) {
  if (r.told_uncaptured) return;
  r.told_uncaptured = true;
  pasori_warn("%s: this dump lacks service %04X of system %04X (%s)",
              r.name.c_str(), service, system.code, why_not_captured(capture));
}

// A read of a block that the dump lacks, though it holds later blocks of
// the service, fails as the card would; the user learns, once, that the
// later blocks are not reached.
void tell_gap(emulated_reader &r, const card_system &system, uint16_t service,
              uint8_t block) {
  if (r.told_uncaptured) return;
  r.told_uncaptured = true;
  pasori_warn(
      "%s: this dump lacks block %u of service %04X of system %04X, and "
      "the later blocks that it holds are not read",
      r.name.c_str(), static_cast<unsigned>(block), service, system.code);
}

bool claims(const char *name) { return name != nullptr; }

void *open(const char *name, pasori_trace *) {
  auto *reader = new (std::nothrow) emulated_reader{};
  if (!reader) return nullptr;
  if (!card_image_load(name, &reader->card)) {
    delete reader;
    return nullptr;
  }
  reader->name = name;
  return reader;
}

int init(void *) { return 0; }

void close(void *state) { delete static_cast<emulated_reader *>(state); }

felica_status poll(void *state, uint16_t system_code, uint8_t, uint8_t,
                   felica_id *id) {
  auto &r = *static_cast<emulated_reader *>(state);
  const card_system *system =
      card_present(r) ? card_poll(r.card, system_code) : nullptr;
  if (!system) return felica_status::no_answer;
  std::memcpy(id->idm, system->idm, sizeof id->idm);
  std::memcpy(id->pmm, system->pmm, sizeof id->pmm);
  return felica_status::ok;
}

felica_status read(void *state, const felica_id &id, uint16_t service,
                   uint8_t block, uint8_t data[16]) {
  auto &r = *static_cast<emulated_reader *>(state);
  if (!card_present(r)) return felica_status::gone;
  const card_system *system = card_find_system(r.card, id.idm);
  if (!system) return felica_status::no_answer;
  const card_service *found = card_find_service(*system, service);
  if (!found) {
    if (system->capture != card_captured)
      tell_uncaptured(r, *system, service, system->capture);
    return felica_status::card_refused;
  }
  const card_block *b = card_find_block(*found, block);
  if (!b) {
    if (found->capture != card_captured)
      tell_uncaptured(r, *system, service, found->capture);
    else if (!found->blocks.empty() && found->blocks.back().number > block)
      tell_gap(r, *system, service, block);
    return felica_status::card_refused;
  }
  std::memcpy(data, b->data, 16);
  ++r.reads_done;
  return felica_status::ok;
}

}  // namespace

const pasori_backend card_image_backend = {
    "card image", claims, open, init, close, poll, read,
};
