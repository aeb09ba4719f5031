#!/usr/bin/python3
"""Builds the desktop's icon font from Fork Awesome: each code point of glyphs.txt gets the
outline of the named icon, and the font carries a family name of its own.

usage: make_iconfont.py TABLE SOURCE_TTF ICONS_CSS OUT_TTF
"""
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "CadrelIcons"


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, name, icon = line.split()
            rows.append((int(code, 16), name, icon))
    return rows


def icon_code_points(css_path):
    text = open(css_path, encoding="utf-8").read()
    out = {}
    # A rule may list several selectors before its one content line.
    for selectors, code in re.findall(r'((?:\.fa-[a-z0-9-]+:before,?\s*)+)\{\s*content:\s*"\\([0-9a-f]+)"', text):
        for name in re.findall(r"\.fa-([a-z0-9-]+):before", selectors):
            out[name] = int(code, 16)
    return out


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    table_path, src_path, css_path, out_path = argv[1:]
    rows = read_table(table_path)
    icons = icon_code_points(css_path)
    font = TTFont(src_path)
    cmap = font.getBestCmap()
    mapping = {}
    for code, name, icon in rows:
        if icon not in icons or icons[icon] not in cmap:
            sys.stderr.write("make_iconfont: no icon %s for %s\n" % (icon, name))
            return 1
        mapping[code] = cmap[icons[icon]]

    options = subset.Options()
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.layout_features = []
    sub = subset.Subsetter(options)
    sub.populate(glyphs=sorted(set(mapping.values())))
    sub.subset(font)

    for t in font["cmap"].tables:
        if t.isUnicode():
            t.cmap = dict(mapping)
    font["cmap"].tables = [t for t in font["cmap"].tables if t.isUnicode()]

    names = font["name"]
    for rec in list(names.names):
        if rec.nameID in (1, 3, 4, 6, 16, 17):
            names.removeNames(nameID=rec.nameID)
    for nid, value in ((1, FAMILY), (2, "Regular"), (3, FAMILY + "-Regular"), (4, FAMILY),
                       (6, FAMILY + "-Regular")):
        names.setName(value, nid, 3, 1, 0x409)
        names.setName(value, nid, 1, 0, 0)
    font.save(out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
