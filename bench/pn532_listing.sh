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

runs=${1:-11}
build=build-bench
card=examples/commuter.card
expected=tests/data/commuter.out

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DSUICA_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target suica-history pn532-emulator >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT

now_us() { echo "${EPOCHREALTIME/./}"; }
ms() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

figures=()
for ((run = 1; run <= runs; run++)); do
  # The emulator serves until its standard input, held by this script, ends.
  coproc emulator { exec "$build/pn532-emulator" "$card"; }
  read -r pty <&"${emulator[0]}"
  start=$(now_us)
  "$build/suica-history" "pn532_uart:$pty" >"$out"
  end=$(now_us)
  pid=$emulator_PID
  exec {emulator[1]}>&-
  if ! wait "$pid"; then
    echo "pn532_listing: the emulated reader saw malformed frames" >&2
    exit 1
  fi
  if ! cmp -s "$out" "$expected"; then
    echo "pn532_listing: the listing differs from $expected" >&2
    exit 1
  fi
  beyond_us=$((end - start - 1000000))
  figures+=("$beyond_us")
  printf 'run %2d: %s ms beyond the wait\n' "$run" "$(ms "$beyond_us")"
done

median=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "median over $runs runs: $(ms "$median") ms beyond the one-second wait" \
     "(20 blocks, pn532_uart on a pseudo-terminal)"
