// SPDX-License-Identifier: MIT
#include "warn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "message_handler.h"
#include "outside_text.h"

namespace {

// The program's handler of the library's lines (pasori_set_message_handler),
// one for the process; null for standard error.
std::mutex handler_lock;
pasori_message_handler current_handler = nullptr;
void *current_context = nullptr;

}  // namespace

void set_message_handler(pasori_message_handler handler, void *context) {
  std::lock_guard<std::mutex> hold(handler_lock);
  current_handler = handler;
  current_context = context;
}

std::string escape_controls(const char *text) {
  return escape_outside_text(text);
}

namespace {

const char *warn_context = nullptr;

}  // namespace

void pasori_warn_context(const char *context) { warn_context = context; }

void pasori_warn(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // The message may quote a name from the command line: keep control
  // characters out of the terminal.
  std::string message;
  if (warn_context) message = std::string(warn_context) + ": ";
  message += escape_controls(text);
  if (static_cast<size_t>(n) >= sizeof text) message += "...";
  pasori_message_handler handler;
  void *context;
  {
    std::lock_guard<std::mutex> hold(handler_lock);
    handler = current_handler;
    context = current_context;
  }
  // Called outside the lock, so that the handler may set another one.
  if (handler)
    handler(message.c_str(), context);
  else
    std::fputs(("pasori: " + message + "\n").c_str(), stderr);
}

bool reader_name_has_driver(const char *name, const char *driver) {
  size_t n = std::strlen(driver);
  return std::strncmp(name, driver, n) == 0 &&
         (name[n] == '\0' || name[n] == ':');
}
