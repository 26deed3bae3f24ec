#!/usr/bin/env bash
# Inputs per second of a fuzzer against a baseline measured in the same run:
# builds the target as it was at BASE (its harness and the engine of then)
# and as it is in the tree, replays the same inputs through both, turn by
# turn, and prints each one's rate and their ratio.
#
#   tests/fuzz/rate.sh [BASE] [INPUT_DIR] [TARGET] [ROUNDS]
#
# BASE is a git revision (default: the tree before the fuzzers were made
# faster, engine included); INPUT_DIR a folder of inputs (default: the target's seed
# corpus; a campaign's corpus gives a truer mix); TARGET one of build.sh's
# targets (default exports); ROUNDS the replays of each (default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
base="${1:-a2396d2}"
inputs="${2:-$root/tests/fuzz/corpus}"
target="${3:-exports}"
rounds="${4:-3}"

work="$(mktemp -d /tmp/qvsdm-fuzz-rate-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base-tree"
git -C "$root" archive "$base" | tar -x -C "$work/base-tree"
sh "$work/base-tree/tests/fuzz/build.sh" "$work/base" "$target" >/dev/null 2>&1 ||
    sh "$work/base-tree/tests/fuzz/build.sh" "$work/base" >/dev/null
sh "$root/tests/fuzz/build.sh" "$work/now" "$target" >/dev/null

mapfile -t files < <(find "$inputs" -type f | sort)
echo "${#files[@]} inputs from $inputs; baseline $base"
replay() { # binary -> seconds
    local start end
    start=$(date +%s.%N)
    "$1" -runs=0 "${files[@]}" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
base_total=0
now_total=0
for ((round = 1; round <= rounds; ++round)); do
    b=$(replay "$work/base/${target}_fuzzer")
    n=$(replay "$work/now/${target}_fuzzer")
    base_total=$(echo "$base_total + $b" | bc)
    now_total=$(echo "$now_total + $n" | bc)
    echo "round $round: baseline $b s, now $n s"
done
echo "baseline: $(echo "${#files[@]} * $rounds / $base_total" | bc) inputs/s"
echo "now:      $(echo "${#files[@]} * $rounds / $now_total" | bc) inputs/s"
echo "ratio:    $(echo "scale=1; $base_total / $now_total" | bc)"
