/* SPDX-License-Identifier: MIT */
/* Checks pasori.h's version macros against the version it is given (the
 * project's) and against the library that runs.  Built as C and as C++
 * through pkg-config against an installed library, so the macros must work
 * in #if in both.
 *
 *   version_check 1.2.0     (status 0, or 1 with what differs) */
#include <stdio.h>
#include <string.h>

#include <pasori.h>

#if !PASORI_CHECK_VERSION(PASORI_VERSION_MAJOR, PASORI_VERSION_MINOR, \
                          PASORI_VERSION_PATCH)
#error "PASORI_CHECK_VERSION is false for the header's own version"
#endif
#if PASORI_CHECK_VERSION(PASORI_VERSION_MAJOR, PASORI_VERSION_MINOR, \
                         PASORI_VERSION_PATCH + 1)
#error "PASORI_CHECK_VERSION is true for a later patch"
#endif
#if PASORI_CHECK_VERSION(PASORI_VERSION_MAJOR, PASORI_VERSION_MINOR + 1, 0)
#error "PASORI_CHECK_VERSION is true for a later minor version"
#endif
#if PASORI_CHECK_VERSION(PASORI_VERSION_MAJOR + 1, 0, 0)
#error "PASORI_CHECK_VERSION is true for a later major version"
#endif
#if !PASORI_CHECK_VERSION(1, 0, 0) || !PASORI_CHECK_VERSION(1, 1, 9) || \
    !PASORI_CHECK_VERSION(1, 2, 0)
#error "PASORI_CHECK_VERSION is false for an earlier version"
#endif

static int same(const char *what, const char *got, const char *expected) {
  if (strcmp(got, expected) == 0) return 1;
  fprintf(stderr, "version_check: %s is %s, not %s\n", what, got, expected);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: version_check VERSION\n");
    return 2;
  }
  char numbers[64];
  snprintf(numbers, sizeof numbers, "%d.%d.%d", PASORI_VERSION_MAJOR,
           PASORI_VERSION_MINOR, PASORI_VERSION_PATCH);
  int ok = same("PASORI_VERSION_MAJOR.MINOR.PATCH", numbers, argv[1]);
  ok &= same("PASORI_VERSION_STRING", PASORI_VERSION_STRING, argv[1]);
  ok &= same("pasori_version()", pasori_version(), argv[1]);
  return ok ? 0 : 1;
}
