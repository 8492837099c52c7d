// Voxelisation of the input triangles into span columns, edge marking,
// erosion by the agent radius and compaction of the span store.
//
// Triangles are rasterised on the job system's workers in runs of
// consecutive triangles, each cut into row and column pieces on the
// worker's stack; each run's candidates are handed over through `pending`
// and enter the store strictly in triangle order, so the store is the same
// for any worker count and any timing.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/Plane.h"
#include "engineexport/navmesh/NavMeshGrid.h"

#include <cmath>

namespace {

// Clipping tolerance of the row and column cuts, 1/1152 of a unit.
constexpr float kClipEpsilon = 0.00086805556f;

// Triangles per job of the parallel rasterisation, at least and at most.
constexpr int32_t kMinVoxelBatch = 32;
constexpr int32_t kMaxVoxelBatch = 2048;

// Neighbour columns in visiting order: (x, y-1), (x-1, y), (x+1, y), (x, y+1).
constexpr int32_t kNeighbourX[4] = { 0, -1, 1, 0 };
constexpr int32_t kNeighbourY[4] = { -1, 0, 0, 1 };

// A convex piece of a triangle cut by axis-aligned lines: three corners and
// at most one more per cut, four cuts at the most.
struct Piece {
    static constexpr int32_t kMaxPoints = 16;
    Geom::Vec3 points[kMaxPoints];
    int32_t count = 0;

    void Append(const Geom::Vec3& p)
    {
        if ((count == 0 || points[count - 1] != p) && count < kMaxPoints)
            points[count++] = p;
    }
    void Finish()
    {
        if (count > 1 && points[count - 1] == points[0])
            count--;
        if (count < 2)
            count = 0;
    }
};

// Splits the piece at the line where coordinate `axis` equals `edge` into
// the part below and the part above, as clipping it by the plane of the
// line and by the opposite plane would, with the same tolerance and the
// same cut points (Geom::Polygon::Clip): points within eps of the line
// belong to both parts, a piece lying on the line entirely to both.
void Split(const Piece& in, int32_t axis, float edge, float eps, Piece& below, Piece& above)
{
    int8_t side[Piece::kMaxPoints];
    bool front = false, back = false;
    for (int32_t i = 0; i < in.count; i++) {
        side[i] = int8_t(Geom::ClassifyDistance(in.points[i][axis] - edge, eps));
        front |= side[i] > 0;
        back |= side[i] < 0;
    }
    below.count = 0;
    above.count = 0;
    if (!back) {
        above = in;
        if (!front)
            below = in;
        return;
    }
    if (!front) {
        below = in;
        return;
    }
    for (int32_t i = 0; i < in.count; i++) {
        int32_t j = i + 1 == in.count ? 0 : i + 1;
        const Geom::Vec3& a = in.points[i];
        const Geom::Vec3& b = in.points[j];
        if (side[i] <= 0)
            below.Append(a);
        if (side[i] >= 0)
            above.Append(a);
        if (side[i] * side[j] < 0) {
            float denominator = b[axis] - a[axis];
            float f = denominator == 0.0f ? Geom::kHuge : (edge - a[axis]) / denominator;
            Geom::Vec3 cut = a + (b - a) * f;
            below.Append(cut);
            above.Append(cut);
        }
    }
    below.Finish();
    above.Finish();
}

} // namespace

void EdNavMesh::Voxelize()
{
    String caption = String::StringFromCStr("voxelizing triangles");
    progress.Invoke(0, 0, caption);
    pending.Clear();
    nextTriangle = 0;
    merging = false;
    int32_t count = inputTriangles.Count();
    if (count > 0) {
        // Runs of consecutive triangles, a few per worker and never tiny:
        // one hand-over per run keeps the lock out of the workers' way.
        JobSystem* jobs = GetJobSystem();
        int32_t workers = jobs ? jobs->GetNumWorkers() : 1;
        int32_t batch = count / (workers > 0 ? workers * 16 : 16);
        batch = batch < kMinVoxelBatch ? kMinVoxelBatch : batch > kMaxVoxelBatch ? kMaxVoxelBatch : batch;
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([this](int32_t begin, int32_t end, int32_t worker) {
                                  VoxelizeTriangles(begin, end, worker);
                              }),
                              count, batch);
    }
    pending.Clear();
}

