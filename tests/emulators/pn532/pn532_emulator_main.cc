// SPDX-License-Identifier: MIT
// pn532-emulator [--silent-after N] [--lose-read N] [--mute] CARD_FILE
//
// Serves an emulated PN532 reader, holding the card that CARD_FILE
// describes, on a pseudo-terminal whose path is the first line of standard
// output; open it as "pn532_uart:<path>".  A line "lift" on standard input
// lifts the card off the reader, "lay" lays it on again.  Serves until
// standard input ends or SIGTERM or SIGINT comes, then writes the malformed
// frames it saw to standard error, one a line, and exits 1 if there were any.
//
//   --silent-after N  after N good reads the reader stops answering at all
//   --lose-read N     the card stays silent once, at the Nth read it hears
//   --mute            the reader never answers
#include <cstdio>
#include <exception>
#include <string>

#include "emulator_program.h"
#include "pn532_emulator.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: pn532-emulator [--silent-after N] [--lose-read N] [--mute] "
      "CARD_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  pn532_emulator_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--silent-after" && i + 1 < argc) {
      if (!parse_count(argv[++i], &options.silent_after_reads)) return usage();
    } else if (arg == "--lose-read" && i + 1 < argc) {
      if (!parse_count(argv[++i], &options.lost_answer)) return usage();
    } else if (arg.rfind('-', 0) == 0 || !options.card_file.empty()) {
      return usage();
    } else {
      options.card_file = arg;
    }
  }
  if (options.card_file.empty()) return usage();

  if (!catch_stop_signals("pn532-emulator")) return 2;

  try {
    pn532_emulator emulator(options);
    std::printf("%s\n", emulator.device().c_str());
    std::fflush(stdout);
    wait_for_end(card_commands(
        "pn532-emulator", [&emulator] { emulator.lay_card(); },
        [&emulator] { emulator.lift_card(); }));
    return report_faults(emulator.faults());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
