#!/usr/bin/env python3
"""Writes the program's font.ttf: the glyphs the program can show, cut from a
larger font.

Every character of the given source files goes in (the program's texts are in
them, with the form files and the catalogue, so a new text brings its glyphs
along), with printable ASCII and Latin-1 for what devices and ports report.
Text a device sends beyond that is drawn from the system's fonts by Qt's usual
fallback. Outlines, hinting, names and OpenType layout stay as in the source
font, so the glyphs that are kept look exactly as before.

Usage: fontsubset.py SOURCE_FONT FACE OUTPUT TEXT_FILE...
"""
import sys
import xml.etree.ElementTree as ElementTree

from fontTools import subset

# Printable ASCII and Latin-1: port names, versions, serial numbers, the
# position's digits and sign, whatever a device answers in Western text.
ALWAYS = [chr(c) for c in range(0x20, 0x7F)] + [chr(c) for c in range(0xA0, 0x100)]

# FreeType's auto-hinter, which hints the glyphs on Linux, measures a font's
# stems and heights on these ideographs (its reference and blue-zone
# characters): without them it measures the subset differently from the whole
# font, and every Chinese glyph comes out a little different.
AUTOHINTER_REFERENCE = (
    "田囗"
    "他们你來們到和地对對就席我时時會来為能舰說说这這齊"
    "军同已愿既星是景民照现現理用置要軍那配里開雷露面顾"
    "个为人以個大有主些因它想意生當看着者自著裡过还进進過道還"
)


def characters(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = set(text)
    # Form and catalogue files may spell a character as an XML reference.
    if path.endswith((".ui", ".ts")):
        for node in ElementTree.fromstring(text.encode("utf-8")).iter():
            for part in (node.text, node.tail, *node.attrib.values()):
                found.update(part or "")
    return found


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    source, face, output, texts = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    wanted = set(ALWAYS) | set(AUTOHINTER_REFERENCE)
    for path in texts:
        wanted |= characters(path)
    wanted = {c for c in wanted if c.isprintable() or c == "\u3000"}

    options = subset.Options()
    options.font_number = face
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.legacy_kern = True
    options.notdef_outline = True
    options.hinting = True
    # The font keeps claiming the scripts it was made for, so Qt and the
    # system pick it for the same texts as the full font.
    options.prune_unicode_ranges = False
    options.recalc_timestamp = False

    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(ord(c) for c in wanted))
    subsetter.subset(font)
    subset.save_font(font, output, options)
    font.close()


if __name__ == "__main__":
    main()
