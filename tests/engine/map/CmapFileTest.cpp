/*
 * Builds maps in memory, saves them with MapFile::Save and checks the bytes from two sides. For
 * the layout, Describe writes the same map as JSON, and ModelVerdict hands that text and the saved
 * file to a Python program that must print "ok". For reading, ReadCmapFile loads the bytes back,
 * and the tests wait for its load job before they compare texels or save again. FillMap makes most
 * of the maps; its helpers append to one MapFile and take indexes from the current array counts,
 * so their order matters. Further tests cover streams that run out of room, seed files kept on
 * disk and a chunk that overstates its size.
 */
#include "CmapFileReader.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Vec3;

namespace {

// Copies the bytes instead of converting the value, so the comparison with the model is exact:
// 1.0f becomes 1065353216 (0x3F800000), and -0.0f stays distinct from 0.0f.
uint32_t Bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The map's saved members as the Python model reads them: each record a
// list of its fields, floats as the integers of their bits.
class Description {
public:
    std::string Text() const { return out.str(); }

    // Separates itself from the previous member, then sets `fresh` again so that its value gets no
    // comma. Inside an object, Key("a"), Value(1), Key("b"), Value(2) gives "a":1,"b":2.
    void Key(const char* key)
    {
        Separator();
        out << '"' << key << "\":";
        fresh = true;
    }
    // The bracket counts as an item of the enclosing list, so it may need a comma before it, while
    // the first item inside must have none.
    void Begin(char c)
    {
        Separator();
        out << c;
        fresh = true;
    }
    // Clearing `fresh` matters for an empty list: Begin left it true, and without this the next
    // sibling would follow the bracket with no comma.
    void End(char c)
    {
        out << c;
        fresh = false;
    }
    // Takes unsigned 64-bit, so bytes print as numbers and not as characters. Callers cast signed
    // fields to uint32_t first; a bare -1 would be sign-extended and print as 18446744073709551615
    // instead of 4294967295.
    void Value(uint64_t v)
    {
        Separator();
        out << v;
    }
    void Float(float f) { Value(Bits(f)); }
    void Vec(const Vec3& v)
    {
        Float(v.x);
        Float(v.y);
        Float(v.z);
    }
    void Box(const Box3& b)
    {
        Vec(b.minv);
        Vec(b.maxv);
    }
    // The string goes out with no escaping, so it must hold no quotes, backslashes or control
    // characters.
    void Text(const std::string& s)
    {
        Separator();
        out << '"' << s << '"';
    }
    void Null()
    {
        Separator();
        out << "null";
    }
    void Hex(const uint8_t* bytes, size_t n)
    {
        Separator();
        out << '"' << OracleProcess::ToHex(bytes, n) << '"';
    }

private:
    // Called before each key, value or opening bracket. It uses up `fresh`, so only the first item
    // after an opening bracket or a key goes without a comma.
    void Separator()
    {
        if (!fresh)
            out << ',';
        fresh = false;
    }
    std::ostringstream out;
    // True when the next item needs no comma: at the start, after an opening bracket and after a
    // key.
    bool fresh = true;
};

// A list of records, each written by `row`.
template<class T, class Row>
void List(Description& d, const char* key, const Array<T>& items, Row row)
{
    d.Key(key);
    d.Begin('[');
    for (const T& item : items) {
        // Each record is a flat list whatever its field types are: a Box3 adds six numbers to it,
        // with no nested brackets.
        d.Begin('[');
        row(item);
        d.End(']');
    }
    d.End(']');
}

// For arrays of plain numbers: the items 0, 1, 2 give [0,1,2], where List would wrap each one as
// [[0],[1],[2]].
template<class T>
void Words(Description& d, const char* key, const Array<T>& items)
{
    d.Key(key);
    d.Begin('[');
    for (const T& item : items)
        d.Value(item);
    d.End(']');
}

void DescribeTree(Description& d, const char* key, const MapKdTree& tree)
{
    d.Key(key);
    d.Begin('{');
    List(d, "nodes", tree.nodes, [&](const Geom::KdTreeNode& n) {
        d.Float(n.split);
        d.Value(uint32_t(n.axis));
        d.Value(uint32_t(n.left));
        d.Value(uint32_t(n.right));
    });
    List(d, "leafs", tree.leafs, [&](const Geom::KdTreeLeaf& l) {
        d.Value(uint32_t(l.first));
        d.Value(uint32_t(l.count));
    });
    // Written by hand because the elements are signed: Words would pass them to Value without the
    // cast to uint32_t.
    d.Key("leafElements");
    d.Begin('[');
    for (int32_t e : tree.leafElements)
        d.Value(uint32_t(e));
    d.End(']');
    Words(d, "elements", tree.elements);
    // The count is a member of its own beside the list. A tree built without keeping its boxes
    // gives 0 and an empty list.
    d.Key("boxCount");
    d.Value(uint32_t(tree.elementBoxes.count));
    List(d, "boxes", tree.elementBoxes, [&](const Box3& b) { d.Box(b); });
    d.Key("bounds");
    d.Begin('[');
    d.Box(tree.bounds);
    d.End(']');
    d.End('}');
}

std::string PackageHex(Core::Package* package)
{
    MemoryStream stream;
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a string can't do. On a failure the hex of whatever was written is still returned.
    EXPECT_TRUE(Core::Package::Save(package, &stream, false, false));
    return OracleProcess::ToHex(stream.GetData(), size_t(stream.DataSize()));
}

void DescribePackage(Description& d, const char* key, Core::Package* package)
{
    d.Key(key);
    // A missing package is null in the JSON, which keeps it apart from a package with empty text.
    if (!package) {
        d.Null();
        return;
    }
    d.Text(PackageHex(package));
}

// Records carry no field names, so the order of the calls in each lambda is the contract with the
// Python model; reordering, adding or dropping a field here needs the same change there. `level`
// is passed in because it is an argument of the save and not read from the map, and it must be the
// level the file was saved with.
std::string Describe(const MapFile& map, int32_t level)
{
    Description d;
    d.Begin('{');
    d.Key("level");
    d.Value(uint32_t(level));
    d.Key("flags");
    d.Value(map.flags);
    List(d, "vertices", map.vertices, [&](const Vec3& v) { d.Vec(v); });
    List(d, "normals", map.normals, [&](const Vec3& v) { d.Vec(v); });
    List(d, "tangents", map.tangents, [&](const Geom::Vec4& v) {
        d.Float(v.x);
        d.Float(v.y);
        d.Float(v.z);
        d.Float(v.w);
    });
    List(d, "uvs", map.uvs, [&](const Geom::Vec2& v) {
        d.Float(v.x);
        d.Float(v.y);
    });
    List(d, "planes", map.planes, [&](const Geom::Plane3& p) {
        d.Vec(p.n);
        d.Float(p.d);
    });
    Words(d, "indices", map.indices);
    List(d, "packedVertices", map.packedVertices, [&](const MapPackedVertex& v) {
        for (uint32_t w : { v.position, v.normal, v.tangent, v.uv, v.lightmapUv, v.colour, v.extra, v.colour2 })
            d.Value(w);
    });
    Words(d, "secondaryUvIndices", map.secondaryUvIndices);
    Words(d, "vertexBufferSizes", map.vertexBufferSizes);
    List(d, "triangles", map.triangles, [&](const MapTriangle& t) {
        for (uint32_t w : { t.a, t.b, t.c, t.poly, t.normal })
            d.Value(w);
    });
    List(d, "polys", map.polys, [&](const MapPoly& p) {
        // One call for each field, as the fields differ in width: a braced list in a range-for
        // needs a single element type, so uint16_t and uint32_t members can't share one.
        d.Value(p.firstTriangle);
        d.Value(p.plane);
        d.Value(p.triangleCount);
        d.Value(p.material);
        d.Value(p.lightmapPage);
        d.Value(p.vertexBuffer);
        d.Value(p.flags);
        d.Box(p.bounds);
    });
    d.Key("mapBrushes");
    d.Begin('[');
    for (const MapBrush& b : map.mapBrushes) {
        d.Begin('{');
        d.Key("firstPoly");
        d.Value(b.firstPoly);
        d.Key("polyCount");
        d.Value(b.polyCount);
        d.Key("reserved");
        d.Value(b.reserved);
        d.Key("bounds");
        d.Begin('[');
        d.Box(b.bounds);
        d.End(']');
        d.Key("pivot");
        d.Begin('[');
        d.Vec(b.pivot);
        d.End(']');
        d.Key("name");
        // A brush without a name is null and not an empty string; the first brush made by FillMap
        // takes this path.
        if (b.name.IsNull())
            d.Null();
        else
            d.Text(b.name.ToString().CStr());
        List(d, "pointPairs", b.pointPairs, [&](const MapPointPair& p) {
            d.Vec(p.a);
            d.Vec(p.b);
        });
        // Both trees are dereferenced without a check, so each brush described here must own a
        // render tree and a collision tree.
        DescribeTree(d, "renderTree", *b.renderTree);
        DescribeTree(d, "collisionTree", *b.collisionTree);
        d.End('}');
    }
    d.End(']');
    List(d, "bspNodes", map.bspNodes, [&](const MapBspNode& n) {
        for (uint32_t w : { n.parent, n.front, n.back, n.leaf, n.plane })
            d.Value(w);
    });
    List(d, "portals", map.portals, [&](const MapPortal& p) {
        for (uint32_t w : { p.firstEntry, p.entryCount, p.plane, p.zoneBoundary })
            d.Value(w);
        d.Box(p.bounds);
    });
    List(d, "visPortals", map.visPortals, [&](const MapVisPortal& v) {
        for (uint32_t w : { v.portal, v.farLeaf, v.ownerLeaf, v.reversed, v.visOffset, v.visLength })
            d.Value(w);
    });
    d.Key("pvsData");
    d.Hex(map.pvsData.data, size_t(map.pvsData.count));
    List(d, "leafs", map.leafs, [&](const MapLeaf& l) {
        for (uint32_t w : { l.zone, l.firstVisPortal, l.visPortalCount, l.firstEntry, l.reserved0, l.pvsOffset,
                            l.pvsLength, l.reserved1, l.reserved2 })
            d.Value(w);
        d.Box(l.bounds);
        d.Value(l.polyFirst);
        d.Value(l.polyCount);
    });
    List(d, "zonePortals", map.zonePortals, [&](const MapZonePortal& z) {
        for (uint32_t w : { z.portal, z.zone, z.toZone })
            d.Value(w);
        // The byte fields need a loop of their own, since one braced list can't mix uint8_t with
        // the uint32_t fields above. They still land in the same record, after its three words.
        for (uint8_t b : { z.reserved, z.damping, z.controllerFlag, z.controllerCount })
            d.Value(b);
    });
    List(d, "zones", map.zones, [&](const MapZone& z) {
        for (uint32_t w : { z.firstEntry, z.entryCount, z.visOffset, z.visLength })
            d.Value(w);
    });
    List(d, "lightmapPages", map.lightmapPages, [&](const MapLightmapPage& p) {
        for (uint32_t w : { p.width, p.height, p.kind, p.offset, p.layerSize[0], p.layerSize[1], p.layerSize[2] })
            d.Value(w);
    });
    d.Key("lightmapBytesUncompressed");
    d.Value(map.lightmapBytesUncompressed);
    d.Key("lightmapBytesTotal");
    d.Value(map.lightmapBytesTotal);
    d.Key("navMeshes");
    d.Begin('[');
    for (const MapNavMesh& m : map.navMeshes) {
        d.Begin('{');
        d.Key("radius");
        d.Float(m.agentRadius);
        d.Key("height");
        d.Float(m.agentHeight);
        d.Key("bounds");
        d.Begin('[');
        d.Box(m.bounds);
        d.End(']');
        d.Key("partition");
        d.Value(m.partitionSize);
        List(d, "vertices", m.vertices, [&](const Vec3& v) { d.Vec(v); });
        List(d, "polys", m.polys, [&](const MapNavPoly& p) {
            // The three neighbours are spread into the record in place, so a polygon is eight
            // plain numbers.
            for (uint32_t w : { p.a, p.b, p.c, p.neighbour[0], p.neighbour[1], p.neighbour[2], p.links, p.region })
                d.Value(w);
        });
        List(d, "regions", m.regions, [&](const MapNavRegion& r) {
            for (uint32_t w : r.words)
                d.Value(w);
        });
        List(d, "groups", m.groups, [&](const MapNavPolyGroup& g) {
            d.Value(g.firstPoly);
            d.Value(g.polyCount);
            d.Float(g.weight);
            d.Value(g.zero);
        });
        List(d, "links", m.links, [&](const MapNavLink& l) {
            d.Vec(l.start);
            d.Vec(l.end);
            d.Value(l.jump);
            d.Float(l.cost);
            d.Value(l.startPoly);
            d.Value(l.endPoly);
        });
        d.End('}');
    }
    d.End(']');
    DescribePackage(d, "mapPackage", map.mapPackage.Get());
    DescribePackage(d, "metaPackage", map.metaPackage.Get());
    d.Key("materialNames");
    d.Begin('[');
    for (const String& name : map.materialNames)
        d.Text(name.CStr());
    d.End(']');
    List(d, "lightmapCells", map.lightmapCells, [&](const MapLightmapCell& c) {
        for (uint32_t w : { c.page, c.cellIndex, c.firstEntry, c.entryCount })
            d.Value(w);
    });
    List(d, "lightCells", map.lightCells, [&](const MapLightCell& c) {
        d.Value(c.cell);
        d.Value(c.light);
        for (uint32_t w : c.colour)
            d.Value(w);
        for (uint16_t w : c.extra)
            d.Value(w);
        for (uint8_t b : c.direction)
            d.Value(b);
    });
    List(d, "mapLights", map.mapLights, [&](const MapLight& l) {
        // Only the first two of the three values that AddLightCells gives a light go into the
        // description.
        d.Value(l.firstEntry);
        d.Value(l.entryCount);
    });
    d.Key("lightmapBytes");
    // These are the texels as the map holds them, unfiltered, while the save filters them on their
    // way to the file. The model therefore has to account for the filter to match the two.
    d.Hex(map.lightmapBytes.data, size_t(map.lightmapBytes.count));
    d.End('}');
    return d.Text();
}

// Returns a copy because the stream and its buffer end with this function. A failed save is
// reported but doesn't stop the test, and the bytes written up to then are returned.
std::vector<uint8_t> Saved(const MapFile& map, int32_t level)
{
    MemoryStream stream;
    EXPECT_TRUE(map.Save(&stream, level));
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
}

// The model's verdict on the map saved at the level.
std::string ModelVerdict(const MapFile& map, int32_t level)
{
    // The file and the description come from the same map at the same level, so a difference the
    // model finds lies between the writer and the model's idea of the layout.
    std::vector<uint8_t> file = Saved(map, level);
    std::string description = Describe(map, level);
    std::string descriptionPath = OracleProcess::TempPath("cmap_description.json");
    std::string filePath = OracleProcess::TempPath("model.cmap");
    OracleProcess::WriteFile(descriptionPath, description.data(), description.size());
    OracleProcess::WriteFile(filePath, file.data(), file.size());
    std::string verdict =
        OracleProcess::Run(std::string(PYTHON3) + " " + CMAP_MODEL + " " + descriptionPath + " " + filePath);
    // Both files are removed before the caller checks the verdict, so a mismatch leaves none
    // behind.
    std::remove(descriptionPath.c_str());
    std::remove(filePath.c_str());
    // Drops the line end of the program's output, so that callers can compare with "ok".
    if (!verdict.empty() && verdict.back() == '\n')
        verdict.pop_back();
    return verdict;
}

// A triangle soup brush with both kd-trees built over its triangles.
void AddBrush(MapFile& map, std::mt19937& rng, int32_t triangles, const char* name)
{
    std::uniform_real_distribution<float> pos(-64, 64);
    // The reference is used to the end of the function, so no other brush may be added to the map
    // before then.
    MapBrush& brush = map.AddMapBrush();
    // The poly is added only after its triangles, so the current count is the index it will get.
    // The triangles below rely on the same count.
    brush.firstPoly = uint32_t(map.polys.count);
    brush.polyCount = 1;
    if (name)
        brush.name = Name::FromCStr(name);
    // Initialisers in braces are evaluated left to right, which fixes which draw goes to which
    // coordinate. Adding, removing or moving a draw shifts the values drawn after it, and the seed
    // files on disk then no longer match.
    brush.pivot = { pos(rng), pos(rng), pos(rng) };
    MapPoly poly = {};
    poly.firstTriangle = uint32_t(map.triangles.count);
    poly.triangleCount = uint16_t(triangles);
    poly.plane = uint32_t(map.AddPlane({ { 0, 0, 1 }, pos(rng) }));
    poly.material = uint16_t(map.AddMaterialName(String::StringFromCStr(name ? name : "world")));
    poly.flags = kPolyFlagLightmapped | 1;
    for (int32_t t = 0; t < triangles; t++) {
        Vec3 base = { pos(rng), pos(rng), pos(rng) };
        uint32_t corner[3];
        for (int32_t k = 0; k < 3; k++) {
            MapPackedVertex v = {};
            // For triangle 4 the corners are its base plus (0, 1, 0), (1, 1, 0.5) and (2, 1, 1).
            // They lie on one line, which is enough for the boxes and trees built below.
            v.position = uint32_t(map.AddVertex(base + Vec3{ float(k), float(t % 3), 0.5f * float(k) }));
            v.normal = uint32_t(map.AddNormal({ 0, 0, 1 }));
            v.tangent = uint32_t(map.AddTangent({ 1, 0, 0, 1 }));
            v.uv = uint32_t(map.AddUv({ float(k) / 4, float(t) / 64 }));
            v.lightmapUv = v.uv;
            v.colour = rng();
            v.extra = 0xFFFFFFFFu;
            corner[k] = uint32_t(map.AddPackedVertex(v));
            map.secondaryUvIndices.Add(v.uv);
            // Reads the position back through the returned index, so the bounds come from what the
            // map stores.
            poly.bounds.AddPoint(map.vertices[int32_t(v.position)]);
        }
        // The poly isn't in the array yet, so polys.count is its coming index. The triangle's own
        // index is count - 1 once it has been added, as the two trees record it.
        map.triangles.Add({ corner[0], corner[1], corner[2], uint32_t(map.polys.count), 0 });
        brush.renderTree->elements.Add(uint32_t(map.triangles.count - 1));
        brush.collisionTree->elements.Add(uint32_t(map.triangles.count - 1));
    }
    brush.bounds = poly.bounds;
    map.polys.Add(poly);
    // Build needs its input complete: one box for each element, in the same order. Each box is
    // found by going from triangle to packed vertex to position.
    for (MapKdTree* tree : { brush.renderTree.Get(), brush.collisionTree.Get() }) {
        for (uint32_t e : tree->elements) {
            const MapTriangle& tri = map.triangles[int32_t(e)];
            Box3 box;
            for (uint32_t c : { tri.a, tri.b, tri.c })
                box.AddPoint(map.vertices[int32_t(map.packedVertices[int32_t(c)].position)]);
            tree->elementBoxes.Add(box);
        }
        // The render tree keeps its boxes, so their count is stored and a
        // reader recomputes them; the collision tree drops them.
        tree->Build(2, tree == brush.renderTree.Get());
    }
}

// The records are fixed and go in whatever the brushes are. In a map without brushes their plane 0
// and poly 0 name nothing, so such a map serves the layout check and not a lookup.
void AddBspAndZones(MapFile& map)
{
    map.bspNodes.Add({ 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0 });
    map.bspNodes.Add({ 0, 0, 0, 0, 0 });
    Box3 box;
    box.minv = { -1, -2, -3 };
    box.maxv = { 4, 5, 6 };
    // The portal below names its entries as first 0, count 3, meaning these three. That holds only
    // while nothing has been added to `indices` before this function runs.
    map.indices.Add(0);
    map.indices.Add(1);
    map.indices.Add(2);
    map.portals.Add({ 0, 3, 0, 0xFFFFFFFFu, box });
    map.visPortals.Add({ 0, 1, 0, 1, 0, 3 });
    // Five bytes shared by ranges: the portal view and the leaf use offset 0, length 3, and the
    // zone uses offset 3, length 2. Changing the number of bytes means changing those records too.
    for (uint8_t b : { 0x00, 0x04, 0x7E, 0xFF, 0x01 })
        map.pvsData.Add(b);
    map.leafs.Add({ 0, 0, 1, 0, 0, 0, 3, 0, 0, box, 0, 1 });
    map.zonePortals.Add({ 0, 0, 0xFFFFFFFFu, 0, 7, 0, 0 });
    map.zones.Add({ 0, 1, 3, 2 });
}

void AddNavigation(MapFile& map)
{
    // Add returns the index of the new mesh; the reference stays usable because no further mesh is
    // added here.
    MapNavMesh& mesh = map.navMeshes[map.navMeshes.Add(MapNavMesh())];
    mesh.agentRadius = 0.5f;
    mesh.agentHeight = 2.0f;
    mesh.bounds.minv = { -4, -4, 0 };
    mesh.bounds.maxv = { 4, 4, 16 };
    mesh.partitionSize = 64;
    mesh.vertices.Add({ 0, 0, 0 });
    mesh.vertices.Add({ 1, 0, 0 });
    mesh.vertices.Add({ 0, 1, 0 });
    // The mesh has this one polygon, so all three neighbours are 0xFFFFFFFF, and the link below
    // starts and ends in polygon 0.
    mesh.polys.Add({ 0, 1, 2, { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu }, (0u << 16) | (1u << 8), 0 });
    mesh.regions.Add({ { 3, 4, 5, 6 } });
    mesh.groups.Add({ 0, 1, 1.0f, 0 });
    mesh.links.Add({ { 0, 0, 0 }, { 1, 1, 1 }, 1, 2.5f, 0, 0 });
}

void AddLightCells(MapFile& map)
{
    MapLightmapCell cell = {};
    cell.page = 0;
    // Taken before the Add, so it names the entry about to be appended. After the three entries of
    // AddBspAndZones this is 3, and the map light further down gets 4.
    cell.firstEntry = uint32_t(map.indices.count);
    cell.entryCount = 1;
    map.indices.Add(0);
    map.lightmapCells.Add(cell);
    MapLightCell light;
    light.Clear();
    light.cell = 0;
    light.light = 0;
    for (int32_t i = 0; i < 128; i++) {
        // The patterns make a swapped or shifted byte show: element 1 is 0x01020304 here and
        // 0x0203 in `extra`. Neither array wraps, as 127 x 515 = 65405 still fits 16 bits, but
        // `direction` does: element 86 would be 258 and becomes 2.
        light.colour[i] = uint32_t(i * 0x01020304u);
        light.extra[i] = uint16_t(i * 515);
        light.direction[i] = uint8_t(i * 3);
    }
    map.lightCells.Add(light);
    map.mapLights.Add({ uint32_t(map.indices.count), 1, 1.0f });
    map.indices.Add(0);
}

// A page of w x h texels with all three layers, filled with smooth values
// plus noise, as baked pages look.
void AddLightmapPage(MapFile& map, std::mt19937& rng, uint32_t w, uint32_t h)
{
    MapLightmapPage page;
    page.width = w;
    page.height = h;
    page.kind = 1;
    // Read before the texels are appended, so the page starts where the earlier ones end.
    page.offset = uint32_t(map.lightmapBytes.count);
    page.layerSize[0] = w * h * 4;
    page.layerSize[1] = w * h * 4;
    // Two bytes for each texel, rounded up to a multiple of 4: a 3 x 1 page needs 6 and takes 8.
    // The 16 x 8 page of FillMap has layers of 512, 512 and 256 bytes, 1280 in all.
    page.layerSize[2] = (w * h * 2 + 3) & ~3u;
    uint32_t size = page.layerSize[0] + page.layerSize[1] + page.layerSize[2];
    for (uint32_t i = 0; i < size; i++)
        map.lightmapBytes.Add(uint8_t((i / 7) + (rng() % 4)));
    map.lightmapPages.Add(page);
    // Set from the whole array and not from this page, so both totals stay right when further
    // pages are added.
    map.lightmapBytesUncompressed = uint32_t(map.lightmapBytes.count);
    map.lightmapBytesTotal = uint32_t(map.lightmapBytes.count);
}

// A map with something in every array; `brushes` map brushes.
void FillMap(MapFile& map, int32_t brushes, uint32_t seed)
{
    // One generator runs through all the helpers, so the same seed and number of brushes give the
    // same map again.
    std::mt19937 rng(seed);
    for (int32_t b = 0; b < brushes; b++) {
        int32_t before = map.packedVertices.count;
        // The brushes get 6, 11 and 16 triangles, so a mix-up between them changes the counts. The
        // first has no name, which covers the null name in the file.
        AddBrush(map, rng, 6 + 5 * b, b == 0 ? nullptr : (b == 1 ? "Mover0" : "Door1"));
        // Measured from the growth of the array and not computed as three for each triangle, so it
        // stays true to what AddBrush really added.
        map.vertexBufferSizes.Add(uint32_t(map.packedVertices.count - before));
    }
    // A map without brushes has no element 0 to add the pair to.
    if (brushes > 0)
        map.mapBrushes[0].pointPairs.Add({ { 1, 2, 3 }, { 4, 5, 6 } });
    // AddBspAndZones must come before AddLightCells, because it refers to entries 0 to 2 of
    // `indices`. The lightmap page goes in before the cell that names page 0.
    AddBspAndZones(map);
    AddNavigation(map);
    AddLightmapPage(map, rng, 16, 8);
    AddLightCells(map);
}

} // namespace

