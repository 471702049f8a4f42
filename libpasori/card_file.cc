// SPDX-License-Identifier: MIT
// Reading a card file once and handing it to the parser of its kind.
#include "card_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card_image.h"
#include "warn.h"

bool card_file_parse(const char *text, size_t size, card_model *card,
                     std::string *error) {
  std::string_view content(text, size);
  // A UTF-8 byte order mark, as some editors write, is no part of any kind.
  if (content.starts_with("\xEF\xBB\xBF")) {
    text += 3;
    size -= 3;
    content.remove_prefix(3);
  }
  if (content.starts_with("Filetype:"))
    return card_file_flipper_parse(text, size, card, error);
  size_t first = content.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos &&
      (content[first] == '{' || content[first] == '['))
    return card_file_metrodroid_parse(text, size, card, error);
  return card_image_parse(text, size, card, error);
}

bool card_file_load(const char *path, card_model *card) {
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
    pasori_warn("%s: is a directory, not a card file", path);
  } else if (!S_ISREG(st.st_mode)) {
    pasori_warn("%s: not a regular file", path);
  } else if (static_cast<uintmax_t>(st.st_size) > card_file_max_size) {
    pasori_warn("%s: too large for a card file (%jd bytes, at most %zu)", path,
                static_cast<intmax_t>(st.st_size), card_file_max_size);
  } else {
    // Read at most one byte past the limit, in case the file grew.
    text.resize(card_file_max_size + 1);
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
      std::string error;
      ok = card_file_parse(text.data(), got, card, &error);
      // "PATH:LINE: reason", as compilers say it, or "PATH: reason".
      bool at_line = !error.empty() && error[0] >= '0' && error[0] <= '9';
      if (!ok) pasori_warn("%s:%s%s", path, at_line ? "" : " ", error.c_str());
    }
  }
  close(fd);
  return ok;
}
