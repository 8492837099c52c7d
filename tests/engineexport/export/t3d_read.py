"""Reads T3D brush text as the other level editor would and checks its form.

Usage: t3d_read.py FILE

The first three lines must end in LF, every later one in CRLF; every
polygon number must be written as a sign, five digits, a point and six
digits. Prints per brush actor "brush NAME OPER FLAGS X Y Z" (flags -1
when there is no PolyFlags line), per polygon "poly LINK TEXTURE FLAGS
ITEM" (absent attributes as "-"), then "origin", "normal", "textureu" and
"texturev" lines with those numbers, and "v x y z" per vertex
turned back into map units (location added, divided by k, y negated).
Anything else prints "error ...".
"""
import re
import sys

K = 1.0 / 0.0246
NUMBER = re.compile(r"^[+-]\d{5}\.\d{6}$")


def main(path):
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    errors = []
    if lines[-1] != b"":
        errors.append("no final line break")
    lines = lines[:-1]
    for i, line in enumerate(lines):
        if (i < 3) == line.endswith(b"\r"):
            errors.append("line %d ends wrongly" % (i + 1))
    text = [l.rstrip(b"\r").decode("latin-1") for l in lines]
    out = []
    location = None

    def triple(rest):
        parts = rest.split(",")
        for p in parts:
            if not NUMBER.match(p):
                errors.append("number %r" % p)
        return [float(p) for p in parts]

    brush = None
    for line in text:
        s = line.strip("\t")
        if s.startswith("Begin Actor Class=Brush Name="):
            brush = {"name": s.split("=")[-1], "oper": "", "flags": -1}
        elif s.startswith("CsgOper="):
            brush["oper"] = s[len("CsgOper="):]
        elif s.startswith("PolyFlags="):
            brush["flags"] = int(s[len("PolyFlags="):])
        elif s.startswith("Location="):
            m = re.match(r"Location=\(X=(\S+),Y=(\S+),Z=(\S+)\)$", s)
            location = [float(x) for x in m.groups()]
            out.append("brush %s %s %d %s" % (brush["name"], brush["oper"], brush["flags"],
                                              " ".join(m.groups())))
        elif s.startswith("Begin Polygon "):
            attrs = dict(a.split("=", 1) for a in s[len("Begin Polygon "):].split(" "))
            out.append("poly %s %s %s %s" % (attrs.pop("Link"), attrs.pop("Texture", "-"),
                                             attrs.pop("Flags", "-"), attrs.pop("Item", "-")))
            if attrs:
                errors.append("unknown polygon attributes %r" % attrs)
        elif s.startswith(("Origin ", "Normal ", "TextureU ", "TextureV ")):
            tag, rest = s.split()
            out.append("%s %s" % (tag.lower(), " ".join("%.6f" % x for x in triple(rest))))
        elif s.startswith("Vertex "):
            x, y, z = triple(s.split()[1])
            lx, ly, lz = location
            out.append("v %.6f %.6f %.6f" % ((lx + x) / K + 0.0, -(ly + y) / K + 0.0, (lz + z) / K + 0.0))
        elif s in ("Begin Map", "End Map", "End Actor", "End Polygon", "Begin PolyList", "End PolyList",
                   "End Brush", "MainScale=(SheerAxis=SHEER_ZX)", "PostScale=(SheerAxis=SHEER_ZX)",
                   "Pan      U=0 V=0", "Name=Brush0", "Begin Actor Class=LevelInfo Name=LevelInfo0",
                   "Brush=Model'MyLevel.Brush'") or re.match(r"(Begin Brush Name=|Brush=Model'MyLevel\.)Model\d+'?$", s):
            pass
        else:
            errors.append("unknown line %r" % line)
    for line in out:
        print(line)
    for e in errors:
        print("error " + e)


main(sys.argv[1])
