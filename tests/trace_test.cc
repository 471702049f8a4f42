// SPDX-License-Identifier: MIT
// The trace that PASORI_TRACE asks for: what it writes, how it guards the
// card's number and history it holds, and that a trace which cannot be
// written never costs the listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tool_runner.h"
#include "trace.h"
#include "trace_file.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

// Opens the trace that PASORI_TRACE=PATH asks for, its file at once; ERR
// gets what went to standard error meanwhile.
pasori_trace *open_trace(const std::string &path, std::string *err) {
  setenv("PASORI_TRACE", path.c_str(), 1);
  testing::internal::CaptureStderr();
  pasori_trace *trace = trace_open_from_environment();
  trace_open_file(trace, nullptr);
  *err = testing::internal::GetCapturedStderr();
  unsetenv("PASORI_TRACE");
  return trace;
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Trace, LinesOfBothWaysInHexWithTheTime) {
  std::string path = temp_path("both.trace");
  std::string err;
  pasori_trace *trace = open_trace(path, &err);
  ASSERT_NE(trace, nullptr);
  const uint8_t command[] = {0xD6, 0x2A, 0x01};
  const uint8_t answer[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  trace_note(trace, "polling for system %04X\n", 3);
  trace_sent(trace, command, sizeof command);
  trace_received(trace, answer, sizeof answer);
  trace_failure(trace, "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT");
  trace_close(trace);
  EXPECT_EQ(err, "");

  std::string text = read_file(path);
  const std::regex shape(
      "# polling for system 0003\\\\x0A\n"
      "[0-9]+\\.[0-9]{3} > D6 2A 01\n"
      "[0-9]+\\.[0-9]{3} < 00 00 FF 00 FF 00\n"
      "[0-9]+\\.[0-9]{3} ! libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  // The tests' replay reads it back as it was written.
  std::vector<trace_step> steps = read_trace_file(path);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].data, std::vector<uint8_t>(command, command + 3));
  EXPECT_EQ(steps[1].data, std::vector<uint8_t>(answer, answer + 6));
  EXPECT_EQ(steps[2].failure, "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT");
  EXPECT_EQ(mode_of(path), 0600u);
  unlink(path.c_str());
}

// What is traced before the file is opened (the reader's open) is held and
// written first, in its order.
TEST(Trace, WhatCameBeforeTheFileIsWrittenFirst) {
  std::string path = temp_path("held.trace");
  setenv("PASORI_TRACE", path.c_str(), 1);
  pasori_trace *trace = trace_open_from_environment();
  unsetenv("PASORI_TRACE");
  ASSERT_NE(trace, nullptr);
  trace_note(trace, "before");
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "opened before the reader";
  trace_open_file(trace, nullptr);
  trace_note(trace, "after");
  trace_close(trace);
  EXPECT_EQ(read_file(path), "# before\n# after\n");
  unlink(path.c_str());
}

// The trace holds the card's IDm and history: its owner alone may read it,
// whatever mode a file already there had, and what it held is gone.
TEST(Trace, FileIsItsOwnersAloneAlsoWhenItWasThere) {
  std::string path = temp_path("wide.trace");
  write_file(path, "what an older run wrote\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  std::string err;
  pasori_trace *trace = open_trace(path, &err);
  ASSERT_NE(trace, nullptr);
  trace_close(trace);
  EXPECT_EQ(err, "");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), "");
  unlink(path.c_str());
}

// A link planted where the trace goes is not followed: nothing is written
// through it, and one line says so.
TEST(Trace, SymbolicLinkIsNotFollowed) {
  std::string target = temp_path("target");
  std::string link = temp_path("link.trace");
  write_file(target, "someone else's file\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string err;
  pasori_trace *trace = open_trace(link, &err);
  trace_note(trace, "nothing of this is written");
  trace_close(trace);
  EXPECT_EQ(read_file(target), "someone else's file\n");
  EXPECT_EQ(err, "pasori: " + link +
                     ": cannot write the trace that PASORI_TRACE asks for: a "
                     "symbolic link, which is not followed\n");
  unlink(link.c_str());
  unlink(target.c_str());
}

// Unset or empty, nothing is traced, and every call takes the null trace.
TEST(Trace, NothingUnlessAsked) {
  unsetenv("PASORI_TRACE");
  EXPECT_EQ(trace_open_from_environment(), nullptr);
  setenv("PASORI_TRACE", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(trace_open_from_environment(), nullptr);
  unsetenv("PASORI_TRACE");
  const uint8_t byte = 0;
  trace_sent(nullptr, &byte, 1);
  trace_received(nullptr, &byte, 1);
  trace_failure(nullptr, "x");
  trace_note(nullptr, "x");
  trace_close(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The tool as a user runs it: a trace that cannot be written costs one line
// on standard error, and the listing and exit status are as ever.
TEST(Trace, UnwritableTraceLeavesTheListingAlone) {
  std::string path = "/nonexistent/folder/run.trace";
  tool_result r = run_tool(SUICA_HISTORY_TOOL, {examples + "/commuter.card"},
                           {"PASORI_TRACE=" + path});
  EXPECT_EQ(r.out, read_file(data + "/commuter.out"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "pasori: " + path +
                ": cannot write the trace that PASORI_TRACE asks for: No such "
                "file or directory\n");
}

}  // namespace
