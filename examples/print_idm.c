/* SPDX-License-Identifier: MIT */
/* Prints the IDm of the FeliCa card on the reader, of any system: what an
 * attendance or door system reads first.  The library's reason for a reader
 * that cannot be opened comes through a message handler, as a program that
 * shows messages its own way would take it.
 *
 *   cc -o print_idm print_idm.c $(pkg-config --cflags --libs libpasori)
 *   ./print_idm [READER]
 */
#include <stdio.h>
#include <stdlib.h>

#include <pasori.h>

/* The handler's context is a plain void *: a string literal, which is
 * const, would not convert to it in C++. */
static char program_name[] = "print_idm";

static void show(const char *message, void *context) {
  fprintf(stderr, "%s: %s\n", (const char *)context, message);
}

int main(int argc, char **argv) {
  pasori_set_message_handler(show, program_name);
  pasori *reader = pasori_open(argc > 1 ? argv[1] : NULL);
  if (reader == NULL || pasori_init(reader) != 0) {
    pasori_close(reader);
    return 1;
  }

  felica *card = felica_polling(reader, 0xFFFF, 0, 0);
  if (card == NULL) {
    fprintf(stderr, "print_idm: no card on the reader\n");
    pasori_close(reader);
    return 1;
  }
  uint8_t idm[8];
  felica_get_idm(card, idm);
  for (int i = 0; i < 8; i++) printf("%02X", idm[i]);
  printf("\n");

  free(card); /* the card before its reader */
  pasori_close(reader);
  return 0;
}
