#!/usr/bin/env bash
# What the screen reader Orca says while the window is driven by keyboard alone:
# orca_journeys.py on a virtual X screen of its own, in a D-Bus session of its
# own, with a HOME and XDG folders of its own (Orca keeps settings there).
# Usage: run-orca-test.sh BIN_DIR [OUTDIR]
#   BIN_DIR  the build's bin folder: vesk, libveskLibrary.so*, vesk-devsim,
#            vesk-cli, font.ttf, trans_en_US.qm
#   OUTDIR   keep Orca's log, its words (heard.txt) and the programs' output
#            there; by default a temporary folder, removed at the end
# Prints "ok: ", "FAIL: " and "skip: " lines; exits 0, 1 on a failure, 77 when
# Orca cannot run here (not installed, or refusing to start).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Debian's Python, which has pyatspi: not whichever python3 comes first on PATH.
readonly python=/usr/bin/python3

missing() {
    echo "FAIL: $1 is missing (Debian: $2; scripts/install-deps.sh installs it)"
    exit 1
}

check_tools() {
    if ! command -v orca >/dev/null 2>&1; then
        echo "skip: the journeys heard through Orca (orca is not installed; scripts/install-deps.sh installs it)"
        exit 77
    fi
    command -v openbox >/dev/null 2>&1 || missing openbox openbox
    command -v Xvfb >/dev/null 2>&1 || missing Xvfb xvfb
    command -v xcompmgr >/dev/null 2>&1 || missing xcompmgr xcompmgr
    command -v xdotool >/dev/null 2>&1 || missing xdotool xdotool
    command -v xprop >/dev/null 2>&1 || missing xprop x11-utils
    command -v dbus-run-session >/dev/null 2>&1 || missing dbus-run-session dbus-bin
    [ -x /usr/libexec/at-spi-bus-launcher ] || missing at-spi-bus-launcher at-spi2-core
    "$python" -c 'import pyatspi' 2>/dev/null || missing pyatspi python3-pyatspi
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: run-orca-test.sh BIN_DIR [OUTDIR]" >&2
    exit 2
fi
bin=$(cd "$1" && pwd)
for f in vesk vesk-devsim vesk-cli trans_en_US.qm; do
    [ -e "$bin/$f" ] || { echo "FAIL: $bin/$f is not built"; exit 1; }
done
check_tools

if [ $# -eq 2 ]; then
    rm -rf "$2"
    mkdir -p "$2"
    work=$(cd "$2" && pwd)
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

# A home of the test's own: Orca, openbox and the program write their settings
# under it, never into the user's (or root's) own.
mkdir -p "$work/home"
mkdir -m 700 "$work/runtime"
unset LANGUAGE
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# No bytecode beside the sources: the checkout may be read-only.
export PYTHONDONTWRITEBYTECODE=1

# The session bus logs its start and each service it starts on standard error:
# not the test's to report.
"$here/../screen/run-screen.sh" dbus-run-session -- \
    "$python" "$here/orca_journeys.py" "$bin" "$work" 2> >(grep -v '^dbus-daemon\[' >&2)
