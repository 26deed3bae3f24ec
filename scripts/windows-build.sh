#!/usr/bin/env bash
# Builds qvsdm.dll (32-bit Windows) and its import library with the MinGW-w64
# cross compiler, installing the compiler first when it is missing.
#
#   scripts/windows-build.sh [BUILD_DIR]      (default: build-win32)
#
# The DLL is BUILD_DIR/qvsdm.dll, the import library BUILD_DIR/libqvsdm.dll.a.
set -euo pipefail
source "$(dirname "$0")/windows-setup.sh"

build_dir="${1:-$QVSDM_SOURCE_DIR/build-win32}"

windows_install compiler
windows_configure "$build_dir" -DQVSDM_BUILD_TESTS=OFF
cmake --build "$build_dir" --target qvsdm --parallel "$(nproc)"
echo "built $build_dir/qvsdm.dll"
