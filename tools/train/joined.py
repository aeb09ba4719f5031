"""Training-only joined hand: small-letter words written as one pen path, each letter entered and
left by the strokes that link it to its neighbours, as school cursive and everyday joined writing
do.

A word's hand is drawn once per word: school cursive (every letter joined, ascenders and
descenders mostly looped, a lead-in stroke), everyday joined writing (loops now and then, some
print-like forms, the pen lifted at some joins) or formal script (every letter joined, long looped
ascenders and descenders over a small x-height, narrow letters on a strong slant, long hairline
joins); slant between -10 and +30 degrees; tall or short ascenders and descenders; wide or narrow
letters; a wandering baseline; a pen from a fine one to a marker, a broad nib whose stroke is thick
across its edge and a hairline along it, as with a fountain or calligraphy pen, or for formal script
mostly a pointed pen, which swells on the strokes drawn down along the slant and is a hairline on
the rest. Each letter then varies a little around the hand.

Units as in strokes.py: x-height 1, y = 0 the x-height line, y = 1 the baseline, y grows
downwards. A letter is a list of segments, each smoothed on its own, so a segment boundary is a
cusp where the pen turns back; the path enters at the first point and leaves at the last.
"""
import math

import numpy as np
from PIL import Image, ImageDraw

import strokes

SLANT_MIN, SLANT_MAX = -10.0, 30.0
# Share of words in formal script, and of those drawn with a pointed pen.
FORMAL_SHARE = 0.3
POINTED_SHARE = 0.8


class Style:
    """The hand of one word."""

    def __init__(self, h):
        self.formal = h.p(FORMAL_SHARE)
        self.school = self.formal or h.p(0.5)
        if self.formal:
            self.loop_asc, self.loop_desc = h.u(0.8, 1.0), h.u(0.8, 1.0)
            self.lift = 0.0
            self.lead_in = h.p(0.8)
            self.print_forms = 0.0
        elif self.school:
            self.loop_asc, self.loop_desc = h.u(0.65, 1.0), h.u(0.65, 1.0)
            self.lift = 0.0
            self.lead_in = h.p(0.75)
            self.print_forms = 0.0
        else:
            self.loop_asc, self.loop_desc = h.u(0.1, 0.9), h.u(0.1, 0.9)
            self.lift = h.u(0.0, 0.35) if h.p(0.6) else 0.0
            self.lead_in = h.p(0.3)
            self.print_forms = h.u(0.2, 0.8)
        if self.formal:
            self.asc = h.u(1.2, 2.2)
            self.desc = h.u(1.0, 2.0)
            self.gap = h.u(0.3, 0.7)
            self.slant = h.u(10.0, SLANT_MAX)
            self.slant_jitter = h.u(0.0, 2.0)
            self.wide = h.u(0.55, 0.95)
        else:
            self.asc = h.u(0.6, 1.4)
            self.desc = h.u(0.5, 1.3)
            self.gap = h.u(0.15, 0.5)
            self.slant = h.u(SLANT_MIN, SLANT_MAX)
            self.slant_jitter = h.u(0.0, 4.0)
            self.wide = h.u(0.75, 1.35)
        self.tail = h.p(0.6)


class Letter:
    def __init__(self, segs, marks=(), cusp=True, approach=(), high=False, lift_after=False):
        self.segs = [list(s) for s in segs]
        self.marks = [list(m) for m in marks]
        # Entered at a cusp (the lead-in ends where the pen turns back) or smoothly.
        self.cusp = cusp
        # Points the linking stroke passes before the entry (over the top of a bowl).
        self.approach = list(approach)
        # Left at the x-height rather than near the baseline.
        self.high = high
        # Print-like forms that end where no join can start.
        self.lift_after = lift_after


def _asc(h, s):
    return -s.asc * h.u(0.85, 1.15)


def _desc(h, s):
    return 1 + s.desc * h.u(0.85, 1.15)


def _exit(x):
    """The hook that leaves a stem at the baseline."""
    return [(x, 0.8), (x + 0.1, 1.0), (x + 0.3, 0.85)]


