// Welds that give what a PointGrid gives, for one leaf's few points and for
// a long list of points spread over the job system's workers.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/OwnPtr.h"
#include "Geom/PointGrid.h"
#include "Geom/Vector.h"
#include "editor/map/BspWorld.h"

// The weld of a few points: the points a new PointGrid(cellSize, radius)
// would give, found among the points stored so far through a list sorted by
// x, which for a few hundred points is cheaper than the grid's cell
// lookups. A stored point within the radius lies within twice the radius on
// x, and its distance is measured as the grid measures it; a point with a
// non-finite coordinate is at no finite distance from any, so it is always
// stored. Only the grid's visiting order tells two stored points at the
// same distance apart: at such a tie the points move into a grid, in the
// order stored, and it welds from then on. The lists are the caller's, to
// be reused; they are emptied here.
class ListWeld {
public:
    using XKey = BspLeafCutScratch::XKey;

    ListWeld(Array<Geom::Vec3>& stored, Array<XKey>& byX, float cellSize, float weldRadius)
        : stored(stored), byX(byX), cellSize(cellSize), radius(weldRadius)
    {
        stored.Resize(0);
        byX.Resize(0);
    }

    // As PointGrid::WeldOrInsert.
    bool WeldOrInsert(Geom::Vec3& point);

private:
    Array<Geom::Vec3>& stored;
    Array<XKey>& byX;
    float cellSize;
    float radius;
    OwnPtr<Geom::PointGrid> grid;
};

// Every point ends as PointGrid(cellSize, weldRadius).WeldOrInsert, called
// on the points in order, would leave it.
void WeldInOrder(Array<Geom::Vec3>& points, float cellSize, float weldRadius);
