// SPDX-License-Identifier: MIT
// The readers that each backend can reach now, by the names that
// pasori_open takes, found without holding any of them (pasori_list).
#ifndef PASORI_READER_LIST_H
#define PASORI_READER_LIST_H

#include <string>
#include <vector>

using reader_names = std::vector<std::string>;

// libnfc's devices as nfc_list_devices gives them: the configured ones
// (LIBNFC_DEFAULT_DEVICE, libnfc.conf, devices.d), and every one that its
// scan of the buses finds too.
void libnfc_list_configured(reader_names *names);
void libnfc_list_usb(reader_names *names);
// pcscd's readers as "pcsc:" and the full name: those showing a FeliCa card,
// and all of them; none when pcscd is not running.
void pcsc_list_with_card(reader_names *names);
void pcsc_list_any(reader_names *names);
// Sony RC-S380s on USB as "rcs380_usb:BUS:DEVICE".
void rcs380_list(reader_names *names);

#endif
