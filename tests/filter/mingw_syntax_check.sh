#!/bin/sh
# Compiles the Windows-only sources of the program (port watcher, local 8-bit
# text, the trace's default place) with the MinGW-w64 cross compiler against
# the Qt headers: a compile check of the Windows code paths, not a build.
# Usage: mingw_syntax_check.sh <moc> <app source folder> <work folder> <Qt include dir>...
# Exits 77 (skipped) when the cross compiler is not installed.
set -eu

MOC=$1
APP=$2
WORK=$3
shift 3

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "SKIP: $CXX not found"
    exit 77
fi

INCLUDES=""
for dir in "$@"; do
    INCLUDES="$INCLUDES -I$dir"
done

mkdir -p "$WORK"
"$MOC" "$APP/serialportchangefilter.h" -o "$WORK/moc_serialportchangefilter.cpp"

# shellcheck disable=SC2086 # INCLUDES is a list of options
"$CXX" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -Wno-attributes \
    -DUNICODE -D_UNICODE -I"$APP" $INCLUDES \
    "$APP/serialportchangefilter.cpp" \
    "$APP/serialportchangefilter_win.cpp" \
    "$APP/devicechangemessage.cpp" \
    "$APP/localtext_win.cpp" \
    "$APP/commandline_win.cpp" \
    "$WORK/moc_serialportchangefilter.cpp"
echo "Windows sources compile with $CXX"
