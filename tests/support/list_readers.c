/* SPDX-License-Identifier: MIT */
/* list-readers: what pasori_list reports, for the tests: one name a line,
 * then the count that it returned. */
#include <stdio.h>

#include <pasori.h>

static void print_name(const char *name, void *context) {
  int *calls = context;
  ++*calls;
  printf("%s\n", name);
}

int main(void) {
  int calls = 0;
  int count = pasori_list(print_name, &calls);
  printf("%d\n", count);
  return count == calls ? 0 : 1;
}
