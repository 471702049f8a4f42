// SPDX-License-Identifier: MIT
// The waiting calls (felica_wait, felica_wait_removed, pasori_cancel) end
// to end on every kind of emulated reader, through wait-calls: a card laid
// on is found, a card lifted off is seen to go, a wait runs out or is
// cancelled, one handle serves card after card, and a reader lost mid-wait
// ends the wait with its one line.  How long a wait took to see a card, and
// the CPU it used while no card came, are written to the test's record;
// only generous bounds are held, the figures themselves are the
// benchmark's.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"
#include "wait_calls_driver.h"
#if HAVE_PN532_EMULATOR
#include "pn532_emulator.h"
#endif
#if HAVE_PRIVATE_PCSCD
#include "private_pcscd.h"
#endif
#if HAVE_RCS380_EMULATOR
#include "rcs380_usb_emulator.h"
#endif

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string commuter = examples + "/commuter.card";
const std::string commuter_idm = "01010A108E1B623C";

// An emulated reader whose card can be laid on and lifted off.
struct reader_under_test {
  virtual ~reader_under_test() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> environment() const { return {}; }
  virtual void lay() = 0;
  virtual void lift() = 0;
  virtual void lose() = 0;  // unplugged, or its daemon gone
};

#if HAVE_PN532_EMULATOR
struct pn532_reader : reader_under_test {
  std::unique_ptr<pn532_emulator> emulator =
      std::make_unique<pn532_emulator>(pn532_emulator_options{commuter});
  std::string device = emulator->device();
  std::string name() const override { return "pn532_uart:" + device; }
  void lay() override { emulator->lay_card(); }
  void lift() override { emulator->lift_card(); }
  void lose() override { emulator.reset(); }
};
#endif

#if HAVE_PRIVATE_PCSCD
struct pcsc_reader : reader_under_test {
  private_pcscd pcscd;
  vpcd_card_options card;
  explicit pcsc_reader(const char *name = "SONY FeliCa RC-S300/P",
                       reader_kind kind = reader_kind::rcs300)
      : pcscd(name), card{commuter, kind} {
    pcscd.insert(0, card);
  }
  std::string name() const override { return "pcsc:" + pcscd.slot_name(0); }
  void lay() override { pcscd.insert(0, card); }
  void lift() override { pcscd.remove(0); }
  void lose() override { pcscd.kill_now(); }
};
#endif

#if HAVE_RCS380_EMULATOR
struct rcs380_reader : reader_under_test {
  rcs380_usb_emulator emulator{rcs380_usb_options{commuter}};
  std::string name() const override { return emulator.name(); }
  std::vector<std::string> environment() const override {
    std::vector<std::string> env = emulator.environment();
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return env;
  }
  void lay() override { emulator.lay_card(); }
  void lift() override { emulator.lift_card(); }
  void lose() override { emulator.unplug(); }
};
#endif

struct reader_kind_case {
  const char *kind;
  std::function<std::unique_ptr<reader_under_test>()> make;
};

std::ostream &operator<<(std::ostream &os, const reader_kind_case &c) {
  return os << c.kind;
}

class Waiting : public testing::TestWithParam<reader_kind_case> {
 protected:
  void SetUp() override {
    try {
      reader_ = GetParam().make();
    } catch (const std::exception &e) {
#if HAVE_PRIVATE_PCSCD
      if (dynamic_cast<const pcscd_unavailable *>(&e)) GTEST_SKIP() << e.what();
#endif
      throw;
    }
#if HAVE_RCS380_EMULATOR
    std::string why;
    if (std::string(GetParam().kind) == "rcs380" &&
        !rcs380_usb_emulation_works(&why))
      GTEST_SKIP() << why;
#endif
  }

  std::unique_ptr<wait_calls> start() {
    return std::make_unique<wait_calls>(WAIT_CALLS, reader_->name(),
                                        reader_->environment());
  }

  // Sends COMMAND, lays the card on (or lifts it off) once the call is
  // waiting, and gives the result and the milliseconds from then to it.
  std::pair<std::string, long> act_while_waiting(wait_calls &calls,
                                                 const std::string &command,
                                                 bool lay) {
    calls.send(command);
    EXPECT_EQ(calls.line(), "waiting");
    // Let the wait settle into its sleep before the card moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto moved = clock_type::now();
    if (lay)
      reader_->lay();
    else
      reader_->lift();
    std::string text = calls.line();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  clock_type::now() - moved)
                  .count();
    return {wait_calls::without_time(text), ms};
  }

  std::unique_ptr<reader_under_test> reader_;
};

