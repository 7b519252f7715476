#!/usr/bin/env bash
# The library, vesk-cli and the window against real Linux serial drivers: a QEMU
# guest (emulated, no KVM needed) whose kernel drives an FTDI USB adapter, a PCI
# 16550 and an ISA COM4, each played by a vesk-devsim here; booted once, every
# case in that boot, first without udev, then with it (tests/realserial/run.py).
#
# Usage: scripts/test-real-serial.sh [BUILD]
#   BUILD  a build folder inside this checkout (default: build/, made if missing)
# Set VESK_SKIP_INSTALL=1 to skip installing what is missing. Ends with the line
# "N passed, M failed" and exits non-zero on any failure; without QEMU or a
# kernel to boot it fails, saying so: it never passes without a guest.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

install_missing() {
    [ "${VESK_SKIP_INSTALL:-0}" = 1 ] || "$root/scripts/install-deps.sh"
}

build_if_missing() {
    [ -x "$build/bin/vesk-cli" ] && return
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

# The counts of a run's "ok:" and "FAIL:" lines; a run that ended without a
# FAIL line but with a failure still counts one.
summary() {
    local log=$1 status=$2 passed failed
    passed=$(grep -c '^ok: ' "$log" || true)
    failed=$(grep -c '^FAIL: ' "$log" || true)
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
    fi
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

install_missing
build_if_missing
build=$(cd "$build" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
python3 "$root/tests/realserial/run.py" "$build" "$root" 2>&1 | tee "$log" || status=$?
summary "$log" "$status"
