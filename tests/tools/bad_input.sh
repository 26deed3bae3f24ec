#!/usr/bin/env bash
# The tools given bad input: missing, truncated, binary, huge and endless
# inputs, unwritable outputs and full disks.  Every case must end in time,
# with the exit status the table gives, a message on standard error naming
# the file it is about (and no more than a screenful of them), no sanitizer
# report, and no output file left damaged or half written.
#
# Usage: bad_input.sh QVSDM_RUN QVSDM_FONTMAP WORK_DIR [QVSDM_CONVERT]
# The full-disk cases need a small tmpfs: they mount one (as root, or in a
# user namespace) and are skipped, with a note, where neither can be had.
set -u

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: $0 QVSDM_RUN QVSDM_FONTMAP WORK_DIR [QVSDM_CONVERT]" >&2
    exit 2
fi
run=$1
fontmap=$2
work=$3
convert=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2

failures=0
cases=0

# ------------------------------------------------------------------ inputs

printf 'put ParaBegin\nput Text "Hello"\nput ParaEnd\n' >good.sdr
"$fontmap" build "$root/data/default-fontmap.txt" -o map.bin || exit 2
cp map.bin old-map.bin
# Every font map the engine opens is opened exclusively: this run's own.
runmap=(--fontmap "$work/map.bin")

printf 'put ParaBegin\nput Text "cut in the mid' >truncated.sdr
printf '1 ["Times", "Tim' >truncated.txt
head -c 200 map.bin >truncated.map
# Binary: a compiled program, with NUL bytes and lines of any length.
cp "$fontmap" binary.bin
truncate -s 1G huge.bin
# One line of 100 MB, and one just above the line limits (4 MiB for
# scripts, 1 MiB for font-map descriptions).
head -c 100000000 /dev/zero | tr '\0' 'a' >long-line-100M.txt
{ printf 'put Text "'; head -c 5000000 /dev/zero | tr '\0' 'a'; printf '"\n'; } >long-line.sdr
{ printf '1 "'; head -c 2000000 /dev/zero | tr '\0' 'a'; printf '" 1 4 10\n'; } >long-line.txt
mkdir folder

# ------------------------------------------------------------------ checks

