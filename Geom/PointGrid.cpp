#include "Geom/PointGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Geom {

// Index cells are this many times the reach wide: a search then visits
// about (1 + 2 / kIndexCellReaches)^3 index cells, two on average, and a
// cell holds at most about 75 points a radius apart on a surface (a weld
// cell of the map tools, 2304 radii wide, could hold millions).
static constexpr double kIndexCellReaches = 8.0;
// Index cell coordinates are clamped to +-2^30. Index cells are never
// narrower than a weld cell over 2^10, so the clamped range covers all the
// weld cells, and points beyond it share border cells as they do there.
static constexpr double kIndexLimit = 1073741824.0;
static constexpr double kMaxIndexCellsPerCell = 1024.0;

static bool IsFinite(const Vec3& p) { return p.x - p.x == 0.0f && p.y - p.y == 0.0f && p.z - p.z == 0.0f; }

PointGrid::PointGrid(float cellSize, float weldRadius)
{
    // The largest R with R^3 below 2^63, so every key of the weld cells
    // would fit a signed 64-bit value.
    range = int64_t(std::floor(std::pow(9223372036854775808.0, 0.3333333333333333)));
    half = range / 2;
    minCell = -float(half);
    maxCell = float(half);
    this->cellSize = cellSize;
    inverseCellSize = 1.0f / cellSize;
    radiusSquared = weldRadius * weldRadius;
    // A stored point s within the radius of p has a computed squared
    // distance of at most radiusSquared, and below kHuge (where the nearest
    // distance starts). Each term of that sum is at most the sum, and each
    // rounding (the difference, its square, denormal squares included) loses
    // under a part in 2^23, so on every axis |s - p| stays below this reach.
    double limit = radiusSquared < kHuge ? double(radiusSquared) : double(kHuge);
    reach = std::sqrt(limit + 1e-44) * (1.0 + 1e-6);
    double indexCellSize = kIndexCellReaches * reach;
    double minIndexCellSize = double(cellSize) / kMaxIndexCellsPerCell;
    if (indexCellSize < minIndexCellSize)
        indexCellSize = minIndexCellSize;
    fineIndex = indexCellSize < double(cellSize);
    inverseIndexCellSize = fineIndex ? 1.0 / indexCellSize : 0.0;
    // A squared radius in the normal range, where the rounding of a computed
    // distance is relative (a few parts in 2^24), not a fixed denormal step.
    bool normalRange = radiusSquared >= 1e-30f && radiusSquared <= 1e30f;
    settledSquared = fineIndex && normalRange ? 0.24f * radiusSquared : -1.0f;
}

void PointGrid::Clear()
{
    points = Array<StoredPoint>();
    slots = Array<IndexSlot>();
    usedSlots = 0;
}

// floor(coordinate / cell size) clamped to +-H, biased by H; a NaN gives H.
// Clamped before it is rounded down (the bounds are whole numbers, so the
// order does not matter), then rounded by truncation and a step down for
// negative fractions: a search works out many of these, and floor is a call.
int64_t PointGrid::CellCoordinate(float coordinate) const
{
    float c = coordinate * inverseCellSize;
    if (c != c)
        return half;
    c = std::max(minCell, std::min(c, maxCell));
    int64_t cell = int64_t(c);
    return cell - int64_t(float(cell) > c) + half;
}

// A coordinate in index cells, unrounded, clamped to the index range.
static double ClampedIndex(double coordinate, double inverseIndexCellSize)
{
    return std::max(-kIndexLimit, std::min(coordinate * inverseIndexCellSize, kIndexLimit));
}

// Rounds down without branches: the signs of the fractions follow no
// pattern.
static int32_t FloorIndex(double c)
{
    int32_t i = int32_t(c);
    return i - int32_t(double(i) > c);
}

// The index cell on one axis. Both forms never decrease as the coordinate
// grows, so a stored point between two coordinates lies in an index cell
// between theirs.
int32_t PointGrid::IndexCoordinate(double coordinate) const
{
    if (!fineIndex)
        return int32_t(CellCoordinate(float(coordinate)));
    // Clamped first, then rounded down by truncation and a step down for
    // negative fractions: the same as floor and a clamp, without a call.
    return FloorIndex(ClampedIndex(coordinate, inverseIndexCellSize));
}

PointGrid::IndexCell PointGrid::IndexCellOf(const Vec3& p) const
{
    return { IndexCoordinate(p.x), IndexCoordinate(p.y), IndexCoordinate(p.z) };
}


