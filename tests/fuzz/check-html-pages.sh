#!/bin/sh
# Usage: tests/fuzz/check-html-pages.sh QVSDM_CONVERT FONTMAP DIR...
#
# Converts every file in the folders (a fuzzer's corpus, the seeds, a folder
# of real documents) to HTML and checks each page with the strict HTML5
# parser and the safety checks of tests/converters/html/check_html.py.  The
# fuzzer itself checks what C++ can check; running a Python parser from it
# would cost each input a process, so the strict parse is done here over
# whatever corpus the fuzzer gives.  Inputs the converter refuses (not RTF)
# have no page and are skipped.  Exit status 0 when every page is clean.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 QVSDM_CONVERT FONTMAP DIR..." >&2
    exit 2
fi
convert=$1
fontmap=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

find "$@" -type f > "$work/inputs"
count=$(wc -l < "$work/inputs")
echo "converting $count files"
mkdir "$work/pages"
# One folder per input: fuzzer inputs are named by hash and may collide
# after their extension is replaced.
n=0
while IFS= read -r input; do
    n=$((n + 1))
    "$convert" --fontmap "$fontmap" "$input" -o "$work/pages/$n.html" >/dev/null 2>&1 || true
    [ -f "$work/pages/$n.html" ] && echo "$n	$input" >> "$work/names"
done < "$work/inputs"
[ -f "$work/names" ] || { echo "no pages"; exit 1; }
status=0
find "$work/pages" -name '*.html' -print0 | xargs -0 -n 500 /usr/bin/python3 \
    "$root/tests/converters/html/check_html.py" --named > "$work/report" || status=1
grep -v ' pages have problems$' "$work/report" | while IFS= read -r line; do
    page=$(basename "${line%%.html:*}")
    printf '%s: %s\n' "$(awk -F '\t' -v n="$page" '$1 == n {print $2}' "$work/names")" "${line#*.html: }"
done
echo "$(wc -l < "$work/names") pages checked"
exit $status
