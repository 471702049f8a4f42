// SPDX-License-Identifier: MIT
// Flipper Zero .nfc files of FeliCa cards, FeliCa data format version 2
// (firmware 1.4 and later):
//
//   Filetype: Flipper NFC device
//   Version: 4
//   Device type: FeliCa
//   Data format version: 2
//   Manufacture id: 01 01 0A 10 8E 1B 62 3C        the IDm
//   Manufacture parameter: 10 0B 4B 42 84 85 D0 FF  the PMm
//   System 00: 0003                                 a system, by its code
//   Service 001: | Code 090F | Attrib. 0F | Public  | Random | Read Only  |
//   Block 0001: | Service code 090F | Block index 00 | Data: 16 01 ... 00 |
//
// Keys repeat from one system to the next and some lines (the directory
// tree) have no key, so the file is read line by line in order: each
// service and block belongs to the system above it.  Lines of other keys
// are passed over.  The 1.4.0 release candidates wrote no "System" line:
// their one system is taken as 0003, the first system of a Suica.
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "card_file.h"
#include "card_text.h"

namespace {

// The first system of a Suica, for dumps that do not name their system.
constexpr uint16_t unnamed_system_code = 0x0003;

std::string_view trim(std::string_view s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Whether KEY is PREFIX followed by hex digits alone, as "Service 01F".
bool numbered(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix) || key.size() == prefix.size()) return false;
  for (char c : key.substr(prefix.size()))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The "|"-separated fields of VALUE, trimmed, without empty ones.
std::vector<std::string_view> fields(std::string_view value) {
  std::vector<std::string_view> out;
  while (!value.empty()) {
    size_t bar = value.find('|');
    std::string_view field = trim(value.substr(0, bar));
    if (!field.empty()) out.push_back(field);
    value = bar == std::string_view::npos ? std::string_view{}
                                          : value.substr(bar + 1);
  }
  return out;
}

// The rest of the field that starts with NAME, or false.
bool field(const std::vector<std::string_view> &all, std::string_view name,
           std::string_view *rest) {
  for (std::string_view f : all)
    if (f.starts_with(name)) {
      *rest = trim(f.substr(name.size()));
      return true;
    }
  return false;
}

struct parser {
  card_model *card;
  std::string *error;
  bool felica = false;
  unsigned format_line = 0;  // of "Data format version: 2"
  unsigned idm_line = 0;
  unsigned pmm_line = 0;
  uint8_t idm[8] = {};
  uint8_t pmm[8] = {};
  // Where each service was given, and its place in its system's list, by
  // (system, service); where each block was given, by (system, service,
  // block).
  struct service_place {
    unsigned line;
    size_t index;
  };
  std::map<std::pair<size_t, uint16_t>, service_place> services = {};
  std::map<std::tuple<size_t, uint16_t, uint8_t>, unsigned> block_lines = {};

