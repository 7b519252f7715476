#!/usr/bin/env python3
"""Writes the kit's function and error-code reference from veskLibrary.h.

Usage: make-reference.py HEADER MAP OUTPUT

The reference is made from the header's own declarations and comments, so it
cannot say other than the header. Each function's comment ends with two fixed
lines, continued on lines indented further:

    Returns: what the function gives on success.
    Errors: VESK_E_A (what it means here), VESK_E_B, ...   (or "none")

Every name under Errors must be one of the header's codes. The functions the
header exports must be exactly the names of the version script (MAP), from
which the module-definition file is made. Otherwise this fails and says where.
"""

import re
import sys

FIELDS = ("Returns", "Errors")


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


def comment_lines(comment):
    body = comment[2:-2]
    return [re.sub(r"^\s*\* ?", "", line).rstrip() for line in body.splitlines()]


def split_comment(name, comment):
    """The prose before the fixed lines, and the text of each fixed line."""
    prose, fields, current = [], {}, None
    for line in comment_lines(comment):
        field = re.match(r"(%s):\s*(.*)" % "|".join(FIELDS), line)
        if field:
            current = field.group(1)
            if current in fields:
                sys.exit("%s: '%s:' twice" % (name, current))
            fields[current] = [field.group(2)]
        elif current and line[:1].isspace():
            fields[current].append(line.strip())
        elif current:
            sys.exit("%s: text after '%s:' that is not indented as its continuation" % (name, current))
        elif line.strip():
            prose.append(line.strip())
    if list(fields) != list(FIELDS):
        sys.exit("%s: the comment must end with 'Returns:' and then 'Errors:'" % name)
    return " ".join(prose), {key: " ".join(value) for key, value in fields.items()}


def split_top_level(text):
    """Splits at the commas outside parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [part.strip() for part in parts]


def parse_errors(name, text, codes):
    """The (code, note) pairs of an Errors line; note is empty when none is given."""
    text = text.rstrip(".").strip()
    if text == "none":
        return []
    errors = []
    for item in split_top_level(text):
        entry = re.fullmatch(r"(VESK_E_\w+)(?:\s*\((.*)\))?", item, re.S)
        if not entry or entry.group(1) not in codes:
            sys.exit("%s: '%s' under 'Errors:' is not one of the header's codes" % (name, item))
        errors.append((entry.group(1), entry.group(2) or ""))
    if len({code for code, _ in errors}) != len(errors):
        sys.exit("%s: a code named twice under 'Errors:'" % name)
    return errors


def parse_codes(header):
    """The error codes in their order: name, value and meaning (comments may wrap)."""
    enum = re.search(r"enum\s*\{(.*?)\};", header, re.S)
    if not enum:
        sys.exit("veskLibrary.h has no enum of error codes")
    items = re.findall(r"(VESK_(?:OK|E_\w+))\s*=\s*(-?\d+)\s*,?\s*(?:/\*(.*?)\*/)?", enum.group(1), re.S)
    return [(name, value, " ".join(meaning.split())) for name, value, meaning in items]


def function_section(name, prototype, prose, fields, errors, codes):
    out = ["### %s" % name, "", "```c", " ".join(prototype.split()) + ";", "```", ""]
    if prose:
        out += [prose, ""]
    out += ["**Returns:** %s" % fields["Returns"], ""]
    if not errors:
        out += ["**Errors:** none.", ""]
        return out
    out += ["**Errors:**", ""]
    for code, note in errors:
        value, meaning = codes[code]
        out.append("- `%s` (%s): %s" % (code, value, note or meaning))
    return out + [""]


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
    code_list = parse_codes(header)
    codes = {name: (value, meaning) for name, value, meaning in code_list}
    limits = re.findall(r"^#define\s+(VESK_\w+)\s+(\d+)", header, re.M)

    sections, given_by = [], {}
    for comment, prototype, name in functions:
        prose, fields = split_comment(name, comment)
        errors = parse_errors(name, fields["Errors"], codes)
        for code, _ in errors:
            given_by.setdefault(code, []).append(name)
        sections += function_section(name, prototype, prose, fields, errors, codes)

    out = ["# veskLibrary: functions and error codes", ""]
    out.append("Made from `include/veskLibrary.h`; the header's own comments say more")
    out.append("(timing, threads, texts and buffers). Every function returns 0 or a positive")
    out.append("value on success and a negative error code on failure.")
    out += ["", "## Functions", ""] + sections
    out += ["## Error codes", "", "| code | name | meaning | given by |", "|---:|---|---|---|"]
    for name, value, meaning in code_list:
        callers = ", ".join("`%s`" % caller for caller in given_by.get(name, []))
        out.append("| %s | `%s` | %s | %s |" % (value, name, meaning or "success", callers))
    out += ["", "`veskErrorText(code)` gives the library's short English text for each.", ""]
    out += ["## Limits and timing", "", "| name | value |", "|---|---:|"]
    out += ["| `%s` | %s |" % (name, value) for name, value in limits]
    out.append("")
    open(output_path, "w", encoding="utf-8").write("\n".join(out))


if __name__ == "__main__":
    main()