// p's own index cell, and the index cells that can hold a stored point
// within the radius of p: those within the reach on every axis, and of the
// weld cells only p's neighbours (the same cell twice where a neighbour is
// clamped away).
void PointGrid::SearchCells(const Vec3& p, IndexCell& own, IndexRange& r) const
{
    int32_t* ownAxes[3] = { &own.x, &own.y, &own.z };
    if (fineIndex) {
        // The reach in index cells, with room for the rounding of both
        // products by the inverse cell size (under 2^-22 each within the
        // clamped range): a stored point within the reach lies within this
        // of p's unrounded index coordinate v, so its cell is one of
        // floor(v - m) .. floor(v + m), and m is below 1.
        const double m = reach * inverseIndexCellSize + 1.0 / 1048576.0;
        for (int axis = 0; axis < 3; axis++) {
            double v = ClampedIndex(double(p[axis]), inverseIndexCellSize);
            int32_t cell = FloorIndex(v);
            double fraction = v - double(cell);
            *ownAxes[axis] = cell;
            r.low[axis] = cell - int32_t(fraction < m);
            r.high[axis] = cell + int32_t(fraction >= 1.0 - m);
        }
        return;
    }
    for (int axis = 0; axis < 3; axis++) {
        double x = double(p[axis]);
        *ownAxes[axis] = IndexCoordinate(x);
        // In this order for a negative cell size, whose cells run the other
        // way.
        int32_t a = IndexCoordinate(x - reach), b = IndexCoordinate(x + reach);
        int64_t c = CellCoordinate(p[axis]);
        int32_t low = int32_t(c > 0 ? c - 1 : 0), high = int32_t(c < range - 1 ? c + 1 : range - 1);
        r.low[axis] = std::max(low, a < b ? a : b);
        r.high[axis] = std::min(high, a < b ? b : a);
    }
}

// Where the weld rule visits the weld cell of `stored` when it searches
// around `cell`: the number of the first of the 27 neighbour offsets
// (x fastest, from (-1, -1, -1)) whose cell, clamped into the grid, is that
// cell. `stored` lies in one of them.
int32_t PointGrid::NeighbourRank(const Vec3& stored, const int64_t cell[3]) const
{
    int32_t rank = 0, scale = 1;
    for (int axis = 0; axis < 3; axis++, scale *= 3) {
        int64_t target = CellCoordinate(stored[axis]);
        int32_t offset = -1;
        while (offset <= 1) {
            int64_t n = cell[axis] + offset;
            n = n < 0 ? 0 : n > range - 1 ? range - 1 : n;
            if (n == target)
                break;
            offset++;
        }
        rank += (offset + 1) * scale;
    }
    return rank;
}

static uint32_t SlotHash(int32_t x, int32_t y, int32_t z)
{
    return HashInt64(uint64_t(uint32_t(x)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(y)) * 0xC2B2AE3D27D4EB4Full ^
                     uint64_t(uint32_t(z)));
}

// The newest stored point of an index cell, -1 when it holds none.
int32_t PointGrid::NewestIn(const IndexCell& cell) const
{
    uint32_t mask = uint32_t(slots.Count() - 1);
    for (uint32_t at = SlotHash(cell.x, cell.y, cell.z) & mask;; at = (at + 1) & mask) {
        const IndexSlot& slot = slots[int32_t(at)];
        if (slot.newest < 0)
            return -1;
        if (slot.cell.x == cell.x && slot.cell.y == cell.y && slot.cell.z == cell.z)
            return slot.newest;
    }
}

// Makes the stored point the newest of its index cell.
void PointGrid::Link(int32_t stored, const IndexCell& cell)
{
    if (2 * (usedSlots + 1) > slots.Count())
        GrowIndex();
    uint32_t mask = uint32_t(slots.Count() - 1);
    for (uint32_t at = SlotHash(cell.x, cell.y, cell.z) & mask;; at = (at + 1) & mask) {
        IndexSlot& slot = slots[int32_t(at)];
        if (slot.newest < 0) {
            slot.cell = cell;
            usedSlots++;
        } else if (slot.cell.x != cell.x || slot.cell.y != cell.y || slot.cell.z != cell.z) {
            continue;
        }
        points[stored].olderInCell = slot.newest;
        slot.newest = stored;
        return;
    }
}

// Doubles the slots (16 at first) and places every used slot again.
void PointGrid::GrowIndex()
{
    Array<IndexSlot> old = std::move(slots);
    slots = Array<IndexSlot>();
    slots.ResizeFill(old.Count() > 0 ? 2 * old.Count() : 16, IndexSlot{ { 0, 0, 0 }, -1 });
    uint32_t mask = uint32_t(slots.Count() - 1);
    for (const IndexSlot& slot : old) {
        if (slot.newest < 0)
            continue;
        uint32_t at = SlotHash(slot.cell.x, slot.cell.y, slot.cell.z) & mask;
        while (slots[int32_t(at)].newest >= 0)
            at = (at + 1) & mask;
        slots[int32_t(at)] = slot;
    }
}

