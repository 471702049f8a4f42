// SPDX-License-Identifier: MIT
// The emulated PN532 reader as libnfc's own pn532_uart driver sees it, and
// as raw bytes on its pseudo-terminal: polls, reads, a card that leaves, a
// reader gone silent, and the faults recorded for malformed frames.
#include <gtest/gtest.h>
#include <nfc/nfc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pn532_emulator.h"
#include "pn532_frame.h"
#include "tool_runner.h"

// POSIX has the program declare it.
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string commuter = examples + "/commuter.card";

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const bytes idm = {0x01, 0x01, 0x0A, 0x10,
                   0x8E, 0x1B, 0x62, 0x3C};  // commuter.card's
const bytes pmm = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};
const bytes block_0 = {0x16, 0x01, 0x00, 0x00, 0x35, 0x73, 0xE1, 0x0C,
                       0xE1, 0x0A, 0x4A, 0x04, 0x00, 0x01, 0x13, 0x00};
const bytes block_19 = {0x16, 0x01, 0x00, 0x00, 0x35, 0x69, 0xE1, 0x0A,
                        0xE1, 0x0C, 0x60, 0x06, 0x00, 0x01, 0x00, 0x00};
const bytes suica_poll = {0x00, 0x00, 0x03, 0x00,
                          0x00};  // Polling without its length byte

