#!/usr/bin/env bash
# Builds qvsdm with warnings as errors and runs every test (the Python
# package's with pytest too).
#
#   scripts/test.sh              build in build/ (or $QVSDM_BUILD_DIR)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer
#                                build in build-sanitize/ (or $QVSDM_SANITIZE_BUILD_DIR)
#   scripts/test.sh --tsan       ThreadSanitizer build of the tests that run
#                                passes and conversions on many threads, in
#                                build-tsan/ (or $QVSDM_TSAN_BUILD_DIR)
#   -j N, --jobs N               build and test with N jobs at once (default:
#                                $QVSDM_JOBS, else every core)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
jobs="$(qvsdm_jobs)" || exit 2

sanitize=0
tsan=0
while [ "$#" -gt 0 ]; do
    argument="$1"
    shift
    case "$argument" in
        --sanitize) sanitize=1 ;;
        --tsan) tsan=1 ;;
        -j|--jobs)
            jobs="${1:-}"
            [ "$#" -gt 0 ] && shift
            qvsdm_check_jobs "$jobs" "test.sh $argument"
            ;;
        -j*|--jobs=*)
            jobs="${argument#-j}"
            jobs="${jobs#--jobs=}"
            qvsdm_check_jobs "$jobs" "test.sh -j"
            ;;
        -h|--help)
            sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "test.sh: unknown argument '$argument' (try --help)" >&2
            exit 2
            ;;
    esac
done

bash "$root/scripts/install-deps.sh"

options=(-DQVSDM_WERROR=ON)
if [ "$tsan" -eq 1 ]; then
    # Only the thread tests: the rest of the engine runs on one thread.
    build="${QVSDM_TSAN_BUILD_DIR:-$root/build-tsan}"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
    cmake -S "$root" -B "$build" "${options[@]}" -DQVSDM_TSAN=ON -DQVSDM_BUILD_EXAMPLES=OFF
    cmake --build "$build" -j "$jobs" --target qvsdm_pass_thread_tests qvsdm_conversion_thread_tests
    "$build/tests/api/threads/qvsdm_pass_thread_tests"
    "$build/tests/api/threads/qvsdm_conversion_thread_tests"
    exit 0
fi
if [ "$sanitize" -eq 1 ]; then
    build="${QVSDM_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
    options+=(-DQVSDM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # Stop at the first report, with a stack, so no finding passes quietly.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # Leaks inside third-party libraries the converter links are not ours.
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan-suppressions.txt}"
else
    build="${QVSDM_BUILD_DIR:-$root/build}"
fi

if [ "$sanitize" -eq 0 ]; then
    # The Python package's module, staged in $build/python for its tests.
    options+=(-DQVSDM_BUILD_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3)
fi
cmake -S "$root" -B "$build" "${options[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ "$sanitize" -eq 0 ]; then
    # Debian's Python, whatever python3 is first on PATH.
    PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests"
fi
