#!/usr/bin/env bash
# Measures qvsdm-convert on one DOCX document: wall time and peak memory
# (GNU time, the time package) of converting it to HTML, to plain text and
# to the record stream; the output goes to standard output and is thrown
# away.
#
#   scripts/docx-measure.sh FILE.docx [BUILD_DIR]
#
# A long document to measure: RTF of the corpus saved as DOCX by LibreOffice,
#   zcat CORPUS/large/nodejs-api-all.rtf.gz > /tmp/big.rtf
#   soffice --headless --convert-to docx --outdir /tmp /tmp/big.rtf
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
file="${1:?usage: $0 FILE.docx [BUILD_DIR]}"
build="${2:-$root/build}"
tool="$build/tools/convert/qvsdm-convert"
for target in html text records; do
    /usr/bin/time -f "$target: %e s, peak %M KiB" "$tool" --to "$target" "$file" 2>&1 >/dev/null |
        grep -E "^$target:" || true
done
