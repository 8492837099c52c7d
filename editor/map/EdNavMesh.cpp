/*
 * Saves, loads and empties the stored form of one navigation mesh slot, as counted runs of
 * fixed-size records. The stream carries no field tags, so each pack function and its unpack
 * partner must handle the same fields in the same order. Load follows the order of Save, also
 * accepts slots without the marker and the links, and at the end has CheckLoadedIndices test the
 * references between the arrays. A short read makes Load return false, while contents that cannot
 * be used empty the slot through Clear and still return true.
 */
#include "editor/map/EdNavMesh.h"

#include "editor/map/MapRecordIO.h"

#include "Core/Diag/Log.h"

using namespace MapRecordIO;

namespace {

// A slot written since links exist starts its body with this word; older
// slots start with tileCells, which is never negative.
constexpr int32_t kLinkFormatMarker = -1;

// Stored sizes, used both for the record buffers and for checking a count on reading. They must
// equal what the pack functions emit: a link is two 12-byte vectors and four 4-byte words, 24 + 16
// = 40.
constexpr int32_t kVertexBytes = 12;
constexpr int32_t kTriangleBytes = 32;
constexpr int32_t kContourVertexBytes = 16;
constexpr int32_t kCellTailBytes = 16; // area and the three reserved words
constexpr int32_t kLinkBytes = 40;

bool WriteBounds(Stream& stream, const Geom::Box3& bounds)
{
    uint8_t bytes[24];
    RecordPacker out{ bytes };
    out.V3(bounds.minv);
    out.V3(bounds.maxv);
    return WriteRecord(stream, bytes, sizeof bytes);
}

bool WriteCell(Stream& stream, const NavCell& cell)
{
    // The outline varies in length, so its count goes first; the area and reserved words follow as
    // a fixed tail. A cell with an empty outline is therefore 4 + 16 = 20 bytes.
    if (!stream.WriteU32(uint32_t(cell.contour.Count())))
        return false;
    for (const ContourVertex& v : cell.contour) {
        uint8_t bytes[kContourVertexBytes];
        RecordPacker out{ bytes };
        out.F32(v.x);
        out.F32(v.y);
        out.F32(v.z);
        out.I32(v.junction);
        if (!WriteRecord(stream, bytes, sizeof bytes))
            return false;
    }
    uint8_t tail[kCellTailBytes];
    RecordPacker out{ tail };
    out.I32(cell.area);
    out.I32(cell.reserved0);
    out.I32(cell.reserved1);
    out.I32(cell.reserved2);
    return WriteRecord(stream, tail, sizeof tail);
}

bool ReadCell(Stream& stream, NavCell& cell)
{
    int32_t count;
    // The record size goes along so that a count larger than the remaining bytes can hold is
    // refused before the loop starts.
    if (!ReadCount(stream, kContourVertexBytes, count))
        return false;
    cell.contour.Clear();
    for (int32_t i = 0; i < count; i++) {
        uint8_t bytes[kContourVertexBytes];
        if (!ReadRecord(stream, bytes, sizeof bytes))
            return false;
        RecordUnpacker in{ bytes };
        ContourVertex v;
        v.x = in.F32();
        v.y = in.F32();
        v.z = in.F32();
        v.junction = in.I32();
        cell.contour.Add(v);
    }
    uint8_t tail[kCellTailBytes];
    if (!ReadRecord(stream, tail, sizeof tail))
        return false;
    RecordUnpacker in{ tail };
    cell.area = in.I32();
    cell.reserved0 = in.I32();
    cell.reserved1 = in.I32();
    cell.reserved2 = in.I32();
    return true;
}

void PackTriangle(RecordPacker& out, const NavTriangle& t)
{
    // The order in this list is the storage order that UnpackTriangle relies on.
    for (int32_t v : { t.vertex0, t.vertex1, t.vertex2, t.neighbour0, t.neighbour1, t.neighbour2, t.reserved, t.cell })
        out.I32(v);
}

NavTriangle UnpackTriangle(RecordUnpacker& in)
{
    // One statement per field fixes the order of the reads; as arguments of a single call their
    // order would be unspecified.
    NavTriangle t;
    t.vertex0 = in.I32();
    t.vertex1 = in.I32();
    t.vertex2 = in.I32();
    t.neighbour0 = in.I32();
    t.neighbour1 = in.I32();
    t.neighbour2 = in.I32();
    t.reserved = in.I32();
    t.cell = in.I32();
    return t;
}

void PackLink(RecordPacker& out, const NavLink& l)
{
    out.V3(l.start);
    out.V3(l.end);
    out.F32(l.cost);
    out.I32(l.jump);
    out.I32(l.startTriangle);
    out.I32(l.endTriangle);
}

NavLink UnpackLink(RecordUnpacker& in)
{
    NavLink l;
    l.start = in.V3();
    l.end = in.V3();
    l.cost = in.F32();
    l.jump = in.I32();
    l.startTriangle = in.I32();
    l.endTriangle = in.I32();
    return l;
}

// A counted run of fixed-size records: the count, then each record.
template<class T, int32_t Bytes, class Pack>
bool WriteRecords(Stream& stream, const Array<T>& items, Pack pack)
{
    if (!stream.WriteU32(uint32_t(items.Count())))
        return false;
    for (const T& item : items) {
        uint8_t bytes[Bytes];
        RecordPacker out{ bytes };
        pack(out, item);
        if (!WriteRecord(stream, bytes, Bytes))
            return false;
    }
    return true;
}

// Reads what WriteRecords writes, growing items as the records arrive.
template<class T, int32_t Bytes, class Unpack>
bool ReadRecords(Stream& stream, Array<T>& items, Unpack unpack)
{
    int32_t count;
    if (!ReadCount(stream, Bytes, count))
        return false;
    // After a failed read the array holds the records that arrived before it, so a caller must not
    // take false to mean unchanged.
    items.Clear();
    for (int32_t i = 0; i < count; i++) {
        uint8_t bytes[Bytes];
        if (!ReadRecord(stream, bytes, Bytes))
            return false;
        RecordUnpacker in{ bytes };
        items.Add(unpack(in));
    }
    return true;
}

} // namespace

