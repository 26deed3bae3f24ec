#!/usr/bin/env bash
# Cross-builds the library, the whole test suite and the Windows host for
# 32-bit Windows and runs them under Wine, installing what is missing first
# (MinGW-w64, Wine with its 32-bit loader, GoogleTest's sources).
#
#   scripts/windows-test.sh [-j N] [BUILD_DIR] [CTEST ARGS...]   (default: build-win32)
#
# -j N (or --jobs N), before the folder, builds and tests with N jobs at once
# (default: $QVSDM_JOBS, else every core).
#
# Works unattended: as root, without a display and without standard input.
# The Wine prefix lives in BUILD_DIR/wineprefix.
set -euo pipefail
source "$(dirname "$0")/windows-setup.sh"
source "$QVSDM_SOURCE_DIR/scripts/jobs.sh"
jobs="$(qvsdm_jobs)" || exit 2
case "${1:-}" in
    -j|--jobs) jobs="${2:-}"; qvsdm_check_jobs "$jobs" "windows-test.sh $1"; shift 2 ;;
    -j?*) jobs="${1#-j}"; qvsdm_check_jobs "$jobs" "windows-test.sh -j"; shift ;;
esac

build_dir="${1:-$QVSDM_SOURCE_DIR/build-win32}"
shift || true
build_dir="$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)"

windows_install compiler wine gtest

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The test programs and the wine server started for them end with this run.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

windows_configure "$build_dir" -DQVSDM_BUILD_TESTS=ON -DQVSDM_BUILD_EXAMPLES=ON \
    -DQVSDM_BUILD_TOOLS=ON -DQVSDM_WINEPREFIX="$WINEPREFIX"
cmake --build "$build_dir" --parallel "$jobs"

# Made here rather than by the first test, so its start-up is not counted
# against any test's time.
flock "$WINEPREFIX.lock" bash "$QVSDM_SOURCE_DIR/scripts/windows-wineprefix.sh" "$WINEPREFIX"

ctest --test-dir "$build_dir" --output-on-failure --timeout 900 \
    --parallel "$jobs" "$@" </dev/null
