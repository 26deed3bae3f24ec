#!/usr/bin/env bash
# The whole fault sweep in one command: builds the sanitizer build (or the
# build folder given) and runs every example and every sweep script under
# every failure the injector offers, at every call.
#
#   tests/faults/run-sweep.sh [BUILD_DIR] [-- SWEEP_OPTIONS...]
#
# BUILD_DIR defaults to build-faults-san, configured with the sanitizers.
# SWEEP_OPTIONS go to qvsdm_fault_sweep (--stride S for a sample, --list to
# see every run, --only KIND:N:SHAPE with one script to reproduce a case).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-faults-san"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build=$1
    shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DQVSDM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQVSDM_WERROR=ON
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qvsdm_fault_sweep qvsdm_default_fontmap

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/tests/faults/qvsdm_fault_sweep" \
    --fontmap "$build/tools/default.fontmap" \
    --known "$root/tests/faults/known-open.txt" \
    "$@" "$root"/examples/*.sdr "$root"/tests/faults/scripts/*.sdr
