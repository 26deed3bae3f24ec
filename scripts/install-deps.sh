#!/usr/bin/env bash
# Installs what building and testing qvsdm needs on a Debian 12 machine:
# the compilers, make, CMake, GoogleTest, Google Benchmark (for the
# benchmarks, -DQVSDM_BUILD_BENCHMARKS=ON), Valgrind and zlib (the converter
# reads gzip-compressed documents); clang and its
# libFuzzer runtime for the fuzzers; addr2line (binutils) for the fault
# sweep's reports; expat for reading converted SVG pictures; the standard
# PostScript fonts, without which libwmf cannot start (Debian only recommends
# them, and recommendations are not installed here); libzip, expat and zlib
# for the DOCX reader and its fuzzer, and Python 3 (its zipfile module) to
# pack the DOCX test fixtures; Debian's Python with pybind11, pytest,
# setuptools, build, venv, Dask and distributed for the Python package.
# Installs only what is missing, without questions, and touches apt only
# when it must.
set -euo pipefail

packages=(cmake make gcc g++ libgtest-dev libbenchmark-dev valgrind zlib1g-dev
          python3-html5lib libemf2svg-dev libwmf-dev fonts-urw-base35
          libexpat1-dev pkg-config
          clang libclang-rt-14-dev binutils cmark-gfm
          libzip-dev python3
          python3-dev pybind11-dev python3-pytest python3-setuptools python3-wheel
          python3-build python3-venv python3-dask python3-distributed)

# With QVSDM_BLACKBOX=1, also LibreOffice's Writer without its GUI, to
# compare how it reads an RTF document (soffice --headless --convert-to
# txt:Text); neither the build nor the tests need it.
if [ "${QVSDM_BLACKBOX:-0}" = 1 ]; then
    packages+=(libreoffice-writer-nogui)
fi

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
