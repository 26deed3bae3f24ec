#!/usr/bin/env bash
# Builds the engine and the converter, then converts the example RTF
# document (a heading style, character formatting, lists, a table, a link,
# a footnote, a tab-aligned line) to HTML.
#
#   scripts/convert-example.sh [qvsdm-convert options]
# Writes build/document.html (or prints the page with -o -).  Builds in
# build/ (or $QVSDM_BUILD_DIR) with $QVSDM_JOBS jobs at once (default: every core).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVSDM_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"

# The other options are the tool's, so the job count comes from QVSDM_JOBS
# alone (default: every core).
source "$root/scripts/jobs.sh"
jobs="$(qvsdm_jobs)" || exit 2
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
