// SPDX-License-Identifier: MIT
// The public functions: open the reader that reader_route.cc chooses, keep
// the card's identity in the handle that polling returns, and run each
// command through the FeliCa layer (felica_command.*), which tries it again
// where the air failed.
#include "pasori.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backend.h"
#include "felica_command.h"
#include "message_handler.h"
#include "pasori_wait.h"
#include "reader_route.h"
#include "trace.h"

struct pasori {
  const pasori_backend *backend;
  void *state;
  pasori_trace *trace;        // null unless PASORI_TRACE asks for one
  bool told_refusal;          // the reader's refusal has been told once
  wait_canceller *canceller;  // what pasori_cancel wakes (pasori_wait.*)
};

// One malloc block that points at its reader but owns nothing.
struct felica {
  pasori *reader;
  felica_id id;
  uint16_t system_code;  // that the card answered, for felica_wait_removed
};

namespace {

// The trace that PASORI_TRACE asks for, owned until the reader holds it.
struct trace_closer {
  void operator()(pasori_trace *trace) const { trace_close(trace); }
};
using trace_owner = std::unique_ptr<pasori_trace, trace_closer>;

// A reader that refuses a command meant for the card would otherwise look
// like a reader without a card: say so once, and how to show us.
void tell_refusal(pasori *reader) {
  trace_note(reader->trace, "the reader refused the command");
  if (reader->told_refusal) return;
  reader->told_refusal = true;
  pasori_warn(
      "the %s reader refused a command meant for the card: run again with "
      "%s=FILE and send FILE (it holds the card's number and history) with "
      "a report",
      reader->backend->name, pasori_trace_variable);
}

felica_cmd_reader link(const pasori *reader) {
  return {reader->backend, reader->state};
}

// A command's result for the caller: the reader's refusal is told.
int finish(pasori *reader, felica_status status) {
  if (status == felica_status::reader_refused) tell_refusal(reader);
  return status == felica_status::ok ? 0 : -1;
}

// Whether the reader carries frames to the card; when it does not, says
// that it cannot carry COMMAND.
bool frames_carried(pasori *reader, const char *command) {
  if (felica_cmd_carries_frames(link(reader))) return true;
  trace_note(reader->trace, "the reader cannot carry %s", command);
  pasori_warn(
      "the %s reader's command form (the PC/SC storage-card commands) "
      "cannot carry %s to the card",
      reader->backend->name, command);
  return false;
}

}  // namespace

extern "C" {

pasori *pasori_open(const char *name) {
  trace_owner trace(trace_open_from_environment());
  routed_reader found = route_open(name, trace.get());
  // The trace file is opened once the card file is known, so that it can
  // never be the card file; what was traced until then is written first.
  trace_open_file(trace.get(), found.card_file);
  if (!found.state) return nullptr;
  auto *reader = static_cast<pasori *>(std::malloc(sizeof(pasori)));
  if (!reader) {
    found.backend->close(found.state);
    pasori_warn("out of memory");
    return nullptr;
  }
  wait_canceller *canceller = wait_canceller_open();
  if (!canceller) {
    found.backend->close(found.state);
    std::free(reader);
    return nullptr;
  }
  *reader =
      pasori{found.backend, found.state, trace.release(), false, canceller};
  return reader;
}

int pasori_init(pasori *reader) {
  if (!reader) return -1;
  return reader->backend->init(reader->state);
}

void pasori_close(pasori *reader) {
  if (!reader) return;
  reader->backend->close(reader->state);
  trace_close(reader->trace);
  wait_canceller_close(reader->canceller);
  std::free(reader);
}

felica *felica_polling(pasori *reader, uint16_t system_code,
                       uint8_t request_code, uint8_t time_slot) {
  if (!reader) return nullptr;
  trace_note(reader->trace, "polling for system %04X", system_code);
  felica_id id{};
  felica_status status = felica_cmd_polling(link(reader), system_code,
                                            request_code, time_slot, &id);
  if (finish(reader, status) != 0) return nullptr;
  auto *card = static_cast<felica *>(std::malloc(sizeof(felica)));
  if (!card) return nullptr;
  *card = felica{reader, id, system_code};
  return card;
}

int felica_read_without_encryption02(felica *card, int service_code, int mode,
                                     uint8_t block, uint8_t *data) {
  // Mode 0 is the only block list element of this call: the two-byte one,
  // access mode 0, which names blocks 0 to 255 of the one service asked.
  if (!card || !data || mode != 0 || service_code < 0 || service_code > 0xFFFF)
    return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "reading service %04X block %u", service_code,
             static_cast<unsigned>(block));
  uint16_t blocks[1] = {block};
  return finish(reader, felica_cmd_read(link(reader), card->id,
                                        static_cast<uint16_t>(service_code), 1,
                                        blocks, data));
}

