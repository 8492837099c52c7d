// The polygon and vertex records against an independent reader and writer
// written in Python's struct from the record tables, at every version gate.
#include "Core/Base/ByteOrder.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <map>
#include <sstream>
#include <vector>

using Geom::Vec3;

namespace {

// Reads one record written by this program at the newest version, prints
// its fields, and writes the same values as a record of every version.
const char* kRecordOracle = R"PY(
import struct, sys
GATES = [65537, 65538, 65540, 65543, 65544, 65545, 65548, 65549, 65551, 65552, 65553, 65554]
POLY = [('linkPoly', 'i', 65538), ('patchWidth', 'i', 65538), ('tessWidth', 'i', 65543),
        ('linkBrush', 'i', 65545), ('groupId', 'i', 0), ('materialIndex', 'i', 0),
        ('lightmapIndex', 'i', 0), ('flags', 'Q', 0), ('plane', '4f', 0), ('bounds', '6f', 0),
        ('tex', '9f', 0), ('n', 'I', 0), ('m', 'I', 65543)]
VERT = [('pos', '3f', 0), ('weightA', 'H', 0), ('flags', 'H', 0), ('uv', '2f', 0),
        ('lightmapUv', '2f', 0), ('lightmapUv2', '2f', 65554), ('patchUv', '2f', 65544),
        ('tangent', '4f', 65540), ('normal', '3f', 65540), ('weightRGB', '3H', 65551)]

def varuint(b, o):
    v = 0
    while True:
        c = b[o]; o += 1
        v = (v << 7) | (c & 0x7f)
        if not c & 0x80:
            return v, o

def put_varuint(v):
    shift = 28
    while shift > 0 and v >> shift == 0:
        shift -= 7
    out = bytearray()
    while shift >= 0:
        out.append((v >> shift) & 0x7f | (0x80 if shift else 0))
        shift -= 7
    return bytes(out)

def fmt(name, code, version):
    if name == 'flags' and code == 'Q' and version < 65549:
        return 'I'
    return code

def read_rows(rows, b, o, version):
    rec = {}
    for name, code, since in rows:
        if version >= since:
            code = fmt(name, code, version)
            rec[name] = struct.unpack_from('<' + code, b, o)
            o += struct.calcsize('<' + code)
    return rec, o

def write_rows(rows, rec, version):
    out = b''
    for name, code, since in rows:
        if version >= since:
            code = fmt(name, code, version)
            vals = rec[name]
            if code == 'I' and name == 'flags':
                vals = (vals[0] & 0xffffffff,)
            out += struct.pack('<' + code, *vals)
    return out

def text(v):
    if isinstance(v, float):
        return '%08x' % struct.unpack('<I', struct.pack('<f', v))[0]
    return str(v)

data = bytes.fromhex(open(sys.argv[1]).read().split()[0])
poly, o = read_rows(POLY, data, 0, 65554)
assert o == 120, o
verts = []
for k in range(poly['n'][0] + poly['m'][0]):
    v, o2 = read_rows(VERT, data, o, 65554)
    assert o2 - o == 82, o2 - o
    verts.append(v)
    o = o2
table = ['']
index, o = varuint(data, o)
if index == len(table):
    length, o = varuint(data, o)
    table.append(data[o:o + length].decode()); o += length
item = table[index]
assert o == len(data), (o, len(data))
for name, _, _ in POLY:
    print(name, ' '.join(text(x) for x in poly[name]))
for k, v in enumerate(verts):
    print('vert', k, ' '.join(' '.join(text(x) for x in v[name]) for name, _, _ in VERT))
print('item', item or '-')
for version in GATES:
    out = write_rows(POLY, poly, version)
    for v in verts[:poly['n'][0] + (poly['m'][0] if version >= 65543 else 0)]:
        out += write_rows(VERT, v, version)
    if version >= 65552:
        out += put_varuint(1) + put_varuint(len(item)) + item.encode()
    print('rec', version, out.hex())
)PY";