def _bowl(w, close_x):
    """A bowl written anticlockwise from its top right, back up to the top at close_x."""
    return [(0.8 * w, 0.1), (0.45 * w, 0.0), (0.08 * w, 0.3), (0.05 * w, 0.7), (0.35 * w, 1.0), (0.72 * w, 0.78),
            (close_x, 0.05)]


def _a(h, s):
    w = h.u(0.55, 0.85)
    x = 0.85 * w
    return Letter([_bowl(w, x), [(x, 0.05)] + _exit(x)], approach=[(0.35 * w, -0.02)])


def _b(h, s):
    w = h.u(0.5, 0.75)
    if h.p(s.print_forms * 0.5):
        top = _asc(h, s)
        return Letter([[(0.0, top), (0.0, 1.0)], [(0.0, 1.0), (0.02, 0.45)],
                       [(0.02, 0.45), (0.4 * w, 0.0), (0.85 * w, 0.4), (0.6 * w, 0.97), (0.05, 0.9)]], lift_after=True)
    stem = _stem_up(h, s)
    bowl = [(0.0, 0.75), (0.15 * w, 1.0), (0.6 * w, 0.9), (0.8 * w, 0.4), (0.62 * w, 0.03), (0.45 * w, 0.15),
            (1.0 * w, 0.08)]
    return _joined(stem, bowl, high=True)


def _stem_up(h, s):
    """An ascender from the linking stroke down to the baseline: a loop, or an up-stroke that the
    down-stroke runs back over."""
    top = _asc(h, s)
    if h.p(s.loop_asc):
        wl = h.u(0.2, 0.4)
        return ("smooth", [(0.12, 0.4), (wl + 0.05, top * 0.45), (wl * 0.7, top), (0.05, top * 0.7), (0.0, 0.3),
                           (0.0, 0.7)])
    return ("cusp", [(0.02, top), (0.0, 0.7)])


def _joined(stem, rest, high=False, marks=()):
    """A letter of a stem (from _stem_up) flowing on into rest."""
    kind, pts = stem
    return Letter([pts + rest], marks=marks, cusp=kind == "cusp", high=high)


def _c(h, s):
    w = h.u(0.5, 0.8)
    return Letter([[(0.82 * w, 0.15), (0.5 * w, 0.0), (0.1 * w, 0.3), (0.05 * w, 0.7), (0.4 * w, 1.0),
                    (0.8 * w, 0.9), (1.05 * w, 0.75)]], approach=[(0.4 * w, -0.03), (0.75 * w, 0.0)])


def _d(h, s):
    w = h.u(0.55, 0.85)
    x = 0.85 * w
    top = _asc(h, s)
    if h.p(s.loop_asc * 0.5):
        up = [(x, 0.05), (x + 0.2, top * 0.5), (x + 0.12, top), (x - 0.1, top * 0.6), (x, 0.4)] + _exit(x)
        return Letter([_bowl(w, x), up], approach=[(0.35 * w, -0.02)])
    return Letter([_bowl(w, x), [(x, 0.05), (x + 0.02, top)], [(x + 0.02, top)] + _exit(x)],
                  approach=[(0.35 * w, -0.02)])


def _e(h, s):
    w = h.u(0.5, 0.8)
    y = h.u(0.4, 0.65)
    if h.p(s.print_forms * 0.4):
        return Letter([[(0.0, y), (0.9 * w, y), (0.8 * w, 0.1), (0.4 * w, 0.0), (0.05 * w, 0.4), (0.25 * w, 0.95),
                        (0.65 * w, 1.0), (1.0 * w, 0.8)]], cusp=False)
    return Letter([[(0.0, y + 0.1), (0.6 * w, y - 0.1), (0.85 * w, 0.2), (0.6 * w, 0.0), (0.2 * w, 0.15),
                    (0.05 * w, 0.55), (0.2 * w, 0.95), (0.6 * w, 1.0), (1.0 * w, 0.8)]], cusp=False)


