// SPDX-License-Identifier: MIT
#include "tool_runner.h"

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare it.
extern char **environ;  // NOLINT(readability-redundant-declaration)

std::vector<std::string> merged_environment(
    const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The words of SUICA_TOOL_WRAPPER, a command (such as a memory checker with
// its options) that runs the program given after it.  None when unset.
std::vector<std::string> wrapper_words() {
  std::vector<std::string> words;
  const char *wrapper = std::getenv("SUICA_TOOL_WRAPPER");
  std::istringstream in(wrapper ? wrapper : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  p.reserve(strings.size() + 1);
  for (std::string &s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string temp_path(const std::string &name) {
  static std::atomic<int> counter{0};  // runs may start from several threads
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/suica-test-" +
         std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         name;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

tool_result run(std::vector<std::string> argv_strings,
                const std::string &program,
                const std::vector<std::string> &args,
                const std::vector<std::string> &env) {
  std::string out_path = temp_path("stdout");
  std::string err_path = temp_path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  bool wrapped = !argv_strings.empty();
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char *> argv = pointers(argv_strings);
  std::vector<char *> envp = pointers(env_strings);

  pid_t pid;
  // A wrapper is looked up in PATH like a shell command; the program is not.
  int rc = wrapped ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                  envp.data())
                   : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                 envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot run ") + argv[0]);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  tool_result result{read_file(out_path), read_file(err_path), 0};
  result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

}  // namespace

tool_result run_tool(const std::string &program,
                     const std::vector<std::string> &args,
                     const std::vector<std::string> &env) {
  return run(wrapper_words(), program, args, env);
}

tool_result run_program(const std::string &program,
                        const std::vector<std::string> &args,
                        const std::vector<std::string> &env) {
  return run({}, program, args, env);
}

std::string first_lines(const std::string &text, size_t count) {
  size_t end = 0;
  for (size_t i = 0; i < count && end < text.size(); ++i) {
    size_t newline = text.find('\n', end);
    end = newline == std::string::npos ? text.size() : newline + 1;
  }
  return text.substr(0, end);
}
