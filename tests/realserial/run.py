#!/usr/bin/env python3
"""vesk-cli and the library against real Linux serial drivers, in one QEMU guest.

Usage: run.py BUILD [WORK]
  BUILD  the build folder (its bin/ has vesk-cli, vesk-devsim, libveskLibrary.so)
  WORK   the folder the guest sees at the same path, read-write (default: the
         checkout this file is in); BUILD must be inside it

The guest starts as a minimal system without udev (nodes root:root 0600), then
udev is started in it, as on a desktop. Prints "ok: ", "FAIL: " and "skip: "
lines and exits non-zero on a failure."""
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

BOOT_TIMEOUT = 600  # seconds: 15-20 s on two quiet cores, 200 s on two kept busy, emulated
UDEV_TIMEOUT = 300  # seconds for udev's first pass over the serial devices
CLI_TIMEOUT = 60  # seconds for one vesk-cli call in the emulated guest
EVENT_TIMEOUT = 30  # seconds for a hot-plug to reach the guest's kernel and udev
WINDOW_TIMEOUT = 300  # seconds for one step of the window's driver (its own waits are shorter)
USER_BIN = "/tmp/vesk-bin"  # the client, where users other than root can run it
PORTS = (  # guest port, simulator, firmware, serial number
    [(port, sim) + vm.SIMULATORS[sim][1:] for port, sim in
     (("ttyUSB0", "usb0"), ("ttyS1", "pci0"), ("ttyS3", "isa0"))])

failures = 0


def ok(what):
    print("ok:   " + what, flush=True)


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)


def check(condition, what, detail=""):
    if condition:
        ok(what)
    else:
        fail(what + (": " + detail if detail else ""))
    return condition


def shown(rc, out, err):
    return "exit %d, stdout %r, stderr %r" % (rc, out[-400:], err[-400:])


class Window:
    """The program in the guest, on a virtual screen there, read through AT-SPI."""
    CONNECT = "连接设备"
    LAMP_CONNECTED = "已连接"
    LAMP_DISCONNECTED = "未连接"

    def __init__(self, g, build):
        self.g = g
        self.program = os.path.join(build, "bin", "vesk")
        self.driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest-window.py")

    def expect(self, what, *args):
        """One step of guest-window.py, checked."""
        # -B: nothing written into the checkout's a11y folder, whose helpers it imports.
        rc, out, err = self.g.run(" ".join(shlex.quote(a) for a in ("python3", "-B", self.driver) + args),
                                  WINDOW_TIMEOUT)
        return check(rc == 0, what, (out + err).strip())

    def shows(self, what, **conditions):
        return self.expect(what, "wait", *("%s=%s" % kv for kv in conditions.items()))


