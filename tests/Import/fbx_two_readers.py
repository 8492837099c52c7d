"""Writes the FBX scenes that our reader and assimp both read: the fixture
scenes of tools/make-fbx-fixtures.py in the form assimp expects (its format
signature, an FBXVersion record and "Layer" records that name each layer
element), each mesh with a second UV layer beside the first.

usage: fbx_two_readers.py FOLDER             -> writes FOLDER/<scene>.fbx, prints the names
       fbx_two_readers.py --big PATH         -> the benchmark scene of make-fbx-fixtures.py
                                                in this form, with one UV layer
       fbx_two_readers.py --big-curved PATH  -> the same on a height field with relief

The second UV layer holds 0.25 + 0.5 * (first layer): a reader that takes the
first layer must not see it, assimp reports it as its second channel.
"""
import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "Support"))
import fbx_writer as w  # noqa: E402

w.MAGIC = b"Kaydara FBX Binary  \x00\x1a\x00"
SECOND_UV = True
_plain_file = w.fbx_file
_plain_geometry = w.geometry


def fbx_file(nodes, **args):
    nodes[0].children.append(w.Node("FBXVersion", [w.P_I(7400)]))
    return _plain_file(nodes, **args)


def layer_element(kind, index):
    return w.Node("LayerElement", [], [w.Node("Type", [kind]), w.Node("TypedIndex", [w.P_I(index)])])


def geometry(gid, vertices, indices, normals=None, uvs=None, uv_index=None, materials=None, encoding=0, **args):
    g = _plain_geometry(gid, vertices, indices, normals=normals, uvs=uvs, uv_index=uv_index, materials=materials,
                        encoding=encoding, **args)
    first = []
    if normals is not None:
        first.append(layer_element("LayerElementNormal", 0))
    second_uv = uvs is not None and SECOND_UV
    if uvs is not None:
        first.append(layer_element("LayerElementUV", 0))
    if second_uv:
        second = w.layer("LayerElementUV", "", "ByPolygonVertex",
                         "IndexToDirect" if uv_index is not None else "Direct", "UV",
                         [0.25 + 0.5 * x for x in uvs], "UVIndex", uv_index, encoding)
        second.props = [w.P_I(1)]
        g.children.append(second)
    if materials is not None:
        first.append(layer_element("LayerElementMaterial", 0))
    g.children.append(w.Node("Layer", [w.P_I(0)], [w.Node("Version", [w.P_I(100)])] + first))
    if second_uv:
        g.children.append(w.Node("Layer", [w.P_I(1)], [w.Node("Version", [w.P_I(100)]),
                                                        layer_element("LayerElementUV", 1)]))
    return g


w.fbx_file = fbx_file
w.geometry = geometry
_spec = importlib.util.spec_from_file_location("fx", os.path.join(ROOT, "tools", "make-fbx-fixtures.py"))
fx = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fx)
fx.geometry = geometry

SCENES = {
    "cube": fx.cube,
    "sphere_two_materials": fx.sphere,
    "skinned_cylinder": fx.skinned_cylinder,
    "sample_scene": w.sample_scene,
    "relief_grid": fx.relief_grid,
}


def main():
    global SECOND_UV
    if len(sys.argv) == 3 and sys.argv[1] in fx.BIG_SCENES:
        SECOND_UV = False
        with open(sys.argv[2], "wb") as f:
            f.write(fx.BIG_SCENES[sys.argv[1]]())
        return
    folder = sys.argv[1]
    for name, make in SCENES.items():
        with open(os.path.join(folder, name + ".fbx"), "wb") as f:
            f.write(make())
        print(name)


if __name__ == "__main__":
    main()
