// SPDX-License-Identifier: MIT
#include "message_handler.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

// The process's one handler.  Each setting starts a generation; every call
// of a handler is counted under the generation it took the handler from,
// so that a setting can wait for the calls of the handlers before it and
// for no later one.
struct handler_state {
  std::mutex lock;
  std::condition_variable call_ended;
  pasori_message_handler handler = nullptr;
  void *context = nullptr;
  uint64_t generation = 0;
  std::map<uint64_t, int> running;  // calls in progress, by generation
};

handler_state &state() {
  // Never destroyed: a thread may still say a line while the program exits.
  static auto *const shared = new handler_state;
  return *shared;
}

// How many handler calls this thread is inside (a handler may make the
// library say another line).
thread_local int calls_on_this_thread = 0;

}  // namespace

void set_message_handler(pasori_message_handler handler, void *context) {
  handler_state &s = state();
  std::unique_lock<std::mutex> hold(s.lock);
  s.handler = handler;
  s.context = context;
  uint64_t last_replaced = s.generation++;
  if (calls_on_this_thread > 0) return;
  s.call_ended.wait(hold, [&] {
    return s.running.empty() || s.running.begin()->first > last_replaced;
  });
}

void send_message(const std::string &message) {
  handler_state &s = state();
  pasori_message_handler handler;
  void *context;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    handler = s.handler;
    context = s.context;
    generation = s.generation;
    if (handler) ++s.running[generation];
  }
  if (!handler) {
    std::fputs(("pasori: " + message + "\n").c_str(), stderr);
    return;
  }
  ++calls_on_this_thread;
  handler(message.c_str(), context);
  --calls_on_this_thread;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (--s.running[generation] == 0) s.running.erase(generation);
  }
  s.call_ended.notify_all();
}
