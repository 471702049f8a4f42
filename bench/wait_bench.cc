// SPDX-License-Identifier: MIT
// How fast felica_wait sees a card laid on each kind of emulated reader,
// and how much CPU it takes while none comes: wait-calls on the reader, a
// card laid on a while after each wait began, twenty times; then five
// seconds of waiting with no card.
//
//   build-bench/wait_bench [KIND...]    (libnfc, pcsc, rcs380; default all)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pn532_emulator.h"
#include "private_pcscd.h"
#include "rcs380_usb_emulator.h"
#include "wait_calls_driver.h"

namespace {

const std::string card = std::string(EXAMPLES_DIR) + "/commuter.card";

struct reader {
  virtual ~reader() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> environment() const { return {}; }
  virtual void lay() = 0;
  virtual void lift() = 0;
};

struct pn532_reader : reader {
  pn532_emulator emulator{pn532_emulator_options{card}};
  std::string name() const override {
    return "pn532_uart:" + emulator.device();
  }
  void lay() override { emulator.lay_card(); }
  void lift() override { emulator.lift_card(); }
};

struct pcsc_reader : reader {
  private_pcscd pcscd{"SONY FeliCa RC-S300/P"};
  vpcd_card_options options{card, reader_kind::rcs300};
  std::string name() const override { return "pcsc:" + pcscd.slot_name(0); }
  void lay() override { pcscd.insert(0, options); }
  void lift() override { pcscd.remove(0); }
};

struct rcs380_reader : reader {
  rcs380_usb_emulator emulator{rcs380_usb_options{card}};
  std::string name() const override { return emulator.name(); }
  std::vector<std::string> environment() const override {
    std::vector<std::string> env = emulator.environment();
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return env;
  }
  void lay() override { emulator.lay_card(); }
  void lift() override { emulator.lift_card(); }
};

std::unique_ptr<reader> make(const std::string &kind) {
  if (kind == "libnfc") return std::make_unique<pn532_reader>();
  if (kind == "pcsc") return std::make_unique<pcsc_reader>();
  if (kind == "rcs380") return std::make_unique<rcs380_reader>();
  throw std::runtime_error("no reader kind " + kind);
}

long cpu_of(const std::string &line) { return std::stol(line.substr(4)); }

void measure(const std::string &kind) {
  std::unique_ptr<reader> r = make(kind);
  if (kind != "pcsc") r->lift();  // the PC/SC slot starts empty
  wait_calls calls(WAIT_CALLS, r->name(), r->environment());
  std::vector<double> arrivals;
  std::vector<double> after_shown_ms;
  for (int run = 0; run < 20; ++run) {
    calls.send("wait FFFF -1");
    if (calls.line() != "waiting") throw std::runtime_error("no wait");
    // Lay the card at a different point of the polling interval each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 17 * run));
    auto laid = clock_type::now();
    r->lay();  // on PC/SC, returns once pcscd shows the card
    auto shown = clock_type::now();
    std::string result = calls.line();
    std::chrono::duration<double, std::milli> took = clock_type::now() - laid;
    std::chrono::duration<double, std::milli> after_shown =
        clock_type::now() - shown;
    if (result.rfind("card ", 0) != 0) {
      std::string why = kind;
      why += ": no card but ";
      why += result;
      throw std::runtime_error(why);
    }
    arrivals.push_back(took.count());
    after_shown_ms.push_back(after_shown.count());
    r->lift();
  }
  std::sort(arrivals.begin(), arrivals.end());
  std::sort(after_shown_ms.begin(), after_shown_ms.end());
  long before = cpu_of(calls.result("cpu"));
  calls.result("wait FFFF 5000");
  long after = cpu_of(calls.result("cpu"));
  std::printf(
      "%-7s arrival to return: median %6.1f ms, worst %6.1f ms (after the "
      "emulator's own lay: median %6.1f ms, worst %6.1f ms); "
      "CPU while waiting: %.1f ms per second\n",
      kind.c_str(), (arrivals[9] + arrivals[10]) / 2, arrivals.back(),
      (after_shown_ms[9] + after_shown_ms[10]) / 2, after_shown_ms.back(),
      (after - before) / 5.0);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> kinds(argv + 1, argv + argc);
  if (kinds.empty()) kinds = {"libnfc", "pcsc", "rcs380"};
  try {
    for (const std::string &kind : kinds) measure(kind);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "wait_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
