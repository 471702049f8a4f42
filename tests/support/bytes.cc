// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <cstdio>

std::string hex(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", data[i]);
    if (i) text += ' ';
    text += digits;
  }
  return text;
}
