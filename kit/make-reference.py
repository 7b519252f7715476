#!/usr/bin/env python3
"""Writes the kit's function and error-code reference from veskLibrary.h.

Usage: make-reference.py HEADER MAP OUTPUT

The reference is made from the header's own declarations and comments, so it
cannot say other than the header. The functions the header exports must be
exactly the names of the version script (MAP), from which the module-definition
file is made: otherwise this fails and names the difference.
"""

import re
import sys


def exported_names(map_text):
    names, in_global = [], False
    for line in map_text.splitlines():
        line = line.strip()
        if line.startswith("global:"):
            in_global = True
        elif line.startswith("local:"):
            in_global = False
        elif in_global and re.fullmatch(r"[A-Za-z_]\w*;", line):
            names.append(line[:-1])
    return names


def comment_text(comment):
    lines = [re.sub(r"^\s*\*? ?", "", line) for line in comment.strip("/*").splitlines()]
    return " ".join(line.strip() for line in lines if line.strip())


def main():
    header_path, map_path, output_path = sys.argv[1:4]
    header = open(header_path, encoding="utf-8").read()
    wanted = exported_names(open(map_path, encoding="utf-8").read())

    functions = re.findall(r"(/\*(?:(?!\*/).)*\*/)\s*VESK_API\s+([^;]*?\b(\w+)\s*\([^)]*\));", header, re.S)
    declared = [name for _, _, name in functions]
    if sorted(declared) != sorted(wanted):
        sys.exit(
            "veskLibrary.h exports %s, but veskLibrary.map lists %s"
            % (" ".join(sorted(declared)), " ".join(sorted(wanted)))
        )
    codes = re.findall(r"^[ \t]*(VESK_(?:OK|E_\w+))[ \t]*=[ \t]*(-?\d+),?[ \t]*(?:/\*[ \t]*(.*?)[ \t]*\*/)?", header, re.M)
    limits = re.findall(r"^#define\s+(VESK_\w+)\s+(\d+)", header, re.M)

    out = ["# veskLibrary: functions and error codes", ""]
    out.append("Made from `include/veskLibrary.h`; the header's own comments say more")
    out.append("(timing, threads, texts and buffers). Every function returns 0 or a positive")
    out.append("value on success and a negative error code on failure.")
    out += ["", "## Functions", ""]
    for comment, prototype, name in functions:
        out += ["### %s" % name, "", "```c", " ".join(prototype.split()) + ";", "```", "", comment_text(comment), ""]
    out += ["## Error codes", "", "| code | name | meaning |", "|---:|---|---|"]
    for name, value, meaning in codes:
        out.append("| %s | `%s` | %s |" % (value, name, meaning or "success"))
    out += ["", "`veskErrorText(code)` gives the library's short English text for each.", ""]
    out += ["## Limits and timing", "", "| name | value |", "|---|---:|"]
    out += ["| `%s` | %s |" % (name, value) for name, value in limits]
    out.append("")
    open(output_path, "w", encoding="utf-8").write("\n".join(out))


if __name__ == "__main__":
    main()
