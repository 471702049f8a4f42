// SPDX-License-Identifier: MIT
// The conversation with each family of PC/SC reader, through the protocol
// code over a scripted reader: one table per family of the commands that
// must go out and the answers that come back, in the trace file's form,
// and how each Polling and read must end.
#include "pcsc_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replayed_reader.h"

namespace {

using fs = felica_status;

TEST(Family, KnownByANamePartOfItsOwn) {
  const struct {
    const char *name;
    pcsc_family family;
  } cases[] = {
      {"SONY FeliCa RC-S300/P (0201504) 01 00", pcsc_family::rcs300},
      {"SONY FeliCa RC-S300/S 00 00", pcsc_family::rcs300},
      {"SONY Felica RC-S300/P 00 00", pcsc_family::rcs300},  // libccid 1.4.35
      {"sony felica rc-s300/p 00 00", pcsc_family::rcs300},
      {"ACS ACR1252 Reader [ACR1252 Reader PICC] 00 00", pcsc_family::acr1252u},
      {"ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC] 00 00",
       pcsc_family::acr1252u},
      {"ACS ACR1252U 00 00", pcsc_family::acr1252u},
      {"ACS ACR122U PICC Interface 00 00", pcsc_family::acr122u},
      {"ACS ACR1222L 00 00", pcsc_family::unknown},
      {"ACS ACR12520 00 00", pcsc_family::unknown},
      {"SONY FeliCa RC-S3000 00 00", pcsc_family::unknown},
      {"XRC-S300 00 00", pcsc_family::unknown},
      {"Identiv uTrust 3700 F CL Reader 00 00", pcsc_family::unknown},
      {"", pcsc_family::unknown},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pcsc_family_of(c.name), c.family) << c.name;
}

// The card: its IDm, PMm and history block 0.
#define IDM "01 01 0A 10 8E 1B 62 3C"
#define PMM "10 0B 4B 42 84 85 D0 FF"
#define BLOCK "16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 00"
#define POLLING_ANSWER "12 01 " IDM " " PMM
#define READ_0 "10 06 " IDM " 01 0F 09 01 80 00"
#define READ_1 "10 06 " IDM " 01 0F 09 01 80 01"
#define READ_ANSWER "1D 07 " IDM " 00 00 01 " BLOCK
#define CARD_ERROR "0C 07 " IDM " 01 A8"

// The RC-S300's session (PC/SC Part 3), its exchanges and their answers.
#define SESSION_OK "< C0 03 00 90 00 90 00\n"
#define SESSION_OPEN                       \
  "> FF C2 00 00 02 81 00 00\n" SESSION_OK \
  "> FF C2 00 00 02 83 00 00\n" SESSION_OK \
  "> FF C2 00 00 02 84 00 00\n" SESSION_OK \
  "> FF C2 00 02 04 8F 02 03 00 00\n" SESSION_OK
#define SESSION_CLOSE                      \
  "> FF C2 00 00 02 83 00 00\n" SESSION_OK \
  "> FF C2 00 00 02 82 00 00\n" SESSION_OK
#define TX_POLLING \
  "> FF C2 00 01 0F 5F 46 04 A0 86 01 00 95 06 06 00 00 03 00 00 00\n"
#define TX_READ_0 "> FF C2 00 01 19 5F 46 04 50 08 01 00 95 10 " READ_0 " 00\n"
#define TX_READ_1 "> FF C2 00 01 19 5F 46 04 50 08 01 00 95 10 " READ_1 " 00\n"
#define TX_ANSWER(n, frame) \
  "< C0 03 00 90 00 92 01 00 96 02 00 00 97 " n " " frame " 90 00\n"
#define TX_SILENT "< C0 03 02 64 01 90 00\n"

// ACS's direct transmit.
#define DIRECT_POLLING "> FF 00 00 00 06 06 00 00 03 00 00\n"
#define DIRECT_READ_0 "> FF 00 00 00 10 " READ_0 "\n"
#define DIRECT_READ_1 "> FF 00 00 00 10 " READ_1 "\n"

// The PN532's commands.
#define PN532_RETRIES "> FF 00 00 00 06 D4 32 05 FF 01 01\n< D5 33 90 00\n"
#define PN532_POLLING "> FF 00 00 00 09 D4 4A 01 01 00 00 03 00 00\n"
#define PN532_READ_0 "> FF 00 00 00 13 D4 40 01 " READ_0 "\n"

struct script_case {
  const char *what;
  const char *reader;
  const char *script;
  felica_status polled;
  std::vector<felica_status> reads;  // of blocks 0, 1, ... in turn
};

void play(const script_case &c) {
  SCOPED_TRACE(c.what);
  std::vector<trace_step> steps;
  std::string error;
  ASSERT_TRUE(parse_trace(c.script, &steps, &error)) << error;
  replayed_reader reader(steps);
  pcsc_session s;
  pcsc_session_start(s, reader.transport(), c.reader);
  uint8_t idm[felica_idm_size], pmm[felica_pmm_size], block[16];
  felica_carrier carrier = carrier_of(s);
  EXPECT_EQ(poll_once(carrier, 0x0003, idm, pmm), c.polled);
  for (size_t i = 0; i < c.reads.size(); ++i)
    EXPECT_EQ(
        read_once(carrier, idm, pmm, 0x090F, static_cast<uint8_t>(i), block),
        c.reads[i])
        << "block " << i;
  pcsc_session_stop(s);
  EXPECT_EQ(reader.mismatches(), std::vector<std::string>{});
}

constexpr const char *rcs300 = "SONY FeliCa RC-S300/P (0201504) 00 00";

TEST(Conversation, Rcs300) {
  const script_case cases[] = {
      {"a listing: the IDm from the Polling, no GET DATA in the session",
       rcs300,
       SESSION_OPEN TX_POLLING TX_ANSWER("12", POLLING_ANSWER)
           TX_READ_0 TX_ANSWER("1D", READ_ANSWER)
               TX_READ_1 TX_ANSWER("0C", CARD_ERROR) SESSION_CLOSE,
       fs::ok,
       {fs::ok, fs::card_refused}},
      {"no card answers the Polling",
       rcs300,
       SESSION_OPEN TX_POLLING TX_SILENT SESSION_CLOSE,
       fs::no_answer,
       {}},
      {"the reader refuses the exchange",
       rcs300,
       SESSION_OPEN TX_POLLING "< C0 03 01 6A 81 90 00\n" SESSION_CLOSE,
       fs::reader_refused,
       {}},
      {"Switch Protocol refused: the session is closed",
       rcs300,
       "> FF C2 00 00 02 81 00 00\n" SESSION_OK
       "> FF C2 00 00 02 83 00 00\n" SESSION_OK
       "> FF C2 00 00 02 84 00 00\n" SESSION_OK
       "> FF C2 00 02 04 8F 02 03 00 00\n< C0 03 01 6A 81 90 "
       "00\n" SESSION_CLOSE,
       fs::reader_refused,
       {}},
      {"Switch Protocol answered with another object",
       rcs300,
       "> FF C2 00 00 02 81 00 00\n" SESSION_OK
       "> FF C2 00 00 02 83 00 00\n" SESSION_OK
       "> FF C2 00 00 02 84 00 00\n" SESSION_OK
       "> FF C2 00 02 04 8F 02 03 00 00\n< C0 03 00 90 00 8F 02 03 00 90 "
       "00\n" TX_POLLING TX_ANSWER("12", POLLING_ANSWER) SESSION_CLOSE,
       fs::ok,
       {}},
      {"a silent read, then one whose object's length lies, then one "
       "without the card's frame: each worth another try",
       rcs300,
       SESSION_OPEN TX_POLLING TX_ANSWER("12", POLLING_ANSWER)
           TX_READ_0 TX_SILENT TX_READ_1 TX_ANSWER(
               "1E", READ_ANSWER) "> FF C2 00 01 19 5F 46 04 50 08 01 00 95 10 "
                                  "10 06 " IDM " 01 0F 09 01 80 02 00\n"
                                  "< C0 03 00 90 00 92 01 00 96 02 00 00 90 "
                                  "00\n" SESSION_CLOSE,
       fs::ok,
       {fs::no_answer, fs::no_answer, fs::no_answer}},
      {"the card leaves: nothing more is sent",
       rcs300,
       SESSION_OPEN TX_POLLING TX_ANSWER("12", POLLING_ANSWER) TX_READ_0
       "! SCardTransmit: SCARD_E_NO_SMARTCARD\n"
       "! SCardEndTransaction: SCARD_W_REMOVED_CARD\n",
       fs::ok,
       {fs::gone, fs::gone}},
  };
  for (const script_case &c : cases) play(c);
}

constexpr const char *acr1252u =
    "ACS ACR1252 Reader [ACR1252 Reader PICC] 00 00";

TEST(Conversation, Acr1252u) {
  const script_case cases[] = {
      {"frames with their length byte",
       acr1252u,
       DIRECT_POLLING "< " POLLING_ANSWER " 90 00\n" DIRECT_READ_0
                      "< " READ_ANSWER " 90 00\n" DIRECT_READ_1 "< " CARD_ERROR
                      " 90 00\n",
       fs::ok,
       {fs::ok, fs::card_refused}},
      {"frames without their length byte",
       acr1252u,
       DIRECT_POLLING "< 01 " IDM " " PMM " 90 00\n" DIRECT_READ_0 "< 07 " IDM
                      " 00 00 01 " BLOCK " 90 00\n" DIRECT_READ_1 "< 07 " IDM
                      " 01 A8 90 00\n",
       fs::ok,
       {fs::ok, fs::card_refused}},
      {"a silent card: 63 00",
       acr1252u,
       DIRECT_POLLING "< 63 00\n",
       fs::no_answer,
       {}},
      {"the direct transmit refused",
       acr1252u,
       DIRECT_POLLING "< 6A 81\n",
       fs::reader_refused,
       {}},
  };
  for (const script_case &c : cases) play(c);
}

constexpr const char *acr122u = "ACS ACR122U PICC Interface 00 00";

TEST(Conversation, Acr122u) {
  const script_case cases[] = {
      {"the retries bounded before the first Polling",
       acr122u,
       PN532_RETRIES PN532_POLLING "< D5 4B 01 01 " POLLING_ANSWER
                                   " 90 00\n" PN532_READ_0
                                   "< D5 41 00 " READ_ANSWER " 90 00\n",
       fs::ok,
       {fs::ok}},
      {"no card",
       acr122u,
       PN532_RETRIES PN532_POLLING "< D5 4B 00 90 00\n",
       fs::no_answer,
       {}},
      {"RFConfiguration refused: no Polling",
       acr122u,
       "> FF 00 00 00 06 D4 32 05 FF 01 01\n< 63 00\n",
       fs::reader_refused,
       {}},
  };
  for (const script_case &c : cases) play(c);
}

// A reader of no known family is asked in each form in turn, and keeps the
// first it does not refuse.
TEST(Conversation, UnknownReader) {
  const char *unknown = "Example Contactless Reader 00 00";
  const script_case cases[] = {
      {"the transparent exchange first",
       unknown,
       SESSION_OPEN TX_POLLING TX_ANSWER("12", POLLING_ANSWER)
           TX_READ_0 TX_ANSWER("1D", READ_ANSWER) SESSION_CLOSE,
       fs::ok,
       {fs::ok}},
      {"a silent card keeps the transparent exchange",
       unknown,
       SESSION_OPEN TX_POLLING TX_SILENT SESSION_CLOSE,
       fs::no_answer,
       {}},
      {"the session refused: the direct transmit, kept",
       unknown,
       "> FF C2 00 00 02 81 00 00\n< 6A 81\n" DIRECT_POLLING "< " POLLING_ANSWER
       " 90 00\n" DIRECT_READ_0 "< " READ_ANSWER " 90 00\n",
       fs::ok,
       {fs::ok}},
      {"the exchange refused in the session: the session closed, then the "
       "direct transmit",
       unknown,
       SESSION_OPEN TX_POLLING
       "< C0 03 01 6A 81 90 00\n" SESSION_CLOSE DIRECT_POLLING
       "< " POLLING_ANSWER " 90 00\n",
       fs::ok,
       {}},
      {"both refused: the storage-card commands, SELECT FILE once",
       unknown,
       "> FF C2 00 00 02 81 00 00\n< 6A 81\n" DIRECT_POLLING "< 6A 81\n"
       "> FF CA 00 00 00\n< " IDM " 90 00\n"
       "> FF A4 00 01 02 0F 09\n< 90 00\n"
       "> FF B0 00 00 00\n< " BLOCK " 90 00\n"
       "> FF B0 00 01 00\n< 6A 82\n",
       fs::ok,
       {fs::ok, fs::card_refused}},
      {"every form refused",
       unknown,
       "> FF C2 00 00 02 81 00 00\n< 6A 81\n" DIRECT_POLLING "< 6A 81\n"
       "> FF CA 00 00 00\n< 6A 81\n",
       fs::reader_refused,
       {fs::reader_refused}},
  };
  for (const script_case &c : cases) play(c);
}

// No card on the reader when the listing starts: nothing is sent.
TEST(Conversation, NoCardSendsNothing) {
  play({"no card",
        rcs300,
        "! SCardBeginTransaction: SCARD_E_NO_SMARTCARD\n",
        fs::no_answer,
        {fs::reader_refused}});
}

}  // namespace
