// SPDX-License-Identifier: MIT
// The public functions: choose a backend by the name given to pasori_open,
// keep the card's identity in the handle that polling returns, and forward
// each call to the backend, trying a read again where the air failed.
#include "pasori.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "backend.h"
#include "felica_command.h"
#include "message_handler.h"
#include "trace.h"

struct pasori {
  const pasori_backend *backend;
  void *state;
  pasori_trace *trace;  // null unless PASORI_TRACE asks for one
  bool told_refusal;    // the reader's refusal has been told once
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
    &card_file_backend,
};

// Where the search for a default reader looks, in this order.
const pasori_search_step search_steps[] = {
#if PASORI_WITH_LIBNFC
    {&libnfc_backend,
     "libnfc's configured device (LIBNFC_DEFAULT_DEVICE, libnfc.conf)",
     libnfc_find_configured, libnfc_list_configured},
#endif
#if PASORI_WITH_PCSC
    {&pcsc_backend, "a PC/SC reader holding a FeliCa card", pcsc_find_with_card,
     pcsc_list_with_card},
#endif
#if PASORI_WITH_RCS380
    {&rcs380_backend, "a Sony RC-S380 on USB", rcs380_find, rcs380_list},
#endif
#if PASORI_WITH_LIBNFC
    {&libnfc_backend, "a PN53x reader on USB through libnfc", libnfc_find_usb,
     libnfc_list_usb},
#endif
#if PASORI_WITH_PCSC
    {&pcsc_backend, "the first PC/SC reader", pcsc_find_any, pcsc_list_any},
#endif
    {nullptr, nullptr, nullptr, nullptr},  // the end, and never empty
};

// The backend that a name which is no existing file goes to: the first that
// claims it, else the card file backend, which reports what is wrong.
const pasori_backend *backend_for(const char *name) {
  for (const pasori_backend *b : named_backends)
    if (b->claims(name)) return b;
  return &card_file_backend;
}

// The trace that PASORI_TRACE asks for, owned until the reader holds it.
struct trace_closer {
  void operator()(pasori_trace *trace) const { trace_close(trace); }
};
using trace_owner = std::unique_ptr<pasori_trace, trace_closer>;

// A backend's reader, or none (STATE null) after the line that says why.
// CARD_FILE names the card file that it reads, so that the trace is never
// opened over it.
struct opened {
  const pasori_backend *backend;
  void *state;
  const char *card_file;
};

constexpr opened none = {nullptr, nullptr, nullptr};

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

// The names of readers other than card files, each after ", ", for the
// line that says a name is none of them.
const char *const name_kinds =
    ""
#if PASORI_WITH_PCSC
    ", pcsc, pcsc:NAME"
#endif
#if PASORI_WITH_RCS380
    ", rcs380_usb, rcs380_usb:BUS:DEVICE"
#endif
#if PASORI_WITH_LIBNFC
    ", a libnfc connection string such as "
    "pn532_uart:/dev/ttyUSB0"
#endif
    ;

// What a reader may be named, as one line of pasori_warn says it after
// WHAT.
void tell_names(const char *what) {
  if (*name_kinds)
    pasori_warn("%s: name a card file or a reader (%s); see suica-history(1)",
                what, name_kinds + 2);
  else
    pasori_warn("%s: name a card file; see suica-history(1)", what);
}

opened open_named(const char *name, pasori_trace *trace) {
  if (!*name) {
    tell_names("an empty reader name");
    return none;
  }
  const pasori_backend *backend = &card_file_backend;
  struct stat st;
  bool missing = lstat(name, &st) != 0;
  int error = errno;
  if (missing) backend = backend_for(name);
  // Neither a file nor a name that a backend owns: say which names there are.
  if (missing && backend == &card_file_backend) {
    std::string what = std::string(name) + ": " + std::strerror(error) +
                       ", and no reader has that name";
    tell_names(what.c_str());
    return none;
  }
  trace_note(trace, "opening %s with the %s backend", name, backend->name);
  return {backend, backend->open(name, trace),
          backend == &card_file_backend ? name : nullptr};
}

