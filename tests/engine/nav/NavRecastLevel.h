// Seeded levels for comparing our routes with the Recast and Detour peer
// libraries: a floor with box obstacles, ramps and a second storey reached
// by stairs; Recast turns the level into a triangle poly mesh, which becomes
// both our hull record and Detour's tile, and Detour answers the same route
// queries. Used by the untimed comparison test and by bench/NavBench; the
// product never links the peers.
//
// Recast works with y up; our meshes have z up: our (x, y, z) is Recast's
// (x, z, y).
#pragma once

#include "engine/map/MapFile.h"
#include "engine/nav/NavSystem.h"

#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace NavRecast {

using Geom::Vec3;

constexpr float kAgentRadius = 0.5f;
constexpr float kAgentHeight = 2.0f;
constexpr float kAgentClimb = 0.6f;

// Level triangles in Recast's frame (y up).
struct Level {
    std::vector<float> vertices;
    std::vector<int> triangles;
    // Optional Recast area id per triangle (1..63) for walkable triangles;
    // areas of different ids border each other with polygon edges, which
    // cuts an open floor into many triangles. Empty: one area.
    std::vector<unsigned char> areas;

    int Vertex(float x, float y, float z)
    {
        vertices.insert(vertices.end(), { x, y, z });
        return int(vertices.size() / 3 - 1);
    }
    // A quad a-b-c-d; its two triangles face up when it is not vertical.
    void Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
    {
        Vec3 n = Geom::Cross(b - a, c - a);
        int i[4] = { Vertex(a.x, a.y, a.z), Vertex(b.x, b.y, b.z), Vertex(c.x, c.y, c.z), Vertex(d.x, d.y, d.z) };
        if (n.y >= 0)
            triangles.insert(triangles.end(), { i[0], i[1], i[2], i[0], i[2], i[3] });
        else
            triangles.insert(triangles.end(), { i[0], i[2], i[1], i[0], i[3], i[2] });
    }
    // A box from (x0, y0, z0) to (x1, y1, z1): its top and four sides.
    void Box(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        Quad({ x0, y1, z0 }, { x1, y1, z0 }, { x1, y1, z1 }, { x0, y1, z1 });
        Quad({ x0, y0, z0 }, { x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 });
        Quad({ x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 });
        Quad({ x0, y0, z0 }, { x0, y0, z1 }, { x0, y1, z1 }, { x0, y1, z0 });
        Quad({ x1, y0, z0 }, { x1, y0, z1 }, { x1, y1, z1 }, { x1, y1, z0 });
    }
};

// A size x size floor with `obstacles` boxes, four ramps onto low blocks and
// a slab storey at height 4 over one corner, reached by a flight of stairs.
inline Level GenerateLevel(uint32_t seed, float size, int obstacles)
{
    Level level;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(2, size - 2);
    std::uniform_real_distribution<float> extent(0.8f, 4.0f);
    std::uniform_real_distribution<float> height(1.5f, 3.0f);
    level.Quad({ 0, 0, 0 }, { size, 0, 0 }, { size, 0, size }, { 0, 0, size });
    float storey = size * 0.3f;
    for (int i = 0; i < obstacles; i++) {
        float x = pos(rng), z = pos(rng);
        if (x < storey + 8 && z < storey + 2)
            continue;  // keep the storey's foot and the stairs free
        level.Box(x, 0, z, x + extent(rng), height(rng), z + extent(rng));
    }
    for (int r = 0; r < 4; r++) {
        float x = size * (0.45f + 0.12f * float(r)), z = size * 0.55f;
        level.Box(x, 0, z, x + 4, 1.5f, z + 4);
        level.Quad({ x, 0, z - 4 }, { x + 4, 0, z - 4 }, { x + 4, 1.5f, z }, { x, 1.5f, z });
    }
    // The storey: a slab with room below it, and stairs along its edge.
    level.Box(0, 3.6f, 0, storey, 4.0f, storey);
    for (int step = 0; step < 10; step++) {
        float top = 0.4f * float(step + 1);
        float x = storey + 0.5f * float(9 - step);
        level.Box(x, 0, 0, x + 0.5f, top, 3);
    }
    return level;
}

// Recast's poly mesh and detail mesh of a level, with Detour's mesh and
// query built from them.
struct Built {
    rcPolyMesh* polyMesh = nullptr;
    rcPolyMeshDetail* detail = nullptr;
    dtNavMesh* navMesh = nullptr;
    dtNavMeshQuery* query = nullptr;

    Built() = default;
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    ~Built()
    {
        dtFreeNavMeshQuery(query);
        dtFreeNavMesh(navMesh);
        rcFreePolyMeshDetail(detail);
        rcFreePolyMesh(polyMesh);
    }
};

