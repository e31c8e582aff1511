#!/usr/bin/python3
"""Writes the small test fonts beside this script (Debian's python3-fonttools).

Each font draws one square per glyph; what differs is what the import reads: the character map,
the name records, the OS/2 weight class and selection flags, the post italic angle and the fvar
weight axis. Run it again after changing it and commit the fonts it writes.
"""
import os
import string

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

HERE = os.path.dirname(os.path.abspath(__file__))


def square(pen):
    pen.moveTo((100, 0))
    pen.lineTo((100, 600))
    pen.lineTo((500, 600))
    pen.lineTo((500, 0))
    pen.closePath()


def build(file_name, chars, names=None, weight=400, fs_selection=0x40, italic_angle=0, axis=None,
          cff=False, mac_cmap=False, mac_names=False):
    glyphs = [".notdef"] + ["g%04X" % ord(c) for c in chars]
    cmap = {ord(c): "g%04X" % ord(c) for c in chars}
    fb = FontBuilder(1000, isTTF=not cff)
    fb.setupGlyphOrder(glyphs)
    if mac_cmap:
        fb.setupCharacterMap({})
        sub = CmapSubtable.newSubtable(6)
        sub.platformID, sub.platEncID, sub.language = 1, 0, 0
        sub.cmap = cmap
        fb.font["cmap"].tables = [sub]
    else:
        fb.setupCharacterMap(cmap)
    if cff:
        strings = {}
        for g in glyphs:
            pen = T2CharStringPen(600, None)
            square(pen)
            strings[g] = pen.getCharString()
        fb.setupCFF("TestCff", {"FullName": "Test Cff"}, strings, {})
    else:
        drawn = {}
        for g in glyphs:
            pen = TTGlyphPen(None)
            square(pen)
            drawn[g] = pen.glyph()
        fb.setupGlyf(drawn)
    fb.setupHorizontalMetrics({g: (600, 100) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    names = names or {"familyName": "Test", "styleName": "Regular"}
    fb.setupNameTable(names, windows=not mac_names, mac=mac_names)
    fb.setupOS2(usWeightClass=weight, fsSelection=fs_selection)
    fb.setupPost(italicAngle=italic_angle)
    if axis:
        fb.setupFvar(axes=[("wght",) + axis + ("Weight",)], instances=[])
    return fb


def save(fb, file_name):
    fb.save(os.path.join(HERE, file_name))


LOWER = string.ascii_lowercase
UPPER = string.ascii_uppercase

# All of a-z, upper case without Q; name 4 in three records: Unicode, German, English (padded).
fb = build("lower_without_upper_q.ttf", LOWER + UPPER.replace("Q", ""))
name = fb.font["name"]
name.removeNames(nameID=4)
name.setName("Unicode Full", 4, 0, 3, 0)
name.setName("Deutscher Name", 4, 3, 1, 0x407)
name.setName("  Letters Regular \u3000", 4, 3, 1, 0x409)
save(fb, "lower_without_upper_q.ttf")
save(build("upper_without_lower_q.ttf", UPPER + LOWER.replace("q", "")), "upper_without_lower_q.ttf")
save(build("missing_z.ttf", LOWER[:-1] + UPPER[:-1]), "missing_z.ttf")
save(build("mac_cmap.ttf", LOWER + UPPER, mac_cmap=True), "mac_cmap.ttf")
save(build("mac_names.ttf", LOWER, mac_names=True), "mac_names.ttf")
save(build("variable_100_900.ttf", LOWER,
           names={"familyName": "Test Sans Fam", "styleName": "Regular", "fullName": "Test Sans Regular",
                  "typographicFamily": "Test Sans"},
           axis=(100, 400, 900)), "variable_100_900.ttf")
save(build("variable_wide.ttf", LOWER, axis=(0.4, 400, 1200)), "variable_wide.ttf")
save(build("weight_1001.ttf", LOWER, weight=1001), "weight_1001.ttf")
save(build("bold_italic.ttf", LOWER, weight=700, fs_selection=0x01), "bold_italic.ttf")
save(build("slanted.ttf", LOWER, italic_angle=-12), "slanted.ttf")
save(build("cff.otf", LOWER, cff=True), "cff.otf")
