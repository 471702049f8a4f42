# SPDX-License-Identifier: MIT
# What the *_listing.sh benchmarks share: each starts its reader program,
# times the built tool listing examples/commuter.card on it, and stops the
# reader; this file builds build-bench/, keeps the time, checks the listing
# and reports the median time beyond the tool's one-second wait.  Sourced by
# bash 5 or later (for its microsecond clock), from the top of the tree.
#
#   listing_build PROGRAM...      the tool and the reader programs
#   listing_time COMMAND...       one run of the tool, output kept
#   listing_check SCRIPT STATUS WHAT
#                                 the reader's exit STATUS (non-zero: it saw
#                                 malformed WHAT) and the listing
#   listing_report DESCRIPTION    the median of the checked runs

build=build-bench
card=examples/commuter.card
expected=tests/data/commuter.out
figures=()
beyond_us=0
listing_out=$(mktemp)
trap 'rm -f "$listing_out"' EXIT

listing_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON -DSUICA_BENCH=ON >/dev/null
  cmake --build "$build" -j 2 --target suica-history "$@" >/dev/null
}

now_us() { echo "${EPOCHREALTIME/./}"; }
ms() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

listing_time() {
  local start end
  start=$(now_us)
  "$@" >"$listing_out"
  end=$(now_us)
  beyond_us=$((end - start - 1000000))
}

listing_check() {
  if [ "$2" -ne 0 ]; then
    echo "$1: the reader saw malformed $3" >&2
    exit 1
  fi
  if ! cmp -s "$listing_out" "$expected"; then
    echo "$1: the listing differs from $expected" >&2
    exit 1
  fi
  figures+=("$beyond_us")
  printf 'run %2d: %s ms beyond the wait\n' "${#figures[@]}" "$(ms "$beyond_us")"
}

listing_report() {
  local n=${#figures[@]} median
  median=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((n + 1) / 2))p")
  echo "median over $n runs: $(ms "$median") ms beyond the one-second wait ($1)"
}
