"""kit/make-reference.py: the reference it makes from veskLibrary.h, and the
headers it refuses.

Run: python3 tests/kit/test_make_reference.py -v (from anywhere).
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "kit", "make-reference.py")
HEADER = os.path.join(ROOT, "devlib", "veskLibrary.h")
MAP = os.path.join(ROOT, "devlib", "veskLibrary.map")

# A header of two functions and three codes, one code's comment wrapped as
# clang-format wraps a long one.
SMALL_HEADER = textwrap.dedent("""\
    enum {
        VESK_OK = 0,
        VESK_E_BAD_ARGUMENT = -1, /* null pointer */
        VESK_E_FRAME_IN_VALUE
        = -15 /* a value holding a whole frame,
                 which the device would take as a request */
    };
    #define VESK_SERIAL_MAX 31

    /* Stores a value.
     * Returns: 0, once stored.
     * Errors: VESK_E_BAD_ARGUMENT (bytes null (or empty), count < 0),
     *     VESK_E_FRAME_IN_VALUE. */
    VESK_API int32_t store(const char *bytes, int32_t count);

    /* A text.
     * Returns: the text, never null.
     * Errors: none. */
    VESK_API const char *text(int32_t code);
    """)
SMALL_MAP = "{\n    global:\n        store;\n        text;\n    local:\n        *;\n};\n"


def run(header_text, map_text):
    """The script's exit code, its error output and the reference it wrote."""
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("h.h", "m.map", "reference.md")]
        for path, text in zip(paths, (header_text, map_text)):
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        done = subprocess.run([sys.executable, SCRIPT] + paths, capture_output=True, text=True)
        output = ""
        if os.path.exists(paths[2]):
            with open(paths[2], encoding="utf-8") as file:
                output = file.read()
        return done.returncode, done.stderr, output


def section(reference, name):
    return reference.split("### %s\n" % name, 1)[1].split("\n### ", 1)[0].split("\n## ", 1)[0]


class TheLibraryHeader(unittest.TestCase):
    def setUp(self):
        with open(HEADER, encoding="utf-8") as file:
            self.header = file.read()
        with open(MAP, encoding="utf-8") as file:
            self.map_text = file.read()

    def test_every_function_and_code(self):
        code, errors, reference = run(self.header, self.map_text)
        self.assertEqual(code, 0, errors)
        codes = re.findall(r"\b(VESK_(?:OK|E_\w+))\s*=\s*(-?\d+)", self.header)
        self.assertGreater(len(codes), 10)
        for name, value in codes:
            self.assertRegex(reference, r"\n\| %s \| `%s` \| \S" % (value, name))
        functions = re.findall(r"^\s+(\w+);$", self.map_text, re.M)
        for name in functions:
            with self.subTest(function=name):
                text = section(reference, name)
                self.assertRegex(text, r"\*\*Returns:\*\* \S")
                self.assertRegex(text, r"\*\*Errors:\*\*")
                # The fixed lines are not repeated in the prose.
                self.assertNotIn("Returns:", text.split("**Returns:**")[0])


class SmallHeader(unittest.TestCase):
    def test_fields_and_codes(self):
        code, errors, reference = run(SMALL_HEADER, SMALL_MAP)
        self.assertEqual(code, 0, errors)
        store = section(reference, "store")
        self.assertIn("\nStores a value.\n", store)
        self.assertIn("**Returns:** 0, once stored.", store)
        # A note of its own, else the code's meaning; continuation lines joined.
        self.assertIn("- `VESK_E_BAD_ARGUMENT` (-1): bytes null (or empty), count < 0\n", store)
        self.assertIn(
            "- `VESK_E_FRAME_IN_VALUE` (-15): a value holding a whole frame, "
            "which the device would take as a request\n", store)
        self.assertIn("**Errors:** none.", section(reference, "text"))
        self.assertIn("| -15 | `VESK_E_FRAME_IN_VALUE` | a value holding a whole frame, which the device "
                      "would take as a request | `store` |", reference)
        self.assertIn("| -1 | `VESK_E_BAD_ARGUMENT` | null pointer | `store` |", reference)
        self.assertIn("| `VESK_SERIAL_MAX` | 31 |", reference)


class Refused(unittest.TestCase):
    CASES = [
        # name, what replaces the store function's comment, map, words the failure names
        ("no Errors line", " * Returns: 0.", SMALL_MAP, ["store", "Errors:"]),
        ("no Returns line", " * Errors: none.", SMALL_MAP, ["store", "Returns:"]),
        ("Errors before Returns", " * Errors: none.\n * Returns: 0.", SMALL_MAP, ["store"]),
        ("unknown code", " * Returns: 0.\n * Errors: VESK_E_NOPE.", SMALL_MAP, ["store", "VESK_E_NOPE"]),
        ("prose, not a code", " * Returns: 0.\n * Errors: any failure.", SMALL_MAP, ["store", "any failure"]),
        ("code twice", " * Returns: 0.\n * Errors: VESK_E_BAD_ARGUMENT, VESK_E_BAD_ARGUMENT.", SMALL_MAP,
         ["store", "twice"]),
        ("unindented text after the fields", " * Returns: 0.\n * Errors: none.\n * More.", SMALL_MAP,
         ["store", "indented"]),
        ("map lists another function", None, SMALL_MAP.replace("text;", "other;"), ["veskLibrary.map", "other"]),
    ]

    def test_refused(self):
        fixed = " * Returns: 0, once stored.\n * Errors: VESK_E_BAD_ARGUMENT (bytes null (or empty), count < 0),\n" \
                " *     VESK_E_FRAME_IN_VALUE."
        self.assertIn(fixed, SMALL_HEADER)
        for name, fields, map_text, words in self.CASES:
            with self.subTest(name):
                header = SMALL_HEADER if fields is None else SMALL_HEADER.replace(fixed, fields)
                code, errors, reference = run(header, map_text)
                self.assertNotEqual(code, 0)
                self.assertEqual(reference, "")
                for word in words:
                    self.assertIn(word, errors)


if __name__ == "__main__":
    unittest.main()
