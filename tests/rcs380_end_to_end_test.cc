// SPDX-License-Identifier: MIT
// The built tool on an emulated Sony RC-S380 on USB: libusb's own Linux code
// finds it, opens it and talks to it through usbfs requests that a umockdev
// testbed hands to the emulated reader.  The tool runs unchanged, as a user
// would run it with the reader plugged in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "felica_calls_script.h"
#include "rcs380_usb_emulator.h"
#include "reader_cards.h"
#include "tool_runner.h"
#include "trace_file.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

struct reader_run {
  tool_result result;
  double seconds;  // from start to exit, the tool's one-second wait included
  std::vector<std::string> faults;  // what the emulated reader could not take
  bool claimed;                     // the interface was left claimed
  bool port100_driver;              // the kernel's driver holds it at the end
  long reads_heard;                 // read commands that reached the card
};

// Runs the tool with ARGS on an emulated reader made with OPTIONS.
reader_run list_on_reader(const rcs380_usb_options &options,
                          const std::vector<std::string> &args,
                          std::vector<std::string> env = {}) {
  rcs380_usb_emulator reader(options);
  std::vector<std::string> all_env = reader.environment();
  all_env.insert(all_env.end(), env.begin(), env.end());
  auto start = std::chrono::steady_clock::now();
  tool_result result = run_tool(SUICA_HISTORY_TOOL, args, all_env);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {result,
          took.count(),
          reader.faults(),
          reader.claimed(),
          reader.port100_driver(),
          reader.reads_heard()};
}

const std::string commuter_out = read_file(data + "/commuter.out");

class Emulated : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  }
};

class OnReader : public Emulated,
                 public testing::WithParamInterface<card_case> {};