EdNavMesh::EdNavMesh()
{
    // Paired with Destroy in the destructor; the class cannot be copied, so no two slots share one
    // lock.
    lock.Init(true);
}

EdNavMesh::~EdNavMesh()
{
    lock.Destroy();
}

void EdNavMesh::Clear()
{
    bounds = Geom::Box3();
    tileCells = 0;
    inputTriangles.Resize(0);
    areaVolumes.Resize(0);
    vertices.Resize(0);
    triangles.Resize(0);
    links.Resize(0);
    columns.Resize(0);
    spans.Resize(0);
    // Reset together with spans, because the span ids index that array.
    spanIds.Init(0);
    sizeX = 0;
    sizeY = 0;
    // Emptying the cells destroys them, which frees their contours.
    cells.Resize(0);
}

bool EdNavMesh::Save(Stream& stream) const
{
    // The marker stands where older slots have tileCells, which moves one word back. An empty slot
    // takes 48 bytes: 24 for the bounds, 4 each for marker and tileCells, and four zero counts.
    if (!WriteBounds(stream, bounds) || !WriteI32(stream, kLinkFormatMarker) || !WriteI32(stream, tileCells))
        return false;
    if (!WriteRecords<Geom::Vec3, kVertexBytes>(stream, vertices, [](RecordPacker& o, const Geom::Vec3& v) { o.V3(v); }))
        return false;
    if (!WriteRecords<NavTriangle, kTriangleBytes>(stream, triangles, PackTriangle))
        return false;
    if (!stream.WriteU32(uint32_t(cells.Count())))
        return false;
    for (const NavCell& cell : cells)
        if (!WriteCell(stream, cell))
            return false;
    // With the links last, vertices, triangles and cells are laid out alike in both forms, and
    // Load reads them with the same code.
    return WriteRecords<NavLink, kLinkBytes>(stream, links, PackLink);
}

