#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times full listings of examples/commuter.card (twenty blocks) with the
# built tool on an emulated PN532 reader, through libnfc's pn532_uart driver,
# and reports the median time beyond the tool's one-second wait.
#
#   bench/pn532_listing.sh [RUNS]     (default 11)
#
# Builds build-bench/ (optimised, with the emulator program) first.  Needs
# bash 5 for its microsecond clock.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/listing.bash

runs=${1:-11}
listing_build pn532-emulator

for ((run = 1; run <= runs; run++)); do
  # The emulator serves until its standard input, held by this script, ends.
  coproc emulator { exec "$build/pn532-emulator" "$card"; }
  pid=$emulator_PID
  read -r pty <&"${emulator[0]}"
  listing_time "$build/suica-history" "pn532_uart:$pty"
  exec {emulator[1]}>&-
  status=0
  wait "$pid" || status=$?
  listing_check pn532_listing "$status" frames
done
listing_report "20 blocks, pn532_uart on a pseudo-terminal"
