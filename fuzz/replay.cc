// SPDX-License-Identifier: MIT
// Runs a fuzz target's entry function once on each input file, without the
// fuzzing engine, so that the ordinary test build replays saved inputs under
// its own sanitizers.
//
//   fuzz_replay_TARGET PATH...
//
// Each PATH is an input file or a folder of them.  Fails when no input was
// found; a crash or a sanitizer report fails on its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

void run_one(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::printf("%s (%zu bytes)\n", path.string().c_str(), input.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char **argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> inputs;
    if (fs::is_directory(argv[i])) {
      for (const fs::directory_entry &entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      std::sort(inputs.begin(), inputs.end());
    } else if (fs::is_regular_file(argv[i])) {
      inputs.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "%s: no such input file or folder\n", argv[i]);
      return 1;
    }
    for (const fs::path &path : inputs) run_one(path);
    count += inputs.size();
  }
  if (count == 0) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