TEST_P(Waiting, FindsCardAfterCardAndSeesEachLeave) {
  reader_->lift();
  auto calls = start();
  for (int touch = 0; touch < 3; ++touch) {
    auto [arrived, arrival_ms] =
        act_while_waiting(*calls, "wait FFFF -1", true);
    EXPECT_EQ(arrived, "card " + commuter_idm) << "touch " << touch;
    RecordProperty("arrival_ms_" + std::to_string(touch),
                   static_cast<int>(arrival_ms));
    EXPECT_LT(arrival_ms, 3000);  // generous: the figure is the benchmark's
    // The card is usable, and a card lying still is no removal.
    EXPECT_EQ(calls->result("read"), "read ok");
    EXPECT_EQ(calls->result("removed 300"), "error ETIMEDOUT");
    // The card that did not leave is read on after the wait.
    EXPECT_EQ(calls->result("read"), "read ok");
    auto [left, left_ms] = act_while_waiting(*calls, "removed -1", false);
    EXPECT_EQ(left, "removed") << "touch " << touch;
    EXPECT_LT(left_ms, 3000);
  }
  // A plain poll on the same handle finds the next card too.
  EXPECT_EQ(calls->result("poll FFFF"), "none");
  reader_->lay();
  EXPECT_EQ(calls->result("poll FFFF"), "card " + commuter_idm);
  EXPECT_EQ(calls->finish(), 0) << calls->errors();
}

TEST_P(Waiting, RunsOutOfTime) {
  reader_->lift();
  auto calls = start();
  calls->send("wait FFFF 400");
  EXPECT_EQ(calls->line(), "waiting");
  std::string text = calls->line();
  EXPECT_EQ(wait_calls::without_time(text), "error ETIMEDOUT");
  EXPECT_GE(wait_calls::time_of(text), 390);
  EXPECT_EQ(calls->result("wait FFFF 0"), "error ETIMEDOUT");
  reader_->lay();
  // A card of another system is no card for the wait, except on a reader
  // of the storage-card commands, which cannot poll and takes its FeliCa
  // card for a card of any system.
  if (std::string(GetParam().kind) != "pcsc_storage") {
    EXPECT_EQ(calls->result("wait 1234 300"), "error ETIMEDOUT");
  }
  EXPECT_EQ(calls->result("wait 0003 0"), "card " + commuter_idm);
}

TEST_P(Waiting, IsCancelledFromAnotherThreadAndBeforeItBegins) {
  reader_->lift();
  auto calls = start();
  EXPECT_EQ(calls->result("cancel-in 300"), "ok");
  calls->send("wait FFFF -1");
  EXPECT_EQ(calls->line(), "waiting");
  std::string text = calls->line();
  EXPECT_EQ(wait_calls::without_time(text), "error ECANCELED");
  // Within 100 ms of the cancel, allowed generously.
  EXPECT_LT(wait_calls::time_of(text), 300 + 1000);

  // A cancel before the wait is not lost, and is spent by it.
  EXPECT_EQ(calls->result("cancel"), "ok");
  calls->send("wait FFFF -1");
  EXPECT_EQ(calls->line(), "waiting");
  text = calls->line();
  EXPECT_EQ(wait_calls::without_time(text), "error ECANCELED");
  EXPECT_LT(wait_calls::time_of(text), 100);
  reader_->lay();
  EXPECT_EQ(calls->result("wait FFFF 2000"), "card " + commuter_idm);
  EXPECT_EQ(calls->result("cancel-in 300"), "ok");
  EXPECT_EQ(calls->result("removed -1"), "error ECANCELED");
  // From a signal handler, as a program ends a wait on Ctrl-C.
  EXPECT_EQ(calls->result("signal-in 300"), "ok");
  EXPECT_EQ(calls->result("removed -1"), "error ECANCELED");
  EXPECT_EQ(calls->finish(), 0) << calls->errors();
}

TEST_P(Waiting, EndsWhenTheReaderIsLost) {
  reader_->lift();
  auto calls = start();
  calls->send("wait FFFF -1");
  EXPECT_EQ(calls->line(), "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  reader_->lose();
  std::string text = wait_calls::without_time(calls->line());
  EXPECT_TRUE(text == "error ENODEV" || text == "error EIO") << text;
  // One line saying why, and nothing else.
  std::string said = calls->errors();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.rfind("pasori: ", 0), 0u) << said;
  EXPECT_NE(said.find("gone away"), std::string::npos) << said;
}

TEST_P(Waiting, UsesLittleCpuWhileNoCardComes) {
  reader_->lift();
  auto calls = start();
  std::string before = calls->result("cpu");
  EXPECT_EQ(calls->result("wait FFFF 3000"), "error ETIMEDOUT");
  std::string after = calls->result("cpu");
  long used = std::stol(after.substr(4)) - std::stol(before.substr(4));
  // Milliseconds of CPU per second of waiting, in the record; the bound is
  // generous, for sanitizer builds on a busy machine.
  RecordProperty("cpu_ms_per_s", static_cast<int>(used / 3));
  std::printf("%s: %ld ms of CPU per second of waiting\n", GetParam().kind,
              used / 3);
  EXPECT_LT(used / 3, 300);
}

