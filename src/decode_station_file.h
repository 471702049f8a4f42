// SPDX-License-Identifier: MIT
// Where suica-decode finds its station table, and the table read from its
// file.
#ifndef SUICA_DECODE_STATION_FILE_H
#define SUICA_DECODE_STATION_FILE_H

#include <string>
#include <vector>

#include "decode_stations.h"

// The paths where a table is looked for when none is named, first first:
// suica-history/stations.csv under DATA_HOME ($XDG_DATA_HOME, else
// HOME/.local/share), then under each folder of DATA_DIRS ($XDG_DATA_DIRS,
// else /usr/local/share:/usr/share), as freedesktop.org's XDG Base
// Directory rules have it: unset or empty variables take their defaults,
// and relative paths are ignored.  Each argument may be null.
std::vector<std::string> station_table_paths(const char *data_home,
                                             const char *home,
                                             const char *data_dirs);

// Reads the table at PATH into TABLE.  False, with the line to write to
// standard error after "suica-decode: " in MESSAGE ("PATH:LINE: what is
// wrong" or "PATH: what is wrong"), when it cannot be used.
bool load_station_table(const std::string &path, station_table &table,
                        std::string &message);

#endif
