// SPDX-License-Identifier: MIT
// wait-calls READER: the library's waiting calls, driven a line at a time
// from standard input, so that a test can lay cards on and lift them off an
// emulated reader between the calls.  Each command's result is one line on
// standard output, flushed at once; a call that blocks says "waiting" first.
//
//   wait SYSTEM TIMEOUT_MS  felica_wait: "card IDM" or "error NAME"
//   removed TIMEOUT_MS      felica_wait_removed on the last card: "removed"
//                           or "error NAME"
//   poll SYSTEM             felica_polling: "card IDM" or "none"
//   read                    block 0 of service 090F of the last card:
//                           "read ok" or "read failed"
//   cancel                  pasori_cancel now: "ok"
//   cancel-in MS            pasori_cancel from another thread MS ms later:
//                           "ok"
//   signal-in MS            SIGUSR1 to the process MS ms later, whose
//                           handler calls pasori_cancel: "ok"
//   cpu                     the process's CPU time so far: "cpu MS"
//
// Every result but "ok" ends with " ms=N", the call's own time.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "pasori.h"

namespace {

// The reader that SIGUSR1's handler cancels the wait on.
pasori *volatile signalled_reader = nullptr;

void cancel_on_signal(int) { pasori_cancel(signalled_reader); }

const char *errno_name(int error) {
  switch (error) {
    case ETIMEDOUT:
      return "ETIMEDOUT";
    case ECANCELED:
      return "ECANCELED";
    case ENODEV:
      return "ENODEV";
    case EIO:
      return "EIO";
    case EINVAL:
      return "EINVAL";
    default:
      return "other";
  }
}

std::string idm_of(const felica *card) {
  uint8_t idm[8];
  felica_get_idm(card, idm);
  std::string text;
  for (uint8_t byte : idm) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  return text;
}

long cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void say(const std::string &line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wait-calls READER\n");
    return 2;
  }
  pasori *reader = pasori_open(argv[1]);
  if (!reader) return 1;
  if (pasori_init(reader) != 0) {
    pasori_close(reader);
    return 1;
  }
  felica *card = nullptr;
  std::vector<std::thread> cancellers;
  signalled_reader = reader;
  std::signal(SIGUSR1, cancel_on_signal);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    auto start = std::chrono::steady_clock::now();
    auto took = [&] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      return " ms=" + std::to_string(ms);
    };
    if (command == "wait" || command == "poll") {
      std::string system;
      int timeout = 0;
      words >> system >> timeout;
      auto code =
          static_cast<uint16_t>(std::strtoul(system.c_str(), nullptr, 16));
      std::free(card);
      if (command == "wait") {
        say("waiting");
        start = std::chrono::steady_clock::now();
        card = felica_wait(reader, code, timeout);
      } else {
        card = felica_polling(reader, code, 0, 0);
      }
      int error = errno;
      if (card)
        say("card " + idm_of(card) + took());
      else if (command == "wait")
        say(std::string("error ") + errno_name(error) + took());
      else
        say("none" + took());
    } else if (command == "removed") {
      int timeout = 0;
      words >> timeout;
      say("waiting");
      start = std::chrono::steady_clock::now();
      int result = felica_wait_removed(reader, card, timeout);
      int error = errno;
      say((result == 0 ? std::string("removed")
                       : std::string("error ") + errno_name(error)) +
          took());
    } else if (command == "read") {
      uint8_t block[FELICA_BLOCK_SIZE];
      bool ok = card && felica_read_without_encryption02(card, 0x090F, 0, 0,
                                                         block) == 0;
      say(std::string(ok ? "read ok" : "read failed") + took());
    } else if (command == "cancel") {
      pasori_cancel(reader);
      say("ok");
    } else if (command == "cancel-in") {
      int ms = 0;
      words >> ms;
      cancellers.emplace_back([reader, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        pasori_cancel(reader);
      });
      say("ok");
    } else if (command == "signal-in") {
      int ms = 0;
      words >> ms;
      cancellers.emplace_back([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(getpid(), SIGUSR1);  // to whichever thread takes it
      });
      say("ok");
    } else if (command == "cpu") {
      say("cpu " + std::to_string(cpu_ms()));
    } else {
      say("unknown command: " + line);
    }
  }
  for (std::thread &t : cancellers) t.join();
  std::free(card);
  pasori_close(reader);
  return 0;
}
