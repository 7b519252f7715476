#!/usr/bin/env bash
# Builds the Windows benchmark with MinGW-w64 and runs it under Wine against the
# simulator mapped to COM3: getHolePos against the raw WriteFile/ReadFile
# exchange over the same port. Figures only, no pass/fail.
# Usage: bench/run-wine-bench.sh [WINDOWS_BUILD_DIR]   (default build-win)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win}
host=$build/host
work=$build/wine-bench
jobs=$(nproc)

cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=OFF >/dev/null || exit 1
cmake --build "$host" -j "$jobs" --target vesk-devsim >/dev/null || exit 1
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target vesk-bench-wine >/dev/null || exit 1

. "$root/scripts/wine-env.sh"
wine_session_begin "$work" "$host/bin/vesk-devsim" || exit 1
wine_start || { echo "wine does not start; see $WINE_LOG"; exit 1; }
sim_start A benchcom3 COM3 BENCH-0003 "FW bench" 5 || exit 1
wine_restart || exit 1

# ---- VESK.exe: start-up against a bare Qt window, CPU while polling ----------
# (bench/wine/startup/run-startup.sh; needs the MinGW Qt, else says it skipped)
. "$root/bench/wine/startup/run-startup.sh"
# ---- end of the VESK.exe block ----------------------------------------------

cd "$build/bin" || exit 1
timeout 600 wine ./vesk-bench-wine.exe </dev/null 2>>"$WINE_LOG" | sed 's/\r$//'
exit "${PIPESTATUS[0]}"