TEST(CmapFile, EmptyMapIs160Bytes)
{
    MapFile map;
    std::vector<uint8_t> file = Saved(map, 0);
    // ASSERT stops the test here if the size is wrong, so the memcmp below never reads past a
    // short file.
    ASSERT_EQ(file.size(), 160u);
    EXPECT_EQ(0, std::memcmp(file.data(), "cmap", 4));
    EXPECT_EQ(ModelVerdict(map, 0), "ok");
}

TEST(CmapFile, LayoutAgreesWithTheModel)
{
    struct Case { int32_t brushes; int32_t level; uint32_t flags; };
    for (const Case& c : { Case{ 0, 0, 0 }, { 1, 0, 0 }, { 3, 0, 0 }, { 1, 6, 2 }, { 3, 6, 2 }, { 3, 6, 0 } }) {
        MapFile map;
        // The seed depends only on the number of brushes: the three cases with 3 brushes all use
        // seed 10 and save the same content, so they differ in level and flags alone.
        FillMap(map, c.brushes, 7 + uint32_t(c.brushes));
        map.flags = c.flags;
        EXPECT_EQ(ModelVerdict(map, c.level), "ok") << c.brushes << " brushes, level " << c.level;
    }
}

TEST(CmapFile, PackagesTravelWhole)
{
    MapFile map;
    FillMap(map, 1, 3);
    map.mapPackage = static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package")));
    ASSERT_TRUE(map.mapPackage);
    map.mapPackage->name = Name::FromCStr("*map");
    EXPECT_EQ(ModelVerdict(map, 0), "ok");
    MapFile loaded;
    std::string error;
    ASSERT_TRUE(ReadCmapFile(Saved(map, 0), loaded, &error)) << error;
    // This test reads no lightmaps, but the wait means the job has ended before `loaded` is
    // destroyed.
    loaded.loadJob->Wait();
    ASSERT_TRUE(loaded.mapPackage);
    // The map was saved with no second package, and a reader must bring that back as null and not
    // as an empty package.
    EXPECT_FALSE(loaded.metaPackage);
    EXPECT_STREQ(loaded.mapPackage->name.ToString().CStr(), "*map");
}