def _f(h, s):
    top = _asc(h, s)
    low = _desc(h, s)
    if h.p(s.print_forms * 0.6):
        stem = [(0.55, top + 0.15), (0.35, top), (0.15, top + 0.3), (0.15, 1.0 if h.p(0.6) else low)]
        return Letter([stem, [stem[-1], (0.15, 0.02)], [(0.15, 0.02), (0.5, 0.0)]], high=True,
                      marks=[[(-0.15, 0.02), (0.15, 0.02)]])
    kind, up = _stem_up(h, s)
    if h.p(s.loop_desc):
        down = [(0.0, 1.0), (0.0, low - 0.2), (0.08, low), (0.22, low - 0.35), (0.12, 1.05), (0.4, 0.85)]
    else:
        down = [(0.0, 1.0), (0.0, low)]
        return Letter([up + down, [(0.0, low), (0.0, 1.0)], [(0.0, 1.0), (0.4, 0.85)]], cusp=kind == "cusp")
    return Letter([up + down], cusp=kind == "cusp")


def _g(h, s):
    w = h.u(0.55, 0.85)
    x = 0.85 * w
    low = _desc(h, s)
    if h.p(s.loop_desc):
        tail = [(x, 0.05), (x + 0.02, 1.0), (x - 0.05, low - 0.25), (0.55 * w, low), (0.35 * w, low - 0.25),
                (0.6 * w, 1.2), (x + 0.3, 0.85)]
        return Letter([_bowl(w, x), tail], approach=[(0.35 * w, -0.02)])
    tail = [(x, 0.05), (x + 0.02, 1.0), (x - 0.05, low - 0.2), (0.5 * w, low), (0.1 * w, low - 0.2)]
    return Letter([_bowl(w, x), tail], approach=[(0.35 * w, -0.02)], lift_after=True)


def _hump(x0, w, rise, exit=True):
    """Up from the foot of a stem at x0 and over one arch of width w, down to the baseline."""
    pts = [(x0, 1.0), (x0 + 0.02, rise), (x0 + 0.4 * w, 0.0), (x0 + 0.85 * w, 0.2), (x0 + 0.9 * w, 0.75)]
    return pts + (_exit(x0 + 0.9 * w)[1:] if exit else [(x0 + 0.9 * w, 1.0)])


def _h(h, s):
    w = h.u(0.5, 0.8)
    kind, up = _stem_up(h, s)
    return Letter([up + [(0.0, 1.0)], _hump(0.0, w, h.u(0.3, 0.6))], cusp=kind == "cusp")


def _i(h, s):
    return Letter([[(0.12, 0.0), (0.1, 0.8), (0.22, 1.0), (0.42, 0.85)]],
                  marks=[strokes._dot(0.12 + h.u(-0.05, 0.05), -h.u(0.35, 0.7))])


def _j(h, s):
    low = _desc(h, s)
    if h.p(s.loop_desc):
        path = [(0.15, 0.0), (0.15, low - 0.3), (0.05, low), (-0.15, low - 0.3), (0.15, 1.2), (0.45, 0.85)]
        return Letter([path], marks=[strokes._dot(0.15 + h.u(-0.05, 0.05), -h.u(0.35, 0.7))])
    path = [(0.15, 0.0), (0.15, low - 0.3), (0.0, low), (-0.25, low - 0.2)]
    return Letter([path], marks=[strokes._dot(0.15 + h.u(-0.05, 0.05), -h.u(0.35, 0.7))], lift_after=True)


def _k(h, s):
    w = h.u(0.5, 0.75)
    kind, up = _stem_up(h, s)
    if h.p(0.5):
        arm = [(0.0, 1.0), (0.02, 0.5), (0.4 * w, 0.05), (0.75 * w, 0.15), (0.55 * w, 0.45), (0.12 * w, 0.55)]
        leg = [(0.12 * w, 0.55), (0.5 * w, 0.7), (0.75 * w, 1.0), (1.0 * w, 0.85)]
        return Letter([up + [(0.0, 1.0)], arm, leg], cusp=kind == "cusp")
    return Letter([up + [(0.0, 1.0)], [(0.0, 1.0), (0.02, 0.55)], [(0.02, 0.55), (0.75 * w, 0.0)],
                   [(0.75 * w, 0.0), (0.08 * w, 0.55)], [(0.08 * w, 0.55), (0.5 * w, 0.75), (0.8 * w, 1.0), (1.0 * w, 0.85)]],
                  cusp=kind == "cusp")


