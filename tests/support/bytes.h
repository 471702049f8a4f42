// SPDX-License-Identifier: MIT
// The one bytes type of the tests and the emulated readers, and bytes
// written as hex for messages.
#ifndef TESTS_BYTES_H
#define TESTS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// Bytes as "0A 1B 2C", for fault descriptions and test messages.
std::string hex(const uint8_t *data, size_t size);
inline std::string hex(const bytes &data) {
  return hex(data.data(), data.size());
}

#endif
