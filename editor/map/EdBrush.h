// EdBrush: one group of editable polygons of an editor map. Brush 0 holds the
// loose polygons, brush 1 the CSG world, brush 2 a fixed brush of the map
// compiler; every further brush is a group of its own that may be linked to
// an Engine::Brush actor of the map (movers, CSG brushes).
//
// Reference-counted: the map's brush array holds one reference, undo actions
// hold more. Bounds are derived data: operations that change a polygon mark
// them stale and the map brings them up to date when the outermost undo
// group closes.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Reflect/Object.h"
#include "Geom/Box.h"
#include "editor/edpoly/EdPoly.h"

#include <cstdint>

class CsgPolyIndex;
class Stream;

// A record the map file stores with each brush; the editor gives it no
// further meaning.
struct EdBrushRecord {
    int32_t a;
    int32_t b;
    int32_t c;
    Geom::Vec3 v;
};

class EdBrush : public RefCounted {
public:
    // Flag word.
    static constexpr uint32_t BoundsDirty = 0x1;
    static constexpr uint32_t CsgBrush = 0x2;
    static constexpr uint32_t WorldBrush = 0x4;    // brush 1
    static constexpr uint32_t SpecialBrush = 0x8;  // brush 2
    static constexpr int CsgOperationShift = 5;
    static constexpr uint32_t CsgOperation = 0x7u << 5;

    EdBrush();
    ~EdBrush() override;

    void UpdateBounds();
    void MarkBoundsDirty() { flags |= BoundsDirty; }
    void UpdateBoundsIfDirty();
    // Follows the "csgType" of the linked actor: bit 1 set for any
    // operation but none, the operation kept in bits 5-7.
    void SetCsgOperation(int32_t operation);
    int32_t GetCsgOperation() const { return int32_t((flags & CsgOperation) >> CsgOperationShift); }
    bool IsCsgBrush() const { return (flags & CsgBrush) != 0; }

    // The brush record of the map file, written at the newest version with
    // its polygons; both stop with false at the first short write or read.
    // Polygons and records are read one at a time, so a damaged count never
    // allocates more than the stream holds.
    bool Save(Stream* stream) const;
    bool Load(Stream* stream, uint32_t version);

    Geom::Box3 bounds;
    float uniformValue;
    Geom::Vec3 extraVector;
    Geom::Vec3 pivot;
    Array<EdPoly> polys;
    Array<EdBrushRecord> records;
    uint32_t flags;
    ObjectPtr<Core::Object> actor;   // the linked Engine::Brush, or null
    // Index of the brush's polygons that the CSG world build keeps between
    // brushes; not owned, null outside the build.
    CsgPolyIndex* csgIndex = nullptr;
    uint64_t spare;
};
