#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times full listings of examples/commuter.card (twenty blocks) with the
# built tool on a virtual PC/SC reader, through libpcsclite, a private pcscd
# and its vpcd driver, and reports the median time beyond the tool's
# one-second wait.
#
#   bench/pcsc_listing.sh [RUNS] [KIND] [reference]   (default 11, rcs300)
#
# KIND is the reader's kind: rcs300, transparent, acr1252u, acr122u or storage.
# With "reference" (rcs300 and transparent only) each run times the tool and then
# pcsc_reference_listing, a lean C client sending the same APDUs straight
# through pcsc-lite, on the same reader, and both medians and their ratio
# are reported.  Builds build-bench/ (optimised, with the virtual reader
# program) first.  Linux
# only, where unprivileged user namespaces are allowed.  Needs bash 5 for
# its microsecond clock.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/listing.bash

runs=${1:-11}
kind=${2:-rcs300}
reference=${3:-}
targets=virtual-pcsc-reader
[ -n "$reference" ] && targets="$targets pcsc_reference_listing"
listing_build $targets
reference_figures=()

# One run of the reference, whose listing must be the tool's.
time_reference() {
  PCSCLITE_CSOCK_NAME=$socket listing_time \
    "$build/pcsc_reference_listing" "pcsc:$name"
  if ! cmp -s "$listing_out" "$expected"; then
    echo "pcsc_listing: the reference's listing differs from $expected" >&2
    exit 1
  fi
  reference_figures+=("$beyond_us")
}

for ((run = 1; run <= runs; run++)); do
  # The reader serves until its standard input, held by this script, ends.
  coproc reader { exec "$build/virtual-pcsc-reader" "$kind" "$card"; }
  pid=$reader_PID
  if ! read -r socket <&"${reader[0]}" || ! read -r name <&"${reader[0]}"; then
    wait "$pid" || true
    echo "pcsc_listing: the virtual reader did not start" >&2
    exit 1
  fi
  # The reference goes first in every other run, so that neither always
  # meets a pcscd that has just served the other.
  if [ -n "$reference" ] && ((run % 2 == 0)); then time_reference; fi
  PCSCLITE_CSOCK_NAME=$socket listing_time "$build/suica-history" "pcsc:$name"
  tool_us=$beyond_us
  cp "$listing_out" "$listing_out.tool"
  if [ -n "$reference" ] && ((run % 2 == 1)); then time_reference; fi
  mv "$listing_out.tool" "$listing_out"
  beyond_us=$tool_us
  exec {reader[1]}>&-
  status=0
  wait "$pid" || status=$?
  listing_check pcsc_listing "$status" APDUs
done
listing_report "20 blocks, $kind through a private pcscd and vpcd"
if [ -n "$reference" ]; then
  n=${#reference_figures[@]}
  ref=$(printf '%s\n' "${reference_figures[@]}" | sort -n |
    sed -n "$(((n + 1) / 2))p")
  tool=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((n + 1) / 2))p")
  echo "reference (pcsc_reference_listing): $(ms "$ref") ms beyond the wait;" \
    "tool / reference: $(awk "BEGIN { printf \"%.2f\", $tool / $ref }")"
fi
