#!/usr/bin/env bash
# Builds the engine and the converter, then converts the example RTF
# document (a heading style, character formatting, lists, a table, a link,
# a footnote, a tab-aligned line) to HTML.
#
#   scripts/convert-example.sh [qvsdm-convert options]
# Writes build/document.html (or prints the page with -o -).  Builds in
# build/ (or $QVSDM_BUILD_DIR).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVSDM_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -DQVSDM_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qvsdm-convert >/dev/null

output="$build/document.html"
for argument in "$@"; do
    case "$argument" in
        -o|--output) output="" ;;
    esac
done
if [ -n "$output" ]; then
    "$build/tools/convert/qvsdm-convert" "$@" "$root/examples/document.rtf" -o "$output"
    echo "convert-example: wrote $output"
else
    exec "$build/tools/convert/qvsdm-convert" "$@" "$root/examples/document.rtf"
fi
