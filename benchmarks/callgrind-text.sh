#!/bin/sh
# Instructions per text byte on the text path, engine and baseline, counted
# by callgrind (stable where timings are not).  Each side runs twice, with N
# and 2N cycles of 10 000 text bytes, and the difference is divided by N
# cycles' bytes, so start-up and the pass's open and close drop out.
#
#   benchmarks/callgrind-text.sh [BUILD_DIR] [N]   (default build-speed, 20)
set -eu
build=${1:-build-speed}
cycles=${2:-20}
program=$build/benchmarks/qvsdm_ratios
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

instructions() { # side cycles
    valgrind --tool=callgrind --callgrind-out-file="$scratch/out" \
        "$program" --text-cycles "$2" --text-side "$1" >/dev/null 2>"$scratch/log"
    sed -n 's/^summary: *//p' "$scratch/out"
}

for side in engine baseline; do
    once=$(instructions "$side" "$cycles")
    twice=$(instructions "$side" $((cycles * 2)))
    echo "$side $once $twice $cycles" |
        awk '{ printf "%-8s %8.1f instructions per text byte\n", $1, ($3 - $2) / ($4 * 10000) }'
done
