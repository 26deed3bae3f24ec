#!/bin/bash
# Time and peak memory of qvsdm-convert on the RTF limit cases, each at its
# size N and at 2N, so growth shows linear (or not).
#
#   benchmarks/rtf-limits.sh [BUILD_DIR] [CASE...]
#
# BUILD_DIR (default build) must hold qvsdm-convert and qvsdm-rtf-limits
# (cmake --build BUILD_DIR --target qvsdm-convert qvsdm-rtf-limits); without
# CASE names every case runs, at the sizes qvsdm-rtf-limits lists.  Each line:
# case, N, seconds and peak KiB at N, the same at 2N, and the ratios.
set -euo pipefail
build=${1:-build}
shift || true
convert=$build/tools/convert/qvsdm-convert
generate=$build/converters/rtf/qvsdm-rtf-limits
for tool in "$convert" "$generate"; do
    [[ -x $tool ]] || { echo "rtf-limits: $tool is missing; build it first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "case size" for every case the generator knows.
mapfile -t known < <("$generate" 2>&1 | sed -n 's/^  \([a-z-]*\) .*(benchmark default \([0-9]*\))$/\1 \2/p')
cases=("$@")
if [[ ${#cases[@]} -eq 0 ]]; then
    for entry in "${known[@]}"; do cases+=("${entry%% *}"); done
fi

measure() { # file -> "seconds peakKiB"
    "$convert" --stats "$1" -o "$work/out.html" 2>&1 >/dev/null |
        sed -n 's/.*stats: \([0-9.]*\) s,.*peak memory \([0-9]*\) KiB.*/\1 \2/p' | tail -1
}

printf '%-16s %10s  %8s %9s  %8s %9s  %6s %6s\n' case N 's@N' 'KiB@N' 's@2N' 'KiB@2N' 'time' 'memory'
for name in "${cases[@]}"; do
    size=""
    for entry in "${known[@]}"; do [[ ${entry%% *} == "$name" ]] && size=${entry##* }; done
    [[ -n $size ]] || { echo "rtf-limits: no case $name" >&2; exit 2; }
    "$generate" "$name" "$size" "$work/n.rtf"
    "$generate" "$name" $((2 * size)) "$work/2n.rtf"
    read -r t1 m1 < <(measure "$work/n.rtf")
    read -r t2 m2 < <(measure "$work/2n.rtf")
    printf '%-16s %10s  %8s %9s  %8s %9s  %6s %6s\n' "$name" "$size" "$t1" "$m1" "$t2" "$m2" \
        "$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')" \
        "$(awk -v a="$m1" -v b="$m2" 'BEGIN { printf "%.2f", b / a }')"
done
