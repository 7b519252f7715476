#!/usr/bin/env bash
# The Windows build, one path for the release (scripts/release.sh) and the
# checks (scripts/test-windows.sh), so what is checked is what is shipped:
#   1. the MinGW Qt: from VESK_MINGW_QT_DIR (default the cache folder that
#      scripts/build-mingw-qt.sh fills), else unpacked there from the archive
#      named by VESK_MINGW_QT_ARCHIVE; without either, the library side only;
#   2. the host build: the simulator, and with the program its manual;
#   3. the cross build (MinGW-w64), with the host build's manual;
#   4. with the program: its application folder (BUILD/install) and from it
#      VESK-<version>-win64.exe and .zip (cpack) and the integrator kit
#      veskLibrary-<version>-kit.zip (scripts/make-kit.sh), all in BUILD.
# Run again, it rebuilds and repackages only what changed.
#
# Usage: build-windows.sh BUILD
#   VESK_WIN_HOST_BUILD  the host build folder (default BUILD/host)
#   VESK_REQUIRE_QT=1    fail without a MinGW Qt instead of leaving the program out
#   VESK_JOBS            parallel build jobs (default: every processor)
# Logs of each step are in BUILD/logs; a failing step's log is shown.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:?usage: build-windows.sh BUILD}" || exit 1
build=$(cd "$1" && pwd)
host=$(mkdir -p "${VESK_WIN_HOST_BUILD:-$build/host}" && cd "${VESK_WIN_HOST_BUILD:-$build/host}" && pwd) || exit 1
jobs=${VESK_JOBS:-$(nproc)}
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
logs=$build/logs
mkdir -p "$logs"

# step NAME COMMAND...: runs COMMAND with its output in the log NAME; on failure
# shows the log's end and stops.
step() {
    local log=$logs/$1.log
    shift
    "$@" >"$log" 2>&1 && return 0
    echo "failed: $*"
    tail -n 60 "$log"
    exit 1
}

# ---- 1. The MinGW Qt
qt_dir=${VESK_MINGW_QT_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk/qt-5.15.8-mingw64-static}
qt_archive=${VESK_MINGW_QT_ARCHIVE:-}
have_qt() { [ -f "$qt_dir/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ]; }
if ! have_qt && [ -n "$qt_archive" ] && [ -f "$qt_archive" ]; then
    echo "-- unpacking $qt_archive into $qt_dir"
    mkdir -p "$(dirname "$qt_dir")"
    # Unpacked beside it and moved in whole: an interrupted run leaves no half a Qt.
    unpack=$(mktemp -d "$(dirname "$qt_dir")/.unpack.XXXXXX")
    if tar -xJf "$qt_archive" -C "$unpack" && [ "$(ls "$unpack" | wc -l)" -eq 1 ]; then
        rm -rf "$qt_dir"
        mv "$unpack"/* "$qt_dir"
    else
        echo "cannot unpack $qt_archive"
    fi
    rm -rf "$unpack"
fi
if have_qt; then
    with_app=ON
    echo "-- MinGW Qt: $qt_dir"
elif [ "${VESK_REQUIRE_QT:-0}" = 1 ]; then
    echo "no MinGW Qt in $qt_dir and no VESK_MINGW_QT_ARCHIVE: run scripts/build-mingw-qt.sh"
    exit 1
else
    with_app=OFF
    echo "-- no MinGW Qt in $qt_dir and no VESK_MINGW_QT_ARCHIVE: the program's checks are skipped"
fi

# ---- 2. The host build: the simulator, the manual, and the Linux program to
# hold the Windows form against.
echo "-- host build in $host"
step host-configure cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=$with_app
host_targets=(vesk-devsim)
[ $with_app = ON ] && host_targets+=(vesk_manual vesk)
step host-build cmake --build "$host" -j "$jobs" --target "${host_targets[@]}"
manual=$host/bin/help/VESK软件使用说明书.pdf
if [ $with_app = ON ] && [ ! -f "$manual" ]; then
    echo "the host build made no user manual ($manual); see $logs/host-build.log"
    exit 1
fi

# ---- 3. The cross build
echo "-- cross build (MinGW-w64) in $build"
step configure cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_APP=$with_app -DCMAKE_PREFIX_PATH="$qt_dir" \
    -DVESK_HOST_MANUAL="$manual"
step build cmake --build "$build" -j "$jobs"
[ $with_app = ON ] || exit 0

# ---- 4. The application folder and the packages
rm -rf "$build/install"
step install cmake --install "$build" --prefix "$build/install"
installer=$build/VESK-$version-win64.exe
zip=$build/VESK-$version-win64.zip
# The install keeps the built files' times, so a package newer than every file
# of the folder and than the packaging set-up is up to date.
packages_stale() {
    [ -f "$installer" ] && [ -f "$zip" ] || return 0
    [ -n "$(find "$build/install" "$build/CPackConfig.cmake" "$root/packaging/windows" \
        -type f -newer "$installer" -print -quit)" ]
}
if packages_stale; then
    echo "-- packaging $(basename "$installer") and $(basename "$zip")"
    rm -f "$installer" "$zip"
    cd "$build" || exit 1
    step cpack cpack -G "NSIS;ZIP"
    cd - >/dev/null || exit 1
    if [ ! -f "$installer" ] || [ ! -f "$zip" ]; then
        echo "cpack made no installer or zip; see $logs/cpack.log"
        exit 1
    fi
else
    echo "-- $(basename "$installer") and $(basename "$zip") are up to date"
fi
echo "-- integrator kit"
step kit "$root/scripts/make-kit.sh" "$build"
exit 0
