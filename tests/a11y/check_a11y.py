#!/usr/bin/python3
"""The window as a screen reader sees it, through AT-SPI.

Run by run-a11y.sh inside a D-Bus session of its own, on an X display of its
own. Starts the accessibility bus, the simulated device and the program, then
reads the program's accessible tree with pyatspi: every button and the port
list have a name, the connection lamp says its state, Connect works through its
AT-SPI action, and Tab and Enter work from the keyboard.

Usage: check_a11y.py PROGRAM SIMULATOR WORKDIR
"""

import os
import re
import select
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
APP_NAME = "vesk"
FIRMWARE = "FW 2.4.1"
SERIAL = "VESK-000123"
FAILS_AFTER_HANDSHAKE = ["--drop", "0.5", "--seed", "4"]

# Bounds of the waits below: far above what each takes on an idle machine,
# so that a loaded one still passes and a fault still ends the check.
START_TIMEOUT_S = 30
STATE_TIMEOUT_S = 20
POLL_S = 0.05

LAMP_NAME = "连接状态"
LAMP_GRAY = "未连接"
LAMP_GREEN = "已连接"
LAMP_RED = "读取失败"
CONNECT = "连接设备"
DISCONNECT = "断开设备"
DEBUG = "调试"
HELP = "帮助"

failures = 0


def ok(what):
    print("ok:   " + what, flush=True)


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)


class Stop(Exception):
    """A check whose failure leaves nothing sensible to check after it."""


def wait_for(what, probe, timeout=STATE_TIMEOUT_S):
    """Polls probe() until it gives something true; that value, or Stop."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except GLib.Error as error:  # an object gone while it was read
            last = error
        if last and not isinstance(last, GLib.Error):
            return last
        if time.monotonic() > deadline:
            raise Stop(f"{what} (not within {timeout} s; last seen: {last!r})")
        time.sleep(POLL_S)


def bus_has_name(name):
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", (name,)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def start_simulator(simulator, port_dir, name, options):
    env = dict(os.environ, VESK_PORT_DIR=port_dir)
    sim = subprocess.Popen([simulator, "--name", name, *options],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    # Its first line is the port's name, once the port is there.
    ready, _, _ = select.select([sim.stdout], [], [], START_TIMEOUT_S)
    if not ready:
        raise Stop(f"the simulator named no port within {START_TIMEOUT_S} s")
    port = sim.stdout.readline().decode().strip()
    if not port:
        raise Stop("the simulator ended before naming its port")
    return sim, port


def sim_command(sim, command):
    """One command on the simulator's standard input; its answer must be "ok"."""
    sim.stdin.write(command.encode() + b"\n")
    sim.stdin.flush()
    ready, _, _ = select.select([sim.stdout], [], [], START_TIMEOUT_S)
    answer = sim.stdout.readline().decode().strip() if ready else "(none)"
    if not answer.startswith("ok"):
        raise Stop(f"the simulator answered '{command}' with {answer!r}")


# --- the accessible tree -------------------------------------------------------

