#!/bin/sh
# Usage: scripts/writer-bounds.sh [BUILD_DIR]
#
# Time and peak memory of qvsdm-convert on generated documents that stress
# the writers' bounds (scripts/large-documents.py), each at a size N and at
# 2N, with the ratio of 2N to N: time should about double and memory stay
# flat where the writers hold nothing in proportion to the document.
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
convert="$build/tools/convert/qvsdm-convert"
fontmap="$build/tools/default.fontmap"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# shape, N, output kind
cases="text 5000 html
table 5000 html
grid 30000 html
one-cell 25000 html
vmerge 100000 html
picture-row 300 html
notes 25000 html
notes 25000 text
style-chain 2048 html"

stats() { # file kind -> "seconds kib"
    "$convert" --fontmap "$fontmap" --to "$2" --stats "$1" -o "$work/out" 2>&1 |
        sed -n 's/.*stats: \([0-9.]*\) s,.*peak memory \([0-9]*\) KiB.*/\1 \2/p'
}

printf '%-12s %-5s %8s %8s %9s %9s %7s %7s\n' shape to "N s" "2N s" "N KiB" "2N KiB" "time x" "mem x"
echo "$cases" | while read -r shape n kind; do
    /usr/bin/python3 "$root/scripts/large-documents.py" "$shape" "$n" "$work/n.rtf"
    /usr/bin/python3 "$root/scripts/large-documents.py" "$shape" $((n * 2)) "$work/2n.rtf"
    set -- $(stats "$work/n.rtf" "$kind") $(stats "$work/2n.rtf" "$kind")
    awk -v s="$shape" -v k="$kind" -v t1="$1" -v m1="$2" -v t2="$3" -v m2="$4" 'BEGIN {
        printf "%-12s %-5s %8.3f %8.3f %9d %9d %7.2f %7.2f\n", s, k, t1, t2, m1, m2,
               (t1 > 0 ? t2 / t1 : 0), (m1 > 0 ? m2 / m1 : 0) }'
    rm -f "$work/n.rtf" "$work/2n.rtf"
done
