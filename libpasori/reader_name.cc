// SPDX-License-Identifier: MIT
#include "reader_name.h"

#include <cstring>

bool reader_name_has_driver(const char *name, const char *driver) {
  size_t n = std::strlen(driver);
  return std::strncmp(name, driver, n) == 0 &&
         (name[n] == '\0' || name[n] == ':');
}
