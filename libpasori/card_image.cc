#include "card_image.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend.h"

namespace {

// The IDm and PMm of a card whose image does not give them.
constexpr uint8_t default_idm[8] = {0x01, 0x01, 0x12, 0x34,
                                    0x56, 0x78, 0x9A, 0xBC};
constexpr uint8_t default_pmm[8] = {0x10, 0x0B, 0x4B, 0x42,
                                    0x84, 0x85, 0xD0, 0xFF};

bool fail(card_image_error *error, unsigned line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

bool fail(card_image_error *error, unsigned line, const char *format, ...) {
  error->line = line;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error->message, sizeof error->message, format, args);
  va_end(args);
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Joins WORDS[first..] as hex digits into exactly SIZE bytes.
bool parse_hex_bytes(const std::vector<std::string_view> &words, size_t first,
                     uint8_t *out, size_t size) {
  size_t digits = 0;
  for (size_t w = first; w < words.size(); ++w) {
    for (char c : words[w]) {
      int v = hex_value(c);
      if (v < 0 || digits >= 2 * size) return false;
      if (digits % 2 == 0)
        out[digits / 2] = static_cast<uint8_t>(v << 4);
      else
        out[digits / 2] |= static_cast<uint8_t>(v);
      ++digits;
    }
  }
  return digits == 2 * size;
}

bool parse_code(std::string_view word, uint16_t *code) {
  uint8_t bytes[2];
  if (!parse_hex_bytes({word}, 0, bytes, 2)) return false;
  *code = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

bool parse_decimal(std::string_view word, uint32_t max, uint32_t *value) {
  if (word.empty() || word.size() > 10) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Checks that LINE holds only text: printable ASCII and tabs, and any byte
// at all after a '#'.  Returns the offending byte's offset, or npos.
size_t find_binary(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '#') return std::string_view::npos;
    if (c != '\t' && (c < 0x20 || c >= 0x7F)) return i;
  }
  return std::string_view::npos;
}

struct parser {
  card_image *image;
  card_image_error *error;
  bool has_service = false;
  unsigned block_line[256] = {};

  bool line(unsigned number, std::string_view text);
};

bool parser::line(unsigned n, std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  size_t bad = find_binary(text);
  if (bad != std::string_view::npos)
    return fail(error, n, "not a text line (byte 0x%02X)",
                static_cast<unsigned char>(text[bad]));
  text = text.substr(0, text.find('#'));
  std::vector<std::string_view> words = split_words(text);
  if (words.empty()) return true;

  std::string_view key = words[0];
  if (key != "system" && !image->has_card)
    return fail(error, n, "'%.*s' before the 'system' line",
                static_cast<int>(key.size() > 20 ? 20 : key.size()),
                key.data());

  if (key == "system") {
    if (image->has_card) return fail(error, n, "second 'system' line");
    if (words.size() != 2 || !parse_code(words[1], &image->system_code))
      return fail(error, n, "'system' takes a system code of 4 hex digits");
    image->has_card = true;
  } else if (key == "idm" || key == "pmm") {
    uint8_t *out = key == "idm" ? image->idm : image->pmm;
    if (!parse_hex_bytes(words, 1, out, 8))
      return fail(error, n, "'%s' takes 8 bytes as 16 hex digits",
                  key == "idm" ? "idm" : "pmm");
  } else if (key == "service") {
    if (has_service) return fail(error, n, "second 'service' line");
    if (words.size() != 2 || !parse_code(words[1], &image->service))
      return fail(error, n, "'service' takes a service code of 4 hex digits");
    has_service = true;
  } else if (key == "block") {
    if (!has_service)
      return fail(error, n, "'block' before the 'service' line");
    uint32_t number;
    if (words.size() < 2 || !parse_decimal(words[1], 255, &number))
      return fail(error, n, "'block' takes a block number from 0 to 255");
    if (image->has_block[number])
      return fail(error, n, "block %u given twice (first on line %u)", number,
                  block_line[number]);
    if (!parse_hex_bytes(words, 2, image->block[number], 16))
      return fail(error, n, "block %u: not 16 bytes as 32 hex digits", number);
    image->has_block[number] = true;
    block_line[number] = n;
  } else if (key == "leave-after") {
    if (image->leaves) return fail(error, n, "second 'leave-after' line");
    if (words.size() != 2 ||
        !parse_decimal(words[1], UINT32_MAX, &image->leave_after))
      return fail(error, n,
                  "'leave-after' takes a number of reads from 0 to 4294967295");
    image->leaves = true;
  } else {
    return fail(error, n, "unknown keyword '%.*s'",
                static_cast<int>(key.size() > 20 ? 20 : key.size()),
                key.data());
  }
  return true;
}

}  // namespace

bool card_image_parse(const char *text, size_t size, card_image *image,
                      card_image_error *error) {
  *image = card_image{};
  std::memcpy(image->idm, default_idm, sizeof image->idm);
  std::memcpy(image->pmm, default_pmm, sizeof image->pmm);
  if (size > card_image_max_size)
    return fail(error, 0, "too large (%zu bytes, at most %zu)", size,
                card_image_max_size);
  parser p{image, error};
  std::string_view rest(text, size);
  unsigned number = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (!p.line(++number, line)) return false;
  }
  return true;
}

bool card_image_load(const char *path, card_image *image) {
  // Non-blocking, so that a FIFO named by mistake cannot hang the open.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    pasori_warn("%s: %s", path, std::strerror(errno));
    return false;
  }
  struct stat st;
  std::string text;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    pasori_warn("%s: %s", path, std::strerror(errno));
  } else if (S_ISDIR(st.st_mode)) {
    pasori_warn("%s: is a directory, not a card image", path);
  } else if (!S_ISREG(st.st_mode)) {
    pasori_warn("%s: not a regular file", path);
  } else if (static_cast<uintmax_t>(st.st_size) > card_image_max_size) {
    pasori_warn("%s: too large for a card image (%jd bytes, at most %zu)", path,
                static_cast<intmax_t>(st.st_size), card_image_max_size);
  } else {
    // Read at most one byte past the limit, in case the file grew.
    text.resize(card_image_max_size + 1);
    size_t got = 0;
    ssize_t n = 0;
    while (got < text.size() &&
           (n = read(fd, &text[got], text.size() - got)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got += static_cast<size_t>(n);
    }
    if (n < 0) {
      pasori_warn("%s: %s", path, std::strerror(errno));
    } else {
      card_image_error error{};
      ok = card_image_parse(text.data(), got, image, &error);
      if (!ok && error.line)
        pasori_warn("%s:%u: %s", path, error.line, error.message);
      else if (!ok)
        pasori_warn("%s: %s", path, error.message);
    }
  }
  close(fd);
  return ok;
}

bool system_code_matches(uint16_t requested, uint16_t card_code) {
  bool high = (requested >> 8) == 0xFF || (requested >> 8) == (card_code >> 8);
  bool low =
      (requested & 0xFF) == 0xFF || (requested & 0xFF) == (card_code & 0xFF);
  return high && low;
}
