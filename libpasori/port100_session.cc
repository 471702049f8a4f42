// SPDX-License-Identifier: MIT
#include "port100_session.h"

#include <cstring>

#include "port100_frame.h"

namespace {

// Longest transfer taken from the reader: an answer with a FeliCa frame of
// 255 bytes fits with room to spare; anything longer fails the transfer.
constexpr size_t receive_capacity = 512;

// The host's wait for commands that do not reach a card.
constexpr unsigned command_wait_ms = 100;
// How long a drain waits for leftovers, transfer by transfer.
constexpr unsigned drain_wait_ms = 10;
constexpr int drain_transfers = 8;

port100_status from_io(port100_io io) {
  switch (io) {
    case port100_io::ok:
      return port100_status::ok;
    case port100_io::timeout:
      return port100_status::no_answer;
    case port100_io::gone:
      return port100_status::gone;
    case port100_io::failed:
      break;
  }
  return port100_status::failed;
}

// Reads and drops whatever the reader still has to send.
void drain(port100_session &s) {
  uint8_t scrap[receive_capacity];
  for (int i = 0; i < drain_transfers; ++i) {
    size_t size = 0;
    port100_io io = s.transport.receive(s.transport.context, scrap,
                                        sizeof scrap, &size, drain_wait_ms);
    if (io == port100_io::gone) s.gone = true;
    if (io != port100_io::ok) break;
  }
  s.stale = false;
}

// Sends COMMAND, takes the ACK, then the answer into ANSWER; waits WAIT_MS
// for each.  After a failure the command is cancelled, and an answer that may
// still come is drained before the next command.
port100_status exchange(port100_session &s, const port100_bytes &command,
                        unsigned wait_ms, uint8_t (&answer)[receive_capacity],
                        size_t *answer_size) {
  if (s.gone) return port100_status::gone;
  if (s.stale) drain(s);
  if (s.gone) return port100_status::gone;
  const port100_transport &t = s.transport;
  port100_io io = t.send(t.context, command.data(), command.size(), wait_ms);
  uint8_t ack[receive_capacity];
  size_t ack_size = 0;
  if (io == port100_io::ok)
    io = t.receive(t.context, ack, sizeof ack, &ack_size, wait_ms);
  port100_status status = from_io(io);
  if (io == port100_io::ok) {
    if (port100_is_ack(ack, ack_size)) {
      io = t.receive(t.context, answer, receive_capacity, answer_size, wait_ms);
      status = from_io(io);
    } else {
      status = port100_status::bad_answer;
    }
  }
  if (status == port100_status::gone) {
    s.gone = true;
  } else if (status != port100_status::ok) {
    t.send(t.context, port100_ack, port100_ack_size, command_wait_ms);
    s.stale = true;
  }
  return status;
}

// Runs command CODE with PARAMS, whose answer is a status byte alone.
port100_status run(port100_session &s, uint8_t code, const uint8_t *params,
                   size_t size) {
  uint8_t answer[receive_capacity];
  size_t answer_size = 0;
  port100_status status = exchange(s, port100_command(code, params, size),
                                   command_wait_ms, answer, &answer_size);
  if (status != port100_status::ok) return status;
  const uint8_t *body;
  size_t body_size;
  if (!port100_check_answer(answer, answer_size, code, &body, &body_size))
    return port100_status::bad_answer;
  return port100_status_ok(body, body_size) ? port100_status::ok
                                            : port100_status::refused;
}

// What an exchange with the reader that did not go through means for the
// card: a time-out or a garbled answer is worth another try once the
// reader's leftovers are drained; a failed transfer or a refusal is not.
felica_status from_reader(port100_status status) {
  switch (status) {
    case port100_status::ok:
      return felica_status::ok;
    case port100_status::no_answer:
    case port100_status::bad_answer:
      return felica_status::no_answer;
    case port100_status::gone:
      return felica_status::gone;
    case port100_status::refused:
    case port100_status::failed:
      break;
  }
  return felica_status::reader_refused;
}

}  // namespace

