// SPDX-License-Identifier: MIT
// The parsers of Flipper Zero and Metrodroid dumps, and the choice of parser
// by a file's content: each table gives a file and the card it describes,
// or the line (or JSON path) and reason of its refusal.
#include "card_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "card_image.h"

namespace {

// The card as one line: each system's code, IDm and services, each service
// with its blocks as NUMBER=FIRST-BYTE, or why it holds none.
std::string describe(const card_model &card) {
  std::string out;
  for (const card_system &system : card.systems) {
    char head[64];
    std::snprintf(head, sizeof head, "%s%04X %02X%02X%02X%02X%02X%02X%02X%02X",
                  out.empty() ? "" : " | ", system.code, system.idm[0],
                  system.idm[1], system.idm[2], system.idm[3], system.idm[4],
                  system.idm[5], system.idm[6], system.idm[7]);
    out += head;
    if (system.capture == card_skipped) out += " skipped";
    for (const card_service &service : system.services) {
      char code[8];
      std::snprintf(code, sizeof code, " {%04X", service.code);
      out += code;
      static const char *const capture[] = {"", " skipped", " private",
                                            " not captured"};
      out += capture[service.capture];
      for (const card_block &block : service.blocks) {
        char text[16];
        std::snprintf(text, sizeof text, " %u=%02X", block.number,
                      block.data[0]);
        out += text;
      }
      out += "}";
    }
  }
  return out;
}

struct file_case {
  const char *name;
  std::string text;
  // For a good file, what describe() gives; for a bad one, "LINE: reason"
  // (the start of it, for messages of the JSON library).
  std::string expected;
  bool good;
};

void PrintTo(const file_case &c, std::ostream *os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<file_case> &info) {
  return info.param.name;
}

class CardFile : public testing::TestWithParam<file_case> {};

TEST_P(CardFile, GivesItsCardOrItsFault) {
  const file_case &c = GetParam();
  // A heap buffer of exactly the text's size, for the sanitizers.
  std::vector<char> text(c.text.begin(), c.text.end());
  card_model card;
  std::string error;
  bool ok = card_file_parse(text.data(), text.size(), &card, &error);
  if (c.good) {
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(describe(card), c.expected);
  } else {
    ASSERT_FALSE(ok) << describe(card);
    // The tables write a fault that is no line's as line 0.
    bool at_line = !error.empty() && error[0] >= '0' && error[0] <= '9';
    std::string got = at_line ? error : "0: " + error;
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
}

// ---- Flipper Zero .nfc files

const std::string flipper_head =
    "Filetype: Flipper NFC device\n"
    "Version: 4\n"
    "# Device type can be ISO14443-3A, FeliCa, ...\n"
    "Device type: FeliCa\n"
    "UID: 01 01 0A 10 8E 1B 62 3C\n"
    "# FeliCa specific data\n"
    "Data format version: 2\n"
    "Manufacture id: 01 01 0A 10 8E 1B 62 3C\n"
    "Manufacture parameter: 10 0B 4B 42 84 85 D0 FF\n"
    "IC Type: FeliCa Standard\n";  // line 10

std::string public_service(const char *code) {
  return std::string("Service 000: | Code ") + code +
         " | Attrib. 0F | Public  | Cyclic | Read Only  |\n";
}

// A block whose 16 bytes are all VALUE.
std::string flipper_block(const char *service, int index, int value) {
  char line[160];
  int n = std::snprintf(line, sizeof line,
                        "Block 0000: | Service code %s | Block index %02X | "
                        "Data:",
                        service, index);
  for (int i = 0; i < 16; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X",
                       value);
  std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " |\n");
  return line;
}

const std::string history = "{090F 0=A0 1=A1}";

INSTANTIATE_TEST_SUITE_P(
    Flipper, CardFile,
    testing::Values(
        file_case{
            "two_systems",
            flipper_head +
                "System found: 2\n\nSystem 00: 0003\n\nService found: 2\n" +
                public_service("090F") +
                "Service 001: | Code 1808 | Attrib. 08 | Private | "
                "Random | Read/Write |\n\n"
                "Directory Tree: \n+++ ... are public services\n"
                "- AREA_0000/\n+++ serv_090F\n||| serv_1808\n"
                "Public blocks read: 2\n" +
                flipper_block("090F", 0, 0xA0) +
                flipper_block("090F", 1, 0xA1) +
                "\nSystem 01: FE00\nService found: 1\n" +
                public_service("1A8B") + flipper_block("1A8B", 0, 0xB0),
            "0003 01010A108E1B623C " + history +
                " {1808 private} | FE00 11010A108E1B623C {1A8B 0=B0}",
            true},
        file_case{"release_candidate_without_system_line",
                  flipper_head + "Service found: 1\n" + public_service("090F") +
                      flipper_block("090F", 0, 0xA0) +
                      flipper_block("090F", 1, 0xA1),
                  "0003 01010A108E1B623C " + history, true},
        file_case{"key_versions_and_keys",
                  flipper_head + "System 00: 0003\n" +
                      "Area 000 Key: 00 11 22 33 44 55 66 77\n"
                      "Service 000: | Code 090F | Attrib. 0F | Key version "
                      "0A00 | Public  | Cyclic | Read Only  |\n"
                      "Service 000 Key: 00 11 22 33 44 55 66 77\n" +
                      flipper_block("090F", 0, 0xA0) +
                      flipper_block("090F", 1, 0xA1),
                  "0003 01010A108E1B623C " + history, true},
        file_case{"blocks_out_of_order",
                  flipper_head + "System 00: 0003\n" + public_service("090F") +
                      flipper_block("090F", 1, 0xA1) +
                      flipper_block("090F", 0, 0xA0),
                  "0003 01010A108E1B623C " + history, true},
        file_case{"history_listed_but_not_read",
                  flipper_head + "System 00: 0003\n" + public_service("090F"),
                  "0003 01010A108E1B623C {090F not captured}", true},
        file_case{"history_private",
                  flipper_head + "System 00: 0003\n" +
                      "Service 000: | Code 090F | Attrib. 0C | Private | "
                      "Cyclic | Read/Write |\n",
                  "0003 01010A108E1B623C {090F private}", true},
        file_case{"crlf_and_lower_case_hex",
                  "Filetype: Flipper NFC device\r\nDevice type: FeliCa\r\n"
                  "Data format version: 2\r\n"
                  "Manufacture id: 01 01 0a 10 8e 1b 62 3c\r\n"
                  "Manufacture parameter: 10 0b 4b 42 84 85 d0 ff\r\n"
                  "System 00: 0003\r\n"
                  "Block 0000: | Service code 090f | Block index 00 | Data: "
                  "a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0 |\r\n",
                  "0003 01010A108E1B623C {090F 0=A0}", true},
        file_case{"version_1",
                  "Filetype: Flipper NFC device\nVersion: 4\n"
                  "Device type: FeliCa\nUID: 01 01 0A 10 8E 1B 62 3C\n"
                  "Data format version: 1\n"
                  "Manufacture id: 01 01 0A 10 8E 1B 62 3C\n",
                  "5: FeliCa data format version 1 holds no Suica data "
                  "(firmware before 1.4 reads FeliCa Lite blocks only): dump "
                  "the card again with firmware 1.4 or later",
                  false},
        file_case{"unknown_format_version",
                  "Filetype: Flipper NFC device\nDevice type: FeliCa\n"
                  "Data format version: 3\n",
                  "3: FeliCa data format version '3' is not known (firmware "
                  "1.4 writes version 2)",
                  false},
        file_case{"felica_lite",
                  flipper_head + "Blocks total: 28\nBlocks read: 28\n",
                  "11: a FeliCa Lite dump, which holds no Suica data", false},
        file_case{"other_device",
                  "Filetype: Flipper NFC device\nVersion: 4\n"
                  "Device type: Mifare Classic\n",
                  "3: a dump of a 'Mifare Classic', not of a FeliCa card",
                  false},
        file_case{"other_file_type", "Filetype: Flipper RFID key\nVersion: 1\n",
                  "1: not a Flipper Zero dump", false},
        file_case{"no_device_type",
                  "Filetype: Flipper NFC device\nVersion: 4\n",
                  "0: no 'Device type: FeliCa' line", false},
        file_case{"no_idm",
                  "Filetype: Flipper NFC device\nDevice type: FeliCa\n"
                  "Data format version: 2\n"
                  "Manufacture parameter: 10 0B 4B 42 84 85 D0 FF\n"
                  "System 00: 0003\n",
                  "0: no 'Manufacture id' line", false},
        file_case{"no_system", flipper_head,
                  "0: no system: the dump holds no FeliCa data", false},
        file_case{"idm_bad_hex",
                  "Filetype: Flipper NFC device\nDevice type: FeliCa\n"
                  "Manufacture id: 01 01 0A 10 8E 1B 62 3G\n",
                  "3: 'Manufacture id' takes 8 bytes as hex", false},
        file_case{"pmm_short",
                  "Filetype: Flipper NFC device\nDevice type: FeliCa\n"
                  "Manufacture parameter: 10 0B 4B 42 84 85 D0\n",
                  "3: 'Manufacture parameter' takes 8 bytes as hex", false},
        file_case{"bad_system_code", flipper_head + "System 00: 03\n",
                  "11: 'System 00' takes a system code of 4 hex digits", false},
        file_case{"system_twice",
                  flipper_head + "System 00: 0003\nSystem 01: 0003\n",
                  "12: system 0003 given twice", false},
        file_case{"service_without_code",
                  flipper_head + "System 00: 0003\n" +
                      "Service 000: | Attrib. 0F | Public |\n",
                  "12: 'Service 000' has no '| Code XXXX |' field", false},
        file_case{"service_twice",
                  flipper_head + "System 00: 0003\n" + public_service("090F") +
                      public_service("090F"),
                  "13: service 090F given twice in system 0003 (first on line "
                  "12)",
                  false},
        file_case{"block_short",
                  flipper_head + "System 00: 0003\n" +
                      "Block 0000: | Service code 090F | Block index 00 | "
                      "Data: 16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 |\n",
                  "12: 'Block 0000': data not 16 bytes as hex", false},
        file_case{"block_long",
                  flipper_head + "System 00: 0003\n" +
                      "Block 0000: | Service code 090F | Block index 00 | "
                      "Data: 16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 00 "
                      "00 |\n",
                  "12: 'Block 0000': data not 16 bytes as hex", false},
        file_case{"block_bad_hex",
                  flipper_head + "System 00: 0003\n" +
                      "Block 0000: | Service code 090F | Block index 00 | "
                      "Data: 16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 0X "
                      "|\n",
                  "12: 'Block 0000': data not 16 bytes as hex", false},
        file_case{"block_without_index",
                  flipper_head + "System 00: 0003\n" +
                      "Block 0000: | Service code 090F | Data: 00 00 00 00 00 "
                      "00 00 00 00 00 00 00 00 00 00 00 |\n",
                  "12: 'Block 0000' has no '| Block index XX |' field", false},
        file_case{"block_without_service",
                  flipper_head + "System 00: 0003\n" +
                      "Block 0000: | Block index 00 | Data: 00 |\n",
                  "12: 'Block 0000' has no '| Service code XXXX |' field",
                  false},
        file_case{"block_twice",
                  flipper_head + "System 00: 0003\n" +
                      flipper_block("090F", 0, 0xA0) +
                      flipper_block("090F", 1, 0xA1) +
                      flipper_block("090F", 0, 0xA0),
                  "14: block 00 of service 090F given twice (first on line "
                  "12)",
                  false}),
    case_name);

// ---- Metrodroid JSON exports

// An export of a card whose systems are SYSTEMS (the members of
// "felica.systems").
std::string metrodroid(const std::string &systems) {
  return R"({"tagId": "01010a108e1b623c", "scannedAt": {"timeInMillis": 1},
  "felica": {"pMm": "100b4b428485d0ff", "systems": {)" +
         systems + "}}}\n";
}

// A block whose 16 bytes are all VALUE, as Metrodroid writes it.
std::string json_block(const char *value) {
  std::string data;
  for (int i = 0; i < 16; ++i) data += value;
  return R"({"data": ")" + data + R"("})";
}

const std::string history_list = R"("2319": {"blocks": [)" + json_block("a0") +
                                 ", " + json_block("a1") + "]}";

INSTANTIATE_TEST_SUITE_P(
    Metrodroid, CardFile,
    testing::Values(
        file_case{"blocks_list",
                  metrodroid(R"("3": {"services": {)" + history_list + "}}"),
                  "0003 01010A108E1B623C " + history, true},
        file_case{
            "blocks_map_out_of_order",
            metrodroid(R"("3": {"services": {"2319": {"blocksMap": {"1": )" +
                       json_block("A1") + R"(, "0": )" + json_block("a0") +
                       "}}}}"),
            "0003 01010A108E1B623C " + history, true},
        file_case{"systems_in_card_order",
                  metrodroid(R"("65024": {"services": {"6795": {"blocks": [)" +
                             json_block("b0") + R"(]}}}, "3": {"services": {)" +
                             history_list + "}}"),
                  "FE00 01010A108E1B623C {1A8B 0=B0} | 0003 11010A108E1B623C " +
                      history,
                  true},
        file_case{"history_skipped",
                  metrodroid(R"("3": {"services": {"2319": {"skipped": true},)"
                             R"( "139": {"blocks": []}}})"),
                  "0003 01010A108E1B623C {008B not captured} {090F skipped}",
                  true},
        file_case{"system_skipped", metrodroid(R"("3": {"skipped": true})"),
                  "0003 01010A108E1B623C skipped", true},
        file_case{"no_pmm",
                  R"({"tagId": "01010A108E1B623C", "felica": {"pMm": null,)"
                  R"( "systems": {"3": {}}}})",
                  "0003 01010A108E1B623C", true},
        file_case{"not_json", "{\"tagId\": \"0101\",\n 'felica'}",
                  "0: not valid JSON: parse error at line 2, column 2", false},
        file_case{"too_deep",
                  R"({"tagId": "01010a108e1b623c", "felica": )" +
                      std::string(40, '[') + std::string(40, ']') + "}",
                  "0: not a Metrodroid export: nested deeper than 32", false},
        file_case{"not_an_object", " {} ", "0: tagId: missing", false},
        file_case{"tag_id_short",
                  R"({"tagId": "01010a108e1b62", "felica": {}})",
                  "0: tagId: not 8 bytes as 16 hex digits", false},
        file_case{"other_card",
                  R"({"tagId": "01010a108e1b623c", "mifareClassic": {}})",
                  "0: felica: missing: not the export of a FeliCa card", false},
        file_case{"pmm_bad_hex",
                  R"({"tagId": "01010a108e1b623c", "felica": {"pMm": "xx"}})",
                  "0: felica.pMm: not 8 bytes as 16 hex digits", false},
        file_case{"no_systems",
                  R"({"tagId": "01010a108e1b623c", "felica": {}})",
                  "0: felica.systems: missing", false},
        file_case{"system_code_not_decimal", metrodroid(R"("0x3": {})"),
                  "0: felica.systems.0x3: not a system code in decimal from 0 "
                  "to 65535",
                  false},
        file_case{"service_code_too_big",
                  metrodroid(R"("3": {"services": {"65536": {}}})"),
                  "0: felica.systems.3.services.65536: not a service code in "
                  "decimal from 0 to 65535",
                  false},
        file_case{"block_wrong_size",
                  metrodroid(R"("3": {"services": {"2319": {"blocks": [)" +
                             json_block("a0") + ", " + json_block("a0") + ", " +
                             json_block("a0") + ", " + json_block("a0") +
                             R"(, {"data": "a0a0"}]}}})"),
                  "0: felica.systems.3.services.2319.blocks[4].data: not 16 "
                  "bytes as 32 hex digits",
                  false},
        file_case{"block_bad_hex",
                  metrodroid(R"("3": {"services": {"2319": {"blocks": [)" +
                             json_block("zz") + "]}}}"),
                  "0: felica.systems.3.services.2319.blocks[0].data: not 16 "
                  "bytes as 32 hex digits",
                  false},
        file_case{
            "block_without_data",
            metrodroid(R"("3": {"services": {"2319": {"blocks": [{}]}}})"),
            "0: felica.systems.3.services.2319.blocks[0]: not a block "
            "with 'data'",
            false},
        file_case{
            "block_twice",
            metrodroid(R"("3": {"services": {"2319": {"blocksMap": {"0": )" +
                       json_block("a0") + R"(, "00": )" + json_block("a0") +
                       "}}}}"),
            "0: felica.systems.3.services.2319.blocksMap.00: block 0 "
            "given twice",
            false},
        file_case{
            "block_number_too_big",
            metrodroid(R"("3": {"services": {"2319": {"blocksMap": {)"
                       R"("256": )" +
                       json_block("a0") + "}}}}"),
            "0: felica.systems.3.services.2319.blocksMap.256: not a block "
            "number from 0 to 255",
            false},
        file_case{"services_not_object", metrodroid(R"("3": {"services": []})"),
                  "0: felica.systems.3.services: not an object", false}),
    case_name);

// ---- Telling the formats apart

INSTANTIATE_TEST_SUITE_P(
    Sniffing, CardFile,
    testing::Values(
        file_case{"card_image", "system 0003\n", "0003 0101123456789ABC", true},
        file_case{"json_after_white_space", "\n\t {\"felica\": 1}",
                  "0: tagId: missing", false},
        file_case{"flipper_only_at_the_very_start",
                  " Filetype: Flipper NFC device\n",
                  "1: 'Filetype:' before the 'system' line", false}),
    case_name);

TEST(CardFile, MoreThan256BlocksInAListAreRefused) {
  std::string blocks;
  for (int i = 0; i < 257; ++i) blocks += (i ? ", " : "") + json_block("00");
  std::string text = metrodroid(R"("3": {"services": {"2319": {"blocks": [)" +
                                blocks + "]}}}");
  card_model card;
  std::string error;
  EXPECT_FALSE(card_file_parse(text.data(), text.size(), &card, &error));
  EXPECT_EQ(error,
            "felica.systems.3.services.2319.blocks[256]: more than 256 "
            "blocks");
}

TEST(CardFile, EveryFormatRefusesMoreThanItsSizeLimit) {
  for (const std::string &head :
       {std::string("Filetype: Flipper NFC device\n"), std::string("{"),
        std::string("system 0003\n")}) {
    std::string text = head + std::string(card_file_max_size, ' ');
    card_model card;
    std::string error;
    EXPECT_FALSE(card_file_parse(text.data(), text.size(), &card, &error));
    EXPECT_EQ(error.rfind("too large", 0), 0u) << error;
  }
}

// A poll answers with the IDm of the system that it found, and a read that
// names that IDm reaches that system's services.
TEST(CardModel, PollFindsEachSystemWithItsOwnIdm) {
  std::string text =
      "system FE00\nservice 1A8B\n"
      "block 0 B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0\n"
      "system 0003\nservice 090F\n"
      "block 0 A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0\n";
  card_model card;
  std::string error;
  ASSERT_TRUE(card_file_parse(text.data(), text.size(), &card, &error))
      << error;
  const card_system *suica = card_poll(card, 0x0003);
  ASSERT_NE(suica, nullptr);
  EXPECT_EQ(suica->code, 0x0003);
  EXPECT_EQ(suica->idm[0], 0x11);  // system 1 of the card
  EXPECT_EQ(card_find_system(card, suica->idm), suica);
  const card_service *history = card_find_service(*suica, 0x090F);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(card_find_block(*history, 0)->data[0], 0xA0);
  EXPECT_EQ(card_find_service(*suica, 0x1A8B), nullptr);
  EXPECT_EQ(card_poll(card, 0xFFFF)->code, 0xFE00);  // the first system
  EXPECT_EQ(card_poll(card, 0x12FC), nullptr);
}

}  // namespace
