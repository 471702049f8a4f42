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

runs=${1:-11}
kind=${2:-rcs300}
build=build-bench
card=examples/commuter.card
expected=tests/data/commuter.out

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DSUICA_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target suica-history virtual-pcsc-reader >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT

now_us() { echo "${EPOCHREALTIME/./}"; }
ms() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

figures=()
for ((run = 1; run <= runs; run++)); do
  # The reader serves until its standard input, held by this script, ends.
  coproc reader { exec "$build/virtual-pcsc-reader" "$kind" "$card"; }
  pid=$reader_PID
  if ! read -r socket <&"${reader[0]}" || ! read -r name <&"${reader[0]}"; then
    wait "$pid" || true
    echo "pcsc_listing: the virtual reader did not start" >&2
    exit 1
  fi
  start=$(now_us)
  PCSCLITE_CSOCK_NAME=$socket "$build/suica-history" "pcsc:$name" >"$out"
  end=$(now_us)
  exec {reader[1]}>&-
  if ! wait "$pid"; then
    echo "pcsc_listing: the virtual reader saw malformed APDUs" >&2
    exit 1
  fi
  if ! cmp -s "$out" "$expected"; then
    echo "pcsc_listing: the listing differs from $expected" >&2
    exit 1
  fi
  beyond_us=$((end - start - 1000000))
  figures+=("$beyond_us")
  printf 'run %2d: %s ms beyond the wait\n' "$run" "$(ms "$beyond_us")"
done

median=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "median over $runs runs: $(ms "$median") ms beyond the one-second wait" \
     "(20 blocks, $kind through a private pcscd and vpcd)"
