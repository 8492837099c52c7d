// Point welding grid: every point offered either snaps to the nearest point
// already stored within the weld radius, or is stored itself. Polygon
// clipping, the editor's geometry operations, the map compiler, the lightmap
// baker, the importers and the smoothing of tangent frames weld their points
// through it; most use a cell size of 1 and a radius of 1/2304, the tangent
// frames a cell size of 0.01 and a radius of 0.001.
//
// The rule: space is cut into cubic weld cells of `cellSize`; a point is
// compared with the stored points of its own and the 26 neighbouring weld
// cells, so the cell size should be at least the weld radius. Weld cell
// coordinates are clamped to +-1048575 cells (NaN coordinates fall into cell
// 0), so any input maps to a valid cell. Of stored points at the same
// distance the one in the earlier neighbour cell wins (x fastest, from
// (-1, -1, -1)), and within one cell the one stored last.
//
// The search: a weld cell along a curved surface holds up to
// (cellSize / radius)^2 points a radius apart, so where eight radii are less
// than a cell, the points are found through an index of finer cells about
// eight radii wide, and the rule above decides among those within the
// radius. Otherwise the index cells are the weld cells themselves. Points
// with an infinite or NaN coordinate are stored but never found: they are
// at no distance below 1e37 from anything.
// Not synchronised; users build a new grid for each job.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashKey.h"
#include "Geom/Vector.h"

namespace Geom {

class PointGrid {
public:
    PointGrid(float cellSize, float weldRadius);

    // When a stored point lies within the radius, `point` takes the nearest
    // one's coordinates and the result is false (welded); otherwise the
    // point is stored and the result is true (inserted). Ties as above.
    bool WeldOrInsert(Vec3& point);
    // What one weld of a point found, kept by a caller that offers the same
    // point (bit for bit) to the same grid again: the next weld with it
    // looks only at the points stored since, or at none where those cannot
    // be nearer. A new memo has seen nothing; Clear makes old memos
    // meaningless.
    struct WeldMemo {
        int32_t nearest = -1; // stored index, -1 when none lay within the radius
        float distanceSquared = 0.0f;
        int32_t seen = 0; // the stored points the answer covers: indices below this
    };
    // The same as WeldOrInsert(point) for a point offered with the memo of
    // its earlier welds (or a new memo); updates the memo.
    bool WeldOrInsert(Vec3& point, WeldMemo& memo);
    // The stored point nearest to `point` within the weld radius, or null;
    // ties as above. The pointer holds until the next insert.
    const Vec3* FindNearest(const Vec3& point) const;
    int32_t Count() const { return points.Count(); }
    // Drops every stored point; the cell size and radius stay.
    void Clear();

private:
    // A stored point and the index of the next older point of its index cell
    // (-1 ends the list).
    struct StoredPoint {
        Vec3 point;
        int32_t olderInCell;
    };
    struct IndexCell {
        int32_t x, y, z;
    };
    // An index cell and its newest stored point; -1 marks an empty slot.
    struct IndexSlot {
        IndexCell cell;
        int32_t newest;
    };
    // The index cells one search visits, inclusive on each axis.
    struct IndexRange {
        int32_t low[3], high[3];
    };

    int64_t CellCoordinate(float coordinate) const;
    int32_t IndexCoordinate(double coordinate) const;
    IndexCell IndexCellOf(const Vec3& point) const;
    void SearchCells(const Vec3& point, IndexCell& own, IndexRange& range) const;
    int32_t NeighbourRank(const Vec3& stored, const int64_t cell[3]) const;
    int32_t NewestIn(const IndexCell& cell) const;
    int32_t Nearest(const Vec3& point, int32_t seen, int32_t nearest, float& distanceSquared) const;
    bool NoneNearerSince(const WeldMemo& memo, const Vec3& point) const;
    bool Store(Vec3& point);
    void Link(int32_t stored, const IndexCell& cell);
    void GrowIndex();

    // Every stored point in the order stored; an entry's index is its age.
    Array<StoredPoint> points;
    // The index cells that hold points, open-addressed with linear probing
    // (one cache line per lookup, where a search makes up to eight), at most
    // half full; a power of two of slots.
    Array<IndexSlot> slots;
    int32_t usedSlots = 0;
    float minCell, maxCell;
    int64_t range;
    int64_t half;
    float cellSize;
    float inverseCellSize;
    float radiusSquared;
    // Whether the index has cells of its own, finer than the weld cells.
    bool fineIndex;
    double inverseIndexCellSize;
    // How far from a point on any axis a stored point within the radius can
    // lie, rounding of the distance included; NaN for a NaN radius.
    double reach;
    // A weld at no more than this squared distance stays the answer for
    // good; -1 where that cannot be shown (see NoneNearerSince).
    float settledSquared;
};

} // namespace Geom
