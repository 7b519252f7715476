#!/usr/bin/env bash
# The Windows side, checked here: cross build with MinGW-w64, then the library,
# its tests and the command-line client run under Wine against two simulated
# devices on pseudo-terminals mapped to COM3 and COM12.
#
# Builds in build-win (Windows) and build-win/host (the simulator); Wine's
# prefix, its output and the logs are in build-win/wine. Exits non-zero on any
# failure. Set VESK_SKIP_INSTALL=1 to skip the package check.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_WIN_BUILD:-$root/build-win}
host=$build/host
work=$build/wine
jobs=$(nproc)

# Every Wine command is bounded: a hang fails the run instead of blocking CI.
wine_timeout=60
tests_timeout=120

started=$SECONDS
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

if [ "${VESK_SKIP_INSTALL:-0}" != 1 ]; then
    "$root/scripts/install-deps.sh" || exit 1
fi

echo "-- building the simulator (host) and the Windows targets (MinGW-w64)"
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=OFF >"$build.host-configure.log" 2>&1 \
    || { cat "$build.host-configure.log"; exit 1; }
cmake --build "$host" -j "$jobs" --target vesk-devsim >/dev/null || exit 1
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build/cross-build.log" 2>&1 || { tail -50 "$build/cross-build.log"; exit 1; }
rm -f "$build.host-configure.log" "$build.configure.log"
built=$SECONDS

bin=$build/bin
sim=$host/bin/vesk-devsim
objdump=x86_64-w64-mingw32-objdump