// Floats are compared by their bit pattern, printed as eight hex digits just as the script's
// text() does. The match is therefore exact: 1.0f becomes 3f800000, and -0.0f (80000000) stays
// distinct from 0.0f.
std::string FloatText(float f)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", FloatBits(f));
    return text;
}

// The separator depends on whether anything has been written yet, which works because FloatText
// never returns an empty string. Spacing has to match the script's ' '.join, since whole lines are
// compared.
std::string Floats(std::initializer_list<float> values)
{
    std::string out;
    for (float v : values)
        out += (out.empty() ? "" : " ") + FloatText(v);
    return out;
}

// The field lines the oracle prints for a polygon, in table order.
std::vector<std::string> FieldLines(const EdPoly& p)
{
    // Names, order and number format have to mirror the script's POLY table, so a field added to
    // one must be added to the other. Integers are printed in decimal and floats as bits.
    std::vector<std::string> lines = {
        "linkPoly " + std::to_string(p.linkPoly),
        "patchWidth " + std::to_string(p.patchWidth),
        "tessWidth " + std::to_string(p.tessWidth),
        "linkBrush " + std::to_string(p.linkBrush),
        "groupId " + std::to_string(p.groupId),
        "materialIndex " + std::to_string(p.materialIndex),
        "lightmapIndex " + std::to_string(p.lightmapIndex),
        "flags " + std::to_string(p.flags),
        "plane " + Floats({ p.plane.n.x, p.plane.n.y, p.plane.n.z, p.plane.d }),
        "bounds " + Floats({ p.bounds.minv.x, p.bounds.minv.y, p.bounds.minv.z, p.bounds.maxv.x, p.bounds.maxv.y,
                             p.bounds.maxv.z }),
        "tex " + Floats({ p.texOrigin.x, p.texOrigin.y, p.texOrigin.z, p.texU.x, p.texU.y, p.texU.z, p.texV.x,
                          p.texV.y, p.texV.z }),
        "n " + std::to_string(p.verts.Count()),
        "m " + std::to_string(p.tessVerts.Count()),
    };
    // The counter runs on across both lists because the script numbers the vertices in one
    // sequence. For SamplePoly the main vertices are 0 to 6 and the tessellation vertices 7 and 8.
    int k = 0;
    for (const Array<EdPolyVertex>* list : VertexLists(p))
        for (const EdPolyVertex& v : *list)
            lines.push_back("vert " + std::to_string(k++) + " " +
                            Floats({ v.pos.x, v.pos.y, v.pos.z }) + " " + std::to_string(v.weightA) + " " +
                            std::to_string(v.flags) + " " + Floats({ v.uv.x, v.uv.y }) + " " +
                            Floats({ v.lightmapUv.x, v.lightmapUv.y }) + " " +
                            Floats({ v.lightmapUv2.x, v.lightmapUv2.y }) + " " +
                            Floats({ v.patchUv.x, v.patchUv.y }) + " " +
                            Floats({ v.tangent.x, v.tangent.y, v.tangent.z, v.tangent.w }) + " " +
                            Floats({ v.normal.x, v.normal.y, v.normal.z }) + " " + std::to_string(v.weightR) +
                            " " + std::to_string(v.weightG) + " " + std::to_string(v.weightB));
    // An unset name is shown as "-", the same placeholder the script prints for an empty item.
    lines.push_back("item " + (p.item.IsNull() ? std::string("-") : std::string(p.item.ToString().CStr())));
    return lines;
}

