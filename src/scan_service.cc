// SPDX-License-Identifier: MIT
#include "scan_service.h"

#if SCAN_WITH_PCSC
#include <winscard.h>

#include "pcscd_words.h"
#endif

std::string pcsc_service_problem() {
#if SCAN_WITH_PCSC
  SCARDCONTEXT context;
  LONG rv =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv == SCARD_S_SUCCESS) {
    SCardReleaseContext(context);
    return "";
  }
  if (rv == SCARD_E_NO_SERVICE) return pcscd_not_running();
  return std::string("cannot reach pcscd: ") + pcsc_stringify_error(rv);
#else
  return "";
#endif
}
