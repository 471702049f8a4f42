// SPDX-License-Identifier: MIT
// Drives wait-calls (support/wait_calls.cc) on a reader a line at a time, for
// the waiting calls' end-to-end test and benchmark.
#ifndef TESTS_WAIT_CALLS_DRIVER_H
#define TESTS_WAIT_CALLS_DRIVER_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;  // NOLINT(readability-redundant-declaration)

using clock_type = std::chrono::steady_clock;

// wait-calls on a reader, fed a line at a time.
class wait_calls {
 public:
  wait_calls(const std::string &wait_calls_program, const std::string &reader,
             const std::vector<std::string> &env) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
      throw std::runtime_error("wait-calls: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all;
    for (char **e = environ; *e; ++e) all.emplace_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    std::vector<char *> envp;
    envp.reserve(all.size() + 1);
    for (std::string &e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = wait_calls_program;
    std::string name = reader;
    char *argv[] = {program.data(), name.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv,
                    envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_ = in[1];
    from_ = out[0];
    err_ = err[0];
  }

  ~wait_calls() {
    finish();
    close(from_);
    close(err_);
  }

  // Ends its input, and so the program: its exit status, or -1 when it did
  // not end within a few seconds and was ended by its id.
  int finish() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ <= 0) return -1;
    while (!ended_ && !line(5000).empty()) {
    }
    if (!ended_) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void send(const std::string &command) {
    std::string text = command + "\n";
    ssize_t written = write(to_, text.data(), text.size());
    (void)written;  // a program gone shows in its next line
  }

  // The next line, waiting at most TIMEOUT_MS; empty at the end or then.
  std::string line(int timeout_ms = 15000) {
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string text = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return text;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - clock_type::now())
                      .count();
      pollfd p{from_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char bytes[256];
      ssize_t n = read(from_, bytes, sizeof bytes);
      if (n <= 0) {
        ended_ = n == 0;
        return "";
      }
      buffer_.append(bytes, static_cast<size_t>(n));
    }
  }

  // The result of COMMAND, without its time.
  std::string result(const std::string &command) {
    send(command);
    std::string text = line();
    if (text == "waiting") text = line();
    return without_time(text);
  }

  // What the program wrote on standard error so far (after it ended).
  std::string errors() {
    std::string all;
    char bytes[256];
    pollfd p{err_, POLLIN, 0};
    ssize_t n;
    while (poll(&p, 1, 0) > 0 && (n = read(err_, bytes, sizeof bytes)) > 0)
      all.append(bytes, static_cast<size_t>(n));
    return all;
  }

  static std::string without_time(const std::string &text) {
    size_t at = text.rfind(" ms=");
    return at == std::string::npos ? text : text.substr(0, at);
  }

  static long time_of(const std::string &text) {
    size_t at = text.rfind(" ms=");
    return at == std::string::npos ? -1 : std::stol(text.substr(at + 4));
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, err_ = -1;
  std::string buffer_;
  bool ended_ = false;  // its output has ended
};

#endif
