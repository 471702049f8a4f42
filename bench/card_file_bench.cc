// SPDX-License-Identifier: MIT
// Time to refuse a large card file (a card image, a Flipper Zero dump or a
// Metrodroid export) whose one fault is at its very end, by the file's size:
// in memory through the parser, and from a file through the library's
// pasori_open.  Both should grow linearly with the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "card_file.h"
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

const char *const block_data =
    "16 01 00 00 35 73 E1 0C E1 0A 4A 04 00 01 13 00";

// SIZE bytes of .nfc dump: a Suica of 256 history blocks, then lines of
// keys that the parser passes over, then a block too short at the very end.
std::string bad_flipper(size_t size) {
  std::string text =
      "Filetype: Flipper NFC device\nVersion: 4\nDevice type: FeliCa\n"
      "Data format version: 2\n"
      "Manufacture id: 01 01 0A 10 8E 1B 62 3C\n"
      "Manufacture parameter: 10 0B 4B 42 84 85 D0 FF\n"
      "System 00: 0003\n"
      "Service 000: | Code 090F | Attrib. 0F | Public  | Cyclic | Read Only  "
      "|\n";
  for (int block = 0; block < 256; ++block) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Block %04X: | Service code 090F | Block index %02X | Data: "
                  "%s |\n",
                  block, block, block_data);
    text += line;
  }
  const std::string filler = "Area 000: | Code 0000 | Services #000-#001 |\n";
  const std::string bad =
      "Block 0100: | Service code 008B | Block index 00 | Data: 00 |\n";
  while (text.size() + filler.size() + bad.size() <= size) text += filler;
  text.append(size - text.size() - bad.size(), '\n');
  return text + bad;
}

// SIZE bytes of JSON export: services of one block each, the last of which
// has a block too short.
std::string bad_metrodroid(size_t size) {
  std::string text =
      R"({"tagId": "01010a108e1b623c", "felica": {"pMm": "100b4b428485d0ff",)"
      R"( "systems": {"3": {"services": {)";
  const std::string bad = R"("65535": {"blocks": [{"data": "00"}]}}}}}})";
  for (int code = 0;; ++code) {
    char service[96];
    std::snprintf(service, sizeof service,
                  "\"%d\": {\"blocks\": [{\"data\": "
                  "\"160100003573e10ce10a4a0400011300\"}]}, ",
                  code);
    if (text.size() + std::strlen(service) + bad.size() > size) break;
    text += service;
  }
  text.append(size - text.size() - bad.size(), ' ');
  return text + bad;
}

// A kind of bad file: how to make one of a given size, and a word of the
// message that refuses it for its last fault.
struct bad_file {
  std::string (*make)(size_t size);
  const char *fault;
};

// Whether TEXT, of SIZE bytes, is refused for its last fault.
bool refused_at_end(const std::string &text, size_t size, const bad_file &bad) {
  card_model card;
  std::string error;
  if (card_file_parse(text.data(), text.size(), &card, &error)) return false;
  return text.size() == size && error.find(bad.fault) != std::string::npos;
}

void parse_bad(benchmark::State &state, bad_file bad) {
  std::string text = bad.make(static_cast<size_t>(state.range(0)));
  if (!refused_at_end(text, static_cast<size_t>(state.range(0)), bad)) {
    state.SkipWithError("the file is not refused for its last fault");
    return;
  }
  for (auto _ : state) {
    card_model card;
    std::string error;
    bool ok = card_file_parse(text.data(), text.size(), &card, &error);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void open_bad(benchmark::State &state, bad_file bad) {
  std::string text = bad.make(static_cast<size_t>(state.range(0)));
  const char *tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") +
                     "/card_file_bench-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, text.data(), text.size()) !=
                    static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    pasori *reader = pasori_open(path.c_str());
    if (reader) {
      state.SkipWithError("the bad file was accepted");
      pasori_close(reader);
      break;
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)
      ->Range(128 << 10, 1 << 20)
      ->Unit(benchmark::kMillisecond)
      ->Complexity(benchmark::oN);
}

const bad_file card_image_file = {bad_image, "unknown keyword 'blok'"};
const bad_file flipper_file = {bad_flipper, "Block 0100"};
const bad_file metrodroid_file = {bad_metrodroid, "65535"};

BENCHMARK_CAPTURE(parse_bad, card_image, card_image_file)->Apply(sizes);
BENCHMARK_CAPTURE(open_bad, card_image, card_image_file)->Apply(sizes);
BENCHMARK_CAPTURE(parse_bad, flipper, flipper_file)->Apply(sizes);
BENCHMARK_CAPTURE(open_bad, flipper, flipper_file)->Apply(sizes);
BENCHMARK_CAPTURE(parse_bad, metrodroid, metrodroid_file)->Apply(sizes);
BENCHMARK_CAPTURE(open_bad, metrodroid, metrodroid_file)->Apply(sizes);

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
