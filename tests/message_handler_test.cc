// SPDX-License-Identifier: MIT
// pasori_set_message_handler across threads, in one process on card files
// that are not there (each pasori_open of one says one line): a handler set
// aside is never called again, so its context may be freed at once; a
// handler may call the library; and the PASORI_READER prefix belongs to the
// thread that opens.  Meant for the sanitizer build, where a late call to a
// freed context is a heap-use-after-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "pasori.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string missing = examples + "/typo.card";
const std::string also_missing = examples + "/typo2.card";

// Standard error in a file while the threads run: with no handler set,
// their lines go there.  The file is named first, for a sanitizer's report.
class quiet_stderr {
 public:
  quiet_stderr() : path_(temp_path("stderr")) {
    std::printf("standard error meanwhile: %s\n", path_.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    saved_ = dup(2);
    FILE *file = std::fopen(path_.c_str(), "w");
    dup2(fileno(file), 2);
    std::fclose(file);
  }
  ~quiet_stderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::remove(path_.c_str());
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;

 private:
  std::string path_;
  int saved_;
};

constexpr unsigned alive = 0x600DF00D;

// A program's context for its handler, freed as soon as the handler is
// set aside.  Its first field is what free overwrites first.
struct line_sink {
  std::atomic<unsigned> state{alive};
  std::atomic<int> entered{0};
};

std::atomic<int> late_calls{0};

void count_line(const char *, void *context) {
  auto *sink = static_cast<line_sink *>(context);
  ++sink->entered;
  // Linger, so that a handler set aside meanwhile is caught in the act.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  if (sink->state.load() != alive) ++late_calls;
}

// Thread B sets a handler, waits until thread A is inside it, sets NULL
// and frees the context at once, again and again, while A fails opens.
TEST(MessageHandler, SetAsideIsNeverCalledAgain) {
  late_calls = 0;
  std::atomic<bool> done{false};
  quiet_stderr quiet;
  std::thread opener([&] {
    while (!done) EXPECT_EQ(pasori_open(missing.c_str()), nullptr);
  });
  for (int i = 0; i < 200; ++i) {
    auto *sink = new line_sink;
    pasori_set_message_handler(count_line, sink);
    while (sink->entered == 0) std::this_thread::yield();
    pasori_set_message_handler(nullptr, nullptr);
    sink->state = 0;
    delete sink;
  }
  done = true;
  opener.join();
  EXPECT_EQ(late_calls, 0);
}

struct caught_lines {
  std::mutex lock;
  std::vector<std::string> lines;
};

thread_local int depth = 0;

// Says each line, then once (not for the lines that causes) opens another
// missing file and sets itself again, both from inside the handler.
void reenter(const char *message, void *context) {
  auto *caught = static_cast<caught_lines *>(context);
  {
    std::lock_guard<std::mutex> hold(caught->lock);
    caught->lines.emplace_back(message);
  }
  if (depth > 0) return;
  ++depth;
  EXPECT_EQ(pasori_open(also_missing.c_str()), nullptr);
  pasori_set_message_handler(reenter, context);
  --depth;
}

bool is_line_about(const std::string &line, const std::string &name) {
  return line.starts_with(name + ": No such file or directory");
}

TEST(MessageHandler, MayCallTheLibrary) {
  caught_lines caught;
  pasori_set_message_handler(reenter, &caught);
  EXPECT_EQ(pasori_open(missing.c_str()), nullptr);
  pasori_set_message_handler(nullptr, nullptr);
  ASSERT_EQ(caught.lines.size(), 2u);
  EXPECT_TRUE(is_line_about(caught.lines[0], missing)) << caught.lines[0];
  EXPECT_TRUE(is_line_about(caught.lines[1], also_missing)) << caught.lines[1];
}

// Thread B's settings wait for A's calls while A's handler calls the
// library and sets a handler itself: no deadlock (a hang is ctest's
// time-out), and every line reaches a handler whole.
TEST(MessageHandler, MayCallTheLibraryWhileAnotherThreadSetsOne) {
  caught_lines first;
  caught_lines second;
  std::atomic<bool> done{false};
  pasori_set_message_handler(reenter, &first);
  std::thread opener([&] {
    while (!done) EXPECT_EQ(pasori_open(missing.c_str()), nullptr);
  });
  for (int i = 0; i < 500; ++i)
    pasori_set_message_handler(reenter, i % 2 ? &first : &second);
  done = true;
  opener.join();
  pasori_set_message_handler(nullptr, nullptr);
  for (caught_lines *caught : {&first, &second})
    for (const std::string &line : caught->lines)
      EXPECT_TRUE(is_line_about(line, missing) ||
                  is_line_about(line, also_missing))
          << line;
}

// Thread A opens the reader that PASORI_READER names, thread B a name of
// its own: only A's lines say the variable.  (Two pasori_open at once are
// safe here: only a libnfc reader makes it change the environment.)
TEST(MessageHandler, ReaderVariableIsSaidInItsOwnThreadAlone) {
  unsetenv("PASORI_TRACE");
  setenv("PASORI_READER", missing.c_str(), 1);
  struct by_thread {
    std::mutex lock;
    std::vector<std::string> a, b;
    std::thread::id a_id;
  } caught;
  pasori_set_message_handler(
      [](const char *message, void *context) {
        auto *c = static_cast<by_thread *>(context);
        std::lock_guard<std::mutex> hold(c->lock);
        (std::this_thread::get_id() == c->a_id ? c->a : c->b)
            .emplace_back(message);
      },
      &caught);
  std::thread a;
  {
    std::lock_guard<std::mutex> hold(caught.lock);
    a = std::thread([] {
      for (int i = 0; i < 300; ++i) EXPECT_EQ(pasori_open(nullptr), nullptr);
    });
    caught.a_id = a.get_id();
  }
  std::thread b([] {
    for (int i = 0; i < 300; ++i)
      EXPECT_EQ(pasori_open(also_missing.c_str()), nullptr);
  });
  a.join();
  b.join();
  pasori_set_message_handler(nullptr, nullptr);
  unsetenv("PASORI_READER");
  ASSERT_EQ(caught.a.size(), 300u);
  ASSERT_EQ(caught.b.size(), 300u);
  int a_prefixed = 0, b_prefixed = 0;
  for (const std::string &line : caught.a)
    a_prefixed += line.starts_with("PASORI_READER: " + missing + ": ");
  for (const std::string &line : caught.b)
    b_prefixed += line.starts_with("PASORI_READER: ");
  EXPECT_EQ(a_prefixed, 300);
  EXPECT_EQ(b_prefixed, 0);
}

}  // namespace