TEST(CmapFile, LightmapChunksAtTheChunkSize)
{
    struct Case { uint32_t extra; int32_t chunks; };
    for (const Case& c : { Case{ 0, 1 }, { 1, 2 } }) {
        MapFile map;
        std::mt19937 rng(11);
        // 256 x 256 texels of layers 0 and 1 are exactly one chunk.
        MapLightmapPage page;
        page.width = 256;
        page.height = 256;
        page.kind = 1;
        page.offset = 0;
        page.layerSize[0] = 262144;
        page.layerSize[1] = 262144;
        page.layerSize[2] = 0;
        map.lightmapPages.Add(page);
        // With `extra` 0 this gives 524288 bytes, and with 1 a single byte beyond the chunk, which
        // no page covers. The value rises by one every 1024 bytes with noise of 0 to 3 on top, so
        // the data compresses without being constant.
        for (uint32_t i = 0; i < 524288 + c.extra; i++)
            map.lightmapBytes.Add(uint8_t((i >> 10) + (rng() & 3)));
        map.lightmapBytesUncompressed = map.lightmapBytesTotal = uint32_t(map.lightmapBytes.count);
        map.flags = kMapFileChunkedLightmaps;
        EXPECT_EQ(ModelVerdict(map, 6), "ok") << c.extra;
        MapFile loaded;
        std::string error;
        ASSERT_TRUE(ReadCmapFile(Saved(map, 6), loaded, &error)) << error;
        loaded.loadJob->Wait();
        // The counts must agree first, since the memcmp takes its length from the saved map and
        // would read past a shorter loaded array.
        ASSERT_EQ(loaded.lightmapBytes.count, map.lightmapBytes.count);
        EXPECT_EQ(0, std::memcmp(loaded.lightmapBytes.data, map.lightmapBytes.data, size_t(map.lightmapBytes.count)));
    }
}

