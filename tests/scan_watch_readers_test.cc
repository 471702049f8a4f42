// SPDX-License-Identifier: MIT
// pasori-scan --watch and --wait on emulated readers whose cards are laid
// on and lifted off: an RC-S380 on USB, a PN532 through libnfc and a PC/SC
// reader through a private pcscd.  Exact lines (the time matched by its
// pattern), exit statuses, the reader released at a stop signal, a reader that
// goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "event_lines.h"
#include "pn532_emulator.h"
#include "private_pcscd.h"
#include "rcs380_usb_emulator.h"
#include "running_tool.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string idm = "01010A108E1B623C";
const std::string pmm = "100B4B428485D0FF";

running_tool start_scan(const std::vector<std::string> &args,
                        const std::vector<std::string> &env) {
  return running_tool(PASORI_SCAN_TOOL, args, env);
}

std::string next(running_tool &scan) {
  return with_time_matched(scan.next_line(soon).value_or("(no line)\n"));
}

std::string json_event(const std::string &event, const std::string &reader) {
  std::string line = "{\"time\":\"TIME\",\"event\":\"" + event +
                     "\",\"reader\":\"" + reader + "\",\"idm\":\"" + idm + "\"";
  if (event == "arrived")
    line += ",\"pmm\":\"" + pmm + "\",\"system_codes\":[\"0003\"]";
  return line + "}\n";
}

// Nothing but what the test gives: no other USB device, no pcscd, libnfc's
// scan off.
std::vector<std::string> only(std::vector<std::string> env) {
  env.emplace_back("LIBNFC_AUTO_SCAN=false");
  env.emplace_back("LIBNFC_DEFAULT_DEVICE=");
  env.emplace_back("PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm"));
  return env;
}

class Rcs380 : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  }
  rcs380_usb_options commuter{examples + "/commuter.card"};
};

// Each touch is one arrival and one departure, card after card on one
// handle; a stop signal releases the reader and ends the watch by itself.
TEST_F(Rcs380, WatchReportsEachTouchOnce) {
  rcs380_usb_emulator reader(commuter);
  reader.lift_card();
  running_tool watch =
      start_scan({"--watch", "--json"}, only(reader.environment()));
  ASSERT_TRUE(watch.wait_until_asleep_catching(SIGTERM, soon));
  for (int touch = 0; touch < 2; ++touch) {
    reader.lay_card();
    EXPECT_EQ(next(watch), json_event("arrived", reader.name()));
    reader.lift_card();
    EXPECT_EQ(next(watch), json_event("left", reader.name()));
  }
  reader.lay_card();
  EXPECT_EQ(next(watch), json_event("arrived", reader.name()));
  watch.send(SIGTERM);
  EXPECT_EQ(watch.wait(soon), 128 + SIGTERM);
  EXPECT_EQ(watch.next_line(soon), std::nullopt);
  EXPECT_EQ(watch.err(), "");
  EXPECT_FALSE(reader.claimed());
  EXPECT_EQ(reader.faults(), std::vector<std::string>{});
}

TEST_F(Rcs380, WatchInTextAndForOneSystem) {
  rcs380_usb_emulator reader(commuter);
  running_tool watch =
      start_scan({"--watch", "--system", "0003", reader.name()},
                 only(reader.environment()));
  EXPECT_EQ(next(watch), "TIME arrived " + idm + " " + reader.name() + "\n");
  reader.lift_card();
  EXPECT_EQ(next(watch), "TIME left " + idm + " " + reader.name() + "\n");
  watch.send(SIGINT);
  EXPECT_EQ(watch.wait(soon), 128 + SIGINT);
  EXPECT_FALSE(reader.claimed());
}

// A card of no other system is never reported for that system.
TEST_F(Rcs380, WatchForASystemTheCardLacks) {
  rcs380_usb_emulator reader(commuter);
  running_tool watch =
      start_scan({"--watch", "--system", "FE00"}, only(reader.environment()));
  ASSERT_TRUE(watch.wait_until_asleep_catching(SIGINT, soon));
  reader.lift_card();
  reader.lay_card();
  watch.send(SIGINT);
  EXPECT_EQ(watch.wait(soon), 128 + SIGINT);
  EXPECT_EQ(watch.next_line(soon), std::nullopt);
  EXPECT_FALSE(reader.claimed());
}

// An unplugged reader is one line and status 1, for a service manager to
// start the watch again.
TEST_F(Rcs380, ReaderUnpluggedEndsTheWatch) {
  for (bool json : {false, true}) {
    rcs380_usb_emulator reader(commuter);
    std::vector<std::string> args = {"--watch", reader.name()};
    if (json) args.emplace_back("--json");
    running_tool watch = start_scan(args, only(reader.environment()));
    // Once the card has come and gone, the watch has the reader open.
    ASSERT_NE(next(watch), "(no line)\n");
    reader.lift_card();
    ASSERT_NE(next(watch), "(no line)\n");
    reader.unplug();
    std::string line = next(watch);
    EXPECT_EQ(watch.wait(soon), 1);
    // The library's one line says why, on standard error and in the JSON.
    std::string err = watch.err();
    ASSERT_TRUE(err.starts_with("pasori: ") && err.ends_with("\n") &&
                err.find('\n') == err.size() - 1)
        << err;
    std::string why = err.substr(8, err.size() - 9);
    EXPECT_EQ(line, json ? "{\"time\":\"TIME\",\"event\":\"reader-lost\","
                           "\"reader\":\"rcs380_usb:001:005\",\"error\":\"" +
                               why + "\"}\n"
                         : "TIME reader-lost rcs380_usb:001:005\n");
  }
}

