// SPDX-License-Identifier: MIT
// The readers that each backend can reach now, by the names that
// pasori_open takes, found without holding any of them (pasori_list).
#ifndef PASORI_READER_LIST_H
#define PASORI_READER_LIST_H

#include <string>
#include <vector>

using reader_names = std::vector<std::string>;

// libnfc's devices as nfc_list_devices gives them: the configured ones
// (LIBNFC_DEFAULT_DEVICE, libnfc.conf, devices.d) alone, or those and the
// ones that its scan of the buses finds when SCAN.
void libnfc_list(bool scan, reader_names *names);

// pcscd's readers as "pcsc:" and the full name, those showing a FeliCa card
// in WITH_CARD, the others in WITHOUT_CARD; none when pcscd is not running.
void pcsc_list(reader_names *with_card, reader_names *without_card);

// Sony RC-S380s on USB as "rcs380_usb:BUS:DEVICE".
void rcs380_list(reader_names *names);

#endif
