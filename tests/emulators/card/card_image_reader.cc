// SPDX-License-Identifier: MIT
#include "card_image_reader.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace {

constexpr size_t largest_file = 1 << 20;  // 1 MiB
constexpr size_t most_systems = 16;
// The IDm and PMm of a card image that gives none.
constexpr image_id first_idm = {0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
constexpr image_id first_pmm = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex4(uint16_t code) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4)
    s += digits[(code >> shift) & 15];
  return s;
}

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// A code: one word of exactly 4 hex digits.
bool parse_code(const std::string &word, uint16_t *code) {
  if (word.size() != 4) return false;
  unsigned value = 0;
  for (char c : word) {
    int d = hex_digit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<unsigned>(d);
  }
  *code = static_cast<uint16_t>(value);
  return true;
}

// Decimal digits alone, no sign, at most MAX.
bool parse_decimal(const std::string &word, uint64_t max, uint64_t *value) {
  if (word.empty()) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// The words from FIRST on as N bytes, two hex digits a byte: the spaces
// and tabs between the words may fall between any two digits.
template <size_t N>
bool parse_bytes(const std::vector<std::string> &words, size_t first,
                 std::array<uint8_t, N> *out) {
  std::string digits;
  for (size_t w = first; w < words.size(); ++w) digits += words[w];
  if (digits.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int high = hex_digit(digits[2 * i]);
    int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*out)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// What the reading of one file keeps beside the card.
struct reading {
  image_card card;
  std::vector<bool> idm_given;
  std::vector<bool> pmm_given;
  std::vector<size_t> system_lines;
  image_service *service = nullptr;  // the one that block lines fill

  // Reads the directive of WORDS; false with *ERR set when it is wrong.
  bool directive(const std::vector<std::string> &words, size_t line,
                 std::string *err);
  // Fills in the IDm and PMm not given and checks the IDms apart.
  bool finish(std::string *err);
};

bool reading::directive(const std::vector<std::string> &words, size_t line,
                        std::string *err) {
  const std::string &name = words[0];
  auto fail = [&](const std::string &why) {
    *err = std::to_string(line) + ": " + why;
    return false;
  };
  if (name != "system" && name != "idm" && name != "pmm" && name != "service" &&
      name != "block" && name != "leave-after")
    return fail("unknown directive '" + name + "'");
  if (name != "system" && card.systems.empty())
    return fail(name + " before the first system line");

  if (name == "system") {
    uint16_t code;
    if (words.size() != 2 || !parse_code(words[1], &code))
      return fail("system needs a code of 4 hex digits");
    if (card.systems.size() == most_systems)
      return fail("more than 16 systems");
    for (const image_system &s : card.systems)
      if (s.code == code) return fail("system " + hex4(code) + " given twice");
    card.systems.push_back(image_system{code, {}, {}, {}});
    idm_given.push_back(false);
    pmm_given.push_back(false);
    system_lines.push_back(line);
    service = nullptr;
    return true;
  }
  image_system &system = card.systems.back();
  if (name == "idm" || name == "pmm") {
    bool is_idm = name == "idm";
    std::vector<bool>::reference given =
        is_idm ? idm_given.back() : pmm_given.back();
    if (words.size() < 2 ||
        !parse_bytes(words, 1, is_idm ? &system.idm : &system.pmm))
      return fail(name + " needs 8 bytes of two hex digits each");
    if (given) return fail(name + " given twice in a system");
    given = true;
    return true;
  }
  if (name == "service") {
    uint16_t code;
    if (words.size() != 2 || !parse_code(words[1], &code))
      return fail("service needs a code of 4 hex digits");
    if (system.service(code))
      return fail("service " + hex4(code) + " given twice in system " +
                  hex4(system.code));
    system.services.push_back(image_service{code, {}});
    service = &system.services.back();
    return true;
  }
  if (name == "block") {
    uint64_t number;
    image_block data;
    if (!service) return fail("block before any service of the system");
    if (words.size() < 3 || !parse_decimal(words[1], 255, &number))
      return fail("block needs a number from 0 to 255");
    if (!parse_bytes(words, 2, &data))
      return fail("block needs 16 bytes of two hex digits each");
    if (!service->blocks.emplace(static_cast<uint8_t>(number), data).second)
      return fail("block " + std::to_string(number) +
                  " given twice in service " + hex4(service->code));
    return true;
  }
  uint64_t reads;  // leave-after
  if (words.size() != 2 || !parse_decimal(words[1], UINT32_MAX, &reads))
    return fail("leave-after needs a count from 0 to 4294967295");
  if (card.leave_after) return fail("leave-after given twice");
  card.leave_after = static_cast<uint32_t>(reads);
  return true;
}

bool reading::finish(std::string *err) {
  std::vector<image_system> &systems = card.systems;
  for (size_t i = 0; i < systems.size(); ++i) {
    if (!idm_given[i]) {
      // FeliCa numbers a card's systems in the top four bits of the IDm.
      systems[i].idm = i == 0 ? first_idm : systems[0].idm;
      systems[i].idm[0] =
          static_cast<uint8_t>((systems[i].idm[0] & 0x0F) | (i & 0x0F) << 4);
    }
    if (!pmm_given[i]) systems[i].pmm = i == 0 ? first_pmm : systems[0].pmm;
    for (size_t j = 0; j < i; ++j)
      if (systems[j].idm == systems[i].idm) {
        *err = std::to_string(system_lines[i]) + ": system " +
               hex4(systems[i].code) + " has the IDm of system " +
               hex4(systems[j].code);
        return false;
      }
  }
  return true;
}

}  // namespace

const image_block *image_service::block(unsigned number) const {
  auto found =
      number <= 0xFF ? blocks.find(static_cast<uint8_t>(number)) : blocks.end();
  return found == blocks.end() ? nullptr : &found->second;
}

const image_service *image_system::service(uint16_t wanted) const {
  for (const image_service &s : services)
    if (s.code == wanted) return &s;
  return nullptr;
}

const image_system *image_card::poll(uint16_t system_code) const {
  auto byte_matches = [](unsigned polled, unsigned own) {
    return polled == 0xFF || polled == own;
  };
  for (const image_system &s : systems)
    if (byte_matches(system_code >> 8, s.code >> 8) &&
        byte_matches(system_code & 0xFF, s.code & 0xFF))
      return &s;
  return nullptr;
}

const image_system *image_card::with_idm(const uint8_t *idm) const {
  for (const image_system &s : systems)
    if (std::equal(s.idm.begin(), s.idm.end(), idm)) return &s;
  return nullptr;
}

bool read_card_image(const std::string &text, image_card *card,
                     std::string *err) {
  if (text.size() > largest_file) {
    *err = "larger than 1 MiB";
    return false;
  }
  size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  if (text.compare(at, 9, "Filetype:") == 0) {
    *err = "a Flipper Zero dump, not a card image";
    return false;
  }
  size_t first = text.find_first_not_of(" \t\r\n", at);
  if (first != std::string::npos &&
      (text[first] == '{' || text[first] == '[')) {
    *err = "a JSON file, not a card image";
    return false;
  }

  reading r;
  for (size_t line = 1; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(at, end - at);
    at = end + 1;
    if (!content.empty() && content.back() == '\r') content.pop_back();
    content = content.substr(0, content.find('#'));
    for (char c : content) {
      auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 || byte > 0x7E) && byte != '\t') {
        static const char digits[] = "0123456789ABCDEF";
        *err = std::to_string(line) + ": byte " + digits[byte >> 4] +
               digits[byte & 15] + " outside a comment";
        return false;
      }
    }
    std::vector<std::string> words = words_of(content);
    if (!words.empty() && !r.directive(words, line, err)) return false;
  }
  if (!r.finish(err)) return false;
  *card = std::move(r.card);
  return true;
}

image_card load_card_image(const std::string &path, const std::string &who) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(who + ": cannot open card image " + path);
  // One byte past the limit is enough to tell a file too large.
  std::string text(largest_file + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw std::runtime_error(who + ": cannot read " + path);
  text.resize(static_cast<size_t>(in.gcount()));
  image_card card;
  std::string err;
  if (!read_card_image(text, &card, &err)) {
    // "FILE:LINE: REASON", or "FILE: REASON" when no line is at fault.
    bool line_first = err[0] >= '0' && err[0] <= '9';
    throw std::runtime_error(who + ": " + path + (line_first ? ":" : ": ") +
                             err);
  }
  return card;
}
