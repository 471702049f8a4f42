#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times full listings of examples/commuter.card (twenty blocks) with the
# built tool on an emulated Sony RC-S380 on USB, through libusb's own code
# and umockdev, and reports the median time beyond the tool's one-second
# wait.
#
#   bench/rcs380_listing.sh [RUNS]     (default 11)
#
# Builds build-bench/ (optimised, with the emulator program) first.  Linux
# only; needs bash 5 for its microsecond clock.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/listing.bash

runs=${1:-11}
listing_build rcs380-emulator

for ((run = 1; run <= runs; run++)); do
  # The emulator serves until its standard input, held by this script, ends.
  coproc emulator { exec "$build/rcs380-emulator" "$card"; }
  pid=$emulator_PID
  read -r root <&"${emulator[0]}"
  read -r name <&"${emulator[0]}"
  LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=$root \
    listing_time "$build/suica-history" "$name"
  exec {emulator[1]}>&-
  status=0
  wait "$pid" || status=$?
  listing_check rcs380_listing "$status" frames
done
listing_report "20 blocks, RC-S380 over libusb and umockdev"
