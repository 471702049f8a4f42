// SPDX-License-Identifier: MIT
#include "scan_wait.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pasori.h>

#include "scan_output.h"
#include "scan_print.h"
#include "scan_reader.h"
#include "scan_signals.h"

namespace {

constexpr uint16_t any_system = 0xFFFF;

void catch_line(const char *message, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(message);
}

// Waits for a card on NAME and lets it be; the library's lines meanwhile
// go to LINES.  A stop signal ends the process once the reader is
// released.
void wait_for_card(const std::string &name, int timeout_ms,
                   std::vector<std::string> *lines) {
  pasori_set_message_handler(catch_line, lines);
  pasori *reader = pasori_open(name.c_str());
  if (reader) {
    pasori_init(reader);
    cancel_on_stop_signal(reader);
    if (stop_signal() == 0)
      std::free(felica_wait(reader, any_system, timeout_ms));
    cancel_on_stop_signal(nullptr);
    pasori_close(reader);
  }
  pasori_set_message_handler(nullptr, nullptr);
  if (stop_signal() != 0) end_by_signal(stop_signal());
}

}  // namespace

int scan_wait(const std::string &name, int timeout_ms, bool json) {
  std::vector<scan_result> readers;
  if (!name.empty()) {
    std::vector<std::string> lines;
    wait_for_card(name, timeout_ms, &lines);
    // The reader is looked at afresh, as without --wait; a failed open
    // gives its reason there again.
    readers.push_back(scan_reader(name));
    scan_result &reader = readers.back();
    if (reader.opened)
      reader.notes.insert(reader.notes.begin(), lines.begin(), lines.end());
    if (stop_signal() != 0) end_by_signal(stop_signal());
  }
  if (!print_text(json ? scan_json(readers) : scan_text(readers))) {
    if (stop_signal() != 0) end_by_signal(stop_signal());
    return report_write_error();
  }
  return !readers.empty() && readers[0].card ? 0 : 1;
}
