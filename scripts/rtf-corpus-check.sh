#!/bin/sh
# scripts/rtf-corpus-check.sh [CORPUS_DIR]
#
# Runs the RTF reader and the engine over every .rtf (and .rtf.gz, unpacked
# to a temporary file) below CORPUS_DIR
# (default ../shared/corpus relative to the repository) and reports each
# file that crashed, hung (more than 60 s), was refused by the engine or
# failed to convert.  A file that is not RTF at all is reported as such but
# is no failure.  Uses BUILD_DIR (default build), building qvsdm_rtf_dump
# there first, with $QVSDM_JOBS jobs at once (default: every core).  Exit
# status: 0 when no file failed, 1 otherwise.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${BUILD_DIR:-$root/build}

if [ ! -d "$corpus" ]; then
    echo "no corpus folder $corpus" >&2
    exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" >/dev/null || exit 2
fi
. "$root/scripts/jobs.sh"
jobs=$(qvsdm_jobs) || exit 2
cmake --build "$build" -j "$jobs" --target qvsdm_rtf_dump >/dev/null || exit 2
dump="$build/converters/rtf/qvsdm_rtf_dump"

files=0
failed=0
notrtf=0
list=$(mktemp)
err=$(mktemp)
unpacked=$(mktemp)
trap 'rm -f "$list" "$err" "$unpacked"' EXIT
find "$corpus" -type f \( -name '*.rtf' -o -name '*.rtf.gz' \) | sort > "$list"
while IFS= read -r file; do
    files=$((files + 1))
    input=$file
    case $file in
        *.gz) gzip -dc "$file" > "$unpacked" && input=$unpacked ;;
    esac
    timeout 60 "$dump" "$input" --summary > /dev/null 2> "$err"
    status=$?
    if [ $status -eq 0 ] && ! grep -q "runtime error\|ERROR: AddressSanitizer" "$err"; then
        continue
    fi
    if grep -q "status -30002" "$err"; then
        notrtf=$((notrtf + 1))
        echo "not RTF: $file"
        continue
    fi
    failed=$((failed + 1))
    case $status in
        124) echo "HUNG: $file" ;;
        1) echo "FAILED: $file: $(grep -m1 '^failed' "$err")" ;;
        *) echo "CRASHED ($status): $file: $(grep -m1 'ERROR\|runtime error' "$err")" ;;
    esac
done < "$list"
echo "$files files, $failed failed, $notrtf not RTF"
[ $failed -eq 0 ]
