#!/bin/sh
# Build: tests/fuzz/build-docx.sh BUILD_DIR
# Run:   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/docx_reader_fuzzer -max_len=65536 -timeout=10 -rss_limit_mb=2048 WORK_CORPUS_DIR tests/fuzz/docx_corpus
#
# The seeds (tests/fuzz/docx_corpus) are small packages and main-part XML
# documents; WORK_CORPUS_DIR is any empty directory.  Set QVSDM_FUZZ_FONTMAP
# to a font-map file to run with font normalisation.
#
# Builds the libFuzzer target over the DOCX reader, the RTF reader's symbol
# tables and the engine sources with AddressSanitizer and
# UndefinedBehaviorSanitizer, outside CMake; libzip, expat and zlib come from
# the system (libzip-dev, libexpat1-dev, zlib1g-dev).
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
    converters/docx/*.cpp converters/rtf/charset.cpp \
    tests/fuzz/docx_reader_fuzzer.cpp \
    $(pkg-config --cflags --libs libzip) -lexpat -lz \
    -o "$out/docx_reader_fuzzer"
echo "built $out/docx_reader_fuzzer"
