// SPDX-License-Identifier: MIT
// PC/SC readers through pcsc-lite's daemon pcscd (Sony's RC-S300, ACS's
// ACR1252U, an ACR122U that pcscd holds, ...), named "pcsc" (the first
// reader holding a FeliCa card, else the first reader) or "pcsc:NAME" (the
// first reader whose name starts with NAME).
//
// The reader polls by itself and shows a card by its ATR.  This file finds
// the reader, connects to a FeliCa card and carries APDUs to it, tracing
// each both ways; pcsc_session.* holds the conversation, in one PC/SC
// transaction from the listing's first exchange to its close, so that
// another program on the reader waits its turn.  Only SCardTransmit reaches
// the card: the CCID escape (SCardControl) needs a driver setting that is
// off by default, and is not used.
#include <poll.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.h"
#include "felica_frame.h"
#include "pcsc_apdu.h"
#include "pcsc_session.h"
#include "pcscd_words.h"
#include "reader_name.h"
#include "trace.h"

namespace {

constexpr const char *driver = "pcsc";

// pcsc-lite serves at most this many readers.
constexpr size_t max_readers = 16;

struct pcsc_reader {
  SCARDCONTEXT context = 0;
  bool has_context = false;
  std::string name;  // as PC/SC lists it
  SCARDHANDLE card = 0;
  bool connected = false;
  DWORD protocol = 0;
  pasori_trace *trace = nullptr;
  pcsc_session session{};
  // The reader's state, with its count of cards come and gone, when a card
  // was last seen on it (by a wait) or connected to: what a wait for that
  // card to leave watches.
  DWORD connected_state = SCARD_STATE_UNAWARE;
  bool told_gone = false;  // a wait has said that the reader went away
  bool released = false;   // a wait let the card go since the last Polling
};

void release(pcsc_reader *reader) {
  pcsc_session_stop(reader->session);
  if (reader->connected) SCardDisconnect(reader->card, SCARD_LEAVE_CARD);
  if (reader->has_context) SCardReleaseContext(reader->context);
  delete reader;
}

// The readers that pcscd serves, in its order; empty when there are none.
// On any other failure says why after LABEL and gives false.
bool list_readers(pcsc_reader &r, std::vector<std::string> *names,
                  const char *label, bool quiet) {
  LONG rv =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &r.context);
  if (rv != SCARD_S_SUCCESS) {
    if (quiet) return false;
    const char *socket = std::getenv("PCSCLITE_CSOCK_NAME");
    if (rv == SCARD_E_NO_SERVICE)
      pasori_warn("%s: %s", label, pcscd_not_running().c_str());
    else if (socket && *socket)
      pasori_warn(
          "%s: cannot reach pcscd at %s, the socket that "
          "PCSCLITE_CSOCK_NAME names: %s",
          label, socket, pcsc_stringify_error(rv));
    else
      pasori_warn("%s: cannot reach pcscd: %s", label,
                  pcsc_stringify_error(rv));
    return false;
  }
  r.has_context = true;
  DWORD size = 0;
  rv = SCardListReaders(r.context, nullptr, nullptr, &size);
  std::vector<char> text;
  if (rv == SCARD_S_SUCCESS) {
    text.resize(size + 1, '\0');
    rv = SCardListReaders(r.context, nullptr, text.data(), &size);
  }
  if (rv == SCARD_E_NO_READERS_AVAILABLE) return true;
  if (rv != SCARD_S_SUCCESS) {
    if (!quiet)
      pasori_warn("%s: cannot list the PC/SC readers: %s", label,
                  pcsc_stringify_error(rv));
    return false;
  }
  // Names end in NUL, the list in a second NUL.
  for (const char *name = text.data(); *name; name += std::strlen(name) + 1)
    if (names->size() < max_readers) names->emplace_back(name);
  return true;
}

