"""Sample pictures drawn from fonts, as the segmentation would cut them, prepared by the C++
chain the judges use (`nnkit prep --net NET --clean --batch`).

Every picture is drawn from its own seeded generator, so the same seed gives the same samples
whatever the number of worker processes.
"""
import math
import os
import shutil
import subprocess
import tempfile
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

import fonts
import strokes

# The training hand widens letters too, with the wider forms of strokes.py, pens of other widths
# and turns up to the digits' straightening limit: letters turned 20-45 degrees read far better,
# the held-out fonts about as well. TRAIN_WIDE_LETTERS=0 draws the letters of the earlier files.
WIDE_LETTERS = os.environ.get("TRAIN_WIDE_LETTERS", "1") == "1"

_font_cache = {}
NO_ALTERNATES = ["-calt"]


def _font(path, size):
    key = (path, size)
    if key not in _font_cache:
        if len(_font_cache) > 400:
            _font_cache.clear()
        _font_cache[key] = ImageFont.truetype(path, size)
    return _font_cache[key]


def _ink_box(a):
    ys, xs = np.nonzero(a > 40)
    if len(xs) == 0:
        return None
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def _pen_width(a):
    """The font's stroke width: the middle length of the ink's runs along the rows."""
    runs = []
    for row in a > 128:
        d = np.diff(np.concatenate(([0], row.astype(np.int8), [0])))
        starts, stops = np.nonzero(d == 1)[0], np.nonzero(d == -1)[0]
        runs.extend(stops - starts)
    return max(2, int(np.median(runs))) if runs else 4


def _stroke(dr, points, w):
    """A pen line through points with round ends and joints."""
    for p, q in zip(points, points[1:]):
        dr.line([p, q], fill=255, width=w)
    for x, y in points:
        dr.ellipse([x - w / 2, y - w / 2, x + w / 2, y + w / 2], fill=255)


def _style(img, ch, size, pad, path, srng):
    """Training-only variation, drawn from srng alone: the held-out pictures, drawn without
    it, stay the same."""
    img = _forms(img, ch, size, pad, path, srng)
    if ch.isalpha():
        img = _hand(img, size, srng)
    return img


def _bend(a, amp, rng):
    """A smooth random displacement of up to amp pixels over a coarse grid of 3 to 5 points."""
    grid = int(rng.integers(3, 6))
    return displace(a, amp, rng, (grid, grid))


def displace(a, amp, rng, grid):
    """Each pixel taken from up to amp pixels away, by a displacement that is random on a coarse
    grid (rows, columns) and smooth between its points."""
    h, w = a.shape
    field = []
    for _ in range(2):
        coarse = Image.fromarray(rng.uniform(-amp, amp, grid).astype(np.float32), mode="F")
        field.append(np.asarray(coarse.resize((w, h), Image.BICUBIC), dtype=np.float32))
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    sx = np.clip(np.rint(xx + field[0]), 0, w - 1).astype(np.int64)
    sy = np.clip(np.rint(yy + field[1]), 0, h - 1).astype(np.int64)
    return a[sy, sx]


def _hand(img, size, srng):
    """Letters vary more between hands than digits: now and then a stronger bend of the
    strokes and a finer pen."""
    if srng.random() < 0.5:
        a = np.asarray(img, dtype=np.float32)
        amp = srng.uniform(0.03, 0.1) * size
        img = Image.fromarray(_bend(a, amp, srng).astype(np.uint8))
    if srng.random() < 0.2:
        thin = img.filter(ImageFilter.MinFilter(3))
        if np.count_nonzero(np.asarray(thin) > 128) > 0.5 * np.count_nonzero(np.asarray(img) > 128):
            img = thin
    return img


