#!/usr/bin/env bash
# Builds qvsdm.dll (32-bit Windows) and its import library with the MinGW-w64
# cross compiler, installing the compiler first when it is missing.
#
#   scripts/windows-build.sh [-j N] [BUILD_DIR]      (default: build-win32)
#
# -j N (or --jobs N) builds with N jobs at once (default: $QVSDM_JOBS, else
# every core).
#
# The DLL is BUILD_DIR/qvsdm.dll, the import library BUILD_DIR/libqvsdm.dll.a.
set -euo pipefail
source "$(dirname "$0")/windows-setup.sh"
source "$QVSDM_SOURCE_DIR/scripts/jobs.sh"
jobs="$(qvsdm_jobs)" || exit 2
case "${1:-}" in
    -j|--jobs) jobs="${2:-}"; qvsdm_check_jobs "$jobs" "windows-build.sh $1"; shift 2 ;;
    -j?*) jobs="${1#-j}"; qvsdm_check_jobs "$jobs" "windows-build.sh -j"; shift ;;
esac

build_dir="${1:-$QVSDM_SOURCE_DIR/build-win32}"

windows_install compiler
windows_configure "$build_dir" -DQVSDM_BUILD_TESTS=OFF
cmake --build "$build_dir" --target qvsdm --parallel "$jobs"
echo "built $build_dir/qvsdm.dll"
