#!/usr/bin/python3
"""What a blind user hears: the window driven by keyboard alone while Orca runs.

Each journey presses keys with xdotool and then waits for what Orca says (its
debug file's SPEECH OUTPUT lines): the start, a Tab round, Connect with the
device's values, a busy port's failure with its reason, a port removed and
arriving, Disconnect, and the service window's Read and Write; in Chinese,
and Connect and a failure in English. AT-SPI only finds where the focus is,
to walk to a control; what is checked is what Orca said.

Prints "ok: ", "FAIL: " and "skip: " lines; exits 0, 1 on a failure, 77 when
Orca cannot run here at all.
Usage: orca_journeys.py BIN_DIR WORKDIR   (BIN_DIR: vesk, its library,
       vesk-devsim, vesk-cli, font.ttf, trans_en_US.qm)
"""

import os
import sys

from orca_session import CannotRun, Session, Stop, program_folder
from orca_steps import FIRMWARE, POSITION, SERIAL, run_chinese, run_english
import orca_window
from orca_window import Window, fail, ok
from orca_words import CHINESE, ENGLISH

SKIP = 77


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, work = sys.argv[1:]
    import pyatspi  # here: it joins the accessibility bus when imported

    port_dir = os.path.join(work, "ports")
    os.mkdir(port_dir, 0o700)
    session = Session(work, os.path.join(bin_dir, "vesk-devsim"))
    try:
        session.start_desktop()
        session.start_orca()
        ok("Orca runs and speaks")
        devices = {
            "simA": session.start_simulator(port_dir, "simA", [
                "--firmware", FIRMWARE, "--serial", SERIAL, "--position", str(POSITION)]),
            "simB": session.start_simulator(port_dir, "simB", []),
        }
        session.hold_port(os.path.join(bin_dir, "vesk-cli"), port_dir, "simB")
        window = Window(session, pyatspi, port_dir, os.path.join(bin_dir, "vesk-cli"))
        chinese = program_folder(work, bin_dir, "program-zh", english=False)
        english = program_folder(work, bin_dir, "program-en", english=True)
        run_chinese(window, chinese, devices, CHINESE)
        run_english(window, english, devices, ENGLISH)
    except CannotRun as reason:
        print(f"skip: the journeys heard through Orca ({reason})", flush=True)
        return SKIP
    except Stop as stop:
        fail(str(stop))
    finally:
        session.close()
    with open(os.path.join(work, "heard.txt"), "w", encoding="utf-8") as heard:
        heard.write("\n".join(session.speech.said) + "\n")
    if orca_window.failures:
        print(f"{orca_window.failures} failure(s)")
        return 1
    print("Orca says what the window does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
