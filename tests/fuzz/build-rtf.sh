#!/bin/sh
# Build: tests/fuzz/build-rtf.sh BUILD_DIR
# Run:   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/rtf_reader_fuzzer -max_len=65536 -timeout=10 -rss_limit_mb=2048 -jobs=4 -workers=4 WORK_CORPUS_DIR tests/fuzz/rtf_corpus
#
# WORK_CORPUS_DIR is any empty directory that takes the inputs found; the
# checked-in seeds (small RTF documents) are read, not written.  Set
# QVSDM_FUZZ_FONTMAP to a font-map file to run with font normalisation (a
# build's tools/default.fontmap); without it the target writes an empty
# map to a temporary file, uses that and removes it when it exits.
#
# Builds the libFuzzer target over the RTF reader and the engine sources with
# AddressSanitizer and UndefinedBehaviorSanitizer, outside CMake.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
mkdir -p "$out"

cd "$root"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Isrc -Iconverters \
    src/api/*.cpp src/stream/*.cpp src/assembly/*.cpp src/styles/*.cpp \
    src/query/*.cpp src/fonts/*.cpp src/platform/*.cpp src/platform/posix/*.cpp \
    converters/rtf/*.cpp \
    tests/fuzz/rtf_reader_fuzzer.cpp \
    -o "$out/rtf_reader_fuzzer"
echo "built $out/rtf_reader_fuzzer"
