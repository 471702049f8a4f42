// SPDX-License-Identifier: MIT
// A suica-history listing read whole into its blocks, before anything of
// it is kept, so that a bad line keeps nothing.
#ifndef SUICA_LEDGER_IMPORT_H
#define SUICA_LEDGER_IMPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "ledger_keep.h"

// Reads the listing from IN, named NAME in messages, into BLOCKS, in the
// listing's order.  Lines may end in LF or CR LF.  False, with ERROR as
// "NAME:LINE: what is wrong", at the first fault.
bool read_listing(std::FILE *in, const std::string &name,
                  std::vector<history_block> *blocks, std::string *error);

#endif