def _l(h, s):
    kind, up = _stem_up(h, s)
    return Letter([up + [(0.05, 0.9), (0.2, 1.0), (0.4, 0.85)]], cusp=kind == "cusp")


def _m(h, s):
    w = h.u(0.4, 0.6)
    return Letter([[(0.1, 0.05), (0.12, 0.6), (0.12, 1.0)], _hump(0.12, w, h.u(0.3, 0.6), exit=False),
                   _hump(0.12 + 0.9 * w, w, h.u(0.3, 0.6))], cusp=False)


def _n(h, s):
    w = h.u(0.5, 0.75)
    return Letter([[(0.1, 0.05), (0.12, 0.6), (0.12, 1.0)], _hump(0.12, w, h.u(0.3, 0.6))], cusp=False)


def _o(h, s):
    w = h.u(0.5, 0.8)
    path = [(0.7 * w, 0.08), (0.4 * w, 0.0), (0.05 * w, 0.35), (0.1 * w, 0.8), (0.45 * w, 1.0), (0.85 * w, 0.65),
            (0.8 * w, 0.1), (0.6 * w, 0.05), (0.7 * w, 0.15), (1.05 * w, 0.1)]
    return Letter([path], approach=[(0.3 * w, -0.03)], high=True)


def _p(h, s):
    w = h.u(0.5, 0.75)
    low = _desc(h, s)
    top = -h.u(0.0, 0.3)
    return Letter([[(0.05, top), (0.05, low)], [(0.05, low), (0.05, 0.6)],
                   [(0.05, 0.6), (0.35 * w, 0.02), (0.8 * w, 0.2), (0.85 * w, 0.7), (0.5 * w, 1.0), (0.1 * w, 0.9)],
                   [(0.1 * w, 0.9), (0.6 * w, 0.97), (1.05 * w, 0.8)]])


def _q(h, s):
    w = h.u(0.55, 0.85)
    x = 0.85 * w
    low = _desc(h, s)
    tail = [(x, 0.05), (x + 0.02, low - 0.2), (x + 0.08, low), (x + 0.2, low - 0.35), (x + 0.12, 1.1), (x + 0.35, 0.85)]
    return Letter([_bowl(w, x), tail], approach=[(0.35 * w, -0.02)])


def _r(h, s):
    if h.p(s.print_forms):
        return Letter([[(0.05, 0.0), (0.05, 1.0)], [(0.05, 1.0), (0.06, 0.4)],
                       [(0.06, 0.4), (0.3, 0.05), (0.55, 0.02), (0.7, 0.12)]], high=True)
    return Letter([[(0.05, -0.12), (0.2, 0.02), (0.38, 0.05)], [(0.38, 0.05), (0.36, 0.8), (0.45, 1.0), (0.65, 0.85)]])


def _s(h, s):
    w = h.u(0.45, 0.7)
    if h.p(s.print_forms):
        return Letter([[(0.85 * w, 0.1), (0.5 * w, 0.0), (0.1 * w, 0.2), (0.45 * w, 0.5), (0.85 * w, 0.75),
                        (0.5 * w, 1.0), (0.05 * w, 0.88)], [(0.05 * w, 0.88), (0.5 * w, 0.98), (1.0 * w, 0.85)]],
                      approach=[(0.5 * w, -0.05)])
    return Letter([[(0.2, -0.02), (0.5 * w + 0.1, 0.45), (0.55 * w + 0.1, 0.8), (0.3 * w, 1.0), (0.02, 0.88)],
                   [(0.02, 0.88), (0.4 * w, 0.97), (0.9 * w + 0.1, 0.85)]])


