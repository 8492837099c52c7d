// The build pipeline of one navigation mesh slot: settings, derived heights,
// sizing and classification of the input, then the stages in order
// (voxelisation and erosion, macro-regions, area volumes, cell partition).

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"

#include <cmath>
#include <cstdint>

// Turns a slot's input triangles into a navigation mesh in one fixed sequence. BeginBuild checks
// and rounds the settings, lays out the voxel grid and reorders the triangles; Build then runs the
// stages, which hand their results on through the shared columns, spans and cells. Input that
// cannot be built goes through AbandonBuild, which empties the slot and ends the run early. Area
// volumes have to be added before Build, because they are applied between the region and the cell
// stage.
DEFINE_POOLED_CLASS(EdNavMesh::VoxTri, "EdNavMesh::VoxTri", 256)

namespace {

// A setting that becomes a divisor must be a positive finite length.
bool IsPositiveLength(float v)
{
    // NaN already fails the comparison; isfinite is there for positive infinity, whose reciprocal
    // would be zero.
    return v > 0.0f && std::isfinite(v);
}

float RoundUpToGrid(float value, float quantum)
{
    // For example, a step height of 18 on a voxel height of 4 becomes ceil(4.5) * 4 = 20.
    return std::ceil(value / quantum) * quantum;
}

} // namespace

int32_t EdNavMesh::AddAreaVolume(const AreaVolume& volume)
{
    // The index carried by the caller is replaced by the position in this slot's list. It
    // therefore matches the gathered navMeshArea numbers only when the list starts empty and the
    // volumes arrive in gathered order.
    AreaVolume added = volume;
    added.index = areaVolumes.Count();
    areaVolumes.Add(added);
    return added.index;
}

// Valid only after SizeVoxelMap, which leaves bounds in voxel units. Flooring and ceiling widen
// the box to whole voxels: with voxel size 16 and bounds.minv.x of -4, x from 10 to 40 becomes 0 +
// 4 = 4 to 3 + 4 = 7.
Geom::Box3 EdNavMesh::BoxToCells(const Geom::Box3& box) const
{
    Geom::Box3 cells;
    cells.minv = { std::floor(box.minv.x * invVoxelSizeX) - bounds.minv.x,
                   std::floor(box.minv.y * invVoxelSizeY) - bounds.minv.y,
                   std::floor(box.minv.z * invVoxelHeight) - bounds.minv.z };
    cells.maxv = { std::ceil(box.maxv.x * invVoxelSizeX) - bounds.minv.x,
                   std::ceil(box.maxv.y * invVoxelSizeY) - bounds.minv.y,
                   std::ceil(box.maxv.z * invVoxelHeight) - bounds.minv.z };
    return cells;
}

bool EdNavMesh::SizeVoxelMap()
{
    bounds = Geom::Box3();
    bool finite = true;
    for (const NavInputTriangle& t : inputTriangles) {
        for (const Geom::Vec3* p : { &t.a, &t.b, &t.c }) {
            // Tracked apart from the box, since a NaN corner need not show in its minimum or
            // maximum.
            finite = finite && std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
            bounds.AddPoint(*p);
        }
    }
    invVoxelSizeX = 1.0f / settings.voxelSize;
    invVoxelSizeY = invVoxelSizeX;
    invVoxelHeight = 1.0f / settings.voxelHeight;
    // The old map is dropped before the first return, so neither empty nor refused input keeps
    // earlier columns.
    spans.Resize(0);
    spanIds.Init(0);
    sizeX = 0;
    sizeY = 0;
    columns.Resize(0);
    // No input counts as success: the build goes on over a 0 x 0 map.
    if (inputTriangles.Count() == 0) {
        Log::Printf("voxel map size: %d x %d", sizeX, sizeY);
        return true;
    }
    const Geom::Vec3 lo = bounds.minv, hi = bounds.maxv;
    if (!finite) {
        Log::Printf("error: navmesh input has a corner that is not a finite number => slot left empty");
        return false;
    }
    // From here on bounds is in voxels, not world units. At voxel size 16, x from -10 to 50 gives
    // -1 to 4, thus five columns.
    bounds.minv = { std::floor(lo.x / settings.voxelSize), std::floor(lo.y / settings.voxelSize),
                    std::floor(lo.z / settings.voxelHeight) };
    bounds.maxv = { std::ceil(hi.x / settings.voxelSize), std::ceil(hi.y / settings.voxelSize),
                    std::ceil(hi.z / settings.voxelHeight) };
    // The column count is a product of two sizes that each fit an int32 on
    // small maps only; it is formed in 64 bits and refused beyond int32.
    double width = double(bounds.maxv.x) - double(bounds.minv.x);
    double depth = double(bounds.maxv.y) - double(bounds.minv.y);
    double count = width * depth;
    // Width and depth are tested on their own too: when one is zero the product is zero, however
    // large the other is.
    if (!std::isfinite(count) || width > double(INT32_MAX) || depth > double(INT32_MAX) ||
        count > double(INT32_MAX)) {
        Log::Printf("error: navmesh voxel map of %.0f x %.0f columns is too large => slot left empty", width, depth);
        return false;
    }
    sizeX = int32_t(width);
    sizeY = int32_t(depth);
    Log::Printf("voxel map size: %d x %d", sizeX, sizeY);
    // Column x + y * sizeX holds the first span of its chain; -1 means none and also ends each
    // chain.
    columns.ResizeFill(int32_t(int64_t(sizeX) * sizeY), -1);
    // Room for about one span per column up front: the store then rarely
    // moves while it grows, and untouched room costs no memory.
    spans.Reserve(columns.Count());
    return true;
}

