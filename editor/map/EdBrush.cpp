/*
 * Moves a brush to and from the map file and keeps its bounds and CSG bits. Save packs the
 * fixed-size parts into stack buffers and lets each polygon write itself between them. Load walks
 * the same order, so a field changed in one must change in the other and in the size constants.
 * Files older than kFlagsVersion lack the leading part and everything after the polygons.
 */
#include "editor/map/EdBrush.h"

#include "Core/IO/Stream.h"
#include "editor/edpoly/RecordBytes.h"

// Versions from this one carry the flags, pivot and records.
static constexpr uint32_t kFlagsVersion = 65538;
static constexpr int32_t kHeadSize = 24;     // flags, pivot, two reserved words
// Must equal the bytes packed in Save: 12 + 12 + 24 + 4 = 52.
static constexpr int32_t kBodySize = 52;     // value x3, extra vector, bounds, poly count
static constexpr int32_t kRecordSize = 24;
static constexpr int32_t kTailSize = 16;     // four reserved words

EdBrush::EdBrush()
    : bounds(Geom::Box3::Empty()), uniformValue(0.0f), extraVector{0, 0, 0}, pivot{0, 0, 0}, flags(0), spare(0)
{
}

EdBrush::~EdBrush() {}

void EdBrush::UpdateBounds()
{
    // Starting from the empty box lets the bounds shrink, and a brush without polygons ends empty.
    // The polygons' own bounds must already be current.
    bounds = Geom::Box3::Empty();
    for (const EdPoly& poly : polys)
        bounds.Add(poly.bounds);
}

void EdBrush::UpdateBoundsIfDirty()
{
    if (!(flags & BoundsDirty))
        return;
    flags &= ~BoundsDirty;
    UpdateBounds();
}

void EdBrush::SetCsgOperation(int32_t operation)
{
    // Both fields are cleared first so that bits of the old operation can't mix with the new.
    // Operation 3 gives 3 << 5 = 0x60, with CsgBrush 0x62; 0 leaves both clear.
    flags &= ~(CsgBrush | CsgOperation);
    if (operation != 0)
        flags |= CsgBrush;
    flags |= (uint32_t(operation) << CsgOperationShift) & CsgOperation;
}

bool EdBrush::Save(Stream* stream) const
{
    uint8_t head[kHeadSize + kBodySize];
    RecordPacker out = { head };
    out.U32(flags);
    out.V3(pivot);
    out.U32(0);
    out.U32(0);
    for (int i = 0; i < 3; i++)
        out.F32(uniformValue);
    out.V3(extraVector);
    out.V3(bounds.minv);
    out.V3(bounds.maxv);
    out.U32(uint32_t(polys.Count()));
    if (!WriteRecordBytes(stream, head, sizeof head))
        return false;
    for (const EdPoly& poly : polys)
        if (!poly.Write(stream))
            return false;
    uint8_t count[8];
    RecordPacker counts = { count };
    counts.U32(0);
    counts.U32(uint32_t(records.Count()));
    if (!WriteRecordBytes(stream, count, sizeof count))
        return false;
    for (const EdBrushRecord& record : records) {
        uint8_t bytes[kRecordSize];
        RecordPacker r = { bytes };
        r.I32(record.a);
        r.I32(record.b);
        r.I32(record.c);
        r.V3(record.v);
        if (!WriteRecordBytes(stream, bytes, sizeof bytes))
            return false;
    }
    uint8_t tail[kTailSize] = {};
    return WriteRecordBytes(stream, tail, sizeof tail);
}

bool EdBrush::Load(Stream* stream, uint32_t version)
{
    bool current = version >= kFlagsVersion;
    uint8_t head[kHeadSize + kBodySize];
    // Version 65537 reads 52 bytes, 65538 reads 76. The short form lands at the start of head,
    // where the unpacker begins either way.
    int32_t size = current ? kHeadSize + kBodySize : kBodySize;
    if (!stream->ReadExact(head, size))
        return false;
    RecordUnpacker in = { head };
    if (current) {
        flags = in.U32();
        pivot = in.V3();
        in.U32();
        in.U32();
    }
    // Save writes one value three times; the last one read is kept.
    for (int i = 0; i < 3; i++)
        uniformValue = in.F32();
    extraVector = in.V3();
    bounds.minv = in.V3();
    bounds.maxv = in.V3();
    uint32_t polyCount = in.U32();
    polys.Clear();
    for (uint32_t i = 0; i < polyCount; i++) {
        EdPoly poly;
        if (!poly.Read(stream, version))
            return false;
        polys.Add(static_cast<EdPoly&&>(poly));
    }
    records.Clear();
    // Older brushes end here, with the records already emptied so that a reused brush keeps none.
    if (!current)
        return true;
    uint8_t count[8];
    if (!stream->ReadExact(count, sizeof count))
        return false;
    RecordUnpacker counts = { count };
    counts.U32();
    uint32_t recordCount = counts.U32();
    for (uint32_t i = 0; i < recordCount; i++) {
        uint8_t bytes[kRecordSize];
        if (!stream->ReadExact(bytes, sizeof bytes))
            return false;
        RecordUnpacker r = { bytes };
        EdBrushRecord record;
        record.a = r.I32();
        record.b = r.I32();
        record.c = r.I32();
        record.v = r.V3();
        records.Add(record);
    }
    uint8_t tail[kTailSize];
    // The reserved words are read and dropped, which leaves the stream just behind this brush.
    return stream->ReadExact(tail, sizeof tail);
}
