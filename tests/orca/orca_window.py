"""The program under test as Orca's listener meets it: started, driven by
keys (xdotool), its focus found through AT-SPI, and checks on what Orca said."""

import os
import re
import subprocess

from orca_session import APP_NAME, START_TIMEOUT_S, Stop, wait_for

# Seconds without the expected name once Orca has said where else the focus
# went: a Tab's announcement is one utterance, so the answer is in.
SETTLE_S = 2

failures = 0


def ok(what):
    print("ok:   " + what, flush=True)


def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)


def excerpt(said, limit=12):
    said = said[-limit:]
    return " | ".join(repr(s) for s in said) if said else "(nothing)"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                          timeout=START_TIMEOUT_S).stdout


class Window:
    """The program under test, its accessible tree and Orca's ears on it."""

    def __init__(self, session, pyatspi, port_dir, cli):
        self.s = session
        self.cli = cli
        self.pyatspi = pyatspi
        self.port_dir = port_dir
        self.process = None
        self.app = None
        self.devices = {}

    def start(self, program, args=()):
        if self.process is not None:
            self.s.stop(self.process)
        mark = self.s.speech.mark()
        env = dict(os.environ, VESK_PORT_DIR=self.port_dir, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        self.process = self.s.spawn([program, *args], "vesk.log", env=env,
                                    cwd=os.path.dirname(program))
        self.app = wait_for(f"'{APP_NAME}' on the accessibility bus", self._find_app,
                            START_TIMEOUT_S)
        window = wait_for("the program's window", lambda: xdotool(
            "search", "--onlyvisible", "--pid", str(self.process.pid)).split(),
            START_TIMEOUT_S)
        xdotool("windowactivate", "--sync", window[0])
        wait_for("focus in the window", self.focused, START_TIMEOUT_S)
        return mark

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        desktop.clear_cache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            # This run's, not one just ended whose entry is still listed.
            if app is not None and app.name == APP_NAME and \
                    app.get_process_id() == self.process.pid:
                return app
        return None

    def _walk(self, node):
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from self._walk(child)

    def focused(self):
        """(role, name) of the focused control, or None."""
        self.app.clear_cache()
        for node in self._walk(self.app):
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                return node.getRoleName(), node.name
        return None

    def key(self, *keys):
        """Presses keys; the mark where what Orca says about them begins."""
        mark = self.s.speech.mark()
        xdotool("key", "--delay", "80", *keys)
        return mark

    def tab_to(self, role, name=None, tabs=16):
        """Tabs until a control of role (and name) has the focus. A Tab that
        lands where AT-SPI shows no focus is followed by the next one."""
        for _ in range(tabs):
            where = self.focused()
            if where and where[0] == role and (name is None or where[1] == name):
                return
            self.key("Tab")
            try:
                wait_for("focus to move", lambda: self.focused() != where, SETTLE_S)
            except Stop:
                pass
        raise Stop(f"Tab never reached the {role} '{name or ''}' (focus: {self.focused()})")

    def pick(self, port, refresh_name):
        """Refreshes the port list (the window fills it on request), then
        picks port with the arrow keys: Home, then Down as often as its place
        in the list (the library's order, as vesk-cli lists them). Keys reach
        the window in order: no wait between them."""
        listed = subprocess.run([self.cli, "list"], capture_output=True, text=True,
                                env=dict(os.environ, VESK_PORT_DIR=self.port_dir),
                                timeout=START_TIMEOUT_S).stdout.split()
        if port not in listed:
            raise Stop(f"no port '{port}' among {listed}")
        self.press("push button", refresh_name)
        self.tab_to("combo box")
        self.key("Home", *["Down"] * listed.index(port))

    def press(self, role, name):
        self.tab_to(role, name)
        return self.key("space")

    def expect(self, what, patterns, mark, timeout=None):
        """One check: Orca said every pattern since mark."""
        kwargs = {} if timeout is None else {"timeout": timeout}
        missing = self.s.speech.wait(patterns, mark, **kwargs)
        if missing:
            fail(f"{what}: Orca did not say {', '.join(repr(p) for p in missing)}; "
                 f"it said: {excerpt(self.s.speech.heard(mark))}")
            return False
        ok(f"{what}: Orca says it")
        return True

    def expect_groups(self, mark, groups):
        """Checks (what, patterns) each, all waited for together: one bound
        for everything an action should make Orca say."""
        self.s.speech.wait([p for _, patterns in groups for p in patterns], mark)
        for what, patterns in groups:
            self.expect(what, patterns, mark, timeout=0)

    def _nodes(self, role):
        self.app.clear_cache()
        return [n for n in self._walk(self.app) if n.getRoleName() == role]

    def enabled(self, name):
        """Whether the push button name is there and enabled."""
        return any(n.name == name and n.getState().contains(self.pyatspi.STATE_ENABLED)
                   for n in self._nodes("push button"))

    def label(self, pattern):
        """A label whose text matches pattern, or None."""
        return next((n.name for n in self._nodes("label") if re.search(pattern, n.name)), None)

    def text_field(self):
        """The text of the focused text field."""
        for node in self._nodes("text"):
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                text = node.queryText()
                return text.getText(0, text.characterCount)
        return None

    def spoken_once(self, what, patterns, mark):
        """One check: of the results since mark, none was said twice."""
        heard = self.s.speech.heard(mark)
        twice = [p for p in patterns if sum(bool(re.search(p, s)) for s in heard) > 1]
        if twice:
            fail(f"{what}: Orca said {', '.join(repr(p) for p in twice)} more than once; "
                 f"it said: {excerpt(heard)}")
        else:
            ok(what)

    def expect_silent(self, what, patterns, mark):
        """One check: Orca said none of patterns since mark."""
        said = [s for s in self.s.speech.heard(mark) if any(re.search(p, s) for p in patterns)]
        if said:
            fail(f"{what}: Orca said {excerpt(said)}")
        else:
            ok(what)