// The state of each of NAMES right now.
std::vector<SCARD_READERSTATE> states_of(
    pcsc_reader &r, const std::vector<std::string> &names) {
  std::vector<SCARD_READERSTATE> states(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    states[i].szReader = names[i].c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  if (!states.empty() &&
      SCardGetStatusChange(r.context, 0, states.data(),
                           static_cast<DWORD>(states.size())) !=
          SCARD_S_SUCCESS) {
    for (SCARD_READERSTATE &s : states) s.dwEventState = SCARD_STATE_UNKNOWN;
  }
  return states;
}

bool holds_felica(const SCARD_READERSTATE &s) {
  return (s.dwEventState & SCARD_STATE_PRESENT) &&
         !(s.dwEventState & SCARD_STATE_MUTE) &&
         pcsc_atr_is_felica(s.rgbAtr,
                            std::min<size_t>(s.cbAtr, sizeof s.rgbAtr));
}

// The first of STATES whose reader holds a FeliCa card, or STATES' size.
size_t first_holding_felica(const std::vector<SCARD_READERSTATE> &states) {
  size_t i = 0;
  while (i < states.size() && !holds_felica(states[i])) ++i;
  return i;
}

// pcsc-lite's name for RV, as a trace shows it.
std::string scard_name(LONG rv) {
  static const struct {
    LONG rv;
    const char *name;
  } names[] = {
#define SCARD_NAME(n) {n, #n}
      SCARD_NAME(SCARD_E_CANCELLED),
      SCARD_NAME(SCARD_E_INSUFFICIENT_BUFFER),
      SCARD_NAME(SCARD_E_INVALID_HANDLE),
      SCARD_NAME(SCARD_E_INVALID_PARAMETER),
      SCARD_NAME(SCARD_E_INVALID_VALUE),
      SCARD_NAME(SCARD_E_NO_SERVICE),
      SCARD_NAME(SCARD_E_NO_SMARTCARD),
      SCARD_NAME(SCARD_E_NOT_TRANSACTED),
      SCARD_NAME(SCARD_E_PROTO_MISMATCH),
      SCARD_NAME(SCARD_E_READER_UNAVAILABLE),
      SCARD_NAME(SCARD_E_SHARING_VIOLATION),
      SCARD_NAME(SCARD_E_TIMEOUT),
      SCARD_NAME(SCARD_E_UNKNOWN_READER),
      SCARD_NAME(SCARD_F_COMM_ERROR),
      SCARD_NAME(SCARD_F_INTERNAL_ERROR),
      SCARD_NAME(SCARD_W_REMOVED_CARD),
      SCARD_NAME(SCARD_W_RESET_CARD),
      SCARD_NAME(SCARD_W_UNPOWERED_CARD),
      SCARD_NAME(SCARD_W_UNRESPONSIVE_CARD),
#undef SCARD_NAME
  };
  for (const auto &n : names)
    if (n.rv == rv) return n.name;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX",
                static_cast<unsigned long>(rv) & 0xFFFFFFFFUL);
  return code;
}

// How the call FUNCTION went: traced by name when it failed.  The card or
// the reader has gone when pcscd says so, or has gone itself.
pcsc_io outcome(pcsc_reader &r, const char *function, LONG rv) {
  if (rv == SCARD_S_SUCCESS) return pcsc_io::ok;
  trace_failure(r.trace,
                (std::string(function) + ": " + scard_name(rv)).c_str());
  switch (rv) {
    case SCARD_E_NO_SMARTCARD:
    case SCARD_W_REMOVED_CARD:
    case SCARD_W_RESET_CARD:
    case SCARD_E_NO_SERVICE:
    case SCARD_E_READER_UNAVAILABLE:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_INVALID_HANDLE:
    case SCARD_F_COMM_ERROR:
      return pcsc_io::gone;
    default:
      return pcsc_io::failed;
  }
}

// Connects to the FeliCa card on the reader, if there is one.  False only
// when another program holds the reader for itself.
bool connect(pcsc_reader &r, const SCARD_READERSTATE &state) {
  if (!holds_felica(state)) return true;
  LONG rv =
      SCardConnect(r.context, r.name.c_str(), SCARD_SHARE_SHARED,
                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &r.card, &r.protocol);
  if (rv == SCARD_E_SHARING_VIOLATION) return false;
  outcome(r, "SCardConnect", rv);
  r.connected = rv == SCARD_S_SUCCESS;
  if (r.connected) r.connected_state = state.dwEventState;
  return true;
}

// The transport of pcsc_session.h over pcsc-lite.
pcsc_io transmit(void *context, const uint8_t *apdu, size_t size,
                 uint8_t *answer, size_t capacity, size_t *answer_size) {
  auto &r = *static_cast<pcsc_reader *>(context);
  const SCARD_IO_REQUEST *pci = SCARD_PCI_T1;
  if (r.protocol == SCARD_PROTOCOL_T0) pci = SCARD_PCI_T0;
  if (r.protocol == SCARD_PROTOCOL_RAW) pci = SCARD_PCI_RAW;
  trace_sent(r.trace, apdu, size);
  DWORD got = static_cast<DWORD>(capacity);
  pcsc_io io =
      outcome(r, "SCardTransmit",
              SCardTransmit(r.card, pci, apdu, static_cast<DWORD>(size),
                            nullptr, answer, &got));
  *answer_size = io == pcsc_io::ok ? got : 0;
  if (io == pcsc_io::ok) trace_received(r.trace, answer, got);
  return io;
}

