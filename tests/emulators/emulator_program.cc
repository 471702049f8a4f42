// SPDX-License-Identifier: MIT
#include "emulator_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  char byte = 0;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

bool parse_count(const char *text, long *count) {
  char *end;
  errno = 0;
  *count = std::strtol(text, &end, 10);
  return !errno && !*end && end != text && *count >= 0;
}

bool catch_stop_signals(const char *program) {
  if (pipe(signal_pipe) != 0 ||
      fcntl(signal_pipe[0], F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(signal_pipe[1], F_SETFD, FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: pipe: %s\n", program, std::strerror(errno));
    return false;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  return true;
}

void wait_for_end(const std::function<void(const std::string &)> &command) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (poll(fds, signal_pipe[0] < 0 ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (n < 0 || !command) continue;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      command(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

std::function<void(const std::string &)> card_commands(
    const char *program, std::function<void()> lay, std::function<void()> lift,
    std::function<void()> unplug) {
  return [program, lay = std::move(lay), lift = std::move(lift),
          unplug = std::move(unplug)](const std::string &line) {
    if (line == "lay")
      lay();
    else if (line == "lift")
      lift();
    else if (line == "unplug" && unplug)
      unplug();
    else
      std::fprintf(stderr, "%s: unknown command \"%s\" (lay, lift%s)\n",
                   program, line.c_str(), unplug ? ", unplug" : "");
  };
}

int report_faults(const std::vector<std::string> &faults) {
  for (const std::string &fault : faults)
    std::fprintf(stderr, "%s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}
