// Cell contours: each cell's outline is traced along the voxel grid inside
// its tile, lifted to the averaged floor heights at the column corners and
// simplified between junctions (corners where three or more cells meet), so
// two neighbouring cells keep identical shared borders. With optimisation
// on, cells whose outline collapses are deleted and tracing repeats until
// nothing collapses; T-junctions between neighbouring outlines are then
// closed so the triangulation shares edges exactly.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"

#include <cmath>

namespace {

// Occupancy words of the traced tile: the column holds a span of the cell,
// or the walk passed its lower-left corner heading north.
constexpr uint32_t kCellColumn = 0x80000000u;
constexpr uint32_t kWalkedColumn = 0x40000000u;

// An edge shorter than 1/2304 is not split, nor is a foot point that close
// to an end; a vertex within 1/1152 of an edge lies on it.
constexpr double kTJunctionEdge = 1.8838011e-7;
constexpr double kTJunctionReach = 7.5352045e-7;
constexpr float kTJunctionBoxMargin = 0.00086805556f;

// Left-front and right-front offsets on the doubled grid, and the move, for
// the directions east, north, west, south.
struct WalkStep {
    int32_t leftX, leftY, rightX, rightY, moveX, moveY;
};
constexpr WalkStep kWalkSteps[4] = {
    { 1, 1, 1, -1, 2, 0 },
    { -1, 1, 1, 1, 0, 2 },
    { -1, -1, -1, 1, -2, 0 },
    { 1, -1, -1, -1, 0, -2 },
};

// The doubled-grid tile being walked.
struct WalkTile {
    int32_t width, height; // in columns
    const Array<uint32_t>* occupancy;

