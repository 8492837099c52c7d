// Life cycle, bounds, flipping and the file record of EdPoly.
//
// Polygon record, little-endian, rows gated by the version read:
//   linkPoly, patchWidth (i32 each, >= 65538), tessWidth (i32, >= 65543),
//   linkBrush (i32, >= 65545), groupId, materialIndex, lightmapIndex (i32
//   each), flags (u64 from 65549, before that a u32 for the low half),
//   plane (normal, d), bounds (min, max), texOrigin, texU, texV (floats),
//   vertex count n (u32), tessellation count m (u32, >= 65543),
//   n vertex records, m vertex records (>= 65543), item (the stream's name
//   table, >= 65552).
// At 65554 the part before the vertices is 120 bytes. Records up to 65543
// get their patch tessellation rebuilt after reading.
#include "editor/edpoly/EdPoly.h"

#include "Core/IO/Stream.h"
#include "Core/Reflect/Serialize.h"
#include "editor/edpoly/RecordBytes.h"

#include <utility>

using Geom::Vec3;

EdPoly::EdPoly()
    : scratch(0), groupId(-1), materialIndex(-1), lightmapIndex(-1), linkBrush(-1), linkPoly(-1), tag(-1),
      patchWidth(0), flags(0), tessWidth(0), chainId(0), plane{ { 0, 0, 0 }, 0 }, texOrigin{ 0, 0, 0 },
      texU{ 0, 0, 0 }, texV{ 0, 0, 0 }
{
}

EdPoly::EdPoly(const EdPoly& other) : EdPoly()
{
    Assign(other);
}

EdPoly::EdPoly(EdPoly&& other) : EdPoly()
{
    Swap(*this, other);
}

EdPoly& EdPoly::operator=(const EdPoly& other)
{
    Assign(other);
    return *this;
}

EdPoly& EdPoly::operator=(EdPoly&& other)
{
    if (this != &other)
        Swap(*this, other);
    return *this;
}

void EdPoly::Assign(const EdPoly& source)
{
    if (this == &source)
        return;
    scratch = source.scratch;
    groupId = source.groupId;
    materialIndex = source.materialIndex;
    lightmapIndex = source.lightmapIndex;
    linkBrush = source.linkBrush;
    linkPoly = source.linkPoly;
    tag = source.tag;
    patchWidth = source.patchWidth;
    flags = source.flags;
    tessWidth = source.tessWidth;
    chainId = source.chainId;
    item = source.item;
    plane = source.plane;
    bounds = source.bounds;
    texOrigin = source.texOrigin;
    texU = source.texU;
    texV = source.texV;
    verts.Assign(source.verts);
    tessVerts.Assign(source.tessVerts);
    fragIndices.Assign(source.fragIndices);
    fragPlanes.Assign(source.fragPlanes);
}

// Exchanges two vertex arrays. Heap blocks change hands; a side whose
// vertices sit in its inline buffer hands them over by copy (at most 6).
static void SwapVertexArrays(StackArray<EdPolyVertex, 6>& a, StackArray<EdPolyVertex, 6>& b)
{
    bool aInline = a.capacity < 0;
    bool bInline = b.capacity < 0;
    if (!aInline && !bInline) {
        std::swap(a.data, b.data);
        std::swap(a.count, b.count);
        std::swap(a.capacity, b.capacity);
        return;
    }
    if (aInline && bInline) {
        EdPolyVertex held[6];
        int32_t n = a.count;
        for (int32_t i = 0; i < n; i++)
            held[i] = a[i];
        a.Assign(b);
        b.Resize(n);
        for (int32_t i = 0; i < n; i++)
            b[i] = held[i];
        return;
    }
    StackArray<EdPolyVertex, 6>& small = aInline ? a : b;
    StackArray<EdPolyVertex, 6>& large = aInline ? b : a;
    EdPolyVertex held[6];
    int32_t n = small.count;
    for (int32_t i = 0; i < n; i++)
        held[i] = small[i];
    // The inline side takes the heap block; the other side keeps no storage
    // until it needs some for the handed-over vertices.
    small.data = large.data;
    small.count = large.count;
    small.capacity = large.capacity;
    large.data = nullptr;
    large.count = 0;
    large.capacity = 0;
    large.Resize(n);
    for (int32_t i = 0; i < n; i++)
        large[i] = held[i];
}

