// SPDX-License-Identifier: MIT
// Recorded conversations with an RC-S380 (tests/traces/rcs380-*.trace, in
// the form PASORI_TRACE writes) replayed through the library's Port-100
// code behind its transport seam: every frame the code sends must be the
// recorded one, in the recorded order, the reader's side answers from the
// recording, and the listing must be the expected one.  A trace that a user
// sends becomes one more file and one more row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pn532_frame.h"
#include "port100_carrier.h"
#include "port100_session.h"
#include "tool_runner.h"
#include "trace_file.h"

namespace {

const std::string traces = TRACES_DIR;
const std::string data_dir = TEST_DATA_DIR;

// The reader of a recording.  A send must match the next recorded '>'
// line; a receive takes the next '<' line, or the next '!' line as the
// failure it names.  Whatever does not match is a mismatch, and the replay
// stops there.
struct replay {
  std::vector<trace_step> steps;
  size_t next = 0;
  std::vector<std::string> mismatches;

  port100_transport transport() { return {this, send, receive}; }

  // The next step, if it goes DIRECTION; else records why not.
  const trace_step *take(bool sending, const std::string &what) {
    if (!mismatches.empty()) return nullptr;
    if (next == steps.size()) {
      mismatches.push_back(what + " after the end of the recording");
      return nullptr;
    }
    const trace_step &step = steps[next];
    if ((step.direction == '>') != sending) {
      mismatches.push_back("line " + std::to_string(step.line) + ": " + what +
                           " where the recording has " + step.direction);
      return nullptr;
    }
    ++next;
    return &step;
  }

  static port100_io send(void *c, const uint8_t *data, size_t size, unsigned) {
    auto &r = *static_cast<replay *>(c);
    std::vector<uint8_t> sent(data, data + size);
    const trace_step *step = r.take(true, "sent " + hex(sent));
    if (!step) return port100_io::failed;
    if (step->data != sent) {
      r.mismatches.push_back("line " + std::to_string(step->line) + ": sent " +
                             hex(sent) + ", recorded " + hex(step->data));
      return port100_io::failed;
    }
    return port100_io::ok;
  }

  static port100_io receive(void *c, uint8_t *data, size_t capacity,
                            size_t *size, unsigned) {
    auto &r = *static_cast<replay *>(c);
    *size = 0;
    const trace_step *step = r.take(false, "a receive");
    if (!step) return port100_io::failed;
    if (step->direction == '!') {
      if (step->failure.find("LIBUSB_ERROR_TIMEOUT") != std::string::npos)
        return port100_io::timeout;
      if (step->failure.find("LIBUSB_ERROR_NO_DEVICE") != std::string::npos)
        return port100_io::gone;
      return port100_io::failed;
    }
    if (step->data.size() > capacity) return port100_io::failed;
    std::memcpy(data, step->data.data(), step->data.size());
    *size = step->data.size();
    return port100_io::ok;
  }
};

std::string list(port100_session &s) {
  felica_carrier carrier = carrier_of(s);
  return list_through(carrier);
}

struct replay_case {
  const char *name;
  std::string trace;
  size_t lines;  // of tests/data/commuter.out, its header included
};

void PrintTo(const replay_case &c, std::ostream *os) { *os << c.name; }

class Recorded : public testing::TestWithParam<replay_case> {};

TEST_P(Recorded, ConversationReplaysFrameForFrame) {
  const replay_case &c = GetParam();
  replay r;
  r.steps = read_trace_file(traces + "/" + c.trace);
  ASSERT_FALSE(r.steps.empty());
  port100_session s{};
  ASSERT_EQ(port100_start(s, r.transport()), port100_status::ok)
      << testing::PrintToString(r.mismatches);
  ASSERT_EQ(port100_setup_rf(s), port100_status::ok)
      << testing::PrintToString(r.mismatches);
  std::string listing = list(s);
  port100_stop(s);
  EXPECT_EQ(r.mismatches, std::vector<std::string>{});
  EXPECT_EQ(r.next, r.steps.size()) << "recorded steps left unplayed";
  EXPECT_EQ(listing,
            first_lines(read_file(data_dir + "/commuter.out"), c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    Traces, Recorded,
    testing::Values(
        replay_case{"commuter", "rcs380-commuter.trace", 21},
        replay_case{"silent_once", "rcs380-silent-once.trace", 21},
        replay_case{"crc_once", "rcs380-crc-once.trace", 21},
        replay_case{"leftover_at_open", "rcs380-leftover.trace", 21},
        replay_case{"reader_refuses", "rcs380-reader-refuses.trace", 4}),
    [](const testing::TestParamInfo<replay_case> &info) {
      return std::string(info.param.name);
    });

}  // namespace