void EdNavMesh::VoxelizeTriangles(int32_t begin, int32_t end, int32_t /*worker*/)
{
    if (progress.IsBound())
        progress.Invoke(100.0f * float(begin) / float(inputTriangles.Count()), 0,
                        String::StringFromCStr("voxelizing triangles"));
    RefPtr<VoxTri> record(new VoxTri);
    record->end = end;
    for (int32_t i = begin; i < end; i++)
        RasterizeTriangle(inputTriangles[i], record->candidates);
    HandOver(begin, record);
}

void EdNavMesh::RasterizeTriangle(const NavInputTriangle& t, StackArray<SpanCandidate, 4>& out) const
{
    Geom::Box3 box;
    box.AddPoint(t.a);
    box.AddPoint(t.b);
    box.AddPoint(t.c);
    box = BoxToCells(box);
    bool walkable = IsTriangleWalkable(t);
    NavMeshGrid::Range xs = NavMeshGrid::ColumnRange(box.minv.x, box.maxv.x, sizeX);
    NavMeshGrid::Range ys = NavMeshGrid::ColumnRange(box.minv.y, box.maxv.y, sizeY);

    Piece rest, row, piece, rowRest, restAbove;
    rest.count = 3;
    rest.points[0] = t.a;
    rest.points[1] = t.b;
    rest.points[2] = t.c;
    const float size = settings.voxelSize, height = settings.voxelHeight;
    for (int32_t y = ys.begin; y < ys.end && rest.count >= 3; y++) {
        // The part below the row's upper edge is this row's piece; the rest
        // keeps the part above.
        float edgeY = (bounds.minv.y + float(y) + 1.0f) * size;
        Split(rest, 1, edgeY, kClipEpsilon, row, restAbove);
        rest = restAbove;
        if (row.count < 3)
            continue;
        for (int32_t x = xs.begin; x < xs.end && row.count >= 3; x++) {
            float edgeX = (bounds.minv.x + float(x) + 1.0f) * size;
            Split(row, 0, edgeX, kClipEpsilon, piece, rowRest);
            row = rowRest;
            if (piece.count < 3)
                continue;
            float zlo = piece.points[0].z, zhi = zlo;
            for (int32_t k = 1; k < piece.count; k++) {
                zlo = piece.points[k].z < zlo ? piece.points[k].z : zlo;
                zhi = piece.points[k].z > zhi ? piece.points[k].z : zhi;
            }
            float top = std::ceil(zhi / height) * height;
            float bottom = std::floor(zlo / height) * height - agentHeightR;
            if (!walkable) {
                // Blocking surfaces lower than a step do not block.
                top -= stepHeightR;
                if (bottom > top)
                    continue;
            }
            out.Add(SpanCandidate{ x, y, bottom, top, walkable ? 1 : 0 });
        }
    }
}

void EdNavMesh::HandOver(int32_t begin, const RefPtr<VoxTri>& record)
{
    // The candidates enter the store strictly in triangle order, whatever
    // the timing: a finished run waits in `pending` until every run before
    // it is in. One thread at a time merges (`merging`), outside the lock,
    // so the others go on rasterising instead of queueing behind the merge.
    {
        MutexLock guard(&lock);
        pending.ValueAt(pending.FindOrAdd(begin)) = record;
        if (merging)
            return;
        merging = true;
    }
    for (;;) {
        RefPtr<VoxTri> ready;
        {
            MutexLock guard(&lock);
            int32_t at = pending.Find(nextTriangle);
            if (at < 0) {
                merging = false;
                return;
            }
            ready = pending.ValueAt(at);
            pending.RemoveAt(at);
            nextTriangle = ready->end;
        }
        for (const SpanCandidate& c : ready->candidates)
            AddSpan(c.x, c.y, c.bottom, c.top, c.walkable != 0);
    }
}