void EdPoly::Swap(EdPoly& a, EdPoly& b)
{
    if (&a == &b)
        return;
    std::swap(a.scratch, b.scratch);
    std::swap(a.groupId, b.groupId);
    std::swap(a.materialIndex, b.materialIndex);
    std::swap(a.lightmapIndex, b.lightmapIndex);
    std::swap(a.linkBrush, b.linkBrush);
    std::swap(a.linkPoly, b.linkPoly);
    std::swap(a.tag, b.tag);
    std::swap(a.patchWidth, b.patchWidth);
    std::swap(a.flags, b.flags);
    std::swap(a.tessWidth, b.tessWidth);
    std::swap(a.chainId, b.chainId);
    std::swap(a.item, b.item);
    std::swap(a.plane, b.plane);
    std::swap(a.bounds, b.bounds);
    std::swap(a.texOrigin, b.texOrigin);
    std::swap(a.texU, b.texU);
    std::swap(a.texV, b.texV);
    SwapVertexArrays(a.verts, b.verts);
    std::swap(a.tessVerts, b.tessVerts);
    std::swap(a.fragIndices, b.fragIndices);
    std::swap(a.fragPlanes, b.fragPlanes);
}

void EdPoly::Clear()
{
    verts.Resize(0);
    tessVerts.Resize(0);
    patchWidth = 0;
    tessWidth = 0;
    bounds = Geom::Box3();
    fragIndices.Resize(0);
    fragPlanes.Resize(0);
}

void EdPoly::ClearVertexSelection()
{
    for (EdPolyVertex& v : verts)
        v.flags &= uint16_t(~EdPolyVertex::VertexSelected);
}

bool EdPoly::HasSelectedVertex() const
{
    for (const EdPolyVertex& v : verts)
        if (v.flags & EdPolyVertex::VertexSelected)
            return true;
    return false;
}

Vec3 EdPoly::GetCenter() const
{
    Vec3 sum = { 0, 0, 0 };
    if (verts.Count() == 0)
        return sum;
    for (const EdPolyVertex& v : verts)
        sum += v.pos;
    return sum / float(verts.Count());
}

void EdPoly::UpdateBounds()
{
    fragIndices.Resize(0);
    fragPlanes.Resize(0);
    bounds = Geom::Box3();
    for (const EdPolyVertex& v : verts)
        bounds.AddPoint(v.pos);
    RefreshPatchTessellation();
}

// Mirrors the columns of every row of a width-wide grid.
static void MirrorGridColumns(EdPolyVertex* grid, int32_t count, int32_t width)
{
    if (width <= 0)
        return;
    for (int32_t row = 0; row + width <= count; row += width)
        for (int32_t j = 0; j < width / 2; j++)
            std::swap(grid[row + j], grid[row + width - 1 - j]);
}

void EdPoly::Flip()
{
    plane.n = -plane.n;
    plane.d = -plane.d;
    fragIndices.Resize(0);
    fragPlanes.Resize(0);
    if (!IsPatch()) {
        verts.Reverse();
        return;
    }
    MirrorGridColumns(verts.Data(), verts.Count(), patchWidth);
    MirrorGridColumns(tessVerts.Data(), tessVerts.Count(), tessWidth);
}

uint32_t EdPoly::NewChainId()
{
    // Main thread only, like every edit of the map.
    static uint32_t lastChainId = 0;
    return ++lastChainId;
}

