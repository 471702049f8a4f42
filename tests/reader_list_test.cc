// SPDX-License-Identifier: MIT
// pasori_list through the emulated readers, as a program of the library's
// users sees it (list-readers): every kind at once, in the order of the
// default search, and none at all.  Linux: the private pcscd and umockdev.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pn532_emulator.h"
#include "private_pcscd.h"
#include "rcs380_usb_emulator.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;

tool_result list_readers(const std::vector<std::string> &env) {
  return run_tool(LIST_READERS_PROGRAM, {}, env);
}

class ReaderList : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rcs380_usb_emulation_works(&why)) GTEST_SKIP() << why;
  }
};

// libnfc's configured device first, then the PC/SC reader holding a card,
// the RC-S380, and the PC/SC reader without one last.  libnfc's own scan of
// the buses is off: it would find the emulated RC-S380's bus alone, where
// it has no driver.
TEST_F(ReaderList, NamesEveryReaderInTheSearchsOrder) {
  const std::string card = examples + "/commuter.card";
  try {
    private_pcscd pcscd("SONY FeliCa RC-S300/P");
    pcscd.insert(1, {card, reader_kind::rcs300});
    pn532_emulator pn532({card});
    rcs380_usb_emulator rcs380({card});
    std::vector<std::string> env = rcs380.environment();
    env.push_back("LIBNFC_DEFAULT_DEVICE=pn532_uart:" + pn532.device());
    env.emplace_back("LIBNFC_AUTO_SCAN=false");
    tool_result result = list_readers(env);
    EXPECT_EQ(result.out, "pn532_uart:" + pn532.device() + "\n" +
                              "pcsc:" + pcscd.slot_name(1) + "\n" +
                              rcs380.name() + "\n" + "pcsc:" +
                              pcscd.slot_name(0) + "\n4\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(rcs380.claimed());
    EXPECT_EQ(rcs380.polls_answered(), 0);
    EXPECT_EQ(pn532.polls_answered(), 0);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// No pcscd, no USB device, nothing configured for libnfc: 0, and no line
// saying why.
TEST_F(ReaderList, ReportsNoneAndSaysNothingWhenThereIsNone) {
  empty_usb_testbed no_usb;
  std::vector<std::string> env = no_usb.environment();
  env.push_back("PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm"));
  env.emplace_back("LIBNFC_AUTO_SCAN=false");
  env.emplace_back("LIBNFC_DEFAULT_DEVICE=");
  tool_result result = list_readers(env);
  EXPECT_EQ(result.out, "0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
