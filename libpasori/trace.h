// SPDX-License-Identifier: MIT
// The record of a conversation with a reader that PASORI_TRACE=FILE asks
// for: every command sent and every answer received, in hex, one line each,
// with the milliseconds since the reader was opened.  A user whose reader
// misbehaves sends the file; the tests read such files back and replay them.
//
//   12.345 > FF C2 00 00 02 81 00 00      a command sent to the reader
//   12.901 < C0 03 00 90 00 90 00         its answer
//   13.002 ! SCARD_E_NO_SMARTCARD         a call that failed, by its name
//   # polling system 0003                 a note
//
// Every function takes a null trace and then does nothing, so that callers
// need not ask whether tracing is on.
#ifndef PASORI_TRACE_H
#define PASORI_TRACE_H

#include <cstddef>
#include <cstdint>

struct pasori_trace;

// The environment variable that names the trace file.
extern const char *const pasori_trace_variable;

// Starts the trace that PASORI_TRACE names, or returns null when the
// variable is unset or empty.  What is traced is held in memory until
// trace_open_file opens the file, so that the file is opened only once the
// reader is open and the card file, if any, is known.
pasori_trace *trace_open_from_environment();
// Opens the trace's file and writes what was held: only a regular file, a
// new one created, or an existing one of the user running the program,
// truncated, either way readable by its owner alone; never a device, FIFO,
// socket or directory, never through a symbolic link, and never CARD_FILE
// (the card file being read, or null), compared by device and inode.  Any
// refusal, or a file that cannot be opened, is one line on standard error,
// and the trace then writes nothing: the listing goes on untraced.
void trace_open_file(pasori_trace *trace, const char *card_file);
void trace_close(pasori_trace *trace);

void trace_sent(pasori_trace *trace, const uint8_t *data, size_t size);
void trace_received(pasori_trace *trace, const uint8_t *data, size_t size);
// A call to the reader's stack that failed, by the stack's name for it.
void trace_failure(pasori_trace *trace, const char *name);
// A line of prose; control characters are escaped.
void trace_note(pasori_trace *trace, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