TEST(CmapFile, SaveLoadSaveGivesTheSameBytes)
{
    for (int32_t level : { 0, 6 }) {
        MapFile map;
        FillMap(map, 3, 21);
        map.flags = level ? uint32_t(kMapFileChunkedLightmaps) : 0u;
        std::vector<uint8_t> first = Saved(map, level);
        MapFile loaded;
        std::string error;
        ASSERT_TRUE(ReadCmapFile(first, loaded, &error)) << error;
        loaded.loadJob->Wait();
        // The load job restored the texels the save filtered.
        ASSERT_EQ(loaded.lightmapBytes.count, map.lightmapBytes.count);
        EXPECT_EQ(0, std::memcmp(loaded.lightmapBytes.data, map.lightmapBytes.data, size_t(map.lightmapBytes.count)));
        // Saving leaves the map's own bytes unfiltered.
        EXPECT_TRUE(Saved(loaded, level) == first) << level;
        // Not a redundant line: it fails if the save just above changed anything in `loaded`.
        EXPECT_TRUE(Saved(loaded, level) == first) << level;
        // The kd-trees came back with boxes from the mesh.
        const MapKdTree& tree = *loaded.mapBrushes[1].renderTree;
        ASSERT_EQ(tree.elementBoxes.count, tree.elements.count);
        // A comparison of bytes, so the boxes a reader recomputes must equal the saved map's to
        // the last bit and stand in the same order as the elements.
        EXPECT_EQ(0, std::memcmp(tree.elementBoxes.data, map.mapBrushes[1].renderTree->elementBoxes.data,
                                 size_t(tree.elementBoxes.count) * sizeof(Box3)));
        EXPECT_EQ(loaded.mapBrushes[1].collisionTree->elementBoxes.count, 0);
        EXPECT_STREQ(loaded.mapBrushes[2].name.ToString().CStr(), "Door1");
    }
}

