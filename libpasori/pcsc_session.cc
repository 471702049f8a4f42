// SPDX-License-Identifier: MIT
#include "pcsc_session.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// Which readers take which form, by a part of the name that PC/SC lists for
// them (pcsc-lite: libccid's name for the USB product, the serial number in
// brackets where it has one, then two index bytes, e.g. "SONY FeliCa
// RC-S300/P (0201504) 01 00").  A part matches without regard to case
// (libccid 1.4.35 and 1.4.36 spell the RC-S300 "Felica"), standing at the
// start of a word and not followed by a digit, so that it names one family
// alone: ACR122U is not ACR1222L, ACR1252 is not ACR12520.
//
//   name part  family                         form
//   RC-S300    Sony PaSoRi RC-S300/S, /P       transparent exchange
//   ACR1252    ACS ACR1252U                    ACS direct transmit
//   ACR122U    ACS ACR122U, while pcscd holds  PN532 commands in FF 00
//
// Any other reader is asked, at the listing's first Polling, in these
// forms in turn; the first that the reader does not refuse is kept for the
// rest of the listing:
//
//   1. the transparent exchange of PC/SC Part 3, which the readers that
//      pcscd drives through libccid take (session, field off and on, Switch
//      Protocol to FeliCa, then the Polling);
//   2. ACS's direct transmit, which ACS's other readers take (the Polling);
//   3. the storage-card commands, the dialect of some vendors' own drivers
//      (GET DATA now, SELECT FILE and READ BINARY for each read).
//
// Each try is a fixed handful of APDUs, the Polling's wait is bounded by
// polling_wait_us, and a try that the reader refuses costs one or two.
struct family_name {
  const char *part;
  pcsc_family family;
  pcsc_form form;
};
const family_name families[] = {
    {"RC-S300", pcsc_family::rcs300, pcsc_form::transparent},
    {"ACR1252", pcsc_family::acr1252u, pcsc_form::direct},
    {"ACR122U", pcsc_family::acr122u, pcsc_form::pn532},
};
const pcsc_form probe_order[] = {pcsc_form::transparent, pcsc_form::direct,
                                 pcsc_form::storage};

// How long the transparent form lets the reader wait for the card's answer
// to a Polling: the reader's own setting, the 100 ms of the published
// RC-S300 logs, rather than the FeliCa layer's wait (10 ms for one slot).
constexpr uint32_t polling_wait_us = 100000;

// Room for the longest answer: a card frame of 255 bytes and its wrapping.
constexpr size_t answer_capacity = 300;

bool part_at(const char *name, const char *part) {
  for (; *part; ++name, ++part)
    if (std::toupper(static_cast<unsigned char>(*name)) !=
        std::toupper(static_cast<unsigned char>(*part)))
      return false;
  return !std::isdigit(static_cast<unsigned char>(*name));
}

bool names(const char *reader_name, const char *part) {
  for (const char *at = reader_name; *at; ++at)
    if ((at == reader_name ||
         !std::isalnum(static_cast<unsigned char>(at[-1]))) &&
        part_at(at, part))
      return true;
  return false;
}

struct exchange_result {
  felica_status status;  // ok when an answer came
  uint8_t answer[answer_capacity];
  size_t size;
};

// Sends APDU; a transport that fails is a card that did not answer, one
// whose card or reader has gone ends the conversation.
void send(pcsc_session &s, const pcsc_apdu &apdu, exchange_result &r) {
  r.size = 0;
  if (s.gone) {
    r.status = felica_status::gone;
    return;
  }
  pcsc_io io = s.transport.transmit(s.transport.context, apdu.data, apdu.size,
                                    r.answer, sizeof r.answer, &r.size);
  if (io == pcsc_io::gone) {
    s.gone = true;
    s.session_open = false;
  }
  // An answer too short for a status word is no answer either.
  r.status = io == pcsc_io::gone                ? felica_status::gone
             : io == pcsc_io::ok && r.size >= 2 ? felica_status::ok
                                                : felica_status::no_answer;
}

felica_status session_step(pcsc_session &s, pcsc_session_step step) {
  pcsc_apdu apdu;
  pcsc_build_session_step(step, &apdu);
  exchange_result r;
  send(s, apdu, r);
  if (r.status != felica_status::ok) return r.status;
  return pcsc_check_session_step(r.answer, r.size);
}

// The field off, then the session's end; whatever the reader answers.
void end_transparent(pcsc_session &s) {
  if (!s.session_open) return;
  session_step(s, pcsc_session_step::rf_off);
  session_step(s, pcsc_session_step::end);
  s.session_open = false;
}

// The session, and in it the field off and on and the protocol switched to
// FeliCa, which the RC-S300 needs before it passes a frame to the card.
felica_status open_transparent(pcsc_session &s) {
  if (s.session_open) return felica_status::ok;
  felica_status status = session_step(s, pcsc_session_step::start);
  if (status != felica_status::ok) return status;
  s.session_open = true;
  for (pcsc_session_step step :
       {pcsc_session_step::rf_off, pcsc_session_step::rf_on,
        pcsc_session_step::switch_to_felica}) {
    status = session_step(s, step);
    if (status != felica_status::ok) {
      end_transparent(s);
      return status;
    }
  }
  return felica_status::ok;
}

