// SPDX-License-Identifier: MIT
// What the backends share in reading a reader's name.
#ifndef PASORI_READER_NAME_H
#define PASORI_READER_NAME_H

// Whether NAME is DRIVER alone or DRIVER followed by ':' and parameters.
bool reader_name_has_driver(const char *name, const char *driver);

#endif