// A card file's card lies on its reader from the start and never leaves,
// unless the file says after how many reads it does.
TEST(WaitingOnCardFile, FindsItsCardAtOnceAndWaitsOutTheRest) {
  wait_calls calls(WAIT_CALLS, commuter, {});
  calls.send("wait 0003 5000");
  EXPECT_EQ(calls.line(), "waiting");
  std::string text = calls.line();
  EXPECT_EQ(wait_calls::without_time(text), "card " + commuter_idm);
  EXPECT_LT(wait_calls::time_of(text), 1000);
  calls.send("wait 1234 300");
  EXPECT_EQ(calls.line(), "waiting");
  text = calls.line();
  EXPECT_EQ(wait_calls::without_time(text), "error ETIMEDOUT");
  EXPECT_GE(wait_calls::time_of(text), 290);
  EXPECT_EQ(calls.result("wait FFFF -1"), "card " + commuter_idm);
  EXPECT_EQ(calls.result("removed 300"), "error ETIMEDOUT");
  EXPECT_EQ(calls.result("cancel"), "ok");
  EXPECT_EQ(calls.result("removed -1"), "error ECANCELED");
  EXPECT_EQ(calls.finish(), 0) << calls.errors();
}

TEST(WaitingOnCardFile, SeesTheCardLeaveAfterItsReads) {
  std::string leaving = temp_path("leaving.card");
  write_file(leaving, read_file(commuter) + "leave-after 1\n");
  wait_calls calls(WAIT_CALLS, leaving, {});
  EXPECT_EQ(calls.result("wait 0003 0"), "card " + commuter_idm);
  EXPECT_EQ(calls.result("removed 0"), "error ETIMEDOUT");
  EXPECT_EQ(calls.result("read"), "read ok");
  EXPECT_EQ(calls.result("removed -1"), "removed");
  EXPECT_EQ(calls.result("wait FFFF 200"), "error ETIMEDOUT");
  EXPECT_EQ(calls.finish(), 0) << calls.errors();
}

#if HAVE_PRIVATE_PCSCD
// Two programs waiting on a PC/SC reader, one for a card of a system that
// the card on it lacks and one for that card to leave, keep nobody from
// the reader: the tool lists the card beside them in its usual time.
TEST(WaitingOnPcsc, KeepsNobodyFromTheReader) {
  std::unique_ptr<pcsc_reader> reader;
  try {
    reader = std::make_unique<pcsc_reader>();
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << e.what();
  }
  wait_calls waiting_for_other(WAIT_CALLS, reader->name(), {});
  waiting_for_other.send("wait 1234 6000");
  EXPECT_EQ(waiting_for_other.line(), "waiting");
  wait_calls waiting_for_removal(WAIT_CALLS, reader->name(), {});
  EXPECT_EQ(waiting_for_removal.result("wait 0003 0"), "card " + commuter_idm);
  waiting_for_removal.send("removed 6000");
  EXPECT_EQ(waiting_for_removal.line(), "waiting");

  auto start = clock_type::now();
  tool_result listed = run_tool(SUICA_HISTORY_TOOL, {reader->name()});
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                clock_type::now() - start)
                .count();
  EXPECT_EQ(listed.out,
            read_file(std::string(TEST_DATA_DIR) + "/commuter.out"));
  EXPECT_EQ(listed.status, 0) << listed.err;
  RecordProperty("listing_ms", static_cast<int>(ms));
  // The tool's own second of waiting, and a generous allowance.
  EXPECT_LT(ms, 4000);
  EXPECT_EQ(wait_calls::without_time(waiting_for_other.line()),
            "error ETIMEDOUT");
  EXPECT_EQ(wait_calls::without_time(waiting_for_removal.line()),
            "error ETIMEDOUT");
}
#endif

const reader_kind_case kinds[] = {
#if HAVE_PN532_EMULATOR
    {"libnfc", [] { return std::make_unique<pn532_reader>(); }},
#endif
#if HAVE_PRIVATE_PCSCD
    {"pcsc", [] { return std::make_unique<pcsc_reader>(); }},
    // A reader known by name in another command form, and an unknown one
    // whose form is found by trying, which each card after the first keeps.
    {"pcsc_acr122u",
     [] {
       return std::make_unique<pcsc_reader>("ACS ACR122U PICC Interface",
                                            reader_kind::acr122u);
     }},
    {"pcsc_storage",
     [] {
       return std::make_unique<pcsc_reader>("Example Storage Card Reader",
                                            reader_kind::storage);
     }},
#endif
#if HAVE_RCS380_EMULATOR
    {"rcs380", [] { return std::make_unique<rcs380_reader>(); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Readers, Waiting, testing::ValuesIn(kinds),
                         [](const auto &info) {
                           return std::string(info.param.kind);
                         });

}  // namespace
