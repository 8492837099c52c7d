"""Writes binary FBX files for the import tests, byte by byte with struct and
zlib, so the reader is checked against an encoder that shares none of its
code. Records use 32-bit headers; a node whose children are None has no
nested list, any other node ends its list with a 13-byte null record.

Property values: Python bool -> 'C', int -> 'L' (ids) unless wrapped, float
-> 'D', str/bytes -> 'S'; wrap with P_I, P_F, ... for other scalar types and
with Arr for arrays. Raw(code, payload) writes any type byte and payload.
"""
import struct
import zlib

# The first 20 bytes are a free-form title; the reader checks only the three after them.
MAGIC = b"Binary scene file   \x00\x1a\x00"
NULL_RECORD = b"\x00" * 13


class Raw:
    """A property written exactly: type byte and payload bytes."""

    def __init__(self, code, payload=b""):
        self.code = code
        self.payload = payload

    def encode(self):
        return self.code.encode() + self.payload


def P_Y(v): return Raw("Y", struct.pack("<h", v))
def P_I(v): return Raw("I", struct.pack("<i", v))
def P_L(v): return Raw("L", struct.pack("<q", v))
def P_F(v): return Raw("F", struct.pack("<f", v))
def P_D(v): return Raw("D", struct.pack("<d", v))
def P_C(v): return Raw("C", bytes([v]))
def P_R(b): return Raw("R", struct.pack("<I", len(b)) + b)


ARRAY_FORMATS = {"b": "B", "i": "i", "l": "q", "f": "f", "d": "d"}


class Arr:
    """An array property. encoding 1 deflates with zlib; count and
    compressed override what is written, for damaged records."""

    def __init__(self, code, values, encoding=0, count=None, compressed=None, level=6):
        self.code = code
        self.values = list(values)
        self.encoding = encoding
        self.count = count
        self.compressed = compressed
        self.level = level

    def encode(self):
        body = struct.pack("<%d%s" % (len(self.values), ARRAY_FORMATS[self.code]), *self.values)
        if self.encoding == 1:
            body = zlib.compress(body, self.level) if self.compressed is None else self.compressed
        count = len(self.values) if self.count is None else self.count
        return self.code.encode() + struct.pack("<III", count, self.encoding, len(body)) + body


def encode_property(v):
    if isinstance(v, (Raw, Arr)):
        return v.encode()
    if isinstance(v, bool):
        return b"C" + bytes([1 if v else 0])
    if isinstance(v, int):
        return b"L" + struct.pack("<q", v)
    if isinstance(v, float):
        return b"D" + struct.pack("<d", v)
    if isinstance(v, str):
        v = v.encode()
    return b"S" + struct.pack("<I", len(v)) + v


class Node:
    def __init__(self, name, props=(), children=None):
        self.name = name.encode() if isinstance(name, str) else name
        self.props = list(props)
        self.children = children

    def add(self, *nodes):
        if self.children is None:
            self.children = []
        self.children.extend(nodes)
        return self

    def write(self, out):
        start = len(out)
        props = b"".join(encode_property(p) for p in self.props)
        out += b"\x00" * 12 + bytes([len(self.name)]) + self.name + props
        if self.children is not None:
            for child in self.children:
                child.write(out)
            out += NULL_RECORD
        struct.pack_into("<III", out, start, len(out), len(self.props), len(props))


def fbx_file(nodes, version=7400, null_record=True, footer=b"\xfa\xbc" * 8):
    out = bytearray(MAGIC + struct.pack("<I", version))
    for n in nodes:
        n.write(out)
    if null_record:
        out += NULL_RECORD + footer
    return bytes(out)


# ---------------------------------------------------------------------------
# Scene pieces, as a DCC tool lays them out


def name_class(name, cls):
    return name.encode() + b"\x00\x01" + cls.encode()


def prop70(name, *values, kind="Vector3D"):
    """A "P" record: name, type, label, flags, then the values."""
    return Node("P", [name, kind, "", "A"] + [float(v) if isinstance(v, (int, float)) else v for v in values])


def properties70(*records):
    return Node("Properties70", [], list(records))


