"""The journeys a blind user makes through the window, and what Orca must say
on each. A journey that cannot go on (a control Tab never reaches) is one
failure; the program then starts afresh for the next."""

import re

from orca_session import Stop, wait_for
from orca_window import SETTLE_S, fail, ok, xdotool
from orca_words import control

FIRMWARE = "FW 2.4.1"
SERIAL = "VESK-000123"
NEW_SERIAL = "VESK-NEW-77"
POSITION = 3
STATE_TIMEOUT_S = 20  # for the window to show a state AT-SPI reads


def start(window, w, mark):
    window.expect_groups(mark, [
        ("start: the window's title", [w.title]),
        ("start: focus on the port list, by its caption", [w.ports]),
    ])


def tab_round(window, w, devices):
    """One round of Tab from the port list: each control is named as it is
    reached, in reading order, Help among them, the title bar's buttons last."""
    window.tab_to("combo box")
    order = ["refresh", "connect", "help", "minimize", "close", "ports"]
    heard = []
    for key in order:
        mark = window.key("Tab")
        missing = window.s.speech.wait([getattr(w, key)], mark, settle=SETTLE_S)
        said = window.s.speech.heard(mark)
        heard.append(getattr(w, "name_" + key) if not missing else "/".join(said) if said
                     else f"(nothing; AT-SPI focus: {window.focused()})")
    wanted = [getattr(w, "name_" + key) for key in order]
    if heard == wanted:
        ok("Tab round: Orca says " + " → ".join(wanted))
    else:
        fail(f"Tab round: wanted {' → '.join(wanted)}; Orca said {' → '.join(heard)}")


def connect_quietly(window, w, port):
    """Connects to port without checking what is said (a journey's start)."""
    if window.enabled(w.name_disconnect):
        return
    window.pick(port, w.name_refresh)
    window.press("push button", w.name_connect)
    wait_for("the device connected", lambda: window.enabled(w.name_disconnect),
             STATE_TIMEOUT_S)


def connect(window, w, devices):
    """The port list speaks its ports; Connect speaks its result, the device's
    values and the lamp, and leaves the focus on Disconnect."""
    sim = devices["simA"]
    window.s.sim_command(sim, f"pos {POSITION}")
    window.s.sim_command(sim, f"serial {SERIAL}")
    window.pick("simA", w.name_refresh)
    mark = window.key("Down")
    # Then what the system says of it: a pseudo-terminal here.
    window.expect("port list: Down names the next port, simB, and its description",
                  [control("simB"), r"virtual port, /dev/pts/\d+"], mark)
    mark = window.key("Up")
    window.expect("port list: Up names simA again", [control("simA")], mark)
    mark = window.press("push button", w.name_connect)
    window.expect_groups(mark, [
        ("Connect: its success", [w.connected]),
        ("Connect: position, firmware and serial number",
         [w.position.format(POSITION), re.escape(FIRMWARE), re.escape(SERIAL)]),
        ("Connect: the lamp's new state", [w.lamp_on]),
        ("Connect: focus on Disconnect", [w.disconnect]),
    ])
    window.expect_silent("Connect: the focus stays off the title bar",
                         [w.minimize, w.close], mark)
    window.spoken_once("Connect: its result is spoken once", [w.connected, re.escape(SERIAL)],
                       mark)


def unplug_and_arrival(window, w, devices):
    """The position the poll reads is not spoken, Ctrl+P speaks it; the
    connected port removed, then back: both spoken; the focus returns to Connect."""
    connect_quietly(window, w, "simA")
    sim = devices["simA"]
    polled = window.s.speech.mark()
    window.s.sim_command(sim, "pos 5")
    wait_for("the position 5 shown", lambda: window.label(w.position.format(5)),
             STATE_TIMEOUT_S)
    # The manual's key for hearing the position again; Orca speaks in order,
    # so once it has said that, it would have said what the poll spoke.
    mark = window.key("ctrl+p")
    window.expect("Ctrl+P: the position asked for", [w.position.format(5)], mark)
    window.spoken_once("the 100 ms poll does not speak a new position, Ctrl+P does",
                       [w.position.format(5)], polled)
    mark = window.s.speech.mark()
    window.s.sim_command(sim, "unplug")
    window.expect_groups(mark, [
        ("unplug: the removal", [w.removed]),
        ("unplug: focus back on Connect", [w.connect]),
    ])
    window.spoken_once("unplug: the removal is spoken once", [w.removed], mark)
    mark = window.s.speech.mark()
    window.s.sim_command(sim, "plug")
    window.expect("plug: the arrival", [w.arrived], mark)


