#!/usr/bin/python3
"""The window in the guest, read and driven through AT-SPI as a screen reader does.
Run as root in the guest, one step per call, the session kept between calls:

  guest-window.py start PROGRAM   a virtual screen, a D-Bus session, the accessibility
                                  bus and PROGRAM; returns once PROGRAM is on that bus
  guest-window.py refresh         presses the port list's refresh button
  guest-window.py pick PORT       chooses PORT in the port list (from the keyboard)
  guest-window.py press NAME      presses the button NAME
  guest-window.py wait [lamp=STATE] [ports=A,B] [label=TEXT]
                                  waits until the window shows all of these

Prints what the window showed last when a wait is not met, and exits 1."""
import json
import os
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


def app_and_atspi():
    session_env()
    import pyatspi
    return a11y.wait_for("the program on the accessibility bus", lambda: a11y.find_app(pyatspi),
                         WAIT_TIMEOUT), pyatspi


def port_list(app, pyatspi):
    """The names in the port list: the items of the combo box's own list."""
    combos = a11y.by_role(a11y.fresh(app), pyatspi.ROLE_COMBO_BOX)
    if len(combos) != 1:
        return None
    items = a11y.by_role(list(a11y.walk(combos[0]))[1:], pyatspi.ROLE_LIST_ITEM)
    return [i.name for i in items]


def shown(app, pyatspi):
    nodes = a11y.fresh(app)
    labels = [n.name for n in a11y.by_role(nodes, pyatspi.ROLE_LABEL) if n.name]
    return {"lamp": a11y.lamp_state(app, pyatspi), "ports": ",".join(port_list(app, pyatspi) or []),
            "labels": labels}


def wait(conditions, timeout=WAIT_TIMEOUT):
    app, pyatspi = app_and_atspi()
    want = dict(c.split("=", 1) for c in conditions)
    seen = {}

    def met():
        seen.update(shown(app, pyatspi))
        return all(seen[k] == v if k != "label" else v in seen["labels"] for k, v in want.items())

    try:
        a11y.wait_for("the window showing %r" % want, met, timeout)
    except a11y.Stop:
        raise a11y.Stop("the window did not show %r within %d s; it showed %r" % (want, timeout, seen))


def press(name):
    app, pyatspi = app_and_atspi()
    button = a11y.wait_for("one button named %r" % name,
                           lambda: a11y.named(a11y.fresh(app), pyatspi.ROLE_PUSH_BUTTON, name), WAIT_TIMEOUT)
    a11y.press(button, pyatspi)


def pick(port):
    """Steps through the list from the keyboard, as a user would, until port is chosen."""
    app, pyatspi = app_and_atspi()
    names = port_list(app, pyatspi) or []
    if port not in names:
        raise a11y.Stop("%r is not in the port list %r" % (port, names))
    windows = a11y.wait_for("the program's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "vesk"], capture_output=True,
        text=True).stdout.split(), WAIT_TIMEOUT)
    combo = a11y.by_role(a11y.fresh(app), pyatspi.ROLE_COMBO_BOX)[0]
    combo.queryComponent().grabFocus()
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0], "key", "Home"]
                   + ["Down"] * names.index(port), check=True)
    a11y.wait_for("the port list on %r" % port, lambda: (combo.clear_cache(), combo.name)[1] == port,
                  WAIT_TIMEOUT)


def main(argv):
    steps = {"start": lambda: start(argv[1]), "refresh": lambda: press(REFRESH),
             "pick": lambda: pick(argv[1]), "press": lambda: press(argv[1]),
             "wait": lambda: wait(argv[1:])}
    if not argv or argv[0] not in steps:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        steps[argv[0]]()
    except a11y.Stop as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
