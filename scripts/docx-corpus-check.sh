#!/usr/bin/env bash
# Converts every .docx under a corpus folder with the DOCX reader, the engine
# and the HTML writer (the test harness program), and checks each page with
# the HTML checker.  Prints one line per file that failed, crashed or made
# an invalid page, then the counts.
#
#   scripts/docx-corpus-check.sh CORPUS_DIR [BUILD_DIR]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:?usage: $0 CORPUS_DIR [BUILD_DIR]}"
build="${2:-$root/build}"
dump="$build/converters/docx/qvsdm_docx_dump"
checker="$root/tests/converters/html/check_html.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
total=0 failed=0 invalid=0 warned=0
while IFS= read -r -d '' file; do
    total=$((total + 1))
    timeout 60 "$dump" "$file" --html >"$work/page.html" 2>"$work/err"
    status=$?
    if [ "$status" -ne 0 ]; then
        failed=$((failed + 1))
        echo "FAILED ($status) $file: $(tail -1 "$work/err")"
        continue
    fi
    [ -s "$work/err" ] && warned=$((warned + 1))
    if ! problems="$(/usr/bin/python3 "$checker" "$work/page.html" 2>&1)"; then
        invalid=$((invalid + 1))
        echo "INVALID $file: $(echo "$problems" | head -2 | tr '\n' ' ')"
    fi
done < <(find "$corpus" -type f \( -name '*.docx' -o -name '*.docm' -o -name '*.dotx' -o -name '*.dotm' \) -print0 | sort -z)
echo "files $total, failed $failed, invalid pages $invalid, with warnings $warned"
