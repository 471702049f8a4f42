// SPDX-License-Identifier: MIT
// PC/SC readers through pcsc-lite's daemon pcscd (Sony's RC-S300, ACS's
// ACR1252U, an ACR122U that pcscd holds, ...), named "pcsc" (the first
// reader holding a FeliCa card, else the first reader) or "pcsc:NAME" (the
// first reader whose name starts with NAME).
//
// The reader polls by itself and shows a card by its ATR.  The backend
// connects to a FeliCa card, gets its IDm with GET DATA, sends a Polling
// where the reader's command form allows one, and reads blocks one at a
// time; pcsc_apdu.* builds every command and checks every answer.  Only
// SCardTransmit reaches the card: the CCID escape (SCardControl) needs a
// driver setting that is off by default, and is not used.
#include <winscard.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backend.h"
#include "felica_frame.h"
#include "pcsc_apdu.h"

namespace {

constexpr const char *driver = "pcsc";

// How long the reader may wait for the card's answer to a Polling.
constexpr uint32_t polling_wait_us = 100000;

// pcsc-lite serves at most this many readers.
constexpr size_t max_readers = 16;

struct pcsc_reader {
  SCARDCONTEXT context = 0;
  bool has_context = false;
  std::string name;  // as PC/SC lists it
  pcsc_form form = pcsc_form::storage;
  SCARDHANDLE card = 0;
  bool connected = false;
  DWORD protocol = 0;
  bool session = false;   // a transparent session is open
  bool selected = false;  // storage form: SELECT FILE done for SERVICE
  uint16_t service = 0;
};

// Sends APDU to the card; the answer's bytes go to ANSWER, their number to
// *SIZE.  False when the card or the reader is gone.
bool transmit(pcsc_reader &r, const pcsc_apdu &apdu, uint8_t *answer,
              DWORD *size) {
  const SCARD_IO_REQUEST *pci = SCARD_PCI_T1;
  if (r.protocol == SCARD_PROTOCOL_T0) pci = SCARD_PCI_T0;
  if (r.protocol == SCARD_PROTOCOL_RAW) pci = SCARD_PCI_RAW;
  return SCardTransmit(r.card, pci, apdu.data, static_cast<DWORD>(apdu.size),
                       nullptr, answer, size) == SCARD_S_SUCCESS;
}

void release(pcsc_reader *reader) {
  if (reader->connected) {
    if (reader->session) {
      pcsc_apdu end;
      pcsc_build_session(false, &end);
      uint8_t answer[64];
      DWORD size = sizeof answer;
      transmit(*reader, end, answer, &size);
    }
    SCardDisconnect(reader->card, SCARD_LEAVE_CARD);
  }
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
    if (rv == SCARD_E_NO_SERVICE)
      pasori_warn(
          "%s: pcscd, the PC/SC daemon, is not running: start it (Debian: "
          "sudo systemctl start pcscd; FreeBSD: sudo service pcscd start)",
          label);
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

// Connects to the FeliCa card on the reader, if there is one.  False only
// when another program holds the reader for itself.
bool connect(pcsc_reader &r, const SCARD_READERSTATE &state) {
  if (!holds_felica(state)) return true;
  LONG rv =
      SCardConnect(r.context, r.name.c_str(), SCARD_SHARE_SHARED,
                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &r.card, &r.protocol);
  if (rv == SCARD_E_SHARING_VIOLATION) return false;
  r.connected = rv == SCARD_S_SUCCESS;
  return true;
}

// Takes the reader NAME with state STATE, or says after LABEL why it
// cannot.
void *take(pcsc_reader *r, const std::string &name,
           const SCARD_READERSTATE &state, const char *label) {
  r->name = name;
  r->form = pcsc_form_for_reader(name.c_str());
  if ((state.dwEventState & SCARD_STATE_EXCLUSIVE) || !connect(*r, state)) {
    pasori_warn(
        "%s: %s is held by another program for itself: end that program "
        "and try again",
        label, name.c_str());
    release(r);
    return nullptr;
  }
  return r;
}

std::string joined(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names) all += (all.empty() ? "" : "; ") + n;
  return all;
}

void *open(const char *name, pasori_trace *) {
  auto *r = new (std::nothrow) pcsc_reader{};
  if (!r) {
    pasori_warn("out of memory");
    return nullptr;
  }
  std::vector<std::string> names;
  if (!list_readers(*r, &names, name, false)) {
    release(r);
    return nullptr;
  }
  if (names.empty()) {
    pasori_warn(
        "%s: no PC/SC reader is connected (pcsc_scan lists what pcscd "
        "sees)",
        name);
    release(r);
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
      release(r);
      return nullptr;
    }
  } else {
    chosen = first_holding_felica(states);
    if (chosen == names.size()) chosen = 0;
  }
  return take(r, names[chosen], states[chosen], name);
}

