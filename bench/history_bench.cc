// SPDX-License-Identifier: MIT
// Lines per second of the listing format, written to standard output with
// standard output discarded (/dev/null) and fully buffered, as when the
// tool's output goes to a file or a pipe.  The report goes to standard
// error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "listing_format.h"

namespace {

void print_history_line_to_null(benchmark::State &state) {
  const uint8_t block[history_block_size] = {0x16, 0x01, 0x00, 0x00, 0x35, 0x73,
                                             0xE1, 0x0C, 0xE1, 0x0A, 0x4A, 0x04,
                                             0x00, 0x01, 0x13, 0x00};
  int32_t index = 0;
  for (auto _ : state) {
    print_history_line(index, block);
    index = (index + 1) % 100000;
  }
  std::fflush(stdout);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(print_history_line_to_null);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!std::freopen("/dev/null", "w", stdout)) {
    std::perror("/dev/null");
    return 1;
  }
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
