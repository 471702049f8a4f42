// SPDX-License-Identifier: MIT
#include "trace.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "warn.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

const char *const pasori_trace_variable = "PASORI_TRACE";

struct pasori_trace {
  std::FILE *file;
  std::string name;
  std::chrono::steady_clock::time_point start;
  bool failed;  // a write failed and was told; nothing more is written
};

namespace {

void write_line(pasori_trace *trace, const std::string &line) {
  if (trace->failed) return;
  if (std::fputs(line.c_str(), trace->file) == EOF ||
      std::fflush(trace->file) == EOF) {
    trace->failed = true;
    pasori_warn("%s: cannot write the trace: %s", trace->name.c_str(),
                std::strerror(errno));
  }
}

std::string stamp(const pasori_trace *trace) {
  double ms = std::chrono::duration<double, std::milli>(
                  std::chrono::steady_clock::now() - trace->start)
                  .count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

void write_bytes(pasori_trace *trace, char direction, const uint8_t *data,
                 size_t size) {
  if (!trace) return;
  std::string line = stamp(trace) + ' ' + direction;
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    line += ' ';
    line += digits[data[i] >> 4];
    line += digits[data[i] & 0x0F];
  }
  line += '\n';
  write_line(trace, line);
}

}  // namespace

pasori_trace *trace_open_from_environment() {
  const char *name = std::getenv(pasori_trace_variable);
  if (!name || !*name) return nullptr;
  // The trace holds the card's IDm and history: its owner alone reads it,
  // also when the file was already there, and a link planted in its place
  // is not followed.
  int fd =
      ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    pasori_warn("%s: cannot write the trace that %s asks for: %s", name,
                pasori_trace_variable, std::strerror(error));
    return nullptr;
  }
  std::FILE *file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    pasori_warn("%s: cannot write the trace: out of memory", name);
    return nullptr;
  }
  return new pasori_trace{file, name, std::chrono::steady_clock::now(), false};
}

void trace_close(pasori_trace *trace) {
  if (!trace) return;
  if (std::fclose(trace->file) != 0 && !trace->failed)
    pasori_warn("%s: cannot write the trace: %s", trace->name.c_str(),
                std::strerror(errno));
  delete trace;
}

void trace_sent(pasori_trace *trace, const uint8_t *data, size_t size) {
  write_bytes(trace, '>', data, size);
}

void trace_received(pasori_trace *trace, const uint8_t *data, size_t size) {
  write_bytes(trace, '<', data, size);
}

void trace_failure(pasori_trace *trace, const char *name) {
  if (!trace) return;
  write_line(trace, stamp(trace) + " ! " + escape_controls(name) + '\n');
}

void trace_note(pasori_trace *trace, const char *format, ...) {
  if (!trace) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // clang-analyzer 14 takes ARGS for uninitialised here, va_start or not.
  int n = std::vsnprintf(  // NOLINT(clang-analyzer-valist.Uninitialized)
      text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  write_line(trace, "# " + escape_controls(text) + '\n');
}