def _forms(img, ch, size, pad, path, srng):
    """Forms of a character that hands write but few training fonts draw: a flag or a foot on
    "1", an open "4", a single-storey "a" and "g" made of the face's own "o" and a stroke.
    Draws only from srng, so pictures without it stay as they were."""
    a = np.asarray(img)
    box = _ink_box(a)
    if box is None:
        return img
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    pen = _pen_width(a)
    if ch == "1" and srng.random() < 0.6:
        img = img.copy()
        dr = ImageDraw.Draw(img)
        top = np.nonzero(a[y0] > 128)[0]
        tx = float(top.mean()) if len(top) else (x0 + x1) / 2
        r = srng.random()
        if r < 0.75:
            # A flag down to the left, from a short tick to a long one, clearly steeper than the
            # level bar of a 7.
            length = h * srng.uniform(0.15, 0.6)
            angle = math.radians(srng.uniform(25, 65))
            # Now and then it meets the stem a little below the stem's top.
            jy = y0 + pen / 2 + (h * srng.uniform(0.03, 0.14) if srng.random() < 0.35 else 0)
            _stroke(dr, [(tx, jy), (tx - length * math.cos(angle), jy + length * math.sin(angle))], pen)
        if r > 0.5 or srng.random() < 0.25:
            # A foot across the bottom.
            bot = np.nonzero(a[y1 - 1] > 128)[0]
            bx = float(bot.mean()) if len(bot) else tx
            half = h * srng.uniform(0.12, 0.3)
            _stroke(dr, [(bx - half, y1 - pen / 2), (bx + half, y1 - pen / 2)], pen)
        return img
    if ch == "4" and srng.random() < 0.35:
        # The open "4": a short arm, the bar, and a stem that does not meet the arm at the top.
        img = Image.new("L", img.size, 0)
        dr = ImageDraw.Draw(img)
        j = lambda v: v * srng.uniform(0.9, 1.1)  # noqa: E731
        bar = y0 + h * srng.uniform(0.5, 0.7)
        ax = x0 + w * srng.uniform(0.05, 0.35)
        _stroke(dr, [(ax, y0 + j(h * 0.02)), (x0 + j(w * 0.04), bar), (x1 - j(w * 0.02), bar)], pen)
        sx = x0 + w * srng.uniform(0.55, 0.8)
        _stroke(dr, [(sx + w * srng.uniform(-0.05, 0.1), y0 + h * srng.uniform(0, 0.2)), (sx, y1 - pen / 2)], pen)
        return img
    if ch in "ag" and srng.random() < 0.4:
        # A single storey: the face's "o" with a stroke down its right side.
        font = _font(path, size)
        left, top, right, bottom = font.getbbox("o")
        if right <= left or bottom <= top:
            return img
        ow, oh = right - left, bottom - top
        out = Image.new("L", (ow + 2 * pad, oh + 2 * pad + (oh if ch == "g" else 0)), 0)
        dr = ImageDraw.Draw(out)
        dr.text((pad - left, pad - top), "o", font=font, fill=255)
        sx = pad + ow - pen / 2 - srng.uniform(0, 0.1) * ow
        sy = pad + pen / 2 + srng.uniform(-0.1, 0.1) * oh
        if ch == "a":
            end = pad + oh - pen / 2
            pts = [(sx, sy), (sx, end)]
            if srng.random() < 0.5:
                pts.append((sx + ow * srng.uniform(0.1, 0.3), end + srng.uniform(-0.1, 0.02) * oh))
        else:
            end = pad + oh * srng.uniform(1.5, 1.8)
            pts = [(sx, sy), (sx, end - oh * 0.2), (sx - ow * 0.3, end), (sx - ow * srng.uniform(0.6, 1.0), end - oh * 0.15)]
        _stroke(dr, pts, pen)
        return out
    return img