def _t(h, s):
    top = -h.u(0.3, 0.65)
    return Letter([[(0.12, top), (0.1, 0.8), (0.22, 1.0), (0.42, 0.85)]], marks=[[(-0.1, 0.05), (0.4, 0.0)]])


def _u(h, s):
    w = h.u(0.5, 0.75)
    return Letter([[(0.05, 0.0), (0.05, 0.7), (0.35 * w, 1.0), (0.75 * w, 0.75), (0.82 * w, 0.0)],
                   [(0.82 * w, 0.0)] + _exit(0.82 * w)])


def _v(h, s):
    w = h.u(0.5, 0.75)
    if h.p(s.print_forms * 0.5):
        return Letter([[(0.0, 0.0), (0.5 * w, 1.0)], [(0.5 * w, 1.0), (w, 0.0), (w + 0.2, 0.05)]], high=True)
    return Letter([[(0.05, 0.05), (0.2 * w, 0.1), (0.35 * w, 0.7), (0.5 * w, 1.0), (0.75 * w, 0.6), (0.85 * w, 0.05),
                    (0.78 * w, 0.15), (1.1 * w, 0.08)]], cusp=False, high=True)


def _w(h, s):
    w = h.u(0.8, 1.1)
    if h.p(s.print_forms * 0.5):
        return Letter([[(0.0, 0.0), (0.25 * w, 1.0)], [(0.25 * w, 1.0), (0.5 * w, 0.2)], [(0.5 * w, 0.2), (0.75 * w, 1.0)],
                       [(0.75 * w, 1.0), (w, 0.0), (w + 0.15, 0.05)]], high=True)
    return Letter([[(0.05, 0.0), (0.06, 0.7), (0.25 * w, 1.0), (0.48 * w, 0.6), (0.5 * w, 0.05)],
                   [(0.5 * w, 0.05), (0.52 * w, 0.7), (0.72 * w, 1.0), (0.93 * w, 0.6), (0.96 * w, 0.05),
                    (0.9 * w, 0.15), (1.15 * w, 0.08)]], high=True)


def _x(h, s):
    w = h.u(0.5, 0.75)
    return Letter([[(0.05, 0.1), (0.3 * w, 0.0), (0.5 * w, 0.5), (0.75 * w, 1.0), (1.0 * w, 0.85)]], cusp=False,
                  marks=[[(0.8 * w, 0.02), (0.2 * w, 1.0)]])


def _y(h, s):
    w = h.u(0.5, 0.75)
    low = _desc(h, s)
    x = 0.82 * w
    cup = [(0.05, 0.0), (0.05, 0.7), (0.35 * w, 1.0), (0.75 * w, 0.75), (x, 0.0)]
    if h.p(s.loop_desc):
        return Letter([cup, [(x, 0.0), (x + 0.02, 1.0), (x - 0.05, low - 0.25), (0.5 * w, low), (0.3 * w, low - 0.25),
                             (0.55 * w, 1.2), (x + 0.3, 0.85)]])
    return Letter([cup, [(x, 0.0), (x + 0.02, 1.0), (x - 0.05, low - 0.2), (0.45 * w, low), (0.05, low - 0.2)]],
                  lift_after=True)


def _z(h, s):
    w = h.u(0.5, 0.75)
    if h.p(s.loop_desc * (1 - s.print_forms)):
        low = _desc(h, s)
        return Letter([[(0.05, 0.08), (0.4 * w, 0.0), (0.7 * w, 0.2), (0.3 * w, 0.85), (0.6 * w, 1.0), (0.7 * w, 1.35),
                        (0.5 * w, low), (0.2 * w, low - 0.3), (0.5 * w, 1.2), (1.0 * w, 0.85)]], cusp=False)
    return Letter([[(0.0, 0.05), (0.75 * w, 0.0)], [(0.75 * w, 0.0), (0.05 * w, 1.0)],
                   [(0.05 * w, 1.0), (0.75 * w, 1.0), (1.0 * w, 0.85)]])


FORMS = {c: globals()["_" + c] for c in "abcdefghijklmnopqrstuvwxyz"}


