#!/bin/sh
# Instructions per input byte of qvsdm-convert, RTF to HTML, counted by
# callgrind (stable where timings are not): once for one large document,
# once for every file of a folder of small ones converted in one process.
# The whole run is counted, start-up included; with a folder of many files
# it spreads over their bytes.
#
#   benchmarks/callgrind-convert.sh LARGE.rtf SMALL_DIR [BUILD_DIR]   (default build)
#
# Build in release mode (the default RelWithDebInfo is fine).  The share of
# the ten costliest functions is printed too, from callgrind_annotate.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 LARGE.rtf SMALL_DIR [BUILD_DIR]" >&2
    exit 2
fi
large=$1
small=$2
build=${3:-build}
program=$build/tools/convert/qvsdm-convert
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# count NAME FILE...: runs the converter over the files, prints the figure.
count() {
    name=$1
    shift
    bytes=$(cat "$@" | wc -c)
    mkdir -p "$scratch/$name"
    valgrind --tool=callgrind --callgrind-out-file="$scratch/$name.out" \
        "$program" -j 1 -o "$scratch/$name" "$@" >/dev/null 2>"$scratch/$name.log" || true
    total=$(sed -n 's/^summary: *//p' "$scratch/$name.out")
    echo "$name $total $bytes $#" |
        awk '{ printf "%-6s %8.1f instructions per input byte (%d files, %d bytes)\n", $1, $2 / $3, $4, $3 }'
    if command -v callgrind_annotate >/dev/null 2>&1; then
        callgrind_annotate --threshold=100 "$scratch/$name.out" 2>/dev/null |
            awk -v total="$total" '/^ *[0-9,]+ .*:/ && shown < 10 {
                n = $1; gsub(",", "", n); $1 = ""; sub(/^ +/, "");
                sub(/ \[.*$/, ""); printf "         %5.1f%%  %s\n", 100 * n / total, $0; shown++ }'
    fi
}

count large "$large"
# shellcheck disable=SC2046
count small $(find "$small" -maxdepth 1 -type f | sort)
