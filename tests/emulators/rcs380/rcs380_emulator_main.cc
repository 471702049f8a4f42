// SPDX-License-Identifier: MIT
// rcs380-emulator [--mute] [--unplug-after N] [--lose-read N] [--leftover]
//                 [--product 06c3] CARD_FILE
//
// Serves an emulated Sony RC-S380 on USB, holding the card that CARD_FILE
// describes, in a umockdev testbed.  Writes two lines to standard output:
// the testbed's folder, then the reader's name.  Run a program in the
// testbed with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR set to
// that folder.  A line "lift" on standard input lifts the card off the
// reader, "lay" lays it on again, "unplug" pulls the reader out.  Serves until
// standard input ends or SIGTERM or SIGINT comes, then writes what the reader
// could not take to standard error, one a line, and exits 1 if there was
// anything.
//
//   --lose-read N  the card stays silent once, at the Nth read it hears
//   --leftover     a killed run left an answer queued for the host
#include <cstdio>
#include <exception>
#include <string>

#include "emulator_program.h"
#include "rcs380_usb_emulator.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: rcs380-emulator [--mute] [--unplug-after N] "
               "[--lose-read N] [--leftover] [--product 06c1|06c3] "
               "CARD_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  rcs380_usb_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--unplug-after" && i + 1 < argc) {
      if (!parse_count(argv[++i], &options.unplug_after_reads)) return usage();
    } else if (arg == "--lose-read" && i + 1 < argc) {
      if (!parse_count(argv[++i], &options.lost_answer)) return usage();
    } else if (arg == "--leftover") {
      options.leftover = true;
    } else if (arg == "--product" && i + 1 < argc) {
      std::string product = argv[++i];
      if (product != "06c1" && product != "06c3") return usage();
      options.product = product == "06c1" ? 0x06C1 : 0x06C3;
    } else if (arg.rfind('-', 0) == 0 || !options.card_file.empty()) {
      return usage();
    } else {
      options.card_file = arg;
    }
  }
  if (options.card_file.empty()) return usage();

  if (!catch_stop_signals("rcs380-emulator")) return 2;

  try {
    rcs380_usb_emulator emulator(options);
    std::printf("%s\n%s\n", emulator.root().c_str(), emulator.name().c_str());
    std::fflush(stdout);
    wait_for_end(card_commands(
        "rcs380-emulator", [&emulator] { emulator.lay_card(); },
        [&emulator] { emulator.lift_card(); },
        [&emulator] { emulator.unplug(); }));
    return report_faults(emulator.faults());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