    bool Occupied(int32_t qx, int32_t qy) const
    {
        if (qx < 0 || qy < 0 || qx >= 2 * width || qy >= 2 * height)
            return false;
        return ((*occupancy)[qx / 2 + (qy / 2) * width] & (kCellColumn | kWalkedColumn)) != 0;
    }
};

bool SamePosition(const ContourVertex& a, const ContourVertex& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool LessPosition(const ContourVertex& a, const ContourVertex& b)
{
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// Distance of q from the infinite line through a and b, or from a when the
// two are equal.
double LineDistance(const ContourVertex& q, const ContourVertex& a, const ContourVertex& b)
{
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    double qx = double(q.x) - a.x, qy = double(q.y) - a.y, qz = double(q.z) - a.z;
    double length2 = dx * dx + dy * dy + dz * dz;
    if (length2 == 0)
        return std::sqrt(qx * qx + qy * qy + qz * qz);
    double cx = qy * dz - qz * dy, cy = qz * dx - qx * dz, cz = qx * dy - qy * dx;
    return std::sqrt((cx * cx + cy * cy + cz * cz) / length2);
}

bool DropCellSpan(const NavSpan& span, const void* context)
{
    return span.cell == *static_cast<const int32_t*>(context);
}

} // namespace

void SimplifyPolyline(Array<ContourVertex>& points, float tolerance)
{
    int32_t n = points.Count();
    if (n < 3)
        return;
    // The recursion runs on an explicit stack of index ranges; a range whose
    // first point is the smaller is scanned from its far end, which is what
    // reversing it would do, so the split is the same from both sides.
    Array<uint8_t> keep;
    keep.ResizeFill(n, 0);
    keep[0] = 1;
    keep[n - 1] = 1;
    struct Range {
        int32_t first, last;
    };
    Array<Range> stack;
    stack.Add({ 0, n - 1 });
    while (stack.Count() > 0) {
        Range r = stack.Last();
        stack.Resize(stack.Count() - 1);
        if (r.last - r.first < 2)
            continue;
        const ContourVertex& a = points[r.first];
        const ContourVertex& b = points[r.last];
        bool backwards = LessPosition(a, b);
        int32_t split = -1;
        double largest = -1.0;
        for (int32_t k = 1; k < r.last - r.first; k++) {
            int32_t i = backwards ? r.last - k : r.first + k;
            double d = LineDistance(points[i], backwards ? b : a, backwards ? a : b);
            if (d > largest) {
                largest = d;
                split = i;
            }
        }
        if (double(tolerance) >= largest)
            continue;
        keep[split] = 1;
        stack.Add({ r.first, split });
        stack.Add({ split, r.last });
    }
    Array<ContourVertex> kept;
    for (int32_t i = 0; i < n; i++)
        if (keep[i])
            kept.Add(points[i]);
    points = static_cast<Array<ContourVertex>&&>(kept);
}

void EdNavMesh::GetCornerHeights(int32_t span, float heights[4]) const
{
    const NavSpan& s = spans[span];
    int32_t x = s.column % sizeX, y = s.column / sizeX;
    double sum[4], count[4];
    for (int32_t c = 0; c < 4; c++) {
        sum[c] = s.top;
        count[c] = 1;
    }
    for (int32_t dy = -1; dy <= 1; dy++) {
        for (int32_t dx = -1; dx <= 1; dx++) {
            int32_t nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= sizeX || ny >= sizeY)
                continue;
            // The corners on the neighbour's side: an edge neighbour reaches
            // two, a diagonal one the corner towards it.
            bool corner[4] = { dx <= 0 && dy <= 0, dx >= 0 && dy <= 0, dx <= 0 && dy >= 0, dx >= 0 && dy >= 0 };
            for (int32_t n = columns[nx + ny * sizeX]; n != -1; n = spans[n].next) {
                if (!(spans[n].flags & NavSpan::kWalkable) || !(std::fabs(spans[n].top - s.top) < settings.agentHeight))
                    continue;
                for (int32_t c = 0; c < 4; c++) {
                    if (corner[c]) {
                        sum[c] += spans[n].top;
                        count[c] += 1;
                    }
                }
            }
        }
    }
    for (int32_t c = 0; c < 4; c++)
        heights[c] = float(sum[c] / count[c]);
}

bool EdNavMesh::IsJunctionCorner(int32_t span, int32_t corner) const
{
    const NavSpan& s = spans[span];
    int32_t x = s.column % sizeX, y = s.column / sizeX;
    int32_t found[10];
    int32_t distinct = 0;
    auto add = [&](int32_t cell) {
        for (int32_t i = 0; i < distinct; i++)
            if (found[i] == cell)
                return;
        found[distinct++] = cell;
    };
    add(s.cell);
    for (int32_t dy = -1; dy <= 1; dy++) {
        for (int32_t dx = -1; dx <= 1; dx++) {
            if (dx == 0 && dy == 0)
                continue;
            int32_t nx = x + dx, ny = y + dy;
            // The outside of the map is a party at every corner.
            if (nx < 0 || ny < 0 || nx >= sizeX || ny >= sizeY) {
                add(-1);
                continue;
            }
            bool touches = (corner & 1) ? dx >= 0 : dx <= 0;
            touches = touches && ((corner & 2) ? dy >= 0 : dy <= 0);
            if (!touches)
                continue;
            int32_t cell = -1;
            for (int32_t n = columns[nx + ny * sizeX]; n != -1; n = spans[n].next) {
                if ((spans[n].flags & NavSpan::kWalkable) && std::fabs(spans[n].top - s.top) < settings.agentHeight) {
                    cell = spans[n].cell;
                    break;
                }
            }
            add(cell);
        }
    }
    return distinct > 2;
}

void EdNavMesh::SimplifyContour(int32_t cell)
{
    Array<ContourVertex>& contour = cells[cell].contour;
    Array<ContourVertex> result;
    Array<ContourVertex> run;
    int32_t n = contour.Count();
    int32_t start = 0;
    for (int32_t i = 1; i < n; i++) {
        if (!contour[i].junction && i != n - 1)
            continue;
        run.Resize(0);
        for (int32_t k = start; k <= i; k++)
            run.Add(contour[k]);
        SimplifyPolyline(run, settings.simplifyThreshold);
        for (const ContourVertex& v : run)
            if (result.Count() == 0 || !SamePosition(result.Last(), v))
                result.Add(v);
        start = i;
    }
    if (result.Count() > 1 && SamePosition(result[0], result.Last()))
        result.Resize(result.Count() - 1);
    if (result.Count() < 3)
        result.Resize(0);
    contour = static_cast<Array<ContourVertex>&&>(result);
}

// The doubled-grid outline of the cell whose columns carry kCellColumn,
// starting at the start column's lower-left corner heading north, with the
// cell on its right. Appends the points as (x, y) pairs.
static void WalkOutline(const WalkTile& tile, Array<uint32_t>& occupancy, int32_t startX, int32_t startY,
                        Array<int32_t>& outline)
{
    int32_t px = 2 * startX, py = 2 * startY, direction = 1;
    // Every corner is passed at most twice per direction; more means the
    // occupancy changed under the walk.
    int64_t limit = 8 * (int64_t(tile.width) + 1) * (int64_t(tile.height) + 1);
    for (int64_t step = 0;; step++) {
        if (step > limit) {
            Log::Printf("boundary walk error!");
            return;
        }
        outline.Add(px);
        outline.Add(py);
        const WalkStep& w = kWalkSteps[direction];
        if (tile.Occupied(px + w.leftX, py + w.leftY))
            direction = (direction + 1) & 3;
        else if (!tile.Occupied(px + w.rightX, py + w.rightY))
            direction = (direction + 3) & 3;
        if (direction == 1) {
            if (px < 0 || py < 0 || px >= 2 * tile.width || py >= 2 * tile.height || (px & 1) || (py & 1)) {
                Log::Printf("boundary walk error!");
                return;
            }
            occupancy[px / 2 + (py / 2) * tile.width] |= kWalkedColumn;
        }
        px += kWalkSteps[direction].moveX;
        py += kWalkSteps[direction].moveY;
        if (px == 2 * startX && py == 2 * startY)
            return;
    }
}

bool EdNavMesh::WalkCellBoundary(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t cell,
                                 Array<uint32_t>& occupancy)
{
    WalkTile tile = { x1 - x0, y1 - y0, &occupancy };
    for (uint32_t& word : occupancy)
        word = 0;
    int32_t startX = -1, startY = -1;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next) {
                if (spans[s].cell != cell)
                    continue;
                occupancy[(x - x0) + (y - y0) * tile.width] |= kCellColumn;
                if (startX < 0) {
                    startX = x - x0;
                    startY = y - y0;
                    cells[cell].area = spans[s].area;
                }
                break;
            }
        }
    }
    Array<ContourVertex>& contour = cells[cell].contour;
    contour.Resize(0);
    if (startX >= 0) {
        Array<int32_t> outline;
        WalkOutline(tile, occupancy, startX, startY, outline);
        // Lift each corner to the height of the cell's span owning it; the
        // owner's corner index is 0, 1, 2, 3 for the columns searched.
        static const int32_t kOwnerX[4] = { 0, -1, 0, -1 }, kOwnerY[4] = { 0, 0, -1, -1 };
        for (int32_t i = 0; i < outline.Count(); i += 2) {
            int32_t cx = x0 + outline[i] / 2, cy = y0 + outline[i + 1] / 2;
            int32_t owner = -1, corner = 0;
            for (int32_t c = 0; c < 4 && owner < 0; c++) {
                int32_t ox = cx + kOwnerX[c], oy = cy + kOwnerY[c];
                if (ox < 0 || oy < 0 || ox >= sizeX || oy >= sizeY)
                    continue;
                for (int32_t s = columns[ox + oy * sizeX]; s != -1; s = spans[s].next) {
                    if (spans[s].cell == cell) {
                        owner = s;
                        corner = c;
                        break;
                    }
                }
            }
            if (owner < 0) {
                Log::Printf("error: couldn't find span for rgn %d at %d / %d", cell, cx, cy);
                continue;
            }
            float heights[4];
            GetCornerHeights(owner, heights);
            ContourVertex v;
            v.x = (float(cx) + bounds.minv.x) * settings.voxelSize;
            v.y = (float(cy) + bounds.minv.y) * settings.voxelSize;
            v.z = heights[corner];
            v.junction = IsJunctionCorner(owner, corner) ? 1 : 0;
            contour.Add(v);
        }
    }
    if (contour.Count() > 0) {
        int32_t first = -1;
        for (int32_t i = 0; i < contour.Count() && first < 0; i++)
            if (contour[i].junction)
                first = i;
        if (first < 0) {
            first = 0;
            for (int32_t i = 1; i < contour.Count(); i++)
                if (LessPosition(contour[i], contour[first]))
                    first = i;
        }
        Array<ContourVertex> rotated;
        rotated.Reserve(contour.Count() + 1);
        for (int32_t i = 0; i < contour.Count(); i++)
            rotated.Add(contour[(first + i) % contour.Count()]);
        rotated.Add(rotated[0]);
        contour = static_cast<Array<ContourVertex>&&>(rotated);
        SimplifyContour(cell);
    }
    bool empty = cells[cell].contour.Count() == 0;
    if (empty && settings.optimizeContours) {
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++)
                UnlinkColumnSpans(x + y * sizeX, DropCellSpan, &cell);
    }
    return empty;
}