# check LABEL EXPECTED_STATUS NAMED [EXTRA_CHECK] -- COMMAND...
#   NAMED: text the messages on standard error must contain (a file name);
#          "" for a case that must succeed.
#   EXTRA_CHECK: a shell condition that must hold afterwards ("" for none).
check() {
    local label=$1 expected=$2 named=$3 extra=$4
    shift 5
    cases=$((cases + 1))
    local status
    timeout 300 "$@" >stdout.txt 2>stderr.txt </dev/null
    status=$?
    local problems=()
    [ "$status" -eq 124 ] && problems+=("did not end within 300 s")
    [ "$status" -ne "$expected" ] && problems+=("exit status $status, expected $expected")
    if [ -n "$named" ] && ! grep -Fq -- "$named" stderr.txt; then
        problems+=("no message naming $named")
    fi
    grep -Eq 'AddressSanitizer|runtime error|LeakSanitizer' stderr.txt &&
        problems+=("a sanitizer report")
    [ "$(wc -l <stderr.txt)" -le 25 ] || problems+=("$(wc -l <stderr.txt) lines of messages")
    if [ -n "$extra" ] && ! eval "$extra"; then problems+=("afterwards: $extra does not hold"); fi
    if [ ${#problems[@]} -ne 0 ]; then
        failures=$((failures + 1))
        echo "FAILED: $label"
        printf '    %s\n' "${problems[@]}"
        echo "    command: $*"
        sed 's/^/    stderr: /' stderr.txt | head -5
    else
        echo "ok: $label"
    fi
}

no_partials() { ! ls "$1"/*.partial-* >/dev/null 2>&1; }

# ------------------------------------------------------------------ the table

check "run: missing script" 2 "missing.sdr" "" -- "$run" "${runmap[@]}" missing.sdr
check "run: a folder as script" 2 "folder" "" -- "$run" "${runmap[@]}" folder
check "run: truncated script" 2 "truncated.sdr:2" "" -- "$run" "${runmap[@]}" truncated.sdr
check "run: binary script" 2 "binary.bin" "" -- "$run" "${runmap[@]}" binary.bin
check "run: 1 GiB script" 2 "huge.bin: larger than" "" -- "$run" "${runmap[@]}" huge.bin
check "run: a line of 100 MB" 2 "long-line-100M.txt" "" -- "$run" "${runmap[@]}" long-line-100M.txt
check "run: a line over the limit" 2 "long-line.sdr:1" "" -- "$run" "${runmap[@]}" long-line.sdr
check "run: endless standard input" 2 "standard input: larger than" "" -- \
    sh -c 'exec "$1" --fontmap "$2" - </dev/zero' sh "$run" "$work/map.bin"
check "run: missing font map" 1 "$work/no-such.map" "" -- "$run" --fontmap "$work/no-such.map" good.sdr
check "run: binary font map" 1 "$work/binary.bin" "" -- "$run" --fontmap "$work/binary.bin" good.sdr
check "run: truncated font map" 1 "$work/truncated.map" "" -- \
    "$run" --fontmap "$work/truncated.map" good.sdr
check "run: output to a full device" 2 "standard output" "" -- \
    sh -c 'exec "$1" --fontmap "$2" "$3" >/dev/full' sh "$run" "$work/map.bin" good.sdr

check "fontmap build: missing description" 2 "missing.txt" "[ ! -e out.map ]" -- \
    "$fontmap" build missing.txt -o out.map
check "fontmap build: a folder as description" 2 "folder" "[ ! -e out.map ]" -- \
    "$fontmap" build folder -o out.map
check "fontmap build: truncated description" 1 "truncated.txt:1" "[ ! -e out.map ]" -- \
    "$fontmap" build truncated.txt -o out.map
check "fontmap build: binary description" 1 "binary.bin" "[ ! -e out.map ]" -- \
    "$fontmap" build binary.bin -o out.map
check "fontmap build: 1 GiB description" 2 "huge.bin: larger than" "[ ! -e out.map ]" -- \
    "$fontmap" build huge.bin -o out.map
check "fontmap build: a line of 100 MB" 2 "long-line-100M.txt" "[ ! -e out.map ]" -- \
    "$fontmap" build long-line-100M.txt -o out.map
check "fontmap build: a line over the limit" 1 "long-line.txt:1" "[ ! -e out.map ]" -- \
    "$fontmap" build long-line.txt -o out.map
check "fontmap build: endless description" 2 "/dev/zero: larger than" "[ ! -e out.map ]" -- \
    "$fontmap" build /dev/zero -o out.map
check "fontmap build: output in a missing folder" 2 "no-such-folder/out.map" \
    "[ ! -e no-such-folder ]" -- \
    "$fontmap" build "$root/data/default-fontmap.txt" -o no-such-folder/out.map
check "fontmap build: a folder as output" 2 "folder" "no_partials folder" -- \
    "$fontmap" build "$root/data/default-fontmap.txt" -o folder
ln -s linked-target.map link.map
cp old-map.bin linked-target.map
check "fontmap build: output through a link replaces the file it names" 0 "" \
    "[ -L link.map ] && cmp -s map.bin linked-target.map && no_partials ." -- \
    "$fontmap" build "$root/data/default-fontmap.txt" -o link.map
check "fontmap build: output to a device that is full" 2 "/dev/full" "" -- \
    "$fontmap" build "$root/data/default-fontmap.txt" -o /dev/full

check "fontmap dump: missing map" 2 "missing.map" "" -- "$fontmap" dump missing.map
check "fontmap dump: a folder as map" 2 "folder" "" -- "$fontmap" dump folder
check "fontmap dump: binary map" 1 "binary.bin" "" -- "$fontmap" dump binary.bin
check "fontmap dump: truncated map" 1 "truncated.map" "" -- "$fontmap" dump truncated.map
check "fontmap dump: 1 GiB of zeros" 1 "huge.bin" "" -- "$fontmap" dump huge.bin
check "fontmap dump: output to a full device" 2 "standard output" "" -- \
    sh -c 'exec "$1" dump "$2" >/dev/full' sh "$fontmap" "$work/map.bin"

if [ -n "$convert" ]; then
    printf '{\\rtf1\\ansi Hello\\par}' >good.rtf
    cmap=(--fontmap "$work/map.bin")
    check "convert: 1 GiB of zeros" 2 "huge.bin:0: error: the input is not RTF: it is binary data" "" -- \
        "$convert" "${cmap[@]}" huge.bin -o out.html
    check "convert: endless standard input" 2 "<stdin>:0: error: the input is not RTF" "" -- \
        sh -c 'exec "$1" --fontmap "$2" - </dev/zero' sh "$convert" "$work/map.bin"
    check "convert: a line of 100 MB" 2 "long-line-100M.txt:0: error: the input is not RTF: it is plain text" \
        "[ ! -e out.html ]" -- "$convert" "${cmap[@]}" long-line-100M.txt -o out.html
    check "convert: output to a full device" 2 "cannot write /dev/full" "" -- \
        "$convert" "${cmap[@]}" good.rtf -o /dev/full
    check "convert: standard output to a full device" 2 "standard output" "" -- \
        sh -c 'exec "$1" --fontmap "$2" "$3" >/dev/full' sh "$convert" "$work/map.bin" good.rtf
    check "convert: a folder as input" 2 "folder: error: is a folder" "" -- \
        "$convert" "${cmap[@]}" folder -o out.html
    check "convert: a binary font map" 2 "the font map $work/binary.bin" "[ ! -e out.html ]" -- \
        "$convert" --fontmap "$work/binary.bin" good.rtf -o out.html
fi

# ------------------------------------------------------------------ full disks

# A 256 KiB tmpfs, filled up but for nothing; the old map already on it.
full=$work/full
mkdir -p "$full"
mounted=no
if mount -t tmpfs -o size=256k qvsdm-full "$full" 2>/dev/null; then
    mounted=yes
fi
if [ "$mounted" = yes ]; then
    cp old-map.bin "$full/target.map"
    mkdir "$full/readonly"
    head -c 300000 /dev/zero >"$full/filler" 2>/dev/null
    check "fontmap build: a full file system" 2 "$full/target.map" \
        "cmp -s old-map.bin $full/target.map && no_partials $full" -- \
        "$fontmap" build "$root/data/default-fontmap.txt" -o "$full/target.map"
    check "run: output to a full file system" 2 "standard output" "" -- \
        sh -c 'exec "$1" --fontmap "$2" "$3" >"$4"' sh "$run" "$work/map.bin" \
        "$root/examples/document.sdr" "$full/out.txt"
    if [ -n "$convert" ]; then
        echo "the old page" >"$full/page.html"
        cp "$full/page.html" old-page.html
        # A page larger than what is left of the disk.
        { printf '{\\rtf1\\ansi '; head -c 400000 /dev/zero | tr '\0' 'a'; printf '\\par}'; } >big.rtf
        check "convert: a full file system" 2 "$full/page.html" \
            "cmp -s old-page.html $full/page.html && ! ls -A $full | grep -q '^\\.page'" -- \
            "$convert" --fontmap "$work/map.bin" big.rtf -o "$full/page.html"
    fi
    rm -f "$full/filler" "$full/out.txt"
    if mount -o remount,ro "$full" 2>/dev/null; then
        check "fontmap build: a read-only file system" 2 "$full/target.map" \
            "cmp -s old-map.bin $full/target.map" -- \
            "$fontmap" build "$root/data/default-fontmap.txt" -o "$full/target.map"
    fi
    umount "$full"
else
    echo "SKIPPED: the full-disk cases (no tmpfs can be mounted here)"
fi

rm -f huge.bin long-line-100M.txt
echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
