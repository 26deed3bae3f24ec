#!/usr/bin/env bash
# Builds qvsdm with warnings as errors and runs every test.
#
#   scripts/test.sh              build in build/ (or $QVSDM_BUILD_DIR)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer
#                                build in build-sanitize/ (or $QVSDM_SANITIZE_BUILD_DIR)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sanitize=0
for argument in "$@"; do
    case "$argument" in
        --sanitize) sanitize=1 ;;
        -h|--help)
            sed -n '2,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "test.sh: unknown argument '$argument' (try --help)" >&2
            exit 2
            ;;
    esac
done

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
options=(-DQVSDM_WERROR=ON)
if [ "$sanitize" -eq 1 ]; then
    build="${QVSDM_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
    options+=(-DQVSDM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # Stop at the first report, with a stack, so no finding passes quietly.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
    build="${QVSDM_BUILD_DIR:-$root/build}"
fi

cmake -S "$root" -B "$build" "${options[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