TEST_P(OnReader, ListsExactlyAsTheCardImageBackendDoes) {
  const card_case &c = GetParam();
  reader_run run = list_on_reader({c.image}, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, c.expected);
  EXPECT_EQ(run.result.out, run_tool(SUICA_HISTORY_TOOL, {c.image}).out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
  EXPECT_FALSE(run.claimed);
}

INSTANTIATE_TEST_SUITE_P(Cards, OnReader,
                         testing::ValuesIn(reader_card_cases()),
                         [](const testing::TestParamInfo<card_case> &info) {
                           return std::string(info.param.name);
                         });

// How the reader is named, and which reader it is.
struct name_case {
  const char *name;
  rcs380_usb_options options;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class Named : public Emulated, public testing::WithParamInterface<name_case> {};

TEST_P(Named, IsFoundAndListed) {
  const name_case &c = GetParam();
  reader_run run = list_on_reader(c.options, c.args, c.env);
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

rcs380_usb_options commuter_on(uint16_t product, int bus, int address,
                               uint8_t in, uint8_t out) {
  rcs380_usb_options o{examples + "/commuter.card"};
  o.product = product;
  o.bus = bus;
  o.address = address;
  o.in_endpoint = in;
  o.out_endpoint = out;
  return o;
}

const rcs380_usb_options rcs380_s = commuter_on(0x06C1, 1, 5, 0x81, 0x02);
// The RC-S380/P, with other endpoints: they are read from the descriptors.
const rcs380_usb_options rcs380_p = commuter_on(0x06C3, 3, 17, 0x83, 0x04);

INSTANTIATE_TEST_SUITE_P(
    Names, Named,
    testing::Values(
        name_case{"rcs380_s_first_found", rcs380_s, {"rcs380_usb"}, {}},
        name_case{"rcs380_p_first_found", rcs380_p, {"rcs380_usb:"}, {}},
        name_case{
            "rcs380_s_by_bus_and_device", rcs380_s, {"rcs380_usb:001:005"}, {}},
        name_case{
            "rcs380_p_by_bus_and_device", rcs380_p, {"rcs380_usb:3:17"}, {}},
        // With no name, the search finds it: no libnfc device is configured
        // and libusb sees nothing but the testbed.
        name_case{"no_argument", rcs380_s, {}, {"PASORI_READER="}},
        name_case{
            "reader_variable", rcs380_p, {}, {"PASORI_READER=rcs380_usb"}}),
    [](const testing::TestParamInfo<name_case> &info) {
      return std::string(info.param.name);
    });

// A reader that cannot be used: "error", status 255, and one line.
struct refusal_case {
  const char *name;
  rcs380_usb_options options;
  std::string reader;
  std::string line;  // the whole of standard error
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class Refused : public Emulated,
                public testing::WithParamInterface<refusal_case> {};

TEST_P(Refused, SaysWhyInOneLine) {
  const refusal_case &c = GetParam();
  reader_run run = list_on_reader(c.options, {c.reader});
  EXPECT_EQ(run.result.out, "error\n");
  EXPECT_EQ(run.result.status, 255);
  EXPECT_EQ(run.result.err, "pasori: " + c.line + "\n");
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_EQ(run.faults, std::vector<std::string>{});
  EXPECT_FALSE(run.claimed);
}

rcs380_usb_options mute() {
  rcs380_usb_options o = rcs380_s;
  o.mute = true;
  return o;
}
rcs380_usb_options held() {
  rcs380_usb_options o = rcs380_s;
  o.held = true;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Refused,
    testing::Values(
        refusal_case{"never_answers", mute(), "rcs380_usb",
                     "rcs380_usb:001:005: cannot open the reader: the reader "
                     "does not answer"},
        refusal_case{"held_by_another_program", held(), "rcs380_usb:001:005",
                     "rcs380_usb:001:005: cannot open the reader: another "
                     "program holds it"},
        refusal_case{"no_such_device", rcs380_s, "rcs380_usb:001:006",
                     "rcs380_usb:001:006: no Sony RC-S380 at bus 001 device "
                     "006 on USB"},
        refusal_case{"not_a_reader_name", rcs380_s, "rcs380_usb:1",
                     "rcs380_usb:1: not a reader name: use rcs380_usb for the "
                     "first Sony RC-S380 on USB, or rcs380_usb:BUS:DEVICE as "
                     "lsusb shows them, e.g. rcs380_usb:001:005"}),
    [](const testing::TestParamInfo<refusal_case> &info) {
      return std::string(info.param.name);
    });

// Unplugged after seven reads: those lines stand, the listing ends at once
// and closing does not wait on the missing reader.
TEST_F(Emulated, UnpluggedMidListingEndsTheListingAtOnce) {
  rcs380_usb_options options = rcs380_s;
  options.unplug_after_reads = 7;
  reader_run run = list_on_reader(options, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, first_lines(commuter_out, 8));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

// The kernel's port100 driver holds the reader: the library takes it off for
// the listing and gives it back when it closes the reader.
TEST_F(Emulated, KernelDriverIsDetachedAndGivenBack) {
  rcs380_usb_options options = rcs380_s;
  options.port100_driver = true;
  reader_run run = list_on_reader(options, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
  EXPECT_TRUE(run.port100_driver);
}

TEST_F(Emulated, NoPermissionNamesTheUdevRule) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device node";
  rcs380_usb_options options = rcs380_s;
  options.no_permission = true;
  reader_run run = list_on_reader(options, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, "error\n");
  EXPECT_EQ(run.result.status, 255);
  EXPECT_EQ(run.result.err,
            "pasori: rcs380_usb:001:005: cannot open the reader: no permission "
            "to use it: the udev rule 70-pasori.rules (package libpasori1, or "
            "packaging/70-pasori.rules in /lib/udev/rules.d) gives it to the "
            "user at the seat and the plugdev group (sudo adduser \"$USER\" "
            "plugdev, then log in again); then plug the reader in again\n");
}

// Retries only where the air failed (reader_cards.h).
class Retry : public Emulated,
              public testing::WithParamInterface<retry_case> {};

TEST_P(Retry, OnlyWhereTheAirFailed) {
  rcs380_usb_options options = rcs380_s;
  options.lost_answer = GetParam().lost_answer;
  options.corrupt_answer = GetParam().corrupt_answer;
  reader_run run = list_on_reader(options, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
  EXPECT_EQ(run.reads_heard, GetParam().reads_heard);
}

INSTANTIATE_TEST_SUITE_P(Reads, Retry, testing::ValuesIn(retry_cases()),
                         [](const testing::TestParamInfo<retry_case> &info) {
                           return std::string(info.param.name);
                         });

// A run killed in the middle of a read left its answer queued in the
// reader; the next run drains it and lists in full.
TEST_F(Emulated, LeftoverOfAKilledRunIsDrained) {
  rcs380_usb_options options = rcs380_s;
  options.leftover = true;
  reader_run run = list_on_reader(options, {"rcs380_usb"});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.faults, std::vector<std::string>{});
}

// PASORI_TRACE: every frame both ways, owner-only, and the listing as ever.
TEST_F(Emulated, TraceHoldsEveryFrameBothWays) {
  std::string path = temp_path("rcs380.trace");
  reader_run run =
      list_on_reader(rcs380_s, {"rcs380_usb"}, {"PASORI_TRACE=" + path});
  EXPECT_EQ(run.result.out, commuter_out);
  EXPECT_EQ(run.result.err, "");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<trace_step> steps = read_trace_file(path);
  unlink(path.c_str());
  ASSERT_FALSE(steps.empty());
  const std::vector<uint8_t> ack = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  EXPECT_EQ(steps.front().direction, '>');
  EXPECT_EQ(steps.front().data, ack) << "the ACK that opens the session";
  // The drain at open waits for leftovers in vain.
  EXPECT_EQ(steps.at(1).failure, "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT");
  long sent = 0;
  long received = 0;
  for (const trace_step &step : steps) {
    sent += step.direction == '>';
    received += step.direction == '<';
  }
  // Start 3 commands, RF set-up 3, Polling, 21 reads, RF off: each sent and
  // answered with an ACK and a frame; and the ACKs that open and close.
  EXPECT_EQ(sent, 29 + 2);
  EXPECT_EQ(received, 29 * 2);
}

// The library's FeliCa calls through the emulated reader (calls_cases).
class Calls : public testing::TestWithParam<calls_case> {
 protected:
  void SetUp() override {
    std::string why;
    if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  }
};

TEST_P(Calls, AnswerAsTheCardFileDoes) {
  const calls_case &c = GetParam();
  rcs380_usb_options options{c.image};
  options.lost_answer = c.lost_answer;
  rcs380_usb_emulator reader(options);
  std::vector<std::string> args = {"rcs380_usb"};
  args.insert(args.end(), c.script.begin(), c.script.end());
  tool_result result = run_tool(FELICA_CALLS, args, reader.environment());
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(reader.faults(), std::vector<std::string>{});
  EXPECT_EQ(reader.reads_heard(), c.reads_heard);
}

INSTANTIATE_TEST_SUITE_P(Script, Calls, testing::ValuesIn(calls_cases()),
                         [](const testing::TestParamInfo<calls_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
