// SPDX-License-Identifier: MIT
// Time to refuse a large card image whose one fault is its last line, by
// the image's size: in memory through the parser, and from a file through
// the library's pasori_open.  Both should grow linearly with the size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#include "card_image.h"
#include "pasori.h"

namespace {

// SIZE bytes of card image: a card with 256 blocks, then valid IDm lines,
// then one bad line at the very end.
std::string bad_image(size_t size) {
  const std::string filler = "idm 01 01 0A 10 8E 1B 62 3C   # the same again\n";
  const std::string bad = "blok 0 00\n";
  std::string text = "system 0003\nservice 090F\n";
  for (int block = 0; block < 256; ++block) {
    char line[80];
    std::snprintf(
        line, sizeof line,
        "block %d  16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 %02X 00\n", block,
        block);
    text += line;
  }
  while (text.size() + filler.size() + bad.size() <= size) text += filler;
  text.append(size - text.size() - bad.size(), '\n');
  return text + bad;
}

// Checks that TEXT is refused for its last line and nothing else.
bool refused_at_last_line(const std::string &text) {
  card_image image;
  card_image_error error;
  return !card_image_parse(text.data(), text.size(), &image, &error) &&
         error.line == std::count(text.begin(), text.end(), '\n');
}

void parse_bad_image(benchmark::State &state) {
  std::string text = bad_image(static_cast<size_t>(state.range(0)));
  if (!refused_at_last_line(text)) {
    state.SkipWithError("the image is not refused for its last line");
    return;
  }
  for (auto _ : state) {
    card_image image;
    card_image_error error;
    bool ok = card_image_parse(text.data(), text.size(), &image, &error);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(parse_bad_image)
    ->RangeMultiplier(2)
    ->Range(128 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void open_bad_image(benchmark::State &state) {
  std::string text = bad_image(static_cast<size_t>(state.range(0)));
  const char *tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") +
                     "/card_image_bench-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, text.data(), text.size()) !=
                    static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the card image");
    return;
  }
  close(fd);
  for (auto _ : state) {
    pasori *reader = pasori_open(path.c_str());
    if (reader) {
      state.SkipWithError("the bad card image was accepted");
      pasori_close(reader);
      break;
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(open_bad_image)
    ->RangeMultiplier(2)
    ->Range(128 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Each refused open writes its reason to standard error: discard it, and
  // send the benchmark's own errors to standard output with its report.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cout);
  reporter.SetErrorStream(&std::cout);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
