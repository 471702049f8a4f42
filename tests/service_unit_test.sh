#!/bin/sh
# SPDX-License-Identifier: MIT
# systemd-analyze verify on examples/pasori-scan-watch.service, with its
# ExecStart pointed at the pasori-scan just built (verify checks that the
# program is there):
#
#   tests/service_unit_test.sh UNIT PASORI_SCAN
#
# Exit status 77 (skipped) where systemd-analyze is not installed.
set -eu
unit=$1
tool=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
sed "s|^ExecStart=/usr/bin/pasori-scan |ExecStart=$tool |" "$unit" >"$dir/$name"
grep -q "^ExecStart=$tool --watch --json\$" "$dir/$name" || {
  echo "$name: no ExecStart=/usr/bin/pasori-scan --watch --json" >&2
  exit 1
}
# Any complaint fails the test, not just an error status.
out=$(systemd-analyze verify --man=no "$dir/$name" 2>&1) || {
  printf '%s\n' "$out" >&2
  exit 1
}
if [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "$name: verified"
