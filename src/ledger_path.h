// SPDX-License-Identifier: MIT
// Where the ledger is when the command line does not say.
#ifndef SUICA_LEDGER_PATH_H
#define SUICA_LEDGER_PATH_H

#include <optional>
#include <string>

// The ledger's path: LEDGER_VARIABLE ($SUICA_LEDGER) when set and not
// empty; else suica-history/ledger.sqlite under DATA_HOME ($XDG_DATA_HOME,
// when absolute, as the XDG Base Directory rules have it) or under
// HOME/.local/share.  None when neither HOME nor an absolute DATA_HOME is
// set.  Each argument may be null.
std::optional<std::string> default_ledger_path(const char *ledger_variable,
                                               const char *data_home,
                                               const char *home);

#endif
