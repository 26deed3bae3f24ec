#!/usr/bin/env bash
# Builds the shared library and the example host, then runs the host: it
# opens a pass, puts records from its refill callback over two cycles,
# prints every record it gets back and closes the pass.
#
#   scripts/run-example.sh [font-map-file]
# Builds in build/ (or $QVSDM_BUILD_DIR).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QVSDM_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -DQVSDM_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qvsdm_example_host >/dev/null
exec "$build/examples/qvsdm_example_host" "$@"
