#!/bin/sh
# Compiles the configured version record with MinGW's windres into a small
# Windows program that reads the record back, and runs it under Wine.
#
# Usage: check_version_record.sh <rc file> <versioncheck.c> <work dir> <expected a.b.c.d>
# Exit 77 (skipped) when the cross tools or Wine are missing.
set -u

rc=$1
src=$2
work=$3
expected=$4

WINDRES=${WINDRES:-x86_64-w64-mingw32-windres}
CC=${MINGW_CC:-x86_64-w64-mingw32-gcc}
for tool in "$WINDRES" "$CC" wine wineserver; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found"
        exit 77
    fi
done

mkdir -p "$work" || exit 1
cd "$work" || exit 1

"$WINDRES" --input-format=rc --output-format=coff -i "$rc" -o versionrecord.o || exit 1
"$CC" -std=c11 -Wall -Wextra -static -o versioncheck.exe "$src" versionrecord.o -lversion || exit 1

# A private prefix under the build folder; never the user's own.
WINEPREFIX=$work/wineprefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX" || exit 1

# The server's helpers inherit the output of whoever starts them; start it
# ourselves with output to a log, so ctest's pipe closes when we end.
cleanup() {
    wineserver -k >>wine.log 2>&1
    wineserver -w >>wine.log 2>&1
}
trap cleanup EXIT
trap 'exit 1' INT TERM

wineserver -p >>wine.log 2>&1
wine wineboot </dev/null >>wine.log 2>&1

wine ./versioncheck.exe "$expected" </dev/null 2>>wine.log
status=$?
if [ $status -ne 0 ]; then
    echo "versioncheck failed with status $status; wine log: $work/wine.log"
    exit 1
fi
exit 0