// A stream that accepts a limited number of bytes, then fails.
class LimitedStream : public MemoryStream {
public:
    explicit LimitedStream(int32_t limit) : left(limit) {}
    // A write that doesn't fit stores nothing and leaves `left` alone, so a smaller one after it
    // can still succeed. With a limit of 16, writes of 10, 8 and 4 bytes pass, fail and pass. A
    // save that ignored one failed write could thus go on, and the test would catch it returning
    // true.
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        written = 0;
        if (size > left)
            return false;
        left -= size;
        return MemoryStream::Write(buffer, size, written);
    }
    // Bytes still accepted; only writes that fit reduce it.
    int32_t left;
};

TEST(CmapFile, EveryShortWriteFailsTheSave)
{
    MapFile map;
    FillMap(map, 1, 5);
    map.flags = kMapFileChunkedLightmaps;
    for (int32_t level : { 0, 6 }) {
        // The size differs between the levels, so the limits near the end are worked out anew for
        // each one.
        int32_t size = int32_t(Saved(map, level).size());
        // The end of the compressed body (last block, checksum) counts too.
        for (int32_t limit : { 0, 3, 16, 100, size / 2, size - 5, size - 1 }) {
            // Held by a RefPtr, so the stream is made on the heap and freed when the reference
            // goes.
            RefPtr<LimitedStream> stream = new LimitedStream(limit);
            EXPECT_FALSE(map.Save(stream.Get(), level)) << level << " " << limit;
        }
        // The counterpart to the failures: exactly `size` bytes are enough, so it was the limit
        // that made the saves above fail, and the save writes nothing beyond the file.
        RefPtr<LimitedStream> enough = new LimitedStream(size);
        EXPECT_TRUE(map.Save(enough.Get(), level)) << level;
    }
}

