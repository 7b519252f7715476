#!/bin/bash
# The Linux port watcher on a made-up /sys/class/tty and /dev, in a mount
# namespace of its own, where the test plays a USB adapter's unplug and plug as
# the kernel orders them (the node goes before the entry). Needs root (mount
# namespaces); skipped otherwise.
# Usage: madeup_tty_test.sh TST_SERIALPORTCHANGEFILTER_LINUX
set -euo pipefail
test_program=$1

if [ "${2:-}" = --inside ]; then
    # Only the watcher's test runs here; /dev keeps what Qt and the test need.
    mkdir -p "$3/realdev"
    mount --rbind /dev "$3/realdev"
    mount -t tmpfs -o mode=755 tmpfs /dev
    for node in null zero urandom; do
        touch "/dev/$node"
        mount --bind "$3/realdev/$node" "/dev/$node"
    done
    mount -t tmpfs -o mode=755 tmpfs /sys/class/tty
    VESK_MADE_UP_TTY=1 "$test_program" nodeGoesBeforeItsEntry
    exit
fi

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "SKIP: needs root and mount namespaces"
    exit 77
fi
work=$(mktemp -d /tmp/vesk-madeup-tty-XXXXXX)
trap 'rm -rf "$work"' EXIT
unshare -m --propagation private "$0" "$test_program" --inside "$work"
