"""A QEMU guest whose Linux kernel drives real serial hardware, each piece
backed by a vesk-devsim on this machine:

  usb0 -> FTDI adapter (usb-serial on qemu-xhci, id u1) -> ttyUSB0 (ftdi_sio)
  pci0 -> 16550 on PCI (pci-serial, id p1)              -> ttyS1 (8250_pci takes
                                                           the first slot without a chip)
  isa0 -> ISA COM4 (isa-serial index 3, id i3)          -> ttyS3
  COM1 is the guest's console (ttyS0), COM3 has no chip (ttyS2).

The guest's root is a tmpfs with this machine's /usr, a copy of /etc and the work
folder at its own path. Emulated (no KVM needed), with a CPU without AVX: QEMU 7.2's
emulation of vpmaskmovd faults on masked-out lanes, and Qt's raster painter uses it.
"""
import glob
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CPU = "max,avx=off,avx2=off"
GUEST_MEMORY_MB = 1536
# One: a second virtual CPU made the boot and each step slower on a busy host,
# where the two threads of the emulated CPUs wait for each other.
GUEST_CPUS = 1
SIM_START_TIMEOUT = 10  # seconds until a simulator has made its port
SOCKET_TIMEOUT = 10  # seconds until QEMU has made its sockets
AGENT_SLACK = 30  # seconds beyond a command's own timeout before the agent counts as lost
INITRAMFS_MODULES = ("virtio_pci", "9pnet_virtio", "9p")

# name: (QEMU character device, firmware, serial number)
SIMULATORS = {
    "usb0": ("s1", "FW-USB 1.2.3", "VESK-USB-0001"),
    "pci0": ("s2", "FW-PCI 2.0.0", "VESK-PCI-0002"),
    "isa0": ("s3", "FW-ISA 3.1.4", "VESK-ISA-0003"),
}
USB_ADAPTER = {"driver": "usb-serial", "bus": "xhci.0", "chardev": "s1", "id": "u1"}
PCI_CARD = {"driver": "pci-serial", "chardev": "s2", "id": "p1"}


class GuestError(Exception):
    pass


def newest_kernel():
    """The newest /boot/vmlinuz-* whose modules are installed (6.1.0-10 after 6.1.0-9)."""
    def version(path):
        return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", path)]
    kernels = [k for k in glob.glob("/boot/vmlinuz-*")
               if os.path.isdir("/lib/modules/" + os.path.basename(k)[len("vmlinuz-"):])]
    return max(kernels, key=version) if kernels else None


def qemu_value(text):
    """A path as a QEMU option value: a comma is doubled."""
    return text.replace(",", ",,")


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise GuestError("%s: not within %d s" % (what, timeout))
        time.sleep(0.02)


def module_files(kver):
    """The kernel modules the initramfs loads to mount 9p, in load order."""
    files = []
    for m in INITRAMFS_MODULES:
        deps = subprocess.run(["modprobe", "-S", kver, "--show-depends", m], check=True,
                              capture_output=True, text=True).stdout
        for line in deps.splitlines():
            words = line.split()
            if words[:1] == ["insmod"] and words[1] not in files:
                files.append(words[1])
    return files


def unpacked_module(path, folder):
    """Copies a module into folder, uncompressed (busybox insmod takes plain .ko)."""
    name = os.path.basename(path)
    for suffix, tool in ((".xz", "xz"), (".zst", "zstd")):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
            with open(os.path.join(folder, name), "wb") as out:
                subprocess.run([tool, "-dc", path], stdout=out, check=True)
            return name
    shutil.copy(path, os.path.join(folder, name))
    return name