int felica_read_blocks(felica *card, int service_code, int count,
                       const uint16_t *blocks, uint8_t *data) {
  if (!card || !blocks || !data || service_code < 0 || service_code > 0xFFFF ||
      count < 1 || count > felica_max_blocks)
    return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "reading %d blocks of service %04X", count,
             service_code);
  // A reader that carries no frames reads one block of 0 to 255 by its
  // own commands, and no more.
  if (count > 1 && !frames_carried(reader,
                                   "a Read Without Encryption of more than one "
                                   "block"))
    return -1;
  if (blocks[0] > 0xFF &&
      !frames_carried(reader, "a Read Without Encryption of a block above 255"))
    return -1;
  return finish(reader, felica_cmd_read(link(reader), card->id,
                                        static_cast<uint16_t>(service_code),
                                        count, blocks, data));
}

int felica_request_service(felica *card, int count, const uint16_t *nodes,
                           uint16_t *key_versions) {
  if (!card || !nodes || !key_versions || count < 1 || count > felica_max_nodes)
    return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "asking the key versions of %d nodes", count);
  if (!frames_carried(reader, "Request Service")) return -1;
  return finish(reader, felica_cmd_request_service(link(reader), card->id,
                                                   count, nodes, key_versions));
}

int felica_request_system_code(felica *card, uint16_t *codes, int max) {
  if (!card || max < 0 || (max > 0 && !codes)) return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "asking the system codes");
  if (!frames_carried(reader, "Request System Code")) return -1;
  int count = 0;
  if (finish(reader, felica_cmd_request_system_code(link(reader), card->id,
                                                    codes, max, &count)) != 0)
    return -1;
  return count;
}

int pasori_list(void (*found)(const char *name, void *context), void *context) {
  reader_names all = route_list();
  if (found)
    for (const std::string &name : all) found(name.c_str(), context);
  return static_cast<int>(all.size());
}

void pasori_set_message_handler(void (*handler)(const char *message,
                                                void *context),
                                void *context) {
  set_message_handler(handler, context);
}

felica *felica_wait(pasori *reader, uint16_t system_code, int timeout_ms) {
  if (!reader) {
    errno = EINVAL;
    return nullptr;
  }
  trace_note(reader->trace, "waiting for a card of system %04X", system_code);
  felica_id id{};
  int error = wait_for_card(link(reader), *reader->canceller, system_code,
                            timeout_ms, &id);
  if (error == EPROTO) {
    tell_refusal(reader);
    error = EIO;
  }
  auto *card =
      error ? nullptr : static_cast<felica *>(std::malloc(sizeof(felica)));
  if (!card) {
    errno = error ? error : ENOMEM;
    return nullptr;
  }
  *card = felica{reader, id, system_code};
  return card;
}

int felica_wait_removed(pasori *reader, felica *card, int timeout_ms) {
  if (!reader || !card || card->reader != reader) {
    errno = EINVAL;
    return -1;
  }
  trace_note(reader->trace, "waiting for the card to leave");
  int error = wait_for_removal(link(reader), *reader->canceller,
                               card->system_code, card->id, timeout_ms);
  if (error == EPROTO) {
    tell_refusal(reader);
    error = EIO;
  }
  if (error == 0) return 0;
  errno = error;
  return -1;
}

void pasori_cancel(pasori *reader) {
  if (reader) wait_canceller_cancel(reader->canceller);
}

void felica_get_idm(const felica *card, uint8_t idm[8]) {
  if (card && idm) std::memcpy(idm, card->id.idm, sizeof card->id.idm);
}

void felica_get_pmm(const felica *card, uint8_t pmm[8]) {
  if (card && pmm) std::memcpy(pmm, card->id.pmm, sizeof card->id.pmm);
}

}  // extern "C"
