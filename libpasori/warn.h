// SPDX-License-Identifier: MIT
// The one line that the library says when it refuses: formatted, with the
// text from outside in it escaped, and handed to message_handler.h, which
// sends it to standard error or to the program's handler.
#ifndef PASORI_WARN_H
#define PASORI_WARN_H

// Says the formatted message as one line, after "pasori: " on standard
// error or as it is to the program's message handler.
void pasori_warn(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// While CONTEXT is not null, each line that this thread says through
// pasori_warn starts with it and ": ", e.g. the variable that a reader name
// came from.  Other threads' lines are not touched.
void pasori_warn_context(const char *context);

#endif