// A vertex whose every field differs from those of its neighbours.
EdPolyVertex SampleVertex(int k)
{
    float f = float(k);
    EdPolyVertex v;
    v.Clear();
    v.pos = { f, 2 * f + 0.5f, -f };
    v.weightA = uint16_t(1000 + k);
    // The mask keeps the value within the low five bits, whatever index is passed.
    v.flags = uint16_t(k & 0x1F);
    v.uv = { f * 0.25f, -f };
    v.lightmapUv = { 0.125f * f, 0.5f };
    v.lightmapUv2 = { 0.75f, 0.0625f * f };
    v.patchUv = { 0.1f * f, 0.2f };
    // The sign of w alternates with the index, so a reader that lost or fixed the sign would fail
    // on every second vertex.
    v.tangent = { 0.6f, 0.8f, 0, k % 2 ? -1.0f : 1.0f };
    v.normal = { 0, 0.6f, -0.8f };
    v.weightR = uint16_t(2000 + k);
    v.weightG = uint16_t(3000 + k);
    // Counting down from 65535 sets the top bit of the 16-bit field, so reading it as a signed
    // number would show up as a negative weight.
    v.weightB = uint16_t(65535 - k);
    return v;
}

// Seven vertices (more than fit inside the polygon) and two tessellation
// vertices, every attribute away from its default.
EdPoly SamplePoly()
{
    EdPoly p;
    p.linkPoly = 4;
    // A width of 2 divides the two tessellation vertices added below. The reader refuses a width
    // that leaves a remainder, as GridWidthsMustDivideTheirCounts shows.
    p.tessWidth = 2;
    p.linkBrush = 7;
    p.groupId = 3;
    p.materialIndex = 11;
    p.lightmapIndex = 2;
    // Bits are set in both halves of the 64-bit word. Records before version 65549 store 32 bits,
    // so from those the value comes back as 0x23456789.
    p.flags = 0x8000040123456789ull;
    p.plane = { { 0.6f, 0, 0.8f }, -2.5f };
    p.bounds.minv = { -1, -2, -3 };
    p.bounds.maxv = { 4, 5, 6 };
    p.texOrigin = { 1, 2, 3 };
    p.texU = { 0.5f, 0, 0 };
    p.texV = { 0, -0.5f, 0.25f };
    for (int k = 0; k < 7; k++)
        p.verts.Add(SampleVertex(k));
    for (int k = 7; k < 9; k++)
        p.tessVerts.Add(SampleVertex(k));
    p.item = Name::FromCStr("door_frame");
    return p;
}

// Write takes no version, so the result has the newest layout. The bytes are copied out because
// the stream is local. A failed write is reported with EXPECT, since googletest's ASSERT macros
// cannot be used in a function that returns a value.
std::vector<uint8_t> WriteRecord(const EdPoly& poly)
{
    NamedStream out;
    EXPECT_TRUE(poly.Write(&out.stream));
    return std::vector<uint8_t>(out.stream.GetData(), out.stream.GetData() + out.stream.DataSize());
}

// Two digits make one byte, so "0aff" gives 10 and 255. Testing i + 1 against the size avoids
// unsigned wraparound on an empty string and ignores a leftover odd digit.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What the script printed, split in two: the decoded field lines in output order, for comparison
// with FieldLines, and the re-encoded records keyed by version number.
struct OracleResult {
    std::vector<std::string> fields;
    std::map<uint32_t, std::vector<uint8_t>> records;
};

// Passes the record to the script as hex text and sorts its output by prefix. Lines starting with
// "rec " carry a version and a hex record; the others are field lines and are kept unchanged.
OracleResult RunRecordOracle(const std::vector<uint8_t>& record)
{
    OracleResult result;
    std::istringstream in(RunPython(kRecordOracle, OracleProcess::ToHex(record.data(), record.size())));
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that does not search the rest of a long hex line.
        if (line.rfind("rec ", 0) == 0) {
            std::istringstream words(line.substr(4));
            uint32_t version;
            std::string hex;
            words >> version >> hex;
            result.records[version] = FromHex(hex);
        } else {
            result.fields.push_back(line);
        }
    }
    return result;
}

// Reads one record as if it had been stored at the given version. The stream position is reported
// even when the read fails, so callers have to look at the result before trusting the count.
bool ReadRecord(const std::vector<uint8_t>& bytes, uint32_t version, EdPoly& poly, int64_t* consumed = nullptr)
{
    NamedStream in(bytes.data(), int32_t(bytes.size()));
    bool ok = poly.Read(&in.stream, version);
    if (consumed)
        *consumed = in.stream.Tell();
    return ok;
}