bool EdNavMesh::BuildTileContours(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Array<uint32_t>& occupancy)
{
    Array<int32_t> order;
    HashMap<int32_t, int32_t> seen;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next) {
                int32_t before = seen.Count();
                seen.FindOrAdd(spans[s].cell);
                if (seen.Count() != before)
                    order.Add(spans[s].cell);
            }
        }
    }
    occupancy.Resize((x1 - x0) * (y1 - y0));
    bool anyEmpty = false;
    for (int32_t cell : order)
        if (cell >= 0 && cell < cells.Count())
            anyEmpty = WalkCellBoundary(x0, x1, y0, y1, cell, occupancy) || anyEmpty;
    return anyEmpty;
}

int32_t EdNavMesh::FixTJunctionsAgainst(int32_t cell, int32_t other)
{
    Array<ContourVertex>& contour = cells[cell].contour;
    const Array<ContourVertex>& against = cells[other].contour;
    int32_t total = 0;
    for (;;) {
        int32_t inserted = 0;
        for (int32_t e = 0; e < contour.Count(); e++) {
            // The edge (a, b) is tested again after each split, now ending at
            // the inserted foot point.
            for (bool split = true; split;) {
                split = false;
                const ContourVertex a = contour[e];
                const ContourVertex b = contour[(e + 1) % contour.Count()];
                double ex = double(b.x) - a.x, ey = double(b.y) - a.y, ez = double(b.z) - a.z;
                double length2 = ex * ex + ey * ey + ez * ez;
                if (!(length2 > kTJunctionEdge))
                    break;
                for (const ContourVertex& q : against) {
                    double qx = double(q.x) - a.x, qy = double(q.y) - a.y, qz = double(q.z) - a.z;
                    double t = (qx * ex + qy * ey + qz * ez) / length2;
                    if (!(t > 0 && t < 1))
                        continue;
                    double fx = t * ex, fy = t * ey, fz = t * ez;
                    double toQ = (qx - fx) * (qx - fx) + (qy - fy) * (qy - fy) + (qz - fz) * (qz - fz);
                    double toA = fx * fx + fy * fy + fz * fz;
                    double toB = (ex - fx) * (ex - fx) + (ey - fy) * (ey - fy) + (ez - fz) * (ez - fz);
                    if (toQ <= kTJunctionReach && toA > kTJunctionEdge && toB > kTJunctionEdge) {
                        ContourVertex f;
                        f.x = float(a.x + fx);
                        f.y = float(a.y + fy);
                        f.z = float(a.z + fz);
                        f.junction = q.junction;
                        contour.Add(f);
                        for (int32_t k = contour.Count() - 1; k > e + 1; k--)
                            contour[k] = contour[k - 1];
                        contour[e + 1] = f;
                        inserted++;
                        split = true;
                        break;
                    }
                }
            }
        }
        total += inserted;
        if (inserted == 0)
            return total;
    }
}