def text_picture(path, text, size):
    """The text in the face at size as white ink on black, with a margin of half the size, or
    None when the face draws nothing for it."""
    return font_picture(_font(path, size), text, size // 2)


def font_picture(font, text, pad):
    """The text in a loaded font as white ink on black, with a margin of pad pixels, or None when
    the font draws nothing for it."""
    # Contextual alternates off: with them one script face writes a long s that reads as f.
    left, top, right, bottom = font.getbbox(text, features=NO_ALTERNATES)
    if right <= left or bottom <= top:
        return None
    img = Image.new("L", (right - left + 2 * pad, bottom - top + 2 * pad), 0)
    ImageDraw.Draw(img).text((pad - left, pad - top), text, font=font, fill=255, features=NO_ALTERNATES)
    return img


def draw(path, ch, rng, srng=None, trng=None):
    """One hand-written-looking picture of ch (uint8, ink darkness, 0 = paper) or None.

    srng, only for training, draws the hand-written forms of _style now and then; trng, only for
    training, the stronger hand of _finish for digits."""
    size = int(rng.integers(56, 96))
    img = text_picture(path, ch, size)
    if img is None:
        return None
    pad = size // 2
    if srng is not None:
        img = _style(img, ch, size, pad, path, srng)
    return _finish(img, ch, size, rng, trng)


def draw_pen(ch, rng, trng=None, turn=None):
    """A pen-path picture of ch (strokes.py), placed and damaged as draw does; with turn, turned
    by that many degrees instead of the hand's own turn."""
    img, size = strokes.picture(ch, rng, trng if trng is not None and WIDE_LETTERS and not ch.isdigit() else None)
    return _finish(img, ch, size, rng, trng, turn)


def other_pen(img, rng, finer):
    """A broader pen a quarter of the time, else a finer one up to the share finer of the time
    (where the finer pen keeps most of the ink)."""
    pen = rng.random()
    if pen < 0.25:
        img = img.filter(ImageFilter.MaxFilter(3 if rng.random() < 0.7 else 5))
    elif pen < finer:
        thin = img.filter(ImageFilter.MinFilter(3))
        if np.count_nonzero(np.asarray(thin) > 128) > 0.45 * np.count_nonzero(np.asarray(img) > 128):
            img = thin
    return img


def _finish(img, ch, size, rng, trng=None, fixed_turn=None):
    """The hand and the page on a drawn character: pen, slant, turn, width, bending, written size,
    ink, the cell around it and its remnants.

    trng (training only) gives digits a stronger hand on top: more slant, a wider or narrower
    hand, a stronger bend. With WIDE_LETTERS letters get that hand too, and further a pen of
    another width and a turn up to the digits' straightening limit (letters are read as written,
    not straightened). It draws from its own generator, so the held-out and validation pictures
    stay as they were, and without WIDE_LETTERS so does every letter sample."""
    strong = trng is not None and (ch.isdigit() or WIDE_LETTERS)
    letter = strong and not ch.isdigit()
    img = other_pen(img, rng, 0.4)
    if letter and trng.random() < 0.3:
        img = other_pen(img, trng, 0.7)

    # Slant and turn about the middle, and a hand that writes wider or narrower.
    w, h = img.size
    shear = rng.uniform(-0.3, 0.3)
    if strong and trng.random() < 0.5:
        shear += trng.uniform(-0.15, 0.2)
    img = img.transform((w, h), Image.AFFINE, (1, shear, -shear * h / 2, 0, 1, 0), resample=Image.BILINEAR)
    turn = rng.uniform(-12, 12)
    if strong and ch in "17":
        # The training hand turns a 7's bar to rise to the right, or a 1's lead-in to lie flatter,
        # by at most 5 degrees: turned further, the short bar of a narrow 7 slopes like a lead-in
        # and a long lead-in lies as level as a bar, and each class learns the other's shape.
        turn = (-12 if ch == "7" else -5) + (turn + 12) * 17 / 24
    if letter and trng.random() < 0.4:
        turn = float(np.clip(turn + trng.uniform(-33, 33), -45, 45))
    if fixed_turn is not None:
        turn = fixed_turn
    img = img.rotate(turn, resample=Image.BILINEAR, expand=True)
    w, h = img.size
    stretch = rng.uniform(0.8, 1.2)
    if strong and trng.random() < 0.5:
        stretch *= trng.uniform(0.8, 1.2)
    img = img.resize((max(1, int(w * stretch)), h), Image.BILINEAR)

    # Wobble and the hand's own shape: a smooth random displacement over a coarse grid, so
    # strokes bend, bowls open or close and parts move against each other a little.
    a = np.asarray(img, dtype=np.float32)
    amp = rng.uniform(0, 0.07) * size
    a = _bend(a, amp, rng)
    if strong and trng.random() < 0.35:
        a = _bend(a, trng.uniform(0.03, 0.1) * size, trng)

    box = _ink_box(a)
    if box is None:
        return None
    x0, y0, x1, y1 = box
    a = a[y0:y1, x0:x1]

    # Written size on the page: the cells of a 200-dpi sheet hold characters of about 20 to 70
    # pixels.
    gh = rng.uniform(20, 70) if ch not in fonts.SMALL or ch in "bdfhklt" else rng.uniform(14, 45)
    scale = gh / a.shape[0]
    if a.shape[1] * scale > 90:
        scale = 90 / a.shape[1]
    # The cell the segmentation cuts: S wide, S + 10 tall, the character somewhere inside.
    cell = inked_cell(a, scale, rng, 1.5, 10)

    extra = rng.random()
    if extra < 0.12:
        t = int(rng.integers(1, 3))
        v = rng.uniform(90, 200)
        side_ = rng.integers(0, 3)
        start, stop = sorted(rng.integers(0, max(cell.shape), 2))
        box_line(cell, side_, t, start, stop, v)
    elif extra < 0.24:
        speck(cell, rng, 3)
    return paper(cell, rng)


# The page around a written character or word, shared by the digit, letter, Hanzi and word
# samples. Each draws from rng in a fixed order, so a seed gives the same picture.

def inked_cell(a, scale, rng, spread, taller):
    """The ink a scaled by `scale`, with its ink level and pencil grain, at a random place in a
    float cell of side S = max(width, height) * (1.05 to spread) + 4, `taller` rows more, and at
    least two pixels more than the ink each way."""
    gw = max(1, int(round(a.shape[1] * scale)))
    gh = max(1, int(round(a.shape[0] * scale)))
    a = np.asarray(Image.fromarray(a.astype(np.uint8)).resize((gw, gh), Image.BILINEAR), dtype=np.float32)
    a = a * rng.uniform(0.45, 1.0) + (a > 0) * rng.normal(0, 12, a.shape)
    side = int(max(gw, gh) * rng.uniform(1.05, spread)) + 4
    cw, chh = max(side, gw + 2), max(side, gh + 2) + taller
    cell = np.zeros((chh, cw), np.float32)
    ox = int(rng.integers(0, cw - gw + 1))
    oy = int(rng.integers(0, chh - gh + 1))
    cell[oy:oy + gh, ox:ox + gw] = a
    return cell


def box_line(cell, side, t, start, stop, v):
    """A remnant of a box line, t pixels thick, along the bottom (side 0), left (1) or right (2)."""
    h, w = cell.shape
    if side == 0:
        cell[h - t:, start:stop] = v
    elif side == 1:
        cell[start:stop, :t] = v
    else:
        cell[start:stop, w - t:] = v


def speck(cell, rng, below):
    """A speck of dirt: a square of 1 to below - 1 pixels somewhere in the cell."""
    h, w = cell.shape
    r = int(rng.integers(1, below))
    y, x = int(rng.integers(0, h - r)), int(rng.integers(0, w - r))
    cell[y:y + r, x:x + r] = rng.uniform(100, 220)


def paper(cell, rng):
    """The cell as bytes, faint paper grey on about three in ten."""
    if rng.random() < 0.3:
        cell += rng.uniform(0, 25) * (rng.random(cell.shape) < 0.3)
    return np.clip(cell, 0, 255).astype(np.uint8)


def write_pgm(path, a):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (a.shape[1], a.shape[0]))
        f.write(a.tobytes())


