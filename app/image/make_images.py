#!/usr/bin/env python3
"""Draws the window's PNG images.

The PNGs are committed, so the build never runs this; run it by hand after
changing a drawing:  python3 make_images.py [output folder]

Plain Python only (zlib + struct), so the exact PNG formats the style sheet
was made for can be written: palette images with a tRNS chunk where asked
for, RGBA elsewhere.  Shapes are antialiased by supersampling.
"""

import math
import os
import struct
import sys
import zlib

SS = 8  # supersampling per axis

WHITE = (255, 255, 255)
TITLE_GRAY = (0xD6, 0xD6, 0xD6)
DARK = (0x2A, 0x2A, 0x2A)
GREEN = (50, 177, 108)


# ---------------------------------------------------------------- PNG output


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _png(width, height, bit_depth, color_type, rows, extra_chunks=()):
    raw = b"".join(b"\x00" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))
    for kind, data in extra_chunks:
        out += _chunk(kind, data)
    out += _chunk(b"IDAT", zlib.compress(raw, 9))
    out += _chunk(b"IEND", b"")
    return out


def write_rgba(path, width, height, pixels):
    """pixels: list of rows of (r, g, b, a)."""
    rows = [bytes(c for px in row for c in px) for row in pixels]
    with open(path, "wb") as f:
        f.write(_png(width, height, 8, 6, rows))


def write_palette_alpha(path, width, height, rgb, alpha, levels=32):
    """8-bit palette image of one colour at a few opacity levels.

    Index 0 is fully transparent; the others are rgb at rising opacity."""
    palette = [(0, 0, 0)] + [rgb] * (levels - 1)
    trns = [round(255 * i / (levels - 1)) for i in range(levels)]
    rows = []
    for row in alpha:
        rows.append(bytes(round(a / 255 * (levels - 1)) for a in row))
    chunks = [
        (b"PLTE", bytes(c for p in palette for c in p)),
        (b"tRNS", bytes(trns)),
    ]
    with open(path, "wb") as f:
        f.write(_png(width, height, 8, 3, rows, chunks))


