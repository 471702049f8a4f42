// SPDX-License-Identifier: MIT
// Why pasori-scan found no reader: whether pcscd, the PC/SC daemon, could
// be reached at all, so that "no reader found" is said only when it answered
// with none.
#ifndef SCAN_SERVICE_H
#define SCAN_SERVICE_H

#include <string>

// The line to show instead of "no reader found" when pcscd cannot be
// reached (pcscd_words.h), or empty when it answers or the library reaches
// no PC/SC reader.
std::string pcsc_service_problem();

#endif