void EdNavMesh::AddSpan(int32_t x, int32_t y, float bottom, float top, bool walkable)
{
    if (uint32_t(x) >= uint32_t(sizeX) || uint32_t(y) >= uint32_t(sizeY))
        return;
    int32_t column = x + y * sizeX;
    StackArray<int32_t, 8> merged;
    for (int32_t s = columns[column]; s != -1; s = spans[s].next) {
        const NavSpan& span = spans[s];
        if (bottom > span.bottom && top < span.top)
            return; // strictly inside: nothing changes
        if (top >= span.bottom && bottom <= span.top) {
            merged.Add(s);
            if (top < span.top)
                walkable = (span.flags & NavSpan::kWalkable) != 0;
            bottom = bottom < span.bottom ? bottom : span.bottom;
            top = top > span.top ? top : span.top;
        }
    }
    if (merged.Count() > 0) {
        int32_t keep = merged.Last();
        NavSpan& kept = spans[keep];
        kept.bottom = bottom;
        kept.top = top;
        kept.flags = (kept.flags & ~NavSpan::kWalkable) | (walkable ? NavSpan::kWalkable : 0);
        kept.cell = -1;
        kept.area = -1;
        if (merged.Count() > 1) {
            int32_t previous = -1;
            for (int32_t s = columns[column]; s != -1;) {
                int32_t next = spans[s].next;
                bool drop = false;
                for (int32_t k = 0; k + 1 < merged.Count(); k++)
                    drop = drop || merged[k] == s;
                if (drop) {
                    if (previous < 0)
                        columns[column] = next;
                    else
                        spans[previous].next = next;
                    spans[s].flags |= NavSpan::kFree;
                    spanIds.Free(s);
                } else {
                    previous = s;
                }
                s = next;
            }
        }
        return;
    }
    int32_t id = spanIds.Alloc();
    if (id >= spans.Count())
        spans.Resize(id + 1);
    spans[id] = NavSpan{ bottom, top, columns[column], column, -1, -1, walkable ? NavSpan::kWalkable : 0 };
    columns[column] = id;
}

int32_t EdNavMesh::GetWalkableNeighboursAt(int32_t x, int32_t y, float top, int32_t out[4]) const
{
    int32_t found = 0;
    for (int32_t k = 0; k < 4; k++) {
        int32_t nx = x + kNeighbourX[k], ny = y + kNeighbourY[k];
        if (uint32_t(nx) >= uint32_t(sizeX) || uint32_t(ny) >= uint32_t(sizeY))
            continue;
        for (int32_t s = columns[nx + ny * sizeX]; s != -1; s = spans[s].next) {
            const NavSpan& n = spans[s];
            if ((n.flags & NavSpan::kWalkable) && std::fabs(n.top - top) <= stepHeightR) {
                out[found++] = s;
                break;
            }
        }
    }
    return found;
}

int32_t EdNavMesh::GetWalkableNeighbours(int32_t span, int32_t out[4]) const
{
    const NavSpan& s = spans[span];
    return GetWalkableNeighboursAt(s.column % sizeX, s.column / sizeX, s.top, out);
}