const char *port100_status_text(port100_status status) {
  switch (status) {
    case port100_status::ok:
      return "ready";
    case port100_status::no_answer:
      return "the reader does not answer";
    case port100_status::bad_answer:
      return "the reader's answers are not Port-100 answers";
    case port100_status::refused:
      return "the reader refused a command";
    case port100_status::gone:
      return "the reader was unplugged";
    case port100_status::failed:
      break;
  }
  return "the transfer to the reader failed";
}

port100_status port100_start(port100_session &s, port100_transport transport) {
  s = port100_session{transport, false, false, false, {0, 0}};
  // An ACK cancels what a run before this one may have left running.
  port100_io io = transport.send(transport.context, port100_ack,
                                 port100_ack_size, command_wait_ms);
  if (io != port100_io::ok) {
    if (io == port100_io::gone) s.gone = true;
    return from_io(io);
  }
  drain(s);
  if (s.gone) return port100_status::gone;

  port100_status status =
      run(s, port100_set_command_type, port100_command_type_1, 1);
  if (status != port100_status::ok) return status;

  uint8_t answer[receive_capacity];
  size_t answer_size = 0;
  status =
      exchange(s, port100_command(port100_get_firmware_version, nullptr, 0),
               command_wait_ms, answer, &answer_size);
  if (status != port100_status::ok) return status;
  const uint8_t *body;
  size_t body_size;
  if (!port100_check_answer(answer, answer_size, port100_get_firmware_version,
                            &body, &body_size) ||
      body_size != 2)
    return port100_status::bad_answer;
  std::memcpy(s.firmware, body, 2);

  return run(s, port100_switch_rf, port100_rf_off, 1);
}

port100_status port100_setup_rf(port100_session &s) {
  port100_status status =
      run(s, port100_in_set_rf, port100_felica_212, sizeof port100_felica_212);
  if (status == port100_status::ok)
    status = run(s, port100_in_set_protocol, port100_protocol_defaults,
                 sizeof port100_protocol_defaults);
  if (status == port100_status::ok)
    status = run(s, port100_in_set_protocol, port100_felica_protocol,
                 sizeof port100_felica_protocol);
  s.rf_ready = status == port100_status::ok;
  return status;
}

felica_status port100_exchange(port100_session &s, const felica_frame &command,
                               uint32_t wait_us, felica_frame *answer) {
  if (!s.rf_ready) {
    port100_status status = port100_setup_rf(s);
    if (status != port100_status::ok) return from_reader(status);
  }
  uint16_t units = port100_wait_units(wait_us);
  unsigned host_ms = (units + 9) / 10 + port100_host_slack_ms;
  uint8_t reply[receive_capacity];
  size_t reply_size = 0;
  port100_status status =
      exchange(s, port100_to_card(units, command.bytes, command.size), host_ms,
               reply, &reply_size);
  if (status != port100_status::ok) return from_reader(status);
  const uint8_t *body;
  size_t body_size;
  if (!port100_check_answer(reply, reply_size, port100_in_comm_rf, &body,
                            &body_size)) {
    // Out of step or garbled: whatever else comes is drained first.
    s.stale = true;
    return felica_status::no_answer;
  }
  const uint8_t *card;
  size_t card_size;
  felica_status result =
      port100_check_in_comm_rf(body, body_size, &card, &card_size);
  if (result != felica_status::ok) return result;
  if (card_size > sizeof answer->bytes) return felica_status::no_answer;
  std::memcpy(answer->bytes, card, card_size);
  answer->size = card_size;
  return felica_status::ok;
}

void port100_stop(port100_session &s) {
  if (s.gone) return;
  run(s, port100_switch_rf, port100_rf_off, 1);
  if (s.gone) return;
  s.transport.send(s.transport.context, port100_ack, port100_ack_size,
                   command_wait_ms);
}