def write_palette_1bit(path, width, height, rgb, mask):
    """1-bit palette image: index 0 transparent, index 1 = rgb."""
    rows = []
    for row in mask:
        bits = bytearray((width + 7) // 8)
        for x, on in enumerate(row):
            if on:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    chunks = [(b"PLTE", bytes((0, 0, 0) + rgb)), (b"tRNS", b"\x00")]
    with open(path, "wb") as f:
        f.write(_png(width, height, 1, 3, rows, chunks))


# ---------------------------------------------------------------- rasterising


def coverage(width, height, inside):
    """Alpha 0..255 per pixel: share of subsamples for which inside(x, y) holds."""
    out = []
    for py in range(height):
        row = []
        for px in range(width):
            hits = 0
            for sy in range(SS):
                y = py + (sy + 0.5) / SS
                for sx in range(SS):
                    if inside(px + (sx + 0.5) / SS, y):
                        hits += 1
            row.append(round(255 * hits / (SS * SS)))
        out.append(row)
    return out


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def strokes(segments, half_width):
    """Inside test for a set of round-capped strokes."""

    def inside(x, y):
        return any(seg_dist(x, y, *s) <= half_width for s in segments)

    return inside


def square_strokes(segments, half_width):
    """Inside test for butt-capped strokes with square joins (axis-aligned or not)."""

    def inside(x, y):
        for ax, ay, bx, by in segments:
            dx, dy = bx - ax, by - ay
            length = math.hypot(dx, dy)
            ux, uy = dx / length, dy / length
            along = (x - ax) * ux + (y - ay) * uy
            across = abs(-(x - ax) * uy + (y - ay) * ux)
            if -half_width <= along <= length + half_width and across <= half_width:
                return True
        return False

    return inside


def rgba_from(alpha, rgb):
    return [[rgb + (a,) for a in row] for row in alpha]


# ---------------------------------------------------------------- drawings


def title(out):
    # "VESK" in geometric strokes, 125 x 28, left-aligned like a logo.
    w, h, hw = 125, 28, 1.6
    top, bottom, mid = 5.0, 23.0, 14.0
    segs = []
    # V
    segs += [(6, top, 14, bottom), (14, bottom, 22, top)]
    # E
    segs += [(30, top, 30, bottom), (30, top, 42, top), (30, mid, 40, mid), (30, bottom, 42, bottom)]
    # S (built from straight parts with rounded corners by the round caps)
    segs += [
        (62, top + 1, 59, top), (59, top, 53, top), (53, top, 50, top + 3), (50, top + 3, 50, mid - 3),
        (50, mid - 3, 53, mid), (53, mid, 59, mid), (59, mid, 62, mid + 3), (62, mid + 3, 62, bottom - 3),
        (62, bottom - 3, 59, bottom), (59, bottom, 53, bottom), (53, bottom, 50, bottom - 1),
    ]
    # K
    segs += [(70, top, 70, bottom), (70, mid + 1, 81, top), (74, mid - 2, 82, bottom)]
    # a thin underline rule to the right, the panel's brand stroke
    rule = [(90, bottom, 119, bottom)]
    letters = strokes(segs, hw)
    line = strokes(rule, 0.9)
    alpha = coverage(w, h, lambda x, y: letters(x, y) or line(x, y))
    write_palette_alpha(os.path.join(out, "title.png"), w, h, TITLE_GRAY, alpha)


def min_size(out):
    w = h = 40
    # 16 x 4 bar at the centre, pixel-exact
    mask = [[12 <= x < 28 and 18 <= y < 22 for x in range(w)] for y in range(h)]
    write_palette_1bit(os.path.join(out, "minSize.png"), w, h, WHITE, mask)


def close(out):
    w = h = 40
    inside = square_strokes([(12.5, 12.5, 27.5, 27.5), (27.5, 12.5, 12.5, 27.5)], 1.1)
    alpha = coverage(w, h, inside)
    write_palette_alpha(os.path.join(out, "close.png"), w, h, WHITE, alpha)


def refresh(out):
    w, h = 22, 27
    cx, cy, r, hw = 11.0, 14.5, 7.0, 1.4
    gap_from, gap_to = math.radians(-75), math.radians(-20)  # open sector top right

    def arc(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > hw:
            return False
        a = math.atan2(y - cy, x - cx)
        return not (gap_from <= a <= gap_to)

    # arrow head at the arc end just after the gap (clockwise travel), pointing along the arc
    end = gap_from
    ex, ey = cx + r * math.cos(end), cy + r * math.sin(end)
    tx, ty = -math.sin(end), math.cos(end)  # tangent direction of rising angle
    nx, ny = math.cos(end), math.sin(end)
    tip = (ex - tx * 4.5, ey - ty * 4.5)
    b1 = (ex + nx * 4.0 + tx * 1.0, ey + ny * 4.0 + ty * 1.0)
    b2 = (ex - nx * 4.0 + tx * 1.0, ey - ny * 4.0 + ty * 1.0)

    def in_triangle(x, y):
        def side(p, q):
            return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

        s1, s2, s3 = side(tip, b1), side(b1, b2), side(b2, tip)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    alpha = coverage(w, h, lambda x, y: arc(x, y) or in_triangle(x, y))
    write_rgba(os.path.join(out, "refresh.png"), w, h, rgba_from(alpha, WHITE))


def down_arrow(out):
    w, h = 30, 60
    inside = strokes([(8, 40, 15, 47), (15, 47, 22, 40)], 1.6)
    alpha = coverage(w, h, inside)
    write_rgba(os.path.join(out, "downArrow.png"), w, h, rgba_from(alpha, WHITE))


def pot(out, name, rgb):
    w = h = 30
    alpha = coverage(w, h, lambda x, y: math.hypot(x - 15, y - 15) <= 14.0)
    write_rgba(os.path.join(out, name), w, h, rgba_from(alpha, rgb))


def radio(out, name, checked):
    w = h = 31
    c = 15.5
    pixels = []
    for py in range(h):
        row = []
        for px in range(w):
            # accumulate colour over subsamples (premultiplied), then un-premultiply
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                y = py + (sy + 0.5) / SS
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    d = math.hypot(x - c, y - c)
                    if d > 14.5:
                        continue
                    if d > 12.5:
                        col = WHITE
                    elif checked and d <= 6.5:
                        col = GREEN
                    else:
                        col = DARK
                    acc[0] += col[0]
                    acc[1] += col[1]
                    acc[2] += col[2]
                    acc[3] += 1
            n = acc[3]
            if n == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                            round(255 * n / (SS * SS))))
        pixels.append(row)
    write_rgba(os.path.join(out, name), w, h, pixels)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    title(out)
    min_size(out)
    close(out)
    refresh(out)
    down_arrow(out)
    pot(out, "grayPot.png", (0x80, 0x80, 0x80))
    pot(out, "greenPot.png", GREEN)
    pot(out, "yellowPot.png", (0xFF, 0xF2, 0x00))
    pot(out, "redPot.png", (0xED, 0x1C, 0x24))
    radio(out, "radioChecked.png", True)
    radio(out, "radioUnchecked.png", False)


if __name__ == "__main__":
    main()
