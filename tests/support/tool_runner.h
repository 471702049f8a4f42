// SPDX-License-Identifier: MIT
// Runs a program as a user would and collects what it wrote and its status.
#ifndef TESTS_TOOL_RUNNER_H
#define TESTS_TOOL_RUNNER_H

#include <string>
#include <vector>

struct tool_result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal number
};

// Runs PROGRAM with ARGS (argv[1] onward) and the environment of this
// process plus ENV ("NAME=value" entries, which replace same-named ones).
// When SUICA_TOOL_WRAPPER is set, its words (split at white space) come
// before PROGRAM in the command, e.g. "valgrind --error-exitcode=99".
tool_result run_tool(const std::string &program,
                     const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {});

// Runs PROGRAM as run_tool does, but never through SUICA_TOOL_WRAPPER: for
// the helpers a test runs beside the tool (a shell, Python), which the
// memory checker has no business with.
tool_result run_program(const std::string &program,
                        const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {});

// Both throw when the file cannot be read or written.
// For programs started otherwise than by run_tool (running_tool.h): the
// environment with EXTRA's NAME=VALUE entries in place of their names'
// own, the words of SUICA_TOOL_WRAPPER, and STRINGS as a null-ended array
// of pointers into them, as posix_spawn takes them.
std::vector<std::string> merged_environment(
    const std::vector<std::string> &extra);
std::vector<std::string> wrapper_words();
std::vector<char *> pointers(std::vector<std::string> &strings);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// The first COUNT lines of TEXT, or all of it when it has fewer.
std::string first_lines(const std::string &text, size_t count);

// A fresh file name under the test's temporary directory.
std::string temp_path(const std::string &name);

#endif
