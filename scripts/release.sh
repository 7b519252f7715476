#!/usr/bin/env bash
# Makes a release of this checkout into dist/:
#   VESK-<version>-win64.exe        the Windows installer (64-bit)
#   VESK-<version>-win64.zip        the same application folder, for use without installing
#   vesk_<version>_amd64.deb        the package for Debian and Ubuntu
#   veskLibrary-<version>-kit.zip   the device library for integrators: header, DLL,
#                                   import libraries, documentation, C and Python examples
#   SHA256SUMS                      their checksums (check with: sha256sum -c SHA256SUMS)
#
# Installs what is missing (scripts/install-deps.sh); takes the MinGW Qt from its
# cache folder or the archive named by VESK_MINGW_QT_ARCHIVE, else builds it
# once with scripts/build-mingw-qt.sh (about 35 minutes on two cores). Builds in
# build-release/: linux (the host build: the manual, and the .deb) and windows
# (the cross build, through scripts/build-windows.sh as the checks do). Run
# again, it rebuilds and repackages only what changed; files in dist/ that did
# not change keep their time.
#   VESK_RELEASE_BUILD   build folder (default build-release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${VESK_RELEASE_BUILD:-$root/build-release}
dist=$root/dist
linux=$out/linux
windows=$out/windows
jobs=$(nproc)
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
installer=VESK-$version-win64.exe
program_zip=VESK-$version-win64.zip
deb=vesk_${version}_amd64.deb
kit=veskLibrary-$version-kit.zip

echo "== VESK $version: a release into $dist"
"$root/scripts/install-deps.sh"

# ---- The MinGW Qt, built here only when there is neither the cache nor the archive.
qt_dir=${VESK_MINGW_QT_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk/qt-5.15.8-mingw64-static}
if [ ! -f "$qt_dir/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ] && [ ! -f "${VESK_MINGW_QT_ARCHIVE:-}" ]; then
    echo "== No MinGW Qt in $qt_dir and no VESK_MINGW_QT_ARCHIVE: building it now with"
    echo "   scripts/build-mingw-qt.sh. This takes about 35 minutes on two cores, once: it is kept there."
    "$root/scripts/build-mingw-qt.sh"
fi

# ---- Windows: the host build's manual, the cross build, installer, zip and kit.
echo "== Windows packages"
VESK_REQUIRE_QT=1 VESK_WIN_HOST_BUILD=$linux "$root/scripts/build-windows.sh" "$windows"

# ---- Linux: the rest of the host build, and its package.
echo "== Linux package"
cmake --build "$linux" -j "$jobs" >"$out/linux-build.log" 2>&1 \
    || { tail -n 60 "$out/linux-build.log"; echo "the Linux build failed; log: $out/linux-build.log"; exit 1; }
# The package is up to date when it is newer than everything it is made from.
if [ ! -f "$linux/$deb" ] || [ -n "$(find "$linux/bin" "$linux/packaging" "$linux/CPackConfig.cmake" \
    "$root/packaging/linux" "$root/devlib/veskLibrary.h" -type f -newer "$linux/$deb" -print -quit)" ]; then
    rm -f "$linux/$deb"
    (cd "$linux" && cpack -G DEB) >"$out/cpack-deb.log" 2>&1 && [ -f "$linux/$deb" ] \
        || { cat "$out/cpack-deb.log"; echo "cpack made no $deb"; exit 1; }
else
    echo "-- $deb is up to date"
fi

# ---- dist/: the five files, each copied only when it changed.
mkdir -p "$dist"
made=()
publish() {
    local from=$1 name
    name=$(basename "$from")
    if cmp -s "$from" "$dist/$name"; then
        return 0
    fi
    cp -p "$from" "$dist/$name.part"
    mv "$dist/$name.part" "$dist/$name"
    made+=("$name")
}
publish "$windows/$installer"
publish "$windows/$program_zip"
publish "$windows/$kit"
publish "$linux/$deb"
# Packages of other versions are not part of this release.
for old in "$dist"/VESK-*-win64.exe "$dist"/VESK-*-win64.zip "$dist"/vesk_*_amd64.deb "$dist"/veskLibrary-*-kit.zip; do
    case $(basename "$old") in "$installer" | "$program_zip" | "$deb" | "$kit") ;; *) rm -f "$old" ;; esac
done
(cd "$dist" && sha256sum "$installer" "$program_zip" "$deb" "$kit" >SHA256SUMS.part)
if cmp -s "$dist/SHA256SUMS.part" "$dist/SHA256SUMS"; then
    rm "$dist/SHA256SUMS.part"
else
    mv "$dist/SHA256SUMS.part" "$dist/SHA256SUMS"
    made+=(SHA256SUMS)
fi
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || { echo "SHA256SUMS does not verify"; exit 1; }

echo "== Released VESK $version in $dist (SHA256SUMS verified):"
for name in "$installer" "$program_zip" "$deb" "$kit" SHA256SUMS; do
    state=unchanged
    [[ " ${made[*]} " == *" $name "* ]] && state=new
    printf '   %-32s %8s  %10d bytes  %s\n' "$name" "$(numfmt --to=iec --suffix=B "$(stat -c %s "$dist/$name")")" \
        "$(stat -c %s "$dist/$name")" "$state"
done
