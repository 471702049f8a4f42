/* SPDX-License-Identifier: MIT */
/* read_blocks READER [ROUNDS]: on the card on READER (examples/commuter.card
 * on an emulated reader), times reading blocks 0 to 14 of the history
 * service 090F as fifteen one-block reads (felica_read_without_encryption02)
 * and as one felica_read_blocks, alternately, ROUNDS times each (default
 * 51), checks that both read the same bytes, and prints the medians and
 * their ratio. */
#include <pasori.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { blocks = 15 };

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return v[n / 2];
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: read_blocks READER [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? (int)strtol(argv[2], NULL, 10) : 51;
  if (rounds < 1) rounds = 1;
  pasori *reader = pasori_open(argv[1]);
  if (!reader) return 1;
  pasori_init(reader);
  felica *card = felica_polling(reader, 0x0003, 0, 0);
  if (!card) {
    fprintf(stderr, "read_blocks: no card\n");
    pasori_close(reader);
    return 1;
  }
  uint16_t numbers[blocks];
  for (int i = 0; i < blocks; ++i) numbers[i] = (uint16_t)i;
  double *single = malloc(sizeof(double) * (size_t)rounds);
  double *many = malloc(sizeof(double) * (size_t)rounds);
  uint8_t one_by_one[blocks * 16], at_once[blocks * 16];
  int failed = !single || !many;
  for (int r = 0; r < rounds && !failed; ++r) {
    double start = now_us();
    for (int i = 0; i < blocks && !failed; ++i)
      failed = felica_read_without_encryption02(
                   card, 0x090F, 0, (uint8_t)i,
                   one_by_one + (size_t)16 * (size_t)i) != 0;
    double middle = now_us();
    failed = failed ||
             felica_read_blocks(card, 0x090F, blocks, numbers, at_once) != 0;
    double end = now_us();
    failed = failed || memcmp(one_by_one, at_once, sizeof at_once) != 0;
    single[r] = middle - start;
    many[r] = end - middle;
  }
  if (!failed) {
    double s = median(single, rounds), m = median(many, rounds);
    printf(
        "%s: 15 one-block reads %.0f us, one read of 15 blocks %.0f us "
        "(%.1fx), medians of %d\n",
        argv[1], s, m, s / m, rounds);
  } else {
    fprintf(stderr, "read_blocks: a read failed or the two differ\n");
  }
  free(single);
  free(many);
  free(card);
  pasori_close(reader);
  return failed;
}
