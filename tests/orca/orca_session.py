"""A private desktop for the Orca journeys: window manager, accessibility bus,
Orca, simulated devices and the program, and what Orca said.

Run inside a D-Bus session and on an X display of the caller's own (see
run-orca-test.sh). Everything started here is ended by Session.close(), newest
first; nothing else is touched.
"""

import os
import re
import select
import shutil
import subprocess
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
APP_NAME = "vesk"

# Bounds of the waits: far above what each takes on an idle machine (Orca
# speaks within a second or so), so that a loaded two-core machine still
# passes and a missing utterance still ends its check.
START_TIMEOUT_S = 60
SPEECH_TIMEOUT_S = 15
STOP_TIMEOUT_S = 10
POLL_S = 0.1

# Orca's start-up message (messages.START_ORCA), spoken once it listens.
ORCA_READY = "Screen reader on."
# Orca 43 refuses to start beside another Orca of the same user.
ORCA_OTHER = "Another screen reader process is already running"

# Orca runs an orca-customizations.py from its preferences folder: there the
# debug file is made line-buffered, so that an utterance reaches the file when
# it is spoken rather than when Orca's 8 KiB buffer fills.
CUSTOMIZATIONS = """\
from orca import debug
if debug.debugFile is not None:
    debug.debugFile.reconfigure(line_buffering=True)
"""

SPEECH_LINE = re.compile(r" - SPEECH OUTPUT: '(.*)'\s*[\[{]")


class Stop(Exception):
    """A step whose failure leaves nothing sensible to check after it."""


class CannotRun(Exception):
    """Orca cannot run here at all: the checks are skipped, not passed."""