// googletest builds a new fixture object for each test, so the core member is constructed before a
// test body runs and destroyed after it.
class EdPolyRecord : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

// Checks the writer in two ways. The script decodes the bytes and its field lines must equal those
// taken from the object; then it encodes the decoded values again and must arrive at the same
// bytes.
TEST_F(EdPolyRecord, NewestRecordMatchesTheTables)
{
    EdPoly poly = SamplePoly();
    std::vector<uint8_t> bytes = WriteRecord(poly);
    // 120 bytes, 9 vertex records of 82, and the item's first entry in the
    // name table: index 1, length 10, "door_frame".
    ASSERT_EQ(bytes.size(), 120u + 9 * 82 + 1 + 1 + 10);
    OracleResult oracle = RunRecordOracle(bytes);
    EXPECT_EQ(oracle.fields, FieldLines(poly));
    // The count is checked first because operator[] on a map would insert an empty record for a
    // missing version, and the comparison would then fail with a misleading message.
    ASSERT_EQ(oracle.records.count(65554), 1u);
    EXPECT_EQ(oracle.records[65554], bytes);
}

// The script rewrites one newest record at each version in GATES, and the C++ reader must take all
// of them. A field newer than the record must come back with its fallback value: -1 for links, 0
// for widths and weights, a null name for the item.
TEST_F(EdPolyRecord, EveryVersionGateReadsItsRows)
{
    const EdPoly source = SamplePoly();
    OracleResult oracle = RunRecordOracle(WriteRecord(source));
    // Twelve is the length of GATES. Without this check, a version absent from the output would
    // simply be skipped by the loop.
    ASSERT_EQ(oracle.records.size(), 12u);
    for (const auto& [v, bytes] : oracle.records) {
        SCOPED_TRACE(v);
        EdPoly p;
        int64_t consumed = 0;
        ASSERT_TRUE(ReadRecord(bytes, v, p, &consumed));
        // A gate placed at the wrong version makes the reader take too few or too many bytes.
        // Comparing the position with the record size catches this even where the values happen to
        // agree.
        EXPECT_EQ(consumed, int64_t(bytes.size()));
        EXPECT_EQ(p.linkPoly, v >= 65538 ? source.linkPoly : -1);
        EXPECT_EQ(p.tessWidth, v >= 65543 ? source.tessWidth : 0);
        EXPECT_EQ(p.linkBrush, v >= 65545 ? source.linkBrush : -1);
        EXPECT_EQ(p.groupId, source.groupId);
        EXPECT_EQ(p.materialIndex, source.materialIndex);
        EXPECT_EQ(p.lightmapIndex, source.lightmapIndex);
        EXPECT_EQ(p.flags, v >= 65549 ? source.flags : source.flags & 0xFFFFFFFFull);
        EXPECT_EQ(p.plane.n, source.plane.n);
        EXPECT_EQ(p.plane.d, source.plane.d);
        EXPECT_EQ(p.bounds.maxv, source.bounds.maxv);
        EXPECT_EQ(p.texV, source.texV);
        EXPECT_EQ(p.item, v >= 65552 ? source.item : Name());
        ASSERT_EQ(p.verts.Count(), 7);
        // Records before 65543 have neither a tessellation count nor its vertices. This has to be
        // an ASSERT, as the loop below indexes both lists on the strength of these counts.
        ASSERT_EQ(p.tessVerts.Count(), v >= 65543 ? 2 : 0);
        for (int k = 0; k < p.verts.Count() + p.tessVerts.Count(); k++) {
            const EdPolyVertex& got = k < 7 ? p.verts[k] : p.tessVerts[k - 7];
            EdPolyVertex want = SampleVertex(k);
            EXPECT_EQ(got.pos, want.pos);
            EXPECT_EQ(got.weightA, want.weightA);
            EXPECT_EQ(got.flags, want.flags);
            EXPECT_EQ(got.uv, want.uv);
            EXPECT_EQ(got.lightmapUv, want.lightmapUv);
            // Unlike the other late fields, the second lightmap coordinate does not fall back to
            // zero. Before 65554 it takes the value of the first one.
            EXPECT_EQ(got.lightmapUv2, v >= 65554 ? want.lightmapUv2 : want.lightmapUv);
            EXPECT_EQ(got.patchUv, v >= 65544 ? want.patchUv : (Geom::Vec2{ 0, 0 }));
            EXPECT_EQ(got.tangent, v >= 65540 ? want.tangent : (Geom::Vec4{ 0, 0, 0, 0 }));
            EXPECT_EQ(got.normal, v >= 65540 ? want.normal : (Vec3{ 0, 0, 0 }));
            EXPECT_EQ(got.weightR, v >= 65551 ? want.weightR : 0);
            EXPECT_EQ(got.weightB, v >= 65551 ? want.weightB : 0);
        }
        // Only the newest record can be compared after writing it back, since WriteRecord produces
        // the newest layout whatever version was read.
        if (v == 65554) {
            EXPECT_EQ(WriteRecord(p), bytes);
        }
    }
}

