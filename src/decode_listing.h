// SPDX-License-Identifier: MIT
// A listing of suica-history read back and its records decoded: the header
// line, then one line per record, newest first.
#ifndef SUICA_DECODE_LISTING_H
#define SUICA_DECODE_LISTING_H

#include <cstdio>

#include "decode_output.h"

// Reads the listing from IN, named NAME in messages, and writes its records
// to OUT in FORM, each as soon as the record after it is known.  Lines may
// end in LF or CR LF.  At the first fault it writes "suica-decode:
// NAME:LINE: what is wrong" to standard error, after the records before it;
// at the first failed write to OUT, the line that report_write_error
// writes.  Names stations from STATIONS when it is not null.  Returns the
// exit status: 0, or 1 after either.
int decode_listing(std::FILE *in, const char *name, output_form form,
                   std::FILE *out, const station_names *stations = nullptr);

// Writes "suica-decode: write error: " and what ERROR (an errno value)
// means to standard error.  Returns the exit status, 1.
int report_write_error(int error);

#endif
