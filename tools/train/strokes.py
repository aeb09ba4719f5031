"""Training-only pen paths: digits and small letters written as strokes, each character in the
several forms hands commonly give it, with a seeded slant, width, wobble and pen.

The fonts write each character one way per face; hands do not. These paths add the forms few
training faces draw (a flagged or footed "1", an open "4", a crossed "7", a single-storey "a", a
long-armed "r", a looped "l" ...). Their pictures go on through the same placing, damage and
preparation as the font pictures.

Units: x-height 1 for letters (y = 0 its top, y = 1 the baseline, ascenders above 0, descenders
below 1), height 1 for digits; y grows downwards.
"""
import math

import numpy as np
from PIL import Image, ImageDraw


def _arc(cx, cy, rx, ry, a0, a1, n=None):
    """Points of an elliptic arc from angle a0 to a1 (degrees, 0 = right, 90 = down)."""
    n = n or max(6, int(abs(a1 - a0) / 8))
    return [(cx + rx * math.cos(math.radians(a)), cy + ry * math.sin(math.radians(a)))
            for a in np.linspace(a0, a1, n)]


def _smooth(points, per=8):
    """A Catmull-Rom curve through the points."""
    p = [points[0]] + list(points) + [points[-1]]
    out = []
    for i in range(1, len(p) - 2):
        (x0, y0), (x1, y1), (x2, y2), (x3, y3) = p[i - 1], p[i], p[i + 1], p[i + 2]
        for t in np.linspace(0, 1, per, endpoint=False):
            t2, t3 = t * t, t * t * t
            out.append((0.5 * (2 * x1 + (-x0 + x2) * t + (2 * x0 - 5 * x1 + 4 * x2 - x3) * t2 + (-x0 + 3 * x1 - 3 * x2 + x3) * t3),
                        0.5 * (2 * y1 + (-y0 + y2) * t + (2 * y0 - 5 * y1 + 4 * y2 - y3) * t2 + (-y0 + 3 * y1 - 3 * y2 + y3) * t3)))
    out.append(points[-1])
    return out


def _dot(x, y, r=0.06):
    return _arc(x, y, r, r, 0, 360, 10)


class _Hand:
    """The random choices of one written character."""

    def __init__(self, rng):
        self.r = rng

    def u(self, a, b):
        return float(self.r.uniform(a, b))

    def p(self, q):
        return self.r.random() < q

    def pick(self, forms):
        return forms[int(self.r.integers(0, len(forms)))]


# ---- digits (height 1, width w) ----

def _d0(h):
    w = h.u(0.45, 0.75)
    a0 = h.u(-120, -60)
    return [_arc(w / 2, 0.5, w / 2, 0.5, a0, a0 - 360 - h.u(-25, 25))]


def _d1(h):
    lean = h.u(-0.08, 0.2)
    top, bot = (0.25 + lean, 0.0), (0.25, 1.0)
    form = h.pick(["plain", "flag", "flag", "flag", "flagfoot", "hook", "foot", "curl"])
    stem = [top, bot]
    out = []
    if form in ("flag", "flagfoot"):
        # The lead-in: from a short tick to a long one; it stays clearly steeper than a 7's bar.
        length, ang = h.u(0.12, 0.65), math.radians(h.u(22, 70))
        dx, dy = length * math.cos(ang), length * math.sin(ang)
        stem = [(top[0] - dx, top[1] + dy), top, bot]
        if h.p(0.35):
            # The lead-in meets the stem a little below its top, which stands out above the joint.
            t = h.u(0.03, 0.14)
            joint = (top[0] + (bot[0] - top[0]) * t, t)
            out.append([(joint[0] - dx, joint[1] + dy), joint])
            stem = [top, bot]
    elif form == "hook":
        stem = _smooth([(top[0] - h.u(0.15, 0.3), h.u(0.12, 0.3)), (top[0] - 0.05, 0.04), top, bot])
    elif form == "curl":
        # A long lead-in that bows up into the top of the stem.
        length = h.u(0.3, 0.6)
        drop = h.u(0.25, 0.5)
        stem = _smooth([(top[0] - length, drop), (top[0] - length * 0.45, drop * h.u(0.15, 0.4)), top])[:-1] + [top, bot]
    out.append(stem)
    if form in ("flagfoot", "foot"):
        half = h.u(0.1, 0.25)
        out.append([(bot[0] - half, 1.0), (bot[0] + half, 1.0)])
    return out