// Patch records up to version 65543 get their tessellation rebuilt from the control grid and lose
// their lightmap index. From 65544 on, the stored values are kept.
TEST_F(EdPolyRecord, OldPatchRecordsRebuildTheirTessellation)
{
    EdPoly patch = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), float((c - 1) * (c - 1)) }; });
    // The copy is taken before the tessellation is overwritten, so it holds the grid made by
    // MakePatch, which a rebuild has to reproduce.
    EdPoly reference = patch;
    // A stored tessellation that no rebuild would produce.
    patch.tessWidth = 2;
    patch.tessVerts.Resize(4);
    for (int k = 0; k < 4; k++)
        patch.tessVerts[k] = SampleVertex(k);
    patch.lightmapIndex = 5;
    OracleResult oracle = RunRecordOracle(WriteRecord(patch));
    // Version 65538 stores the patch width but no tessellation, 65543 stores one that must be
    // replaced, and 65544 is the first whose tessellation is kept. 65537 is left out because it
    // has no patch width.
    for (uint32_t v : { 65538u, 65543u, 65544u, 65554u }) {
        SCOPED_TRACE(v);
        ASSERT_EQ(oracle.records.count(v), 1u);
        EdPoly p;
        ASSERT_TRUE(ReadRecord(oracle.records[v], v, p));
        ASSERT_EQ(p.patchWidth, 3);
        if (v <= 65543) {
            EXPECT_EQ(p.tessWidth, reference.tessWidth);
            ASSERT_EQ(p.tessVerts.Count(), reference.tessVerts.Count());
            for (int k = 0; k < p.tessVerts.Count(); k++)
                EXPECT_EQ(p.tessVerts[k].pos, reference.tessVerts[k].pos) << k;
            EXPECT_EQ(p.lightmapIndex, -1);
        } else {
            EXPECT_EQ(p.tessWidth, 2);
            ASSERT_EQ(p.tessVerts.Count(), 4);
            EXPECT_EQ(p.tessVerts[3].pos, SampleVertex(3).pos);
            EXPECT_EQ(p.lightmapIndex, 5);
        }
    }
}

// Each proper prefix of the record is tried, from no bytes at all to one byte short. The last cuts
// fall inside the item name, so the reader must also notice a shortfall after all the vertices.
TEST_F(EdPolyRecord, ShortStreamsFailAtEveryCut)
{
    std::vector<uint8_t> bytes = WriteRecord(SamplePoly());
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + cut);
        EdPoly p;
        EXPECT_FALSE(ReadRecord(head, 65554, p)) << cut;
    }
    // Inside the first vertex's tangent.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 120 + 40 + 6);
    EdPoly p;
    EXPECT_FALSE(ReadRecord(head, 65554, p));
}

