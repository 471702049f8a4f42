// SPDX-License-Identifier: MIT
// How SIGINT and SIGTERM end pasori-scan's waiting modes: the handler only
// notes the signal and cancels the wait on the reader in use; the program
// then releases the reader and ends by that same signal, so that a shell
// sees 130 or 143 and a service manager a clean stop.
#ifndef SCAN_SIGNALS_H
#define SCAN_SIGNALS_H

#include <pasori.h>

// Catches SIGINT and SIGTERM from now on, and ignores SIGPIPE so that
// output into a closed pipe is a write error that the program reports.
void catch_stop_signals();

// The reader that a stop signal cancels (NULL: none).  Set it before a
// wait on READER and check stop_signal() after: a signal that came before
// is then seen either way.
void cancel_on_stop_signal(pasori *reader);

// The stop signal caught so far, or 0.
int stop_signal();

// Ends the process by SIGNAL with its default action.  Call it once the
// reader is released and the output flushed.
[[noreturn]] void end_by_signal(int signal);

#endif
