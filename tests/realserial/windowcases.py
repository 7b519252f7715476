"""The program's window in the guest, on a virtual screen there, read and driven
through AT-SPI by guest-window.py; and the cases that watch it."""
import json
import os
import shlex
import shutil
import time

from common import EVENT_TIMEOUT, check, shown

WINDOW_TIMEOUT = 300  # seconds for one step of the window's driver (its own waits are shorter)
# Unplugs and plugs of the adapter watched by the window, without udev: a stale
# list showed in 6 to 21 of 25 before the library checked the /dev node.
HOTPLUG_REPEATS = 25
# Seconds the window has to show a plug or an unplug in its list: far beyond
# its reaction on a busy machine, short of "until the next Refresh".
LIST_TIMEOUT = 20


# The guest runs this machine's /usr: what the window needs there.
def missing_for_window():
    needs = [("Xvfb", shutil.which("Xvfb")), ("xdotool", shutil.which("xdotool")),
             ("at-spi2-core", os.path.exists("/usr/libexec/at-spi-bus-launcher")),
             ("python3-pyatspi", os.path.isdir("/usr/lib/python3/dist-packages/pyatspi"))]
    return [name for name, present in needs if not present]


class Window:
    """The program in the guest, on a virtual screen there, read through AT-SPI."""
    CONNECT = "连接设备"
    LAMP_CONNECTED = "已连接"
    LAMP_DISCONNECTED = "未连接"
    ARRIVED = "检测到串口设备插入"
    REMOVED = "串口设备被移除"
    SESSION = "/tmp/vesk-window"  # guest-window.py's

    def __init__(self, g, build):
        self.g = g
        self.program = os.path.join(build, "bin", "vesk")
        self.driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest-window.py")

    def start(self):
        # -B: nothing written into the checkout's a11y folder, whose helpers it imports.
        rc, out, err = self.g.run(" ".join(shlex.quote(a) for a in ("python3", "-B", self.driver, "start",
                                                                    self.program)), WINDOW_TIMEOUT)
        return check(rc == 0, "the window starts in the guest and joins the accessibility bus",
                     (out + err).strip())

    def step(self, *args):
        """One step of guest-window.py, by its server in the guest: (exit code, text);
        what a wait saw in self.seen. Shell builtins only: every program started in
        the emulated guest costs a second there when the machine is busy."""
        request = shlex.quote(json.dumps(list(args)))
        rc, out, err = self.g.run("printf '%%s\\n' %s >%s/requests && read -r answer <%s/answers && "
                                  "printf '%%s\\n' \"$answer\"" % (request, self.SESSION, self.SESSION),
                                  WINDOW_TIMEOUT)
        try:
            answer = json.loads(out)
        except ValueError:
            return 1, "no answer from the window's driver: " + shown(rc, out, err)
        self.seen = answer.get("seen") or {}
        return answer["rc"], answer["text"]

    def expect(self, what, *args):
        rc, text = self.step(*args)
        return check(rc == 0, what, text.strip())

    def shows(self, what, **conditions):
        return self.expect(what, "wait", *("%s=%s" % kv for kv in conditions.items()))

    def logged(self, text):
        """How many lines of the program's debug output hold text."""
        _, out, _ = self.g.run("grep -cF %s %s/program.log" % (shlex.quote(text), self.SESSION))
        return int(out.strip() or 0)


