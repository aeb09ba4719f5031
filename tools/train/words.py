"""English words for the word network: the vocabulary and its splits, the word code and the type 8
comparison as the worker makes them, and written-word pictures (pen-path letters of strokes.py
set side by side or linked, the joined hand of joined.py, hand-like fonts, or for measuring only
the Hershey stroke fonts) cut as the judge cuts a writing area.

Every picture is drawn from its own seeded generator, so the same seed gives the same samples
whatever the number of worker processes.
"""
import hashlib
import math
import os
import shutil
import subprocess
import tempfile
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

import hershey
import joined
import samples
import strokes

DICTIONARY = "/usr/share/dict/american-english"
# Word lengths the pictures cover: a 50 mm writing area holds a word of up to about 12 letters at
# the sizes hands write.
MIN_LEN, MAX_LEN = 2, 12
CODE_SIZE = 780
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def vocabulary(path=DICTIONARY):
    """The small-letter words of the dictionary with MIN_LEN to MAX_LEN letters, sorted, once each."""
    if not os.path.exists(path):
        raise SystemExit("english: %s is missing (run scripts/setup-training: package wamerican)" % path)
    with open(path, encoding="utf-8", errors="replace") as f:
        words = {w.strip() for w in f}
    return sorted(w for w in words if MIN_LEN <= len(w) <= MAX_LEN and all(c in LETTERS for c in w))


def split_of(word):
    """"held" (about 1 in 20 words: only measures), "valid" (1 in 20: chooses settings) or
    "train", fixed by a hash of the word so that any list of words splits the same way."""
    k = int.from_bytes(hashlib.sha256(word.encode()).digest()[:4], "big") % 20
    return "held" if k == 0 else "valid" if k == 1 else "train"


def splits(words):
    out = {"train": [], "valid": [], "held": []}
    for w in words:
        out[split_of(w)].append(w)
    return out


# ---- word code and comparison (the worker's Unigram and isWordTrue) ----

def _f32(v):
    return np.float32(v)


def _bounds(n, p, i):
    """Byte range [start, end) of part i of level p for a word of n bytes, in float32 as the
    worker computes it."""
    a = _f32(n) / _f32(p)
    s = _f32(i) * a
    e = _f32(i + 1) * a
    start = int(s) + (1 if s - np.floor(s) > 0.5 else 0)
    end = int(e) + (1 if e - np.floor(e) >= 0.5 else 0)
    return start, end


def _letter_index(b):
    if 97 <= b <= 122:
        return b - 97
    if 65 <= b <= 90:
        return b - 65 + 26
    return None


def word_code(word):
    """The 780 flags (uint8) of the word and N, the number set."""
    data = word.encode("utf-8")
    code = np.zeros(CODE_SIZE, np.uint8)
    pos = 0
    for p in range(1, 6):
        for i in range(p):
            start, end = _bounds(len(data), p, i)
            for b in data[start:end]:
                k = _letter_index(b)
                if k is not None:
                    code[pos + k] = 1
            pos += 52
    return code, int(code.sum())


# The look-alike pairs (positions of a block) the comparison merges, in order.
PAIRS = [(2, 28), (10, 36), (11, 37), (14, 40), (15, 41), (18, 44), (20, 46), (21, 47), (23, 49), (24, 50),
         (25, 51), (17, 21), (8, 9), (15, 16), (15, 6), (16, 6)]
RATES = {r: np.float32(r) for r in (0.8, 0.55, 0.6, 0.4)}


def _t(n, r):
    return int(np.float32(n) * RATES[r])


def judge(word, scores):
    """(right, level) of the comparison of 780 scores with the word, as the worker's type 8 judge
    makes it (the scores are not changed)."""
    code, n = word_code(word)
    s = np.array(scores, np.float64).copy()
    for a, b in PAIRS:
        ca, cb = code[a], code[b]
        if not ca and not cb:
            continue
        for k in range(15):
            ia, ib = a + 52 * k, b + 52 * k
            m = max(s[ia], s[ib])
            if ca and cb:
                s[ia] = s[ib] = m
            elif ca:
                s[ia], s[ib] = m, 0.0
            else:
                s[ib], s[ia] = m, 0.0
    on = s > 0.5
    hit = int((on & (code == 1)).sum())
    false = int((on & (code == 0)).sum())
    for r_false, r_hit, level in ((0.8, 0.8, 1), (0.55, 0.6, 2), (0.4, 0.4, 3)):
        if false > _t(n, r_false):
            return False, level
        if hit >= _t(n, r_hit):
            return True, level
    return False, 3


def one_letter_change(word, rng):
    """The word with one letter replaced by another small letter."""
    i = int(rng.integers(0, len(word)))
    c = word[i]
    while c == word[i]:
        c = LETTERS[int(rng.integers(0, 26))]
    return word[:i] + c + word[i + 1:]


