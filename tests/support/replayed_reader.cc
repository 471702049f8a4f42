// SPDX-License-Identifier: MIT
#include "replayed_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"
#include "protocol_listing.h"

namespace {

// What pcsc-lite's status NAME means for the conversation: the card or the
// reader has gone, or the call failed.  Written from pcsc-lite's own
// description of each code (the card removed or reset, no card, the
// reader or pcscd gone), not taken from pcsc_backend.cc: the replay stands
// where pcsc-lite stands, and says what pcsc-lite's failure means as
// pcsc-lite documents it.
pcsc_io io_of(const std::string &name) {
  static const char *const gone[] = {
      "SCARD_E_NO_SMARTCARD",       "SCARD_W_REMOVED_CARD",
      "SCARD_W_RESET_CARD",         "SCARD_E_NO_SERVICE",
      "SCARD_E_READER_UNAVAILABLE", "SCARD_E_UNKNOWN_READER",
      "SCARD_E_INVALID_HANDLE",     "SCARD_F_COMM_ERROR",
  };
  for (const char *g : gone)
    if (name == g) return pcsc_io::gone;
  return pcsc_io::failed;
}

}  // namespace

replayed_reader::replayed_reader(std::vector<trace_step> steps)
    : steps_(std::move(steps)) {}

pcsc_transport replayed_reader::transport() {
  return {this, transmit, begin, end};
}

std::vector<std::string> replayed_reader::mismatches() const {
  std::vector<std::string> all = mismatches_;
  for (size_t i = next_; i < steps_.size(); ++i)
    all.push_back("line " + std::to_string(steps_[i].line) +
                  ": recorded but not played");
  return all;
}

bool replayed_reader::failure_of(const std::string &function, pcsc_io *io) {
  if (next_ >= steps_.size() || steps_[next_].direction != '!') return false;
  const std::string &failure = steps_[next_].failure;
  std::string prefix = function + ": ";
  if (failure.compare(0, prefix.size(), prefix) != 0) return false;
  *io = io_of(failure.substr(prefix.size()));
  ++next_;
  return true;
}

pcsc_io replayed_reader::transmit(void *context, const uint8_t *apdu,
                                  size_t size, uint8_t *answer, size_t capacity,
                                  size_t *answer_size) {
  auto &r = *static_cast<replayed_reader *>(context);
  *answer_size = 0;
  std::string sent = hex(apdu, size);
  if (r.next_ >= r.steps_.size() || r.steps_[r.next_].direction != '>') {
    r.mismatches_.push_back("sent " + sent + " past the recording");
    return pcsc_io::gone;
  }
  const trace_step &step = r.steps_[r.next_++];
  if (step.data != std::vector<uint8_t>(apdu, apdu + size)) {
    r.mismatches_.push_back("line " + std::to_string(step.line) + ": sent " +
                            sent + ", recorded " +
                            hex(step.data.data(), step.data.size()));
    return pcsc_io::gone;
  }
  pcsc_io io = pcsc_io::ok;
  if (r.failure_of("SCardTransmit", &io)) return io;
  if (r.next_ >= r.steps_.size() || r.steps_[r.next_].direction != '<' ||
      r.steps_[r.next_].data.size() > capacity) {
    r.mismatches_.push_back("line " + std::to_string(step.line) +
                            ": no answer recorded after it");
    return pcsc_io::gone;
  }
  const std::vector<uint8_t> &data = r.steps_[r.next_++].data;
  if (!data.empty()) std::memcpy(answer, data.data(), data.size());
  *answer_size = data.size();
  return pcsc_io::ok;
}

pcsc_io replayed_reader::begin(void *context) {
  auto &r = *static_cast<replayed_reader *>(context);
  pcsc_io io = pcsc_io::ok;
  r.failure_of("SCardBeginTransaction", &io);
  return io;
}

void replayed_reader::end(void *context) {
  auto &r = *static_cast<replayed_reader *>(context);
  pcsc_io io;
  r.failure_of("SCardEndTransaction", &io);
}

felica_carrier carrier_of(pcsc_session &s) {
  return {
      [&s](const felica_frame &polling, uint32_t, felica_frame *answer) {
        return pcsc_session_poll(s, polling, answer);
      },
      [&s](const felica_frame &command, uint32_t wait_us,
           felica_frame *answer) {
        return pcsc_session_exchange(s, command, wait_us, answer);
      },
      [&s] { return pcsc_session_carries_frames(s); },
      [&s](uint16_t service, uint8_t block, uint8_t *data) {
        return pcsc_session_read_block(s, service, block, data);
      },
  };
}

std::string list_over(pcsc_transport transport, const char *reader_name) {
  pcsc_session s;
  pcsc_session_start(s, transport, reader_name);
  felica_carrier carrier = carrier_of(s);
  std::string listing = list_through(carrier);
  pcsc_session_stop(s);
  return listing;
}