def _d2(h):
    # Some hands write it wider than tall, with a long base.
    w = h.u(0.45, 0.7) if h.p(0.6) else h.u(0.7, 1.15)
    ry = h.u(0.2, 0.3)
    top = _arc(w / 2, ry, w / 2, ry, h.u(170, 215), h.u(350, 380))
    x, y = top[-1]
    form = h.pick(["straight", "curve", "loop"])
    if form == "straight":
        path = top + [(0.0, 1.0), (w * h.u(0.9, 1.15), 1.0 - h.u(-0.03, 0.05))]
    elif form == "curve":
        path = top + _smooth([(x, y), (w * 0.55, 0.6), (0.05 * w, 0.97), (0.0, 1.0)])[1:] + [(w * h.u(0.9, 1.15), 1.0)]
    else:
        path = top + _smooth([(x, y), (w * 0.4, 0.7), (0.05 * w, 0.95), (0.2 * w, 0.85), (0.25 * w, 1.0), (w * h.u(0.9, 1.15), 1.0)])[1:]
    return [path]


def _d3(h):
    w = h.u(0.45, 0.7)
    mid = h.u(0.38, 0.55)
    lower = _arc(w * 0.48, (mid + 1) / 2, w / 2, (1 - mid) / 2, -90, h.u(140, 170))
    if h.p(0.3):
        # A flat top and a slanting stroke into the lower bowl.
        upper = [(0.05 * w, 0.0), (w * 0.95, 0.0), (w * 0.35, mid)]
    else:
        upper = _arc(w * 0.45, mid / 2, w * 0.45, mid / 2, h.u(190, 220), 450)
        upper[-1] = (w * h.u(0.3, 0.45), mid)
    return [upper + lower]


def _d4(h):
    w = h.u(0.5, 0.75)
    bar = h.u(0.55, 0.75)
    sx = w * h.u(0.6, 0.78)
    if h.p(0.5):
        # Closed: a slanting arm from the stem's top.
        arm = [(sx + w * h.u(-0.05, 0.05), 0.0), (0.0, bar), (w, bar)]
        stem = [(sx, h.u(0.0, 0.15)), (sx, 1.0)]
    else:
        # Open: an upright or leaning arm apart from the stem.
        ax = w * h.u(0.0, 0.3)
        arm = [(ax, 0.0), (w * h.u(-0.02, 0.05), bar), (w, bar)]
        stem = [(sx + w * h.u(-0.05, 0.1), h.u(0.0, 0.25)), (sx, 1.0)]
    return [arm, stem]


def _d5(h):
    w = h.u(0.45, 0.7) if h.p(0.7) else h.u(0.7, 1.0)
    ry = h.u(0.26, 0.33)
    bowl = _arc(w * 0.45, 1 - ry, w * 0.52, ry, h.u(-160, -130), h.u(130, 160))
    neck = [(w * 0.1, 0.0), (w * h.u(0.02, 0.12), 1 - 2 * ry + 0.05)]
    flag = [(w * 0.1, 0.0), (w * h.u(0.7, 1.15), h.u(-0.04, 0.03))]
    if h.p(0.5):
        return [list(reversed(flag)) + neck + bowl]
    return [neck + bowl, flag]


def _d6(h):
    w = h.u(0.45, 0.7)
    ry = h.u(0.22, 0.3)
    start = (w * h.u(0.7, 0.95), h.u(0.0, 0.05))
    down = _smooth([start, (w * 0.25, 0.25), (0.0, 0.65), (w * 0.25, 1.0)])
    loop = _arc(w * 0.5, 1 - ry, w * 0.5, ry, 120, -h.u(150, 200))
    return [down + loop]


