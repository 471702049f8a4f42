// SPDX-License-Identifier: MIT
#include "vpcd_card.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "felica_card.h"

namespace {

// A contactless memory card as PC/SC Part 3 shows one (standard 03, card
// name 00 01), which is no FeliCa card.
const bytes other_atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                         0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                         0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

}  // namespace

struct vpcd_card::state {
  state(int s, const vpcd_card_options &o, const image_card &image)
      : socket(s),
        options(o),
        card(image, faults),
        firmware(o.reader, card, faults, o.air) {
    if (o.blocks_per_read > 0) card.limit_blocks_per_read(o.blocks_per_read);
    card.corrupt_answer(o.corrupt_answer);
  }
  ~state();
  void serve();
  bool receive(bytes *message);
  bool send(const bytes &payload);
  bool wait_readable(int fd);

  int socket;
  int stop[2] = {-1, -1};
  const vpcd_card_options options;
  std::thread thread;

  mutable std::mutex mutex;  // guards what follows
  std::vector<std::string> faults;
  felica_card card;
  reader_firmware firmware;
};

vpcd_card::state::~state() {
  if (thread.joinable()) {
    char stop_byte = 0;
    while (write(stop[1], &stop_byte, 1) < 0 && errno == EINTR) {
    }
    thread.join();
  }
  for (int fd : {socket, stop[0], stop[1]})
    if (fd >= 0) close(fd);
}

// Whether FD can be read before the card is told to stop.
bool vpcd_card::state::wait_readable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return fds[1].revents == 0;
  }
}

bool vpcd_card::state::receive(bytes *message) {
  uint8_t head[2];
  size_t got = 0;
  size_t want = 2;
  uint8_t *into = head;
  for (int part = 0; part < 2; ++part) {
    while (got < want) {
      if (!wait_readable(socket)) return false;
      ssize_t n = recv(socket, into + got, want - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
      // vpcd writes the length and the payload apart: acknowledge at once,
      // or every message waits out the delayed ACK.
      int on = 1;
      setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    if (part == 0) {
      message->assign(static_cast<size_t>(head[0] << 8 | head[1]), 0);
      into = message->data();
      got = 0;
      want = message->size();
    }
  }
  return true;
}

bool vpcd_card::state::send(const bytes &payload) {
  bytes out = {static_cast<uint8_t>(payload.size() >> 8),
               static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::send(socket, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void vpcd_card::state::serve() {
  for (bytes message; receive(&message);) {
    bytes answer;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (message.size() == 1) {
        if (message[0] != 0x04) continue;  // power and reset: no answer
        answer = options.other_atr ? other_atr : firmware.atr();
      } else {
        if (options.lift_mid_apdu && !card.present()) break;
        if (options.interrupt &&
            card.reads_served() == options.interrupt_after_reads) {
          options.interrupt();
          break;
        }
        answer = firmware.transmit(message);
      }
    }
    if (!send(answer)) break;
    std::lock_guard<std::mutex> lock(mutex);
    if (!options.lift_mid_apdu && !card.present()) break;
  }
  // The card leaves the reader.
  shutdown(socket, SHUT_RDWR);
}

vpcd_card::vpcd_card(int socket, const vpcd_card_options &options)
    : state_(std::make_unique<state>(
          socket, options, load_card_image(options.card_file, "vpcd card"))) {
  if (pipe(state_->stop) != 0)
    throw std::runtime_error("vpcd card: cannot make a pipe");
  int nodelay = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

vpcd_card::~vpcd_card() = default;

std::vector<std::string> vpcd_card::faults() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->faults;
}

std::vector<std::string> vpcd_card::refusals() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->firmware.refusals();
}

long vpcd_card::reads_sent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->firmware.reads_sent();
}

long vpcd_card::reads_served() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->card.reads_served();
}
