// SPDX-License-Identifier: MIT
// The emulated reader: a card file stands for the reader and the card on it.
// Nothing is sent anywhere; polls and reads are answered from the card that
// the file describes, and the card leaves once it has served its allotted
// reads.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "backend.h"
#include "card_file.h"
#include "card_frame.h"
#include "card_image.h"

namespace {

struct emulated_reader {
  card_model card;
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
              unsigned block) {
  if (r.told_uncaptured) return;
  r.told_uncaptured = true;
  pasori_warn(
      "%s: this dump lacks block %u of service %04X of system %04X, and "
      "the later blocks that it holds are not read",
      r.name.c_str(), block, service, system.code);
}

// A card file is named by its path, an existing file: no other name is
// this backend's.
bool claims(const char *) { return false; }

void *open(const char *name, pasori_trace *) {
  std::unique_ptr<emulated_reader> reader(new (std::nothrow) emulated_reader{});
  if (!reader || !card_file_load(name, &reader->card)) return nullptr;
  reader->name = name;
  return reader.release();
}

int init(void *) { return 0; }

void close(void *state) { delete static_cast<emulated_reader *>(state); }

// The card answers from the model; a frame it does not answer is no answer.
felica_status answer_from_card(emulated_reader &r, const felica_frame &command,
                               felica_frame *answer) {
  card_reply reply;
  card_answer(r.card, command, &reply);
  if (reply.uncaptured != card_captured)
    tell_uncaptured(r, *reply.uncaptured_system, reply.uncaptured_service,
                    reply.uncaptured);
  else if (reply.gap)
    tell_gap(r, *reply.uncaptured_system, reply.uncaptured_service,
             reply.missing_block);
  if (reply.answer.size == 0) return felica_status::no_answer;
  r.reads_done += static_cast<uint64_t>(reply.blocks_read);
  *answer = reply.answer;
  return felica_status::ok;
}

felica_status poll(void *state, const felica_frame &polling, uint32_t,
                   felica_frame *answer) {
  auto &r = *static_cast<emulated_reader *>(state);
  if (!card_present(r)) return felica_status::no_answer;
  return answer_from_card(r, polling, answer);
}

felica_status exchange(void *state, const felica_frame &command, uint32_t,
                       felica_frame *answer) {
  auto &r = *static_cast<emulated_reader *>(state);
  if (!card_present(r)) return felica_status::gone;
  return answer_from_card(r, command, answer);
}

}  // namespace

const pasori_backend card_file_backend = {
    .name = "card file",
    .claims = claims,
    .open = open,
    .init = init,
    .close = close,
    .poll = poll,
    .exchange = exchange,
};
