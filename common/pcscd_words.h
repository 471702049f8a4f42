// SPDX-License-Identifier: MIT
// What the library and pasori-scan say when pcscd, the PC/SC daemon,
// cannot be reached: that it is not running, and the command that starts it
// on the system the build was made for.
#ifndef PCSCD_WORDS_H
#define PCSCD_WORDS_H

#include <string>

// "pcscd is not running: sudo systemctl start pcscd.socket", or, when
// PCSCLITE_CSOCK_NAME names another socket, that no pcscd runs there.
std::string pcscd_not_running();

#endif
