#!/usr/bin/env bash
# Builds Qt 5.15.8 (qtbase only) for 64-bit MinGW-w64, static, from Debian's own
# source package, into a cache folder outside the checkout. The Windows build of
# the program (scripts/test-windows.sh) takes it from there.
#
# Usage: scripts/build-mingw-qt.sh [--stop-after fetch|patch|configure]
#   VESK_MINGW_QT_DIR   install folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/vesk/qt-5.15.8-mingw64-static)
#   VESK_MINGW_QT_WORK  source, build and apt folders (default: beside the install folder)
#
# The source is fetched with apt-get through a private apt configuration that
# has the deb-src entries, so the machine's own apt sources are never changed.
# A stamp in the install folder holds the source version and configure line;
# when it matches, nothing is done. About 35 minutes on two cores.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vesk
prefix=${VESK_MINGW_QT_DIR:-$cache/qt-5.15.8-mingw64-static}
work=${VESK_MINGW_QT_WORK:-$cache/qt-5.15.8-mingw64-build}
stop_after=""
if [ "${1:-}" = "--stop-after" ]; then
    stop_after=${2:?"--stop-after needs fetch, patch or configure"}
fi

package=qtbase-opensource-src
version=5.15.8+dfsg-11+deb12u3
mirror=http://deb.debian.org
jobs=$(nproc)

configure_args=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -prefix "$prefix" -opensource -confirm-license -release -static -static-runtime
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
    -no-sql-sqlite -no-sql-odbc -no-feature-network -no-feature-sql -platform linux-g++
)
stamp_text="$package $version
${configure_args[*]}"
stamp=$prefix/.vesk-build-stamp

if [ -z "$stop_after" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
    echo "MinGW Qt is up to date in $prefix"
    exit 0
fi

for tool in x86_64-w64-mingw32-g++-posix make perl python3 apt-get tar; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)"; exit 1; }
done

# ---- Fetch: a private apt configuration with only the source entries.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$work/download"
cat >"$apt_dir/sources.list" <<EOF
deb-src $mirror/debian bookworm main
deb-src $mirror/debian bookworm-updates main
deb-src $mirror/debian-security bookworm-security main
EOF
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    # Root's downloads would otherwise switch to the _apt user, which cannot
    # write into a private folder under root's home.
    -o "APT::Sandbox::User=$(id -un)"
)

orig=$work/download/${package}_${version%%-*}.orig.tar.xz
if [ ! -f "$orig" ]; then
    echo "-- fetching $package $version"
    apt-get "${apt_opts[@]}" -qq update
    (cd "$work/download" && apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version")
fi
[ -f "$orig" ] || { echo "no $orig after apt-get source"; exit 1; }
[ "$stop_after" = fetch ] && { echo "fetched: $orig"; exit 0; }

# ---- Unpack only the upstream tarball (not Debian's patches), then the one patch.
src=$work/src
rm -rf "$src"
mkdir -p "$src"
tar -xJf "$orig" -C "$src" --strip-components=1

# Debian's tarball has no Wintab headers (removed for their licence); build the
# Windows platform plugin without graphics-tablet support. Pen input through
# Windows Ink is unaffected.
pri=$src/src/plugins/platforms/windows/windows.pri
ctx=$src/src/plugins/platforms/windows/qwindowscontext.cpp
python3 - "$pri" "$ctx" <<'EOF'
import re, sys
pri, ctx = sys.argv[1], sys.argv[2]
text = open(pri).read()
# The block "qtConfig(tabletevent) { ... }" holds no nested braces.
new, n = re.subn(r'qtConfig\(tabletevent\)\s*\{', 'false {', text)
if n != 1:
    sys.exit('windows.pri: expected one tabletevent block, found %d' % n)
open(pri, 'w').write(new)
text = open(ctx).read()
new, n = re.subn(r'#if QT_CONFIG\(tabletevent\)', '#if 0', text)
if n == 0:
    sys.exit('qwindowscontext.cpp: no tabletevent condition found')
open(ctx, 'w').write(new)
print('patched: tablet support off (%d conditions in qwindowscontext.cpp)' % n)
EOF
[ "$stop_after" = patch ] && { echo "unpacked and patched in $src"; exit 0; }

# ---- Configure, build, install.
build=$work/build
rm -rf "$build"
mkdir -p "$build"
cd "$build"
echo "-- configuring (log: $build/configure.log)"
"$src/configure" "${configure_args[@]}" >configure.log 2>&1 || { tail -40 configure.log; exit 1; }
[ "$stop_after" = configure ] && { echo "configured in $build"; exit 0; }

echo "-- building with $jobs jobs (log: $build/make.log)"
make -j"$jobs" >make.log 2>&1 || { tail -60 make.log; exit 1; }
# Never wipe a folder that is not an earlier Qt install.
if [ -d "$prefix" ] && [ -n "$(ls -A "$prefix")" ] && [ ! -d "$prefix/lib/cmake/Qt5Core" ]; then
    echo "$prefix is not empty and holds no Qt: not replacing it"
    exit 1
fi
rm -rf "$prefix"
make install >install.log 2>&1 || { tail -40 install.log; exit 1; }
printf '%s\n' "$stamp_text" >"$stamp"
echo "MinGW Qt installed in $prefix"
echo "(pack it for other machines: tar -C $(dirname "$prefix") -cJf qt-5.15.8-mingw64-static.tar.xz $(basename "$prefix"))"