felica_status bound_pn532_retries(pcsc_session &s) {
  if (s.pn532_ready) return felica_status::ok;
  pcsc_apdu apdu;
  pcsc_build_pn532_retries(&apdu);
  exchange_result r;
  send(s, apdu, r);
  if (r.status != felica_status::ok) return r.status;
  felica_status status = pcsc_check_pn532_retries(r.answer, r.size);
  s.pn532_ready = status == felica_status::ok;
  return status;
}

// A frame to the card in FORM; the card's frame back in ANSWER.
felica_status to_card(pcsc_session &s, pcsc_form form,
                      const felica_frame &command, uint32_t wait_us,
                      felica_frame *answer) {
  pcsc_apdu apdu;
  if (!pcsc_build_to_card(form, command, wait_us, &apdu))
    return felica_status::reader_refused;
  exchange_result r;
  send(s, apdu, r);
  if (r.status != felica_status::ok) return r.status;
  return pcsc_check_from_card(form, command.bytes[1], r.answer, r.size, answer);
}

// The storage form sends no Polling: the reader's card is taken for the
// card asked for, and its answer is made up as a Polling answer of the IDm
// from GET DATA, with a PMm of zeros, for the FeliCa layer to check as any.
felica_status storage_poll(pcsc_session &s, felica_frame *answer) {
  pcsc_apdu apdu;
  pcsc_build_get_idm(&apdu);
  exchange_result r;
  send(s, apdu, r);
  if (r.status != felica_status::ok) return r.status;
  uint8_t idm[felica_idm_size];
  felica_status status = pcsc_check_idm(r.answer, r.size, idm);
  if (status != felica_status::ok) return status;
  constexpr uint8_t polling_answer_size = 18;
  std::memset(answer->bytes, 0, polling_answer_size);
  answer->bytes[0] = polling_answer_size;
  answer->bytes[1] = 0x01;  // Polling's response code
  std::memcpy(answer->bytes + 2, idm, felica_idm_size);
  answer->size = polling_answer_size;
  return felica_status::ok;
}

felica_status poll_in(pcsc_session &s, pcsc_form form,
                      const felica_frame &polling, felica_frame *answer) {
  felica_status status = felica_status::ok;
  if (form == pcsc_form::transparent) status = open_transparent(s);
  if (form == pcsc_form::pn532) status = bound_pn532_retries(s);
  if (status != felica_status::ok) return status;
  if (form == pcsc_form::storage) return storage_poll(s, answer);
  return to_card(s, form, polling, polling_wait_us, answer);
}

}  // namespace

pcsc_family pcsc_family_of(const char *reader_name) {
  for (const family_name &f : families)
    if (names(reader_name, f.part)) return f.family;
  return pcsc_family::unknown;
}

void pcsc_session_start(pcsc_session &s, pcsc_transport transport,
                        const char *reader_name) {
  s = pcsc_session{};
  s.transport = transport;
  s.family = pcsc_family_of(reader_name);
  for (const family_name &f : families) {
    if (f.family != s.family) continue;
    s.form = f.form;
    s.form_known = true;
  }
}

felica_status pcsc_session_poll(pcsc_session &s, const felica_frame &polling,
                                felica_frame *answer) {
  if (s.gone) return felica_status::gone;
  if (!s.taken) {
    // No card on the reader: none answers.
    if (s.transport.begin(s.transport.context) != pcsc_io::ok)
      return felica_status::no_answer;
    s.taken = true;
  }
  if (s.form_known) return poll_in(s, s.form, polling, answer);
  for (pcsc_form form : probe_order) {
    felica_status status = poll_in(s, form, polling, answer);
    if (status == felica_status::reader_refused) {
      end_transparent(s);
      continue;
    }
    s.form = form;
    s.form_known = true;
    return status;
  }
  return felica_status::reader_refused;
}

bool pcsc_session_carries_frames(const pcsc_session &s) {
  return !s.form_known || s.form != pcsc_form::storage;
}

size_t pcsc_session_largest_answer(const pcsc_session &s) {
  return s.form_known ? pcsc_largest_card_frame(s.form) : felica_frame_max;
}

felica_status pcsc_session_exchange(pcsc_session &s,
                                    const felica_frame &command,
                                    uint32_t wait_us, felica_frame *answer) {
  if (s.gone) return felica_status::gone;
  if (!s.form_known || !s.taken) return felica_status::reader_refused;
  return to_card(s, s.form, command, wait_us, answer);
}

felica_status pcsc_session_read_block(pcsc_session &s, uint16_t service,
                                      uint8_t block,
                                      uint8_t data[felica_block_size]) {
  if (s.gone) return felica_status::gone;
  if (!s.form_known || !s.taken || s.form != pcsc_form::storage)
    return felica_status::reader_refused;
  pcsc_apdu apdu;
  exchange_result r;
  if (!s.selected || s.service != service) {
    s.selected = false;
    pcsc_build_select(service, &apdu);
    send(s, apdu, r);
    if (r.status != felica_status::ok) return r.status;
    felica_status status = pcsc_check_select(r.answer, r.size);
    if (status != felica_status::ok) return status;
    s.selected = true;
    s.service = service;
  }
  pcsc_build_read_binary(block, &apdu);
  send(s, apdu, r);
  if (r.status != felica_status::ok) return r.status;
  return pcsc_check_read_binary(r.answer, r.size, data);
}

void pcsc_session_stop(pcsc_session &s) {
  end_transparent(s);
  if (s.taken) s.transport.end(s.transport.context);
  s.taken = false;
}