// The seeds of the compiled-map fuzz entry are maps this writer saves: a
// change of the layout shows here, and CMAP_WRITE_SEEDS=1 writes them anew
// (with the damaged copies made from them).
TEST(CmapFile, FuzzSeedsAreWhatTheWriterSaves)
{
    struct Seed { const char* name; int32_t brushes; int32_t level; uint32_t flags; uint32_t version; };
    const Seed seeds[] = {
        { "saved-plain.cmap", 3, 0, 0, kMapFileVersion },
        { "saved-chunked.cmap", 2, 6, kMapFileChunkedLightmaps, kMapFileVersion },
        { "saved-compressed-body.cmap", 1, 6, 0, kMapFileVersion },
        { "saved-old-pages.cmap", 1, 0, 0, kMapFileVersionRgb9e5 - 1 },
    };
    // Only the presence of the variable counts: setting it to 0 or to nothing also turns writing
    // on.
    const bool write = getenv("CMAP_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : seeds) {
        MapFile map;
        FillMap(map, seed.brushes, 5);
        map.flags = seed.flags;
        // Must be set before the save; the last seed uses it to write a file one version below
        // kMapFileVersionRgb9e5.
        map.version = seed.version;
        std::vector<uint8_t> file = Saved(map, seed.level);
        std::string path = std::string(CMAP_FUZZ_SEEDS) + "/" + seed.name;
        if (write) {
            OracleProcess::WriteFile(path, file.data(), file.size());
            // Damaged copies: cut at a third and at two thirds, and one
            // byte of every 97 turned over.
            for (int32_t part : { 1, 2 })
                OracleProcess::WriteFile(path + ".cut" + std::to_string(part), file.data(), file.size() * size_t(part) / 3);
            std::vector<uint8_t> flipped = file;
            // The first 16 bytes stay whole, so the damage begins after them, at offsets 16, 113,
            // 210 and so on.
            for (size_t i = 16; i < flipped.size(); i += 97)
                flipped[i] ^= 0xff;
            OracleProcess::WriteFile(path + ".flipped", flipped.data(), flipped.size());
        }
        // Read from disk in both modes. Without the variable this checks the stored seed, and a
        // missing file reads as empty and fails the comparison.
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first argument are needed: without them the line would
        // declare a function instead of a vector.
        std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(stored == file) << seed.name;
        MapFile loaded;
        std::string error;
        EXPECT_TRUE(ReadCmapFile(stored, loaded, &error)) << seed.name << ": " << error;
        loaded.loadJob->Wait();
    }
}