def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_app(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clear_cache()
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def fresh(app):
    # Read every property anew: the lamp, the focus and the labels change
    # without the client necessarily hearing of it.
    app.clear_cache()
    return list(walk(app))


def by_role(nodes, role):
    return [n for n in nodes if n.getRole() == role]


def named(nodes, role, name):
    found = [n for n in by_role(nodes, role) if n.name == name]
    return found[0] if len(found) == 1 else None


def labelled_by(node, pyatspi):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def focused(app, pyatspi):
    hits = [n for n in fresh(app) if n.getState().contains(pyatspi.STATE_FOCUSED)]
    return hits[0].name if len(hits) == 1 else None


def press(node, pyatspi):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, name in enumerate(names):
        if name.lower() in ("press", "click"):
            action.doAction(i)
            return
    raise Stop(f"'{node.name}' offers no press action, only {names}")


def refresh_to(combo, refresh, port, pyatspi):
    """Presses refresh, then waits for the list to show port."""
    press(refresh, pyatspi)
    # On Linux Qt names a combo box after its current entry.
    wait_for(f"port list showing '{port}'", lambda: (combo.clear_cache(), combo.name)[1] == port)


def lamp_state(app, pyatspi):
    lamp = named(fresh(app), pyatspi.ROLE_LABEL, LAMP_NAME)
    return lamp.description if lamp is not None else None


def expect_lamp(app, pyatspi, state, when):
    seen = []

    def probe():
        seen.append(lamp_state(app, pyatspi))
        return seen[-1] == state

    try:
        wait_for(f"lamp '{state}' {when}", probe)
        ok(f"lamp says '{state}' {when}")
    except Stop:
        raise Stop(f"lamp says {seen[-1]!r}, not '{state}', {when}")


# --- the checks ----------------------------------------------------------------

def check_names(app, pyatspi):
    nodes = fresh(app)
    buttons = by_role(nodes, pyatspi.ROLE_PUSH_BUTTON)
    if len(buttons) < 6:
        fail(f"only {len(buttons)} push buttons in the tree")
    unnamed = [b for b in buttons if not b.name.strip()]
    if unnamed:
        fail(f"{len(unnamed)} of {len(buttons)} push buttons have no name")
    else:
        ok("every push button has a name: " + ", ".join(b.name for b in buttons))

    combos = by_role(nodes, pyatspi.ROLE_COMBO_BOX)
    if len(combos) != 1:
        raise Stop(f"{len(combos)} combo boxes in the tree, not one")
    # On Linux Qt gives a combo box its current entry as name and tells its
    # caption through the labelled-by relation: that is what readers say.
    captions = labelled_by(combos[0], pyatspi)
    if captions == ["设备列表："]:
        ok("the port list is labelled by '设备列表：'")
    else:
        fail(f"the port list is labelled by {captions}, not '设备列表：'")

    lamps = [n for n in by_role(nodes, pyatspi.ROLE_LABEL) if n.name == LAMP_NAME]
    if len(lamps) == 1:
        ok(f"the lamp is a label named '{LAMP_NAME}'")
    else:
        raise Stop(f"{len(lamps)} labels named '{LAMP_NAME}', not one")
    return combos[0]


def check_port_description(app, combo, port, expected, pyatspi):
    """The port's description reaches the reader after its name: on the box
    for the chosen port, and on the port's item in the list."""
    combo.clear_cache()
    if combo.description == expected:
        ok(f"the port list describes '{port}' as '{expected}'")
    else:
        fail(f"the port list describes '{port}' as {combo.description!r}, not {expected!r}")
    items = [n for n in by_role(list(walk(combo)), pyatspi.ROLE_LIST_ITEM) if n.name == port]
    if len(items) == 1 and items[0].description == expected:
        ok(f"the list item '{port}' has the description '{expected}'")
    else:
        fail(f"the list items named '{port}' have descriptions {[n.description for n in items]}")


def check_device_labels(app, pyatspi):
    """The firmware and serial labels read as they show, beside their captions."""
    for caption, text in (("固件版本：", FIRMWARE), ("序列号：", SERIAL)):
        seen = []

        def probe():
            seen.append([n.name for n in by_role(fresh(app), pyatspi.ROLE_LABEL)
                         if caption in labelled_by(n, pyatspi)])
            return seen[-1] == [text]

        try:
            wait_for("", probe)
            ok(f"'{caption}' labels the label reading '{text}'")
        except Stop:
            fail(f"the labels captioned '{caption}' read {seen[-1]}, not '{text}'")
    positions = [n.name for n in by_role(fresh(app), pyatspi.ROLE_LABEL)
                 if re.fullmatch(r"当前位置：\d+", n.name)]
    if len(positions) == 1:
        ok(f"the position label reads '{positions[0]}'")
    else:
        fail(f"no single label reads the position: {positions}")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True, timeout=START_TIMEOUT_S).stdout


def wait_focus(app, pyatspi, name, when):
    seen = []

    def probe():
        seen.append(focused(app, pyatspi))
        return seen[-1] == name

    try:
        wait_for("", probe)
    except Stop:
        raise Stop(f"focus on {seen[-1]!r}, not '{name}', {when}")


def tab_to(app, pyatspi, name):
    xdotool("key", "Tab")
    try:
        wait_focus(app, pyatspi, name, "after Tab")
        return True
    except Stop as stop:
        fail(str(stop))
        return False


def check_keyboard_before_connect(app, pyatspi, program_pid, combo_name):
    """Tab order from the port list round to it again; Enter in the list does nothing."""
    windows = wait_for("the program's window for xdotool",
                       lambda: xdotool("search", "--onlyvisible", "--pid",
                                       str(program_pid)).split())
    xdotool("windowfocus", windows[0])
    wait_focus(app, pyatspi, combo_name, "once the window is active")
    ok("the port list has the focus first")

    # Enter in the port list must not reach Connect (no default button): the
    # Tab after it is handled after it, so the lamp then shows what it did.
    xdotool("key", "Return")
    order = ["刷新设备列表", CONNECT, DEBUG, HELP, "最小化", "关闭", combo_name]
    if all(tab_to(app, pyatspi, name) for name in order):
        ok("Tab goes " + " → ".join(order))
    if lamp_state(app, pyatspi) == LAMP_GRAY:
        ok("Enter in the port list connects nothing")
    else:
        fail(f"Enter in the port list changed the lamp to {lamp_state(app, pyatspi)!r}")


