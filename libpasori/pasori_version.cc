// SPDX-License-Identifier: MIT
// pasori_version: the version of the library that runs, which a program
// compares with the PASORI_VERSION_* of the header it was built with.
#include "pasori.h"

const char *pasori_version(void) { return PASORI_VERSION_STRING; }
