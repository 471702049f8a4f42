// SPDX-License-Identifier: MIT
// The one line on standard error that the library writes when it refuses,
// and the helpers for the names in it.
#ifndef PASORI_WARN_H
#define PASORI_WARN_H

#include <string>

// Writes the formatted message as one line: to standard error after
// "pasori: ", or to the program's message handler when it has set one.
void pasori_warn(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// While CONTEXT is not null, each line of pasori_warn says it after
// "pasori: ", e.g. the variable that a reader name came from.
void pasori_warn_context(const char *context);

// TEXT as escape_outside_text shows it, fit for one line of a terminal or
// a file.
std::string escape_controls(const char *text);

// Whether NAME is DRIVER alone or DRIVER followed by ':' and parameters.
bool reader_name_has_driver(const char *name, const char *driver);

#endif