def _d7(h):
    w = h.u(0.45, 0.8)
    form = h.pick(["plain", "plain", "crossed", "curved", "serif", "upright"])
    foot = (w * h.u(0.1, 0.45), 1.0)
    if form == "upright":
        # A stem that drops nearly straight down from the bar's end: a 7 is told from a flagged 1
        # by its level bar, not by the lean of its stem.
        foot = (w * h.u(0.6, 0.9), 1.0)
    # The bar: long and close to level, its right end a little up or down.
    right = (w, h.u(-0.04, 0.05))
    if form == "curved":
        stroke = [(0.0, 0.0)] + _smooth([right, (w * 0.6, 0.4), foot])
    else:
        stroke = [(0.0, 0.0), right, foot]
    if form == "serif":
        stroke = [(0.0, h.u(0.1, 0.2))] + stroke
    out = [stroke]
    if form == "crossed":
        y = h.u(0.45, 0.55)
        out.append([(w * h.u(0.2, 0.35), y), (w * h.u(0.75, 0.95), y)])
    return out


def _d8(h):
    w = h.u(0.45, 0.7)
    mid = h.u(0.42, 0.5)
    if h.p(0.25):
        # A large top loop over a small bottom one, its bottom now and then not quite closed.
        mid = h.u(0.55, 0.78)
        low = _arc(w / 2, (1 + mid) / 2, w * h.u(0.2, 0.35), (1 - mid) / 2, -90, 270 - h.u(0, 40))
        return [_arc(w / 2, mid / 2, w / 2, mid / 2, 90, 450), low]
    if h.p(0.5):
        return [_arc(w / 2, mid / 2, w * 0.42, mid / 2, -90, 270), _arc(w / 2, (1 + mid) / 2, w / 2, (1 - mid) / 2, -90, 270)]
    return [_smooth([(w * 0.85, 0.08), (w * 0.5, 0.0), (w * 0.12, 0.15), (w * 0.3, mid * 0.85), (w * 0.8, mid * 1.25),
                     (w, 0.82), (w * 0.5, 1.0), (0.0, 0.82), (w * 0.2, mid * 1.25), (w * 0.7, mid * 0.85),
                     (w * 0.88, 0.15), (w * 0.6, 0.0)])]


def _d9(h):
    w = h.u(0.45, 0.7)
    # From a small loop over a long tail to a loop of half the height.
    ry = h.u(0.15, 0.3)
    rx = w * h.u(0.35, 0.5)
    loop = _arc(rx, ry, rx, ry, h.u(-10, 10), -360)
    x = rx * 2
    form = h.pick(["straight", "curved", "slanted", "slanted", "hooked"])
    if form == "straight":
        tail = [(x, ry), (x * h.u(0.92, 1.02), 1.0)]
    elif form == "curved":
        tail = _smooth([(x, ry), (x * 0.98, 0.75), (w * 0.55, 1.0), (w * 0.1, h.u(0.85, 0.95))])
    elif form == "hooked":
        # The tail sweeps round under the loop and back up to the left.
        tail = _smooth([(x, ry), (x, 0.7), (w * 0.5, 1.0), (-w * h.u(0.0, 0.2), h.u(0.7, 0.85))])
    else:
        tail = [(x, ry), (x - w * h.u(0.1, 0.5), 1.0)]
    return [loop + tail]


# ---- small letters (x-height 1, width w) ----

def _asc(h):
    return -h.u(0.6, 1.0)


def _desc(h):
    return 1 + h.u(0.5, 0.9)


def _bowl(h, w, start=None):
    """The round body of a, d, g, q: from the top right, anticlockwise round to the right."""
    a0 = start if start is not None else h.u(-50, -20)
    return _arc(w * 0.45, 0.5, w * 0.45, 0.5, a0, a0 - 360 + h.u(-10, 25))


def _la(h):
    w = h.u(0.7, 1.0)
    if h.p(0.5):
        # Single storey.
        stem = [(w * 0.9, h.u(-0.05, 0.1)), (w * 0.9, 1.0)]
        if h.p(0.4):
            stem.append((w * h.u(1.05, 1.25), h.u(0.85, 0.95)))
        return [_bowl(h, w), stem]
    hook = _smooth([(w * 0.1, h.u(0.1, 0.25)), (w * 0.5, 0.0), (w * 0.88, 0.15), (w * 0.88, 0.7), (w * h.u(0.88, 1.05), 1.0)])
    body = _smooth([(w * 0.88, h.u(0.4, 0.55)), (w * 0.3, 0.48), (0.0, 0.78), (w * 0.35, 1.0), (w * 0.88, 0.8)])
    return [hook, body]