def wait_for(what, probe, timeout):
    """Polls probe() until it gives something true; that value, or Stop."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except GLib.Error:  # an accessible gone while it was read
            last = None
        if last:
            return last
        if time.monotonic() > deadline:
            raise Stop(f"{what} (not within {timeout} s)")
        time.sleep(POLL_S)


def bus_has_name(name):
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", (name,)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


class Speech:
    """Orca's utterances, read from its debug file as they arrive."""

    KEY_ECHO = re.compile(r"^[a-z ]+ $")  # "tab ", "space ", "left shift "

    def __init__(self, path):
        self.path = path
        self.said = []
        self._offset = 0
        self._partial = b""

    def read(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(self._offset)
                data = log.read()
        except FileNotFoundError:
            return self.said
        self._offset += len(data)
        lines = (self._partial + data).split(b"\n")
        self._partial = lines.pop()
        for line in lines:
            match = SPEECH_LINE.search(line.decode("utf-8", "replace"))
            if match:
                self.said.append(match.group(1))
        return self.said

    def mark(self):
        """Where the next action's utterances begin."""
        return len(self.read())

    def since(self, mark):
        return self.read()[mark:]

    def heard(self, mark):
        """The utterances since mark, without Orca's echo of the keys pressed."""
        return [s for s in self.since(mark) if not self.KEY_ECHO.match(s)]

    def wait(self, patterns, mark, timeout=SPEECH_TIMEOUT_S, settle=None):
        """Waits until every pattern (a regular expression) was said since
        mark, or the deadline; gives the patterns not heard. With settle: gives
        up settle seconds after Orca first said something else."""
        deadline = time.monotonic() + timeout
        other_since = None
        while True:
            said = self.heard(mark)
            missing = [p for p in patterns if not any(re.search(p, s) for s in said)]
            now = time.monotonic()
            if not missing or now > deadline:
                return missing
            if settle is not None and said and other_since is None:
                other_since = now
            if other_since is not None and now - other_since > settle:
                return missing
            time.sleep(POLL_S)


class Session:
    def __init__(self, work, simulator):
        self.work = work
        self.simulator = simulator
        self.children = []
        self.speech = Speech(os.path.join(work, "orca.log"))

    def spawn(self, args, log, **kwargs):
        out = open(os.path.join(self.work, log), "ab")
        child = subprocess.Popen(args, stdout=kwargs.pop("stdout", out), stderr=out,
                                 stdin=kwargs.pop("stdin", subprocess.DEVNULL), **kwargs)
        self.children.append(child)
        return child

    def stop(self, child):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        if child in self.children:
            self.children.remove(child)

    def close(self):
        for child in reversed(list(self.children)):
            self.stop(child)

    def start_desktop(self):
        # Orca hears of an application's windows only through a window
        # manager's activation of them.
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_for("openbox on the display", lambda: subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
            text=True).stdout.find("window id") >= 0, START_TIMEOUT_S)
        self.spawn([BUS_LAUNCHER, "--launch-immediately"], "atspi.log")
        wait_for("the accessibility bus", lambda: bus_has_name("org.a11y.Bus"), START_TIMEOUT_S)

    def start_orca(self):
        prefs = os.path.join(self.work, "orca-prefs")
        os.makedirs(prefs, exist_ok=True)
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as custom:
            custom.write(CUSTOMIZATIONS)
        orca = ["orca", "-u", prefs, "--debug-file", self.speech.path]
        # In a process namespace of its own, Orca sees no other Orca of this
        # user (a developer's own screen reader, another run of this test) and
        # so starts beside it without disturbing it; the speech server it
        # starts ends with it.
        isolate = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if os.getuid() != 0:
            isolate[1:1] = ["--user", "--map-current-user"]
        if subprocess.run(isolate + ["true"], capture_output=True).returncode == 0:
            orca = isolate + orca
        orca_process = self.spawn(orca, "orca.out")

        def ready():
            if orca_process.poll() is not None:
                with open(os.path.join(self.work, "orca.out"), errors="replace") as out:
                    if ORCA_OTHER in out.read():
                        raise CannotRun("another Orca of this user runs, Orca will not "
                                        "start beside it, and no process namespace can "
                                        "be made here")
                raise Stop(f"Orca ended at start with status {orca_process.returncode}")
            return ORCA_READY in self.speech.read()

        wait_for(f"Orca saying '{ORCA_READY}'", ready, START_TIMEOUT_S)

    def start_simulator(self, port_dir, name, options):
        env = dict(os.environ, VESK_PORT_DIR=port_dir)
        sim = self.spawn([self.simulator, "--name", name, *options], f"sim-{name}.log",
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        ready, _, _ = select.select([sim.stdout], [], [], START_TIMEOUT_S)
        if not ready or not sim.stdout.readline().strip():
            raise Stop(f"simulator {name} named no port")
        return sim

    def sim_command(self, sim, command):
        """One command on a simulator's standard input; its answer must be "ok"."""
        sim.stdin.write(command.encode() + b"\n")
        sim.stdin.flush()
        ready, _, _ = select.select([sim.stdout], [], [], START_TIMEOUT_S)
        answer = sim.stdout.readline().decode().strip() if ready else "(none)"
        if not answer.startswith("ok"):
            raise Stop(f"the simulator answered '{command}' with {answer!r}")

    def hold_port(self, cli, port_dir, name):
        """Another program holds the port open: a Connect to it meets a busy port."""
        env = dict(os.environ, VESK_PORT_DIR=port_dir)
        watch = self.spawn([cli, "watch", name], f"watch-{name}.log", stdout=subprocess.PIPE,
                           env=env)
        # It prints the position once the port is its own.
        ready, _, _ = select.select([watch.stdout], [], [], START_TIMEOUT_S)
        if not ready or not watch.stdout.readline().strip():
            raise Stop(f"vesk-cli watch {name} did not open the port")
        return watch


def program_folder(work, bin_dir, name, english):
    """The program in a folder of its own: config.ini beside it picks the language."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    for entry in os.listdir(bin_dir):
        if entry == "vesk" or entry.startswith("libveskLibrary.so") or entry in (
                "font.ttf", "trans_en_US.qm"):
            shutil.copy2(os.path.join(bin_dir, entry), folder)
    if english:
        with open(os.path.join(folder, "config.ini"), "w") as ini:
            ini.write("[language]\nlanguage=EN\n")
    return os.path.join(folder, "vesk")
