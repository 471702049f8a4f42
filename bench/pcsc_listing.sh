#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times full listings of examples/commuter.card (twenty blocks) with the
# built tool on a virtual PC/SC reader, through libpcsclite, a private pcscd
# and its vpcd driver, and reports the median time beyond the tool's
# one-second wait.
#
#   bench/pcsc_listing.sh [RUNS] [KIND]     (default 11, rcs300)
#
# KIND is the reader's kind: rcs300, acr1252u, acr122u or generic.  Builds
# build-bench/ (optimised, with the virtual reader program) first.  Linux
# only, where unprivileged user namespaces are allowed.  Needs bash 5 for
# its microsecond clock.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/listing.bash

runs=${1:-11}
kind=${2:-rcs300}
listing_build virtual-pcsc-reader

for ((run = 1; run <= runs; run++)); do
  # The reader serves until its standard input, held by this script, ends.
  coproc reader { exec "$build/virtual-pcsc-reader" "$kind" "$card"; }
  pid=$reader_PID
  if ! read -r socket <&"${reader[0]}" || ! read -r name <&"${reader[0]}"; then
    wait "$pid" || true
    echo "pcsc_listing: the virtual reader did not start" >&2
    exit 1
  fi
  PCSCLITE_CSOCK_NAME=$socket listing_time "$build/suica-history" "pcsc:$name"
  exec {reader[1]}>&-
  status=0
  wait "$pid" || status=$?
  listing_check pcsc_listing "$status" APDUs
done
listing_report "20 blocks, $kind through a private pcscd and vpcd"
