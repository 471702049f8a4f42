// SPDX-License-Identifier: MIT
#include "ledger_import.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "decode_line_reader.h"

namespace {

// The line that suica-history writes alone when it cannot open its reader.
constexpr std::string_view failure_line = "error";

}  // namespace

bool read_listing(std::FILE *in, const std::string &name,
                  std::vector<history_block> *blocks, std::string *error) {
  auto fault = [&](long line, const std::string &what) {
    *error = name + ":" + std::to_string(line) + ": " + what;
    return false;
  };
  const std::string too_long =
      "line longer than any that suica-history writes (" +
      std::to_string(history_line_max) + " characters)";
  // One character more for the CR of a CR LF line end.
  line_reader reader(in, history_line_max + 1);
  std::string_view line;
  for (long number = 1;; ++number) {
    switch (reader.next(line)) {
      case line_reader::result::line:
        break;
      case line_reader::result::end:
        if (number == 1) return fault(1, "empty: no listing");
        return true;
      case line_reader::result::too_long:
        return fault(number, too_long);
      case line_reader::result::unfinished:
        return fault(number,
                     "the last line has no newline: the listing was cut "
                     "short");
      case line_reader::result::failed:
        return fault(number,
                     std::string("cannot read: ") + std::strerror(errno));
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > history_line_max) return fault(number, too_long);

    if (number == 1) {
      if (line == failure_line)
        return fault(number,
                     "the listing failed: suica-history could not open the "
                     "reader");
      if (line != history_header)
        return fault(number,
                     "not a suica-history listing: the first line "
                     "is not \"" +
                         std::string(history_header) + "\"");
      continue;
    }
    int32_t index = 0;
    history_block block;
    std::string wrong;
    if (!parse_history_line(line, index, block.data(), &wrong))
      return fault(number, wrong);
    if (index != static_cast<int32_t>(blocks->size()))
      return fault(number, "record index " + std::to_string(index) + " where " +
                               std::to_string(blocks->size()) +
                               " was expected");
    blocks->push_back(block);
  }
}
