#!/usr/bin/env bash
# The integrator kit (veskLibrary-<version>-kit.zip), checked as each toolchain's
# user meets it: exactly the listed files; a .def naming exactly the DLL's
# exports; the DLL the program's own; the C example built in Visual C++'s form
# (clang for the MSVC target, lld-link, lib/veskLibrary.lib) and with MinGW
# through the kit's CMake file (lib/libveskLibrary.dll.a), both run under Wine
# against the simulated device on COM3 and holding to what vesk-cli reads there.
#
# Usage: test-kit-windows.sh BUILD
#   BUILD is the cross build folder, built and packaged (scripts/build-windows.sh).
#   Run it inside scripts/test-windows.sh's Wine session, with COM3 mapped.
# Prints "ok: ..." and "FAIL: ..." lines; exits non-zero on a failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-kit-windows.sh BUILD}" && pwd) || exit 1
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
name=veskLibrary-$version-kit
kit_zip=$build/$name.zip
work=$build/kit-check
readonly wine_timeout=60
: "${WINEPREFIX:?run inside a Wine session (scripts/wine-env.sh)}"

source "$root/tests/common/checks.sh"

rm -rf "$work"
mkdir -p "$work"
if [ ! -f "$kit_zip" ]; then
    fail "no $name.zip in $build (scripts/build-windows.sh makes it)"
    exit 1
fi

# ---- What the zip holds: the listed files, nothing more or less.
listed=(
    README.md include/veskLibrary.h bin/veskLibrary.dll bin/vesk-cli.exe lib/veskLibrary.lib lib/libveskLibrary.dll.a
    veskLibrary.def docs/protocol.md docs/trace.md docs/reference.md
    examples/c/vesk-example.c examples/c/CMakeLists.txt examples/python/vesk.py examples/python/example.py
)
held=$(unzip -Z1 "$kit_zip" | LC_ALL=C sort | tr '\n' ' ')
want=$(printf "$name/%s\n" "${listed[@]}" | LC_ALL=C sort | tr '\n' ' ')
if [ "$held" = "$want" ]; then
    pass "kit holds exactly: $held"
else
    fail "kit holds '$held', expected '$want'"
fi
unzip -q "$kit_zip" -d "$work" || { fail "cannot unpack $kit_zip"; exit 1; }
kit=$work/$name

# ---- The DLL and the client: the program's own; the DLL exports exactly the .def's names.
for file in veskLibrary.dll vesk-cli.exe; do
    if cmp -s "$kit/bin/$file" <(unzip -p "$build/VESK-$version-win64.zip" "$file"); then
        pass "bin/$file is the file the installer and the program's zip ship"
    else
        fail "bin/$file differs from the program's"
    fi