# ---- The binaries: undecorated exports, and nothing but system DLLs besides ours.
exports=$($objdump -p "$bin/veskLibrary.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | awk '/\[/ && $NF !~ /Table/ {print $NF}' | sort | tr '\n' ' ')
expected="closeSerial getDeviceSoftVersion getHolePos getSerialNumber listPorts openSerial veskErrorText veskPortDirectory writeDevSerial "
if [ "$exports" = "$expected" ]; then
    pass "veskLibrary.dll exports exactly: $exports"
else
    fail "veskLibrary.dll exports '$exports', expected '$expected'"
fi
for f in "$bin/veskLibrary.dll" "$bin/vesk-cli.exe" "$bin/vesk-wine-tests.exe"; do
    deps=$($objdump -p "$f" | awk '/DLL Name:/ {print $3}' | tr '\n' ' ')
    # The compiler's runtime (libstdc++, libgcc, libwinpthread) must be linked in.
    if echo "$deps" | grep -qiE '(^| )lib'; then
        fail "$(basename "$f") needs the compiler runtime: $deps"
    else
        pass "$(basename "$f") needs only: $deps"
    fi
done

# ---- Wine with a private prefix; its server's output goes to a log.
. "$root/scripts/wine-env.sh"
wine_session_begin "$work" "$sim" || exit 1

echo "-- starting Wine (prefix $WINEPREFIX)"
wine_start || { fail "wine does not start; see $WINE_LOG"; exit 1; }
sim_start A simcom3 COM3 WIN-A-0003 "FW 3.1.4-win" 3 || exit 1
sim_start B simcom12 COM12 WIN-B-0012 "FW 12.0.0" 12 || exit 1
# A port that is listed but has no serial line behind it, as a driver entry left
# over after its device went away.
wine_map_port COM9 /dev/null || exit 1
# The server reads the port registry only when it starts.
wine_restart || { fail "wine does not restart; see $WINE_LOG"; exit 1; }
wine_ready=$SECONDS

cli_out=$work/cli.out
cli_err=$work/cli.err
# cli ARGS...: runs vesk-cli.exe under Wine; sets cli_status, output in $cli_out/$cli_err.
cli() {
    (cd "$bin" && timeout $wine_timeout wine ./vesk-cli.exe "$@" </dev/null >"$cli_out" 2>"$cli_err")
    cli_status=$?
    # Wine writes text output with CR LF.
    sed -i 's/\r$//' "$cli_out" "$cli_err"
}

expect_output() {
    local what=$1 expected=$2
    if [ "$cli_status" -eq 0 ] && [ "$(cat "$cli_out")" = "$expected" ]; then
        pass "$what"
    else
        fail "$what: status $cli_status, output:"
        cat "$cli_out" "$cli_err"
    fi
}

expect_failure() {
    local what=$1 status=$2 text=$3
    if [ "$cli_status" -eq "$status" ] && grep -qF "$text" "$cli_err"; then
        pass "$what"
    else
        fail "$what: status $cli_status (expected $status), stderr:"
        cat "$cli_err"
    fi
}

echo "-- vesk-cli.exe under Wine"
cli list
# Wine may add COM1 for the host's serial port: check ours, whole lines, in natural order.
if [ "$cli_status" -eq 0 ] && [ "$(grep -xE 'COM3|COM9|COM12' "$cli_out" | tr '\n' ' ')" = "COM3 COM9 COM12 " ]; then
    pass "list: $(tr '\n' ' ' <"$cli_out")"
else
    fail "list: status $cli_status, output:"
    cat "$cli_out" "$cli_err"
fi

cli info COM3
expect_output "info COM3" "port: COM3
position: 3
firmware: FW 3.1.4-win
serial: WIN-A-0003"

cli info COM12
expect_output "info COM12 (needs the \\\\.\\ prefix)" "port: COM12
position: 12
firmware: FW 12.0.0
serial: WIN-B-0012"

cli info COM7
expect_failure "info COM7: no such port (exit 2)" 2 "no such serial port"

cli info COM9
expect_failure "info COM9: listed, but no serial line behind it (exit 2)" 2 "no such serial port"

sim_command simcom3 "silent on" || fail "silent on"
t0=$(date +%s%N)
cli info COM3
ms=$((($(date +%s%N) - t0) / 1000000))
expect_failure "info on a silent COM3: not a device (exit 3), ${ms} ms" 3 "no VESK device answers"
if [ "$ms" -gt 2000 ]; then
    fail "info on a silent device took $ms ms"
fi
sim_command simcom3 "silent off" || fail "silent off"

echo "-- library tests under Wine (vesk-wine-tests.exe)"
tests_log=$work/tests.log
(cd "$bin" && timeout $tests_timeout wine ./vesk-wine-tests.exe </dev/null >"$tests_log" 2>&1)
status=$?
sed -i 's/\r$//' "$tests_log"
# One line per test case, so the test command counts them one by one.
sed -n 's/^\[       OK \] \([^ ]*\).*/ok:   \1/p' "$tests_log"
sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/FAIL: \1/p' "$tests_log"
failures=$((failures + $(grep -c '^\[  FAILED  \] [^ ]* (' "$tests_log")))
if [ $status -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$tests_log" || grep -q '^\[  SKIPPED \]' "$tests_log"; then
    fail "vesk-wine-tests.exe (status $status):"
    cat "$tests_log"
fi

# COM12 is unplugged by the last test; COM3 still takes a new serial number.
cli serial COM3 --set WIN-CLI-42
expect_output "serial COM3 --set WIN-CLI-42" "WIN-CLI-42"
cli info COM3
if grep -qx "serial: WIN-CLI-42" "$cli_out"; then
    pass "info COM3 reads the stored serial number back"
else
    fail "info COM3 after the write:"
    cat "$cli_out" "$cli_err"
fi

echo "Windows part: $((SECONDS - started)) s (build $((built - started)) s," \
    "Wine start $((wine_ready - built)) s, runs $((SECONDS - wine_ready)) s); logs in $work"
if [ $failures -ne 0 ]; then
    echo "Windows checks: $failures FAILED (Wine's own output: $WINE_LOG)"
    exit 1
fi
echo "Windows checks: all passed"
exit 0
