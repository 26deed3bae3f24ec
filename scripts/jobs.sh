# Sourced by the scripts that build: how many jobs the build and the tests
# run at once.  The default is QVSDM_JOBS when set, else every core; a
# script's -j N (or --jobs N) overrides both.  POSIX sh, for the sh scripts.

# qvsdm_check_jobs VALUE WHERE: exits 2 unless VALUE is a whole number from 1.
qvsdm_check_jobs() {
    case "$1" in
        '' | *[!0-9]* | 0*)
            echo "$2 takes a number of jobs from 1 up, not '$1'" >&2
            exit 2
            ;;
    esac
}

# Prints the default job count (run it as jobs=$(qvsdm_jobs) || exit 2).
qvsdm_jobs() {
    if [ -n "${QVSDM_JOBS:-}" ]; then
        qvsdm_check_jobs "$QVSDM_JOBS" QVSDM_JOBS
        echo "$QVSDM_JOBS"
    else
        nproc 2>/dev/null || echo 2
    fi
}
