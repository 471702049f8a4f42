// SPDX-License-Identifier: MIT
#include "scan_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <signal.h>

namespace {

// Lock-free atomics are the only shared state a handler may touch.
std::atomic<int> caught{0};
std::atomic<pasori *> cancelled_reader{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pasori *>::is_always_lock_free);

void on_stop_signal(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  // pasori_cancel is async-signal-safe; nothing else is called here.
  if (pasori *reader = cancelled_reader.load()) pasori_cancel(reader);
}

void set_action(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe returns, and the program
  // sees the signal instead of waiting for the reader of the pipe.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void catch_stop_signals() {
  set_action(SIGINT, on_stop_signal);
  set_action(SIGTERM, on_stop_signal);
  set_action(SIGPIPE, SIG_IGN);
}

void cancel_on_stop_signal(pasori *reader) { cancelled_reader.store(reader); }

int stop_signal() { return caught.load(); }

void end_by_signal(int signal) {
  cancelled_reader.store(nullptr);
  set_action(signal, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal);
  // Not reached: the default action of SIGINT and SIGTERM ends the process.
  std::_Exit(128 + signal);
}
