// SPDX-License-Identifier: MIT
// Fuzz target: the station table a user brings.
//
// Input: the table file, whole, its encoding guessed.  A table that is
// refused must say what is wrong, at a line the file has, and hold nothing;
// a table that is taken must hold a named station for each key it finds,
// whose name a table's cell can cut and whose width is the one measured
// when the table was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "decode_stations.h"
#include "decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A heap copy of exactly its size, so that AddressSanitizer catches a read
  // past the end.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  for (size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  std::string_view text(copy.get(), size);

  station_table table;
  std::string error;
  if (!table.parse(std::string(text), text_encoding::guess, "t", &error)) {
    // "t:LINE: what" or "t: what".
    long lines = 1;
    for (char c : text) lines += c == '\n';
    long line = error.starts_with("t:") && error.size() > 2 && error[2] != ' '
                    ? std::strtol(error.c_str() + 2, nullptr, 10)
                    : 0;
    if (!error.starts_with("t:") || error.find(": ") == std::string::npos ||
        line < 0 || line > lines || table.size() != 0)
      __builtin_trap();
    return 0;
  }
  // The names of the stations whose codes open the input, cut to a cell,
  // as wide as measured when the table was read.
  if (size >= 3)
    if (std::optional<station> s =
            table.find(data[0] % station_table::regions, data[1], data[2]))
      if (s->name.empty() || fit_display_width(s->name, 5).empty() ||
          s->name_width != display_width(s->name) ||
          s->name_width > table.widest_name())
        __builtin_trap();
  return 0;
}