def _make_chunk(job):
    """Draws one chunk of samples and prepares it; returns (prepared uint8 [n,128,128], labels)."""
    nnkit, net, items, seed, strong = job
    tmp = tempfile.mkdtemp(prefix="train-chunk-")
    try:
        labels = []
        n = 0
        for k, (path, ch, index) in enumerate(items):
            rng = np.random.default_rng([seed, index])
            srng = np.random.default_rng([seed, index, 1])
            trng = np.random.default_rng([seed, index, 2]) if strong else None
            pic = None
            while pic is None:
                pic = draw_pen(ch, rng, trng) if path == PEN else draw(path, ch, rng, srng, trng)
            write_pgm(os.path.join(tmp, "%06d.pgm" % k), pic)
            labels.append(fonts.label(net, ch))
            n += 1
        out = os.path.join(tmp, "prepared.bin")
        subprocess.run([nnkit, "prep", "--net", net, "--clean", "--batch", tmp, "--out", out], check=True)
        data = np.fromfile(out, np.uint8)
        if data.size != n * 128 * 128:
            raise SystemExit("train: nnkit prep gave %d bytes for %d pictures" % (data.size, n))
        return data.reshape(n, 128, 128), np.array(labels, np.int64)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# The source of the pen-path pictures in place of a font file.
