// SPDX-License-Identifier: MIT
// Where the library's lines go: standard error, or the program's handler
// (pasori_set_message_handler).  pasori_warn (warn.cc) makes every line.
//
// A handler set aside is never called again once set_message_handler has
// returned, so that the program may free its context at once: the call
// waits until every call of an earlier handler has ended.  Called from
// inside a handler, it does not wait (the call it would wait for may be
// its own thread's, or that of a thread waiting for this one).
#ifndef PASORI_MESSAGE_HANDLER_H
#define PASORI_MESSAGE_HANDLER_H

#include <string>

using pasori_message_handler = void (*)(const char *message, void *context);

// HANDLER gets every line from now on, with CONTEXT; null restores standard
// error.
void set_message_handler(pasori_message_handler handler, void *context);

// MESSAGE, one line without its newline, to the handler, or to standard
// error after "pasori: ".  The handler is called outside any lock, so that
// it may call the library.
void send_message(const std::string &message);

#endif
