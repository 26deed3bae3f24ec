#!/usr/bin/env bash
# Installs what the side-by-side comparison of converters needs on a Debian 12
# machine: headless Chromium to render the pages, LibreOffice Writer as the
# reference, the other converters Debian packages, GNU time for peak memory,
# the fonts the pages fall back to, and playwright-core (pinned in
# tools/compare/package-lock.json) to drive Chromium, and mammoth, the DOCX peer
# from npm.  Installs only what is
# missing and touches apt only when it must.  The test suite never needs any
# of this.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(chromium libreoffice-writer unrtf pandoc abiword time cmark-gfm
          fonts-liberation fonts-dejavu-core)

missing=()
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo -n)
    elif [ "${#missing[@]}" -ne 0 ]; then
        echo "install-compare-deps: missing ${missing[*]}; run as root or install them" >&2
        exit 1
    fi
fi

if [ "${#missing[@]}" -ne 0 ]; then
    echo "install-compare-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    lock=(-o DPkg::Lock::Timeout=900)
    "${as_root[@]}" apt-get "${lock[@]}" update -q </dev/null
    # Without recommends LibreOffice still converts headless; it saves a Java
    # runtime and the desktop integration.
    "${as_root[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends \
        "${missing[@]}" </dev/null
fi

# Node.js 18 or newer runs the comparison; a machine that has none gets
# Debian's.  One that already has a Node.js of another origin keeps it, since
# Debian's npm conflicts with such builds.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "install-compare-deps: installing nodejs and npm"
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
        nodejs npm </dev/null
fi

# playwright-core only drives the browser; it downloads none of its own.
# mammoth is the DOCX peer.
if [ ! -d "$repo/tools/compare/node_modules/playwright-core" ] ||
   [ ! -d "$repo/tools/compare/node_modules/mammoth" ]; then
    echo "install-compare-deps: installing playwright-core and mammoth into tools/compare"
    (cd "$repo/tools/compare" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