inline bool Build(const Level& level, Built& out)
{
    rcContext context(false);
    rcConfig config = {};
    config.cs = 0.3f;
    config.ch = 0.2f;
    config.walkableSlopeAngle = 45;
    config.walkableHeight = int(std::ceil(kAgentHeight / config.ch));
    config.walkableClimb = int(std::floor(kAgentClimb / config.ch));
    config.walkableRadius = int(std::ceil(kAgentRadius / config.cs));
    config.maxEdgeLen = int(12 / config.cs);
    config.maxSimplificationError = 1.3f;
    config.minRegionArea = 8 * 8;
    config.mergeRegionArea = 20 * 20;
    config.maxVertsPerPoly = 3;
    config.detailSampleDist = 6 * config.cs;
    config.detailSampleMaxError = config.ch;
    int vertexCount = int(level.vertices.size() / 3);
    int triangleCount = int(level.triangles.size() / 3);
    rcCalcBounds(level.vertices.data(), vertexCount, config.bmin, config.bmax);
    rcCalcGridSize(config.bmin, config.bmax, config.cs, &config.width, &config.height);

    rcHeightfield* solid = rcAllocHeightfield();
    std::vector<unsigned char> areas(size_t(triangleCount), 0);
    bool ok = rcCreateHeightfield(&context, *solid, config.width, config.height, config.bmin, config.bmax, config.cs,
                                  config.ch);
    rcMarkWalkableTriangles(&context, config.walkableSlopeAngle, level.vertices.data(), vertexCount,
                            level.triangles.data(), triangleCount, areas.data());
    for (size_t i = 0; i < level.areas.size() && i < areas.size(); i++)
        if (areas[i] != 0)
            areas[i] = level.areas[i];
    ok = ok && rcRasterizeTriangles(&context, level.vertices.data(), vertexCount, level.triangles.data(), areas.data(),
                                    triangleCount, *solid, config.walkableClimb);
    rcFilterLowHangingWalkableObstacles(&context, config.walkableClimb, *solid);
    rcFilterLedgeSpans(&context, config.walkableHeight, config.walkableClimb, *solid);
    rcFilterWalkableLowHeightSpans(&context, config.walkableHeight, *solid);
    rcCompactHeightfield* compact = rcAllocCompactHeightfield();
    ok = ok && rcBuildCompactHeightfield(&context, config.walkableHeight, config.walkableClimb, *solid, *compact);
    rcFreeHeightField(solid);
    ok = ok && rcErodeWalkableArea(&context, config.walkableRadius, *compact);
    ok = ok && rcBuildDistanceField(&context, *compact);
    ok = ok && rcBuildRegions(&context, *compact, 0, config.minRegionArea, config.mergeRegionArea);
    rcContourSet* contours = rcAllocContourSet();
    ok = ok && rcBuildContours(&context, *compact, config.maxSimplificationError, config.maxEdgeLen, *contours);
    out.polyMesh = rcAllocPolyMesh();
    ok = ok && rcBuildPolyMesh(&context, *contours, config.maxVertsPerPoly, *out.polyMesh);
    out.detail = rcAllocPolyMeshDetail();
    ok = ok && rcBuildPolyMeshDetail(&context, *out.polyMesh, *compact, config.detailSampleDist,
                                     config.detailSampleMaxError, *out.detail);
    rcFreeCompactHeightfield(compact);
    rcFreeContourSet(contours);
    if (!ok)
        return false;

    rcPolyMesh& mesh = *out.polyMesh;
    for (int i = 0; i < mesh.npolys; i++)
        mesh.flags[i] = 1;
    dtNavMeshCreateParams params = {};
    params.verts = mesh.verts;
    params.vertCount = mesh.nverts;
    params.polys = mesh.polys;
    params.polyAreas = mesh.areas;
    params.polyFlags = mesh.flags;
    params.polyCount = mesh.npolys;
    params.nvp = mesh.nvp;
    params.detailMeshes = out.detail->meshes;
    params.detailVerts = out.detail->verts;
    params.detailVertsCount = out.detail->nverts;
    params.detailTris = out.detail->tris;
    params.detailTriCount = out.detail->ntris;
    params.walkableHeight = kAgentHeight;
    params.walkableRadius = kAgentRadius;
    params.walkableClimb = kAgentClimb;
    rcVcopy(params.bmin, mesh.bmin);
    rcVcopy(params.bmax, mesh.bmax);
    params.cs = config.cs;
    params.ch = config.ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int dataSize = 0;
    if (!dtCreateNavMeshData(&params, &data, &dataSize))
        return false;
    out.navMesh = dtAllocNavMesh();
    if (dtStatusFailed(out.navMesh->init(data, dataSize, DT_TILE_FREE_DATA))) {
        dtFree(data);
        return false;
    }
    out.query = dtAllocNavMeshQuery();
    return dtStatusSucceed(out.query->init(out.navMesh, 65535));
}

