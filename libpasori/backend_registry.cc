// SPDX-License-Identifier: MIT
// Every backend built into the library, one row each: the names it claims
// and where the search for a default reader finds its readers.  A backend
// is added here and nowhere else in the library's routing.
#include "backend.h"

namespace {

// In the order in which a name that is no file is offered to them: libnfc
// comes after every backend whose names look like a libnfc connection
// string, so that it gets none of theirs.  The search's steps are in the
// order of their numbers, across the rows: libnfc's configured device,
// then a PC/SC reader holding a card, an RC-S380, a PN53x on USB, and any
// PC/SC reader last.
const backend_row rows[] = {
#if PASORI_WITH_PCSC
    {&pcsc_backend,
     "pcsc, pcsc:NAME",
     {{2, "a PC/SC reader holding a FeliCa card", pcsc_find_with_card,
       pcsc_list_with_card},
      {5, "the first PC/SC reader", pcsc_find_any, pcsc_list_any}},
     pcsc_unreachable},
#endif
#if PASORI_WITH_RCS380
    {&rcs380_backend,
     "rcs380_usb, rcs380_usb:BUS:DEVICE",
     {{3, "a Sony RC-S380 on USB", rcs380_find, rcs380_list}},
     nullptr},
#endif
#if PASORI_WITH_LIBNFC
    {&libnfc_backend,
     "a libnfc connection string such as pn532_uart:/dev/ttyUSB0",
     {{1, "libnfc's configured device (LIBNFC_DEFAULT_DEVICE, libnfc.conf)",
       libnfc_find_configured, libnfc_list_configured},
      {4, "a PN53x reader on USB through libnfc", libnfc_find_usb,
       libnfc_list_usb}},
     nullptr},
#endif
    {&card_file_backend, nullptr, {}, nullptr},
};

}  // namespace

backend_table backend_rows() { return {rows, sizeof rows / sizeof rows[0]}; }
