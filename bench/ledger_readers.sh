#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# suica-ledger read against suica-history on the same emulated reader
# holding examples/commuter.card: the virtual RC-S300 behind a private
# pcscd, and the emulated RC-S380 on USB through umockdev.  Each run starts
# the reader, times both tools on it (in turn first), and stops it; the
# medians are reported, suica-history's less its one-second wait.  The
# ledger already holds the card's records, as it does from the second
# reading on.
#
#   bench/ledger_readers.sh [RUNS]     (default 11)
#
# Needs build-bench/ configured with the tests (the emulated readers are
# test code), as scripts/bench does.  Linux only; bash 5 for its clock.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
card=examples/commuter.card
runs=${1:-11}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=/nonexistent XDG_DATA_DIRS=/nonexistent
ledger="$build/suica-ledger --ledger $scratch/ledger.sqlite"
$ledger read "$card" >/dev/null

now_us() { echo "${EPOCHREALTIME/./}"; }
# Microseconds that "$@" takes, its output checked against the pattern $1.
took() {
  local pattern=$1 start end
  shift
  start=$(now_us)
  "$@" >"$scratch/out" 2>"$scratch/err"
  end=$(now_us)
  if ! grep -q "$pattern" "$scratch/out"; then
    echo "ledger_readers: $* wrote:" >&2
    cat "$scratch/out" "$scratch/err" >&2
    exit 1
  fi
  echo $((end - start))
}
median() { sort -n "$1" | sed -n "$((($(wc -l <"$1") + 1) / 2))p"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }

# One run of both tools on the reader NAME, with the environment ENV.
both() {
  local name=$1 run=$2 read history
  shift 2
  if ((run % 2)); then
    read=$(took "0 new records, 20 already kept" env "$@" $ledger read "$name")
    history=$(took "Suica Value" env "$@" "$build/suica-history" "$name")
  else
    history=$(took "Suica Value" env "$@" "$build/suica-history" "$name")
    read=$(took "0 new records, 20 already kept" env "$@" $ledger read "$name")
  fi
  echo "$read" >>"$scratch/read"
  echo $((history - 1000000)) >>"$scratch/history"
}

report() {
  echo "$1: suica-ledger read $(ms "$(median "$scratch/read")");" \
    "suica-history $(ms "$(median "$scratch/history")")" \
    "beyond its one-second wait"
  rm -f "$scratch/read" "$scratch/history"
}

for ((run = 1; run <= runs; run++)); do
  coproc reader { exec "$build/virtual-pcsc-reader" rcs300 "$card"; }
  pid=$reader_PID
  read -r socket <&"${reader[0]}"
  read -r name <&"${reader[0]}"
  both "pcsc:$name" "$run" "PCSCLITE_CSOCK_NAME=$socket"
  exec {reader[1]}>&-
  wait "$pid" || true
done
report "RC-S300 (virtual, private pcscd)"

for ((run = 1; run <= runs; run++)); do
  coproc emulator { exec "$build/rcs380-emulator" "$card"; }
  pid=$emulator_PID
  read -r root <&"${emulator[0]}"
  read -r name <&"${emulator[0]}"
  both "$name" "$run" LD_PRELOAD=libumockdev-preload.so.0 "UMOCKDEV_DIR=$root"
  exec {emulator[1]}>&-
  wait "$pid" || true
done
report "RC-S380 (emulated on USB through umockdev)"