def busy_failure(window, w, devices):
    """Connect to a port another program holds: the failure and its reason
    are spoken, and the focus stays on Connect."""
    window.pick("simB", w.name_refresh)
    mark = window.press("push button", w.name_connect)
    window.expect_groups(mark, [
        ("busy port: the failure", [w.failed]),
        ("busy port: its reason", [w.busy]),
    ])
    window.expect_silent("busy port: the focus stays off the title bar",
                         [w.minimize, w.close], mark)
    window.spoken_once("busy port: the failure is spoken once", [w.failed], mark)
    where = window.focused()
    if where == ("push button", w.name_connect):
        ok("busy port: the focus stays on Connect")
    else:
        fail(f"busy port: the focus is on {where}, not on Connect")


def disconnect(window, w, devices):
    connect_quietly(window, w, "simA")
    mark = window.press("push button", w.name_disconnect)
    window.expect_groups(mark, [
        ("Disconnect: its message", [w.disconnected]),
        ("Disconnect: the lamp's new state", [w.lamp_off]),
        ("Disconnect: focus back on Connect", [w.connect]),
    ])
    window.spoken_once("Disconnect: its message is spoken once", [w.disconnected], mark)


def service_window(window, w, devices):
    """-debug: the service window's field is named; Tab goes field → Read →
    Write; Read speaks its result with the value, Write its result."""
    connect_quietly(window, w, "simA")
    mark = window.press("push button", w.name_debug)
    window.tab_to("text")
    window.expect("service window: the field is named", [w.serial_field], mark)
    heard = []
    for key in ("read", "write"):
        mark = window.key("Tab")
        missing = window.s.speech.wait([getattr(w, key)], mark, settle=SETTLE_S)
        heard.append("ok" if not missing else "/".join(window.s.speech.heard(mark)) or "-")
    if heard == ["ok", "ok"]:
        ok(f"service window: Tab goes {w.name_serial_field} → {w.name_read} → {w.name_write}")
    else:
        fail(f"service window: after the field, Tab: wanted {w.name_read} → {w.name_write}; "
             f"Orca said {' → '.join(heard)}")

    window.s.sim_command(devices["simA"], f"serial {SERIAL}")
    mark = window.press("push button", w.name_read)
    window.expect("service window: Read, with the serial number read",
                  [w.read_ok, re.escape(SERIAL)], mark)
    window.tab_to("text")
    window.key("ctrl+a")
    xdotool("type", "--delay", "60", NEW_SERIAL)
    wait_for("the new serial typed", lambda: window.text_field() == NEW_SERIAL,
             STATE_TIMEOUT_S)
    mark = window.press("push button", w.name_write)
    window.expect("service window: Write", [w.write_ok], mark)
    mark = window.press("push button", w.name_read)
    window.expect("service window: Read again, the serial number written",
                  [w.read_ok, re.escape(NEW_SERIAL)], mark)


def unknown_argument(window, program, w):
    """Started with an argument it does not know: the message says which."""
    argument = "-frobnicate"
    mark = window.start(program, [argument])
    window.expect_groups(mark, [
        ("unknown argument: its message", [w.unknown_argument]),
        ("unknown argument: the argument named", [re.escape(argument)]),
    ])


def run_journeys(window, program, w, journeys, args=()):
    for journey in journeys:
        try:
            journey(window, w, window.devices)
        except Stop as stop:
            fail(f"{journey.__name__}: {stop}")
            window.start(program, args)


def run_chinese(window, program, devices, w):
    window.devices = devices
    start(window, w, window.start(program))
    run_journeys(window, program, w,
                 [tab_round, connect, unplug_and_arrival, busy_failure, disconnect])
    window.start(program, ["-debug"])
    run_journeys(window, program, w, [service_window], ["-debug"])
    unknown_argument(window, program, w)


def run_english(window, program, devices, w):
    window.devices = devices
    start(window, w, window.start(program))
    run_journeys(window, program, w, [connect, disconnect, busy_failure])