# ---- pictures ----

def _letter(ch, h):
    """The strokes of a letter in x-height units and their horizontal extent."""
    s = strokes.FORMS[ch](h)
    xs = [x for st in s for x, _ in st]
    return s, min(xs), max(xs)


def _main_points(st_list):
    """The points of the strokes that are more than a dot."""
    pts = []
    for st in st_list:
        xs = [x for x, _ in st]
        ys = [y for _, y in st]
        if max(xs) - min(xs) > 0.15 or max(ys) - min(ys) > 0.15:
            pts.extend(st)
    return pts or [p for st in st_list for p in st]


def _join(left, right, h):
    """A connecting stroke from the right end of one letter to the left of the next, dipping
    towards the baseline as joined writing does."""
    band = [p for p in left if 0.2 <= p[1] <= 1.1] or left
    a = max(band, key=lambda p: p[0] + 0.3 * p[1])
    band = [p for p in right if -0.1 <= p[1] <= 1.1] or right
    b = min(band, key=lambda p: p[0] - 0.2 * p[1])
    mid = ((a[0] + b[0]) / 2, max(a[1], b[1], 0.6) + h.u(0.0, 0.25))
    return strokes._smooth([a, mid, b], per=6)


def word_strokes(word, rng):
    """The strokes of a joined hand-written word in x-height units (y = 0 the x-height line,
    1 the baseline), before slant and wobble, and the hand's settings."""
    h = strokes._Hand(rng)
    joined = h.p(0.85)
    gap = h.u(0.05, 0.3)
    drift_amp, drift_f, drift_p = h.u(0, 0.12), h.u(0.1, 0.5), h.u(0, 6.3)
    out, x, prev = [], 0.0, None
    for k, ch in enumerate(word):
        st, x0, x1 = _letter(ch, h)
        size = h.u(0.88, 1.12)
        dy = drift_amp * math.sin(drift_f * x + drift_p) + h.u(-0.04, 0.04)
        placed = [[(x + (px - x0) * size, 1 + (py - 1) * size + dy) for px, py in s] for s in st]
        main = _main_points(placed)
        if prev is not None and (joined or h.p(0.2)) and not (ch in "ij" and h.p(0.1)):
            out.append(_join(prev, main, h))
        out.extend(placed)
        prev = main
        x += (x1 - x0) * size + gap + h.u(-0.04, 0.12)
    return out, h


def _render(strokes_list, h, xheight, pen):
    """The strokes with the word's slant, width and wobble, drawn at xheight pixels per unit."""
    slant = h.u(-0.2, 0.35)
    widen = h.u(0.8, 1.25)
    amp = h.u(0.0, 0.04)
    fx, fy = h.u(1, 4), h.u(2, 6)
    px, py = h.u(0, 6.3), h.u(0, 6.3)
    moved = []
    for s in strokes_list:
        pts = []
        for x, y in strokes._dense(s, 0.05):
            wx = amp * math.sin(fy * y + px)
            wy = amp * math.sin(fx * x + py)
            pts.append(((x + wx) * widen - slant * (y + wy), y + wy))
        moved.append(pts)
    xs = [x for s in moved for x, _ in s]
    ys = [y for s in moved for _, y in s]
    pad = int(pen * 2 + 4)
    width = int((max(xs) - min(xs)) * xheight) + 2 * pad + 1
    height = int((max(ys) - min(ys)) * xheight) + 2 * pad + 1
    img = Image.new("L", (width, height), 0)
    dr = ImageDraw.Draw(img)
    for s in moved:
        strokes.pen_line(dr, [((x - min(xs)) * xheight + pad, (y - min(ys)) * xheight + pad) for x, y in s], pen)
    return img


def draw_pen(word, rng):
    """A joined pen-path word (uint8 picture of ink, 0 = paper, tight around the ink)."""
    st, h = word_strokes(word, rng)
    xheight = float(rng.uniform(13, 32))
    pen = max(1.5, xheight * float(rng.uniform(0.07, 0.16)))
    return np.asarray(_render(st, h, xheight, pen), dtype=np.float32)


def draw_font(path, word, rng):
    """The word in a hand-like font at a random size (float picture of ink) or None."""
    return _as_written(samples.text_picture(path, word, int(rng.integers(26, 64))), rng)


def draw_hershey(path, word, rng):
    """The word in a Hershey stroke font at a random size, drawn with a pen of 1.5 pixels to a
    tenth of the size (float picture of ink) or None."""
    size = int(rng.integers(26, 64))
    return _as_written(hershey.picture(path, word, size, float(rng.uniform(1.5, max(2.0, size * 0.1)))), rng)


