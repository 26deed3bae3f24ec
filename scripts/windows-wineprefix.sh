#!/usr/bin/env bash
# Makes the Wine prefix given as $1 (default: $WINEPREFIX) ready for the
# cross-built programs, quietly and without a display or standard input.
# Does nothing when the prefix is already made.
set -euo pipefail

prefix="${1:-${WINEPREFIX:-}}"
if [ -z "$prefix" ]; then
    echo "usage: $0 WINEPREFIX" >&2
    exit 2
fi

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Written last, so a prefix still being made never counts as ready.
ready="$WINEPREFIX/.qvsdm-prefix-ready"
if [ -f "$ready" ]; then
    exit 0
fi

mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1 || {
    cat "$WINEPREFIX.log" >&2
    exit 1
}
# The server writes the registry when it ends; wait so the prefix is whole.
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
touch "$ready"
echo "wine prefix ready: $WINEPREFIX"
