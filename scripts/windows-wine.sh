#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: windows-wine.sh PROGRAM [ARGS...]
#
# WINEPREFIX names the prefix to run in; it is made first when it does not
# exist yet (once, however many programs start at the same moment).  This
# is the emulator CTest runs every test program through.
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix to run in}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.qvsdm-prefix-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" bash "$(dirname "$0")/windows-wineprefix.sh" "$WINEPREFIX" >&2
fi
exec wine "$@" </dev/null