// Connects when the card came after the open, then waits while another
// program's transaction holds the reader.
pcsc_io begin(void *context) {
  auto &r = *static_cast<pcsc_reader *>(context);
  if (r.connected) {
    LONG rv = SCardBeginTransaction(r.card);
    if (rv != SCARD_W_REMOVED_CARD && rv != SCARD_W_RESET_CARD)
      return outcome(r, "SCardBeginTransaction", rv);
    // The card connected to has left since: take the one there now.
    outcome(r, "SCardBeginTransaction", rv);
    SCardDisconnect(r.card, SCARD_LEAVE_CARD);
    r.connected = false;
  }
  if (!r.connected) {
    std::vector<SCARD_READERSTATE> states = states_of(r, {r.name});
    if (!connect(r, states[0]) || !r.connected) return pcsc_io::gone;
  }
  return outcome(r, "SCardBeginTransaction", SCardBeginTransaction(r.card));
}

void end(void *context) {
  auto &r = *static_cast<pcsc_reader *>(context);
  outcome(r, "SCardEndTransaction",
          SCardEndTransaction(r.card, SCARD_LEAVE_CARD));
}

// The owner of a reader until it is handed over, opened, to pasori.cc.
struct releaser {
  void operator()(pcsc_reader *reader) const { release(reader); }
};
using reader_owner = std::unique_ptr<pcsc_reader, releaser>;

// Takes the reader NAME with state STATE and hands R over, or says after
// LABEL why it cannot and gives null.
void *take(reader_owner r, const std::string &name,
           const SCARD_READERSTATE &state, const char *label,
           pasori_trace *trace) {
  r->name = name;
  r->trace = trace;
  trace_note(trace, "PC/SC reader %s", name.c_str());
  pcsc_session_start(r->session, {r.get(), transmit, begin, end}, name.c_str());
  if ((state.dwEventState & SCARD_STATE_EXCLUSIVE) || !connect(*r, state)) {
    pasori_warn(
        "%s: %s is held by another program for itself: end that program "
        "and try again",
        label, name.c_str());
    return nullptr;
  }
  return r.release();
}

std::string joined(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names) all += (all.empty() ? "" : "; ") + n;
  return all;
}

void *open(const char *name, pasori_trace *trace) {
  reader_owner r(new (std::nothrow) pcsc_reader{});
  if (!r) {
    pasori_warn("out of memory");
    return nullptr;
  }
  std::vector<std::string> names;
  if (!list_readers(*r, &names, name, false)) return nullptr;
  if (names.empty()) {
    pasori_warn(
        "%s: no PC/SC reader is connected (pcsc_scan lists what pcscd "
        "sees)",
        name);
    return nullptr;
  }
  std::vector<SCARD_READERSTATE> states = states_of(*r, names);
  size_t chosen = names.size();
  const char *prefix = name + std::strlen(driver);
  if (*prefix == ':') {
    ++prefix;
    for (size_t i = 0; i < names.size() && chosen == names.size(); ++i)
      if (names[i].compare(0, std::strlen(prefix), prefix) == 0) chosen = i;
    if (chosen == names.size()) {
      pasori_warn("%s: no PC/SC reader's name starts with \"%s\" (readers: %s)",
                  name, prefix, joined(names).c_str());
      return nullptr;
    }
  } else {
    chosen = first_holding_felica(states);
    if (chosen == names.size()) chosen = 0;
  }
  return take(std::move(r), names[chosen], states[chosen], name, trace);
}

// The search for a default reader: the first reader holding a FeliCa card
// when WANT_CARD, else the first reader.
void *find(bool *found, bool want_card, pasori_trace *trace) {
  reader_owner r(new (std::nothrow) pcsc_reader{});
  if (!r) {
    *found = true;
    pasori_warn("out of memory");
    return nullptr;
  }
  std::vector<std::string> names;
  if (!list_readers(*r, &names, driver, true) || names.empty()) return nullptr;
  std::vector<SCARD_READERSTATE> states = states_of(*r, names);
  size_t chosen = want_card ? first_holding_felica(states) : 0;
  if (chosen == names.size()) return nullptr;
  *found = true;
  return take(std::move(r), names[chosen], states[chosen], driver, trace);
}

