#!/usr/bin/bash
# The guest's system, in two steps:
#   guest-init.sh boot   PID 1 after the initramfs: what a desktop mounts, the serial
#                        drivers loaded by hand as on a minimal system without udev
#                        (nodes root:root 0600), the users, the agent; reaps for ever
#   guest-init.sh udev   run later through the agent: systemd-udevd, as on a desktop
#                        (nodes root:dialout 0660, /dev/serial/by-id, hot-plug rules)
set -euo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8

readonly agent_port_name=vesk.agent
readonly agent_port_tries=100 # of 0.1 s: the virtio port appears with its driver
readonly udev_settle_seconds=240

say() { echo "vesk-guest: $*" >/dev/console; }

mount_system() {
    mkdir -p /dev/pts /dev/shm
    mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
    ln -sf /dev/pts/ptmx /dev/ptmx
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/lock /run/udev /run/user
    chmod 1777 /run/lock
    ln -sf /proc/self/fd /dev/fd
    ln -sf /proc/self/fd/0 /dev/stdin
    ln -sf /proc/self/fd/1 /dev/stdout
    ln -sf /proc/self/fd/2 /dev/stderr
    hostname vesk-guest
}

# What udev would load for the hardware present; 8250 is built into the kernel.
load_drivers() {
    local m
    for m in virtio_console xhci_pci usbserial ftdi_sio; do
        modprobe "$m" || say "modprobe $m failed"
    done
}

# tester is not in dialout, dialer is.
add_users() {
    useradd -m -s /bin/bash tester
    useradd -m -s /bin/bash -G dialout dialer
}

agent_port() {
    local p i
    for ((i = 0; i < agent_port_tries; i++)); do
        for p in /sys/class/virtio-ports/*; do
            if [ "$(cat "$p/name" 2>/dev/null)" = "$agent_port_name" ] && [ -c "/dev/${p##*/}" ]; then
                echo "/dev/${p##*/}"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Seconds since the kernel started, for where the boot's time goes.
uptime_now() { cut -d' ' -f1 /proc/uptime; }

boot() {
    mount_system
    local before
    before=$(uptime_now)
    load_drivers
    echo "init $before drivers $(uptime_now)" >>/vesk/boot-times
    add_users
    local port
    port=$(agent_port) || { say "no agent port"; exec bash </dev/console >/dev/console 2>&1; }
    python3 /vesk/guest-agent.py "$port" </dev/null >/dev/console 2>&1 &
    say "agent on $port"
    # PID 1 reaps every orphan.
    while true; do
        wait || true
        sleep 1
    done
}

udev() {
    /lib/systemd/systemd-udevd --daemon
    # The serial ports and the USB adapter: what a desktop's udev acts on for them,
    # without replaying every other device of the machine (slow when emulated).
    udevadm trigger --action=add --subsystem-match=usb --subsystem-match=usb-serial \
        --subsystem-match=tty
    udevadm settle --timeout="$udev_settle_seconds"
}

case ${1:-} in
    boot) boot ;;
    udev) udev ;;
    *)
        echo "usage: guest-init.sh boot|udev" >&2
        exit 2
        ;;
esac
