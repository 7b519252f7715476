#!/usr/bin/python3
"""The window in the guest, read and driven through AT-SPI as a screen reader does.
Run as root in the guest, one step per call, the session kept between calls:

  guest-window.py start PROGRAM   a virtual screen, a D-Bus session, the accessibility
                                  bus and PROGRAM; returns once PROGRAM is on that bus
  guest-window.py refresh         presses the port list's refresh button
  guest-window.py pick PORT       chooses PORT in the port list (from the keyboard)
  guest-window.py press NAME      presses the button NAME
  guest-window.py wait [lamp=STATE] [ports=A,B] [label=TEXT] [within=SECONDS]
                    [gone=PATH] [node=PATH] [arrivals=N]
                                  waits until the window shows all of these, PATH
                                  is gone or a character device, and the program
                                  reported more than N arrivals

Prints what the window showed last when a wait is not met, and exits 1.
"start" also leaves a server running that takes the same steps, one JSON list of
arguments per line on the FIFO session/requests, and answers each on
session/answers with {"rc": int, "text": str, "seen": what a wait saw}: a step
then costs no Python start and no AT-SPI connection, which in an emulated guest
on a busy machine take seconds."""
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11y"))
import check_a11y as a11y  # noqa: E402

SESSION = "/tmp/vesk-window"
DISPLAY = ":150"
# Bounds for an emulated guest on a busy machine: Qt starts there in seconds, not
# milliseconds, and every AT-SPI read crosses two buses.
START_TIMEOUT = 120
WAIT_TIMEOUT = 60
REFRESH = "刷新设备列表"
MAX_TABS = 12  # more than the window has widgets to stop at
ARRIVAL_LINE = "串口连接"  # the port watcher's debug line for an arrival
REQUESTS = os.path.join(SESSION, "requests")
ANSWERS = os.path.join(SESSION, "answers")


# Left running for the next steps; they end with the guest.
def spawn(name, argv, env):
    with open(os.path.join(SESSION, name + ".log"), "wb") as log:
        subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True)


def session_env():
    with open(os.path.join(SESSION, "env.json")) as f:
        os.environ.update(json.load(f))


