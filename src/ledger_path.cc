// SPDX-License-Identifier: MIT
#include "ledger_path.h"

namespace {

constexpr const char *ledger_file = "/suica-history/ledger.sqlite";

bool set(const char *value) { return value && *value; }

}  // namespace

std::optional<std::string> default_ledger_path(const char *ledger_variable,
                                               const char *data_home,
                                               const char *home) {
  if (set(ledger_variable)) return std::string(ledger_variable);
  if (set(data_home) && data_home[0] == '/')
    return std::string(data_home) + ledger_file;
  if (set(home)) return std::string(home) + "/.local/share" + ledger_file;
  return std::nullopt;
}
