// SPDX-License-Identifier: MIT
// rcs380-emulator [--mute] [--unplug-after N] [--product 06c3] CARD_IMAGE
//
// Serves an emulated Sony RC-S380 on USB, holding the card that CARD_IMAGE
// describes, in a umockdev testbed.  Writes two lines to standard output:
// the testbed's folder, then the reader's name.  Run a program in the
// testbed with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR set to
// that folder.  Serves until standard input ends or SIGTERM or SIGINT comes,
// then writes what the reader could not take to standard error, one a line,
// and exits 1 if there was anything.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "rcs380_usb_emulator.h"

namespace {

int signal_pipe[2];

void on_signal(int) {
  char byte = 0;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

int usage() {
  std::fprintf(stderr,
               "usage: rcs380-emulator [--mute] [--unplug-after N] "
               "[--product 06c1|06c3] CARD_IMAGE\n");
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
  rcs380_usb_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--unplug-after" && i + 1 < argc) {
      char *end;
      errno = 0;
      options.unplug_after_reads = std::strtol(argv[++i], &end, 10);
      if (errno || *end || end == argv[i] || options.unplug_after_reads < 0)
        return usage();
    } else if (arg == "--product" && i + 1 < argc) {
      std::string product = argv[++i];
      if (product != "06c1" && product != "06c3") return usage();
      options.product = product == "06c1" ? 0x06C1 : 0x06C3;
    } else if (arg.rfind('-', 0) == 0 || !options.card_image.empty()) {
      return usage();
    } else {
      options.card_image = arg;
    }
  }
  if (options.card_image.empty()) return usage();

  if (pipe(signal_pipe) != 0) {
    std::perror("rcs380-emulator: pipe");
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  try {
    rcs380_usb_emulator emulator(options);
    std::printf("%s\n%s\n", emulator.root().c_str(), emulator.name().c_str());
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
