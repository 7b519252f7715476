#!/bin/bash
# The C example's Linux build command, taken from its comment as a user would
# copy it, run in a copy of the example's folder against this build's library
# (through a pkg-config file like the package's), and the program it makes run
# against the simulator.
# Usage: c_example_test.sh EXAMPLE_C LIBRARY HEADER VESK_DEVSIM
set -euo pipefail
example=$1
library=$2
header=$3
sim=$4
source "$(dirname "$0")/../common/checks.sh"

work=$(mktemp -d /tmp/vesk-c-example-XXXXXX)
simpid=
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The line after the one that names Linux, without the comment's " * ".
command_line() {
    sed -n '/^ \* *Linux/{n;p;q}' "$example" | sed -E 's/^ \*[[:space:]]*//'
}

# The package's pkg-config file, pointing into the scratch folder (no spaces,
# wherever the project was cloned).
mkdir "$work/include" "$work/lib" "$work/pkgconfig" "$work/example" "$work/ports"
cp "$header" "$work/include/"
cp "$library" "$work/lib/libveskLibrary.so"
cat >"$work/pkgconfig/veskLibrary.pc" <<PC
Name: veskLibrary
Description: the device library of this build
Version: 0
Cflags: -I$work/include
Libs: -L$work/lib -Wl,-rpath,$work/lib -lveskLibrary
PC
cp "$example" "$work/example/"

build=$(command_line)
case "$build" in
cc\ *) ;;
*) fail "the comment gives no Linux command to paste: '$build'" ;;
esac
if ! out=$(cd "$work/example" && PKG_CONFIG_PATH=$work/pkgconfig bash -c "$build" 2>&1); then
    fail "the pasted command '$build' fails: $out"
fi

if [ -x "$work/example/vesk-example" ]; then
    export VESK_PORT_DIR=$work/ports
    "$sim" --name example --serial SN-EXAMPLE --position 4 </dev/null >"$work/sim.out" &
    simpid=$!
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
    got=$("$work/example/vesk-example" example 2>&1) || fail "the example ends with $?: $got"
    grep -qx 'serial: SN-EXAMPLE' <<<"$got" || fail "the example did not read the device: $got"
    pty=$(readlink -f "$VESK_PORT_DIR/example")
    grep -qxF "  example: desc=virtual port"$'\t'"location=$pty" <<<"$got" \
        || fail "the example did not describe the port: $got"
else
    fail "the pasted command made no ./vesk-example"
fi

checks_done "the C example's Linux command pastes, builds and reads the device"
