/* SPDX-License-Identifier: MIT */
/* Lists the blocks of a Suica card's history service in hex.
 *
 *   cc -o list_card list_card.c $(pkg-config --cflags --libs libpasori)
 *   ./list_card [READER]
 */
#include <stdio.h>
#include <stdlib.h>

#include <pasori.h>

int main(int argc, char **argv) {
  pasori *reader = pasori_open(argc > 1 ? argv[1] : NULL);
  /* When it cannot, the library has said why on standard error. */
  if (reader == NULL) return 1;
  if (pasori_init(reader) != 0) {
    fprintf(stderr, "list_card: the reader cannot be set up\n");
    pasori_close(reader);
    return 1;
  }

  felica *card = felica_polling(reader, 0x0003, 0, 0);
  if (card == NULL) {
    fprintf(stderr, "list_card: no Suica card on the reader\n");
    pasori_close(reader);
    return 1;
  }

  uint8_t data[FELICA_BLOCK_SIZE];
  for (int block = 0; block <= 255; block++) {
    if (felica_read_without_encryption02(card, 0x090F, 0, (uint8_t)block,
                                         data) != 0)
      break; /* past the last block, or the card has gone */
    printf("%3d:", block);
    for (int i = 0; i < FELICA_BLOCK_SIZE; i++) printf(" %02X", data[i]);
    printf("\n");
  }

  free(card); /* the card before its reader */
  pasori_close(reader);
  return 0;
}