static bool IsWalkableTriangle(const NavInputTriangle& t, float normalZ, float limit)
{
    // forceWalkable overrides both the slope limit and nonWalkable.
    return t.forceWalkable || (normalZ >= limit && !t.nonWalkable);
}

void EdNavMesh::ClassifyTriangles()
{
    // The z of a unit normal is the cosine of the slope: a limit of 45 degrees gives about 0.707,
    // so a 60 degree face with 0.5 is blocking.
    walkableNormalZ = std::cos(settings.maxSlope * 0.017453292f);
    // Walkable triangles go behind the blocking ones, so walkable surfaces
    // enter the span store after everything that may cover them.
    Array<NavInputTriangle> walkable;
    int32_t count = inputTriangles.Count();
    walkable.Reserve(count);
    int32_t i = 0;
    while (i < count) {
        const NavInputTriangle& t = inputTriangles[i];
        Geom::Vec3 n = Geom::Cross(t.c - t.a, t.b - t.a);
        n.Normalize();
        if (IsWalkableTriangle(t, n.z, walkableNormalZ)) {
            walkable.Add(t);
            // The last unexamined triangle fills the gap and i stays, so that one is tested next.
            // The copy into walkable must come first, because t refers to the place overwritten
            // here.
            inputTriangles[i] = inputTriangles[count - 1];
            count--;
        } else {
            i++;
        }
    }
    inputTriangles.Resize(count);
    for (const NavInputTriangle& t : walkable)
        inputTriangles.Add(t);
}

// Needs the limit that ClassifyTriangles stores.
bool EdNavMesh::IsTriangleWalkable(const NavInputTriangle& t) const
{
    return IsWalkableTriangle(t, Geom::Plane3::FromPoints(t.a, t.b, t.c).n.z, walkableNormalZ);
}

// Keeps the settings, input triangles and area volumes.
void EdNavMesh::AbandonBuild()
{
    columns.Resize(0);
    sizeX = 0;
    sizeY = 0;
    spans.Clear();
    spanIds.Reset(0);
    cells.Resize(0);
    cellCount = 0;
    vertices.Resize(0);
    triangles.Resize(0);
}

bool EdNavMesh::BeginBuild(const NavBuildSettings& buildSettings)
{
    settings = buildSettings;
    Log::Printf("%d input tris", inputTriangles.Count());
    // Must precede the rounding and SizeVoxelMap, which divide by both sizes.
    if (!IsPositiveLength(settings.voxelSize) || !IsPositiveLength(settings.voxelHeight)) {
        Log::Printf("error: navmesh voxel size %g and voxel height %g must be positive => slot left empty",
                    double(settings.voxelSize), double(settings.voxelHeight));
        AbandonBuild();
        return false;
    }

    agentHeightR = RoundUpToGrid(settings.agentHeight, settings.voxelHeight);
    stepHeightR = RoundUpToGrid(settings.agentStepHeight, settings.voxelHeight);
    agentRadiusR = RoundUpToGrid(settings.agentRadius, settings.voxelSize);
    if (agentHeightR < stepHeightR) {
        Log::Printf("agent step height cannot be bigger than agent height => clamped");
        stepHeightR = agentHeightR;
    }

    if (!SizeVoxelMap()) {
        AbandonBuild();
        return false;
    }
    ClassifyTriangles();
    return true;
}

void EdNavMesh::Build(const NavBuildSettings& buildSettings)
{
    Timer total;
    total.Start();
    if (!BeginBuild(buildSettings))
        return;

    Timer stage;
    stage.Start();
    Voxelize();
    MarkEdgesAndErode();
    Log::Printf("voxelized in %d msec", int32_t(stage.Stop()));

    stage.Start();
    BuildMacroRegions();
    Log::Printf("small regions filtered in %d msec", int32_t(stage.Stop()));

    // Has to run before PartitionCells, which breaks its runs where the area changes.
    ApplyAreaVolumes();

    int32_t freeSpans = 0, walkableSpans = 0;
    for (const NavSpan& s : spans) {
        if (s.flags & NavSpan::kFree)
            freeSpans++;
        else if (s.flags & NavSpan::kWalkable)
            walkableSpans++;
    }
    Log::Printf("%d spans found: %d free, %d walkable", spans.Count(), freeSpans, walkableSpans);

    stage.Start();
    // A cell size of 500 at voxel size 16 gives ceil(31.25) = 32 columns. Zero, negative or NaN
    // sizes fall back to 1, so the tile loops still advance.
    double tile = std::ceil(double(settings.cellSize) / double(settings.voxelSize));
    tileCells = tile >= 1.0 ? (tile < double(1 << 30) ? int32_t(tile) : (1 << 30)) : 1;
    PartitionCells();
    BuildContours();
    Log::Printf("contours built in %d msec", int32_t(stage.Stop()));

    stage.Start();
    Tessellate();
    Log::Printf("tesselated in %d msec", int32_t(stage.Stop()));
    Log::Printf("full navmesh build took %d msec", int32_t(total.Stop()));
    spans.Clear();
    spanIds.Reset(0);
}