def _lb(h):
    w = h.u(0.65, 0.95)
    top = _asc(h)
    if h.p(0.3):
        stem = _smooth([(0.0, 0.4), (w * 0.3, top * 0.6), (w * 0.1, top), (0.0, 1.0)])
    else:
        stem = [(0.0, top), (0.0, 1.0)]
    bowl = _smooth([(0.0, h.u(0.3, 0.6)), (w * 0.5, 0.0), (w, 0.5), (w * 0.5, 1.0), (0.0, 0.92)])
    return [stem, bowl]


def _lc(h):
    w = h.u(0.6, 0.9)
    return [_arc(w / 2, 0.5, w / 2, 0.5, h.u(-60, -25), h.u(30, 60) - 360)]


def _ld(h):
    w = h.u(0.7, 1.0)
    stem = [(w * 0.9, _asc(h)), (w * 0.9, 1.0)]
    if h.p(0.4):
        stem.append((w * h.u(1.05, 1.25), h.u(0.85, 0.95)))
    return [_bowl(h, w), stem]


def _le(h):
    w = h.u(0.6, 0.9)
    y = h.u(0.4, 0.6)
    if h.p(0.3):
        return [_smooth([(0.0, y + 0.1), (w * 0.8, y - 0.05), (w * 0.6, 0.0), (w * 0.1, 0.3), (w * 0.15, 0.9), (w * 0.6, 1.0), (w, 0.8)])]
    return [[(0.0, y), (w, y)] + _arc(w / 2, 0.5, w / 2, 0.5, -math.degrees(math.asin(min(1, max(-1, (0.5 - y) / 0.5)))), h.u(-330, -300))]


def _lf(h):
    w = h.u(0.55, 0.8)
    top = _asc(h)
    low = 1.0 if h.p(0.7) else _desc(h)
    stem = _smooth([(w * h.u(0.8, 1.0), top + 0.2), (w * 0.55, top), (w * 0.3, top + 0.25), (w * 0.3, low)])
    if low > 1 and h.p(0.5):
        stem = stem + _smooth([(w * 0.3, low), (w * 0.1, low + 0.1), (0.0, low - 0.1)])[1:]
    y = h.u(-0.05, 0.12)
    return [stem, [(0.0, y), (w * h.u(0.7, 0.9), y)]]


def _lg(h):
    w = h.u(0.7, 1.0)
    low = _desc(h)
    form = h.pick(["hook", "loop", "hook"])
    if form == "hook":
        tail = _smooth([(w * 0.9, 0.0), (w * 0.9, low - 0.3), (w * 0.5, low), (w * 0.05, low - 0.25)])
    else:
        tail = _smooth([(w * 0.9, 0.0), (w * 0.9, low - 0.2), (w * 0.45, low), (w * 0.35, low - 0.3), (w * 1.1, 0.95)])
    return [_bowl(h, w), tail]


def _arches(h, x0, w, count, top):
    """A stem and count arches, each leaving the stem before at its own height."""
    strokes = [[(x0, 0.0), (x0, 1.0)]]
    step = w / count
    for k in range(count):
        x = x0 + k * step
        rise = h.u(0.1, 0.65)
        strokes.append(_smooth([(x, rise), (x + step * 0.45, top), (x + step, top + h.u(0.15, 0.35)), (x + step, 1.0)]))
    return strokes


def _lh(h):
    w = h.u(0.6, 0.9)
    top = _asc(h)
    out = _arches(h, 0.0, w, 1, 0.0)
    out[0] = [(0.0, top), (0.0, 1.0)] if h.p(0.7) else _smooth([(0.0, 0.3), (w * 0.35, top * 0.6), (w * 0.1, top), (0.0, 1.0)])
    return out


def _li(h):
    stem = [(0.0, 0.0), (0.0, 1.0)]
    if h.p(0.35):
        stem = _smooth([(0.0, 0.0), (0.0, 0.8), (0.15, 1.0), (h.u(0.3, 0.45), 0.85)])
    return [stem, _dot(h.u(-0.05, 0.05), -h.u(0.35, 0.7))]


