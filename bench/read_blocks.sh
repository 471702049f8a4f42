#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times fifteen one-block reads against one felica_read_blocks of fifteen
# blocks (bench/read_blocks.c) on examples/commuter.card on an emulated
# RC-S300 behind a private pcscd and, on Linux, an emulated RC-S380 under
# umockdev, and prints the medians and their ratio for each.
#
#   bench/read_blocks.sh [ROUNDS]     (default 51)
#
# Builds build-bench/ (optimised, with the reader programs) first.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-51}
build=build-bench
card=examples/commuter.card
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DSUICA_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target read_blocks virtual-pcsc-reader \
  rcs380-emulator >/dev/null

# Each reader program serves until its standard input, held here, ends.
coproc reader { exec "$build/virtual-pcsc-reader" rcs300 "$card"; }
read -r socket <&"${reader[0]}"
read -r name <&"${reader[0]}"
PCSCLITE_CSOCK_NAME=$socket "$build/read_blocks" "pcsc:$name" "$rounds"
exec {reader[1]}>&-
wait "$reader_PID"

coproc emulator { exec "$build/rcs380-emulator" "$card"; }
read -r root <&"${emulator[0]}"
read -r name <&"${emulator[0]}"
LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=$root \
  "$build/read_blocks" "$name" "$rounds"
exec {emulator[1]}>&-
wait "$emulator_PID"
