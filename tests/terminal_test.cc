// SPDX-License-Identifier: MIT
// suica-history with standard error on a terminal: a pseudo-terminal of
// the test's own, never the one the tests run in.  With no card, a person
// there is told so in one line; a script, whose standard error is no
// terminal, is told nothing.  Standard output and the status are the same
// either way.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

// What the tool wrote to standard output and to the terminal, and how it
// ended.
struct terminal_result {
  std::string out;
  std::string terminal;
  int status = -1;
};

// Reads FD until it ends (or, for a terminal, until MARK has come).
std::string read_until(int fd, const std::string &mark = "") {
  std::string text;
  char buffer[4096];
  for (;;) {
    if (!mark.empty() && text.size() >= mark.size() &&
        text.compare(text.size() - mark.size(), mark.size(), mark) == 0)
      return text.substr(0, text.size() - mark.size());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      ADD_FAILURE() << "nothing more to read after \"" << text << "\"";
      return text;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Runs suica-history on CARD with standard error on a new pseudo-terminal
// (raw, so that the bytes come through unchanged) and standard output on a
// pipe.
terminal_result run_on_terminal(const std::string &card) {
  terminal_result r;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return r;
  }
  std::string slave_name = ptsname(master);
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  termios mode;
  if (slave < 0 || tcgetattr(slave, &mode) != 0) {
    ADD_FAILURE() << slave_name << ": " << std::strerror(errno);
    close(master);
    return r;
  }
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }

  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    execl(SUICA_HISTORY_TOOL, SUICA_HISTORY_TOOL, card.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  r.out = read_until(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The tool has ended: whatever reaches the terminal before this mark,
  // written now, is what it wrote there.
  const std::string mark = "<end of the tool's output>";
  EXPECT_EQ(write(slave, mark.data(), mark.size()),
            static_cast<ssize_t>(mark.size()));
  r.terminal = read_until(master, mark);
  close(slave);
  close(master);
  return r;
}

TEST(Terminal, NoCardIsSaidThereAndNothingElse) {
  const std::string no_card = "suica-history: no card on the reader\n";
  struct terminal_case {
    std::string card, out, terminal;
  };
  for (const terminal_case &c : {
           terminal_case{examples + "/empty-reader.card", "", no_card},
           // A card of another system does not answer Suica's poll.
           terminal_case{data + "/other-system.card", "", no_card},
           terminal_case{examples + "/no-history.card", "*** Suica Value ***\n",
                         ""},
           terminal_case{examples + "/commuter.card",
                         read_file(data + "/commuter.out"), ""},
       }) {
    terminal_result r = run_on_terminal(c.card);
    EXPECT_EQ(r.out, c.out) << c.card;
    EXPECT_EQ(r.terminal, c.terminal) << c.card;
    EXPECT_EQ(r.status, 0) << c.card;
  }
}

TEST(Terminal, NoCardSaysNothingToAScript) {
  tool_result r =
      run_tool(SUICA_HISTORY_TOOL, {examples + "/empty-reader.card"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