def global_settings(up_axis=1, up_sign=1, front_axis=2, front_sign=1, coord_axis=0, coord_sign=1, unit=1.0):
    return Node("GlobalSettings", [], [
        Node("Version", [P_I(1000)]),
        properties70(
            prop70("UpAxis", P_I(up_axis), kind="int"),
            prop70("UpAxisSign", P_I(up_sign), kind="int"),
            prop70("FrontAxis", P_I(front_axis), kind="int"),
            prop70("FrontAxisSign", P_I(front_sign), kind="int"),
            prop70("CoordAxis", P_I(coord_axis), kind="int"),
            prop70("CoordAxisSign", P_I(coord_sign), kind="int"),
            prop70("UnitScaleFactor", P_D(unit), kind="double"),
        ),
    ])


def layer(kind, name, mapping, reference, data_name, data, index_name=None, index=None, encoding=0, code="d"):
    children = [
        Node("Version", [P_I(101)]),
        Node("Name", [""]),
        Node("MappingInformationType", [mapping]),
        Node("ReferenceInformationType", [reference]),
        Node(data_name, [Arr(code if data_name != "Materials" else "i", data, encoding)]),
    ]
    if index is not None:
        children.append(Node(index_name, [Arr("i", index, encoding)]))
    return Node(kind, [P_I(0)], children)


def geometry(gid, vertices, indices, normals=None, uvs=None, uv_index=None, materials=None,
             material_mapping="ByPolygon", normal_mapping="ByPolygonVertex", encoding=0):
    children = [
        Node("Vertices", [Arr("d", vertices, encoding)]),
        Node("PolygonVertexIndex", [Arr("i", indices, encoding)]),
    ]
    if normals is not None:
        children.append(layer("LayerElementNormal", "", normal_mapping, "Direct", "Normals", normals,
                              encoding=encoding))
    if uvs is not None:
        children.append(layer("LayerElementUV", "", "ByPolygonVertex",
                              "IndexToDirect" if uv_index is not None else "Direct", "UV", uvs,
                              "UVIndex", uv_index, encoding))
    if materials is not None:
        children.append(layer("LayerElementMaterial", "", material_mapping, "IndexToDirect", "Materials",
                              materials, encoding=encoding))
    return Node("Geometry", [gid, name_class("", "Geometry"), "Mesh"], children)


def model(mid, name, kind, translation=None, rotation=None, scaling=None, **extra):
    records = []
    if translation is not None:
        records.append(prop70("Lcl Translation", *translation, kind="Lcl Translation"))
    if rotation is not None:
        records.append(prop70("Lcl Rotation", *rotation, kind="Lcl Rotation"))
    if scaling is not None:
        records.append(prop70("Lcl Scaling", *scaling, kind="Lcl Scaling"))
    for key, value in extra.items():
        records.append(prop70(key, *value))
    return Node("Model", [mid, name_class(name, "Model"), kind], [Node("Version", [P_I(232)]), properties70(*records)])


def material(mid, name):
    return Node("Material", [mid, name_class(name, "Material"), ""], [Node("Version", [P_I(102)])])


def skin(sid, name="skin"):
    return Node("Deformer", [sid, name_class(name, "Deformer"), "Skin"], [Node("Version", [P_I(101)])])


def cluster(cid, indexes, weights, transform=None, transform_link=None, name="cluster"):
    children = [Node("Version", [P_I(100)]),
                Node("Indexes", [Arr("i", indexes)]),
                Node("Weights", [Arr("d", weights)])]
    if transform is not None:
        children.append(Node("Transform", [Arr("d", transform)]))
    if transform_link is not None:
        children.append(Node("TransformLink", [Arr("d", transform_link)]))
    return Node("Deformer", [cid, name_class(name, "SubDeformer"), "Cluster"], children)


TICKS = 46186158000


def curve(cid, times_seconds=None, values=None, default=None, ticks=None):
    children = []
    if default is not None:
        children.append(Node("Default", [P_D(default)]))
    if ticks is None and times_seconds is not None:
        ticks = [round(t * TICKS) for t in times_seconds]
    if ticks is not None:
        children.append(Node("KeyTime", [Arr("l", ticks)]))
    if values is not None:
        children.append(Node("KeyValueFloat", [Arr("f", values)]))
    return Node("AnimationCurve", [cid, name_class("", "AnimCurve"), ""], children)


def curve_node(nid, channel):
    return Node("AnimationCurveNode", [nid, name_class(channel, "AnimCurveNode"), ""], [properties70()])


def anim_layer(lid, name="Layer"):
    return Node("AnimationLayer", [lid, name_class(name, "AnimLayer"), ""], [])


def anim_stack(sid, name="Take"):
    return Node("AnimationStack", [sid, name_class(name, "AnimStack"), ""], [properties70()])


