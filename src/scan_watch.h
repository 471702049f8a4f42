// SPDX-License-Identifier: MIT
// pasori-scan --watch: one line for each card laid on a reader and one
// when it is taken away, until a stop signal or until the reader goes.
#ifndef SCAN_WATCH_H
#define SCAN_WATCH_H

#include <cstdint>
#include <string>

// Watches the reader NAME (empty: none was found) for cards of
// SYSTEM_CODE (0xFFFF: any), writing each event as text or JSON Lines.
// Returns 1 when the reader cannot be opened or goes away, or the output
// cannot be written; a stop signal ends the process by that signal once
// the reader is released.
int scan_watch(const std::string &name, uint16_t system_code, bool json);

#endif
