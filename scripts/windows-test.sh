#!/usr/bin/env bash
# Cross-builds the library, the whole test suite and the Windows host for
# 32-bit Windows and runs them under Wine, installing what is missing first
# (MinGW-w64, Wine with its 32-bit loader, GoogleTest's sources).
#
#   scripts/windows-test.sh [BUILD_DIR] [CTEST ARGS...]   (default: build-win32)
#
# Works unattended: as root, without a display and without standard input.
# The Wine prefix lives in BUILD_DIR/wineprefix.
set -euo pipefail
source "$(dirname "$0")/windows-setup.sh"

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
cmake --build "$build_dir" --parallel "$(nproc)"

# Made here rather than by the first test, so its start-up is not counted
# against any test's time.
flock "$WINEPREFIX.lock" bash "$QVSDM_SOURCE_DIR/scripts/windows-wineprefix.sh" "$WINEPREFIX"

ctest --test-dir "$build_dir" --output-on-failure --timeout 900 \
    --parallel "$(nproc)" "$@" </dev/null
