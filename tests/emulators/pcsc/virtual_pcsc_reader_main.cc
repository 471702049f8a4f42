// SPDX-License-Identifier: MIT
// virtual-pcsc-reader KIND CARD_FILE
//
// Starts a private pcscd with a virtual reader of KIND (rcs300, transparent,
// acr1252u, acr122u or storage) holding the card that CARD_FILE describes, for
// benchmarks and trying the tool by hand.  Writes two lines to standard
// output: the pcscd socket, for PCSCLITE_CSOCK_NAME, and the reader's name,
// for "pcsc:<name>".  A line "lift" on standard input takes the card off
// the reader (the virtual card disconnects from vpcd), "lay" puts it on
// again (it connects anew), "unplug" ends pcscd, as a reader unplugged
// ends every client's connection.  Serves until standard input ends or SIGTERM
// or SIGINT comes, then writes the malformed APDUs and frames it saw to
// standard error, one a line, stops pcscd and exits 1 if there were any.
// Exits 77 where this machine cannot run a private pcscd.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "emulator_program.h"
#include "private_pcscd.h"

namespace {

const struct {
  const char *kind;
  reader_kind reader;
  const char *name;
} kinds[] = {
    {"rcs300", reader_kind::rcs300, "SONY FeliCa RC-S300/P (0201504)"},
    {"transparent", reader_kind::transparent, "Example Contactless Reader"},
    {"acr1252u", reader_kind::acr1252u,
     "ACS ACR1252 Reader [ACR1252 Reader PICC]"},
    {"acr122u", reader_kind::acr122u, "ACS ACR122U PICC Interface"},
    {"storage", reader_kind::storage, "Example Storage Card Reader"},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: virtual-pcsc-reader KIND CARD_FILE\n");
    return 2;
  }
  if (!catch_stop_signals("virtual-pcsc-reader")) return 2;
  for (const auto &k : kinds) {
    if (std::string(argv[1]) != k.kind) continue;
    try {
      private_pcscd pcscd(k.name);
      const vpcd_card_options options{argv[2], k.reader};
      vpcd_card *card = &pcscd.insert(0, options);
      std::printf("%s\n%s\n", private_pcscd::socket_path().c_str(),
                  pcscd.slot_name(0).c_str());
      std::fflush(stdout);
      // The faults of every card that was laid on, in turn.
      std::vector<std::string> faults;
      wait_for_end(card_commands(
          "virtual-pcsc-reader",
          [&] {
            if (!card) card = &pcscd.insert(0, options);
          },
          [&] {
            if (!card) return;
            for (const std::string &f : card->faults()) faults.push_back(f);
            card = nullptr;
            pcscd.remove(0);
          },
          [&] { pcscd.kill_now(); }));
      if (card)
        for (const std::string &f : card->faults()) faults.push_back(f);
      return report_faults(faults);
    } catch (const pcscd_unavailable &e) {
      std::fprintf(stderr, "virtual-pcsc-reader: no private pcscd: %s\n",
                   e.what());
      return 77;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "virtual-pcsc-reader: %s\n", e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "virtual-pcsc-reader: no reader kind %s\n", argv[1]);
  return 2;
}
