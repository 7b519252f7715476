#!/usr/bin/env python3
"""Every message the windows can show has its row in the manual's message
table, in both parts: the Chinese text in the Chinese part, the English
catalogue's text (or the Chinese one, where the window keeps it) in the
English part. The messages are read from the sources, so a new one cannot be
left out of the manual.

Usage: check_manual_messages.py APP_SOURCE_DIR CATALOGUE.ts MANUAL.html
"""
import html
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

# What puts a message on the main window's or the service window's message line
# (showNotice: the start-up and trace notices, which may wait for the line).
SHOWN_BY = re.compile(
    r"(?:slot_showMsg|showNotice|label_message->setText|label_msg->setText)\((.*?)\);"
    # A reconnection's result, kept to protect it on the line, then shown.
    r"|m_reconnectResult\s*=\s*(.*?);", re.S)
LITERAL = re.compile(r'(?:\btr|QStringLiteral)\("((?:[^"\\]|\\.)*)"\)')


def messages(app_dir):
    found = set()
    for source in sorted(pathlib.Path(app_dir).rglob("*.cpp")):
        for call in SHOWN_BY.finditer(source.read_text(encoding="utf-8")):
            found.update(LITERAL.findall(call.group(1) or call.group(2)))
    return found


def catalogue(path):
    return {
        m.findtext("source"): m.findtext("translation")
        for m in ET.parse(path).getroot().iter("message")
    }


def table_cells(part):
    """The text of the first cells of the part's table rows, without markup or spaces."""
    cells = re.findall(r"<tr><td>(.*?)</td>", part, re.S)
    return [re.sub(r"\s+", "", html.unescape(re.sub(r"<[^>]+>", "", c))) for c in cells]


def key(text):
    # "读取失败:%1" is listed as "读取失败:代码" / "读取失败:code".
    return re.sub(r"\s+", "", text.split("%1")[0])


def main():
    app_dir, ts, manual = sys.argv[1:4]
    shown = messages(app_dir)
    if len(shown) < 10:
        print(f"FAIL: only {len(shown)} messages found in {app_dir}: the pattern no longer fits")
        return 1
    english = catalogue(ts)
    text = pathlib.Path(manual).read_text(encoding="utf-8")
    parts = re.split(r"<h1[ >]", text)
    if len(parts) != 3:
        print("FAIL: the manual does not have its two parts")
        return 1
    chinese_rows, english_rows = table_cells(parts[1]), table_cells(parts[2])
    failures = 0
    for message in sorted(shown):
        wanted = {"Chinese": (key(message), chinese_rows),
                  "English": (key(english.get(message) or message), english_rows)}
        for part, (words, rows) in wanted.items():
            if not any(row.startswith(words) for row in rows):
                print(f'FAIL: the {part} message table has no row for "{words}"')
                failures += 1
    if failures:
        print(f"{failures} failure(s)")
        return 1
    print(f"all {len(shown)} messages of the windows are in both message tables")
    return 0


if __name__ == "__main__":
    sys.exit(main())