def build_initramfs(kver, work, out):
    """A static busybox, the 9p modules, the guest's scripts and the work folder's path."""
    with tempfile.TemporaryDirectory() as tree:
        for d in ("bin", "dev", "proc", "sys", "newroot", "modules", "vesk"):
            os.mkdir(os.path.join(tree, d))
        shutil.copy("/bin/busybox", os.path.join(tree, "bin", "busybox"))
        names = [unpacked_module(f, os.path.join(tree, "modules")) for f in module_files(kver)]
        with open(os.path.join(tree, "modules", "order"), "w") as f:
            f.write("".join(n + "\n" for n in names))
        shutil.copy(os.path.join(HERE, "initramfs-init"), os.path.join(tree, "init"))
        for script in ("guest-init.sh", "guest-agent.py"):
            shutil.copy(os.path.join(HERE, script), os.path.join(tree, "vesk", script))
        with open(os.path.join(tree, "vesk", "work-path"), "w") as f:
            f.write(work + "\n")
        listing = subprocess.run(["find", "."], cwd=tree, check=True, capture_output=True).stdout
        with open(out, "wb") as f:
            cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet"], cwd=tree,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            gz = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=f)
            cpio.stdout.close()
            cpio.communicate(listing)
            if cpio.returncode != 0 or gz.wait() != 0:
                raise GuestError("could not pack the initramfs")


