// SPDX-License-Identifier: MIT
#include "running_tool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_runner.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string> command(const std::string &program,
                                 const std::vector<std::string> &args) {
  std::vector<std::string> words = wrapper_words();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

int status_of(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

running_tool::running_tool(const std::string &program,
                           const std::vector<std::string> &args,
                           const std::vector<std::string> &env,
                           tool_output output)
    : err_path_(temp_path("stderr")) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  if (output == tool_output::closed_pipe) {
    close(out[0]);
    out[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_strings = command(program, args);
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char *> argv = pointers(argv_strings);
  std::vector<char *> envp = pointers(env_strings);
  int rc =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  out_ = out[0];
  if (rc != 0) {
    if (out_ >= 0) close(out_);
    throw std::runtime_error("cannot run " + program);
  }
}

running_tool::~running_tool() {
  if (!status_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) close(out_);
  unlink(err_path_.c_str());
}

std::optional<std::string> running_tool::next_line(
    std::chrono::milliseconds limit) {
  auto end = clock_type::now() + limit;
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline + 1);
      buffered_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - clock_type::now());
    if (out_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t got = read(out_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void running_tool::send(int signal) {
  if (!status_) kill(pid_, signal);
}

std::optional<int> running_tool::wait(std::chrono::milliseconds limit) {
  auto end = clock_type::now() + limit;
  while (!status_) {
    int wstatus = 0;
    pid_t done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) {
      status_ = status_of(wstatus);
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (clock_type::now() >= end) break;
    // A child's end gives no descriptor to wait on portably: look again
    // soon, up to the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

namespace {

// The value of FIELD ("SigCgt:") in /proc/PID/status, or empty.
std::string status_field(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return line.substr(field.size());
  return "";
}

bool asleep_catching(pid_t pid, int signal) {
  std::string caught = status_field(pid, "SigCgt:");
  std::string state = status_field(pid, "State:");
  if (caught.empty() || state.find('S') == std::string::npos) return false;
  unsigned long long mask = std::stoull(caught, nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

}  // namespace

bool running_tool::wait_until_asleep_catching(int signal,
                                              std::chrono::milliseconds limit) {
  auto end = clock_type::now() + limit;
  while (!status_ && clock_type::now() < end) {
    if (asleep_catching(pid_, signal)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string running_tool::err() const { return read_file(err_path_); }