// Our hull record of the same triangles: corners in our frame, each
// triangle turned clockwise seen from above, neighbours as Recast found them.
inline Engine::MapNavMesh HullRecord(const rcPolyMesh& mesh)
{
    Engine::MapNavMesh hull;
    hull.agentRadius = kAgentRadius;
    hull.agentHeight = kAgentHeight;
    for (int i = 0; i < mesh.nverts; i++) {
        const unsigned short* v = &mesh.verts[i * 3];
        hull.vertices.Add({ mesh.bmin[0] + float(v[0]) * mesh.cs, mesh.bmin[2] + float(v[2]) * mesh.cs,
                            mesh.bmin[1] + float(v[1]) * mesh.ch });
    }
    for (int i = 0; i < mesh.npolys; i++) {
        const unsigned short* p = &mesh.polys[i * 2 * mesh.nvp];
        uint32_t corner[3], across[3];
        for (int k = 0; k < 3; k++) {
            corner[k] = p[k];
            across[k] = (p[mesh.nvp + k] & 0x8000) ? 0xFFFFFFFFu : p[mesh.nvp + k];
        }
        const Vec3& a = hull.vertices[int32_t(corner[0])];
        const Vec3& b = hull.vertices[int32_t(corner[1])];
        const Vec3& c = hull.vertices[int32_t(corner[2])];
        Engine::MapNavPoly poly = {};
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0) {
            // Counter-clockwise: walk the corners the other way round.
            poly = { corner[0], corner[2], corner[1], { across[2], across[1], across[0] }, 0, 0 };
        } else {
            poly = { corner[0], corner[1], corner[2], { across[0], across[1], across[2] }, 0, 0 };
        }
        hull.polys.Add(poly);
    }
    return hull;
}

inline void ToRecast(const Vec3& p, float out[3])
{
    out[0] = p.x;
    out[1] = p.z;
    out[2] = p.y;
}

// Detour's route from start to goal (points on the mesh, our frame): its
// points in our frame; false when it finds none or only part of it.
inline bool DetourRoute(dtNavMeshQuery* query, const Vec3& start, const Vec3& goal, std::vector<Vec3>& points)
{
    static const float kExtents[3] = { 2, 4, 2 };
    dtQueryFilter filter;
    float s[3], t[3], sNear[3], tNear[3];
    ToRecast(start, s);
    ToRecast(goal, t);
    dtPolyRef startRef = 0, goalRef = 0;
    query->findNearestPoly(s, kExtents, &filter, &startRef, sNear);
    query->findNearestPoly(t, kExtents, &filter, &goalRef, tNear);
    points.clear();
    if (startRef == 0 || goalRef == 0)
        return false;
    static thread_local std::vector<dtPolyRef> corridor(8192);
    int corridorCount = 0;
    dtStatus status = query->findPath(startRef, goalRef, sNear, tNear, &filter, corridor.data(), &corridorCount,
                                      int(corridor.size()));
    if (dtStatusFailed(status) || (status & DT_PARTIAL_RESULT) || corridorCount == 0)
        return false;
    static thread_local std::vector<float> straight(3 * 1024);
    int straightCount = 0;
    query->findStraightPath(sNear, tNear, corridor.data(), corridorCount, straight.data(), nullptr, nullptr,
                            &straightCount, 1024);
    for (int i = 0; i < straightCount; i++)
        points.push_back({ straight[size_t(i * 3)], straight[size_t(i * 3 + 2)], straight[size_t(i * 3 + 1)] });
    return straightCount > 0;
}

inline float PathLength(const std::vector<Vec3>& points)
{
    float length = 0;
    for (size_t i = 1; i < points.size(); i++)
        length += (points[i] - points[i - 1]).Length();
    return length;
}

// Seeded start and goal points on the mesh, on its largest island (by our
// island numbers), as random points of random triangles weighted by area.
inline void PickPairs(const Engine::MapNavMesh& hull, const Engine::NavMeshRuntime& runtime, uint32_t seed,
                      int count, std::vector<std::pair<Vec3, Vec3>>& pairs)
{
    std::vector<int32_t> islandSize(size_t(runtime.islands.count), 0);
    for (int32_t island : runtime.islands)
        islandSize[size_t(island)]++;
    int32_t largest = 0;
    for (size_t i = 0; i < islandSize.size(); i++)
        if (islandSize[i] > islandSize[size_t(largest)])
            largest = int32_t(i);
    std::vector<int32_t> members;
    std::vector<double> weights;
    for (int32_t i = 0; i < runtime.islands.count; i++)
        if (runtime.islands[i] == largest) {
            members.push_back(i);
            weights.push_back(double(runtime.triangleAreas[i]) + 1e-6);
        }
    std::mt19937 rng(seed);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::uniform_real_distribution<float> unit(0, 1);
    auto point = [&]() {
        const Engine::MapNavPoly& poly = hull.polys[members[pick(rng)]];
        float u = unit(rng), v = unit(rng);
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        const Vec3& a = hull.vertices[int32_t(poly.a)];
        return a + (hull.vertices[int32_t(poly.b)] - a) * u + (hull.vertices[int32_t(poly.c)] - a) * v;
    };
    for (int i = 0; i < count; i++) {
        Vec3 s = point();
        pairs.push_back({ s, point() });
    }
}

} // namespace NavRecast
