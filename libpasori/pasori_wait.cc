// SPDX-License-Identifier: MIT
#include "pasori_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "warn.h"

// The flag says that a cancel is pending; the pipe wakes the wait that
// sleeps on its reading end.  The flag is set before the byte is written,
// so a byte whose flag a wait has already taken is stale, and ignored.
struct wait_canceller {
  std::atomic<bool> pending{false};
  int read_end = -1;
  int write_end = -1;
};

// A signal handler may set the flag only if no lock guards it.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

using wait_clock = std::chrono::steady_clock;

bool make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void drain(const wait_canceller &c) {
  char bytes[64];
  while (read(c.read_end, bytes, sizeof bytes) > 0) {
  }
}

// Whether a cancel is pending; if so, it is taken, and the wait ends.
bool cancelled(wait_canceller &c) {
  drain(c);
  return c.pending.exchange(false);
}

// The end of a wait's time.
class deadline {
 public:
  explicit deadline(int timeout_ms)
      : unlimited_(timeout_ms < 0),
        end_(wait_clock::now() +
             std::chrono::milliseconds(std::max(timeout_ms, 0))) {}

  // Milliseconds left, rounded up: -1 without a limit, 0 once passed.
  int left_ms() const {
    if (unlimited_) return -1;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - wait_clock::now())
            .count();
    return left > 0 ? static_cast<int>(std::min<decltype(left)>(left, INT_MAX))
                    : 0;
  }

  bool passed() const { return left_ms() == 0; }

  // The sleep before the next Polling: the interval, or what is left.
  int next_sleep_ms() const {
    int left = left_ms();
    return left < 0 ? wait_poll_interval_ms
                    : std::min(left, wait_poll_interval_ms);
  }

 private:
  bool unlimited_;
  wait_clock::time_point end_;
};

// Sleeps MS milliseconds, or until a cancel wakes it.
void sleep_unless_cancelled(const wait_canceller &c, int ms) {
  pollfd wake{c.read_end, POLLIN, 0};
  poll(&wake, 1, ms);  // a signal, too, ends the sleep: the caller looks again
}

// What one Polling for SYSTEM_CODE found: 0 and the card in ID; ENOENT for
// no card; EPROTO when the reader refused the Polling; or the reader's
// failure.
int poll_once(const felica_cmd_reader &reader, uint16_t system_code,
              felica_id *id) {
  switch (felica_cmd_polling(reader, system_code, 0, 0, id)) {
    case felica_status::ok:
      return 0;
    case felica_status::reader_refused:
      return EPROTO;
    default:
      break;
  }
  int failure =
      reader.backend->failure ? reader.backend->failure(reader.state) : 0;
  return failure ? failure : ENOENT;
}

// Asks the reader to sleep until EVENT; EAGAIN when the event came (or may
// have), else how the wait ends.
int await(const felica_cmd_reader &reader, wait_canceller &c,
          reader_event event, const deadline &time) {
  for (;;) {
    int result =
        reader.backend->await(reader.state, event, time.left_ms(), c.read_end);
    if (result == 0) return EAGAIN;
    if (result != EINTR) return result;
    if (cancelled(c)) return ECANCELED;
    // A stale byte, or a signal: sleep on.
  }
}

void release(const felica_cmd_reader &reader) {
  if (reader.backend->release) reader.backend->release(reader.state);
}

bool same_card(const felica_id &a, const felica_id &b) {
  return std::memcmp(a.idm, b.idm, sizeof a.idm) == 0;
}

}  // namespace

wait_canceller *wait_canceller_open() {
  auto *c = new (std::nothrow) wait_canceller;
  int ends[2];
  if (!c || pipe(ends) != 0) {
    pasori_warn("cannot make the reader's cancel pipe: %s",
                std::strerror(c ? errno : ENOMEM));
    delete c;
    return nullptr;
  }
  c->read_end = ends[0];
  c->write_end = ends[1];
  if (!make_nonblocking(ends[0]) || !make_nonblocking(ends[1])) {
    pasori_warn("cannot set up the reader's cancel pipe: %s",
                std::strerror(errno));
    wait_canceller_close(c);
    return nullptr;
  }
  return c;
}

void wait_canceller_close(wait_canceller *c) {
  if (!c) return;
  close(c->read_end);
  close(c->write_end);
  delete c;
}

void wait_canceller_cancel(wait_canceller *c) {
  int saved = errno;
  c->pending.store(true);
  // A full pipe already wakes the wait; nothing else can fail here.
  ssize_t written = write(c->write_end, "", 1);
  (void)written;
  errno = saved;
}

int wait_for_card(const felica_cmd_reader &reader, wait_canceller &c,
                  uint16_t system_code, int timeout_ms, felica_id *id) {
  deadline time(timeout_ms);
  if (cancelled(c)) return ECANCELED;
  release(reader);
  for (;;) {
    if (reader.backend->await) {
      int result = await(reader, c, reader_event::card_present, time);
      if (result != EAGAIN) return result;
    }
    int found = poll_once(reader, system_code, id);
    if (found != ENOENT) return found;
    if (time.passed()) return ETIMEDOUT;
    if (reader.backend->await) {
      // A card that is not of this system lies there: wait till it goes.
      release(reader);
      int result = await(reader, c, reader_event::card_changed, time);
      if (result != EAGAIN) return result;
    } else {
      sleep_unless_cancelled(c, time.next_sleep_ms());
    }
    if (cancelled(c)) return ECANCELED;
  }
}

int wait_for_removal(const felica_cmd_reader &reader, wait_canceller &c,
                     uint16_t system_code, const felica_id &id,
                     int timeout_ms) {
  deadline time(timeout_ms);
  if (cancelled(c)) return ECANCELED;
  release(reader);
  if (reader.backend->await) {
    int result = await(reader, c, reader_event::card_changed, time);
    return result == EAGAIN ? 0 : result;
  }
  for (;;) {
    felica_id seen{};
    int found = poll_once(reader, system_code, &seen);
    if (found == ENOENT || (found == 0 && !same_card(seen, id))) return 0;
    if (found != 0) return found;
    if (time.passed()) return ETIMEDOUT;
    sleep_unless_cancelled(c, time.next_sleep_ms());
    if (cancelled(c)) return ECANCELED;
  }
}
