#!/bin/sh
# Build: tests/fuzz/build-html.sh BUILD_DIR [html_writer|svg_cleaner]   (default: both)
# Run:   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/html_writer_fuzzer -max_len=65536 -timeout=10 -rss_limit_mb=2048 -jobs=4 -workers=4 WORK_CORPUS_DIR tests/fuzz/html_corpus
#        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 BUILD_DIR/svg_cleaner_fuzzer -dict=tests/fuzz/svg.dict -max_len=16384 -timeout=10 WORK_CORPUS_DIR tests/fuzz/svg_corpus
#
# WORK_CORPUS_DIR is any empty directory that takes the inputs found; the
# checked-in seeds (small RTF documents, SVG files) are read, not written.
# Set QVSDM_FUZZ_FONTMAP to a font-map file to run with font normalisation
# (a build's tools/default.fontmap); without it the engine runs with no map.
#
# Builds two libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer, outside CMake: html_writer_fuzzer over the RTF
# reader, the engine and the HTML writer, and svg_cleaner_fuzzer over the
# cleaner of converted SVG pictures.  The writer links expat (required), and
# the metafile converters libwmf and libemf2svg where they are installed;
# without them, metafiles are placeholders.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [html_writer|svg_cleaner]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
which=${2:-both}
mkdir -p "$out"

defines="-DQVSDM_HAVE_EXPAT"
libraries="-lexpat"
if pkg-config --exists libwmf 2>/dev/null; then
    defines="$defines -DQVSDM_HAVE_LIBWMF $(pkg-config --cflags libwmf)"
    libraries="$libraries $(pkg-config --libs libwmf)"
fi
if [ -f /usr/include/emf2svg.h ]; then
    defines="$defines -DQVSDM_HAVE_EMF2SVG"
    libraries="$libraries -lemf2svg"
fi

cd "$root"
if [ "$which" = both ] || [ "$which" = html_writer ]; then
# shellcheck disable=SC2086 # the flags are lists
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Isrc -Iconverters \
    $defines \
    src/api/*.cpp src/stream/*.cpp src/assembly/*.cpp src/styles/*.cpp \
    src/query/*.cpp src/fonts/*.cpp src/platform/*.cpp src/platform/posix/*.cpp \
    converters/rtf/*.cpp converters/html/*.cpp converters/common/*.cpp \
    tests/fuzz/html_writer_fuzzer.cpp \
    $libraries -o "$out/html_writer_fuzzer"
echo "built $out/html_writer_fuzzer"
fi
if [ "$which" = both ] || [ "$which" = svg_cleaner ]; then
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Isrc -Iconverters \
    -DQVSDM_HAVE_EXPAT -DQVSDM_FUZZ_SVG_CLEANER \
    converters/html/html_picture.cpp converters/html/html_text.cpp \
    tests/fuzz/html_writer_fuzzer.cpp \
    -lexpat -o "$out/svg_cleaner_fuzzer"
echo "built $out/svg_cleaner_fuzzer"
fi
