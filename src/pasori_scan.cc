// SPDX-License-Identifier: MIT
// pasori-scan: shows what the reader library reaches.
//
//   pasori-scan [--json] [READER]
//   pasori-scan --version
//
// Without READER, every reader that pasori_list finds; with it, that reader
// (or card file) alone.  Exit status 0 when a reader was found and opened,
// 1 when none was (pcscd not running too) or none could be opened, 2 for a
// bad command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pasori.h>

#include "scan_output.h"
#include "scan_reader.h"
#include "scan_service.h"

namespace {

constexpr const char *usage = "usage: pasori-scan [--json] [READER]\n";

void add_name(const char *name, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(name);
}

}  // namespace

int main(int argc, char **argv) {
  bool json = false;
  const char *named = nullptr;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!options_end && std::strcmp(arg, "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (!options_end && std::strcmp(arg, "--version") == 0) {
      std::puts("pasori-scan " SUICA_VERSION);
      return 0;
    }
    if (!options_end && std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (!options_end && std::strcmp(arg, "--") == 0) {
      options_end = true;
    } else if ((options_end || arg[0] != '-') && !named) {
      named = arg;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }

  std::vector<std::string> names;
  if (named)
    names.emplace_back(named);
  else
    pasori_list(add_name, &names);

  std::vector<scan_result> readers;
  readers.reserve(names.size());
  for (const std::string &name : names) readers.push_back(scan_reader(name));
  // "no reader found" only when pcscd answered (or is not used) and there
  // was none; when it could not be reached, that and how to start it.
  std::string problem = readers.empty() ? pcsc_service_problem() : "";
  if (!json && !problem.empty())
    std::printf("%s\n", problem.c_str());
  else
    std::fputs((json ? scan_json(readers) : scan_text(readers)).c_str(),
               stdout);

  // Status 1 when no reader could be used: none found, pcscd not running,
  // or none that could be opened (such as a USB reader without permission).
  bool any_opened = false;
  for (const scan_result &r : readers) any_opened = any_opened || r.opened;
  return any_opened ? 0 : 1;
}