def _link(a, target, high):
    """The points a linking stroke passes between the exit a and the entry target: it leaves the
    baseline flat and rises, or runs along the x-height with a slight sag."""
    if target[0] - a[0] < 0.1:
        return []
    mx = (a[0] + target[0]) / 2
    if high:
        return [(mx, max(a[1], target[1]) + 0.1)]
    return [(mx, a[1] - 0.3 * (a[1] - target[1]))]


def word_strokes(word, rng):
    """(paths, marks, hand) of a joined word: paths are the pen paths (one per pen lift), marks the
    dots and crosses; points in x-height units after slant; hand holds the Style and each letter's
    slant in degrees."""
    h = strokes._Hand(rng)
    s = Style(h)
    drift_amp, drift_f, drift_p = h.u(0, 0.15), h.u(0.1, 0.5), h.u(0, 6.3)
    size_word = h.u(0.9, 1.1)
    paths, marks, slants = [], [], []
    path, open_seg = [], []
    exit_pt, exit_high, lifted = None, False, True

    def close_seg():
        nonlocal open_seg
        if len(open_seg) > 1:
            pts = strokes._smooth(open_seg, per=8)
            path.extend(pts[1:] if path else pts)
        open_seg = []

    def close_path():
        nonlocal path
        close_seg()
        if path:
            paths.append(path)
        path = []

    for k, ch in enumerate(word):
        let = FORMS[ch](h, s)
        slant = float(np.clip(s.slant + h.u(-s.slant_jitter, s.slant_jitter), SLANT_MIN, SLANT_MAX))
        slants.append(slant)
        shear = math.tan(math.radians(slant))
        size = size_word * h.u(0.88, 1.12)
        wide = s.wide * h.u(0.88, 1.12)
        all_local = [p for seg in let.segs for p in seg]
        left = min(p[0] for p in all_local)
        x0 = 0.0 if exit_pt is None else exit_pt[0] + s.gap * h.u(0.6, 1.4)
        dy = drift_amp * math.sin(drift_f * x0 + drift_p) + h.u(-0.05, 0.05)

        def place(p):
            x, y = x0 + (p[0] - left) * wide * size, 1 + (p[1] - 1) * size + dy
            # Slant about the letter's own baseline.
            return (x + shear * (1 + dy - y), y)

        segs = [[place(p) for p in seg] for seg in let.segs]
        approach = [place(p) for p in let.approach]
        marks.extend([place(p) for p in m] for m in let.marks)
        entry = segs[0][0]
        join = exit_pt is not None and not lifted and not h.p(s.lift)
        if join:
            target = approach[0] if approach else entry
            open_seg.extend(_link(exit_pt, target, exit_high) + approach)
        else:
            close_path()
            if k == 0 and s.lead_in:
                open_seg = [(entry[0] - 0.3 - 0.3 * s.gap, 1 + dy - 0.05)] + approach
            else:
                open_seg = list(approach)
        if let.cusp:
            open_seg.append(entry)
            close_seg()
            open_seg = list(segs[0])
        else:
            open_seg.extend(segs[0])
        for seg in segs[1:]:
            close_seg()
            open_seg = list(seg)
        exit_pt, exit_high = segs[-1][-1], let.high
        lifted = let.lift_after and not (s.school and h.p(0.5))
    if s.tail and exit_pt is not None:
        open_seg.append((exit_pt[0] + 0.3, exit_pt[1] - 0.25))
    close_path()
    return paths, marks, {"style": s, "slants": slants}


# Share of words written with a broad nib, and the nib's edge angle and hairline share.
NIB_SHARE = 0.35
NIB_ANGLE = (20.0, 60.0)
NIB_THIN = (0.15, 0.5)


def nib_width(dx, dy, pen, angle, thin):
    """Width of a broad nib's stroke in the direction (dx, dy), y downwards: pen across the nib's
    edge (held at angle degrees, rising to the right), thin * pen along it."""
    a = math.radians(angle)
    n = math.hypot(dx, dy)
    if n == 0:
        return pen
    # The sine of the angle between the stroke and the edge.
    across = abs(dx * -math.sin(a) - dy * math.cos(a)) / n
    return pen * (thin + (1 - thin) * across)


