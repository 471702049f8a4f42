// SPDX-License-Identifier: MIT
// pasori-scan's report of the readers it looked at: text for people, one
// JSON document for programs (its shape is in man/pasori-scan.1).
#ifndef SCAN_OUTPUT_H
#define SCAN_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan_reader.h"

// BYTES as upper-case hex digits, two a byte; a system code as four.
std::string scan_hex(const uint8_t *bytes, size_t size);
std::string scan_code(uint16_t value);

std::string scan_text(const std::vector<scan_result> &readers);
std::string scan_json(const std::vector<scan_result> &readers);

#endif