// Why the search found no PC/SC reader, when pcscd could not be reached,
// after "; ".
std::string service_state() {
#if PASORI_WITH_PCSC
  std::string why = pcsc_unreachable();
  if (!why.empty()) return "; " + why;
#endif
  return "";
}

opened open_default(pasori_trace *trace) {
  std::string tried;
  for (const pasori_search_step *step = search_steps; step->find; ++step) {
    bool found = false;
    trace_note(trace, "looking for %s", step->what);
    void *state = step->find(&found, trace);
    if (state || found) return {step->backend, state, nullptr};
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
        "name it, or set %s%s",
        tried.c_str(), reader_variable, service_state().c_str());
  return none;
}

// Every reader that the search would look at now, in its order and each
// once, by a name that leads pasori_open back to the same backend: libnfc
// lists devices of its own "pcsc" driver too, which are pcsc_backend's.
reader_names readers_now() {
  reader_names all;
  for (const pasori_search_step *step = search_steps; step->list; ++step) {
    reader_names found;
    step->list(&found);
    for (const std::string &name : found)
      if (backend_for(name.c_str()) == step->backend &&
          std::find(all.begin(), all.end(), name) == all.end())
        all.push_back(name);
  }
  return all;
}

felica_reader link(const pasori *reader) {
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
  if (felica_carries_frames(link(reader))) return true;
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
  opened found = none;
  const char *chosen = std::getenv(reader_variable);
  if (name) {
    found = open_named(name, trace.get());
  } else if (chosen && *chosen) {
    // What is said about the name says where it came from.
    pasori_warn_context(reader_variable);
    found = open_named(chosen, trace.get());
    pasori_warn_context(nullptr);
  } else {
    found = open_default(trace.get());
  }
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
  *reader = pasori{found.backend, found.state, trace.release(), false};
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
  std::free(reader);
}

felica *felica_polling(pasori *reader, uint16_t system_code,
                       uint8_t request_code, uint8_t time_slot) {
  if (!reader) return nullptr;
  trace_note(reader->trace, "polling for system %04X", system_code);
  felica_id id{};
  felica_status status =
      felica_poll(link(reader), system_code, request_code, time_slot, &id);
  if (finish(reader, status) != 0) return nullptr;
  auto *card = static_cast<felica *>(std::malloc(sizeof(felica)));
  if (!card) return nullptr;
  *card = felica{reader, id};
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
  return finish(reader, felica_read(link(reader), card->id,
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
  if (!frames_carried(reader, "Read Without Encryption of many blocks"))
    return -1;
  return finish(reader, felica_read(link(reader), card->id,
                                    static_cast<uint16_t>(service_code), count,
                                    blocks, data));
}

int felica_request_service(felica *card, int count, const uint16_t *nodes,
                           uint16_t *key_versions) {
  if (!card || !nodes || !key_versions || count < 1 || count > felica_max_nodes)
    return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "asking the key versions of %d nodes", count);
  if (!frames_carried(reader, "Request Service")) return -1;
  return finish(reader, felica_request_nodes(link(reader), card->id, count,
                                             nodes, key_versions));
}

int felica_request_system_code(felica *card, uint16_t *codes, int max) {
  if (!card || max < 0 || (max > 0 && !codes)) return -1;
  pasori *reader = card->reader;
  trace_note(reader->trace, "asking the system codes");
  if (!frames_carried(reader, "Request System Code")) return -1;
  int count = 0;
  if (finish(reader, felica_request_systems(link(reader), card->id, codes, max,
                                            &count)) != 0)
    return -1;
  return count;
}

int pasori_list(void (*found)(const char *name, void *context), void *context) {
  reader_names all = readers_now();
  if (found)
    for (const std::string &name : all) found(name.c_str(), context);
  return static_cast<int>(all.size());
}

void pasori_set_message_handler(void (*handler)(const char *message,
                                                void *context),
                                void *context) {
  set_message_handler(handler, context);
}

void felica_get_idm(const felica *card, uint8_t idm[8]) {
  if (card && idm) std::memcpy(idm, card->id.idm, sizeof card->id.idm);
}

void felica_get_pmm(const felica *card, uint8_t pmm[8]) {
  if (card && pmm) std::memcpy(pmm, card->id.pmm, sizeof card->id.pmm);
}

}  // extern "C"