// A count read from the stream must not decide how much memory is reserved. At 82 bytes a vertex,
// 0x7FFFFFFF vertices would need about 176 GB, while the stream holds one.
TEST_F(EdPolyRecord, HugeCountsAllocateOnlyForRecordsPresent)
{
    // One polygon with a single vertex record, its count raised to the
    // largest the array could hold and then beyond.
    EdPoly one;
    one.verts.Add(SampleVertex(1));
    std::vector<uint8_t> bytes = WriteRecord(one);
    for (uint32_t n : { 0x7FFFFFFFu, 0xFFFFFFFFu }) {
        // The main vertex count sits at offset 112: seven 32-bit integers (28), the flags (8), the
        // plane (16), the bounds (24) and the texture vectors (36). The tessellation count follows
        // at 116.
        StoreU32(&bytes[112], n);
        EdPoly p;
        EXPECT_FALSE(ReadRecord(bytes, 65554, p)) << n;
        EXPECT_LE(p.verts.Count(), 1);
        EXPECT_LT(p.verts.Capacity(), 16);
    }
    // The true count is put back so that the reader gets past the main vertices and meets the bad
    // tessellation count.
    StoreU32(&bytes[112], 1);
    StoreU32(&bytes[116], 0xFFFFFFF0u);
    EdPoly p;
    EXPECT_FALSE(ReadRecord(bytes, 65554, p));
    EXPECT_EQ(p.tessVerts.Count(), 0);
}

// A grid width must be zero or a positive divisor of its vertex count. The record is written once
// and its two widths are then overwritten in place for each case.
TEST_F(EdPolyRecord, GridWidthsMustDivideTheirCounts)
{
    struct Case {
        int32_t patchWidth, tessWidth;
        bool ok;
    };
    // Six control vertices and four tessellation vertices.
    EdPoly p6;
    for (int k = 0; k < 6; k++)
        p6.verts.Add(SampleVertex(k));
    for (int k = 0; k < 4; k++)
        p6.tessVerts.Add(SampleVertex(k));
    std::vector<uint8_t> bytes = WriteRecord(p6);
    // With 6 and 4 vertices, 4 leaves a remainder of 2 and 3 leaves 1, so those cases fail. -3 and
    // -2 divide evenly, so a remainder test alone would accept them; the sign must be checked too.
    // Zero means no grid and is accepted.
    for (const Case& c : { Case{ 3, 2, true }, { 2, 4, true }, { 0, 0, true }, { 6, 1, true }, { -3, 2, false },
                           { 4, 2, false }, { 3, -2, false }, { 3, 3, false }, { INT32_MIN, 0, false } }) {
        // The patch width is the second 32-bit field of the record and the tessellation width the
        // third, hence offsets 4 and 8.
        StoreU32(&bytes[4], uint32_t(c.patchWidth));
        StoreU32(&bytes[8], uint32_t(c.tessWidth));
        EdPoly p;
        EXPECT_EQ(ReadRecord(bytes, 65554, p), c.ok) << c.patchWidth << " " << c.tessWidth;
    }
}

// The sizes add up from the script's VERT table. The base is 12 + 2 + 2 + 8 + 8 = 32 bytes;
// tangent and normal add 28, the patch coordinate 8, the three colour weights 6 and the second
// lightmap coordinate 8, giving 82. The 65553 case shows that nothing is added between 65551 and
// 65554.
TEST(EdPolyVertexRecord, SizesPerVersion)
{
    struct Case {
        uint32_t version;
        int32_t size;
    };
    for (const Case& c : { Case{ 65537, 32 }, { 65540, 60 }, { 65544, 68 }, { 65551, 74 }, { 65553, 74 },
                           { 65554, 82 } })
        EXPECT_EQ(EdPolyVertex::RecordSize(c.version), c.size) << c.version;
}
