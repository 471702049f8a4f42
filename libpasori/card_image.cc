// SPDX-License-Identifier: MIT
#include "card_image.h"

#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "card_text.h"

namespace {

// The IDm and PMm of a card whose image does not give them.
constexpr uint8_t default_idm[8] = {0x01, 0x01, 0x12, 0x34,
                                    0x56, 0x78, 0x9A, 0xBC};

struct system_lines {
  unsigned system = 0;  // where each line of a system was
  unsigned idm = 0;
  unsigned pmm = 0;
};

struct parser {
  card_model *image;
  std::string *error;
  std::vector<system_lines> systems = {};
  // Where each service of the current system was given, by code.
  std::map<uint16_t, unsigned> service_lines = {};
  unsigned block_line[256] = {};  // of the current service's blocks

  bool line(unsigned number, std::string_view text);
  bool system(unsigned n, const std::vector<std::string_view> &words);
  bool service(unsigned n, const std::vector<std::string_view> &words);
  bool block(unsigned n, const std::vector<std::string_view> &words);
  bool finish();
};

bool parser::system(unsigned n, const std::vector<std::string_view> &words) {
  uint16_t code;
  if (words.size() != 2 || !parse_code(words[1], &code))
    return card_fail(error, n, "'system' takes a system code of 4 hex digits");
  switch (card_add_system(image, code)) {
    case card_system_add::twice:
      return card_fail(error, n, "second 'system' line");
    case card_system_add::too_many:
      return card_fail(error, n, "more than %zu systems", card_max_systems);
    case card_system_add::added:
      break;
  }
  systems.push_back(system_lines{n, 0, 0});
  service_lines.clear();
  return true;
}

bool parser::service(unsigned n, const std::vector<std::string_view> &words) {
  card_system &system = image->systems.back();
  uint16_t code;
  if (words.size() != 2 || !parse_code(words[1], &code))
    return card_fail(error, n,
                     "'service' takes a service code of 4 hex digits");
  auto [it, fresh] = service_lines.emplace(code, n);
  if (!fresh)
    return card_fail(error, n,
                     "service %04X given twice in system %04X (first on line "
                     "%u)",
                     code, system.code, it->second);
  system.services.push_back(card_service{code, card_captured, {}});
  std::memset(block_line, 0, sizeof block_line);
  return true;
}

bool parser::block(unsigned n, const std::vector<std::string_view> &words) {
  card_system &system = image->systems.back();
  if (system.services.empty())
    return card_fail(error, n, "'block' before the 'service' line");
  uint32_t number;
  if (words.size() < 2 || !parse_decimal(words[1], 255, &number))
    return card_fail(error, n, "'block' takes a block number from 0 to 255");
  if (block_line[number])
    return card_fail(error, n, "block %u given twice (first on line %u)",
                     number, block_line[number]);
  uint8_t data[16];
  if (!parse_hex_bytes(words, 2, data, 16))
    return card_fail(error, n, "block %u: not 16 bytes as 32 hex digits",
                     number);
  card_add_block(&system.services.back(), static_cast<uint8_t>(number), data);
  block_line[number] = n;
  return true;
}

bool parser::line(unsigned n, std::string_view text) {
  size_t bad = find_binary(text, true);
  if (bad != std::string_view::npos)
    return card_fail(error, n, "not a text line (byte 0x%02X)",
                     static_cast<unsigned char>(text[bad]));
  text = text.substr(0, text.find('#'));
  std::vector<std::string_view> words = split_words(text);
  if (words.empty()) return true;

  std::string_view key = words[0];
  if (key == "system") return system(n, words);
  if (image->systems.empty())
    return card_fail(error, n, "'%.*s' before the 'system' line",
                     quoted_length(key), key.data());
  if (key == "idm" || key == "pmm") {
    bool idm = key == "idm";
    card_system &system = image->systems.back();
    if (!parse_hex_bytes(words, 1, idm ? system.idm : system.pmm, 8))
      return card_fail(error, n, "'%s' takes 8 bytes as 16 hex digits",
                       idm ? "idm" : "pmm");
    (idm ? systems.back().idm : systems.back().pmm) = n;
  } else if (key == "service") {
    return service(n, words);
  } else if (key == "block") {
    return block(n, words);
  } else if (key == "leave-after") {
    if (image->leaves) return card_fail(error, n, "second 'leave-after' line");
    if (words.size() != 2 ||
        !parse_decimal(words[1], UINT32_MAX, &image->leave_after))
      return card_fail(
          error, n,
          "'leave-after' takes a number of reads from 0 to 4294967295");
    image->leaves = true;
  } else {
    return card_fail(error, n, "unknown keyword '%.*s'", quoted_length(key),
                     key.data());
  }
  return true;
}

// A system without an IDm gets the first system's, with its own system
// number; without a PMm, the first system's.  The reader tells systems apart
// by their IDm alone, so no two may share one.
bool parser::finish() {
  if (image->systems.empty()) return true;
  card_system &first = image->systems[0];
  if (!systems[0].idm) std::memcpy(first.idm, default_idm, sizeof first.idm);
  if (!systems[0].pmm)
    std::memcpy(first.pmm, card_default_pmm, sizeof first.pmm);
  for (size_t i = 1; i < image->systems.size(); ++i) {
    card_system &system = image->systems[i];
    if (!systems[i].idm) card_system_idm(first.idm, i, system.idm);
    if (!systems[i].pmm) std::memcpy(system.pmm, first.pmm, sizeof system.pmm);
  }
  for (size_t i = 1; i < image->systems.size(); ++i) {
    const card_system &system = image->systems[i];
    for (size_t j = 0; j < i; ++j) {
      const card_system &earlier = image->systems[j];
      if (std::memcmp(system.idm, earlier.idm, sizeof system.idm) != 0)
        continue;
      unsigned n = systems[i].idm ? systems[i].idm : systems[i].system;
      return card_fail(error, n, "system %04X has the IDm of system %04X",
                       system.code, earlier.code);
    }
  }
  return true;
}

}  // namespace

bool card_image_parse(const char *text, size_t size, card_model *card,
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
