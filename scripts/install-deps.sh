#!/usr/bin/env bash
# Installs what building and testing qvsdm needs on a Debian 12 machine:
# the compilers, make, CMake, GoogleTest and Valgrind; clang and its
# libFuzzer runtime for the fuzzers; addr2line (binutils) for the fault
# sweep's reports.  Installs only what is missing, without questions, and
# touches apt only when it must.
set -euo pipefail

packages=(cmake make gcc g++ libgtest-dev valgrind
          python3-html5lib libemf2svg-dev libwmf-dev pkg-config
          clang libclang-rt-14-dev binutils cmark-gfm)

missing=()
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo -n)
    else
        echo "install-deps: missing ${missing[*]}; run as root or install them" >&2
        exit 1
    fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
