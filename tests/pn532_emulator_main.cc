// SPDX-License-Identifier: MIT
// pn532-emulator [--silent-after N] [--mute] CARD_IMAGE
//
// Serves an emulated PN532 reader, holding the card that CARD_IMAGE
// describes, on a pseudo-terminal whose path is the first line of standard
// output; open it as "pn532_uart:<path>".  Serves until standard input ends
// or SIGTERM or SIGINT comes, then writes the malformed frames it saw to
// standard error, one a line, and exits 1 if there were any.
//
//   --silent-after N  after N good reads the reader stops answering at all
//   --mute            the reader never answers
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "pn532_emulator.h"

namespace {

int signal_pipe[2];

void on_signal(int) {
  char byte = 0;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

int usage() {
  std::fprintf(
      stderr, "usage: pn532-emulator [--silent-after N] [--mute] CARD_IMAGE\n");
  return 2;
}

// Waits until standard input ends or a signal to stop comes.
void wait_for_end() {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace

int main(int argc, char **argv) {
  pn532_emulator_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--silent-after" && i + 1 < argc) {
      char *end;
      errno = 0;
      options.silent_after_reads = std::strtol(argv[++i], &end, 10);
      if (errno || *end || end == argv[i] || options.silent_after_reads < 0)
        return usage();
    } else if (arg.rfind('-', 0) == 0 || !options.card_image.empty()) {
      return usage();
    } else {
      options.card_image = arg;
    }
  }
  if (options.card_image.empty()) return usage();

  if (pipe(signal_pipe) != 0) {
    std::perror("pn532-emulator: pipe");
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  try {
    pn532_emulator emulator(options);
    std::printf("%s\n", emulator.device().c_str());
    std::fflush(stdout);
    wait_for_end();
    auto faults = emulator.faults();
    for (const std::string &fault : faults)
      std::fprintf(stderr, "%s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
