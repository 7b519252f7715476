# The check helpers of the test scripts, sourced by them:
#   source "$(dirname "$0")/../common/checks.sh"
# A check that fails prints "FAIL: ..." and adds one to failures; the script
# decides at its end how to report and exit. scripts/test.sh counts the
# "FAIL: " lines of the Windows and package checks, so that prefix stays.
# Sourced, so it sets no shell options: the callers choose their own.

failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
skip() { echo "skip: $*"; }

# checks_done SUMMARY: ends the script, with SUMMARY when every check passed,
# else the number of failures and exit status 1.
checks_done() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "$1"
    exit 0
}
