// SPDX-License-Identifier: MIT
#include "pn532_emulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "felica_card.h"
#include "pn532_chip.h"
#include "pn532_frame.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("pn532 emulator: " + what + ": " +
                           std::strerror(errno));
}

void close_on_exec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

struct pn532_emulator::state {
  state(const pn532_emulator_options &o, const image_card &image)
      : options(o), card(image, faults), chip(card, faults) {
    card.lose_answer(o.lost_answer);
    card.corrupt_answer(o.corrupt_answer);
  }
  ~state();
  void open_terminal();
  void serve();
  bytes handle(const uint8_t *data, size_t size);
  bool silent() const;
  bool write_all(const bytes &out);

  const pn532_emulator_options options;
  std::string device;
  int master = -1;
  int slave = -1;          // held open so that the master never sees a hang-up
  int stop[2] = {-1, -1};  // written to when the thread must end
  std::thread thread;

  mutable std::mutex mutex;  // guards what follows
  std::vector<std::string> faults;
  felica_card card;
  pn532_chip chip;
  frame_reader reader;
  bytes last_reply;  // sent again on a NACK
};

pn532_emulator::state::~state() {
  if (thread.joinable()) {
    char stop_byte = 0;
    while (write(stop[1], &stop_byte, 1) < 0 && errno == EINTR) {
    }
    thread.join();
  }
  for (int fd : {master, slave, stop[0], stop[1]})
    if (fd >= 0) close(fd);
}

void pn532_emulator::state::open_terminal() {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    fail("pseudo-terminal");
  const char *name = ptsname(master);
  if (!name) fail("pseudo-terminal name");
  device = name;
  slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) fail(device);
  // Raw both ways: no byte is translated, echoed or taken as a signal.
  termios mode;
  if (tcgetattr(slave, &mode) != 0) fail(device);
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) fail(device);
  if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
    fail(device);
  if (pipe(stop) != 0) fail("pipe");
  for (int fd : {master, slave, stop[0], stop[1]}) close_on_exec(fd);
}

void pn532_emulator::state::serve() {
  uint8_t buffer[512];
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {stop[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    bytes out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      out = handle(buffer, static_cast<size_t>(n));
    }
    if (!write_all(out)) return;
  }
}

bool pn532_emulator::state::silent() const {
  return options.mute || (options.silent_after_reads >= 0 &&
                          card.reads_served() >= options.silent_after_reads);
}

// Runs what the host sent; returns the chip's bytes for the host.
bytes pn532_emulator::state::handle(const uint8_t *data, size_t size) {
  std::vector<host_frame> frames;
  reader.feed(data, size, frames);
  bytes out;
  for (const host_frame &f : frames) {
    switch (f.kind) {
      case host_frame::wake_up:
        chip.wake_up();
        break;
      case host_frame::ack:  // the host aborts a running command: none runs on
        break;
      case host_frame::nack:
        if (!silent())
          out.insert(out.end(), last_reply.begin(), last_reply.end());
        break;
      case host_frame::malformed:
        faults.push_back("PN532 frame: " + f.fault);
        break;
      case host_frame::command: {
        if (silent()) break;
        if (chip.asleep()) {
          faults.push_back("PN532 command " + hex(f.data) +
                           " sent to the sleeping chip, with no 55 to wake it");
          break;
        }
        out.insert(out.end(), ack_frame.begin(), ack_frame.end());
        pn532_reply reply = chip.run(f.data);
        if (reply.kind == pn532_reply::none) break;
        last_reply = reply.kind == pn532_reply::response
                         ? response_frame(reply.data)
                         : error_frame;
        out.insert(out.end(), last_reply.begin(), last_reply.end());
        break;
      }
    }
  }
  return out;
}

// Writes OUT to the host; false when the emulator must stop.
bool pn532_emulator::state::write_all(const bytes &out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(master, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {  // the host is not reading yet
      pollfd fds[2] = {{master, POLLOUT, 0}, {stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

pn532_emulator::pn532_emulator(const pn532_emulator_options &options)
    : state_(std::make_unique<state>(
          options, load_card_image(options.card_file, "pn532 emulator"))) {
  state_->open_terminal();
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

pn532_emulator::~pn532_emulator() = default;

const std::string &pn532_emulator::device() const { return state_->device; }

std::vector<std::string> pn532_emulator::faults() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->faults;
}

long pn532_emulator::polls_answered() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->card.polls_answered();
}

long pn532_emulator::reads_served() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->card.reads_served();
}

void pn532_emulator::lay_card() { state_->card.lay(); }

void pn532_emulator::lift_card() { state_->card.lift(); }

long pn532_emulator::reads_heard() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->card.reads_heard();
}