// The search for a default reader: the first reader holding a FeliCa card
// when WANT_CARD, else the first reader.
void *find(bool *found, bool want_card) {
  auto *r = new (std::nothrow) pcsc_reader{};
  if (!r) {
    *found = true;
    pasori_warn("out of memory");
    return nullptr;
  }
  std::vector<std::string> names;
  if (!list_readers(*r, &names, driver, true) || names.empty()) {
    release(r);
    return nullptr;
  }
  std::vector<SCARD_READERSTATE> states = states_of(*r, names);
  size_t chosen = want_card ? first_holding_felica(states) : 0;
  if (chosen == names.size()) {
    release(r);
    return nullptr;
  }
  *found = true;
  return take(r, names[chosen], states[chosen], driver);
}

bool claims(const char *name) { return reader_name_has_driver(name, driver); }

// Everything was set up by open.
int init(void *) { return 0; }

void close(void *state) { release(static_cast<pcsc_reader *>(state)); }

felica_status poll(void *state, uint16_t system_code, uint8_t request_code,
                   uint8_t time_slot, felica_id *id) {
  auto &r = *static_cast<pcsc_reader *>(state);
  if (!r.connected) {
    std::vector<SCARD_READERSTATE> states = states_of(r, {r.name});
    if (!connect(r, states[0]) || !r.connected) return felica_status::no_answer;
  }
  uint8_t answer[300];
  DWORD size = sizeof answer;
  pcsc_apdu apdu;
  uint8_t idm[felica_idm_size];
  pcsc_build_get_idm(&apdu);
  if (!transmit(r, apdu, answer, &size) || !pcsc_check_idm(answer, size, idm))
    return felica_status::no_answer;

  // A reader that will not open a transparent session gets storage-card
  // commands, which every PC/SC reader with FeliCa should take.
  if (r.form == pcsc_form::transparent && !r.session) {
    pcsc_build_session(true, &apdu);
    size = sizeof answer;
    if (!transmit(r, apdu, answer, &size)) return felica_status::no_answer;
    r.session = pcsc_check_session(answer, size);
    if (!r.session) r.form = pcsc_form::storage;
  }

  // The storage form cannot poll: the FeliCa card that the reader holds is
  // taken for a card of any system, and a read of a service that it does
  // not have fails.
  uint8_t pmm[felica_pmm_size] = {};
  if (pcsc_build_polling(r.form, system_code, request_code, time_slot,
                         polling_wait_us, &apdu)) {
    uint8_t polled_idm[felica_idm_size];
    size = sizeof answer;
    if (!transmit(r, apdu, answer, &size) ||
        !pcsc_check_polling(r.form, answer, size, polled_idm, pmm) ||
        std::memcmp(polled_idm, idm, sizeof idm) != 0)
      return felica_status::no_answer;
  }
  std::memcpy(id->idm, idm, sizeof idm);
  std::memcpy(id->pmm, pmm, sizeof pmm);
  return felica_status::ok;
}

felica_status read(void *state, const felica_id &id, uint16_t service,
                   uint8_t block, uint8_t data[16]) {
  auto &r = *static_cast<pcsc_reader *>(state);
  if (!r.connected) return felica_status::card_refused;
  uint8_t answer[300];
  DWORD size = sizeof answer;
  pcsc_apdu apdu;
  if (r.form == pcsc_form::storage && (!r.selected || r.service != service)) {
    pcsc_build_select(service, &apdu);
    r.selected = false;
    if (!transmit(r, apdu, answer, &size) || !pcsc_check_select(answer, size))
      return felica_status::card_refused;
    r.selected = true;
    r.service = service;
    size = sizeof answer;
  }
  pcsc_build_read(r.form, id.idm, service, block, felica_read_wait_us(id.pmm),
                  &apdu);
  if (!transmit(r, apdu, answer, &size)) return felica_status::card_refused;
  return pcsc_check_read(r.form, answer, size, id.idm, data) 
             ? felica_status::ok
             : felica_status::card_refused;
}

}  // namespace

void *pcsc_find_with_card(bool *found, pasori_trace *) { return find(found, true); }

void *pcsc_find_any(bool *found, pasori_trace *) { return find(found, false); }

const pasori_backend pcsc_backend = {
    "pcsc", claims, open, init, close, poll, read,
};
