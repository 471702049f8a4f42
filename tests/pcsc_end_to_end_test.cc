// SPDX-License-Identifier: MIT
// The built tool on PC/SC readers: through libpcsclite, a private pcscd and
// its vpcd driver to virtual readers of five kinds holding virtual cards.
// The tool runs unchanged, as a user would run it with a reader on USB, and
// must list exactly what the card file backend lists.
#include <gtest/gtest.h>

#include <winscard.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "felica_calls_script.h"
#include "replayed_reader.h"
#include "retry_cases.h"
#include "trace_file.h"

#include "private_pcscd.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;
const std::string commuter_out = read_file(data + "/commuter.out");
const std::string header = "*** Suica Value ***\n";

// A virtual reader, named as pcscd names the real one (pcscd adds the two
// index bytes), and the APDUs that the library's first Polling has it
// refuse: an unknown reader is asked in each form in turn.
struct reader_case {
  const char *id;
  std::string name;
  reader_kind kind;
  size_t refusals;
};

void PrintTo(const reader_case &r, std::ostream *os) { *os << r.id; }

const reader_case readers[] = {
    {"rcs300", "SONY FeliCa RC-S300/P (0201504)", reader_kind::rcs300, 0},
    {"acr1252u", "ACS ACR1252 Reader [ACR1252 Reader PICC]",
     reader_kind::acr1252u, 0},
    {"acr122u", "ACS ACR122U PICC Interface", reader_kind::acr122u, 0},
    {"unknown_transparent", "Example Contactless Reader",
     reader_kind::transparent, 0},
    // Refuses the session's start and the direct transmit's Polling.
    {"unknown_storage", "Example Storage Card Reader", reader_kind::storage, 2},
};

// Line INDEX (0 first) of TEXT, with its newline.
std::string line_of(const std::string &text, size_t index) {
  return first_lines(text, index + 1).substr(first_lines(text, index).size());
}

tool_result list(const std::vector<std::string> &args,
                 const std::vector<std::string> &env = {}) {
  return run_tool(SUICA_HISTORY_TOOL, args, env);
}

// A card on each kind of reader, named in both ways.
struct card_case {
  const char *id;
  std::string image;
  std::string expected;  // what the card file backend lists
  bool lift_mid_apdu;
};

const card_case cards[] = {
    {"commuter", examples + "/commuter.card", commuter_out, false},
    {"no_history", examples + "/no-history.card", header, false},
    {"lifted_after_5_reads", data + "/lifted.card",
     first_lines(commuter_out, 6), false},
    {"lifted_during_read_6", data + "/lifted.card",
     first_lines(commuter_out, 6), true},
};

// What a run through a private pcscd gave, and what the card saw.
struct reader_run {
  tool_result result;
  std::vector<std::string> faults;
  std::vector<std::string> refusals;
  long reads_served;
  long reads_sent;
};

// Puts the card of OPTIONS on slot 0 of a fresh private pcscd's reader
// READER and runs the tool with ARGS.
reader_run run_on(const std::string &reader, const vpcd_card_options &options,
                  const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {}) {
  private_pcscd pcscd(reader);
  vpcd_card &card = pcscd.insert(0, options);
  tool_result result = list(args, env);
  return {result, card.faults(), card.refusals(), card.reads_served(),
          card.reads_sent()};
}

class OnReader
    : public testing::TestWithParam<std::tuple<reader_case, card_case>> {};

