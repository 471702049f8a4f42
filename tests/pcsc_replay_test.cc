// SPDX-License-Identifier: MIT
// Recorded conversations with PC/SC readers (tests/traces/, in the form
// that PASORI_TRACE writes) replayed through the PC/SC protocol code: every
// command it sends must be the recorded one, every recorded step must be
// played, and the listing must be the expected one.  A trace that a user
// sends becomes one more row.
#include <gtest/gtest.h>

#include <string>

#include "replayed_reader.h"
#include "tool_runner.h"

namespace {

const std::string traces = TRACES_DIR;
const std::string commuter_out =
    read_file(std::string(TEST_DATA_DIR) + "/commuter.out");

struct replay_case {
  const char *trace;
  const char *reader;    // as pcscd named it
  std::string expected;  // what the tool lists
};

const replay_case cases[] = {
    {"rcs300-commuter", "SONY FeliCa RC-S300/P (0201504) 00 00", commuter_out},
    {"rcs300-air-fails-once", "SONY FeliCa RC-S300/P (0201504) 00 00",
     commuter_out},
    {"rcs300-card-leaves", "SONY FeliCa RC-S300/P (0201504) 00 00",
     first_lines(commuter_out, 6)},
    {"rcs300-refuses", "SONY FeliCa RC-S300/P (0201504) 00 00", ""},
    {"acr1252u-commuter", "ACS ACR1252 Reader [ACR1252 Reader PICC] 00 00",
     commuter_out},
    {"acr1252u-no-length-byte",
     "ACS ACR1252 Reader [ACR1252 Reader PICC] 00 00", commuter_out},
    {"acr122u-commuter", "ACS ACR122U PICC Interface 00 00", commuter_out},
    {"transparent-commuter", "Example Contactless Reader 00 00", commuter_out},
    {"storage-probe", "Example Storage Card Reader 00 00", commuter_out},
};

class Replay : public testing::TestWithParam<replay_case> {};

TEST_P(Replay, SendsWhatWasRecordedAndListsTheCard) {
  const replay_case &c = GetParam();
  replayed_reader reader(read_trace_file(traces + "/" + c.trace + ".trace"));
  EXPECT_EQ(list_over(reader.transport(), c.reader), c.expected);
  EXPECT_EQ(reader.mismatches(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Traces, Replay, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<replay_case> &info) {
                           std::string name = info.param.trace;
                           for (char &ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
