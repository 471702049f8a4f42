// SPDX-License-Identifier: MIT
// Where the library's lines go: standard error, or the program's handler
// (pasori_set_message_handler).  pasori_warn (warn.cc) writes every line.
#ifndef PASORI_MESSAGE_HANDLER_H
#define PASORI_MESSAGE_HANDLER_H

using pasori_message_handler = void (*)(const char *message, void *context);

// HANDLER gets every line from now on, with CONTEXT; null restores standard
// error.
void set_message_handler(pasori_message_handler handler, void *context);

#endif
