// SPDX-License-Identifier: MIT
// The calls of libpasori 1.1 that need no reader's protocol, in one process
// on card files: the card's IDm and PMm, and the message handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "pasori.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

std::string hex(const uint8_t *bytes) {
  std::string text;
  char pair[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

struct id_case {
  const char *name;
  std::string file;
  uint16_t system_code;
  const char *idm;
  const char *pmm;
};

void PrintTo(const id_case &c, std::ostream *os) { *os << c.name; }

class CardId : public testing::TestWithParam<id_case> {};

// The IDm and PMm of the polled system's answer: a dump's second system
// has its number in the IDm's top four bits.
TEST_P(CardId, IsThePollingAnswers) {
  const id_case &c = GetParam();
  pasori *reader = pasori_open(c.file.c_str());
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(pasori_init(reader), 0);
  felica *card = felica_polling(reader, c.system_code, 0, 0);
  ASSERT_NE(card, nullptr);
  uint8_t idm[8];
  uint8_t pmm[8];
  felica_get_idm(card, idm);
  felica_get_pmm(card, pmm);
  EXPECT_EQ(hex(idm), c.idm);
  EXPECT_EQ(hex(pmm), c.pmm);
  std::free(card);
  pasori_close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardId,
    testing::Values(
        id_case{"card_image", examples + "/commuter.card", 0x0003,
                "01010A108E1B623C", "100B4B428485D0FF"},
        id_case{"any_system", examples + "/commuter.card", 0xFFFF,
                "01010A108E1B623C", "100B4B428485D0FF"},
        id_case{"dump_first_system", data + "/second-system.json", 0xFE00,
                "01010A108E1B623C", "100B4B428485D0FF"},
        id_case{"dump_second_system", data + "/second-system.json", 0x0003,
                "11010A108E1B623C", "100B4B428485D0FF"}),
    [](const testing::TestParamInfo<id_case> &info) {
      return std::string(info.param.name);
    });

// Standard error, caught in a file while the test runs a call.
class stderr_catcher {
 public:
  stderr_catcher() : path_(temp_path("stderr")) {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE *file = std::fopen(path_.c_str(), "w");
    dup2(fileno(file), 2);
    std::fclose(file);
  }
  ~stderr_catcher() { restore(); }
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

void keep_line(const char *message, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(message);
}

TEST(MessageHandler, TakesAnOpensReasonWithNothingOnStandardError) {
  const std::string missing = examples + "/typo.card";
  const std::string reason = missing + ": No such file or directory";
  std::vector<std::string> lines;
  {
    stderr_catcher err;
    pasori_set_message_handler(keep_line, &lines);
    EXPECT_EQ(pasori_open(missing.c_str()), nullptr);
    pasori_set_message_handler(nullptr, nullptr);
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(lines, std::vector<std::string>{reason});

  // NULL gives the line back to standard error, as before any handler.
  stderr_catcher err;
  EXPECT_EQ(pasori_open(missing.c_str()), nullptr);
  EXPECT_EQ(err.text(), "pasori: " + reason + "\n");
  EXPECT_EQ(lines.size(), 1u);
}

// A handler may set another one: the library calls it outside its lock.
TEST(MessageHandler, MayReplaceItself) {
  static std::vector<std::string> lines;
  lines.clear();
  pasori_set_message_handler(
      [](const char *message, void *) {
        lines.emplace_back(message);
        pasori_set_message_handler(nullptr, nullptr);
      },
      nullptr);
  EXPECT_EQ(pasori_open((examples + "/typo.card").c_str()), nullptr);
  stderr_catcher err;
  EXPECT_EQ(pasori_open((examples + "/typo2.card").c_str()), nullptr);
  EXPECT_NE(err.text(), "");
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
