#!/bin/bash
# Serial ports as Linux lists them, without the hardware. In a mount namespace
# of its own the test makes up /sys/class/tty entries and /dev nodes whose
# lines are simulators' pseudo-terminals: a board's UART (ttyAMA0), a bound
# Bluetooth port that was never opened (rfcomm0, no device yet), a second
# console (ttyAMA1, beside this machine's own), a serial port with no chip
# behind it, terminals with no device (a USB gadget's ttyGS0 among them), an
# unplugged adapter whose node went before its entry. This machine's console itself is never
# opened: in the namespace its /dev node is a stand-in, and opens are watched
# with strace. Then, with /sys hidden, a node nothing can class is judged by
# its open. Needs root (mount namespaces); skipped otherwise.
# Usage: sysfs_ports_test.sh VESK_CLI VESK_DEVSIM
set -uo pipefail
cli=$1
sim=$2
source "$(dirname "$0")/../common/checks.sh"

# Runs vesk-cli under strace; sets out, code, and opened (the /dev nodes it opened).
traced_cli() {
    # The sanitizer build's leak check cannot run under ptrace; the other tests have it.
    out=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -e trace=open,openat,openat2 -o "$work/strace.log" "$cli" "$@" 2>&1)
    code=$?
    opened=$(grep -oE 'open[a-z0-9]*\([^"]*"/dev/[^"]*"' "$work/strace.log" | grep -oE '/dev/[^"]*' || true)
}

# The checks, run inside the namespace. Arguments: the simulators' terminals.
inside() {
    local uart=$1 standin=$2 bluetooth=$3
    failures=0
    local numbers
    # The made-up sysfs: this machine's entries, plus ours.
    local tty=$work/tty
    mkdir "$tty"
    for entry in /sys/class/tty/*; do
        ln -s "$(readlink -f "$entry")" "$tty/${entry##*/}"
    done
    rm "$tty/console"
    mkdir "$tty/console"
    echo "$(cat /sys/class/tty/console/active) ttyAMA1" >"$tty/console/active"
    made_up() { # name, major:minor, with a device behind it or not
        mkdir "$tty/$1"
        echo "$2" >"$tty/$1/dev"
        [ "$3" = device ] && mkdir "$tty/$1/device"
    }
    made_up ttyAMA0 "$(stat -c '%Hr:%Lr' "$uart")" device
    made_up ttyAMA1 "$(stat -c '%Hr:%Lr' "$standin")" device
    made_up ttyS9 "$(stat -c '%Hr:%Lr' "$standin")" device
    echo 0 >"$tty/ttyS9/type" # the serial core found no chip
    made_up ttyprintk 5:3 none
    made_up rfcomm0 "$(stat -c '%Hr:%Lr' "$bluetooth")" none # as under /sys/devices/virtual/tty
    made_up rfcomm 216:9 none
    made_up ttyGS0 "$(stat -c '%Hr:%Lr' "$standin")" none
    # Unplugged: its /dev node already gone, its entry not yet (as for some ms on a real unplug).
    made_up ttyUSB3 "$(stat -c '%Hr:%Lr' "$uart")" device
    mount --bind "$tty" /sys/class/tty || { fail "cannot mount the made-up /sys/class/tty"; return; }

    # /dev: only what the checks use. ttyS0 is a stand-in for this machine's console.
    mkdir "$work/realdev"
    mount --rbind /dev "$work/realdev"
    mount -t tmpfs -o mode=755 tmpfs /dev
    for node in null ttyAMA0 ttyAMA1 ttyS0 rfcomm0; do touch "/dev/$node"; done
    mount --bind "$work/realdev/null" /dev/null
    mount --bind "$work/realdev${bluetooth#/dev}" /dev/rfcomm0
    mount --bind "$work/realdev${uart#/dev}" /dev/ttyAMA0
    mount --bind "$work/realdev${standin#/dev}" /dev/ttyAMA1
    mount --bind "$work/realdev${standin#/dev}" /dev/ttyS0
    mkdir /dev/pts
    mount --rbind "$work/realdev/pts" /dev/pts

    local list
    list=$("$cli" list) || fail "list: exit $?"
    for present in ttyAMA0 rfcomm0; do
        grep -qx "$present" <<<"$list" || fail "$present is not listed: $list"
    done
    for absent in ttyAMA1 ttyS0 ttyS9 ttyprintk tty1 console ptmx rfcomm ttyGS0 ttyUSB3; do
        grep -qx "$absent" <<<"$list" && fail "$absent is listed: $list"
    done
    traced_cli info ttyAMA0
    [ $code -eq 0 ] && grep -q '^position: 9$' <<<"$out" || fail "info ttyAMA0: exit $code: $out"
    grep -qx /dev/ttyAMA0 <<<"$opened" || fail "info ttyAMA0 did not open /dev/ttyAMA0: $opened"
    traced_cli info rfcomm0
    [ $code -eq 0 ] && grep -q '^position: 7$' <<<"$out" || fail "info rfcomm0: exit $code: $out"
    grep -qx /dev/rfcomm0 <<<"$opened" || fail "info rfcomm0 did not open /dev/rfcomm0: $opened"
    traced_cli info ttyGS0
    [ $code -eq 2 ] && [ -z "$opened" ] || fail "info ttyGS0: exit $code, opened $opened: $out"

    # The consoles, by name and by path: refused before anything is opened.
    for console in ttyS0 ttyAMA1 /dev/ttyAMA1 "$standin"; do
        traced_cli info "$console"
        [ $code -eq 2 ] && grep -q 'no such serial port' <<<"$out" \
            || fail "info $console: exit $code: $out"
        [ -z "$opened" ] || fail "info $console opened $opened"
    done

    # Without /sys nothing tells what a node is: it is opened and judged by
    # what the open says. No driver for its numbers means no such port.
    mount -t tmpfs tmpfs /sys
    mknod /dev/nodriver c 240 0
    mknod /dev/nullalias c 1 3
    traced_cli info /dev/nodriver
    [ $code -eq 2 ] && grep -q 'no such serial port' <<<"$out" || fail "info /dev/nodriver: exit $code: $out"
    traced_cli info /dev/nullalias
    [ $code -eq 3 ] || fail "info /dev/nullalias: exit $code: $out"
    traced_cli info /dev/ttyAMA0
    [ $code -eq 0 ] && grep -q '^position: 9$' <<<"$out" || fail "info /dev/ttyAMA0 without /sys: exit $code: $out"
    list=$("$cli" list) || fail "list without /sys: exit $?"
    grep -qx rfcomm0 <<<"$list" || fail "rfcomm0 is not listed without /sys: $list"
    traced_cli info rfcomm0
    [ $code -eq 0 ] && grep -q '^position: 7$' <<<"$out" || fail "info rfcomm0 without /sys: exit $code: $out"
    return $((failures > 0))
}