class WindowCases:
    """The window's cases, for Cases (self.g the guest, self.build, self.window)."""

    def window_start(self):
        lacking = missing_for_window()
        if lacking:
            print("skip: the window in the guest: no %s (scripts/install-deps.sh installs them)"
                  % ", ".join(lacking))
            return
        w = Window(self.g, self.build)
        if not w.start():
            return
        self.window = w
        w.expect("the window's refresh button", "refresh")
        w.shows("the window lists the adapter and both 16550s", ports="ttyS1,ttyS3,ttyUSB0")

    def window_repeated_hotplug(self):
        """The adapter unplugged and plugged again and again while the window polls ttyS3."""
        w = self.window
        if not (w and w.expect("ttyS3 picked in the window's port list", "pick", "ttyS3")
                and w.expect("the window's Connect button", "press", w.CONNECT)
                and w.shows("the window connects to ttyS3 and reads the isa0 simulator",
                            lamp=w.LAMP_CONNECTED, label="VESK-ISA-0003")):
            return
        stale, missed, arrivals, removals = [], [], w.logged("串口连接"), w.logged('串口断开 "ttyUSB0"')
        started = time.monotonic()
        spent = {"unplug": 0.0, "dropped": 0.0, "plug": 0.0, "listed": 0.0}

        def timed(kind, action):
            t = time.monotonic()
            result = action()
            spent[kind] += time.monotonic() - t
            return result

        # Each half of a round is one wait in the guest: the kernel's side (the
        # /sys entry gone, the node made), then the window's list within its bound.
        within = "within=%d" % (EVENT_TIMEOUT + LIST_TIMEOUT)
        for i in range(1, HOTPLUG_REPEATS + 1):
            timed("unplug", lambda: self.g.unplug_usb(EVENT_TIMEOUT))
            rc, text = timed("dropped", lambda: w.step(
                "wait", "gone=/sys/class/tty/ttyUSB0", "ports=ttyS1,ttyS3", within))
            if rc != 0:
                stale.append("%d: %s" % (i, text))
            timed("plug", self.g.plug_usb)
            # Reported: one more arrival in the program's debug output than before this plug.
            rc, text = timed("listed", lambda: w.step(
                "wait", "node=/dev/ttyUSB0", "ports=ttyS1,ttyS3,ttyUSB0", "arrivals=%d" % arrivals, within))
            if rc != 0:
                missed.append("%d: %s" % (i, text))
            arrivals = w.seen.get("arrivals", arrivals)
        print("info: seconds spent in the %d rounds: %s" % (
            HOTPLUG_REPEATS, ", ".join("%s %.0f" % kv for kv in spent.items())))
        print("info: %d unplugs and plugs without udev in %.0f s: %d stale lists, %d missed arrivals"
              % (HOTPLUG_REPEATS, time.monotonic() - started, len(stale), len(missed)))
        check(not stale, "after each of %d unplugs the window's list drops the adapter" % HOTPLUG_REPEATS,
              "; ".join(stale))
        check(not missed, "after each of %d plugs the window reports the arrival and lists the adapter"
              % HOTPLUG_REPEATS, "; ".join(missed))
        removed = w.logged('串口断开 "ttyUSB0"') - removals
        check(removed == HOTPLUG_REPEATS, "the window's watcher reported each removal of ttyUSB0",
              "%d of %d" % (removed, HOTPLUG_REPEATS))
        w.shows("the window polled ttyS3 throughout", lamp=w.LAMP_CONNECTED, label="VESK-ISA-0003")
        w.expect("the window's Disconnect button", "press", "断开设备")
        w.shows("the window disconnected from ttyS3", lamp=w.LAMP_DISCONNECTED)

    def window_unplug_while_polling(self):
        """With udev: the connected adapter unplugged, plugged again, and connected anew."""
        w = self.window
        if not (w and w.expect("ttyUSB0 picked in the window's port list", "pick", "ttyUSB0")
                and w.expect("the window's Connect button", "press", w.CONNECT)
                and w.shows("the window connects to ttyUSB0 and reads the usb0 simulator",
                            lamp=w.LAMP_CONNECTED, label="VESK-USB-0001")):
            return
        self.g.sims["usb0"].command("pos 5")
        w.shows("the window follows the position over the adapter", label="当前位置：5")
        self.g.unplug_usb(EVENT_TIMEOUT)
        # The message line keeps a message for some seconds: read at once.
        w.shows("unplugging the connected adapter: the removal message, the lamp gray, the list without it",
                label=w.REMOVED, lamp=w.LAMP_DISCONNECTED, ports="ttyS1,ttyS3")
        self.g.plug_usb()
        w.shows("the adapter plugged in again: the arrival message, back in the window's list",
                label=w.ARRIVED, ports="ttyS1,ttyS3,ttyUSB0")
        if (w.expect("ttyUSB0 picked again", "pick", "ttyUSB0")
                and w.expect("the window's Connect button", "press", w.CONNECT)):
            w.shows("Connect works on the adapter plugged in again", lamp=w.LAMP_CONNECTED,
                    label="当前位置：5")
        self.g.sims["usb0"].command("pos 3")
        w.expect("the window's Disconnect button", "press", "断开设备")