def oo(src, dst):
    return Node("C", ["OO", src, dst])


def op(src, dst, prop):
    return Node("C", ["OP", src, dst, prop])


def scene(objects, connections, settings=True, **settings_args):
    nodes = [Node("FBXHeaderExtension", [], [Node("FBXHeaderVersion", [P_I(1003)])])]
    if settings:
        nodes.append(global_settings(**settings_args))
    nodes.append(Node("Objects", [], list(objects)))
    nodes.append(Node("Connections", [], list(connections)))
    return fbx_file(nodes)


def sample_scene(encoding=1):
    """A small scene with every kind of object: two meshes (one parented to the
    other, one with two materials and a pentagon), a three-bone armature
    skinning both meshes, and a take whose curves move the bones."""
    cube_v = [x for i in range(8) for x in ((i & 1) * 2 - 1, (i >> 1 & 1) * 2 - 1, (i >> 2 & 1) * 2 - 1)]
    cube_i = [0, 2, 3, -2, 4, 5, 7, -7, 0, 1, 5, -5, 2, 6, 7, -4, 0, 4, 6, -3, 1, 3, 7, -6]
    corners = 24
    normals = [c for k in range(6) for _ in range(4) for c in ((0, 0, -1), (0, 0, 1), (0, -1, 0), (0, 1, 0),
                                                               (-1, 0, 0), (1, 0, 0))[k]]
    uvs = [0, 0, 1, 0, 1, 1, 0, 1]
    uv_index = [i % 4 for i in range(corners)]
    pent_v = [0, 0, 0, 1, 0, 0, 1.3, 1, 0, 0.5, 1.6, 0, -0.3, 1, 0]
    return scene([
        geometry(100, cube_v, cube_i, normals=normals, uvs=uvs, uv_index=uv_index,
                 materials=[0, 1, 0, 1, 0, 1], encoding=encoding),
        geometry(101, pent_v, [0, 1, 2, 3, -5], normals=[0, 0, 1] * 5, uvs=[0.1, 0.2] * 5,
                 materials=[0], material_mapping="AllSame", encoding=encoding),
        model(200, "Body", "Mesh", translation=(0, 0, 1), rotation=(0, 0, 45)),
        model(201, "Badge", "Mesh", translation=(1, 0, 0), scaling=(0.5, 0.5, 0.5)),
        material(300, "Red"),
        material(301, "Blue"),
        model(400, "Hip", "LimbNode", translation=(0, 0, 1), PreRotation=(0, 90, 0)),
        model(401, "Spine", "LimbNode", translation=(0, 0, 1), rotation=(10, 0, 0)),
        model(402, "Head", "LimbNode", translation=(0, 0, 0.5)),
        skin(500), skin(501),
        cluster(600, [0, 1, 2, 3], [1, 1, 0.5, 0.5], transform=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1],
                transform_link=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1]),
        cluster(601, [2, 3, 4, 5, 6, 7], [0.5, 0.5, 1, 1, 1, 1]),
        cluster(602, [0, 1, 2, 3, 4], [1, 1, 1, 1, 1]),
        cluster(603, [4], [0.25]),
        anim_stack(700, "Walk"), anim_layer(701),
        curve_node(710, "R"), curve_node(711, "T"), curve_node(712, "S"),
        curve(720, [0, 0.5, 1], [0, 45, 90]), curve(721, [0, 1], [0, 0]), curve(722, [1, 0], [5, 0]),
        curve(723, [0, 2], [1, 2]), curve(724, default=3.0),
    ], [
        oo(200, 0), oo(201, 200), oo(100, 200), oo(101, 201), oo(300, 200), oo(301, 200), oo(300, 201),
        oo(400, 0), oo(401, 400), oo(402, 401),
        oo(500, 100), oo(501, 101), oo(600, 500), oo(601, 500), oo(602, 501), oo(603, 501),
        oo(400, 600), oo(401, 601), oo(402, 602), oo(402, 603),
        oo(701, 700), oo(710, 701), oo(711, 701), oo(712, 701),
        op(710, 401, "Lcl Rotation"), op(711, 400, "Lcl Translation"), op(712, 402, "Lcl Scaling"),
        op(720, 710, "d|X"), op(721, 710, "d|Y"), op(722, 711, "d|Z"), op(723, 712, "d|X"), op(724, 712, "d|Y"),
        Node("C", ["PP", 300, 301]), oo(999, 200),
    ])
