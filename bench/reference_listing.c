/* SPDX-License-Identifier: MIT */
/* The reference for the tool's own cost: the same run over libpasori as the
 * tool makes, in plain C, with each line of the listing written by one
 * printf.  bench/tool-runs times it beside the tool.
 *
 *   reference_listing CARD-FILE
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <pasori.h>

int main(int argc, char **argv) {
  pasori *reader = pasori_open(argc == 2 ? argv[1] : NULL);
  if (!reader) {
    puts("error");
    return 255;
  }
  pasori_init(reader);
  sleep(1);
  felica *card = felica_polling(reader, 0x0003, 0, 0);
  if (card) {
    uint8_t b[FELICA_BLOCK_SIZE];
    uint32_t index;
    puts("*** Suica Value ***");
    for (index = 0;; ++index) {
      if (felica_read_without_encryption02(card, 0x090F, 0,
                                           (uint8_t)(index & 0xFF), b) != 0)
        break;
      printf(
          "[%02d] : %02X %02X %02X%02X %02d/%02d/%02d %02X-%02X -> "
          "%02X-%02X        % 6d Yen        %02X%02X%02X%02X\n",
          (int)index, b[0], b[1], b[2], b[3], b[4] >> 1,
          ((b[4] & 1) << 3) | (b[5] >> 5), b[5] & 0x1F, b[6], b[7], b[8], b[9],
          b[10] | b[11] << 8, b[12], b[13], b[14], b[15]);
    }
    free(card);
  }
  pasori_close(reader);
  return 0;
}