namespace {

// Low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int32_t i = 0; i < 4; i++)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

// A saved map whose lightmaps become one chunk that claims a gigabyte and
// holds one mebibyte of zeros.
std::vector<uint8_t> GigabyteChunkClaim()
{
    MapFile map;
    FillMap(map, 1, 5);
    std::vector<uint8_t> file = Saved(map, 0);
    // Plain lightmaps end the file: their count, then that many bytes.
    size_t at = file.size();
    // Finds the count without parsing the file: the first offset whose 32-bit value equals the
    // number of bytes after it. FillMap's page has 1280 bytes, so the count stands 1284 bytes
    // before the end. Zero is left out, as it would match any four zero bytes that end the file.
    for (size_t p = 16; p + 4 <= file.size(); p++) {
        uint32_t total;
        std::memcpy(&total, file.data() + p, 4);
        if (total != 0 && p + 4 + total == file.size()) {
            at = p;
            break;
        }
    }
    // `at` keeps the file size if the search found nothing, and this reports it.
    EXPECT_LT(at, file.size());
    // Drops the count as well as the bytes, since the chunked form appended below begins with a
    // total of its own.
    file.resize(at);
    // Changes the flags in the saved bytes, of which offset 8 is the low byte, so this works only
    // for a flag that fits in eight bits.
    file[8] |= uint8_t(kMapFileChunkedLightmaps);
    MemoryStream compressed;
    {
        std::vector<uint8_t> zeros(1 << 20, 0);
        DeflateStream deflate(&compressed, Deflate::kFormatZlib, 6);
        int32_t written = 0;
        // Close writes out the rest of the compressed data, so the size may be read only after it.
        // It is called only if the write succeeded.
        EXPECT_TRUE(deflate.Write(zeros.data(), int32_t(zeros.size()), written) && deflate.Close());
    }
    // The claim of 1073741824 bytes stands both here and in the chunk's own record below, so the
    // two agree with each other. Only inflating the chunk shows that it yields 1048576.
    PutU32(file, 1u << 30);
    PutU32(file, 1);
    PutU32(file, uint32_t(compressed.DataSize()));
    PutU32(file, 1u << 30);
    PutU32(file, 0);
    file.insert(file.end(), compressed.GetData(), compressed.GetData() + compressed.DataSize());
    return file;
}

} // namespace