// The nearest stored point to a finite p within the radius among those
// from index `seen` on, or `nearest` (at `best`) when none of them beats
// it; `best` is updated. The answer over all stored points when `nearest`
// is that over the points below `seen`, since the weld rule's order is a
// total one: smaller squared distance, then earlier neighbour cell, then
// newer point.
int32_t PointGrid::Nearest(const Vec3& p, int32_t seen, int32_t nearest, float& best) const
{
    // p's weld cell, worked out at the first tie.
    int64_t cell[3] = { -1, -1, -1 };
    int32_t bestIndex = nearest;
    // Every point visited lies in one of p's neighbour weld cells: the
    // search keeps to them with weld cells as index cells, and a fine index
    // is used only where the reach is below an eighth of a weld cell, so a
    // point within it is at most one weld cell away on each axis.
    auto consider = [&](int32_t i) {
        const Vec3& s = points[i].point;
        float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 <= radiusSquared) || !(d2 < kHuge) || (bestIndex >= 0 && d2 > best))
            return;
        if (bestIndex >= 0 && d2 == best) {
            if (cell[0] < 0) {
                for (int axis = 0; axis < 3; axis++)
                    cell[axis] = CellCoordinate(p[axis]);
            }
            int32_t rank = NeighbourRank(s, cell), bestRank = NeighbourRank(points[bestIndex].point, cell);
            if (rank > bestRank || (rank == bestRank && i < bestIndex))
                return;
        }
        best = d2;
        bestIndex = i;
    };
    // A stored point equal to a finite p is the nearest, and the only one at
    // distance zero: stored points lie more than the radius apart. Points
    // offered again (shared corners, a second weld pass) end here after one
    // index cell. The lists of the index cells run from the newest point, so
    // the points below `seen` end each walk.
    IndexCell own;
    IndexRange r;
    SearchCells(p, own, r);
    for (int32_t i = NewestIn(own); i >= seen; i = points[i].olderInCell) {
        const Vec3& s = points[i].point;
        if (s.x == p.x && s.y == p.y && s.z == p.z) {
            best = 0.0f;
            return i;
        }
        consider(i);
    }
    for (int32_t z = r.low[2]; z <= r.high[2]; z++)
        for (int32_t y = r.low[1]; y <= r.high[1]; y++)
            for (int32_t x = r.low[0]; x <= r.high[0]; x++) {
                if (x == own.x && y == own.y && z == own.z)
                    continue;
                for (int32_t i = NewestIn(IndexCell{ x, y, z }); i >= seen; i = points[i].olderInCell)
                    consider(i);
            }
    return bestIndex;
}

const Vec3* PointGrid::FindNearest(const Vec3& p) const
{
    // A point with an infinite or NaN coordinate is at an infinite or NaN
    // distance from everything, never below kHuge; so is every stored one.
    // Such points are neither searched for nor indexed.
    if (reach != reach || !IsFinite(p) || usedSlots == 0)
        return nullptr;
    float best = 0.0f;
    int32_t nearest = Nearest(p, 0, -1, best);
    return nearest >= 0 ? &points[nearest].point : nullptr;
}

// Stores a point that welds to nothing.
bool PointGrid::Store(Vec3& point)
{
    int32_t stored = points.Count();
    points.Add(StoredPoint{ point, -1 });
    if (IsFinite(point))
        Link(stored, IndexCellOf(point));
    return true;
}

bool PointGrid::WeldOrInsert(Vec3& point)
{
    if (const Vec3* nearest = FindNearest(point)) {
        point = *nearest;
        return false;
    }
    return Store(point);
}

// Whether no point stored after the memo's answer can be nearer to p than
// that answer, or as near. The stored point equal to p is the nearest for
// good (see Nearest). A point stored later lies beyond the radius from
// every earlier one, the answer s among them, since with a fine index its
// search reaches every point within the radius; were it at most d from p,
// it would lie within 2d of s. So an answer within half the radius settles
// it: `settledSquared` keeps under a quarter of the squared radius by a
// margin far above the rounding of the computed distances.
bool PointGrid::NoneNearerSince(const WeldMemo& memo, const Vec3& p) const
{
    if (memo.nearest < 0)
        return false;
    const Vec3& s = points[memo.nearest].point;
    return memo.distanceSquared <= settledSquared || (s.x == p.x && s.y == p.y && s.z == p.z);
}

bool PointGrid::WeldOrInsert(Vec3& point, WeldMemo& memo)
{
    if (reach != reach || !IsFinite(point)) {
        memo = WeldMemo{ points.Count(), 0.0f, points.Count() + 1 };
        return Store(point);
    }
    if (memo.seen == points.Count() || NoneNearerSince(memo, point)) {
        memo.seen = points.Count();
    } else if (usedSlots > 0) {
        memo.nearest = Nearest(point, memo.seen, memo.nearest, memo.distanceSquared);
        memo.seen = points.Count();
    }
    if (memo.nearest >= 0) {
        point = points[memo.nearest].point;
        return false;
    }
    memo = WeldMemo{ points.Count(), 0.0f, points.Count() + 1 };
    return Store(point);
}

} // namespace Geom
