// SPDX-License-Identifier: MIT
// A damaged or foreign file where the ledger should be: the header check,
// the schema check and every read of the ledger's commands must refuse it
// or read it, never crash.  SQLite parses the file; what is fuzzed is the
// ledger's own handling of what it gets back (a block of the wrong size, a
// record of no card, odd dates, serials and balances).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ledger_cards.h"
#include "ledger_records.h"
#include "ledger_report.h"
#include "ledger_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path =
      "/tmp/fuzz-ledger-" + std::to_string(getpid()) + ".sqlite";
  for (const char *tail : {"", "-wal", "-shm"})
    std::remove((path + tail).c_str());
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    ledger l;
    std::string error;
    if (l.open(path, ledger::mode::existing, &error)) {
      std::vector<card_summary> cards;
      summarize_cards(l, &cards, &error);
      each_record(
          l, {}, [](const kept_record &) { return true; }, &error);
      month_report report;
      gather_report(l, 2026, 11, std::nullopt, nullptr, &report, &error);
      std::FILE *null = std::fopen("/dev/null", "w");
      write_report_table(report, null);
      std::fclose(null);
    }
  }
  for (const char *tail : {"", "-wal", "-shm"})
    std::remove((path + tail).c_str());
  return 0;
}
