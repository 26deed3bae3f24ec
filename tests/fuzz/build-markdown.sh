#!/bin/sh
# Build: tests/fuzz/build-markdown.sh BUILD_DIR
# Run:   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/markdown_writer_fuzzer -max_len=16384 -timeout=10 -rss_limit_mb=2048 WORK_CORPUS_DIR
#
# Builds the libFuzzer target over the structure layer and the Markdown
# writer (and the text writer's number formats) with AddressSanitizer and
# UndefinedBehaviorSanitizer, outside CMake.  The engine is not in it: the
# writer gets the fuzzer's records directly.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
mkdir -p "$out"

cd "$root"
# The layer asks the engine about styles only when a pass is open; the
# fuzzer's writer runs without one, so a stub answers the queries.
cat > "$out/query_stub.cpp" <<'STUB'
#include "qvsdm_pass.h"
extern "C" int16_t QVSDM_CALL SDMQUERY(int32_t, void *, void *, void *) { return sdErrNotOpen; }
extern "C" int16_t QVSDM_CALL sdmPassQuery(SdmPass *, int32_t, void *, void *, void *) {
    return sdErrNotOpen;
}
STUB
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Iconverters \
    converters/structure/*.cpp converters/markdown/*.cpp converters/common/list_numbers.cpp \
    tests/fuzz/markdown_writer_fuzzer.cpp "$out/query_stub.cpp" \
    -o "$out/markdown_writer_fuzzer"
echo "built $out/markdown_writer_fuzzer"
