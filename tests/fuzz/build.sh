#!/bin/sh
# Builds the libFuzzer targets of the engine and the tools, with
# AddressSanitizer and UndefinedBehaviorSanitizer, outside CMake:
#
#   tests/fuzz/build.sh BUILD_DIR [TARGET...]
#
# TARGET is exports, fontmap_loader, script_parser or fontmap_text (all of
# them when none is named); each becomes BUILD_DIR/TARGET_fuzzer.  How to
# run them, their corpora and dictionaries: tests/fuzz/README.md.  Run it
# from anywhere; the paths are taken from this script's place in the tree.
# The RTF reader's and the HTML writer's targets have build scripts of their
# own (build-rtf.sh, build-html.sh).
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [exports|fontmap_loader|script_parser|fontmap_text]..." >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
shift
mkdir -p "$out"
[ $# -gt 0 ] || set -- exports fontmap_loader script_parser fontmap_text

cd "$root"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude -Isrc -Itools"
engine="src/api/*.cpp src/stream/*.cpp src/assembly/*.cpp src/styles/*.cpp
        src/query/*.cpp src/fonts/*.cpp src/platform/*.cpp src/platform/posix/*.cpp"
tools_common="tools/common/line_lexer.cpp tools/common/text_escape.cpp"
fontmap_code="tools/fontmap/font_map_binary.cpp tools/fontmap/font_map_text.cpp"
run_code="tools/run/arguments.cpp tools/run/event_printer.cpp tools/run/record_names.cpp
          tools/run/record_printer.cpp tools/run/script_parser.cpp tools/run/struct_fields.cpp
          tools/run/script_host.cpp"

for target in "$@"; do
    case "$target" in
    exports)
        # shellcheck disable=SC2086
        clang++ $flags $engine tests/fuzz/exports_fuzzer.cpp -o "$out/exports_fuzzer" ;;
    fontmap_loader)
        # The fault injector's counters, for the check that nothing is left
        # alive; no fault is ever armed.
        # shellcheck disable=SC2086
        clang++ $flags -DQVSDM_FAULT_INJECTION $engine tools/fontmap/font_map_binary.cpp \
            tests/fuzz/fontmap_loader_fuzzer.cpp -o "$out/fontmap_loader_fuzzer" ;;
    script_parser)
        # shellcheck disable=SC2086
        clang++ $flags $engine $tools_common $run_code tools/fontmap/font_map_binary.cpp \
            tests/fuzz/script_parser_fuzzer.cpp -o "$out/script_parser_fuzzer" ;;
    fontmap_text)
        # shellcheck disable=SC2086
        clang++ $flags $tools_common $fontmap_code \
            tests/fuzz/fontmap_text_fuzzer.cpp -o "$out/fontmap_text_fuzzer" ;;
    *)
        echo "$0: unknown target $target" >&2
        exit 2 ;;
    esac
    echo "built $out/${target}_fuzzer"
done
