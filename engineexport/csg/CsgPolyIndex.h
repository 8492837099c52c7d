// CsgPolyIndex: the other side of the CSG operation in the world build, kept
// across the brushes of one build. The world brush grows by a few polygons
// per brush and only the polygons a run wrote change, so the index takes
// in only those: a run costs its own size plus a logarithmic factor, never
// the size of the world, and the whole build about n log n.
//
// Members follow the rule of the persistent tree: after a run, a polygon is
// a member when it was one before and still has vertices, or when it is on
// the run's other side (plain, not empty, not selected, and Structural
// unless the run carves). Members live in static AabbTrees of doubling sizes
// (a binary counter of levels) and a short list not yet in a tree; a
// polygon that changes is taken out of its level and listed anew, so every
// entry holds the current box. Queries answer exactly what one tree over
// the members would, in ascending order; a walk along a ray visits the
// recent members first.
//
// It sees only the changes the CSG runs report (Admit records the run's
// selection, NoteWritten the polygons its write-back replaced, and growth
// of the brush); a brush that shrank is indexed afresh. Not thread-safe:
// one index per world brush, used by the thread that runs that brush.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/BoxTree.h"
#include "editor/map/CsgPolyFinder.h"

#include <cstdint>

class EdBrush;

class CsgPolyIndex : public CsgPolyFinder {
public:
    // Reads the changes of the brush since the last run: its new polygons,
    // those written back, and last run's selection. Then the counts below
    // describe the brush as it is.
    void Refresh(const EdBrush& brush);
    // Plain (not a patch, not empty) polygons of the brush, and those of
    // them that are Structural. Valid after Refresh.
    int32_t PlainCount() const { return plainCount; }
    int32_t StructuralCount() const { return structuralCount; }
    // Applies the membership rule for a run with the given selection
    // (ascending indices of the brush): every polygon whose status may have
    // changed is looked at, in carve mode every polygon of the brush.
    void Admit(const EdBrush& brush, const Array<int32_t>& selected, bool carve);
    // The run replaced the polygon at this index.
    void NoteWritten(int32_t index);
    // Members, for tests.
    int32_t MemberCount() const { return memberCount; }

    void FindInBox(const Geom::Box3& box, Array<int32_t>& found) const override;
    void FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const override;
    void WalkOnRay(const Geom::Ray3& ray, float grow, float length, float nearGrow,
                   CsgRayWalker& walker) const override;

private:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kListed = -2;
    enum : uint8_t { kPlain = 1, kStructural = 2, kQueued = 4 };

    void Restart();
    void Grow(int32_t count);
    void SetStatus(const EdBrush& brush, int32_t index);
    void Queue(int32_t index);
    void Enter(int32_t index, const Geom::Box3& box);
    void Leave(int32_t index);
    void Flush();
    template<class Test>
    void Find(Test touches, Array<int32_t>& found) const;
    template<class Slabs>
    void Walk(const Slabs& slabs, float grow, float length, float nearGrow, CsgRayWalker& walker) const;

    struct Level {
        Geom::AabbTree<int32_t> tree;
        int32_t entries = 0;  // leaves, live or stale
    };
    Array<Level> levels;
    Array<int32_t> listed;     // members not yet in a level
    Array<int32_t> slot;       // per polygon: its level, kListed or kNone
    Array<Geom::Box3> boxes;   // per polygon: the box of its entry
    Array<uint8_t> status;     // per polygon: kPlain, kStructural, kQueued
    Array<int32_t> queued;     // polygons to look at in the next Admit
    Array<int32_t> written;    // polygons replaced since the last Refresh
    int32_t seen = 0;          // polygons of the brush at the last Refresh
    int32_t plainCount = 0;
    int32_t structuralCount = 0;
    int32_t memberCount = 0;
};