int EdPoly::GetLightmapQuality() const
{
    int v = int((flags >> LightmapQualityShift) & 15);
    return (v >= 8 ? v - 16 : v) + 8;
}

// ---------------------------------------------------------------------------
// File record

static int32_t HeaderSize(uint32_t version)
{
    int32_t size = 0;
    if (version >= 65538)
        size += 8;
    if (version >= 65543)
        size += 4;
    if (version >= 65545)
        size += 4;
    size += 12;
    size += version >= 65549 ? 8 : 4;
    size += 16 + 24 + 36 + 4;
    if (version >= 65543)
        size += 4;
    return size;
}

bool EdPoly::Write(Stream* stream) const
{
    uint8_t bytes[kRecordHeaderSize];
    RecordPacker out = { bytes };
    out.I32(linkPoly);
    out.I32(patchWidth);
    out.I32(tessWidth);
    out.I32(linkBrush);
    out.I32(groupId);
    out.I32(materialIndex);
    out.I32(lightmapIndex);
    out.U64(flags);
    out.V3(plane.n);
    out.F32(plane.d);
    out.V3(bounds.minv);
    out.V3(bounds.maxv);
    out.V3(texOrigin);
    out.V3(texU);
    out.V3(texV);
    out.U32(uint32_t(verts.Count()));
    out.U32(uint32_t(tessVerts.Count()));
    if (!WriteRecordBytes(stream, bytes, kRecordHeaderSize))
        return false;
    for (const EdPolyVertex& v : verts)
        if (!v.Write(stream))
            return false;
    for (const EdPolyVertex& v : tessVerts)
        if (!v.Write(stream))
            return false;
    return WriteName(stream, item);
}

// A grid width from a file is a stride and a divisor: it must be 0 (no
// grid) or a positive divisor of its vertex count.
static bool IsGridWidthValid(int32_t width, uint32_t count)
{
    return width == 0 || (width > 0 && count % uint32_t(width) == 0);
}

// Reads `count` vertex records, growing the array as they arrive, so a
// count the stream cannot back never allocates ahead of the data.
static bool ReadVertexRecords(Stream* stream, uint32_t version, uint32_t count, Array<EdPolyVertex>& out)
{
    out.Resize(0);
    for (uint32_t i = 0; i < count; i++) {
        EdPolyVertex v;
        if (!v.Read(stream, version))
            return false;
        out.Add(v);
    }
    return true;
}

bool EdPoly::Read(Stream* stream, uint32_t version)
{
    uint8_t bytes[kRecordHeaderSize];
    if (!stream->ReadExact(bytes, HeaderSize(version)))
        return false;
    RecordUnpacker in = { bytes };
    if (version >= 65538) {
        linkPoly = in.I32();
        patchWidth = in.I32();
    }
    if (version >= 65543)
        tessWidth = in.I32();
    if (version >= 65545)
        linkBrush = in.I32();
    groupId = in.I32();
    materialIndex = in.I32();
    lightmapIndex = in.I32();
    flags = version >= 65549 ? in.U64() : in.U32();
    plane.n = in.V3();
    plane.d = in.F32();
    bounds.minv = in.V3();
    bounds.maxv = in.V3();
    texOrigin = in.V3();
    texU = in.V3();
    texV = in.V3();
    uint32_t n = in.U32();
    uint32_t m = version >= 65543 ? in.U32() : 0;
    if (n > uint32_t(INT32_MAX) || m > uint32_t(INT32_MAX))
        return false;
    if (!IsGridWidthValid(patchWidth, n) || !IsGridWidthValid(tessWidth, m))
        return false;
    if (!ReadVertexRecords(stream, version, n, verts) || !ReadVertexRecords(stream, version, m, tessVerts))
        return false;
    if (version >= 65552 && !ReadName(stream, item))
        return false;
    if (version <= 65543 && IsPatch())
        BuildPatchTessellation();
    return true;
}