class Simulator:
    """One vesk-devsim, its commands on standard input."""

    def __init__(self, build, state, name, firmware, serial):
        ports = os.path.join(state, "ports")
        os.makedirs(ports, mode=0o700, exist_ok=True)
        self.link = os.path.join(ports, name)
        self.log = os.path.join(state, name + ".log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [os.path.join(build, "bin", "vesk-devsim"), "--name", name, "--firmware", firmware,
                 "--serial", serial, "--holes", "12", "--position", "3"],
                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                env=dict(os.environ, VESK_PORT_DIR=ports), start_new_session=True)
        wait_for(lambda: os.path.islink(self.link) or self.process.poll() is not None,
                 SIM_START_TIMEOUT, "simulator " + name)
        self.pty = os.path.realpath(self.link)
        if not self.pty.startswith("/dev/pts/"):
            raise GuestError("simulator %s made no port: see %s" % (name, self.log))

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Guest:
    """The guest, its agent (commands as root) and its QEMU monitor."""

    def __init__(self, build, work, state):
        self.build, self.work, self.state = build, work, state
        self.sims = {}
        self.qemu = None
        self.agent = None
        self.agent_buffer = b""
        self.monitor = None
        self.events = []

    def qemu_command(self, kernel, initrd):
        cmd = ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-cpu", CPU,
               "-smp", str(GUEST_CPUS), "-m", str(GUEST_MEMORY_MB),
               "-display", "none", "-vga", "none", "-nic", "none", "-no-reboot",
               "-kernel", kernel, "-initrd", initrd,
               "-append", "console=ttyS0 panic=-1 loglevel=5",
               "-chardev", "file,id=con,path=" + qemu_value(self.path("console.log")),
               "-serial", "chardev:con"]
        for tag, path, mode in (("usr", "/usr", ",readonly=on"), ("etc", "/etc", ",readonly=on"),
                                ("work", self.work, "")):
            cmd += ["-fsdev", "local,id=fs%s,path=%s,security_model=none%s" % (tag, qemu_value(path), mode),
                    "-device", "virtio-9p-pci,fsdev=fs%s,mount_tag=%s" % (tag, tag)]
        cmd += ["-device", "virtio-serial-pci",
                "-chardev", "socket,id=agent,path=%s,server=on,wait=off" % qemu_value(self.path("agent.sock")),
                "-device", "virtserialport,chardev=agent,name=vesk.agent",
                "-qmp", "unix:%s,server=on,wait=off" % qemu_value(self.path("qmp.sock"))]
        for name, (chardev, _, _) in SIMULATORS.items():
            cmd += ["-chardev", "serial,id=%s,path=%s" % (chardev, self.sims[name].pty)]
        cmd += ["-device", "qemu-xhci,id=xhci",
                "-device", "usb-serial,bus=xhci.0,chardev=s1,id=u1",
                "-device", "pci-serial,chardev=s2,id=p1",
                "-device", "isa-serial,index=3,chardev=s3,id=i3"]
        return cmd

    def path(self, name):
        return os.path.join(self.state, name)

    def connect(self, name):
        s = socket.socket(socket.AF_UNIX)
        wait_for(lambda: os.path.exists(self.path(name)) or self.qemu.poll() is not None,
                 SOCKET_TIMEOUT, "QEMU's " + name)
        s.connect(self.path(name))
        return s

    def boot(self, kernel, timeout):
        """Starts the simulators and the guest; returns the seconds until its agent answered."""
        kver = os.path.basename(kernel)[len("vmlinuz-"):]
        initrd = self.path("initramfs.cpio.gz")
        build_initramfs(kver, self.work, initrd)
        for name, (_, firmware, serial) in SIMULATORS.items():
            self.sims[name] = Simulator(self.build, self.state, name, firmware, serial)
        started = time.monotonic()
        with open(self.path("qemu.log"), "wb") as log:
            self.qemu = subprocess.Popen(self.qemu_command(kernel, initrd), stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        # Connected before the guest runs, so the agent's first words are not lost.
        self.agent = self.connect("agent.sock")
        self.monitor = self.connect("qmp.sock").makefile("rwb", buffering=0)
        self.monitor_reply()  # the greeting
        self.qmp("qmp_capabilities")
        if not self.agent_line(timeout).get("ready"):
            raise GuestError("the agent did not introduce itself")
        return time.monotonic() - started

    def agent_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.agent_buffer:
            left = deadline - time.monotonic()
            if self.qemu.poll() is not None:
                raise GuestError("QEMU ended: see %s and %s" % (self.path("qemu.log"), self.path("console.log")))
            if left <= 0:
                raise GuestError("no answer from the guest in %d s: see %s" % (timeout, self.path("console.log")))
            # Woken at least every second to notice QEMU ending.
            if select.select([self.agent], [], [], min(left, 1.0))[0]:
                chunk = self.agent.recv(65536)
                if not chunk:
                    raise GuestError("the agent's connection closed")
                self.agent_buffer += chunk
        line, self.agent_buffer = self.agent_buffer.split(b"\n", 1)
        return json.loads(line)

    def run(self, cmd, timeout=60):
        """Runs cmd under bash as root in the guest: (exit code, stdout, stderr)."""
        self.agent.sendall((json.dumps({"cmd": cmd, "timeout": timeout}) + "\n").encode())
        answer = self.agent_line(timeout + AGENT_SLACK)
        return answer["rc"], answer["out"], answer["err"]

    def monitor_reply(self):
        while True:
            line = self.monitor.readline()
            if not line:
                raise GuestError("QEMU's monitor closed")
            message = json.loads(line)
            if "event" not in message:
                return message
            self.events.append(message)

    def qmp(self, command, arguments=None):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.monitor.write((json.dumps(message) + "\n").encode())
        reply = self.monitor_reply()
        if "error" in reply:
            raise GuestError("%s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def wait_event(self, name, device, timeout):
        """Waits for QEMU's event name about device (e.g. DEVICE_DELETED of u1)."""
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.monitor], [], [], left)[0]:
                raise GuestError("no %s of %s in %d s" % (name, device, timeout))
            line = self.monitor.readline()
            if not line:
                raise GuestError("QEMU's monitor closed")
            self.events.append(json.loads(line))

    def unplug_usb(self, timeout):
        self.qmp("device_del", {"id": USB_ADAPTER["id"]})
        self.wait_event("DEVICE_DELETED", USB_ADAPTER["id"], timeout)

    def plug_usb(self):
        self.qmp("device_add", USB_ADAPTER)

    def unplug_pci(self, timeout):
        """A PCI hot-unplug: QEMU asks the guest (ACPI) to eject the card and waits for it."""
        self.qmp("device_del", {"id": PCI_CARD["id"]})
        self.wait_event("DEVICE_DELETED", PCI_CARD["id"], timeout)

    def plug_pci(self):
        self.qmp("device_add", PCI_CARD)

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            try:
                self.qmp("quit")
            except (GuestError, OSError):
                pass
            try:
                self.qemu.wait(timeout=SOCKET_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()
        for sim in self.sims.values():
            sim.stop()