def start(program):
    os.makedirs(SESSION, mode=0o700)
    runtime = os.path.join(SESSION, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, DISPLAY=DISPLAY, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    spawn("xvfb", ["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], env)
    a11y.wait_for("the virtual screen", lambda: os.path.exists("/tmp/.X11-unix/X" + DISPLAY[1:]),
                  START_TIMEOUT)
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.split()[0]
    with open(os.path.join(SESSION, "env.json"), "w") as f:
        json.dump({k: env[k] for k in ("DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS")}, f)
    session_env()
    spawn("a11y-bus", [a11y.BUS_LAUNCHER, "--launch-immediately"], env)
    a11y.wait_for("the accessibility bus", lambda: a11y.bus_has_name("org.a11y.Bus"), START_TIMEOUT)
    spawn("program", [program], dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                     QT_ACCESSIBILITY="1"))
    import pyatspi
    a11y.wait_for("the program on the accessibility bus", lambda: a11y.find_app(pyatspi), START_TIMEOUT)
    os.mkfifo(REQUESTS, 0o600)
    os.mkfifo(ANSWERS, 0o600)
    spawn("server", [sys.executable, "-B", os.path.abspath(__file__), "serve"], os.environ)


def app_and_atspi():
    session_env()
    import pyatspi
    return a11y.wait_for("the program on the accessibility bus", lambda: a11y.find_app(pyatspi),
                         WAIT_TIMEOUT), pyatspi


# The port list's combo box, kept by the server between steps: reading only its
# own items costs a few calls, the whole window's tree some hundred.
combo_box = None


def listed_ports(app, pyatspi):
    global combo_box
    if combo_box is None:
        combos = a11y.by_role(a11y.fresh(app), pyatspi.ROLE_COMBO_BOX)
        if len(combos) != 1:
            return None
        combo_box = combos[0]
    combo_box.clear_cache()
    items = a11y.by_role(list(a11y.walk(combo_box))[1:], pyatspi.ROLE_LIST_ITEM)
    return ",".join(i.name for i in items)


def shown(app, pyatspi, keys):
    """What the window shows of keys (lamp, ports, labels), the whole tree read only if needed."""
    seen = {}
    if "ports" in keys:
        seen["ports"] = listed_ports(app, pyatspi)
    if keys & {"lamp", "label"}:
        nodes = a11y.fresh(app)
        seen["labels"] = [n.name for n in a11y.by_role(nodes, pyatspi.ROLE_LABEL) if n.name]
        lamp = a11y.named(nodes, pyatspi.ROLE_LABEL, a11y.LAMP_NAME)
        seen["lamp"] = lamp.description if lamp is not None else None
    return seen


class NotShown(a11y.Stop):
    """A wait not met, with what it saw last."""

    def __init__(self, message, seen):
        super().__init__(message)
        self.seen = seen


def logged(text):
    """How many lines of the program's output hold text."""
    try:
        with open(os.path.join(SESSION, "program.log"), encoding="utf-8", errors="replace") as log:
            return sum(text in line for line in log)
    except OSError:
        return 0


# Conditions on the system beside the window's, looked at in the same wait: a
# path gone, a character device there, more arrivals in the program's output
# than the number given (its debug line for each).
def is_char_device(path):
    try:
        return stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


SYSTEM = {"gone": lambda path: not os.path.exists(path), "node": is_char_device}


def wait(conditions, timeout=WAIT_TIMEOUT):
    """Waits until every condition holds; returns what was seen last."""
    app, pyatspi = app_and_atspi()
    want = dict(c.split("=", 1) for c in conditions)
    timeout = float(want.pop("within", timeout))
    seen = {}

    def holds(key, value):
        if key in SYSTEM:
            return SYSTEM[key](value)
        if key == "arrivals":
            seen["arrivals"] = logged(ARRIVAL_LINE)
            return seen["arrivals"] > int(value)
        return seen[key] == value if key != "label" else value in seen["labels"]

    def met():
        seen.update(shown(app, pyatspi, set(want)))
        return all([holds(k, v) for k, v in want.items()])

    try:
        a11y.wait_for("the window showing %r" % want, met, timeout)
    except a11y.Stop:
        raise NotShown("the window did not show %r within %d s; it showed %r" % (want, timeout, seen), seen)
    return seen


def press(name):
    app, pyatspi = app_and_atspi()
    button = a11y.wait_for("one button named %r" % name,
                           lambda: a11y.named(a11y.fresh(app), pyatspi.ROLE_PUSH_BUTTON, name), WAIT_TIMEOUT)
    a11y.press(button, pyatspi)


def pick(port):
    """Steps through the list from the keyboard, as a user would, until port is chosen."""
    app, pyatspi = app_and_atspi()
    # Read again while the list is being refilled: an item may vanish under the read.
    names = a11y.wait_for("%r in the port list" % port, lambda: [
        n for n in [(listed_ports(app, pyatspi) or "").split(",")] if port in n], WAIT_TIMEOUT)[0]
    windows = a11y.wait_for("the program's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "vesk"], capture_output=True,
        text=True).stdout.split(), WAIT_TIMEOUT)
    combo = combo_box  # found by listed_ports
    combo.queryComponent().grabFocus()
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True)

    def has_focus():
        combo.clear_cache()
        return combo.getState().contains(pyatspi.STATE_FOCUSED)

    # Qt may leave the focus where a button put it (Disconnect gives it to
    # Connect): then Tab reaches the list, as it would for a user.
    for _ in range(MAX_TABS):
        if has_focus():
            break
        subprocess.run(["xdotool", "key", "Tab"], check=True)
    subprocess.run(["xdotool", "key", "Home"] + ["Down"] * names.index(port), check=True)
    a11y.wait_for("the port list on %r" % port, lambda: (combo.clear_cache(), combo.name)[1] == port,
                  WAIT_TIMEOUT)


def step(argv):
    """One step: (exit code, what to tell, what a wait saw)."""
    steps = {"start": lambda: start(argv[1]), "refresh": lambda: press(REFRESH),
             "pick": lambda: pick(argv[1]), "press": lambda: press(argv[1]),
             "wait": lambda: wait(argv[1:])}
    if not argv or argv[0] not in steps:
        return 2, __doc__, None
    try:
        seen = steps[argv[0]]()
    except a11y.Stop as e:
        return 1, str(e), getattr(e, "seen", None)
    return 0, "", seen


def serve():
    """Takes steps from the requests FIFO until the guest ends."""
    while True:
        with open(REQUESTS) as requests:
            line = requests.readline()
        try:
            rc, text, seen = step(json.loads(line))
        except Exception as e:  # noqa: BLE001 - told to the host, and the next step still runs
            rc, text, seen = 1, "%s: %s" % (type(e).__name__, e), None
        with open(ANSWERS, "w") as answers:
            answers.write(json.dumps({"rc": rc, "text": text, "seen": seen}) + "\n")


def main(argv):
    if argv == ["serve"]:
        serve()
    rc, text, _ = step(argv)
    if text:
        print(text, file=sys.stderr)
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