def _lj(h):
    low = _desc(h)
    return [_smooth([(0.3, 0.0), (0.3, low - 0.3), (0.1, low), (-0.25, low - 0.2)]), _dot(0.3 + h.u(-0.05, 0.05), -h.u(0.35, 0.7))]


def _lk(h):
    w = h.u(0.55, 0.85)
    top = _asc(h)
    if h.p(0.3):
        arm = _smooth([(0.0, 0.6), (w * 0.7, 0.0), (w * 0.9, 0.2), (w * 0.1, 0.55), (w, 1.0)])
    else:
        arm = [(w * h.u(0.8, 1.0), 0.0), (w * 0.05, h.u(0.45, 0.65)), (w, 1.0)]
    return [[(0.0, top), (0.0, 1.0)], arm]


def _ll(h):
    top = _asc(h)
    form = h.pick(["plain", "loop", "tail", "plain"])
    if form == "plain":
        return [[(h.u(-0.05, 0.05), top), (0.0, 1.0)]]
    if form == "tail":
        return [_smooth([(0.0, top), (0.0, 0.75), (0.12, 1.0), (h.u(0.3, 0.45), 0.85)])]
    wl = h.u(0.2, 0.4)
    return [_smooth([(-wl, 0.6), (wl, top * 0.4), (wl * 0.6, top), (0.0, top * 0.8), (0.0, 0.8), (0.15, 1.0), (wl + 0.2, 0.85)])]


def _lm(h):
    return _arches(h, 0.0, h.u(1.1, 1.6), 2, 0.0)


def _ln(h):
    return _arches(h, 0.0, h.u(0.6, 0.9), 1, 0.0)


def _lo(h):
    w = h.u(0.6, 0.95)
    a0 = h.u(-110, -60)
    return [_arc(w / 2, 0.5, w / 2, 0.5, a0, a0 - 360 - h.u(-20, 25))]


def _lp(h):
    w = h.u(0.65, 0.95)
    stem = [(0.0, h.u(-0.1, 0.05)), (0.0, _desc(h))]
    bowl = _smooth([(0.0, h.u(0.1, 0.4)), (w * 0.5, 0.0), (w, 0.5), (w * 0.5, 1.0), (0.0, 0.85)])
    return [stem, bowl]


def _lq(h):
    w = h.u(0.7, 1.0)
    low = _desc(h)
    stem = [(w * 0.9, h.u(-0.05, 0.05)), (w * 0.9, low)]
    form = h.pick(["plain", "flag", "hook"])
    if form == "flag":
        stem.append((w * h.u(1.15, 1.4), low - h.u(0.15, 0.35)))
    elif form == "hook":
        stem = _smooth(stem[:1] + [(w * 0.9, low - 0.2), (w * 1.05, low), (w * 1.3, low - 0.15)])
    return [_bowl(h, w), stem]


def _lr(h):
    stem = [(0.0, 0.0), (0.0, 1.0)]
    if h.p(0.25):
        stem = [(-h.u(0.1, 0.25), h.u(0.1, 0.25)), (0.0, 0.0), (0.0, 1.0)]
    reach = h.u(0.3, 0.75)
    arm = _smooth([(0.0, h.u(0.15, 0.5)), (reach * 0.45, 0.0), (reach, h.u(0.02, 0.2))])
    if h.p(0.25):
        arm = arm + [(reach + 0.05, h.u(0.2, 0.35))]
    return [stem, arm]


def _ls(h):
    w = h.u(0.5, 0.8)
    return [_smooth([(w * 0.9, 0.12), (w * 0.5, 0.0), (w * 0.08, 0.22), (w * 0.5, 0.5), (w * 0.92, 0.78), (w * 0.5, 1.0), (0.0, 0.88)])]


def _lt(h):
    w = h.u(0.5, 0.8)
    top = -h.u(0.3, 0.65)
    x = w * 0.35
    stem = [(x, top), (x, 1.0)]
    if h.p(0.5):
        stem = _smooth([(x, top), (x, 0.75), (x + 0.12, 1.0), (w * h.u(0.8, 1.0), 0.85)])
    y = h.u(-0.05, 0.12)
    return [stem, [(0.0, y), (w * h.u(0.7, 0.95), y)]]


