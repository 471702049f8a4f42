// SPDX-License-Identifier: MIT
// pasori-scan --wait: waits for a card on one reader, then looks at that
// reader as pasori-scan always does.
#ifndef SCAN_WAIT_H
#define SCAN_WAIT_H

#include <string>

// Waits up to TIMEOUT_MS (-1: no limit) for a card of any system on the
// reader NAME (empty: none was found), then writes its report, as text or
// JSON.  Returns 0 when the report shows a card, 1 when it does not or the
// output could not be written.
int scan_wait(const std::string &name, int timeout_ms, bool json);

#endif
