// SPDX-License-Identifier: MIT
// The built tool with the real reader library, on card image files: the
// bundled examples and images that cannot be used.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>  // makedev, on the BSDs
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev, on Linux
#endif

#include "felica_calls_script.h"
#include "tool_runner.h"

namespace {

const std::string examples = EXAMPLES_DIR;
const std::string data = TEST_DATA_DIR;

tool_result list(const std::vector<std::string> &args) {
  return run_tool(SUICA_HISTORY_TOOL, args);
}

struct listing_case {
  const char *name;
  std::string image;
  std::string expected;
};

void PrintTo(const listing_case &c, std::ostream *os) { *os << c.name; }

class Listing : public testing::TestWithParam<listing_case> {};

TEST_P(Listing, MatchesExactly) {
  const listing_case &c = GetParam();
  tool_result r = list({c.image});
  EXPECT_EQ(r.out, c.expected);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Listing,
    testing::Values(
        listing_case{"commuter", examples + "/commuter.card",
                     read_file(data + "/commuter.out")},
        listing_case{"past_block_255", examples + "/endless.card",
                     read_file(data + "/endless.out")},
        listing_case{"no_history", examples + "/no-history.card",
                     "*** Suica Value ***\n"},
        listing_case{"empty_reader", examples + "/empty-reader.card", ""},
        listing_case{"other_system", data + "/other-system.card", ""},
        listing_case{"commuter_flipper_dump", examples + "/commuter.nfc",
                     read_file(data + "/commuter.out")},
        listing_case{"commuter_metrodroid_export", examples + "/commuter.json",
                     read_file(data + "/commuter.out")},
        // Suica's system is the card's second: the poll for it must answer
        // with that system's IDm, which the reads then name.
        listing_case{"suica_as_second_system", data + "/second-system.json",
                     "*** Suica Value ***\n"
                     "[00] : 16 01 0000 26/11/19 E1-0C -> E1-0A          1098 "
                     "Yen        00011300\n"
                     "[01] : 16 01 0000 26/11/19 E1-0A -> E1-0C          1296 "
                     "Yen        00011200\n"}),
    [](const testing::TestParamInfo<listing_case> &info) {
      return std::string(info.param.name);
    });

// A card image that cannot be used: "error" on standard output, status 255,
// and one line on standard error that names the file and says why.
void expect_refused(const tool_result &r, const std::string &reason) {
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("pasori: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

struct bad_image_case {
  const char *name;
  std::string text;
  std::string reason;  // after the file name
};

void PrintTo(const bad_image_case &c, std::ostream *os) { *os << c.name; }

class BadImage : public testing::TestWithParam<bad_image_case> {};

TEST_P(BadImage, IsRefused) {
  std::string path = temp_path("bad.card");
  write_file(path, GetParam().text);
  expect_refused(list({path}), path + GetParam().reason);
  unlink(path.c_str());
}

const std::string card_head = "system 0003\nservice 090F\n";

INSTANTIATE_TEST_SUITE_P(
    Images, BadImage,
    testing::Values(
        bad_image_case{"malformed_line", card_head + "blok 0 00\n",
                       ":3: unknown keyword 'blok'"},
        bad_image_case{"short_block", card_head + "block 4 0011\n",
                       ":3: block 4: not 16 bytes as 32 hex digits"},
        bad_image_case{
            "block_over_255",
            card_head + "block 256 00112233445566778899AABBCCDDEEFF\n",
            ":3: 'block' takes a block number from 0 to 255"},
        bad_image_case{"block_twice",
                       card_head + "block 1 00112233445566778899AABBCCDDEEFF\n"
                                   "block 1 00112233445566778899AABBCCDDEEFF\n",
                       ":4: block 1 given twice (first on line 3)"},
        bad_image_case{"binary",
                       std::string("\x7f"
                                   "ELF\x02\x01\x01\x00\x00",
                                   9),
                       ":1: not a text line (byte 0x7F)"},
        bad_image_case{"flipper_version_1",
                       "Filetype: Flipper NFC device\nVersion: 4\n"
                       "Device type: FeliCa\nData format version: 1\n",
                       ":4: FeliCa data format version 1 holds no Suica data"},
        bad_image_case{"flipper_short_block",
                       "Filetype: Flipper NFC device\nDevice type: FeliCa\n"
                       "System 00: 0003\n"
                       "Block 0000: | Service code 090F | Block index 00 | "
                       "Data: 16 01 |\n",
                       ":4: 'Block 0000': data not 16 bytes as hex"},
        bad_image_case{
            "metrodroid_bad_block",
            R"({"tagId": "01010a108e1b623c", "felica": {"systems": {"3": )"
            R"({"services": {"2319": {"blocks": [{"data": "00"}]}}}}}})",
            ": felica.systems.3.services.2319.blocks[0].data: not 16 bytes as "
            "32 hex digits"},
        bad_image_case{"metrodroid_not_json", "{\"tagId\": ",
                       ": not valid JSON: parse error at line 1"},
        bad_image_case{
            "huge", std::string((1 << 20) + 1, '#'),
            ": too large for a card file (1048577 bytes, at most 1048576)"}),
    [](const testing::TestParamInfo<bad_image_case> &info) {
      return std::string(info.param.name);
    });

// A dump that lacks the history service lists what the card would give
// without it, the header alone, and says once on standard error that the
// dump is what lacks it.
struct uncaptured_case {
  const char *name;
  std::string text;
  std::string reason;
};

void PrintTo(const uncaptured_case &c, std::ostream *os) { *os << c.name; }

class UncapturedHistory : public testing::TestWithParam<uncaptured_case> {};

TEST_P(UncapturedHistory, IsToldOnStandardError) {
  std::string path = temp_path("dump");
  write_file(path, GetParam().text);
  tool_result r = list({path});
  EXPECT_EQ(r.out, "*** Suica Value ***\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "pasori: " + path +
                       ": this dump lacks service 090F of system 0003 (" +
                       GetParam().reason + ")\n");
  unlink(path.c_str());
}

const std::string flipper_head =
    "Filetype: Flipper NFC device\nVersion: 4\nDevice type: FeliCa\n"
    "Data format version: 2\n"
    "Manufacture id: 01 01 0A 10 8E 1B 62 3C\n"
    "Manufacture parameter: 10 0B 4B 42 84 85 D0 FF\n"
    "System found: 1\nSystem 00: 0003\n";

std::string metrodroid(const std::string &system) {
  return R"({"tagId": "01010a108e1b623c", "felica": {"systems": {"3": )" +
         system + "}}}";
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, UncapturedHistory,
    testing::Values(
        uncaptured_case{"flipper_private",
                        flipper_head +
                            "Service 000: | Code 090F | Attrib. 0C | Private | "
                            "Cyclic | Read/Write |\n",
                        "private: reading it needs a key"},
        uncaptured_case{"flipper_not_read",
                        flipper_head +
                            "Service 000: | Code 090F | Attrib. 0F | Public  | "
                            "Cyclic | Read Only  |\n",
                        "listed, but none of its blocks was captured"},
        uncaptured_case{
            "metrodroid_service_skipped",
            metrodroid(R"({"services": {"2319": {"skipped": true}}})"),
            "skipped by the tool that made it"},
        uncaptured_case{"metrodroid_system_skipped",
                        metrodroid(R"({"skipped": true})"),
                        "skipped by the tool that made it"}),
    [](const testing::TestParamInfo<uncaptured_case> &info) {
      return std::string(info.param.name);
    });

// Careless and hostile input: a trace that names what it must not touch, an
// output that cannot be written, an unquoted reader name, and card files a
// user's tools may make.  Each case has its exact message and status.
enum class trace_at { none, card_file, device, fifo, other_user };

struct careless_case {
  const char *name;
  std::string card;      // the card file's text
  trace_at trace;        // what PASORI_TRACE names
  bool three_arguments;  // the card from PASORI_READER, three arguments
  bool to_full;          // standard output on /dev/full
  std::string out;       // "{commuter}" for the commuter's listing
  std::string err;       // {card} and {trace} for the files' names
  int status;
};

void PrintTo(const careless_case &c, std::ostream *os) { *os << c.name; }

std::string with_names(std::string text, const std::string &card,
                       const std::string &trace) {
  for (auto [mark, name] : {std::pair<std::string, std::string>{"{card}", card},
                            {"{trace}", trace}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), name);
  return text;
}

class Careless : public testing::TestWithParam<careless_case> {};

TEST_P(Careless, SaysWhatItDidAndTouchesNothingElse) {
  const careless_case &c = GetParam();
  std::string dir = temp_path("careless");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string card = dir + "/card";
  write_file(card, c.card);
  std::string trace;
  switch (c.trace) {
    case trace_at::none:
      break;
    case trace_at::card_file:
      trace = card;
      break;
    case trace_at::device:
      // A copy of /dev/null, which a trace once made root's alone.
      trace = dir + "/null";
      if (mknod(trace.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::string why = std::strerror(errno);
        unlink(card.c_str());
        rmdir(dir.c_str());
        GTEST_SKIP() << "mknod is not permitted here: " << why;
      }
      ASSERT_EQ(chmod(trace.c_str(), 0666), 0);
      break;
    case trace_at::fifo:
      trace = dir + "/fifo";
      ASSERT_EQ(mkfifo(trace.c_str(), 0644), 0);
      break;
    case trace_at::other_user:
      trace = dir + "/theirs.trace";
      write_file(trace, "another user's file\n");
      ASSERT_EQ(chmod(trace.c_str(), 0644), 0);
      if (geteuid() != 0 || chown(trace.c_str(), 65534, 65534) != 0) {
        unlink(trace.c_str());
        unlink(card.c_str());
        rmdir(dir.c_str());
        GTEST_SKIP() << "giving a file to another user needs root";
      }
      break;
  }
  struct stat before {};
  if (!trace.empty()) {
    ASSERT_EQ(lstat(trace.c_str(), &before), 0);
  }
  std::string trace_text =
      c.trace == trace_at::card_file || c.trace == trace_at::other_user
          ? read_file(trace)
          : "";

  std::vector<std::string> env = {"PASORI_TRACE=" + trace, "PASORI_READER="};
  std::vector<std::string> args = {card};
  if (c.three_arguments) {
    env.back() = "PASORI_READER=" + card;
    args = {"pcsc:SONY", "FeliCa", "RC-S300"};
  }
  tool_result r;
  if (c.to_full) {
    args.insert(args.begin(),
                {"-c", "exec \"$0\" \"$@\" >/dev/full", SUICA_HISTORY_TOOL});
    r = run_tool("/bin/sh", args, env);
  } else {
    r = run_tool(SUICA_HISTORY_TOOL, args, env);
  }

  std::string out =
      c.out == "{commuter}" ? read_file(data + "/commuter.out") : c.out;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, with_names(c.err, card, trace));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(read_file(card), c.card) << "the card file is unchanged";
  if (!trace.empty()) {
    struct stat after {};
    ASSERT_EQ(lstat(trace.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "mode unchanged";
    EXPECT_EQ(after.st_uid, before.st_uid) << "owner unchanged";
    if (!trace_text.empty()) {
      EXPECT_EQ(read_file(trace), trace_text);
    }
    if (trace != card) unlink(trace.c_str());
  }
  unlink(card.c_str());
  rmdir(dir.c_str());
}

const std::string bom = "\xEF\xBB\xBF";
const std::string trace_refused =
    "pasori: {trace}: cannot write the trace that PASORI_TRACE asks for: ";

std::string metrodroid_history(const std::string &services) {
  return R"({"tagId": "01010a108e1b623c", "felica": {"systems": {"3": )"
         R"({"services": {)" +
         services + "}}}}}";
}

const std::string history_block =
    R"({"data": "16010002338fe10ae10c6c2b00011500"})";

INSTANTIATE_TEST_SUITE_P(
    Input, Careless,
    testing::Values(
        careless_case{
            "trace_at_the_card_file", read_file(examples + "/commuter.nfc"),
            trace_at::card_file, false, false, "{commuter}",
            trace_refused + "it is the card file being read, and is left as "
                            "it is\n",
            0},
        careless_case{
            "trace_at_a_device_node", read_file(examples + "/commuter.card"),
            trace_at::device, false, false, "{commuter}",
            trace_refused + "a character device, not a regular file\n", 0},
        careless_case{"trace_at_a_fifo", read_file(examples + "/commuter.card"),
                      trace_at::fifo, false, false, "{commuter}",
                      trace_refused + "a FIFO, not a regular file\n", 0},
        careless_case{"trace_at_another_users_file",
                      read_file(examples + "/commuter.card"),
                      trace_at::other_user, false, false, "{commuter}",
                      trace_refused +
                          "it belongs to another user, and is left as it "
                          "is\n",
                      0},
        careless_case{
            "output_on_dev_full", read_file(examples + "/commuter.card"),
            trace_at::none, false, true, "",
            "suica-history: write error: No space left on device\n", 1},
        careless_case{"no_card_on_dev_full",
                      read_file(examples + "/empty-reader.card"),
                      trace_at::none, false, true, "", "", 0},
        careless_case{"three_arguments", read_file(examples + "/commuter.card"),
                      trace_at::none, true, false, "{commuter}",
                      "suica-history: got 3 arguments and used the default "
                      "reader: quote a reader name that has spaces, as in "
                      "'pcsc:SONY FeliCa RC-S300'\n",
                      0},
        careless_case{"bom_card_image",
                      bom + read_file(examples + "/commuter.card"),
                      trace_at::none, false, false, "{commuter}", "", 0},
        careless_case{"bom_flipper_dump",
                      bom + read_file(examples + "/commuter.nfc"),
                      trace_at::none, false, false, "{commuter}", "", 0},
        careless_case{"bom_metrodroid_export",
                      bom + read_file(examples + "/commuter.json"),
                      trace_at::none, false, false, "{commuter}", "", 0},
        careless_case{"metrodroid_service_twice",
                      metrodroid_history(R"("2319": {"blocks": []}, )"
                                         R"("2319": {"blocks": []})"),
                      trace_at::none, false, false, "error\n",
                      "pasori: {card}: felica.systems.3.services.2319: "
                      "service given twice\n",
                      255},
        careless_case{
            "metrodroid_block_key_twice",
            metrodroid_history(R"("2319": {"blocksMap": {"0": )" +
                               history_block + R"(, "0": )" + history_block +
                               "}}"),
            trace_at::none, false, false, "error\n",
            "pasori: {card}: felica.systems.3.services.2319.blocksMap.0: "
            "block 0 given twice\n",
            255},
        careless_case{"metrodroid_top_level_list", "[" + history_block + "]\n",
                      trace_at::none, false, false, "error\n",
                      "pasori: {card}: not a Metrodroid export: the JSON "
                      "document is a list, not an object\n",
                      255},
        careless_case{"dump_without_block_0",
                      metrodroid_history(R"("2319": {"blocksMap": {"1": )" +
                                         history_block + "}}"),
                      trace_at::none, false, false, "*** Suica Value ***\n",
                      "pasori: {card}: this dump lacks block 0 of service "
                      "090F of system 0003, and the later blocks that it "
                      "holds are not read\n",
                      0},
        careless_case{"card_image_without_block_0",
                      card_head +
                          "block 1 16 01 00 02 33 8F E1 0A E1 0C 6C 2B 00 01 "
                          "15 00\n",
                      trace_at::none, false, false, "*** Suica Value ***\n",
                      "pasori: {card}: this dump lacks block 0 of service "
                      "090F of system 0003, and the later blocks that it "
                      "holds are not read\n",
                      0}),
    [](const testing::TestParamInfo<careless_case> &info) {
      return std::string(info.param.name);
    });

TEST(BadReader, MissingFile) {
  std::string path = temp_path("missing.card");
  expect_refused(list({path}), path + ": No such file or directory");
}

TEST(BadReader, Directory) {
  expect_refused(list({examples}),
                 examples + ": is a directory, not a card file");
}

TEST(BadReader, Fifo) {
  std::string path = temp_path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  expect_refused(list({path}), path + ": not a regular file");
  unlink(path.c_str());
}

TEST(BadReader, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::string path = temp_path("unreadable.card");
  write_file(path, card_head);
  chmod(path.c_str(), 0);
  expect_refused(list({path}), path + ": Permission denied");
  unlink(path.c_str());
}

// The search must not reach this machine's pcscd: PC/SC looks for one at a
// path where there is none.
TEST(BadReader, NoArgumentSaysWhereItLooked) {
  tool_result r = run_tool(
      SUICA_HISTORY_TOOL, {},
      {"PASORI_READER=", "PCSCLITE_CSOCK_NAME=" + temp_path("no-pcscd.comm")});
  expect_refused(r, "no reader named and none found (tried ");
  EXPECT_NE(r.err.find("set PASORI_READER"), std::string::npos) << r.err;
}

// With no argument, PASORI_READER names the reader as an argument would;
// an argument wins over it.
TEST(ReaderVariable, NamesTheReaderWhenNoneIsGiven) {
  std::string commuter = read_file(data + "/commuter.out");
  std::string variable = "PASORI_READER=" + examples + "/commuter.card";
  tool_result r = run_tool(SUICA_HISTORY_TOOL, {}, {variable});
  EXPECT_EQ(r.out, commuter);
  EXPECT_EQ(r.status, 0);

  r = run_tool(SUICA_HISTORY_TOOL, {examples + "/no-history.card"}, {variable});
  EXPECT_EQ(r.out, "*** Suica Value ***\n");

  r = run_tool(SUICA_HISTORY_TOOL, {"a", "b"}, {variable});
  EXPECT_EQ(r.out, commuter) << "two arguments are no argument";

  std::string missing = temp_path("missing.card");
  r = run_tool(SUICA_HISTORY_TOOL, {}, {"PASORI_READER=" + missing});
  expect_refused(r, missing + ": No such file or directory");
  EXPECT_EQ(r.err.rfind("pasori: PASORI_READER: " + missing + ": ", 0), 0u)
      << "says where the name came from: " << r.err;
}

TEST(BadReader, StrangeLongNameIsQuotedSafely) {
  std::string name = "\x1b[31m" + std::string(5000, 'z');
  tool_result r = list({name});
  expect_refused(r, "\\x1B[31mzzz");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// The library's FeliCa calls answered from the card model of a card file.
struct calls_case {
  const char *name;
  std::string image;
  std::vector<std::string> script;
  std::string out;
  std::string err;
};

void PrintTo(const calls_case &c, std::ostream *os) { *os << c.name; }

class Calls : public testing::TestWithParam<calls_case> {};

TEST_P(Calls, AnswerFromTheCardModel) {
  const calls_case &c = GetParam();
  std::vector<std::string> args = {c.image};
  args.insert(args.end(), c.script.begin(), c.script.end());
  tool_result r = run_tool(FELICA_CALLS, args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Calls,
    testing::Values(
        calls_case{"commuter", examples + "/commuter.card",
                   felica_calls_script(), felica_calls_out(), ""},
        calls_case{"lifted_mid_read", data + "/lifted.card",
                   felica_calls_leaving_script(), felica_calls_leaving_out(),
                   ""},
        // Every system of the card, the one polled second; MAX bounds what
        // is written, not what is counted.
        calls_case{"two_systems",
                   data + "/second-system.json",
                   {"systems:1", "systems:4"},
                   "systems 2: FE00\nsystems 2: FE00 0003\n",
                   ""},
        // A service that the dump lists without its blocks is on the card
        // all the same; reading it fails, and says why once.
        calls_case{"private_service_of_a_dump",
                   examples + "/commuter.nfc",
                   {"services:1808,090F,008B,1234", "read:1808:0"},
                   "services: 1808=0000 090F=0000 008B=0000 1234=FFFF\n"
                   "read failed\n",
                   "pasori: " + examples +
                       "/commuter.nfc: this dump lacks service 1808 of "
                       "system 0003 (private: reading it needs a key)\n"}),
    [](const testing::TestParamInfo<calls_case> &info) {
      return std::string(info.param.name);
    });

}  // namespace
