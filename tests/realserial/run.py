#!/usr/bin/env python3
"""vesk-cli and the library against real Linux serial drivers, in one QEMU guest.

Usage: run.py BUILD [WORK]
  BUILD  the build folder (its bin/ has vesk-cli, vesk-devsim, libveskLibrary.so)
  WORK   the folder the guest sees at the same path, read-write (default: the
         checkout this file is in); BUILD must be inside it

The guest starts as a minimal system without udev (nodes root:root 0600), then
udev is started in it, as on a desktop. Prints "ok: ", "FAIL: " and "skip: "
lines, "time: " lines with the seconds each phase took, and exits non-zero on a
failure.

A case is one method of Cases (the window's in windowcases.py), named in NO_UDEV
or WITH_UDEV below: the cases run in that order in the one boot, each leaving
the guest as it found it (the USB
adapter and the PCI card plugged, the simulators at position 3 unless it says
otherwise). self.g is the guest (run, sims, unplug_usb, plug_usb, unplug_pci,
plug_pci), self.window the program's window there, or None where it cannot run."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# Nothing written into the checkout by importing the guest's module.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest as vm  # noqa: E402
import common  # noqa: E402
from common import CLI_TIMEOUT, EVENT_TIMEOUT, check, fail, in_guest_until, ok, shown  # noqa: E402
from windowcases import LIST_TIMEOUT, WindowCases  # noqa: E402

BOOT_TIMEOUT = 600  # seconds: 15 s on quiet cores, 25 s on two kept busy, emulated (far more at times)
UDEV_TIMEOUT = 300  # seconds for udev's first pass over the serial devices
POLLS = 20  # exchanges timed per port, at the window's 100 ms period
POLL_PERIOD = 0.1
GUEST_PORT_DIR = "/tmp/vesk-guest-ports"  # a simulator on a pty inside the guest
USER_BIN = "/tmp/vesk-bin"  # the client, where users other than root can run it
PORTS = (  # guest port, simulator, firmware, serial number
    [(port, sim) + vm.SIMULATORS[sim][1:] for port, sim in
     (("ttyUSB0", "usb0"), ("ttyS1", "pci0"), ("ttyS3", "isa0"))])

class Cases(WindowCases):
    def __init__(self, g, build):
        self.g = g
        self.build = build
        self.cli = shlex.quote(os.path.join(build, "bin", "vesk-cli"))
        self.library = os.path.join(build, "bin", "libveskLibrary.so")

    def as_user(self, user, args, redirect=""):
        """vesk-cli as user, from the copy outside root's home."""
        return self.g.run("cd / && runuser -u %s -- env LD_LIBRARY_PATH=%s %s/vesk-cli %s %s"
                          % (user, USER_BIN, USER_BIN, args, redirect), CLI_TIMEOUT)

    def wait_in_guest(self, condition, timeout):
        """Waits in the guest for a shell condition; its exit code 0 when met."""
        return self.g.run(in_guest_until(condition, timeout), timeout + 5)[0]

    def node_is(self, port, owner_mode):
        rc, out, err = self.g.run("stat -c '%%U:%%G %%a' /dev/%s" % port)
        return check(out.strip() == owner_mode, "/dev/%s is %s" % (port, owner_mode), shown(rc, out, err))

    def copy_client(self):
        rc, out, err = self.g.run("install -d -m 0755 %s && install -m 0755 %s %s %s/" % (
            USER_BIN, self.cli, shlex.quote(self.library), USER_BIN))
        if rc != 0:
            raise vm.GuestError("could not copy the client: " + shown(rc, out, err))

    def list_ports(self):
        # Traced: listing must never open the console.
        rc, out, err = self.g.run("strace -f -qq -e trace=open,openat -o /tmp/list.strace %s list; r=$?; "
                                  "grep -cE '\"/dev/(ttyS0|console)\"' /tmp/list.strace; exit $r"
                                  % self.cli, CLI_TIMEOUT)
        lines = out.split("\n")
        names, opened = lines[:-2], lines[-2] if len(lines) >= 2 else ""
        check(rc == 0 and sorted(names) == ["ttyS1", "ttyS3", "ttyUSB0"],
              "list names the USB adapter and both 16550s, not the console ttyS0 nor chipless ttyS2",
              shown(rc, out, err))
        check(opened == "0", "list never opens the console ttyS0 (strace)", "opened: " + opened)

    def descriptions(self):
        """list -v: the FTDI adapter's IDs and product, and the 16550s' chip, I/O port and
        driver, as the guest's own /sys has them; no port opened."""
        rc, out, err = self.g.run("strace -f -qq -e trace=open,openat -o /tmp/listv.strace %s list -v; r=$?; "
                                  "grep -cE '\"/dev/tty[A-Za-z]*[0-9]+\"' /tmp/listv.strace; exit $r"
                                  % self.cli, CLI_TIMEOUT)
        lines = out.split("\n")
        fields = {line.split("\t")[0]: dict(f.split("=", 1) for f in line.split("\t")[1:])
                  for line in lines[:-2] if line}
        check(rc == 0 and sorted(fields) == ["ttyS1", "ttyS3", "ttyUSB0"], "list -v lists the same ports",
              shown(rc, out, err))
        check(lines[-2:-1] == ["0"], "list -v opens no port (strace)", "opened: %r" % lines[-2:-1])
        _, product, _ = self.g.run("cat /sys/bus/usb-serial/devices/ttyUSB0/../../product")
        usb = fields.get("ttyUSB0", {})
        check(usb.get("vid") == "0403" and usb.get("pid") == "6001" and usb.get("driver") == "ftdi_sio"
              and product.strip() and usb.get("desc") == product.strip(),
              "list -v: ttyUSB0 is vid 0403, pid 6001, ftdi_sio, '%s'" % product.strip(), repr(usb))
        for port in ("ttyS1", "ttyS3"):  # on PCI, and on the ISA bus
            entry = "/sys/class/tty/%s" % port
            _, sysfs, _ = self.g.run("cat %s/type %s/port; readlink -f %s/device; "
                                     "basename -a $(readlink %s/device/driver) $(readlink %s/device/subsystem); "
                                     "cat %s/device/vendor %s/device/device 2>/dev/null"
                                     % ((entry,) * 7))
            kind, io, device, driver, bus, *ids = sysfs.split() + [""] * 5
            want = {"desc": "16550A UART" if kind == "4" else "?", "driver": driver}
            if bus == "pci":
                want.update(vid=ids[0][2:], pid=ids[1][2:], location=os.path.basename(device))
            else:
                want["location"] = "io " + io
            check(fields.get(port) == want, "list -v: %s (%s) is %r" % (port, bus, want), repr(fields.get(port)))

    def info_reads(self, user=None):
        who = "as " + user if user else "as root"
        for port, sim, firmware, serial in PORTS:
            rc, out, err = self.as_user(user, "info " + port) if user else \
                self.g.run("%s info %s" % (self.cli, port), CLI_TIMEOUT)
            want = "port: %s\nposition: 3\nfirmware: %s\nserial: %s\n" % (port, firmware, serial)
            check(rc == 0 and out == want, "info %s %s reads the %s simulator" % (port, who, sim),
                  shown(rc, out, err))

    def permission_refused(self, user, port, node, advice):
        """The refusal names the node's owner, group and mode; dialout only where it would help."""
        rc, out, err = self.as_user(user, "info " + port)
        want = "vesk-cli: %s: permission denied on the serial port (/dev/%s: %s%s)\n" % (port, port, node, advice)
        check(rc == 2 and err == want, "info %s as %s: exit 2, %r" % (port, user, want.strip()),
              shown(rc, out, err))

    def closed_descriptors(self):
        port, _, firmware, serial = PORTS[1]
        for redirect, name in (("0<&-", "stdin"), ("2>&-", "stderr")):
            rc, out, err = self.g.run("%s info %s %s" % (self.cli, port, redirect), CLI_TIMEOUT)
            check(rc == 0 and ("serial: %s\n" % serial) in out,
                  "info %s with %s closed reads the device" % (port, name), shown(rc, out, err))
        rc, out, err = self.g.run("%s info %s >&-" % (self.cli, port), CLI_TIMEOUT)
        check(rc not in (0, -1), "info %s with stdout closed ends with a failure" % port, shown(rc, out, err))

    def library_with_stdin_closed(self):
        """A program that closed descriptor 0 and then opens a port: the library keeps nothing on 0-2."""
        program = ("import ctypes, os\n"
                   "lib = ctypes.CDLL(%r)\n"
                   "h = lib.openSerial(b'ttyS3')\n"
                   "print(h > 0, lib.getHolePos(h), os.path.realpath('/proc/self/fd/0'))\n"
                   % self.library)
        rc, out, err = self.g.run("python3 -c %s 0<&-" % shlex.quote(program), CLI_TIMEOUT)
        check(rc == 0 and out.startswith("True 3 ") and "/dev/ttyS3" not in out,
              "the library with descriptor 0 closed opens ttyS3 and reads it, not on descriptor 0",
              shown(rc, out, err))

    def start_udev(self):
        started = time.monotonic()
        rc, out, err = self.g.run("/vesk/guest-init.sh udev", UDEV_TIMEOUT)
        if not check(rc == 0, "udev started in the guest (%.0f s)" % (time.monotonic() - started),
                     shown(rc, out, err)):
            raise vm.GuestError("no udev")

    def by_id_link(self):
        rc, out, err = self.g.run("readlink -f /dev/serial/by-id/*")
        check(out.strip() == "/dev/ttyUSB0", "udev links the adapter in /dev/serial/by-id", shown(rc, out, err))

    def start_watch(self, port):
        """vesk-cli watch PORT as dialer, in the background: its output in /tmp/watch.PORT.out."""
        watch = "cd / && runuser -u dialer -- env LD_LIBRARY_PATH=%s %s/vesk-cli watch %s" % (
            USER_BIN, USER_BIN, port)
        self.g.run("rm -f /tmp/watch.%s.*; (setsid bash -c %s </dev/null >/dev/null 2>&1 &)" % (port, shlex.quote(
            "%s >/tmp/watch.%s.out 2>&1; echo $? >/tmp/watch.%s.rc" % (watch, port, port))))

    def watch_shows(self, port, position):
        return self.wait_in_guest("grep -qx 'position: %d' /tmp/watch.%s.out" % (position, port), CLI_TIMEOUT) == 0

    def watch_output(self, port):
        return self.g.run("cat /tmp/watch.%s.out /tmp/watch.%s.rc 2>/dev/null" % (port, port))[1]

    def watch_ends(self, port):
        """Seconds until watch PORT ended, or None."""
        started = time.monotonic()
        if self.wait_in_guest("test -s /tmp/watch.%s.rc" % port, EVENT_TIMEOUT) != 0:
            return None
        return time.monotonic() - started

    def watch_each_port(self):
        """watch on every port at once follows its own simulator only."""
        for port, *_ in PORTS:
            self.start_watch(port)
        for (port, sim, *_), position in zip(PORTS, (7, 8, 9)):
            started = self.watch_shows(port, 3)
            self.g.sims[sim].command("pos %d" % position)
            moved = started and self.watch_shows(port, position)
            out = self.watch_output(port)
            check(moved and "position: 3\nposition: %d\n" % position == out,
                  "watch %s as dialer follows the %s simulator (3, then %d)" % (port, sim, position), repr(out))
        # Interrupted as from the keyboard: ends as asked, exit 0.
        self.g.run("pkill -INT -f '^%s/vesk-cli watch ttyS3$'" % USER_BIN)
        took = self.watch_ends("ttyS3")
        out = self.watch_output("ttyS3")
        check(took is not None and out.endswith("\n0\n"), "watch ttyS3 ends on an interrupt, exit 0", repr(out))
        for _, sim, *_ in PORTS:
            self.g.sims[sim].command("pos 3")

    def unplug_ends_watch(self):
        """After watch_each_port, whose watch ttyUSB0 is still going."""
        self.g.unplug_usb(EVENT_TIMEOUT)
        took = self.watch_ends("ttyUSB0")
        out = self.watch_output("ttyUSB0")
        check(took is not None and out.endswith("error: device gone (unplugged or port failed)\n4\n"),
              "unplugging the adapter ends watch: device gone, exit 4 (%.1f s after QEMU's unplug)"
              % (took or -1), repr(out))

    def unplugged_not_listed(self):
        gone = self.wait_in_guest("! test -e /sys/class/tty/ttyUSB0", EVENT_TIMEOUT) == 0
        rc, out, err = self.g.run("%s list" % self.cli, CLI_TIMEOUT)
        check(gone and rc == 0 and out == "ttyS1\nttyS3\n", "list without the adapter", shown(rc, out, err))

    def plugged_again(self):
        self.g.plug_usb()
        rc = self.wait_in_guest("udevadm info /dev/ttyUSB0 >/dev/null 2>&1 && test -L /dev/serial/by-id/*",
                                EVENT_TIMEOUT)
        check(rc == 0, "the adapter plugged in again gets its node and by-id link from udev")
        rc, out, err = self.g.run("%s list" % self.cli, CLI_TIMEOUT)
        check(rc == 0 and out == "ttyS1\nttyS3\nttyUSB0\n", "list with the adapter again", shown(rc, out, err))
        rc, out, err = self.as_user("dialer", "info ttyUSB0")
        check(rc == 0 and "serial: VESK-USB-0001\n" in out, "info ttyUSB0 as dialer after the new plug",
              shown(rc, out, err))

    def pci_hot_unplug(self):
        """The 16550 card ejected while watch ttyS1 (of watch_each_port) reads it, then put back."""
        self.g.run("dmesg -C")
        self.g.unplug_pci(EVENT_TIMEOUT)
        took = self.watch_ends("ttyS1")
        out = self.watch_output("ttyS1")
        _, kernel, _ = self.g.run("dmesg | tail -n 4; echo ttyS1 type $(cat /sys/class/tty/ttyS1/type)")
        print("info: the guest's kernel on the PCI unplug: %s" % kernel.strip().replace("\n", " | "))
        check(took is not None and out.endswith("error: device gone (unplugged or port failed)\n4\n"),
              "a PCI hot-unplug of the 16550 ends watch ttyS1: device gone, exit 4", repr(out))
        rc, out, err = self.g.run("%s list" % self.cli, CLI_TIMEOUT)
        check(rc == 0 and out == "ttyS3\nttyUSB0\n", "list without the ejected 16550", shown(rc, out, err))
        if self.window:
            self.window.shows("the window's list without the ejected 16550", ports="ttyS3,ttyUSB0",
                              within=LIST_TIMEOUT)
        self.g.plug_pci()
        self.wait_in_guest("test -e /sys/class/tty/ttyS1/device && test \"$(cat /sys/class/tty/ttyS1/type)\" != 0",
                           EVENT_TIMEOUT)
        rc, out, err = self.g.run("%s info ttyS1" % self.cli, CLI_TIMEOUT)
        check(rc == 0 and "serial: VESK-PCI-0002\n" in out, "the 16550 put back is listed and read again",
              shown(rc, out, err))

    def poll_timing(self):
        """One position exchange at the window's period on each driver beside a pty in this guest."""
        program = ("import ctypes, statistics, sys, time\n"
                   "lib = ctypes.CDLL(%r)\n"
                   "for port in sys.argv[1:]:\n"
                   "    h = lib.openSerial(port.encode())\n"
                   "    times, bad, nxt = [], [], time.monotonic()\n"
                   "    for _ in range(%d):\n"
                   "        t = time.monotonic(); r = lib.getHolePos(h); times.append(time.monotonic() - t)\n"
                   "        bad += [r] if r != 3 else []\n"
                   "        nxt += %r; time.sleep(max(0, nxt - time.monotonic()))\n"
                   "    lib.closeSerial(h)\n"
                   "    print(port, h, statistics.median(times) * 1000, max(times) * 1000, bad)\n"
                   % (self.library, POLLS, POLL_PERIOD))
        sim = os.path.join(self.build, "bin", "vesk-devsim")
        rc, out, err = self.g.run(
            "export VESK_PORT_DIR=%s; %s --name gpty --position 3 </dev/null >/tmp/gpty.log 2>&1 & sim=$!; "
            "timeout %d bash -c 'until test -L $VESK_PORT_DIR/gpty; do sleep 0.05; done' && "
            "python3 -c %s ttyUSB0 ttyS1 gpty; r=$?; kill $sim; wait $sim; exit $r"
            % (GUEST_PORT_DIR, shlex.quote(sim), CLI_TIMEOUT, shlex.quote(program)), CLI_TIMEOUT * 2)
        rows = [line.split(None, 4) for line in out.splitlines()]
        if not check(rc == 0 and len(rows) == 3, "the poll timed on ttyUSB0, ttyS1 and a pty in the guest",
                     shown(rc, out, err)):
            return
        for port, handle, median, worst, bad in rows:
            print("info: poll on %-7s median %6.1f ms, worst %6.1f ms (%d polls, emulated guest)"
                  % (port, float(median), float(worst), POLLS))
            # Every poll answered: none ran into the answer timeout or failed.
            check(int(handle) > 0 and bad == "[]", "every poll on %s answered with the position" % port,
                  "handle %s, other results %s" % (handle, bad))

    def node_modes(self, owner_mode):
        for port, *_ in PORTS:
            self.node_is(port, owner_mode)

    # The cases in their order, as (phase, cases).
    NO_UDEV = ("without udev", [
        "copy_client", "list_ports", "descriptions", "info_reads", "closed_descriptors", "library_with_stdin_closed",
        ("node_modes", "root:root 600"),
        ("permission_refused", "dialer", "ttyUSB0", "owner root, group root, mode 0600", ""),
        ("permission_refused", "dialer", "ttyS3", "owner root, group root, mode 0600", ""),
        "poll_timing", "window_start", "window_repeated_hotplug",
    ])
    WITH_UDEV = ("with udev", [
        ("node_modes", "root:dialout 660"),
        ("info_reads", "dialer"),
        ("permission_refused", "tester", "ttyS1", "owner root, group dialout, mode 0660",
         ": join the dialout group and log in again"),
        "by_id_link", "watch_each_port", "unplug_ends_watch", "unplugged_not_listed", "plugged_again",
        "window_unplug_while_polling", "pci_hot_unplug", "watch_reconnects",
    ])

    def run_phase(self, phase):
        name, cases = phase
        started = time.monotonic()
        for case in cases:
            method, *args = (case,) if isinstance(case, str) else case
            getattr(self, method)(*args)
        print("time: %s: %.0f s" % (name, time.monotonic() - started), flush=True)

    def watch_reconnects(self):
        """watch --reconnect over the adapter as dialer: the adapter pulled and plugged in
        again, whose node udev hands to dialout only after it appears, is watched on."""
        # Its own process id, for Ctrl-C.
        client = "echo $$ >/tmp/rwatch.pid; exec env LD_LIBRARY_PATH=%s %s/vesk-cli watch --reconnect ttyUSB0" % (
            USER_BIN, USER_BIN)
        watch = "cd / && runuser -u dialer -- bash -c %s" % shlex.quote(client)
        self.g.run("rm -f /tmp/rwatch.*; (setsid bash -c %s </dev/null >/dev/null 2>&1 &)" % shlex.quote(
            watch + " >/tmp/rwatch.out 2>/tmp/rwatch.err; echo $? >/tmp/rwatch.rc"))
        self.g.sims["usb0"].command("pos 4")
        seen = self.wait_in_guest("grep -q 'position: 4' /tmp/rwatch.out", CLI_TIMEOUT) == 0
        self.g.unplug_usb(EVENT_TIMEOUT)
        waits = seen and self.wait_in_guest("grep -q 'waiting for it to return' /tmp/rwatch.err",
                                            EVENT_TIMEOUT) == 0
        self.g.sims["usb0"].command("pos 8")
        self.g.plug_usb()
        back = waits and self.wait_in_guest("grep -q 'position: 8' /tmp/rwatch.out", EVENT_TIMEOUT) == 0
        self.g.run("kill -INT $(cat /tmp/rwatch.pid)")
        ended = self.wait_in_guest("test -s /tmp/rwatch.rc", CLI_TIMEOUT) == 0
        _, out, _ = self.g.run("cat /tmp/rwatch.out /tmp/rwatch.err /tmp/rwatch.rc")
        check(back and ended and "vesk-cli: ttyUSB0: device back\n" in out and out.endswith("\n0\n"),
              "watch --reconnect ttyUSB0 as dialer goes on after an unplug and plug of the adapter, "
              "Ctrl-C ends it with 0", repr(out))

    def all(self):
        self.window = None
        self.run_phase(self.NO_UDEV)
        started = time.monotonic()
        self.start_udev()
        print("time: udev's start: %.0f s" % (time.monotonic() - started), flush=True)
        self.run_phase(self.WITH_UDEV)


