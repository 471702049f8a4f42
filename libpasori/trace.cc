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

#include "outside_text.h"
#include "warn.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

const char *const pasori_trace_variable = "PASORI_TRACE";

struct pasori_trace {
  std::FILE *file;  // null until trace_open_file
  std::string name;
  std::chrono::steady_clock::time_point start;
  bool failed;  // refused, or a write failed and was told; nothing is written
  std::string held;  // what came before the file was opened
};

namespace {

void write_line(pasori_trace *trace, const std::string &line) {
  if (trace->failed) return;
  if (!trace->file) {
    trace->held += line;
    return;
  }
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
  return new pasori_trace{
      nullptr, name, std::chrono::steady_clock::now(), false, {}};
}

namespace {

// What a file of mode MODE is, when it is not one the trace may be written
// to; null for a regular file.
const char *not_regular(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  return "not a regular file";
}

// Why the open file found to be ST must not take the trace (CARD_FILE is the
// card file being read, or null); null when it may.
const char *refusal(const struct stat &st, const char *card_file) {
  if (const char *kind = not_regular(st.st_mode)) return kind;
  if (st.st_uid != ::geteuid())
    return "it belongs to another user, and is left as it is";
  struct stat card;
  if (card_file && ::stat(card_file, &card) == 0 && card.st_dev == st.st_dev &&
      card.st_ino == st.st_ino)
    return "it is the card file being read, and is left as it is";
  return nullptr;
}

// One line on standard error saying why the trace is not written; the
// listing goes on untraced.
void refuse(pasori_trace *trace, const char *why) {
  pasori_warn("%s: cannot write the trace that %s asks for: %s",
              trace->name.c_str(), pasori_trace_variable, why);
  trace->failed = true;
  trace->held.clear();
  trace->held.shrink_to_fit();
}

}  // namespace

void trace_open_file(pasori_trace *trace, const char *card_file) {
  if (!trace || trace->file || trace->failed) return;
  const char *name = trace->name.c_str();
  // Nothing but a regular file of the user's own is opened, truncated or
  // made private: a device, a FIFO, a socket or a directory is refused
  // before it is opened, and checked again once open (without blocking, and
  // never through a symbolic link) before anything is written or changed.
  struct stat st;
  if (::lstat(name, &st) == 0) {
    if (const char *why = not_regular(st.st_mode)) return refuse(trace, why);
  }
  int fd = ::open(
      name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
      0600);
  if (fd < 0) {
    int error = errno;
    const char *why =
        ::lstat(name, &st) == 0 ? not_regular(st.st_mode) : nullptr;
    return refuse(trace, why ? why : std::strerror(error));
  }
  const char *why =
      ::fstat(fd, &st) == 0 ? refusal(st, card_file) : std::strerror(errno);
  if (!why && (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0))
    why = std::strerror(errno);
  std::FILE *file = why ? nullptr : ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return refuse(trace, why ? why : "out of memory");
  }
  trace->file = file;
  std::string held;
  held.swap(trace->held);
  write_line(trace, held);
}

void trace_close(pasori_trace *trace) {
  if (!trace) return;
  if (trace->file && std::fclose(trace->file) != 0 && !trace->failed)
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
  write_line(trace, stamp(trace) + " ! " + escape_outside_text(name) + '\n');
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
  write_line(trace, "# " + escape_outside_text(text) + '\n');
}
