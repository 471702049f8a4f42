// SPDX-License-Identifier: MIT
// A program run in the background as a user would run it in a pipeline:
// its standard output read line by line as it comes, signals sent to it,
// its end awaited with a limit.
#ifndef TESTS_RUNNING_TOOL_H
#define TESTS_RUNNING_TOOL_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Where a running tool's standard output goes.
enum class tool_output {
  pipe,         // to this process, read with next_line
  closed_pipe,  // into a pipe whose reading end is closed before it starts
};

class running_tool {
 public:
  // Starts PROGRAM with ARGS and the environment of this process plus ENV,
  // through SUICA_TOOL_WRAPPER as run_tool does.  Its standard error goes
  // to a file.
  running_tool(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {},
               tool_output output = tool_output::pipe);
  // Kills it (SIGKILL, by its process id) if it still runs.
  ~running_tool();
  running_tool(const running_tool &) = delete;
  running_tool &operator=(const running_tool &) = delete;

  // Its next line of output with its newline, waiting up to LIMIT for it;
  // none when the output ended or the time passed first.
  std::optional<std::string> next_line(std::chrono::milliseconds limit);

  void send(int signal);

  // Waits up to LIMIT until it catches SIGNAL and sleeps (Linux's /proc
  // tells both): then a signal sent finds it waiting, not starting.  False
  // when the limit passed first, or /proc cannot tell.
  bool wait_until_asleep_catching(int signal, std::chrono::milliseconds limit);

  // Waits up to LIMIT for it to end and returns its exit status (128 + the
  // signal's number when a signal ended it); none when it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);

  // What it wrote to standard error so far.
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string err_path_;
  std::string buffered_;
  std::optional<int> status_;
};

// A generous limit for what a program does at once: it allows for loaded
// machines and memory checkers, and is never what a test measures.
constexpr std::chrono::milliseconds soon{20000};

#endif