void EdNavMesh::MarkEdgesAndErode()
{
    double r0 = std::round(double(agentRadiusR) / double(settings.voxelSize));
    int32_t edges = 0, walkable = 0;
    for (int32_t s = 0; s < spans.Count(); s++) {
        if (!IsWalkableLive(s))
            continue;
        walkable++;
        int32_t neighbours[4];
        if (GetWalkableNeighbours(s, neighbours) < 4) {
            spans[s].flags |= NavSpan::kEdge;
            edges++;
        }
    }
    Log::Printf("%d/%d spans marked as edges", edges, walkable);

    // Offsets beyond the map reach no column, so the radius is bounded by it.
    double radius = r0 - double(settings.extraSpaceVoxels) - 1.0;
    double reach = double(sizeX > sizeY ? sizeX : sizeY);
    int32_t r = radius > 0 ? int32_t(radius < reach ? radius : reach) : 0;
    int64_t r2 = int64_t(r) * r;
    Array<uint8_t> eroded;
    eroded.ResizeFill(spans.Count(), 0);
    for (int32_t s = 0; s < spans.Count(); s++) {
        if (!(spans[s].flags & NavSpan::kEdge))
            continue;
        spans[s].flags &= ~NavSpan::kEdge;
        int32_t x = spans[s].column % sizeX, y = spans[s].column / sizeX;
        for (int32_t dy = -r; dy <= r; dy++) {
            if (uint32_t(y + dy) >= uint32_t(sizeY))
                continue;
            for (int32_t dx = -r; dx <= r; dx++) {
                if (uint32_t(x + dx) >= uint32_t(sizeX) || int64_t(dx) * dx + int64_t(dy) * dy > r2)
                    continue;
                int32_t neighbours[4];
                int32_t n = GetWalkableNeighboursAt(x + dx, y + dy, spans[s].top, neighbours);
                for (int32_t k = 0; k < n; k++)
                    eroded[neighbours[k]] = 1;
            }
        }
    }
    for (int32_t s = 0; s < spans.Count(); s++)
        if (eroded[s])
            spans[s].flags &= ~NavSpan::kWalkable;
}

int32_t EdNavMesh::UnlinkColumnSpans(int32_t column, bool (*drop)(const NavSpan&, const void*), const void* context)
{
    int32_t removed = 0;
    int32_t previous = -1;
    for (int32_t s = columns[column]; s != -1;) {
        int32_t next = spans[s].next;
        if (drop(spans[s], context)) {
            if (previous < 0)
                columns[column] = next;
            else
                spans[previous].next = next;
            spans[s].flags |= NavSpan::kFree;
            removed++;
        } else {
            previous = s;
        }
        s = next;
    }
    return removed;
}

int32_t EdNavMesh::UnlinkSpans(bool (*drop)(const NavSpan&, const void*), const void* context)
{
    int32_t removed = 0;
    for (int32_t c = 0; c < columns.Count(); c++)
        removed += UnlinkColumnSpans(c, drop, context);
    return removed;
}

void EdNavMesh::CompressSpans()
{
    int32_t freed = UnlinkSpans(
        [](const NavSpan& s, const void*) { return (s.flags & NavSpan::kWalkable) == 0; }, nullptr);
    Log::Printf("%d non-walkable spans freed", freed);

    int32_t oldCount = spans.Count();
    Array<int32_t> newIndex;
    newIndex.ResizeFill(oldCount, -1);
    int32_t live = 0;
    for (int32_t s = 0; s < oldCount; s++)
        if (!(spans[s].flags & NavSpan::kFree))
            newIndex[s] = live++;
    Array<NavSpan> compact;
    compact.Resize(live);
    for (int32_t s = 0; s < oldCount; s++) {
        if (newIndex[s] < 0)
            continue;
        NavSpan moved = spans[s];
        moved.next = moved.next < 0 ? -1 : newIndex[moved.next];
        compact[newIndex[s]] = moved;
    }
    for (int32_t& head : columns)
        head = head < 0 ? -1 : newIndex[head];
    spans = static_cast<Array<NavSpan>&&>(compact);
    // Freed ids are not handed back one by one: the store has no holes now.
    spanIds.Init(live);
    Log::Printf("compressed spans from %d to %d", oldCount, live);
}