int32_t EdNavMesh::FixContourTJunctions()
{
    Geom::AabbTree<int32_t> tree;
    Array<Geom::Box3> boxes;
    boxes.Resize(cells.Count());
    for (int32_t i = 0; i < cells.Count(); i++) {
        boxes[i] = Geom::Box3();
        for (const ContourVertex& v : cells[i].contour)
            boxes[i].AddPoint({ v.x, v.y, v.z });
        if (cells[i].contour.Count() > 0)
            tree.AddItem(boxes[i], i);
    }
    tree.Build(2);
    int32_t total = 0;
    Array<int32_t> near;
    for (int32_t i = 0; i < cells.Count(); i++) {
        if (cells[i].contour.Count() == 0)
            continue;
        Geom::Box3 reach = boxes[i];
        reach.Inflate(kTJunctionBoxMargin);
        tree.QueryBox(reach, near);
        for (int32_t j : near)
            if (j != i)
                total += FixTJunctionsAgainst(i, j);
    }
    Log::Printf("%d contour tjunctions fixed", total);
    return total;
}

void EdNavMesh::BuildContours()
{
    progress.Invoke(0, 75, String::StringFromCStr("contours"));
    Array<uint32_t> occupancy;
    int32_t passes = 0;
    for (;;) {
        bool anyEmpty = false;
        for (int64_t y = 0; y < sizeY; y += tileCells) {
            int64_t y1 = y + tileCells < sizeY ? y + tileCells : sizeY;
            for (int64_t x = 0; x < sizeX; x += tileCells) {
                int64_t x1 = x + tileCells < sizeX ? x + tileCells : sizeX;
                anyEmpty = BuildTileContours(int32_t(x), int32_t(x1), int32_t(y), int32_t(y1), occupancy) || anyEmpty;
            }
        }
        if (!settings.optimizeContours)
            return;
        passes++;
        if (!anyEmpty) {
            Log::Printf("optimize: %d loops", passes);
            FixContourTJunctions();
            return;
        }
        CompressSpans();
    }
}
