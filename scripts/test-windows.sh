#!/usr/bin/env bash
# The Windows side, checked here: cross build with MinGW-w64, then the library,
# its tests and the command-line client run under Wine against two simulated
# devices on pseudo-terminals mapped to COM3 and COM12 (the client also against
# a Chinese one on COM5, tests/wine/cli-checks.sh); with a MinGW build of Qt,
# also VESK.exe itself and its window tests, on a virtual X screen.
#
# Builds and packages through scripts/build-windows.sh, the release's own path:
# build-win (Windows), build-win/host (the simulator and the manual),
# build-win/install (the application folder), and in build-win the installer,
# the zip and the integrator kit that are then checked. Wine's prefix, its
# output, the logs and the screenshots are in build-win/wine. Exits non-zero on
# any failure. Set VESK_SKIP_INSTALL=1 to skip installing what is missing.
#
# The MinGW Qt is taken from VESK_MINGW_QT_DIR (default the cache folder that
# scripts/build-mingw-qt.sh fills), else unpacked there from the archive named
# by VESK_MINGW_QT_ARCHIVE. Without either, the program's checks are skipped.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_WIN_BUILD:-$root/build-win}
host=$build/host
work=$build/wine

# Every Wine command is bounded: a hang fails the run instead of blocking CI.
wine_timeout=60
tests_timeout=120

started=$SECONDS
skips=0
source "$root/tests/common/checks.sh"

if [ "${VESK_SKIP_INSTALL:-0}" != 1 ]; then
    "$root/scripts/install-deps.sh" || exit 1
fi

# ---- Built and packaged as the release does it (scripts/build-windows.sh).
VESK_WIN_HOST_BUILD=$host "$root/scripts/build-windows.sh" "$build" || exit 1
if grep -qx 'VESK_BUILD_APP:BOOL=ON' "$build/CMakeCache.txt"; then
    with_app=ON
else
    with_app=OFF
fi
built=$SECONDS

bin=$build/bin
sim=$host/bin/vesk-devsim
objdump=x86_64-w64-mingw32-objdump

# ---- The binaries: undecorated exports, and nothing but system DLLs besides ours.
exports=$($objdump -p "$bin/veskLibrary.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | awk '/\[/ && $NF !~ /Table/ {print $NF}' | sort | tr '\n' ' ')
# The names of devlib/veskLibrary.map, as the build's module-definition file has them.
expected=$(sed -n '/^EXPORTS/,$p' "$build/veskLibrary.def" | awk 'NR > 1 {print $1}' | sort | tr '\n' ' ')
if [ "$exports" = "$expected" ]; then
    pass "veskLibrary.dll exports exactly the .def's functions: $exports"
else
    fail "veskLibrary.dll exports '$exports', veskLibrary.def lists '$expected'"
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

# ---- The program's application folder, as the installer will take it.
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll dwmapi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll
  netapi32.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll
  version.dll winmm.dll ws2_32.dll wtsapi32.dll "
if [ $with_app = ON ]; then
    app=$build/install
    layout=$(cd "$app" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
    expected_layout="VESK.exe font.ttf font.ttf.LICENSE.txt help/VESK软件使用说明书.pdf trans_en_US.qm vesk-cli.exe veskLibrary.dll "
    if [ "$layout" = "$expected_layout" ]; then
        pass "install lays out: $layout"
    else
        fail "install lays out '$layout', expected '$expected_layout'"
    fi
    headers=$($objdump -p "$app/VESK.exe")
    if grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"; then
        pass "VESK.exe is a GUI program"
    else
        fail "VESK.exe is not a GUI program: $(grep Subsystem <<<"$headers")"
    fi
    unexpected=""
    for dll in $(awk '/DLL Name:/ {print $3}' <<<"$headers"); do
        lower=$(tr 'A-Z' 'a-z' <<<"$dll")
        [ "$lower" = veskLibrary.dll ] || [ "$lower" = vesklibrary.dll ] && continue
        [[ "$(tr -s ' \n' '  ' <<<"$system_dlls")" == *" $lower "* ]] || unexpected+=" $dll"
    done
    if [ -z "$unexpected" ]; then
        pass "VESK.exe imports only system DLLs and veskLibrary.dll"
    else
        fail "VESK.exe imports$unexpected"
    fi
    # Qt's UI Automation bridge, through which Narrator and NVDA read the window,
    # comes with the Windows platform plugin and looks up UIAutomationCore.dll's
    # functions by name (VESK-probe.exe shows it at work, program-checks.sh).
    if LC_ALL=C grep -qa 'UiaReturnRawElementProvider' "$app/VESK.exe"; then
        pass "VESK.exe carries Qt's UI Automation bridge for screen readers"
    else
        fail "VESK.exe has no UI Automation bridge: a Qt without accessibility, or no Windows platform plugin"
    fi
    # The version label must come from the version record, never from a number
    # compiled in: outside the resources, no "1.0.1.0" in either encoding.
    x86_64-w64-mingw32-objcopy --remove-section=.rsrc "$app/VESK.exe" "$build/VESK-code-only.exe"
    if LC_ALL=C grep -qaP '1\.0\.1\.0|1\x00\.\x000\x00\.\x001\x00\.\x000\x00' "$build/VESK-code-only.exe"; then
        fail "VESK.exe carries its version as a compiled-in text"
    else
        pass "VESK.exe has no compiled-in version text"
    fi
fi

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

. "$root/tests/wine/cli-checks.sh"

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

. "$root/tests/wine/trace-checks.sh"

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

if [ $with_app = ON ]; then
    # The integrator kit made with the packages; first, while COM3 has its line.
    "$root/scripts/test-kit-windows.sh" "$build" || failures=$((failures + 1))
    . "$root/tests/winapp/program-checks.sh"
    # The installer made from this build: installed, run and removed in this prefix.
    "$root/scripts/test-installer-windows.sh" "$build" || failures=$((failures + 1))
else
    for what in "VESK.exe build and folder" "VESK.exe start-up" "VESK.exe end to end on COM3" \
        "VESK.exe port arrival and removal" "window tests under Wine" "display scaling" \
        "Windows installer" "integrator kit"; do
        echo "skip: $what (no MinGW Qt: run scripts/build-mingw-qt.sh, or set VESK_MINGW_QT_ARCHIVE)"
        skips=$((skips + 1))
    done
fi

echo "Windows part: $((SECONDS - started)) s (build $((built - started)) s," \
    "Wine start $((wine_ready - built)) s, runs $((SECONDS - wine_ready)) s); logs in $work"
if [ $failures -ne 0 ]; then
    echo "Windows checks: $failures FAILED (Wine's own output: $WINE_LOG)"
    exit 1
fi
if [ $skips -ne 0 ]; then
    echo "Windows checks: all that ran passed, $skips skipped"
else
    echo "Windows checks: all passed"
fi
exit 0
