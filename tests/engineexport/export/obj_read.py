"""Reads a Wavefront OBJ file as a viewer would and prints what it holds.

Usage: obj_read.py FILE

Each face is printed as one line
    F <object> <group> <material> x,y,z x,y,z ...
with its corners resolved through the "v" lines in file order (numbers
printed with 6 decimals), and each texture coordinate of a corner as
    T u,v ...
on the next line. The summary lines count vertices, texture coordinates,
normals, faces and "usemtl" lines that repeat the material already in force
within the same "g" or "o" section ("redundant").
"""
import sys


def main(path):
    v, vt, vn = [], [], []
    obj, group, mtl = "", "", ""
    redundant = 0
    faces = 0
    out = []
    with open(path, "rb") as f:
        data = f.read()
    if b"\r" in data:
        print("error: carriage return in file")
    for raw in data.split(b"\n"):
        line = raw.decode("latin-1")
        if not line:
            continue
        tag, _, rest = line.partition(" ")
        if tag == "v":
            v.append(tuple(float(x) for x in rest.split()))
        elif tag == "vt":
            vt.append(tuple(float(x) for x in rest.split()))
        elif tag == "vn":
            vn.append(tuple(float(x) for x in rest.split()))
        elif tag == "o":
            obj, group, mtl = rest, "", ""
        elif tag == "g":
            group, mtl = rest, ""
        elif tag == "usemtl":
            if rest == mtl:
                redundant += 1
            mtl = rest
        elif tag == "f":
            faces += 1
            corners = [c.split("/") for c in rest.split(" ")]
            pos = [v[int(c[0]) - 1] for c in corners]
            tex = [vt[int(c[1]) - 1] for c in corners]
            for c in corners:
                if len(c) > 2:
                    vn[int(c[2]) - 1]
            out.append("F %s %s %s %s" % (obj, group, mtl,
                       " ".join("%.6f,%.6f,%.6f" % p for p in pos)))
            out.append("T " + " ".join("%.6f,%.6f" % t for t in tex))
        else:
            print("error: unknown line " + line)
    print("vertices %d texcoords %d normals %d faces %d redundant %d"
          % (len(v), len(vt), len(vn), faces, redundant))
    for line in out:
        print(line)


main(sys.argv[1])