TEST_P(OnReader, ListsExactlyAsTheCardImageBackendDoes) {
  const auto &[reader, card] = GetParam();
  EXPECT_EQ(list({card.image}).out, card.expected);
  vpcd_card_options options{card.image, reader.kind};
  options.lift_mid_apdu = card.lift_mid_apdu;
  try {
    reader_run run = run_on(reader.name, options, {"pcsc:" + reader.name});
    EXPECT_EQ(run.result.out, card.expected);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_EQ(run.refusals.size(), reader.refusals)
        << testing::PrintToString(run.refusals);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, OnReader,
    testing::Combine(testing::ValuesIn(readers), testing::ValuesIn(cards)),
    [](const testing::TestParamInfo<OnReader::ParamType> &info) {
      return std::string(std::get<0>(info.param).id) + "_" +
             std::get<1>(info.param).id;
    });

class Reader : public testing::TestWithParam<reader_case> {};

// "pcsc" alone, and the whole name of the slot as pcsc_scan shows it.
TEST_P(Reader, AnyNameOfItListsTheSame) {
  const reader_case &reader = GetParam();
  try {
    for (const std::string &name :
         {std::string("pcsc"), "pcsc:" + reader.name + " 00 00"}) {
      SCOPED_TRACE(name);
      reader_run run = run_on(
          reader.name, {examples + "/commuter.card", reader.kind}, {name});
      EXPECT_EQ(run.result.out, commuter_out);
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(run.result.err, "");
      EXPECT_EQ(run.faults, std::vector<std::string>{});
    }
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// A card of another system (FE00) holding a block of the history service:
// where the reader lets the backend poll for Suica's system code, no card
// answers.  A reader with storage-card commands alone cannot poll, takes
// any FeliCa card, and lists what that card holds under the service.
TEST_P(Reader, CardOfAnotherSystem) {
  const reader_case &reader = GetParam();
  bool polls = reader.kind != reader_kind::storage;
  try {
    reader_run run =
        run_on(reader.name, {data + "/other-system.card", reader.kind},
               {"pcsc:" + reader.name});
    EXPECT_EQ(run.result.out, polls ? "" : first_lines(commuter_out, 2));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_EQ(run.reads_served, polls ? 0 : 1);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// A card that is no FeliCa card: no card for the tool, and no APDU for it.
TEST_P(Reader, CardThatIsNotFelica) {
  const reader_case &reader = GetParam();
  vpcd_card_options options{examples + "/commuter.card", reader.kind};
  options.other_atr = true;
  try {
    reader_run run = run_on(reader.name, options, {"pcsc:" + reader.name});
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_EQ(run.reads_served, 0);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// The air loses the sixth read once: it is tried again and the listing is
// whole, and the card's refusal of block 20, past its end, is asked once.
TEST_P(Reader, ReadLostInTheAirIsTriedAgain) {
  const reader_case &reader = GetParam();
  if (reader.kind == reader_kind::storage)
    GTEST_SKIP() << "a storage-card reader cannot tell a lost read";
  vpcd_card_options options{examples + "/commuter.card", reader.kind};
  options.air.lose_answer = 5;
  try {
    reader_run run = run_on(reader.name, options, {"pcsc:" + reader.name});
    EXPECT_EQ(run.result.out, commuter_out);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_EQ(run.reads_sent, 21);  // blocks 0 to 19, then 20 once
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// The one retry rule through every kind of reader (retry_cases.h): lost or
// corrupted answers are tried again, the card's refusal is not.  The
// storage-card reader builds the frames itself and cannot tell either.
TEST_P(Reader, RetriesOnlyWhereTheAirFailed) {
  const reader_case &reader = GetParam();
  if (reader.kind == reader_kind::storage)
    GTEST_SKIP() << "a storage-card reader cannot tell a lost read";
  try {
    for (const retry_case &c : retry_cases()) {
      vpcd_card_options options{examples + "/commuter.card", reader.kind};
      options.air.lose_answer = c.lost_answer - 1;  // counted from 0 here
      options.corrupt_answer = c.corrupt_answer;
      reader_run run = run_on(reader.name, options, {"pcsc:" + reader.name});
      EXPECT_EQ(run.result.out, commuter_out) << c.name;
      EXPECT_EQ(run.result.status, 0) << c.name;
      EXPECT_EQ(run.result.err, "") << c.name;
      EXPECT_EQ(run.faults, std::vector<std::string>{}) << c.name;
      // Here the air loses the frame on its way to the card, which then
      // hears only the read sent again.
      EXPECT_EQ(run.reads_sent, c.reads_heard - (c.lost_answer > 0 ? 1 : 0))
          << c.name;
    }
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// A reader of a known family whose firmware takes no frame for the card:
// no card for the listing, and one line on standard error that says why.
TEST_P(Reader, RefusingReaderSaysSoOnce) {
  const reader_case &reader = GetParam();
  if (reader.kind == reader_kind::storage ||
      reader.kind == reader_kind::transparent)
    GTEST_SKIP() << "an unknown reader is asked in the next form";
  vpcd_card_options options{examples + "/commuter.card", reader.kind};
  options.air.refuse_exchanges = true;
  try {
    reader_run run = run_on(reader.name, options, {"pcsc:" + reader.name});
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err,
              "pasori: the pcsc reader refused a command meant for the card: "
              "run again with PASORI_TRACE=FILE and send FILE (it holds the "
              "card's number and history) with a report\n");
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    EXPECT_EQ(run.refusals.size(), 1u) << testing::PrintToString(run.refusals);
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// The library's FeliCa calls through each kind of reader, as a program on
// the library makes them: answered as the card file backend answers them,
// with an answer lost once tried again, a card whose own limit is 12
// blocks refusing 15, and a card that leaves.  The storage-card form
// carries no frames: it reads one block, as the card file does, and each
// call that would send a frame fails and says why.
TEST_P(Reader, FelicaCallsAnswerAsTheCardFileDoes) {
  const reader_case &reader = GetParam();
  // Every call of felica_calls_script fails on the storage-card form: each
  // read asks for more than one block, or for block 256.
  const std::string storage_main =
      "systems failed\nservices failed\nread failed\nread failed\n"
      "read failed\nread failed\nread failed\nservices failed\n";
  struct {
    const char *what;
    std::string image;
    std::vector<std::string> script;
    long lose_answer;
    int blocks_per_read;
    std::string out;
    std::string storage_out;  // on the storage-card form
  } runs[] = {
      {"main path", examples + "/commuter.card", felica_calls_script(), -1, 0,
       felica_calls_out(), storage_main},
      {"Request System Code lost once", examples + "/commuter.card",
       felica_calls_script(), 0, 0, felica_calls_out(), ""},
      {"read of 15 lost once", examples + "/commuter.card",
       felica_calls_script(), 2, 0, felica_calls_out(), ""},
      {"a card that reads 12 at most", examples + "/commuter.card",
       felica_calls_script(), -1, 12, felica_calls_out_limited(), storage_main},
      {"a card that leaves", data + "/lifted.card",
       felica_calls_leaving_script(), -1, 0, felica_calls_leaving_out(),
       "read failed\nsystems failed\n" + line_of(felica_calls_out(), 8)},
  };
  const std::string cannot =
      "pasori: the pcsc reader's command form (the PC/SC storage-card "
      "commands) cannot carry ";
  try {
    for (const auto &r : runs) {
      if (reader.kind == reader_kind::storage && r.lose_answer != -1) continue;
      vpcd_card_options options{r.image, reader.kind};
      options.air.lose_answer = r.lose_answer;
      options.blocks_per_read = r.blocks_per_read;
      private_pcscd pcscd(reader.name);
      vpcd_card &card = pcscd.insert(0, options);
      std::vector<std::string> args = {"pcsc:" + reader.name};
      args.insert(args.end(), r.script.begin(), r.script.end());
      tool_result result = run_tool(FELICA_CALLS, args);
      EXPECT_EQ(result.status, 0) << r.what;
      EXPECT_EQ(card.faults(), std::vector<std::string>{}) << r.what;
      if (reader.kind != reader_kind::storage) {
        EXPECT_EQ(result.out, r.out) << r.what;
        EXPECT_EQ(result.err, "") << r.what;
        continue;
      }
      EXPECT_EQ(result.out, r.storage_out) << r.what;
      EXPECT_NE(result.err.find(cannot), std::string::npos) << r.what;
    }
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// The storage-card form reads one block through felica_read_blocks, as
// the card file does: a block there, the last one, one past the end; a
// read of two blocks, of block 256 and Request System Code fail, each with
// its line.
TEST(StorageCardReader, ReadsOneBlockAsTheCardFileDoes) {
  const reader_case &reader = readers[4];
  ASSERT_EQ(reader.kind, reader_kind::storage);
  const std::vector<std::string> script = {"read:090F:0",   "read:090F:19",
                                           "read:090F:20",  "read:090F:0,1",
                                           "read:090F:256", "systems:4"};
  std::vector<std::string> args = {examples + "/commuter.card"};
  args.insert(args.end(), script.begin(), script.end());
  tool_result from_file = run_tool(FELICA_CALLS, args);
  ASSERT_EQ(from_file.out.substr(0, 13), "read 090F 0: ");
  const std::string cannot =
      "pasori: the pcsc reader's command form (the PC/SC storage-card "
      "commands) cannot carry ";
  try {
    private_pcscd pcscd(reader.name);
    vpcd_card &card =
        pcscd.insert(0, {examples + "/commuter.card", reader.kind});
    args[0] = "pcsc:" + reader.name;
    tool_result result = run_tool(FELICA_CALLS, args);
    EXPECT_EQ(result.out, first_lines(from_file.out, 3) +
                              "read failed\nread failed\nsystems failed\n");
    EXPECT_EQ(result.err,
              cannot +
                  "a Read Without Encryption of more than one block to "
                  "the card\n" +
                  cannot +
                  "a Read Without Encryption of a block above 255 to the "
                  "card\n" +
                  cannot + "Request System Code to the card\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(card.faults(), std::vector<std::string>{});
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, Reader, testing::ValuesIn(readers),
                         [](const testing::TestParamInfo<reader_case> &info) {
                           return std::string(info.param.id);
                         });

// The reader tests that need no card or two, on the RC-S300.
class Pcscd : public testing::Test {
 protected:
  void SetUp() override {
    try {
      pcscd_ = std::make_unique<private_pcscd>(readers[0].name);
    } catch (const pcscd_unavailable &e) {
      GTEST_SKIP() << "no private pcscd here: " << e.what();
    }
  }
  vpcd_card_options commuter{examples + "/commuter.card", readers[0].kind};
  std::unique_ptr<private_pcscd> pcscd_;
};

TEST_F(Pcscd, EmptyReaderListsNothing) {
  tool_result r = list({"pcsc:" + readers[0].name});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// "pcsc" takes the first reader that holds a FeliCa card, not the first
// reader; so does the search when no reader is named.
TEST_F(Pcscd, FirstReaderHoldingAFelicaCardIsTaken) {
  vpcd_card_options other = commuter;
  other.other_atr = true;
  vpcd_card &not_felica = pcscd_->insert(0, other);
  vpcd_card &felica = pcscd_->insert(1, commuter);
  tool_result r = list({"pcsc"});
  EXPECT_EQ(r.out, commuter_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // No reader named: no libnfc device is configured, so PC/SC comes next.
  r = list(
      {},
      {"PASORI_READER=", "LIBNFC_DEFAULT_DEVICE=", "LIBNFC_AUTO_SCAN=false"});
  EXPECT_EQ(r.out, commuter_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = list({}, {"PASORI_READER=pcsc:" + pcscd_->slot_name(1)});
  EXPECT_EQ(r.out, commuter_out);
  EXPECT_EQ(not_felica.faults(), std::vector<std::string>{});
  EXPECT_EQ(felica.faults(), std::vector<std::string>{});
  EXPECT_EQ(not_felica.reads_served(), 0);
}

// With no FeliCa card anywhere, the search ends at the first PC/SC reader,
// which has no card to list.
TEST_F(Pcscd, SearchEndsAtTheFirstReader) {
  tool_result r = list(
      {},
      {"PASORI_READER=", "LIBNFC_DEFAULT_DEVICE=", "LIBNFC_AUTO_SCAN=false"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// pcscd ends during the sixth read, as every reader goes when it crashes or
// the reader is unplugged: the five lines read stand, and nothing else is
// said.
TEST_F(Pcscd, PcscdGoingAwayEndsTheListing) {
  vpcd_card_options options = commuter;
  options.interrupt_after_reads = 5;
  options.interrupt = [this] { pcscd_->kill_now(); };
  vpcd_card &card = pcscd_->insert(0, options);
  tool_result r = list({"pcsc"});
  EXPECT_EQ(r.out, first_lines(commuter_out, 6));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(card.faults(), std::vector<std::string>{});
}

// Three runs started together on one reader: each waits for the others'
// listings to end, and none cuts into another's session.
TEST_F(Pcscd, ThreeRunsAtOnceEachListInFull) {
  vpcd_card &card = pcscd_->insert(0, commuter);
  std::vector<std::future<tool_result>> runs;
  runs.reserve(3);
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(
        std::launch::async, [] { return list({"pcsc:" + readers[0].name}); }));
  for (auto &run : runs) {
    tool_result r = run.get();
    EXPECT_EQ(r.out, commuter_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(card.faults(), std::vector<std::string>{});
  EXPECT_EQ(card.refusals(), std::vector<std::string>{});
}

// PASORI_TRACE: every APDU both ways, from the session's start, and the
// card leaving during the sixth read as pcsc-lite said it; the file is its
// owner's alone, and replays.
TEST_F(Pcscd, TraceHoldsTheConversationAndTheCardLeaving) {
  vpcd_card_options options{data + "/lifted.card", readers[0].kind};
  options.lift_mid_apdu = true;
  pcscd_->insert(0, options);
  const std::string trace = temp_path("pcsc.trace");
  tool_result r = list({"pcsc:" + readers[0].name}, {"PASORI_TRACE=" + trace});
  EXPECT_EQ(r.out, first_lines(commuter_out, 6));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(stat(trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<trace_step> steps = read_trace_file(trace);
  unlink(trace.c_str());
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].direction, '>');
  EXPECT_EQ(steps[0].data, (std::vector<uint8_t>{0xFF, 0xC2, 0x00, 0x00, 0x02,
                                                 0x81, 0x00, 0x00}));
  EXPECT_EQ(steps[1].direction, '<');
  size_t last_sent = steps.size() - 1;
  while (last_sent > 0 && steps[last_sent].direction != '>') --last_sent;
  ASSERT_LT(last_sent + 1, steps.size());
  EXPECT_EQ(steps[last_sent + 1].direction, '!');
  EXPECT_EQ(steps[last_sent + 1].failure.rfind("SCardTransmit: SCARD_", 0), 0u)
      << steps[last_sent + 1].failure;
  // Read back, the trace replays through the protocol code to the same
  // listing, as one that a user sends would.
  replayed_reader reader(steps);
  EXPECT_EQ(list_over(reader.transport(), pcscd_->slot_name(0).c_str()), r.out);
  EXPECT_EQ(reader.mismatches(), std::vector<std::string>{});
}

TEST_F(Pcscd, ReaderHeldByAnotherProgramIsReported) {
  pcscd_->insert(0, commuter);
  SCARDCONTEXT context;
  ASSERT_EQ(
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
      SCARD_S_SUCCESS);
  SCARDHANDLE card;
  DWORD protocol;
  ASSERT_EQ(
      SCardConnect(context, pcscd_->slot_name(0).c_str(), SCARD_SHARE_EXCLUSIVE,
                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
      SCARD_S_SUCCESS);
  tool_result r = list({"pcsc:" + readers[0].name});
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "pasori: pcsc:" + readers[0].name + ": " +
                       pcscd_->slot_name(0) +
                       " is held by another program for itself: end that "
                       "program and try again\n");
}

TEST_F(Pcscd, NoReaderOfThatName) {
  tool_result r = list({"pcsc:ACS"});
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "pasori: pcsc:ACS: no PC/SC reader's name starts with "
            "\"ACS\" (readers: " +
                pcscd_->slot_name(0) + "; " + pcscd_->slot_name(1) + ")\n");
}

TEST(NoPcscReader, PcscdWithoutReadersIsReported) {
  try {
    private_pcscd pcscd("");
    tool_result r = list({"pcsc"});
    EXPECT_EQ(r.out, "error\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "pasori: pcsc: no PC/SC reader is connected (pcsc_scan lists "
              "what pcscd sees)\n");
  } catch (const pcscd_unavailable &e) {
    GTEST_SKIP() << "no private pcscd here: " << e.what();
  }
}

// No pcscd at all: named, the reader cannot be opened, with what to do; not
// named, the search goes past PC/SC.
TEST(NoPcscReader, PcscdNotRunningIsReported) {
  const std::string nowhere =
      "PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm");
  for (const char *name : {"pcsc", "pcsc:SONY"}) {
    tool_result r = list({name}, {nowhere});
    EXPECT_EQ(r.out, "error\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "pasori: " + std::string(name) +
                         ": pcscd is not running at " +
                         nowhere.substr(nowhere.find('=') + 1) +
                         ", the socket that PCSCLITE_CSOCK_NAME names: start "
                         "it there, or unset the variable\n");
  }
  tool_result r = list({}, {nowhere, "PASORI_READER=", "LIBNFC_DEFAULT_DEVICE=",
                            "LIBNFC_AUTO_SCAN=false"});
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("a PC/SC reader holding a FeliCa card"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the first PC/SC reader"), std::string::npos) << r.err;
}

}  // namespace
