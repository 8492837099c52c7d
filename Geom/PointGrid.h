// Point welding grid: every point offered either snaps to the nearest point
// already stored within the weld radius, or is stored itself. Polygon
// clipping, the editor's geometry operations, the map compiler, the lightmap
// baker and the importers weld their vertices through it; most use a cell
// size of 1 and a radius of 1/2304.
//
// Space is cut into cubic cells of `cellSize`; a point is compared with the
// points of its own and the 26 neighbouring cells, so the cell size should be
// at least the weld radius. Cell coordinates are clamped to +-1048575 cells
// (NaN coordinates fall into cell 0), so any input maps to a valid cell.
// Not synchronised; users build a new grid for each job.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Geom/Vector.h"

namespace Geom {

class PointGrid {
public:
    PointGrid(float cellSize, float weldRadius);

    // When a stored point lies within the radius, `point` takes the nearest
    // one's coordinates and the result is false (welded); otherwise the
    // point is stored and the result is true (inserted). Of stored points at
    // the same distance, the first visited wins (own cell's neighbours in
    // table order, most recently stored first within a cell).
    bool WeldOrInsert(Vec3& point);
    // The stored point nearest to `point` within the weld radius, or null;
    // ties as in WeldOrInsert. The pointer holds until the next insert.
    const Vec3* FindNearest(const Vec3& point) const;
    int32_t Count() const { return cells.Count(); }
    // Drops every stored point; the cell size and radius stay.
    void Clear() { cells.Clear(); }

private:
    int64_t CellCoordinate(float coordinate) const;

    // Multimap from cell key to stored point: each chain lists a cell's
    // points newest first.
    HashMap<int64_t, Vec3, HashKeyBytes<int64_t>> cells;
    int8_t neighbourOffsets[27][3];
    float minCell, maxCell;
    int64_t range;
    int64_t half;
    float cellSize;
    float inverseCellSize;
    float radiusSquared;
};

} // namespace Geom
