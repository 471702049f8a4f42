// SPDX-License-Identifier: MIT
#include "pcscd_words.h"

#include <cstdlib>

#include "outside_text.h"

std::string pcscd_not_running() {
  const char *socket = std::getenv("PCSCLITE_CSOCK_NAME");
  if (socket && *socket)
    return "pcscd is not running at " + escape_outside_text(socket) +
           ", the socket that PCSCLITE_CSOCK_NAME names: start it there, or "
           "unset the variable";
  return "pcscd is not running: " PCSCD_START_COMMAND;
}
