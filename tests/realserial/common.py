"""What the guest's cases share: their report lines and bounds."""
import shlex

CLI_TIMEOUT = 60  # seconds for one vesk-cli call in the emulated guest
EVENT_TIMEOUT = 30  # seconds for a hot-plug to reach the guest's kernel and udev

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


def in_guest_until(condition, timeout):
    """A shell command waiting for condition within timeout seconds."""
    return "timeout %d bash -c %s" % (timeout, shlex.quote("until %s; do sleep 0.05; done" % condition))
