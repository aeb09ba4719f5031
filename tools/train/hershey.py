"""The Hershey stroke fonts of Debian's hershey-fonts-data (.jhf files), drawn with a pen.

A .jhf glyph is a record: a 5-character number, a 3-character count of coordinate pairs, then
that many pairs of characters, each coordinate its character's code minus that of "R"; the first
pair is the glyph's left and right edge, the pair " R" lifts the pen. A record may run on over
several lines. The files used here hold the 95 printable ASCII characters from the space on, one
record each, in that order.
"""
import os

from PIL import Image, ImageDraw

import strokes

FOLDER = "/usr/share/hershey-fonts"
_cache = {}


def parse(text):
    """[(left, right, strokes)] of the records in text, strokes as lists of (x, y); y grows
    downwards. Raises ValueError on a record that ends early or holds a bad count."""
    body = text.replace("\r", "")
    glyphs = []
    i = 0
    n = len(body)
    while i < n:
        if body[i] == "\n":
            i += 1
            continue
        head = body[i:i + 8]
        if len(head) < 8 or not head[5:8].strip().isdigit():
            raise ValueError("hershey: a record without its count at character %d" % i)
        count = int(head[5:8])
        i += 8
        chars = []
        while len(chars) < 2 * count:
            if i >= n:
                raise ValueError("hershey: a record ends before its %d pairs" % count)
            if body[i] != "\n":
                chars.append(body[i])
            i += 1
        if count < 1:
            raise ValueError("hershey: a record without its edges")
        pairs = [(chars[2 * k], chars[2 * k + 1]) for k in range(count)]
        left, right = ord(pairs[0][0]) - ord("R"), ord(pairs[0][1]) - ord("R")
        out, cur = [], []
        for a, b in pairs[1:]:
            if (a, b) == (" ", "R"):
                if cur:
                    out.append(cur)
                cur = []
            else:
                cur.append((ord(a) - ord("R"), ord(b) - ord("R")))
        if cur:
            out.append(cur)
        glyphs.append((left, right, out))
    return glyphs


def load(path):
    """{character: (left, right, strokes)} of an ASCII .jhf file."""
    if path not in _cache:
        if not os.path.exists(path):
            raise SystemExit("english: %s is missing (run scripts/setup-training: package hershey-fonts-data)" % path)
        with open(path, encoding="latin-1") as f:
            glyphs = parse(f.read())
        _cache[path] = {chr(32 + k): g for k, g in enumerate(glyphs[:95])}
    return _cache[path]


# Glyph units from the top of an ascender to the bottom of a descender, about a font's size.
EM = 32.0


def picture(path, text, size, pen):
    """The text in the face at about `size` pixels a font size, drawn with a round pen `pen`
    pixels wide, as white ink on black with a margin of half the size; None when the face draws
    nothing for it."""
    font = load(path)
    scale = size / EM
    placed, x = [], 0.0
    for ch in text:
        if ch not in font:
            return None
        left, right, glyph = font[ch]
        placed.extend([[(x + (gx - left) * scale, gy * scale) for gx, gy in s] for s in glyph])
        x += (right - left) * scale
    points = [p for s in placed for p in s]
    if not points:
        return None
    x0, y0 = min(p[0] for p in points), min(p[1] for p in points)
    x1, y1 = max(p[0] for p in points), max(p[1] for p in points)
    pad = size // 2 + int(pen)
    img = Image.new("L", (int(x1 - x0) + 2 * pad + 1, int(y1 - y0) + 2 * pad + 1), 0)
    dr = ImageDraw.Draw(img)
    for s in placed:
        strokes.pen_line(dr, [(px - x0 + pad, py - y0 + pad) for px, py in s], pen)
    return img
