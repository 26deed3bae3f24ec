#!/bin/sh
# Build: tests/fuzz/build.sh BUILD_DIR   Run: BUILD_DIR/exports_fuzzer -max_len=4096 -timeout=5 -jobs=4 -workers=4 NEW_CORPUS_DIR tests/fuzz/corpus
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
