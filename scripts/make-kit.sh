#!/usr/bin/env bash
# Makes the integrator kit, veskLibrary-<version>-kit.zip, in a Windows cross
# build folder whose packages are made (scripts/build-windows.sh): the header,
# the DLL and vesk-cli.exe taken from the program's zip (so they are the
# installer's files), import libraries for Microsoft's linker and MinGW made
# from the module-definition file, the documentation and the examples. Does
# nothing when the kit is newer than everything it is made from.
#
# Usage: make-kit.sh BUILD     prints the kit's path
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: make-kit.sh BUILD}" && pwd)
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
name=veskLibrary-$version-kit
kit=$build/$name.zip
program_zip=$build/VESK-$version-win64.zip
def=$build/veskLibrary.def

sources=(
    "$root/devlib/veskLibrary.h" "$root/devlib/veskLibrary.map" "$def" "$program_zip"
    "$root/docs/protocol.md" "$root/docs/trace.md" "$0"
)
mapfile -t -O ${#sources[@]} sources < <(find "$root/kit" -type f)
for f in "${sources[@]}"; do
    [ -f "$f" ] || { echo "make-kit: missing $f (is $build a packaged cross build?)" >&2; exit 1; }
done

up_to_date() {
    [ -f "$kit" ] || return 1
    local f
    for f in "${sources[@]}"; do
        [ "$f" -nt "$kit" ] && return 1
    done
    return 0
}
if up_to_date; then
    echo "$kit"
    exit 0
fi

stage=$build/kit/$name
rm -rf "$build/kit"
mkdir -p "$stage"/{include,bin,lib,docs,examples/c,examples/python}
cp "$root/kit/README.md" "$stage/"
cp "$root/devlib/veskLibrary.h" "$stage/include/"
unzip -p "$program_zip" veskLibrary.dll >"$stage/bin/veskLibrary.dll"
unzip -p "$program_zip" vesk-cli.exe >"$stage/bin/vesk-cli.exe"
cp "$def" "$stage/veskLibrary.def"
# The import libraries name exactly the .def's functions, undecorated.
llvm-dlltool -m i386:x86-64 -d "$def" -D veskLibrary.dll -l "$stage/lib/veskLibrary.lib"
x86_64-w64-mingw32-dlltool -d "$def" -D veskLibrary.dll -l "$stage/lib/libveskLibrary.dll.a"
cp "$root/docs/protocol.md" "$root/docs/trace.md" "$stage/docs/"
python3 "$root/kit/make-reference.py" "$root/devlib/veskLibrary.h" "$root/devlib/veskLibrary.map" \
    "$stage/docs/reference.md"
cp "$root/kit/examples/c/vesk-example.c" "$root/kit/examples/c/CMakeLists.txt" "$stage/examples/c/"
cp "$root/kit/examples/python/vesk.py" "$root/kit/examples/python/example.py" "$stage/examples/python/"

# Made beside and moved in whole, so a failed run leaves no half a kit.
rm -f "$kit.part"
(cd "$build/kit" && find "$name" -type f | LC_ALL=C sort | zip -q -X -@ "$kit.part")
mv "$kit.part" "$kit"
echo "$kit"