  bool line(unsigned n, std::string_view text);
  bool system(unsigned n, std::string_view key, std::string_view value);
  bool service(unsigned n, std::string_view key, std::string_view value);
  bool block(unsigned n, std::string_view key, std::string_view value);
  bool data(unsigned n, std::string_view key, std::string_view value);
  card_system &current_system();
  bool finish();
};

card_system &parser::current_system() {
  if (card->systems.empty()) card_add_system(card, unnamed_system_code);
  return card->systems.back();
}

bool parser::system(unsigned n, std::string_view key, std::string_view value) {
  uint16_t code;
  if (!parse_code(value, &code))
    return card_fail(error, n, "'%.*s' takes a system code of 4 hex digits",
                     quoted_length(key), key.data());
  switch (card_add_system(card, code)) {
    case card_system_add::twice:
      return card_fail(error, n, "system %04X given twice", code);
    case card_system_add::too_many:
      return card_fail(error, n, "more than %zu systems", card_max_systems);
    case card_system_add::added:
      break;
  }
  return true;
}

bool parser::service(unsigned n, std::string_view key, std::string_view value) {
  std::vector<std::string_view> all = fields(value);
  std::string_view code_text;
  uint16_t code;
  if (!field(all, "Code", &code_text) || !parse_code(code_text, &code))
    return card_fail(error, n, "'%.*s' has no '| Code XXXX |' field",
                     quoted_length(key), key.data());
  bool is_private = false;
  for (std::string_view f : all) is_private |= f == "Private";
  card_system &system = current_system();
  size_t index = card->systems.size() - 1;
  auto [it, fresh] = services.emplace(std::pair(index, code),
                                      service_place{n, system.services.size()});
  if (!fresh)
    return card_fail(error, n,
                     "service %04X given twice in system %04X (first on "
                     "line %u)",
                     code, system.code, it->second.line);
  system.services.push_back(
      card_service{code, is_private ? card_private : card_not_captured, {}});
  return true;
}

bool parser::block(unsigned n, std::string_view key, std::string_view value) {
  std::vector<std::string_view> all = fields(value);
  std::string_view code_text, index_text, data_text;
  uint16_t code;
  uint8_t index;
  if (!field(all, "Service code", &code_text) || !parse_code(code_text, &code))
    return card_fail(error, n, "'%.*s' has no '| Service code XXXX |' field",
                     quoted_length(key), key.data());
  if (!field(all, "Block index", &index_text) ||
      !parse_hex_bytes({index_text}, 0, &index, 1))
    return card_fail(error, n, "'%.*s' has no '| Block index XX |' field",
                     quoted_length(key), key.data());
  uint8_t data[16];
  if (!field(all, "Data:", &data_text))
    return card_fail(error, n, "'%.*s' has no '| Data: ... |' field",
                     quoted_length(key), key.data());
  if (!parse_hex_bytes(split_words(data_text), 0, data, 16))
    return card_fail(error, n, "'%.*s': data not 16 bytes as hex",
                     quoted_length(key), key.data());

  card_system &system = current_system();
  size_t system_index = card->systems.size() - 1;
  auto [it, fresh] =
      block_lines.emplace(std::tuple(system_index, code, index), n);
  if (!fresh)
    return card_fail(error, n,
                     "block %02X of service %04X given twice (first on line "
                     "%u)",
                     index, code, it->second);
  // A block of a service that the list above did not name adds it.
  auto [place, added] = services.emplace(
      std::pair(system_index, code), service_place{n, system.services.size()});
  if (added) system.services.push_back(card_service{code, card_captured, {}});
  card_service &service = system.services[place->second.index];
  service.capture = card_captured;
  card_add_block(&service, index, data);
  return true;
}

bool parser::data(unsigned n, std::string_view key, std::string_view value) {
  if (key == "Device type") {
    if (value != "FeliCa")
      return card_fail(error, n, "a dump of a '%.*s', not of a FeliCa card",
                       quoted_length(value), value.data());
    felica = true;
  } else if (key == "Data format version") {
    if (value == "1")
      return card_fail(error, n,
                       "FeliCa data format version 1 holds no Suica data "
                       "(firmware before 1.4 reads FeliCa Lite blocks only): "
                       "dump the card again with firmware 1.4 or later");
    if (value != "2")
      return card_fail(error, n,
                       "FeliCa data format version '%.*s' is not known "
                       "(firmware 1.4 writes version 2)",
                       quoted_length(value), value.data());
    format_line = n;
  } else if (key == "Manufacture id" || key == "Manufacture parameter") {
    bool is_idm = key == "Manufacture id";
    if (!parse_hex_bytes(split_words(value), 0, is_idm ? idm : pmm, 8))
      return card_fail(error, n, "'%s' takes 8 bytes as hex",
                       is_idm ? "Manufacture id" : "Manufacture parameter");
    (is_idm ? idm_line : pmm_line) = n;
  } else if (key == "Blocks total") {
    return card_fail(error, n, "a FeliCa Lite dump, which holds no Suica data");
  } else if (numbered(key, "System ")) {
    return system(n, key, value);
  } else if (numbered(key, "Service ")) {
    return service(n, key, value);
  } else if (numbered(key, "Block ")) {
    return block(n, key, value);
  }
  return true;
}

bool parser::line(unsigned n, std::string_view text) {
  if (n == 1) {
    if (trim(text) != "Filetype: Flipper NFC device")
      return card_fail(error, n, "not a Flipper Zero dump");
    return true;
  }
  if (text.starts_with("#")) return true;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return true;  // e.g. the tree
  std::string_view key = trim(text.substr(0, colon));
  std::string_view value = trim(text.substr(colon + 1));
  // The FeliCa data follows the device type.
  if (!felica && key != "Device type") return true;
  return data(n, key, value);
}

bool parser::finish() {
  if (!felica) return card_fail(error, 0, "no 'Device type: FeliCa' line");
  if (!format_line) return card_fail(error, 0, "no 'Data format version' line");
  if (!idm_line) return card_fail(error, 0, "no 'Manufacture id' line");
  if (!pmm_line) return card_fail(error, 0, "no 'Manufacture parameter' line");
  if (card->systems.empty())
    return card_fail(error, 0, "no system: the dump holds no FeliCa data");
  for (size_t i = 0; i < card->systems.size(); ++i) {
    card_system &system = card->systems[i];
    card_system_idm(idm, i, system.idm);
    std::memcpy(system.pmm, pmm, sizeof pmm);
  }
  return true;
}

}  // namespace

bool card_file_flipper_parse(const char *text, size_t size, card_model *card,
                             std::string *error) {
  *card = card_model{};
  if (size > card_file_max_size)
    return card_fail(error, 0,
                     "too large for a card file (%zu bytes, at most %zu)", size,
                     card_file_max_size);
  parser p{card, error};
  if (!for_each_line(
          std::string_view(text, size),
          [&p](unsigned n, std::string_view line) { return p.line(n, line); }))
    return false;
  return p.finish();
}
