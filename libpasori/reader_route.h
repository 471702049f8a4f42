// SPDX-License-Identifier: MIT
// Which backend a reader name goes to, the search for a default reader when
// none is named, and the list of the readers there are now, all over the
// rows of backend_rows (backend.h).
#ifndef PASORI_READER_ROUTE_H
#define PASORI_READER_ROUTE_H

#include <string>

#include "backend.h"

struct pasori_trace;

// A backend's reader, or none (STATE null) after the line that says why.
// CARD_FILE names the card file that it reads, so that the trace is never
// opened over it.
struct routed_reader {
  const pasori_backend *backend;
  void *state;
  const char *card_file;
};

// Opens the reader NAME, or with NAME null the one that PASORI_READER
// names, or else the first that the search finds.  A name that is an
// existing file is a card file, unless route_list gave that name to this
// process and a backend claims it: a reader listed is that reader.
routed_reader route_open(const char *name, pasori_trace *trace);

// Every reader that the search would look at now, in its order and each
// once, by a name that route_open takes back to the same backend; each is
// remembered for the rest of the process as a reader's name.
reader_names route_list();

// What a reader may be named, for a line that says a name is none:
// "name a card file or a reader (pcsc, pcsc:NAME, ...); see
// suica-history(1)", from the rows of the backends built in.
std::string reader_name_help();

#endif