def _lu(h):
    w = h.u(0.65, 0.95)
    cup = _smooth([(0.0, 0.0), (0.0, 0.7), (w * 0.45, 1.0), (w * 0.9, 0.7), (w * 0.9, 0.0)])
    stem = [(w * 0.9, 0.0), (w * 0.9, 1.0)]
    if h.p(0.4):
        stem.append((w * 1.1, 0.9))
    return [cup, stem]


def _lv(h):
    w = h.u(0.6, 0.95)
    if h.p(0.3):
        path = _smooth([(0.0, 0.0), (w * 0.35, 0.85), (w * 0.5, 1.0), (w * 0.65, 0.85), (w, 0.0)])
    else:
        path = [(0.0, 0.0), (w * h.u(0.4, 0.6), 1.0), (w, 0.0)]
    if h.p(0.25):
        path = path + _smooth([(w, 0.0), (w * 1.1, 0.1), (w * 1.25, 0.0)])[1:]
    return [path]


def _lw(h):
    w = h.u(1.0, 1.4)
    mid = h.u(0.0, 0.45)
    if h.p(0.3):
        return [_smooth([(0.0, 0.0), (w * 0.2, 0.95), (w * 0.5, mid), (w * 0.75, 0.95), (w, 0.0)])]
    return [[(0.0, 0.0), (w * 0.25, 1.0), (w * 0.5, mid), (w * 0.75, 1.0), (w, 0.0)]]


def _lx(h):
    w = h.u(0.6, 0.9)
    if h.p(0.3):
        return [_arc(0.0, 0.5, w * 0.45, 0.5, -80, 80), _arc(w, 0.5, w * 0.45, 0.5, -100, -260)]
    return [[(0.0, 0.0), (w, 1.0)], [(w, 0.0), (0.0, 1.0)]]


def _ly(h):
    w = h.u(0.65, 0.95)
    low = _desc(h)
    if h.p(0.5):
        return [[(0.0, 0.0), (w * 0.5, 1.0)], [(w, 0.0), (w * h.u(0.1, 0.4), low)]]
    cup = _smooth([(0.0, 0.0), (0.0, 0.7), (w * 0.45, 1.0), (w * 0.9, 0.7), (w * 0.9, 0.0)])
    tail = _smooth([(w * 0.9, 0.0), (w * 0.9, low - 0.3), (w * 0.5, low), (w * 0.05, low - 0.2)])
    return [cup, tail]


def _lz(h):
    w = h.u(0.6, 0.9)
    path = [(0.0, 0.0), (w, 0.0), (0.0, 1.0), (w * h.u(0.95, 1.15), 1.0)]
    out = [path]
    if h.p(0.25):
        out.append([(w * 0.2, 0.5), (w * 0.8, 0.5)])
    return out


# ---- wider letter forms, for training only ----
# Open and looped forms that the plain forms above leave out: hands close a bowl or a loop, or do
# not, and loop an ascender where the pen goes on without lifting.

def _la_open(h):
    w = h.u(0.7, 1.0)
    # A single-storey bowl that stops short of its stem.
    a0 = h.u(-40, -10)
    bowl = _arc(w * 0.42, 0.5, w * 0.42, 0.5, a0, a0 - 360 + h.u(25, 50))
    return [bowl, [(w * 0.92, h.u(-0.05, 0.1)), (w * 0.92, 1.0)]]


def _ld_loop(h):
    w = h.u(0.7, 1.0)
    top = _asc(h)
    stem = _smooth([(w * 0.9, 0.5), (w * 1.1, top * 0.55), (w * 0.95, top), (w * 0.8, top * 0.5), (w * 0.9, 1.0)])
    return [_bowl(h, w), stem]


def _lk_loop(h):
    w = h.u(0.55, 0.85)
    top = _asc(h)
    stem = _smooth([(0.0, 0.4), (w * 0.35, top * 0.6), (w * 0.1, top), (0.0, 1.0)])
    arm = _smooth([(0.0, 0.65), (w * 0.75, 0.05), (w * 0.85, 0.3), (w * 0.15, 0.6), (w, 1.0)])
    return [stem, arm]