bool claims(const char *name) { return reader_name_has_driver(name, driver); }

// Everything was set up by open.
int init(void *) { return 0; }

void close(void *state) { release(static_cast<pcsc_reader *>(state)); }

// Ends the session and the transaction, and lets the card go, so that the
// next Polling connects to whichever card lies there then; the command
// form the reader took is kept.
void release_card(void *state) {
  auto &r = *static_cast<pcsc_reader *>(state);
  pcsc_session_stop(r.session);
  if (r.connected) SCardDisconnect(r.card, SCARD_LEAVE_CARD);
  r.connected = false;
  pcsc_session kept = r.session;
  pcsc_session_start(r.session, kept.transport, r.name.c_str());
  if (kept.form_known) {
    r.session.form = kept.form;
    r.session.form_known = true;
  }
  r.released = true;
}

// A command for a card after a wait let it go (a wait for it to leave that
// ran out, say): the card is taken again by a Polling first, which begins
// a new transaction.  A card that has gone by then does not answer.
felica_status take_again(pcsc_reader &r) {
  r.released = false;
  felica_frame polling;
  felica_build_polling_frame(0xFFFF, 0, 0, &polling);
  felica_frame answer{};
  felica_status status = pcsc_session_poll(r.session, polling, &answer);
  return status == felica_status::no_answer ? felica_status::gone : status;
}

felica_status poll(void *state, const felica_frame &polling, uint32_t,
                   felica_frame *answer) {
  auto &r = *static_cast<pcsc_reader *>(state);
  // The last card left mid-conversation: this Polling is for the next one.
  if (r.session.gone) release_card(state);
  r.released = false;
  return pcsc_session_poll(r.session, polling, answer);
}

felica_status exchange(void *state, const felica_frame &command,
                       uint32_t wait_us, felica_frame *answer) {
  auto &r = *static_cast<pcsc_reader *>(state);
  if (r.released) {
    felica_status taken = take_again(r);
    if (taken != felica_status::ok) return taken;
  }
  return pcsc_session_exchange(r.session, command, wait_us, answer);
}

size_t largest_answer(void *state) {
  return pcsc_session_largest_answer(
      static_cast<pcsc_reader *>(state)->session);
}

felica_status read_block(void *state, const felica_id &, uint16_t service,
                         uint8_t block, uint8_t data[felica_block_size]) {
  auto &r = *static_cast<pcsc_reader *>(state);
  if (r.released) {
    felica_status taken = take_again(r);
    if (taken != felica_status::ok) return taken;
  }
  return pcsc_session_read_block(r.session, service, block, data);
}

// The reader gone, or pcscd: says so, once, and gives ENODEV.
int reader_gone(pcsc_reader &r, const char *why) {
  if (!r.told_gone)
    pasori_warn("pcsc:%s: the reader has gone away (%s)", r.name.c_str(), why);
  r.told_gone = true;
  return ENODEV;
}

// Whether a Polling that found no card found the reader gone instead.
int failure(void *state) {
  auto &r = *static_cast<pcsc_reader *>(state);
  SCARD_READERSTATE s{};
  s.szReader = r.name.c_str();
  s.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv = SCardGetStatusChange(r.context, 0, &s, 1);
  if (rv == SCARD_E_NO_SERVICE) return reader_gone(r, "pcscd has stopped");
  if (rv != SCARD_S_SUCCESS ||
      (s.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)))
    return reader_gone(r, "unplugged?");
  return 0;
}

// pcsc-lite counts the cards that came and went in the high 16 bits of a
// reader's event state.
DWORD card_count(DWORD event_state) { return event_state >> 16; }

