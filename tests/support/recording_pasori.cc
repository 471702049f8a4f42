// SPDX-License-Identifier: MIT
// A stand-in for libpasori.so.1 that records every call the tool makes.
//
// Put its folder first in LD_LIBRARY_PATH and the tool loads it instead of
// the real library.  It is steered by two environment variables:
//   RECORDING_PASORI_LOG     file that receives one line per call
//   RECORDING_PASORI_SCRIPT  words that shape the reader:
//                              open=fail   pasori_open returns null
//                              poll=none   no card answers the poll
//                              reads=N     N reads succeed, then all fail
//                                          (without it, reads never fail)
// Each block read carries the block number in byte 0 and the count of reads
// so far in bytes 12-15, so the listing shows both.
//
// The release of the card handle is seen through the sanitizer runtime's free
// hook, so this stand-in must be loaded into a sanitized tool.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "pasori.h"

// From the sanitizer runtime (declared here since not every compiler ships
// its header): calls the hooks on every malloc and free in the process.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t),
    void (*free_hook)(const volatile void *));

namespace {

struct recorder {
  int log = -1;
  bool open_fails = false;
  bool no_card = false;
  bool limited = false;
  long reads_left = 0;
  long reads_done = 0;
  char reader_token = 0;
  const volatile void *card = nullptr;
  bool card_released = false;
  timespec init_time{};
};

recorder rec;

// Writes one line without allocating, since it also runs inside free().
void record(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0 || rec.log < 0) return;
  size_t size = static_cast<size_t>(n) < sizeof line - 1
                    ? static_cast<size_t>(n)
                    : sizeof line - 2;
  line[size++] = '\n';
  if (write(rec.log, line, size) < 0) std::abort();
}

void on_malloc(const volatile void *, size_t) {}

void on_free(const volatile void *ptr) {
  if (ptr && ptr == rec.card && !rec.card_released) {
    rec.card_released = true;
    record("free(card)");
  }
}

const char *reader_name(pasori *reader) {
  return reader == reinterpret_cast<pasori *>(&rec.reader_token)
             ? "reader"
             : "unknown reader";
}

const char *card_name(felica *card) {
  if (!card || card != rec.card) return "unknown card";
  return rec.card_released ? "released card" : "card";
}

double seconds_since(const timespec &start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

void start() {
  const char *log = std::getenv("RECORDING_PASORI_LOG");
  if (log) rec.log = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (const char *script = std::getenv("RECORDING_PASORI_SCRIPT")) {
    rec.open_fails = std::strstr(script, "open=fail") != nullptr;
    rec.no_card = std::strstr(script, "poll=none") != nullptr;
    if (const char *reads = std::strstr(script, "reads=")) {
      rec.limited = true;
      rec.reads_left = std::strtol(reads + 6, nullptr, 10);
    }
  }
  if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) {
    std::fputs("recording stand-in: no sanitizer free hook\n", stderr);
    std::abort();
  }
}

}  // namespace

extern "C" {

pasori *pasori_open(const char *name) {
  start();
  if (!name) {
    record("pasori_open(null)");
  } else {
    char quoted[400] = "";
    size_t used = 0;
    for (const char *c = name; *c && used + 5 < sizeof quoted; ++c) {
      unsigned char b = static_cast<unsigned char>(*c);
      used += static_cast<size_t>(
          b >= 0x20 && b < 0x7F && b != '\\' && b != '"'
              ? std::snprintf(quoted + used, sizeof quoted - used, "%c", b)
              : std::snprintf(quoted + used, sizeof quoted - used, "\\x%02X",
                              b));
    }
    record("pasori_open(\"%s\") length %zu", quoted, std::strlen(name));
  }
  if (rec.open_fails) return nullptr;
  return reinterpret_cast<pasori *>(&rec.reader_token);
}

int pasori_init(pasori *reader) {
  record("pasori_init(%s)", reader_name(reader));
  clock_gettime(CLOCK_MONOTONIC, &rec.init_time);
  return 0;
}

void pasori_close(pasori *reader) {
  record("pasori_close(%s)", reader_name(reader));
  if (rec.card && !rec.card_released) record("card still held at close");
}

felica *felica_polling(pasori *reader, uint16_t system_code,
                       uint8_t request_code, uint8_t time_slot) {
  bool waited = seconds_since(rec.init_time) >= 1.0;
  record("felica_polling(%s, 0x%04X, %u, %u) %s", reader_name(reader),
         system_code, request_code, time_slot,
         waited ? "after the wait" : "too soon after init");
  if (rec.no_card || rec.card) return nullptr;
  auto *card = static_cast<felica *>(std::malloc(24));
  rec.card = card;
  return card;
}

int felica_read_without_encryption02(felica *card, int service_code, int mode,
                                     uint8_t block, uint8_t *data) {
  bool ok = card == rec.card && !rec.card_released &&
            (!rec.limited || rec.reads_left > 0);
  if (ok) {
    std::memset(data, 0, 16);
    data[0] = block;
    uint32_t count = static_cast<uint32_t>(rec.reads_done);
    data[12] = static_cast<uint8_t>(count >> 24);
    data[13] = static_cast<uint8_t>(count >> 16);
    data[14] = static_cast<uint8_t>(count >> 8);
    data[15] = static_cast<uint8_t>(count);
    ++rec.reads_done;
    --rec.reads_left;
  }
  record("felica_read_without_encryption02(%s, 0x%04X, %d, %u) -> %s",
         card_name(card), service_code, mode, block, ok ? "0" : "-1");
  return ok ? 0 : -1;
}

}  // extern "C"
