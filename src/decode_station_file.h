// SPDX-License-Identifier: MIT
// Where suica-decode finds its station table, and the table read from its
// file.
#ifndef SUICA_DECODE_STATION_FILE_H
#define SUICA_DECODE_STATION_FILE_H

#include <string>
#include <vector>

#include "decode_stations.h"
#include "decode_text.h"

// The paths where a table is looked for when none is named, first first:
// suica-history/stations.csv under DATA_HOME ($XDG_DATA_HOME, else
// HOME/.local/share), then under each folder of DATA_DIRS ($XDG_DATA_DIRS,
// else /usr/local/share:/usr/share), as freedesktop.org's XDG Base
// Directory rules have it: unset or empty variables take their defaults,
// and relative paths (HOME's too) are ignored.  Each argument may be null.
std::vector<std::string> station_table_paths(const char *data_home,
                                             const char *home,
                                             const char *data_dirs);

// Reads the table at PATH, which the user named, in ENCODING into TABLE.
// False, with ERROR ("PATH:LINE: what is wrong" or "PATH: what is wrong",
// PATH escaped as text from outside) when it cannot be used.
bool load_station_table(const std::string &path, text_encoding encoding,
                        station_table *table, std::string *error);

// Reads the first table of PATHS that exists and can be read, in ENCODING,
// into TABLE; FOUND says whether there was one.  One that exists but cannot
// be opened or read (a folder, not a regular file, not the user's to read)
// is no table the user asked for: it is passed over, with "PATH: why" in
// SKIPPED.  False, with ERROR as load_station_table's, when the table
// found cannot be used.
bool find_station_table(const std::vector<std::string> &paths,
                        text_encoding encoding, station_table *table,
                        bool *found, std::vector<std::string> *skipped,
                        std::string *error);

#endif