def static_busybox():
    """The initramfs has no libraries: its busybox must be the static one."""
    if not os.path.exists("/bin/busybox"):
        return False
    ldd = subprocess.run(["ldd", "/bin/busybox"], capture_output=True, text=True)
    return "not a dynamic executable" in ldd.stdout + ldd.stderr


def missing(needs):
    return [name for name, present in needs if not present]


def missing_for_guest():
    return missing([("qemu-system-x86_64", shutil.which("qemu-system-x86_64")),
                    ("a Debian kernel in /boot", vm.newest_kernel()),
                    ("busybox-static", static_busybox()),
                    ("cpio", shutil.which("cpio")), ("strace", shutil.which("strace"))])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(__file__), "../.."))
    if not os.path.isfile(os.path.join(build, "bin", "vesk-cli")):
        print("FAIL: no vesk-cli in %s/bin" % build)
        return 1
    if os.path.commonpath([build, work]) != work:
        print("FAIL: the build folder %s is not inside %s, which the guest sees" % (build, work))
        return 1
    lacking = missing_for_guest()
    if lacking:
        # Never a pass without a guest: nothing here was checked.
        print("FAIL: real serial drivers: no guest can boot without %s (scripts/install-deps.sh installs them)"
              % ", ".join(lacking))
        return 1
    # Sockets go to a short path of their own: a unix socket's path is limited to 108 bytes.
    state = tempfile.mkdtemp(prefix="vesk-guest.")
    g = vm.Guest(build, work, state)
    try:
        seconds = g.boot(vm.newest_kernel(), BOOT_TIMEOUT)
        ok("guest booted with the real drivers (%.0f s)" % seconds)
        # The guest's own clock: the kernel, the initramfs (9p mounts, /etc copied), the
        # system's start, the serial drivers' modules, the rest to the agent.
        _, out, _ = g.run("cat /vesk/boot-times; cut -d' ' -f1 /proc/uptime")
        words = out.split()
        if len(words) == 9:
            kernel, initramfs, init, drivers, agent = (float(w) for w in words[1:9:2] + words[8:])
            print("time: boot: %.0f s (in the guest: kernel %.0f s, initramfs %.0f s, init %.0f s, "
                  "serial drivers' modules %.0f s, to the agent %.0f s)"
                  % (seconds, kernel, initramfs - kernel, init - initramfs, drivers - init, agent - drivers),
                  flush=True)
        else:
            print("time: boot: %.0f s" % seconds, flush=True)
        Cases(g, build).all()
    except (vm.GuestError, OSError, ValueError) as e:
        fail("guest: %s" % e)
    finally:
        g.stop()
        if common.failures:
            print("guest's logs kept in " + state)
        else:
            shutil.rmtree(state, ignore_errors=True)
    print("%d failure(s)" % common.failures if common.failures else "real serial drivers: all checks passed")
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main())
