"""The kit's Python binding (vesk.py) against the simulator on a pseudo-terminal.

Environment: VESK_LIBRARY (the library), VESK_DEVSIM (the simulator),
VESK_KIT_PYTHON (the folder of vesk.py and example.py).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KIT_PYTHON = os.environ["VESK_KIT_PYTHON"]
DEVSIM = os.environ["VESK_DEVSIM"]
HEADER = os.path.join(KIT_PYTHON, "..", "..", "..", "devlib", "veskLibrary.h")
SIM_START_TIMEOUT = 10  # seconds, bounds a slow start on a busy machine

sys.path.insert(0, KIT_PYTHON)


class Simulator:
    """vesk-devsim serving one port in the given folder; name is bytes or str."""

    def __init__(self, folder, name, serial, firmware, position):
        self.name = os.fsdecode(name)
        environment = dict(os.environ, VESK_PORT_DIR=folder)
        self.process = subprocess.Popen(
            [DEVSIM, "--name", name, "--serial", serial, "--firmware", firmware, "--position", str(position)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
        # The simulator prints its port's name once the port serves requests.
        line = os.fsdecode(self.process.stdout.readline().rstrip(b"\n"))
        if line != self.name:
            self.stop()
            raise RuntimeError("simulator did not start: %r" % line)

    def stop(self):
        self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            pipe.close()


class BindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vesk-kit-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        os.chmod(cls.folder, 0o700)
        cls.sim = Simulator(cls.folder, "kitsim", "PY-0001", "FW 2.7.1", 5)
        cls.addClassCleanup(cls.sim.stop)
        # A name that is no text in any locale's encoding: only its bytes name the port.
        cls.raw_sim = Simulator(cls.folder, b"sim\xe9", "PY-0002", "FW 2.7.2", 8)
        cls.addClassCleanup(cls.raw_sim.stop)
        # The library reads the port folder from the environment at its first call.
        os.environ["VESK_PORT_DIR"] = cls.folder
        import vesk

        cls.vesk = vesk

    def test_lists_opens_reads_and_writes(self):
        vesk = self.vesk
        self.assertIn("kitsim", vesk.list_ports())
        with vesk.Device("kitsim") as device:
            self.assertTrue(device.is_open)
            self.assertEqual(device.position, 5)
            self.assertEqual(device.firmware, "FW 2.7.1")
            self.assertEqual(device.serial, "PY-0001")
            device.write_serial("PY-0042")
            self.assertEqual(device.serial, "PY-0042")
        self.assertFalse(device.is_open)
        # Stored in the device, not only remembered by the binding.
        with vesk.Device("kitsim") as again:
            self.assertEqual(again.serial, "PY-0042")
            again.write_serial("PY-0001")

    def test_a_name_outside_the_locale_is_listed_as_it_opens(self):
        vesk = self.vesk
        listed = [name for name in vesk.list_ports() if os.fsencode(name) == b"sim\xe9"]
        self.assertEqual(listed, [self.raw_sim.name])
        with vesk.Device(listed[0]) as device:
            self.assertEqual(device.position, 8)
            self.assertEqual(device.serial, "PY-0002")
        # The name as vesk-devsim was given it, whatever the interpreter's encoding.
        with vesk.Device(b"sim\xe9") as device:
            self.assertEqual(device.firmware, "FW 2.7.2")

    def test_errors_carry_the_library_code_and_text(self):
        vesk = self.vesk
        with self.assertRaises(vesk.VeskError) as raised:
            vesk.Device("nosuchport").open()
        self.assertEqual(raised.exception.code, vesk.VESK_E_NO_SUCH_PORT)
        self.assertEqual(raised.exception.text, "no such serial port")
        self.assertIn("no such serial port", str(raised.exception))
        with vesk.Device("kitsim") as device:
            with self.assertRaises(vesk.VeskError) as raised:
                device.write_serial("X" * (vesk.VESK_SERIAL_MAX + 1))
            self.assertEqual(raised.exception.code, vesk.VESK_E_TOO_LONG)

    def test_closed_when_the_block_ends_by_an_exception(self):
        vesk = self.vesk
        with self.assertRaises(ZeroDivisionError):
            with vesk.Device("kitsim") as device:
                # While open, the port is busy for anyone else in this process.
                with self.assertRaises(vesk.VeskError) as busy:
                    vesk.Device("kitsim").open()
                self.assertEqual(busy.exception.code, vesk.VESK_E_BUSY)
                1 / 0
        self.assertFalse(device.is_open)
        with self.assertRaises(vesk.VeskError) as closed:
            device.position
        self.assertEqual(closed.exception.code, vesk.VESK_E_BAD_HANDLE)
        with vesk.Device("kitsim") as again:
            self.assertEqual(again.position, 5)

    def test_describes_a_port_without_opening_it(self):
        vesk = self.vesk
        target = os.path.realpath(os.path.join(self.folder, "kitsim"))
        self.assertEqual(vesk.describe_port("kitsim"), {"desc": "virtual port", "location": target})
        self.assertEqual(list(vesk.describe_port(b"sim\xe9")), ["desc", "location"])
        with vesk.Device("kitsim") as device:  # not taken by the description
            self.assertEqual(device.position, 5)
        with self.assertRaises(vesk.VeskError) as missing:
            vesk.describe_port("nosuchport")
        self.assertEqual(missing.exception.code, vesk.VESK_E_NO_SUCH_PORT)

    def test_description_escapes_are_undone(self):
        unescaped = self.vesk._unescaped
        for value, text in (
            (b"FT232R USB UART", "FT232R USB UART"),
            (b"a=b c", "a=b c"),
            (b"tab\\there\\nline\\r", "tab\there\nline\r"),
            (b"back\\\\slash\\\\t", "back\\slash\\t"),
            (b"ctl\\x01\\x7F", "ctl\x01\x7f"),
            (b"\xc3\xa9t\xc3\xa9", "\u00e9t\u00e9"),
            (b"raw\\xff", "raw\udcff"),
            (b"not hex \\xZZ, cut \\x4", "not hex \\xZZ, cut \\x4"),
            (b"ends in \\", "ends in \\"),
        ):
            self.assertEqual(unescaped(value), text, value)

    def test_codes_are_the_headers(self):
        with open(HEADER, encoding="utf-8") as file:
            header = file.read()
        codes = dict(re.findall(r"^\s*(VESK_(?:OK|E_\w+))\s*=\s*(-?\d+)", header, re.M))
        self.assertIn("VESK_E_UNCONFIRMED", codes)
        for name, value in codes.items():
            self.assertEqual(getattr(self.vesk, name, None), int(value), name)
        for name, value in re.findall(r"^#define\s+(VESK_(?:SERIAL|VERSION)_MAX)\s+(\d+)", header, re.M):
            self.assertEqual(getattr(self.vesk, name), int(value), name)

    def test_example_finds_the_library_beside_itself(self):
        folder = tempfile.mkdtemp(prefix="vesk-kit-example-")
        try:
            for name in ("vesk.py", "example.py"):
                shutil.copy(os.path.join(KIT_PYTHON, name), folder)
            shutil.copy(os.environ["VESK_LIBRARY"], os.path.join(folder, "libveskLibrary.so"))
            # Strict UTF-8 output, as Python writes in a UTF-8 locale other than C.
            environment = dict(os.environ, VESK_PORT_DIR=self.folder, PYTHONIOENCODING="utf-8")
            del environment["VESK_LIBRARY"]

            def example(port):
                return subprocess.run([sys.executable, "example.py", port], cwd=folder, env=environment,
                                      capture_output=True, timeout=30)

            run = example(b"sim\xe9")
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.splitlines()
            # Listed as the bytes that name it, so the line can be given back.
            self.assertIn(b"kitsim", lines[0])
            self.assertIn(b"sim\xe9", lines[0])
            # Then each port with its description, and the device.
            target = os.fsencode(os.path.realpath(os.path.join(self.folder, "kitsim")))
            self.assertIn(b"  kitsim: desc=virtual port, location=" + target, lines[1:3])
            self.assertEqual(len([line for line in lines if line.startswith(b"  ")]), 2)
            self.assertEqual(lines[3:], [b"position: 8", b"firmware: FW 2.7.2", b"serial: PY-0002"])
            missing = example("nosuchport")
            self.assertEqual(missing.returncode, 1)
            self.assertIn(b"no such serial port (-2)", missing.stderr)
        finally:
            shutil.rmtree(folder)

if __name__ == "__main__":
    unittest.main()
