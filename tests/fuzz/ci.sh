#!/usr/bin/env bash
# The fuzzers in continuous integration: builds every libFuzzer target,
# replays each one's seed corpus (every checked-in input once: a crash that
# was fixed and whose input was added to the seeds fails here if it comes
# back), then fuzzes each for a short while from its seeds.
#
#   tests/fuzz/ci.sh [BUILD_DIR] [SECONDS]     (defaults: build-fuzz, 30)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${2:-30}"
fuzz="$root/tests/fuzz"
mkdir -p "$build"

# name | build script and its target | seed corpus | dictionary | longest input
targets=(
    "exports|build.sh exports|corpus|exports.dict|4096"
    "fontmap_loader|build.sh fontmap_loader|fontmap_corpus|fontmap.dict|4096"
    "script_parser|build.sh script_parser|script_corpus|script.dict|4096"
    "fontmap_text|build.sh fontmap_text|fontmap_text_corpus|fontmap_text.dict|4096"
    "rtf_reader|build-rtf.sh|rtf_corpus|rtf.dict|65536"
    "html_writer|build-html.sh html_writer|html_corpus|html.dict|65536"
    "svg_cleaner|build-html.sh svg_cleaner|svg_corpus|svg.dict|16384"
    "docx_reader|build-docx.sh|docx_corpus|docx.dict|65536"
)

# Builds side by side: each target compiles the engine once.
pids=()
names=()
for row in "${targets[@]}"; do
    IFS='|' read -r name script corpus dict maxlen <<<"$row"
    read -r script_file script_target <<<"$script"
    [ -f "$fuzz/$script_file" ] || continue
    # shellcheck disable=SC2086
    sh "$fuzz/$script_file" "$build" $script_target >"$build/$name.build.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        cat "$build/${names[$i]}.build.log" >&2
        echo "ci.sh: the ${names[$i]} fuzzer does not build" >&2
        exit 1
    fi
done

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
for row in "${targets[@]}"; do
    IFS='|' read -r name script corpus dict maxlen <<<"$row"
    binary="$build/${name}_fuzzer"
    [ -x "$binary" ] || continue
    [ -d "$fuzz/$corpus" ] || { echo "ci.sh: $name has no seed corpus $corpus" >&2; exit 1; }
    # A unit slower than 20 s is reported as a hang (a loaded CI machine
    # runs the slowest seeds in a few seconds).
    options=(-max_len="$maxlen" -timeout=20 -rss_limit_mb=2048)
    [ -f "$fuzz/$dict" ] && options+=(-dict="$fuzz/$dict")

    echo "-- $name: replaying $(find "$fuzz/$corpus" -type f | wc -l) seeds"
    mapfile -t seeds < <(find "$fuzz/$corpus" -type f | sort)
    "$binary" "${options[@]}" "${seeds[@]}" >"$build/$name.replay.log" 2>&1 || {
        tail -40 "$build/$name.replay.log" >&2
        echo "ci.sh: $name fails on a seed input" >&2
        exit 1
    }

    echo "-- $name: fuzzing ${seconds} s from the seeds"
    work="$build/$name.work"
    rm -rf "$work" "$build/$name.artifacts"
    mkdir -p "$work" "$build/$name.artifacts"
    "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/$name.artifacts/" "$work" "$fuzz/$corpus" \
        >"$build/$name.fuzz.log" 2>&1 || {
        tail -60 "$build/$name.fuzz.log" >&2
        echo "ci.sh: $name found a failure; the input is in $build/$name.artifacts/" >&2
        exit 1
    }
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$build/$name.fuzz.log" |
        sed 's/^/   /'
done