bool EdNavMesh::Load(Stream& stream)
{
    uint8_t boundsBytes[24];
    if (!ReadRecord(stream, boundsBytes, sizeof boundsBytes))
        return false;
    RecordUnpacker in{ boundsBytes };
    bounds.minv = in.V3();
    bounds.maxv = in.V3();
    // This word is either tileCells or the marker. A value of 64 means an older slot with
    // tileCells 64 and no links; -1 means tileCells comes next and links end the slot; -2 is
    // reported as version 2 and clears the slot.
    if (!ReadI32(stream, tileCells))
        return false;
    bool hasLinks = tileCells < 0;
    if (hasLinks && tileCells != kLinkFormatMarker) {
        // A later format this reader does not know: the slot is derived data
        // and is rebuilt, so the map still opens without it.
        // Widened first: the lowest int32 has no int32 negation.
        Log::Printf("error: navigation mesh slot of unknown version %lld => slot cleared", -(long long)tileCells);
        Clear();
        return true;
    }
    if (hasLinks && !ReadI32(stream, tileCells))
        return false;
    if (!ReadRecords<Geom::Vec3, kVertexBytes>(stream, vertices, [](RecordUnpacker& i) { return i.V3(); }))
        return false;
    if (!ReadRecords<NavTriangle, kTriangleBytes>(stream, triangles, UnpackTriangle))
        return false;
    int32_t cellCount;
    // The smallest possible cell is its outline count plus the tail, 20 bytes, so a count of 10
    // needs at least 200 bytes left.
    if (!ReadCount(stream, 4 + kCellTailBytes, cellCount))
        return false;
    cells.Clear();
    for (int32_t i = 0; i < cellCount; i++) {
        // Growing by one cell at a time keeps memory in step with the data really read, and
        // ReadCell fills the new element in place.
        cells.Resize(i + 1);
        if (!ReadCell(stream, cells[i]))
            return false;
    }
    // An older slot reads no links, so without this the ones held before the load would stay.
    links.Clear();
    if (hasLinks && !ReadRecords<NavLink, kLinkBytes>(stream, links, UnpackLink))
        return false;
    // This has to wait until everything is read: triangles refer to cells, which come after them
    // in the stream.
    if (!CheckLoadedIndices()) {
        Log::Printf("error: navigation mesh slot holds indices outside its arrays => slot cleared");
        Clear();
    }
    return true;
}

bool EdNavMesh::CheckLoadedIndices()
{
    // Accepts 0 to count - 1, and -1 only where "none" is a legal value. With 4 vertices, index 3
    // passes while 4 and -1 fail; a neighbour of -1 passes, as it marks an open edge.
    auto inside = [](int32_t index, int32_t count, bool noneAllowed) {
        return (index >= 0 && index < count) || (noneAllowed && index == -1);
    };
    int32_t v = vertices.Count(), t = triangles.Count(), c = cells.Count();
    for (const NavTriangle& tri : triangles) {
        if (!inside(tri.vertex0, v, false) || !inside(tri.vertex1, v, false) || !inside(tri.vertex2, v, false))
            return false;
        if (!inside(tri.neighbour0, t, true) || !inside(tri.neighbour1, t, true) || !inside(tri.neighbour2, t, true))
            return false;
        // Unlike a neighbour, the cell is required, so a slot with triangles but no cells is
        // refused.
        if (!inside(tri.cell, c, false))
            return false;
    }
    for (const NavLink& link : links)
        if (!inside(link.startTriangle, t, true) || !inside(link.endTriangle, t, true))
            return false;
    return true;
}