// While a thread sleeps in SCardGetStatusChange, wakes it with SCardCancel
// once the cancel pipe becomes readable.  A cancel that lands before the
// sleep begins would be lost, so it is repeated until the sleep has ended.
class cancel_watch {
 public:
  cancel_watch(SCARDCONTEXT context, int cancel_fd) {
    if (pipe(done_) != 0) return;
    watcher_ = std::thread([this, context, cancel_fd] {
      pollfd ends[2] = {{cancel_fd, POLLIN, 0}, {done_[0], POLLIN, 0}};
      int wait_ms = -1;
      for (;;) {
        ends[0].revents = ends[1].revents = 0;
        int ready = ::poll(ends, 2, wait_ms);
        if (ends[1].revents) return;
        if (ready > 0 && (ends[0].revents & POLLIN)) {
          SCardCancel(context);
          ends[0].fd = -1;  // already heard; only repeat now
          wait_ms = repeat_ms;
        } else if (ready == 0) {
          SCardCancel(context);
        }
      }
    });
  }

  ~cancel_watch() {
    if (!watcher_.joinable()) return;
    ssize_t written = write(done_[1], "", 1);
    (void)written;
    watcher_.join();
    ::close(done_[0]);
    ::close(done_[1]);
  }

  cancel_watch(const cancel_watch &) = delete;
  cancel_watch &operator=(const cancel_watch &) = delete;

 private:
  static constexpr int repeat_ms = 20;
  int done_[2] = {-1, -1};
  std::thread watcher_;
};

// The reader polls for cards by itself, and pcscd tells of each change:
// the library sleeps in SCardGetStatusChange until EVENT.
int await(void *state, reader_event event, int timeout_ms, int cancel_fd) {
  auto &r = *static_cast<pcsc_reader *>(state);
  using clock = std::chrono::steady_clock;
  const clock::time_point end =
      clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  SCARD_READERSTATE s{};
  s.szReader = r.name.c_str();
  s.dwCurrentState = event == reader_event::card_changed ? r.connected_state
                                                         : SCARD_STATE_UNAWARE;
  cancel_watch watch(r.context, cancel_fd);
  for (;;) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - clock::now());
      wait =
          static_cast<DWORD>(std::max<decltype(left.count())>(left.count(), 0));
    }
    LONG rv = SCardGetStatusChange(r.context, wait, &s, 1);
    if (rv == SCARD_E_CANCELLED) return EINTR;
    if (rv == SCARD_E_TIMEOUT) return ETIMEDOUT;
    if (rv == SCARD_E_NO_SERVICE) return reader_gone(r, "pcscd has stopped");
    if (rv != SCARD_S_SUCCESS ||
        (s.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)))
      return reader_gone(r, "unplugged?");
    if (event == reader_event::card_present && holds_felica(s)) {
      // The card the next Polling meets, even if it cannot connect to it.
      r.connected_state = s.dwEventState;
      return 0;
    }
    if (event == reader_event::card_changed &&
        (!(s.dwEventState & SCARD_STATE_PRESENT) ||
         card_count(s.dwEventState) != card_count(r.connected_state)))
      return 0;
    if (timeout_ms >= 0 && clock::now() >= end) return ETIMEDOUT;
    s.dwCurrentState = s.dwEventState & ~SCARD_STATE_CHANGED;
  }
}

}  // namespace

void *pcsc_find_with_card(bool *found, pasori_trace *trace) {
  return find(found, true, trace);
}

void *pcsc_find_any(bool *found, pasori_trace *trace) {
  return find(found, false, trace);
}

const pasori_backend pcsc_backend = {
    .name = "pcsc",
    .claims = claims,
    .open = open,
    .init = init,
    .close = close,
    .poll = poll,
    .exchange = exchange,
    .largest_answer = largest_answer,
    .read_block = read_block,
    .failure = failure,
    .release = release_card,
    .await = await,
};

namespace {

void list(reader_names *found, bool want_card) {
  pcsc_reader r;
  std::vector<std::string> names;
  if (list_readers(r, &names, driver, true)) {
    std::vector<SCARD_READERSTATE> states = states_of(r, names);
    for (size_t i = 0; i < names.size(); ++i)
      if (!want_card || holds_felica(states[i]))
        found->push_back(std::string(driver) + ":" + names[i]);
  }
  if (r.has_context) SCardReleaseContext(r.context);
}

}  // namespace

void pcsc_list_with_card(reader_names *names) { list(names, true); }

void pcsc_list_any(reader_names *names) { list(names, false); }

std::string pcsc_unreachable() {
  SCARDCONTEXT context;
  LONG rv =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv == SCARD_S_SUCCESS) {
    SCardReleaseContext(context);
    return "";
  }
  return rv == SCARD_E_NO_SERVICE
             ? pcscd_not_running()
             : std::string("cannot reach pcscd: ") + pcsc_stringify_error(rv);
}
