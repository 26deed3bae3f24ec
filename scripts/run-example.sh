#!/usr/bin/env bash
# Builds the library and the record-script runner, then runs one example
# script: a small document (fonts, a style sheet, paragraphs, character
# styles, tab stops, settings, an object, a nested group) goes through the
# engine and every record it hands back is printed, decoded.
#
#   scripts/run-example.sh [SCRIPT] [qvsdm-run options]
# SCRIPT defaults to examples/document.sdr.  Builds in build/ (or $QVSDM_BUILD_DIR)
# with $QVSDM_JOBS jobs at once (default: every core).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVSDM_BUILD_DIR:-$root/build}"

script="$root/examples/document.sdr"
if [ "$#" -gt 0 ] && [ "${1#-}" = "$1" ]; then
    script="$1"
    shift
fi

bash "$root/scripts/install-deps.sh"

# The other options are the tool's, so the job count comes from QVSDM_JOBS
# alone (default: every core).
source "$root/scripts/jobs.sh"
jobs="$(qvsdm_jobs)" || exit 2
cmake -S "$root" -B "$build" -DQVSDM_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qvsdm-run >/dev/null
exec "$build/tools/qvsdm-run" "$@" "$script"