def check_enter_disconnects(app, pyatspi):
    """Connect took the focus on to Disconnect (not to the title bar), and Enter presses it."""
    wait_focus(app, pyatspi, DISCONNECT, f"after the '{CONNECT}' action")
    ok(f"the focus went on to '{DISCONNECT}'")
    xdotool("key", "Return")
    expect_lamp(app, pyatspi, LAMP_GRAY, f"after Enter on '{DISCONNECT}'")
    wait_focus(app, pyatspi, CONNECT, f"after '{DISCONNECT}'")
    ok(f"the focus went back to '{CONNECT}'")


def check_help_link(app, pyatspi):
    """The help link is a link whose press action opens the manual as a click does."""
    links = [n for n in fresh(app) if n.getRole() == pyatspi.ROLE_LINK and n.name == HELP]
    if len(links) != 1:
        fail(f"{len(links)} links named '{HELP}', not one")
        return
    action = links[0].queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if any(name.lower() in ("press", "click") for name in names):
        ok(f"the link '{HELP}' has a press action")
    else:
        fail(f"the link '{HELP}' offers only {names}")


def check_service_window_field(app, pyatspi):
    """The service window's text field is named by its label."""
    fields = [n for n in fresh(app) if n.getRole() == pyatspi.ROLE_TEXT]
    names = [n.name for n in fields]
    if "序列号" in names:
        ok("the service window's field is named '序列号'")
    else:
        fail(f"the text fields are named {names}, none '序列号'")


def run(program, simulator, workdir):
    import pyatspi  # here: it joins the accessibility bus when imported

    port_dir = os.path.join(workdir, "ports")
    os.mkdir(port_dir, 0o700)
    children = []
    try:
        children.append(subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"]))
        wait_for("the accessibility bus", lambda: bus_has_name("org.a11y.Bus"), START_TIMEOUT_S)
        sim, port = start_simulator(simulator, port_dir, "a11y0",
                                    ["--firmware", FIRMWARE, "--serial", SERIAL])
        children.append(sim)

        env = dict(os.environ, VESK_PORT_DIR=port_dir, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        # With the service window's button shown, the order of the buttons
        # after Connect is the form's own, not just the order they were made in.
        program_process = subprocess.Popen([program, "-debug"], env=env,
                                           stdin=subprocess.DEVNULL)
        children.append(program_process)
        app = wait_for(f"'{APP_NAME}' on the accessibility bus", lambda: find_app(pyatspi),
                       START_TIMEOUT_S)
        ok(f"'{APP_NAME}' is on the accessibility bus")

        combo = check_names(app, pyatspi)
        expect_lamp(app, pyatspi, LAMP_GRAY, "before connecting")

        refresh = named(fresh(app), pyatspi.ROLE_PUSH_BUTTON, "刷新设备列表")
        if refresh is None:
            raise Stop("no single button named '刷新设备列表'")
        refresh_to(combo, refresh, port, pyatspi)
        ok(f"the refresh button's action lists '{port}'")
        target = os.path.realpath(os.path.join(port_dir, port))
        check_port_description(app, combo, port, f"virtual port, {target}", pyatspi)

        check_keyboard_before_connect(app, pyatspi, program_process.pid, port)

        connect = named(fresh(app), pyatspi.ROLE_PUSH_BUTTON, CONNECT)
        if connect is None:
            raise Stop(f"no single button named '{CONNECT}'")
        press(connect, pyatspi)
        expect_lamp(app, pyatspi, LAMP_GREEN, f"after the '{CONNECT}' action")
        check_device_labels(app, pyatspi)

        check_enter_disconnects(app, pyatspi)
        check_help_link(app, pyatspi)

        # A device that fails right after the handshake (as the end-to-end
        # tests' does), alone in the list: the lamp turns red, and says so.
        sim_command(sim, "unplug")
        failing, failing_port = start_simulator(simulator, port_dir, "a11y1",
                                                FAILS_AFTER_HANDSHAKE)
        children.append(failing)
        refresh_to(combo, refresh, failing_port, pyatspi)
        press(connect, pyatspi)
        expect_lamp(app, pyatspi, LAMP_RED, "after a device's reading failed")

        debug = named(fresh(app), pyatspi.ROLE_PUSH_BUTTON, DEBUG)
        if debug is None:
            raise Stop(f"no single button named '{DEBUG}'")
        press(debug, pyatspi)
        wait_for("the service window's text field",
                 lambda: by_role(fresh(app), pyatspi.ROLE_TEXT))
        check_service_window_field(app, pyatspi)
    except Stop as stop:
        fail(str(stop))
    finally:
        for child in reversed(children):
            child.terminate()
        for child in reversed(children):
            try:
                child.wait(timeout=START_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    run(*sys.argv[1:])
    if failures:
        print(f"{failures} failure(s)")
        return 1
    print("the window reads and works through AT-SPI")
    return 0


if __name__ == "__main__":
    sys.exit(main())
