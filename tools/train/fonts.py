"""The Debian handwriting-style fonts the samples are drawn from, and what each may give.

Training fonts never meet the held-out ones: the held-out faces measure how the networks read a
hand they never saw.
"""
import glob

DIGITS = "0123456789"
SMALL = "abcdefghijklmnopqrstuvwxyz"
CAPITAL = SMALL.upper()

# package -> (font file pattern or list of patterns, which sets it may give)
_ALL = "digits small capitals"
TRAINING = {
    "fonts-dkg-handwriting": ("/usr/share/fonts/truetype/fifthhorseman/*.ttf", _ALL),
    "fonts-breip": ("/usr/share/fonts/truetype/breip/*.ttf", _ALL),
    "fonts-rufscript": ("/usr/share/fonts/truetype/rufscript/*.ttf", _ALL),
    "fonts-kristi": ("/usr/share/fonts/truetype/kristi/*.ttf", _ALL),
    "fonts-ecolier-court": ("/usr/share/fonts/truetype/ecolier-court/*.ttf", _ALL),
    "fonts-dancingscript": ("/usr/share/fonts/opentype/dancingscript/*.otf", _ALL),
    "fonts-kaushanscript": ("/usr/share/fonts/opentype/kaushanscript/*.otf", _ALL),
    "fonts-comic-neue": ("/usr/share/fonts/opentype/comic-neue/*.otf", _ALL),
    # Its digits and capitals are hollow outlines.
    "fonts-femkeklaver": ("/usr/share/fonts/truetype/femkeklaver/*.ttf", "small"),
    # Their small letters are small capitals.
    "fonts-bwht": ("/usr/share/fonts/opentype/bwht/*.otf", "digits capitals"),
    "fonts-humor-sans": ("/usr/share/fonts/truetype/humor-sans/*.ttf", "digits capitals"),
}
HELD_OUT = {
    "fonts-tlwg-purisa-otf": ("/usr/share/fonts/opentype/tlwg/Purisa*.otf", _ALL),
    "fonts-sjfonts": ("/usr/share/fonts/truetype/sjfonts/*.ttf", _ALL),
}


def faces(table, kind):
    """[(font path, characters)] for kind "digit" or "letter", in a fixed order.

    A letter sample of a capital is labelled with its small letter: the letter check compares
    small letters.
    """
    out = []
    for package in sorted(table):
        pattern, sets = table[package]
        paths = sorted(p for one in ([pattern] if isinstance(pattern, str) else pattern) for p in glob.glob(one))
        if not paths:
            raise SystemExit("train: %s is not installed (run scripts/setup-training)" % package)
        for path in paths:
            have = _characters(path)
            chars = ""
            if kind == "digit" and "digits" in sets:
                chars = DIGITS
            if kind == "letter":
                if "small" in sets:
                    chars += SMALL
                if "capitals" in sets:
                    chars += CAPITAL
            chars = "".join(c for c in chars if c in have)
            if chars:
                out.append((path, chars))
    return out


_DIGIT_NAMES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def _characters(path):
    """The characters a font file writes: from its character map, or for a Type 1 font (the TeX
    fonts, .pfb or .pfa) from its glyph names, which FreeType maps to characters the same way."""
    if path.endswith((".pfb", ".pfa")):
        from fontTools import t1Lib

        font = t1Lib.T1Font(path)
        font.parse()
        names = font.font["CharStrings"]
        return {c for c in SMALL + CAPITAL if c in names} | {d for d, n in zip(DIGITS, _DIGIT_NAMES) if n in names}
    from fontTools.ttLib import TTFont

    return {chr(u) for u in TTFont(path, fontNumber=0, lazy=True).getBestCmap()}


def label(kind, ch):
    return DIGITS.index(ch) if kind == "digit" else SMALL.index(ch.lower())