if [ "${1:-}" = --inside ]; then
    cli=$2
    work=$3
    inside "$4" "$5" "$6"
    exit $?
fi

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "SKIP: needs root and mount namespaces"
    exit 77
fi
for tool in strace stat mknod; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d /tmp/vesk-sysfs-XXXXXX)
export VESK_PORT_DIR=$work/ports
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# A simulator on a pseudo-terminal (run here, not in a subshell, so that the
# clean-up knows it).
start_sim() {
    "$sim" --name "$1" --position "$2" </dev/null >"$work/$1.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/$1.out" ] && break; sleep 0.05; done
}
start_sim uart 9
start_sim standin 3
start_sim bluetooth 7
uart=$(readlink "$VESK_PORT_DIR/uart")
standin=$(readlink "$VESK_PORT_DIR/standin")
bluetooth=$(readlink "$VESK_PORT_DIR/bluetooth")
if [ -z "$uart" ] || [ -z "$standin" ] || [ -z "$bluetooth" ]; then
    echo "FAIL: the simulators did not start: $(cat "$work"/*.out)"
    exit 1
fi

# On this machine: its active consoles are not listed (listing opens nothing).
list=$("$cli" list)
for console in $(cat /sys/class/tty/console/active 2>/dev/null); do
    [ "$console" = tty0 ] && console=$(cat /sys/class/tty/tty0/active)
    grep -qx "$console" <<<"$list" && fail "the console $console is listed"
done

unshare -m --propagation private "$0" --inside "$cli" "$work" "$uart" "$standin" "$bluetooth" || failures=$((failures + 1))
checks_done "serial ports as Linux lists them: all checks passed"