class Cases:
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
        script = "until %s; do sleep 0.05; done" % condition
        return self.g.run("timeout %d bash -c %s" % (timeout, shlex.quote(script)), timeout + 5)[0]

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

    def unplug_ends_watch(self):
        watch = "cd / && runuser -u dialer -- env LD_LIBRARY_PATH=%s %s/vesk-cli watch ttyUSB0" % (USER_BIN, USER_BIN)
        self.g.run("rm -f /tmp/watch.*; (setsid bash -c %s </dev/null >/dev/null 2>&1 &)" % shlex.quote(
            watch + " >/tmp/watch.out 2>&1; echo $? >/tmp/watch.rc"))
        seen = self.wait_in_guest("grep -q 'position: 3' /tmp/watch.out", CLI_TIMEOUT) == 0
        self.g.sims["usb0"].command("pos 7")
        moved = seen and self.wait_in_guest("grep -q 'position: 7' /tmp/watch.out", CLI_TIMEOUT) == 0
        _, out, _ = self.g.run("cat /tmp/watch.out")
        check(moved, "watch ttyUSB0 as dialer follows the simulator's position (3, then 7)", repr(out))
        self.g.unplug_usb(EVENT_TIMEOUT)
        ended = self.wait_in_guest("test -s /tmp/watch.rc", EVENT_TIMEOUT) == 0
        _, out, _ = self.g.run("cat /tmp/watch.out /tmp/watch.rc")
        check(ended and out.endswith("error: device gone (unplugged or port failed)\n4\n"),
              "unplugging the adapter ends watch: device gone, exit 4", repr(out))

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

    def window_follows_hotplug(self):
        lacking = missing_for_window()
        if lacking:
            print("skip: the window in the guest: no %s (scripts/install-deps.sh installs them)"
                  % ", ".join(lacking))
            return
        w = Window(self.g, self.build)
        if not w.expect("the window starts in the guest and joins the accessibility bus", "start", w.program):
            return
        w.expect("the window's refresh button", "press", "刷新设备列表")
        w.shows("the window lists the adapter and both 16550s", ports="ttyS1,ttyS3,ttyUSB0")
        if not (w.expect("ttyUSB0 picked in the window's port list", "pick", "ttyUSB0")
                and w.expect("the window's Connect button", "press", w.CONNECT)
                and w.shows("the window connects to ttyUSB0 and reads the usb0 simulator",
                            lamp=w.LAMP_CONNECTED, label="VESK-USB-0001")):
            return
        self.g.sims["usb0"].command("pos 5")
        w.shows("the window follows the position over the adapter", label="当前位置：5")
        self.g.unplug_usb(EVENT_TIMEOUT)
        w.shows("unplugging the connected adapter disconnects the window and drops it from the list",
                lamp=w.LAMP_DISCONNECTED, ports="ttyS1,ttyS3")
        self.g.plug_usb()
        w.shows("the adapter plugged in again is back in the window's list", ports="ttyS1,ttyS3,ttyUSB0")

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
        self.copy_client()
        # A minimal system: nodes as the kernel makes them.
        self.list_ports()
        self.descriptions()
        self.info_reads()
        self.closed_descriptors()
        self.library_with_stdin_closed()
        for port, *_ in PORTS:
            self.node_is(port, "root:root 600")
        for port in ("ttyUSB0", "ttyS3"):
            self.permission_refused("dialer", port, "owner root, group root, mode 0600", "")
        # A desktop: udev gives the ports to dialout.
        self.start_udev()
        for port, *_ in PORTS:
            self.node_is(port, "root:dialout 660")
        self.info_reads("dialer")
        self.permission_refused("tester", "ttyS1", "owner root, group dialout, mode 0660",
                                ": join the dialout group and log in again")
        self.by_id_link()
        self.unplug_ends_watch()
        self.unplugged_not_listed()
        self.plugged_again()
        self.window_follows_hotplug()
        self.watch_reconnects()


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


# The guest runs this machine's /usr: what the window needs there.
def missing_for_window():
    return missing([("Xvfb", shutil.which("Xvfb")), ("xdotool", shutil.which("xdotool")),
                    ("at-spi2-core", os.path.exists("/usr/libexec/at-spi-bus-launcher")),
                    ("python3-pyatspi", os.path.isdir("/usr/lib/python3/dist-packages/pyatspi"))])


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
        print("skip: real serial drivers: no %s (scripts/install-deps.sh installs them)" % ", ".join(lacking))
        return 0
    # Sockets go to a short path of their own: a unix socket's path is limited to 108 bytes.
    state = tempfile.mkdtemp(prefix="vesk-guest.")
    g = vm.Guest(build, work, state)
    try:
        seconds = g.boot(vm.newest_kernel(), BOOT_TIMEOUT)
        ok("guest booted with the real drivers (%.0f s)" % seconds)
        Cases(g, build).all()
    except (vm.GuestError, OSError, ValueError) as e:
        fail("guest: %s" % e)
    finally:
        g.stop()
        if failures:
            print("guest's logs kept in " + state)
        else:
            shutil.rmtree(state, ignore_errors=True)
    print("%d failure(s)" % failures if failures else "real serial drivers: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