def _lo_loop(h):
    w = h.u(0.6, 0.95)
    # Closed by a small loop at the top, where the pen comes back over its start.
    body = _arc(w / 2, 0.5, w / 2, 0.5, -90, -450)
    loop = _smooth([(w / 2, 0.0), (w * 0.75, 0.12), (w * 0.65, -0.05), (w * 0.45, 0.05)])
    return [body + loop[1:]]


EXTRA_FORMS = {"a": _la_open, "d": _ld_loop, "k": _lk_loop, "o": _lo_loop}


FORMS = {
    "0": _d0, "1": _d1, "2": _d2, "3": _d3, "4": _d4, "5": _d5, "6": _d6, "7": _d7, "8": _d8, "9": _d9,
    "a": _la, "b": _lb, "c": _lc, "d": _ld, "e": _le, "f": _lf, "g": _lg, "h": _lh, "i": _li, "j": _lj,
    "k": _lk, "l": _ll, "m": _lm, "n": _ln, "o": _lo, "p": _lp, "q": _lq, "r": _lr, "s": _ls, "t": _lt,
    "u": _lu, "v": _lv, "w": _lw, "x": _lx, "y": _ly, "z": _lz,
}


def _dense(stroke, step):
    """The stroke resampled about every step units, so wobble bends lines as well as curves."""
    out = [stroke[0]]
    for (x0, y0), (x1, y1) in zip(stroke, stroke[1:]):
        n = max(1, int(math.hypot(x1 - x0, y1 - y0) / step))
        for k in range(1, n + 1):
            out.append((x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n))
    return out


def picture(ch, rng, extra=None):
    """A written ch as an ink picture (PIL "L", 0 = paper) with a margin, and its nominal size in
    pixels (the font size a face would need for it). extra (training only) draws, from its own
    generator, whether a letter takes one of its wider forms; without it the pictures stay as
    they were."""
    h = _Hand(rng)
    form = FORMS[ch]
    if extra is not None and ch in EXTRA_FORMS and extra.random() < 0.3:
        form = EXTRA_FORMS[ch]
    strokes = form(h)
    # The hand: slant, narrower or wider, each stroke moved a little against the others (strokes
    # that fail to meet or run past each other), a slow wobble along every stroke.
    # Digits lean further: many hands write them steeply.
    slant = h.u(-0.25, 0.45) if ch.isdigit() else h.u(-0.25, 0.3)
    widen = h.u(0.8, 1.25)
    amp = h.u(0.0, 0.05)
    fx, fy = h.u(2, 6), h.u(2, 6)
    px, py = h.u(0, 6.3), h.u(0, 6.3)
    moved = []
    for s in strokes:
        dx, dy = h.u(-0.04, 0.04), h.u(-0.04, 0.04)
        pts = []
        for x, y in _dense(s, 0.05):
            wx = amp * math.sin(fy * y + px)
            wy = amp * math.sin(fx * x + py)
            pts.append(((x + wx + dx) * widen - slant * (y + wy + dy), y + wy + dy))
        moved.append(pts)
    xs = [x for s in moved for x, _ in s]
    ys = [y for s in moved for _, y in s]
    span = max(max(ys) - min(ys), 1e-3)
    tall = h.u(50, 90)
    unit = tall / span
    # The pen against the digit's height or the letter's x-height.
    pen = max(2.0, unit * (h.u(0.05, 0.16) if ch.isdigit() else h.u(0.09, 0.2)))
    pad = int(tall / 2 + pen)
    width = int((max(xs) - min(xs)) * unit) + 2 * pad + 1
    height = int(span * unit) + 2 * pad + 1
    img = Image.new("L", (width, height), 0)
    dr = ImageDraw.Draw(img)
    for s in moved:
        pen_line(dr, [((x - min(xs)) * unit + pad, (y - min(ys)) * unit + pad) for x, y in s], pen)
    return img, int(tall)


def pen_line(dr, pts, pen):
    """A stroke of full ink through the points, pen pixels wide, with round ends."""
    if len(pts) > 1:
        dr.line(pts, fill=255, width=max(1, int(round(pen))), joint="curve")
    r = pen / 2
    for x, y in (pts[0], pts[-1]):
        dr.ellipse([x - r, y - r, x + r, y + r], fill=255)