def _as_written(img, rng):
    """A font's word slanted, turned and widened or narrowed as a hand would write it."""
    if img is None:
        return None
    w, h = img.size
    shear = float(rng.uniform(-0.25, 0.25))
    img = img.transform((w, h), Image.AFFINE, (1, shear, -shear * h / 2, 0, 1, 0), resample=Image.BILINEAR)
    img = img.rotate(float(rng.uniform(-4, 4)), resample=Image.BILINEAR, expand=True)
    w, h = img.size
    img = img.resize((max(1, int(w * rng.uniform(0.85, 1.2))), h), Image.BILINEAR)
    return np.asarray(img, dtype=np.float32)


def _bend(a, amp, rng):
    """A smooth random displacement of up to amp pixels over 3 rows of 4 to 8 grid points."""
    return samples.displace(a, amp, rng, (3, int(rng.integers(4, 9))))


def cut(ink, rng):
    """The written word placed in a writing area cut as the judge cuts it (the area and 15 rows
    under it, about 50 x 14 mm at 200 dpi), with the pen, ink and paper of a scan."""
    img = Image.fromarray(np.clip(ink, 0, 255).astype(np.uint8))
    r = rng.random()
    if r < 0.2:
        img = img.filter(ImageFilter.MaxFilter(3))
    elif r < 0.35:
        thin = img.filter(ImageFilter.MinFilter(3))
        if np.count_nonzero(np.asarray(thin) > 128) > 0.45 * np.count_nonzero(np.asarray(img) > 128):
            img = thin
    a = np.asarray(img, dtype=np.float32)
    a = _bend(a, float(rng.uniform(0, 3)), rng)
    ys, xs = np.nonzero(a > 40)
    if len(xs) == 0:
        return None
    a = a[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    W = int(rng.integers(330, 460))
    H = int(rng.integers(95, 140))
    # A word too long for the area is written smaller.
    scale = min(1.0, (W - 12) / a.shape[1], (H - 8) / a.shape[0])
    if scale < 1.0:
        a = np.asarray(Image.fromarray(a.astype(np.uint8)).resize(
            (max(1, int(a.shape[1] * scale)), max(1, int(a.shape[0] * scale))), Image.BILINEAR), dtype=np.float32)
    gh, gw = a.shape
    a = a * rng.uniform(0.5, 1.0) + (a > 0) * rng.normal(0, 10, a.shape)
    out = np.zeros((H, W), np.float32)
    cx = W / 2 + rng.uniform(-0.25, 0.25) * (W - gw)
    cy = H / 2 + rng.uniform(-0.3, 0.3) * (H - gh)
    ox = int(min(max(0, cx - gw / 2), W - gw))
    oy = int(min(max(0, cy - gh / 2), H - gh))
    out[oy:oy + gh, ox:ox + gw] = a
    if rng.random() < 0.15:
        samples.speck(out, rng, 4)
    return samples.paper(out, rng)


def draw(source, word, rng):
    """The ink of the word written by source: PEN, JOINED, HERSHEY + a .jhf file or a font file."""
    if source == PEN:
        return draw_pen(word, rng)
    if source == JOINED:
        return joined.draw(word, rng)
    if source.startswith(HERSHEY):
        return draw_hershey(source[len(HERSHEY):], word, rng)
    return draw_font(source, word, rng)


def picture(source, word, rng):
    """A cut of the word written by source (see draw)."""
    pic = None
    while pic is None:
        ink = draw(source, word, rng)
        pic = None if ink is None else cut(ink, rng)
    return pic


# The hands in place of a font file: the pen-path hand of separate letters, the joined hand
# (joined.py), and a Hershey stroke font (hershey.py), named by this prefix and its file.
PEN = "pen"
JOINED = "joined"
HERSHEY = "hershey:"


write_pgm = samples.write_pgm


def _chunk(job):
    """Draws one chunk of (source, word, index) items and prepares them through the chain;
    returns the prepared pictures (uint8 [n, 32, 128])."""
    nnkit, items, seed = job
    tmp = tempfile.mkdtemp(prefix="english-chunk-")
    try:
        for k, (source, word, index) in enumerate(items):
            write_pgm(os.path.join(tmp, "%06d.pgm" % k), picture(source, word, np.random.default_rng([seed, index])))
        out = os.path.join(tmp, "prepared.bin")
        subprocess.run([nnkit, "prep", "--net", "english", "--clean", "--batch", tmp, "--out", out], check=True)
        data = np.fromfile(out, np.uint8)
        if data.size != len(items) * 4096:
            raise SystemExit("english: nnkit prep gave %d bytes for %d pictures" % (data.size, len(items)))
        return data.reshape(len(items), 32, 128)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def make(nnkit, items, seed, workers=2, chunk=400):
    """Prepared pictures of the (source, word, index) items, in their order."""
    jobs = [(nnkit, items[i:i + chunk], seed) for i in range(0, len(items), chunk)]
    with Pool(workers) as pool:
        parts = pool.map(_chunk, jobs)
    return np.concatenate(parts)