// Read Without Encryption of one block of one service.
bytes read_command(uint16_t service, uint8_t block) {
  return cat({{0x10, 0x06},
              idm,
              {0x01, static_cast<uint8_t>(service),
               static_cast<uint8_t>(service >> 8), 0x01, 0x80, block}});
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// libnfc with its pn532_uart driver opened on DEVICE.
class reader {
 public:
  explicit reader(const std::string &device) {
    nfc_init(&context_);
    if (context_)
      device_ = nfc_open(context_, ("pn532_uart:" + device).c_str());
  }
  ~reader() {
    if (device_) nfc_close(device_);
    if (context_) nfc_exit(context_);
  }
  reader(const reader &) = delete;
  reader &operator=(const reader &) = delete;
  nfc_device *get() const { return device_; }

 private:
  nfc_context *context_ = nullptr;
  nfc_device *device_ = nullptr;
};

// Readies D as an initiator whose polls give up at once when no card answers.
void ready(nfc_device *d) {
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(nfc_initiator_init(d), 0);
  ASSERT_EQ(nfc_device_set_property_bool(d, NP_INFINITE_SELECT, false), 0);
}

int select_felica(nfc_device *d, const bytes &init, nfc_target *target) {
  const nfc_modulation felica = {NMT_FELICA, NBR_212};
  return nfc_initiator_select_passive_target(d, felica, init.data(),
                                             init.size(), target);
}

// Sends FRAME to the card; its answer, or libnfc's error code in *RESULT.
bytes transceive(nfc_device *d, const bytes &frame, int *result) {
  uint8_t answer[64];
  *result = nfc_initiator_transceive_bytes(d, frame.data(), frame.size(),
                                           answer, sizeof answer, 500);
  return *result > 0 ? bytes(answer, answer + *result) : bytes();
}

// Readies D, selects the card and turns easy framing off, so that frames go
// to the card through InCommunicateThru as they are.
void select_for_raw_frames(nfc_device *d) {
  ready(d);
  nfc_target target;
  ASSERT_EQ(select_felica(d, suica_poll, &target), 1);
  ASSERT_EQ(nfc_device_set_property_bool(d, NP_EASY_FRAMING, false), 0);
}

// --- Polling ----------------------------------------------------------------

struct poll_case {
  const char *name;
  std::string image;
  bytes init;          // the Polling without its length byte
  size_t answer_size;  // POL_RES with its length byte; 0 for no card
};

void PrintTo(const poll_case &c, std::ostream *os) { *os << c.name; }

class Polling : public testing::TestWithParam<poll_case> {};

TEST_P(Polling, AnswersForTheCardsSystemOnly) {
  const poll_case &c = GetParam();
  pn532_emulator emulator({c.image});
  reader r(emulator.device());
  ready(r.get());
  nfc_target target{};
  int found = select_felica(r.get(), c.init, &target);
  if (c.answer_size == 0) {
    EXPECT_EQ(found, 0);
  } else {
    ASSERT_EQ(found, 1);
    EXPECT_EQ(target.nti.nfi.szLen, c.answer_size);
    EXPECT_EQ(bytes(target.nti.nfi.abtId, target.nti.nfi.abtId + 8), idm);
    EXPECT_EQ(bytes(target.nti.nfi.abtPad, target.nti.nfi.abtPad + 8), pmm);
    if (c.answer_size == 20) {
      EXPECT_EQ(bytes(target.nti.nfi.abtSysCode, target.nti.nfi.abtSysCode + 2),
                bytes({0x00, 0x03}));
    }
  }
  EXPECT_EQ(emulator.polls_answered(), found);
  EXPECT_EQ(joined(emulator.faults()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Polling,
    testing::Values(
        poll_case{"suica_code", commuter, suica_poll, 18},
        poll_case{"system_code_request",
                  commuter,
                  {0x00, 0xFF, 0xFF, 0x01, 0x00},
                  20},
        poll_case{
            "wildcard_byte", commuter, {0x00, 0x00, 0xFF, 0x00, 0x0F}, 18},
        poll_case{"other_code", commuter, {0x00, 0xFE, 0x00, 0x00, 0x00}, 0},
        poll_case{"card_of_other_system", TEST_DATA_DIR "/other-system.card",
                  suica_poll, 0},
        poll_case{"empty_reader",
                  examples + "/empty-reader.card",
                  {0x00, 0xFF, 0xFF, 0x00, 0x00},
                  0}),
    [](const testing::TestParamInfo<poll_case> &info) {
      return std::string(info.param.name);
    });

// With infinite select on, as nfc_initiator_init leaves it, the chip polls
// until a card answers: with no card the select times out.
TEST(InfiniteSelect, KeepsPollingUntilTheHostGivesUp) {
  pn532_emulator emulator({TEST_DATA_DIR "/other-system.card"});
  reader r(emulator.device());
  ASSERT_NE(r.get(), nullptr);
  ASSERT_EQ(nfc_initiator_init(r.get()), 0);
  EXPECT_EQ(select_felica(r.get(), suica_poll, nullptr), NFC_ETIMEOUT);
  ASSERT_EQ(nfc_device_set_property_bool(r.get(), NP_INFINITE_SELECT, false),
            0);
  EXPECT_EQ(select_felica(r.get(), suica_poll, nullptr), 0);
  EXPECT_EQ(joined(emulator.faults()), "");
}

// --- Read Without Encryption -------------------------------------------------

struct read_case {
  const char *name;
  uint16_t service;
  uint8_t block;
  bytes answer;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

class Reading : public testing::TestWithParam<std::tuple<read_case, bool>> {};

// Through InCommunicateThru (easy framing off) and InDataExchange (on).
TEST_P(Reading, AnswersAsTheCard) {
  const auto &[c, easy_framing] = GetParam();
  pn532_emulator emulator({commuter});
  reader r(emulator.device());
  ready(r.get());
  ASSERT_EQ(select_felica(r.get(), suica_poll, nullptr), 1);
  ASSERT_EQ(
      nfc_device_set_property_bool(r.get(), NP_EASY_FRAMING, easy_framing), 0);
  int result;
  EXPECT_EQ(transceive(r.get(), read_command(c.service, c.block), &result),
            c.answer);
  EXPECT_EQ(emulator.reads_served(), c.answer.size() == 29 ? 1 : 0);
  EXPECT_EQ(joined(emulator.faults()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Reading,
    testing::Combine(
        testing::Values(
            read_case{"block_0", 0x090F, 0,
                      cat({{0x1D, 0x07}, idm, {0x00, 0x00, 0x01}, block_0})},
            read_case{"block_19", 0x090F, 19,
                      cat({{0x1D, 0x07}, idm, {0x00, 0x00, 0x01}, block_19})},
            read_case{"block_not_held", 0x090F, 20,
                      cat({{0x0C, 0x07}, idm, {0x01, 0xA8}})},
            read_case{"other_service", 0x008B, 0,
                      cat({{0x0C, 0x07}, idm, {0x01, 0xA6}})}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<read_case, bool>> &info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_easy_framing" : "_raw");
    });

// After its leave-after reads the card is gone: reads time out in the chip
// and polls find nothing.
TEST(LeavingCard, IsGoneAfterItsReads) {
  std::string image = temp_path("leaving.card");
  write_file(image, read_file(commuter) + "leave-after 2\n");
  pn532_emulator emulator({image});
  reader r(emulator.device());
  select_for_raw_frames(r.get());
  int result;
  for (uint8_t block : {0, 19}) {
    transceive(r.get(), read_command(0x090F, block), &result);
    EXPECT_EQ(result, 29);
  }
  transceive(r.get(), read_command(0x090F, 1), &result);
  EXPECT_EQ(result, NFC_ERFTRANS);
  EXPECT_EQ(select_felica(r.get(), suica_poll, nullptr), 0);
  EXPECT_EQ(emulator.reads_served(), 2);
  EXPECT_EQ(joined(emulator.faults()), "");
  unlink(image.c_str());
}

// --- The device gone silent
// ---------------------------------------------------

TEST(SilentDevice, StopsAnsweringAfterItsReads) {
  pn532_emulator_options options{commuter};
  options.silent_after_reads = 1;
  pn532_emulator emulator(options);
  reader r(emulator.device());
  select_for_raw_frames(r.get());
  int result;
  transceive(r.get(), read_command(0x090F, 0), &result);
  EXPECT_EQ(result, 29);
  transceive(r.get(), read_command(0x090F, 1), &result);
  EXPECT_EQ(result, NFC_ETIMEOUT);  // not even an ACK
  EXPECT_EQ(joined(emulator.faults()), "");
}

TEST(MuteDevice, CannotBeOpened) {
  pn532_emulator_options options{commuter};
  options.mute = true;
  pn532_emulator emulator(options);
  reader r(emulator.device());
  EXPECT_EQ(r.get(), nullptr);
  EXPECT_EQ(joined(emulator.faults()), "");
}

// --- Malformed FeliCa frames
// ----------------------------------------------------

struct felica_fault_case {
  const char *name;
  bytes frame;
  const char *fault;  // words of the one fault recorded
};

void PrintTo(const felica_fault_case &c, std::ostream *os) { *os << c.name; }

class MalformedFelicaFrame : public testing::TestWithParam<felica_fault_case> {
};

TEST_P(MalformedFelicaFrame, IsRecordedAndLeftUnanswered) {
  const felica_fault_case &c = GetParam();
  pn532_emulator emulator({commuter});
  reader r(emulator.device());
  select_for_raw_frames(r.get());
  int result;
  transceive(r.get(), c.frame, &result);
  EXPECT_EQ(result, NFC_ERFTRANS);  // the chip timed out waiting for the card
  std::vector<std::string> faults = emulator.faults();
  ASSERT_EQ(faults.size(), 1u) << joined(faults);
  EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
  EXPECT_EQ(emulator.reads_served(), 0);
}

const bytes other_idm = {0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3D};

INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedFelicaFrame,
    testing::Values(
        felica_fault_case{
            "length_byte",
            cat({{0x11, 0x06}, idm, {0x01, 0x0F, 0x09, 0x01, 0x80, 0x00}}),
            "length byte does not match the frame's 16 bytes"},
        felica_fault_case{"unknown_command", cat({{0x0A, 0x0E}, idm}),
                          "unknown command code 0E"},
        felica_fault_case{"other_idm",
                          cat({{0x10, 0x06},
                               other_idm,
                               {0x01, 0x0F, 0x09, 0x01, 0x80, 0x00}}),
                          "IDm 01 01 0A 10 8E 1B 62 3D is not the card's"},
        felica_fault_case{"no_services",
                          cat({{0x0D, 0x06}, idm, {0x00, 0x01, 0x80}}),
                          "0 services instead of 1 to 16"},
        felica_fault_case{
            "element_of_a_service_not_listed",
            cat({{0x12, 0x06},
                 idm,
                 {0x01, 0x0F, 0x09, 0x02, 0x80, 0x00, 0x81, 0x01}}),
            "names service 1"},
        felica_fault_case{
            "three_byte_element_cut",
            cat({{0x10, 0x06}, idm, {0x01, 0x0F, 0x09, 0x01, 0x00, 0x00}}),
            "block list element cut"},
        felica_fault_case{"trailing_byte",
                          cat({{0x11, 0x06},
                               idm,
                               {0x01, 0x0F, 0x09, 0x01, 0x80, 0x00, 0x00}}),
                          "does not fill the frame"},
        felica_fault_case{"short_polling",
                          {0x05, 0x00, 0xFF, 0xFF, 0x00},
                          "Polling of 5 bytes"},
        felica_fault_case{"polling_time_slot",
                          {0x06, 0x00, 0xFF, 0xFF, 0x00, 0x02},
                          "time slot 02"}),
    [](const testing::TestParamInfo<felica_fault_case> &info) {
      return std::string(info.param.name);
    });

// --- PN532 frames as raw bytes on the pseudo-terminal
// ---------------------------

const bytes wake_up = {0x55, 0x55, 0x00, 0x00, 0x00};
const bytes get_firmware_version = {0x00, 0x00, 0xFF, 0x02, 0xFE,
                                    0xD4, 0x02, 0x2A, 0x00};
const bytes firmware_version = {0x00, 0x00, 0xFF, 0x06, 0xFA, 0xD5, 0x03,
                                0x32, 0x01, 0x06, 0x07, 0xE8, 0x00};
const bytes ack = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Writes SENT to DEVICE and returns what comes back: everything that arrives
// until EXPECTED bytes are in, and then for a little while longer.
bytes exchange_raw(const std::string &device, const bytes &sent,
                   size_t expected) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, sent.data(), sent.size()),
            static_cast<ssize_t>(sent.size()));
  bytes got;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(5);  // only a hang
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (got.size() >= expected)
      deadline = std::min(deadline, now + std::chrono::milliseconds(100));
    if (now >= deadline) break;
    pollfd p = {fd, POLLIN, 0};
    int wait =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - now)
                             .count()) +
        1;
    if (poll(&p, 1, wait) <= 0) continue;
    uint8_t buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  close(fd);
  return got;
}

struct raw_case {
  const char *name;
  bytes sent;
  bytes reply;
  const char *fault;  // words of the one fault recorded, or null for none
};

void PrintTo(const raw_case &c, std::ostream *os) { *os << c.name; }

class RawFrames : public testing::TestWithParam<raw_case> {};

// Each case ends in a sound GetFirmwareVersion, so that all before it has
// been taken in when its answer comes.
TEST_P(RawFrames, AnswerOrRecordAFault) {
  const raw_case &c = GetParam();
  pn532_emulator emulator({commuter});
  EXPECT_EQ(exchange_raw(emulator.device(), c.sent, c.reply.size()), c.reply);
  std::vector<std::string> faults = emulator.faults();
  if (!c.fault) {
    EXPECT_EQ(joined(faults), "");
  } else {
    ASSERT_EQ(faults.size(), 1u) << joined(faults);
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RawFrames,
    testing::Values(
        raw_case{"sound", cat({wake_up, get_firmware_version}),
                 cat({ack, firmware_version}), nullptr},
        raw_case{"nack_repeats_the_answer",
                 cat({wake_up,
                      get_firmware_version,
                      {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}}),
                 cat({ack, firmware_version, firmware_version}), nullptr},
        raw_case{"abort_is_harmless", cat({wake_up, ack, get_firmware_version}),
                 cat({ack, firmware_version}), nullptr},
        raw_case{"no_wake_up",
                 cat({get_firmware_version, wake_up, get_firmware_version}),
                 cat({ack, firmware_version}), "sent to the sleeping chip"},
        raw_case{
            "asleep_after_power_down",
            cat({wake_up,
                 {0x00, 0x00, 0xFF, 0x03, 0xFD, 0xD4, 0x16, 0xF0, 0x26, 0x00},
                 get_firmware_version,
                 wake_up,
                 get_firmware_version}),
            cat({ack,
                 {0x00, 0x00, 0xFF, 0x03, 0xFD, 0xD5, 0x17, 0x00, 0x14, 0x00},
                 ack,
                 firmware_version}),
            "sent to the sleeping chip"},
        raw_case{"bad_lcs",
                 cat({wake_up,
                      {0x00, 0x00, 0xFF, 0x02, 0xFD, 0xD4, 0x02, 0x2A, 0x00},
                      get_firmware_version}),
                 cat({ack, firmware_version}), "LCS FD does not match LEN 02"},
        raw_case{"bad_dcs",
                 cat({wake_up,
                      {0x00, 0x00, 0xFF, 0x02, 0xFE, 0xD4, 0x02, 0x2B, 0x00},
                      get_firmware_version}),
                 cat({ack, firmware_version}), "DCS 2B does not match"},
        raw_case{"chip_to_host_tfi",
                 cat({wake_up,
                      {0x00, 0x00, 0xFF, 0x02, 0xFE, 0xD5, 0x02, 0x29, 0x00},
                      get_firmware_version}),
                 cat({ack, firmware_version}), "TFI D5 instead of D4"},
        raw_case{"stray_byte", cat({wake_up, {0x42}, get_firmware_version}),
                 cat({ack, firmware_version}), "stray byte 42"},
        raw_case{"unknown_command",
                 cat({wake_up,
                      {0x00, 0x00, 0xFF, 0x02, 0xFE, 0xD4, 0x60, 0xCC, 0x00},
                      get_firmware_version}),
                 cat({ack, error_frame, ack, firmware_version}),
                 "command 60: unknown command"}),
    [](const testing::TestParamInfo<raw_case> &info) {
      return std::string(info.param.name);
    });

// --- The pn532-emulator program
// ------------------------------------------------

struct program_case {
  const char *name;
  bool malformed_frame;  // sends one
  bool by_signal;        // ended by SIGTERM rather than the end of its input
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class Program : public testing::TestWithParam<program_case> {};

// Serves on the path of its first output line until told to end, then lists
// the faults and exits 1 if there were any.
TEST_P(Program, ServesUntilToldToEnd) {
  const program_case &c = GetParam();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string err_path = temp_path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = PN532_EMULATOR_PROGRAM;
  std::vector<char *> argv = {program.data(),
                              const_cast<char *>(commuter.c_str()), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                        environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);

  FILE *output = fdopen(out[0], "r");
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  std::string device(line);
  ASSERT_EQ(device.back(), '\n');
  device.pop_back();
  {
    reader r(device);
    select_for_raw_frames(r.get());
    int result;
    transceive(
        r.get(),
        c.malformed_frame ? cat({{0x0A, 0x0E}, idm}) : read_command(0x090F, 0),
        &result);
    EXPECT_EQ(result, c.malformed_frame ? NFC_ERFTRANS : 29);
  }
  if (c.by_signal)
    kill(pid, SIGTERM);  // its input stays open until it has ended
  else
    close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (c.by_signal) close(in[1]);
  EXPECT_EQ(std::fgetc(output), EOF);  // nothing more on standard output
  std::fclose(output);
  ASSERT_TRUE(WIFEXITED(status));
  std::string err = read_file(err_path);
  unlink(err_path.c_str());
  if (c.malformed_frame) {
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err,
              "FeliCa frame: unknown command code 0E in 0A 0E 01 01 0A 10 8E "
              "1B 62 3C\n");
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Program,
    testing::Values(program_case{"clean_until_end_of_input", false, false},
                    program_case{"fault_until_sigterm", true, true}),
    [](const testing::TestParamInfo<program_case> &info) {
      return std::string(info.param.name);
    });

}  // namespace
