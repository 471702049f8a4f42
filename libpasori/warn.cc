// SPDX-License-Identifier: MIT
#include "warn.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "message_handler.h"
#include "outside_text.h"

namespace {

// Thread-local: a thread opening the reader that a variable names must not
// lend the variable's name to what another thread says meanwhile.
thread_local const char *warn_context = nullptr;

}  // namespace

void pasori_warn_context(const char *context) { warn_context = context; }

void pasori_warn(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // The message may quote a name from the command line, a file or a
  // device: keep control characters out of the terminal.
  std::string message;
  if (warn_context) message = std::string(warn_context) + ": ";
  message += escape_outside_text(text);
  if (static_cast<size_t>(n) >= sizeof text) message += "...";
  send_message(message);
}