TEST_F(Rcs380, WaitEndsWhenACardIsLaidOn) {
  rcs380_usb_emulator reader(commuter);
  reader.lift_card();
  running_tool wait = start_scan({"--wait"}, only(reader.environment()));
  ASSERT_TRUE(wait.wait_until_asleep_catching(SIGTERM, soon));
  reader.lay_card();
  EXPECT_EQ(wait.next_line(soon), "suica-history " + reader.name() + "\n");
  EXPECT_EQ(wait.next_line(soon), "  card: IDm " + idm + ", PMm " + pmm + "\n");
  EXPECT_EQ(wait.wait(soon), 0);
  EXPECT_FALSE(reader.claimed());
}

TEST_F(Rcs380, StopSignalReleasesAWaitingReader) {
  for (int signal : {SIGINT, SIGTERM}) {
    rcs380_usb_emulator reader(commuter);
    reader.lift_card();
    running_tool wait =
        start_scan({"--wait=600", reader.name()}, only(reader.environment()));
    ASSERT_TRUE(wait.wait_until_asleep_catching(signal, soon));
    wait.send(signal);
    EXPECT_EQ(wait.wait(soon), 128 + signal);
    EXPECT_EQ(wait.next_line(soon), std::nullopt);
    EXPECT_FALSE(reader.claimed());
  }
}

// A PN532 through libnfc, which the library polls at an interval.
TEST(Pn532, WatchReportsEachTouchOnce) {
  pn532_emulator reader({examples + "/commuter.card"});
  std::string name = "pn532_uart:" + reader.device();
  const std::string arrived = "TIME arrived " + idm + " " + name + "\n";
  const std::string left = "TIME left " + idm + " " + name + "\n";
  running_tool watch = start_scan({"--watch", name}, only({}));
  for (int touch = 0; touch < 2; ++touch) {
    EXPECT_EQ(next(watch), arrived);
    reader.lift_card();
    EXPECT_EQ(next(watch), left);
    reader.lay_card();
  }
  EXPECT_EQ(next(watch), arrived);
  watch.send(SIGINT);
  EXPECT_EQ(watch.wait(soon), 128 + SIGINT);
  EXPECT_EQ(watch.next_line(soon), std::nullopt);
  EXPECT_EQ(watch.err(), "");
  EXPECT_EQ(reader.faults(), std::vector<std::string>{});
}

TEST(NoReader, WatchSaysSoAndFails) {
  std::string why;
  if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  empty_usb_testbed usb;
  tool_result result =
      run_tool(PASORI_SCAN_TOOL, {"--watch"}, only(usb.environment()));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pasori-scan: no reader found\n");
  EXPECT_EQ(result.status, 1);
  result = run_tool(PASORI_SCAN_TOOL, {"--wait=1"}, only(usb.environment()));
  EXPECT_EQ(result.out, "no reader found\n");
  EXPECT_EQ(result.status, 1);
}

// A PC/SC reader: the card's connection comes and goes with the card, and
// a pcscd that ends is a reader lost.
TEST(Pcsc, WatchFollowsCardsAndPcscd) {
  std::string why;
  if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  empty_usb_testbed usb;
  try {
    private_pcscd pcscd("SONY FeliCa RC-S300/P (0201504)");
    std::string name = "pcsc:" + pcscd.slot_name(0);
    std::vector<std::string> env = usb.environment();
    env.emplace_back("LIBNFC_AUTO_SCAN=false");
    env.emplace_back("LIBNFC_DEFAULT_DEVICE=");
    running_tool watch = start_scan({"--watch", "--json", name}, env);
    ASSERT_TRUE(watch.wait_until_asleep_catching(SIGTERM, soon));
    for (int touch = 0; touch < 2; ++touch) {
      pcscd.insert(0, {examples + "/commuter.card", reader_kind::rcs300});
      EXPECT_EQ(next(watch), json_event("arrived", name));
      pcscd.remove(0);
      EXPECT_EQ(next(watch), json_event("left", name));
    }
    pcscd.kill_now();
    std::string lost = next(watch);
    EXPECT_TRUE(
        lost.starts_with("{\"time\":\"TIME\",\"event\":\"reader-lost\","
                         "\"reader\":\"" +
                         name + "\",\"error\":\""))
        << lost;
    EXPECT_EQ(watch.wait(soon), 1);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

TEST(Pcsc, WaitEndsWhenACardIsPutOnAndStopsAtASignal) {
  std::string why;
  if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  empty_usb_testbed usb;
  try {
    private_pcscd pcscd("SONY FeliCa RC-S300/P (0201504)");
    std::string name = "pcsc:" + pcscd.slot_name(0);
    std::vector<std::string> env = usb.environment();
    env.emplace_back("LIBNFC_AUTO_SCAN=false");
    env.emplace_back("LIBNFC_DEFAULT_DEVICE=");
    running_tool wait = start_scan({"--wait", name}, env);
    ASSERT_TRUE(wait.wait_until_asleep_catching(SIGTERM, soon));
    pcscd.insert(0, {examples + "/commuter.card", reader_kind::rcs300});
    EXPECT_EQ(wait.next_line(soon), "suica-history '" + name + "'\n");
    EXPECT_EQ(wait.next_line(soon),
              "  card: IDm " + idm + ", PMm " + pmm + "\n");
    EXPECT_EQ(wait.wait(soon), 0);
    pcscd.remove(0);

    running_tool stopped = start_scan({"--wait", name}, env);
    ASSERT_TRUE(stopped.wait_until_asleep_catching(SIGINT, soon));
    stopped.send(SIGINT);
    EXPECT_EQ(stopped.wait(soon), 128 + SIGINT);
    EXPECT_EQ(stopped.next_line(soon), std::nullopt);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

}  // namespace