# A pointed pen's thickest downstroke and its hairline share.
POINTED_PEN = (0.08, 0.2)
POINTED_THIN = (0.05, 0.25)


def pointed_width(dx, dy, pen, slant, thin):
    """Width of a pointed pen's stroke in the direction (dx, dy), y downwards: pen on a stroke
    drawn down along the slant (degrees, leaning right), where the nib opens under pressure, thin *
    pen on strokes drawn up or across, and between the two as the stroke turns."""
    n = math.hypot(dx, dy)
    if n == 0:
        return pen
    a = math.radians(slant)
    down = (-dx * math.sin(a) + dy * math.cos(a)) / n
    return pen * (thin + (1 - thin) * max(0.0, down) ** 2)


def draw(word, rng):
    """A joined word as an ink picture (float32, 0 = paper, tight around the ink with a margin)."""
    paths, marks, hand = word_strokes(word, rng)
    # Formal script is written small between its long ascenders and descenders.
    xheight = float(rng.uniform(11, 24) if hand["style"].formal else rng.uniform(12, 34))
    # From a fine pen to a marker: most pens fine to medium.
    pen = max(1.2, xheight * float(np.exp(rng.uniform(np.log(0.05), np.log(0.25)))))
    amp = float(rng.uniform(0.0, 0.04))
    fx, fy, px, py = (float(v) for v in rng.uniform([1, 2, 0, 0], [4, 6, 6.3, 6.3]))
    # The pen's pressure: the width swells and thins slowly along the path.
    swell, swell_f = float(rng.uniform(0.0, 0.3)), float(rng.uniform(0.5, 2.0))
    # The width of a pen whose stroke follows its direction (dx, dy), or None.
    shaped = None
    if hand["style"].formal and rng.random() < POINTED_SHARE:
        pointed = (float(np.mean(hand["slants"])), float(rng.uniform(*POINTED_THIN)))
        pen = max(2.0, xheight * float(rng.uniform(*POINTED_PEN)))
        shaped = lambda dx, dy, w: pointed_width(dx, dy, w, *pointed)
    elif rng.random() < NIB_SHARE:
        # A broad nib is wide: its thick strokes are those of a medium pen to a marker.
        nib = (float(rng.uniform(*NIB_ANGLE)), float(rng.uniform(*NIB_THIN)))
        pen = max(pen, xheight * float(rng.uniform(0.1, 0.22)))
        shaped = lambda dx, dy, w: nib_width(dx, dy, w, *nib)
    moved = []
    for s in paths + marks:
        pts = []
        for x, y in strokes._dense(s, 0.05):
            pts.append((x + amp * math.sin(fy * y + px), y + amp * math.sin(fx * x + py)))
        moved.append(pts)
    xs = [x for s in moved for x, _ in s]
    ys = [y for s in moved for _, y in s]
    pad = int(pen * 1.5 + 4)
    x0, y0 = min(xs), min(ys)
    width = int((max(xs) - x0) * xheight) + 2 * pad + 1
    height = int((max(ys) - y0) * xheight) + 2 * pad + 1
    img = Image.new("L", (width, height), 0)
    dr = ImageDraw.Draw(img)
    travelled = 0.0
    # A nib's or a pointed pen's width follows the direction, so its pieces are short.
    step = 6 if shaped is None else 1
    for s in moved:
        pix = [((x - x0) * xheight + pad, (y - y0) * xheight + pad) for x, y in s]
        for i in range(0, max(1, len(pix) - 1), step):
            piece = pix[i:i + step + 1]
            w = pen * (1 + swell * math.sin(swell_f * travelled))
            if shaped is not None and len(piece) > 1:
                w = max(1.0, shaped(piece[-1][0] - piece[0][0], piece[-1][1] - piece[0][1], w))
            strokes.pen_line(dr, piece, w)
            travelled += step * 0.05
    return np.asarray(img, dtype=np.float32)
