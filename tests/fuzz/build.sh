#!/bin/sh
# Build: tests/fuzz/build.sh BUILD_DIR   Run: UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/exports_fuzzer -max_len=4096 -timeout=5 -jobs=4 -workers=4 WORK_CORPUS_DIR tests/fuzz/corpus
#
# WORK_CORPUS_DIR is any empty directory that takes the inputs found; the
# checked-in seeds are read, not written.  UBSAN_OPTIONS makes undefined
# behaviour stop the run with a report instead of a warning only.
#
# Builds the libFuzzer target over the engine sources with AddressSanitizer
# and UndefinedBehaviorSanitizer, outside CMake.  Run it from anywhere; the
# paths are taken from this script's place in the tree.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
mkdir -p "$out"

cd "$root"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Isrc \
    src/api/*.cpp src/stream/*.cpp src/assembly/*.cpp src/styles/*.cpp \
    src/query/*.cpp src/fonts/*.cpp src/platform/*.cpp src/platform/posix/*.cpp \
    tests/fuzz/exports_fuzzer.cpp \
    -o "$out/exports_fuzzer"
echo "built $out/exports_fuzzer"
