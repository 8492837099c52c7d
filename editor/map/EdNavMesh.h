// EdNavMesh: one navigation mesh slot of an editor map (the map holds one per
// agent hull). The result members (bounds, tileCells, vertices, triangles,
// cells, links) are what the map file stores; the map compiler's build
// pipeline fills them from the input triangles and area volumes, and the
// map's reader and writer move them through Save and Load. The span store,
// the columns and the hand-over of rasterised triangles are working data of
// the build. A slot belongs to whoever holds its map.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"
#include "editor/ProgressCallback.h"

#include <cstdint>

class Stream;
namespace Core {
class Package;
}
namespace Engine {
class NavMeshLink;
}
namespace Geom {
template<class T>
class AabbTree;
}

// One corner of a cell outline, in world coordinates. A contour is open: its
// last vertex is not a copy of the first.
struct ContourVertex {
    float x = 0, y = 0, z = 0;
    int32_t junction = 0; // 1 when the vertex is a junction, else 0
};

// One walkable region of the mesh: its outline and its area index.
struct NavCell {
    Array<ContourVertex> contour;
    int32_t area = -1; // -1 until the contour is built
    // Unused by the mesh build; kept and stored unchanged.
    int32_t reserved0 = 0, reserved1 = -1, reserved2 = -1;
};

struct NavTriangle {
    int32_t vertex0, vertex1, vertex2;
    // The triangle across edge (v0, v1), (v1, v2), (v2, v0); -1 for none.
    int32_t neighbour0, neighbour1, neighbour2;
    int32_t reserved; // always 0
    int32_t cell;     // index into cells
};
static_assert(sizeof(NavTriangle) == 32, "a triangle is stored as eight words");

struct NavLink {
    Geom::Vec3 start;
    Geom::Vec3 end;
    float cost;
    int32_t jump; // 0 or 1
    int32_t startTriangle;
    int32_t endTriangle;
};
static_assert(sizeof(NavLink) == 40, "a link is stored as ten words");

// ---- build input and working records (the pipeline is defined by the map
// compiler, engineexport/navmesh/)

// What one hull's build reads. Lengths in world units, angles in degrees.
struct NavBuildSettings {
    float voxelSize = 0.25f;        // horizontal edge of a voxel column
    float voxelHeight = 0.125f;     // vertical quantum of span heights
    float maxSlope = 45.0f;         // steepest walkable surface
    float agentRadius = 0.5f;       // drives the erosion of walkable spans
    float agentHeight = 2.0f;       // clearance above a walkable surface
    float agentStepHeight = 0.375f; // largest height difference stepped over
    float minRegionSurface = 16.0f; // smaller connected regions are removed
    float cellSize = 16.0f;         // edge of the square tiles cells stay in
    float simplifyThreshold = 0.5f; // contour simplification tolerance
    int32_t extraSpaceVoxels = 1;   // reduces the erosion radius
    bool optimizeContours = true;
};

// One triangle of the build input. Its normal is (c - a) x (b - a).
struct NavInputTriangle {
    Geom::Vec3 a, b, c;
    bool nonWalkable = false;
    bool forceWalkable = false;
};

// A box whose spans take `index` as their area; cells never cross areas.
struct AreaVolume {
    Geom::Box3 box;
    int32_t index = 0;
};

// Distance from p to the triangle a, b, c: to its plane where the normal
// through p meets it, else to the nearest edge or corner.
float PointTriangleDistance(const Geom::Vec3& p, const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c);

// Douglas-Peucker simplification of an open polyline with the given 3D
// tolerance. The ends are put in a fixed order first, so a border shared by
// two outlines simplifies the same from both sides.
void SimplifyPolyline(Array<ContourVertex>& points, float tolerance);

// One vertical span of a voxel column: the space from top down to bottom is
// taken; a walkable span's top is a floor with agent clearance above it.
struct NavSpan {
    static constexpr int32_t kWalkable = 1;
    static constexpr int32_t kEdge = 2;
    static constexpr int32_t kFree = int32_t(0x80000000u);

    float bottom;
    float top;
    int32_t next;   // next span of the same column, -1 at the end
    int32_t column; // x + y * sizeX
    int32_t cell;   // macro-region, later cell; -1 none
    int32_t area;   // area volume index; -1 none
    int32_t flags;
};

// What rasterising a triangle yields for one column.
struct SpanCandidate {
    int32_t x, y;
    float bottom, top;
    int32_t walkable;
};

class EdNavMesh {
public:
    EdNavMesh();
    ~EdNavMesh();
    EdNavMesh(const EdNavMesh&) = delete;
    EdNavMesh& operator=(const EdNavMesh&) = delete;

    // Back to an empty slot: no input, no cells, no triangles, no links, no
    // spans. Array storage stays allocated.
    void Clear();

    // Writes the slot's stored form; false as soon as a write is short.
    bool Save(Stream& stream) const;
    // Reads what Save writes, and the older form without links. False at
    // the first short read or a count larger than the bytes left; the slot
    // is then partly filled and the caller decides what to do with it.
    bool Load(Stream& stream);

    // ---- the build pipeline (engineexport/navmesh/)
    // Appends the volume with its index set to its position; returns it.
    int32_t AddAreaVolume(const AreaVolume& volume);
    // Builds the slot from inputTriangles and areaVolumes.
    void Build(const NavBuildSettings& buildSettings);

    // The rasterised candidates of a run of triangles, handed to the store
    // in triangle order; `end` is one past the run's last triangle. Up to
    // four candidates live inside the record.
    class VoxTri : public RefCounted {
        DECLARE_POOLED_CLASS(VoxTri)
    public:
        StackArray<SpanCandidate, 4> candidates;
        int32_t end = 0;
    };

