// SPDX-License-Identifier: MIT
// pasori-scan: shows what the reader library reaches.
//
//   pasori-scan [--json] [--wait[=SECONDS] | --watch [--system CODE]] [READER]
//   pasori-scan --version
//
// Without READER, every reader that pasori_list finds; with it, that reader
// (or card file) alone.  Exit status 0 when a reader was found and opened,
// 1 when none was (pcscd not running too), none could be opened or standard
// output could not be written, 2 for a bad command line.  --wait and
// --watch (scan_waiting.h) look at one reader, the first found by default.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pasori.h>

#include "scan_output.h"
#include "scan_reader.h"
#include "scan_service.h"
#include "scan_waiting.h"

namespace {

constexpr const char *usage =
    "usage: pasori-scan [--json] [--wait[=SECONDS] | --watch [--system CODE]] "
    "[READER]\n";

void add_name(const char *name, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(name);
}

// Exit status when standard output could not be written.
constexpr int write_error_status = 1;

// Writes TEXT to standard output and flushes it.  On failure (a full disk,
// a closed pipe with SIGPIPE ignored) says why in one line on standard
// error and returns false.
bool write_output(const std::string &text) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "pasori-scan: write error: %s\n", std::strerror(error));
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  bool json = false;
  const char *named = nullptr;
  bool options_end = false;
  scan_waiting waiting;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!options_end && std::strcmp(arg, "--help") == 0)
      return write_output(usage) ? 0 : write_error_status;
    if (!options_end && std::strcmp(arg, "--version") == 0)
      return write_output("pasori-scan " SUICA_VERSION "\n")
                 ? 0
                 : write_error_status;
    int taken = options_end ? 0 : take_waiting_option(argc, argv, &i, &waiting);
    if (taken < 0) return 2;
    if (taken > 0) continue;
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

  if (!waiting_options_fit(waiting)) return 2;
  if (waiting_mode(waiting)) return run_waiting(waiting, named, json);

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
  if (!write_output(!json && !problem.empty()
                        ? problem + "\n"
                        : (json ? scan_json(readers) : scan_text(readers))))
    return write_error_status;

  // Status 1 when no reader could be used: none found, pcscd not running,
  // or none that could be opened (such as a USB reader without permission).
  bool any_opened = false;
  for (const scan_result &r : readers) any_opened = any_opened || r.opened;
  return any_opened ? 0 : 1;
}