done
exports=$(x86_64-w64-mingw32-objdump -p "$kit/bin/veskLibrary.dll" \
    | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF !~ /Table/ {print $NF}' | sort | tr '\n' ' ')
def_names=$(sed -n '/^EXPORTS/,$p' "$kit/veskLibrary.def" | awk 'NR > 1 && NF {print $1}' | sort | tr '\n' ' ')
if [ -n "$exports" ] && [ "$exports" = "$def_names" ]; then
    pass "veskLibrary.def names exactly the DLL's exports: $def_names"
else
    fail "veskLibrary.def names '$def_names', the DLL exports '$exports'"
fi
# Both import libraries offer every name, undecorated (an import stub and __imp_).
for lib in veskLibrary.lib libveskLibrary.dll.a; do
    symbols=$(llvm-nm "$kit/lib/$lib" 2>/dev/null | awk '$2 == "T" || $2 == "I" {print $3}' | sort -u | tr '\n' ' ')
    missing=""
    for f in $def_names; do
        [[ " $symbols " == *" $f "* && " $symbols " == *" __imp_$f "* ]] || missing+=" $f"
    done
    if [ -z "$missing" ]; then
        pass "lib/$lib imports every function of the .def"
    else
        fail "lib/$lib lacks$missing (has: $symbols)"
    fi
done

# runs NAME EXE: the example run under Wine on COM3 must print what the kit's
# own vesk-cli.exe, beside the kit's DLL, reads from that device, after the port list
# and the ports' descriptions.
cli_info=$(cd "$kit/bin" && timeout $wine_timeout wine ./vesk-cli.exe info COM3 </dev/null 2>&1 | sed 's/\r$//')
runs() {
    local what=$1 exe=$2 out status
    out=$(cd "$(dirname "$exe")" && timeout $wine_timeout wine "./$(basename "$exe")" COM3 </dev/null 2>&1)
    status=$?
    out=$(sed 's/\r$//' <<<"$out")
    # After the list, a line per port, with its description ("  COM3: ...").
    if [ $status -eq 0 ] && grep -qE '^ports: .*COM3' <<<"$out" && grep -q '^  COM3: ' <<<"$out" \
        && [ "$(sed -e 1d -e '/^  /d' <<<"$out")" = "$cli_info" ] \
        && grep -q '^position: [0-9]' <<<"$out"; then
        pass "$what runs on COM3: $(tr '\n' ' ' <<<"$out")"
    else
        fail "$what on COM3: status $status, output:"
        echo "$out"
        echo "(vesk-cli info COM3: $cli_info)"
    fi
}

# ---- Visual C++'s form: the MSVC target of clang and lld-link, which reads the
# import libraries Microsoft's linker reads. No Windows SDK here: the C library's
# few functions come from msvcrt.dll through a stand-in header and start-up.
msvc=$work/msvc
crt=$root/tests/kit/msvc-crt
mkdir -p "$msvc"
if llvm-dlltool -m i386:x86-64 -d "$crt/msvcrt.def" -l "$msvc/msvcrt.lib" \
    && clang --target=x86_64-pc-windows-msvc -Wall -Werror -c -I"$kit/include" -I"$crt" \
        "$kit/examples/c/vesk-example.c" -o "$msvc/vesk-example.obj" \
    && clang --target=x86_64-pc-windows-msvc -c "$crt/crt0.c" -o "$msvc/crt0.obj" \
    && lld-link /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib /out:"$msvc/vesk-example.exe" \
        "$msvc/vesk-example.obj" "$msvc/crt0.obj" "$kit/lib/veskLibrary.lib" "$msvc/msvcrt.lib" \
        >"$msvc/build.log" 2>&1; then
    cp "$kit/bin/veskLibrary.dll" "$msvc/"
    pass "C example built with clang (x86_64-pc-windows-msvc) and lld-link against lib/veskLibrary.lib"
    runs "C example (MSVC form)" "$msvc/vesk-example.exe"
    # A failure names the port and the library's text and code.
    out=$(cd "$msvc" && timeout $wine_timeout wine ./vesk-example.exe COM7 </dev/null 2>&1 >/dev/null | sed 's/\r$//')
    if grep -qx 'COM7: no such serial port (-2)' <<<"$out"; then
        pass "C example on COM7 says: $out"
    else
        fail "C example on COM7 says '$out', expected 'COM7: no such serial port (-2)'"
    fi
else
    fail "C example does not build in the MSVC form:"
    cat "$msvc/build.log"
fi

# ---- MinGW, through the kit's own CMake file (lib/libveskLibrary.dll.a).
mingw=$work/mingw
if cmake -S "$kit/examples/c" -B "$mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$work/mingw.log" 2>&1 \
    && cmake --build "$mingw" >>"$work/mingw.log" 2>&1 \
    && grep -q 'libveskLibrary.dll.a' "$mingw/CMakeFiles/vesk-example.dir/linkLibs.rsp" "$mingw/CMakeFiles/vesk-example.dir/link.txt" 2>/dev/null; then
    pass "C example built with MinGW through examples/c/CMakeLists.txt against lib/libveskLibrary.dll.a"
    runs "C example (MinGW)" "$mingw/vesk-example.exe"
else
    fail "C example does not build with MinGW through its CMake file:"
    cat "$work/mingw.log"
fi

echo "integrator kit: $failures failed"
exit $((failures != 0))
