#!/usr/bin/env bash
# Runs check_a11y.py against the program and the simulator, in a D-Bus session
# of its own (the accessibility bus hangs off it). Needs an X display:
# tests/screen/run-screen.sh gives one.
# Usage: run-a11y.sh <program> <simulator>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: run-a11y.sh <program> <simulator>" >&2
    exit 2
fi
program=$1
simulator=$2
here=$(cd "$(dirname "$0")" && pwd)
# Debian's Python, which has pyatspi: not whichever python3 comes first on PATH.
readonly python=/usr/bin/python3

needs() {
    echo "$1 is missing (Debian: $2; scripts/install-deps.sh installs it)" >&2
    exit 1
}
command -v dbus-run-session >/dev/null 2>&1 || needs dbus-run-session dbus-bin
command -v xdotool >/dev/null 2>&1 || needs xdotool xdotool
[ -x /usr/libexec/at-spi-bus-launcher ] || needs at-spi-bus-launcher at-spi2-core
"$python" -c 'import pyatspi' 2>/dev/null || needs pyatspi python3-pyatspi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The language comes from config.ini beside the executable: the program runs
# from a folder of its own without one, so it speaks Chinese whatever the
# build folder holds. Its library and font go with it.
bin=$(dirname "$program")
mkdir "$work/app"
cp "$program" "$bin"/libveskLibrary.so* "$work/app/"
[ -f "$bin/font.ttf" ] && cp "$bin/font.ttf" "$work/app/"

# A runtime folder of its own for the buses' sockets; the locale fixed for the
# device texts' encoding.
mkdir -m 700 "$work/runtime"
unset LANGUAGE
export XDG_RUNTIME_DIR="$work/runtime" LC_ALL=C.UTF-8 LANG=C.UTF-8
dbus-run-session -- "$python" "$here/check_a11y.py" \
    "$work/app/$(basename "$program")" "$simulator" "$work"