    // The stages of Build, in order. BeginBuild copies the settings, derives
    // the heights, sizes the voxel map and orders the input; false (slot
    // left empty, error logged) for settings or input it cannot size.
    bool BeginBuild(const NavBuildSettings& buildSettings);
    bool SizeVoxelMap();
    void ClassifyTriangles();
    bool IsTriangleWalkable(const NavInputTriangle& triangle) const;
    // Empties the columns, spans and results after a refused build.
    void AbandonBuild();
    void Voxelize();
    // Rasterises triangles [begin, end) and hands their candidates over.
    void VoxelizeTriangles(int32_t begin, int32_t end, int32_t worker);
    void RasterizeTriangle(const NavInputTriangle& triangle, StackArray<SpanCandidate, 4>& out) const;
    // Stores a finished run under its first triangle and, unless another
    // thread is at it, merges every run that is next in order.
    void HandOver(int32_t begin, const RefPtr<VoxTri>& record);
    Geom::Box3 BoxToCells(const Geom::Box3& box) const;
    void AddSpan(int32_t x, int32_t y, float bottom, float top, bool walkable);
    int32_t GetWalkableNeighbours(int32_t span, int32_t out[4]) const;
    // The neighbours a span of the given top would have in column (x, y).
    int32_t GetWalkableNeighboursAt(int32_t x, int32_t y, float top, int32_t out[4]) const;
    void MarkEdgesAndErode();
    void CompressSpans();
    // Unlinks the live spans that drop(span, context) selects from their
    // columns and marks them free, without handing their ids back (a
    // compaction follows); returns their number.
    int32_t UnlinkSpans(bool (*drop)(const NavSpan&, const void*), const void* context);
    // Regions, area volumes and cells.
    void BuildMacroRegions();
    int32_t RenumberRegions();
    void ApplyAreaVolumes();
    void PartitionCells();
    void PartitionTile(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    int32_t FindRightNeighbour(int32_t span, int32_t x1) const;
    // Unlinks the spans of one column that drop selects, as UnlinkSpans.
    int32_t UnlinkColumnSpans(int32_t column, bool (*drop)(const NavSpan&, const void*), const void* context);

    // Contours: one closed outline per cell, traced tile by tile. Each
    // returns true when a contour came out empty.
    void BuildContours();
    bool BuildTileContours(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Array<uint32_t>& occupancy);
    bool WalkCellBoundary(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t cell, Array<uint32_t>& occupancy);
    // Floor heights at the four corners of a span's column (0 low x low y,
    // 1 high x low y, 2 low x high y, 3 high x high y), averaged with the
    // walkable spans of the neighbouring columns within agent height.
    void GetCornerHeights(int32_t span, float heights[4]) const;
    // Whether three or more cells (or the outside, -1) meet at the corner.
    bool IsJunctionCorner(int32_t span, int32_t corner) const;
    void SimplifyContour(int32_t cell);
    // Closes T-junctions between the contours of neighbouring cells; each
    // returns the number of vertices inserted.
    int32_t FixContourTJunctions();
    int32_t FixTJunctionsAgainst(int32_t cell, int32_t other);

    // Tessellation: every contour ear-clipped, corners welded by exact
    // position, triangles ordered by area and linked across shared edges.
    // False when an edge is shared by more than two triangles.
    bool Tessellate();
    void TessellateCell(const NavCell& cell, int32_t index, HashMap<Geom::Vec3, int32_t>& weld);
    // Clears a loaded slot whose indices point outside its arrays; true
    // when the slot was sound.
    bool CheckLoadedIndices();

    // Links of the map's link actors (in container order) that apply to
    // this hull; eating actors remove the mesh island they stand on.
    void ProcessLinks(int32_t hull, const Array<Engine::NavMeshLink*>& linkActors, const Core::Package* container);
    // The triangle nearest to the point, -1 without triangles or for a
    // point that is not finite.
    int32_t FindNearestTriangle(const Geom::Vec3& point, const Geom::AabbTree<int32_t>& tree) const;
    // A span slot in use whose walkable bit is set.
    bool IsWalkableLive(int32_t span) const
    {
        return (spans[span].flags & (NavSpan::kWalkable | NavSpan::kFree)) == NavSpan::kWalkable;
    }

    // The progress report, the input, the results and the working data.
    ProgressCallback progress;
    Array<NavInputTriangle> inputTriangles;
    Array<AreaVolume> areaVolumes;
    Array<Geom::Vec3> vertices;
    Array<NavTriangle> triangles;
    Array<NavLink> links;
    Array<int32_t> columns; // head span of every column, -1 when empty
    int32_t sizeX = 0, sizeY = 0;
    Mutex lock;             // guards pending, nextTriangle and merging while voxelising
    Array<NavSpan> spans;
    IdAllocator spanIds;
    Array<NavCell> cells;
    HashMap<int32_t, RefPtr<VoxTri>> pending;
    int32_t nextTriangle = 0;
    bool merging = false; // a thread is moving pending runs into the store
    NavBuildSettings settings;
    float invVoxelSizeX = 0, invVoxelSizeY = 0, invVoxelHeight = 0;
    Geom::Box3 bounds; // voxel-index bounds after a build, held as floats
    int32_t tileCells = 0;
    int32_t cellCount = 0;
    float stepHeightR = 0, agentHeightR = 0, agentRadiusR = 0;
    // The walkable slope limit: the cosine of maxSlope.
    float walkableNormalZ = 0;
};