// Chunked lightmaps grow with what their chunks hold: a few kilobytes that
// claim a gigabyte are refused with no more than their own mebibyte held.
TEST(CmapFile, ChunksClaimingMoreThanTheyHoldAreRefusedCheaply)
{
    std::vector<uint8_t> file = GigabyteChunkClaim();
    // A mebibyte of zeros deflates to about a kilobyte, so the file stays small, which is what
    // makes the claim out of proportion.
    ASSERT_LT(file.size(), 32768u);
    if (getenv("CMAP_WRITE_SEEDS"))
        OracleProcess::WriteFile(std::string(CMAP_FUZZ_SEEDS) + "/gigabyte-chunk-claim.cmap", file.data(), file.size());
    MapFile loaded;
    std::string error;
    EXPECT_FALSE(ReadCmapFile(file, loaded, &error));
    // The exact reason matters: it shows that the file was refused over the chunk's stream and not
    // for some earlier fault in the layout.
    EXPECT_EQ(error, "bad chunk stream");
    // The count may reach twice the mebibyte really held and the capacity four times, which leaves
    // room for an array that grows in steps but not for one sized from the claim.
    EXPECT_LE(loaded.lightmapBytes.count, 2 << 20);
    EXPECT_LE(loaded.lightmapBytes.capacity, 4 << 20);
}