PEN = "pen"


def _run(nnkit, net, items, seed, workers, strong, chunk=500):
    jobs = [(nnkit, net, items[i:i + chunk], seed, strong) for i in range(0, len(items), chunk)]
    with Pool(workers) as pool:
        parts = pool.map(_make_chunk, jobs)
    x = np.concatenate([p[0] for p in parts])
    y = np.concatenate([p[1] for p in parts])
    return x, y


def make(nnkit, net, table, per_face, seed, workers=2, more=None, strong=True):
    """Samples of every face of the table: per_face pictures of each character a face gives,
    more[ch] times as many of the characters hands write in the most forms. Also returns each
    picture's face number."""
    items, face = [], []
    for k, (path, chars) in enumerate(fonts.faces(table, net)):
        for ch in chars:
            for _ in range(int(round(per_face * (more or {}).get(ch, 1)))):
                items.append((path, ch, len(items)))
                face.append(k)
    x, y = _run(nnkit, net, items, seed, workers, strong)
    return x, y, np.array(face, np.int64)


def make_pen(nnkit, net, per_char, seed, workers=2, strong=True):
    """per_char pen-path pictures of every digit or small letter."""
    chars = fonts.DIGITS if net == "digit" else fonts.SMALL
    items = []
    for ch in chars:
        for _ in range(per_char):
            items.append((PEN, ch, len(items)))
    return _run(nnkit, net, items, seed, workers, strong)


def load_or_make(cache, nnkit, net, table, per_face, seeds, workers=2, more=None, strong=True):
    """The training pictures of make, one draw under each seed, one draw after the other."""
    if os.path.exists(cache):
        d = np.load(cache)
        return d["x"], d["y"], d["face"]
    parts = [make(nnkit, net, table, per_face, s, workers, more=more, strong=strong) for s in seeds]
    x, y, face = (np.concatenate([p[i] for p in parts]) for i in range(3))
    np.savez(cache, x=x, y=y, face=face)
    return x, y, face


def load_or_make_pen(cache, nnkit, net, per_char, seeds, workers=2, strong=True):
    """per_char pen-path pictures of every character under each seed, grouped by character (each
    draw's pictures of a character one after the other), as fit takes the first ones of each."""
    if os.path.exists(cache):
        d = np.load(cache)
        return d["x"], d["y"]
    parts = [make_pen(nnkit, net, per_char, s, workers, strong) for s in seeds]
    y = np.concatenate([p[1] for p in parts])
    order = np.argsort(y, kind="stable")
    x = np.concatenate([p[0] for p in parts])[order]
    y = y[order]
    np.savez(cache, x=x, y=y)
    return x, y
