// Recast and Detour as the peer of a whole navigation mesh build: the same
// input triangles and the same settings through Recast's pipeline
// (rasterise, the low-obstacle and clearance filters, compact, erode,
// regions, rcBuildContours, rcBuildPolyMesh) and dtCreateNavMeshData without a detail mesh, ready for
// Detour's route queries. Recast has y up: our (x, y, z) is its (x, z, y).
// Used by the route comparison test and bench/NavMeshBench.
#pragma once

#include "editor/map/EdNavMesh.h"

#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace RecastPeer {

// Recast's parameters for our settings: cs and ch are the voxel sizes,
// heights rounded as our build rounds them, two rings of erosion (our
// default radius), the region cut in cells and the simplification error.
struct Parameters {
    float cs, ch, slope;
    int walkableHeight, walkableClimb, walkableRadius, minRegionArea, mergeRegionArea;
    float maxError;
};

inline Parameters FromSettings(const NavBuildSettings& s)
{
    Parameters p;
    p.cs = s.voxelSize;
    p.ch = s.voxelHeight;
    p.slope = s.maxSlope;
    p.walkableHeight = int(std::ceil(s.agentHeight / s.voxelHeight));
    p.walkableClimb = int(std::floor(s.agentStepHeight / s.voxelHeight));
    p.walkableRadius = 2;
    p.minRegionArea = int(s.minRegionSurface / (s.voxelSize * s.voxelSize));
    p.mergeRegionArea = 0;
    p.maxError = s.simplifyThreshold;
    return p;
}

struct Mesh {
    dtNavMesh* navMesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    int polygons = 0;
    double contourMs = 0, buildMs = 0; // rcBuildContours onwards; the whole build

    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh()
    {
        dtFreeNavMeshQuery(query);
        dtFreeNavMesh(navMesh);
    }
};

// Builds the peer mesh; false when a stage fails.
inline bool Build(const Array<NavInputTriangle>& input, const Parameters& p, Mesh& out)
{
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    std::vector<float> vertices;
    std::vector<int> indices;
    vertices.reserve(size_t(input.Count()) * 9);
    for (const NavInputTriangle& t : input)
        for (const Geom::Vec3* v : { &t.a, &t.b, &t.c }) {
            vertices.insert(vertices.end(), { v->x, v->z, v->y });
            indices.push_back(int(indices.size()));
        }
    int nv = int(vertices.size() / 3), nt = input.Count();
    float bmin[3], bmax[3];
    rcCalcBounds(vertices.data(), nv, bmin, bmax);
    int width = 0, height = 0;
    rcCalcGridSize(bmin, bmax, p.cs, &width, &height);

    rcContext context(false);
    rcHeightfield* field = rcAllocHeightfield();
    rcCompactHeightfield* compact = rcAllocCompactHeightfield();
    rcContourSet* contours = rcAllocContourSet();
    rcPolyMesh* polyMesh = rcAllocPolyMesh();
    bool ok = rcCreateHeightfield(&context, *field, width, height, bmin, bmax, p.cs, p.ch);
    std::vector<unsigned char> areas(size_t(nt), 0);
    std::vector<unsigned short> flags;
    if (ok) {
        rcMarkWalkableTriangles(&context, p.slope, vertices.data(), nv, indices.data(), nt, areas.data());
        ok = rcRasterizeTriangles(&context, vertices.data(), nv, indices.data(), areas.data(), nt, *field,
                                  p.walkableClimb);
    }
    if (ok) {
        rcFilterLowHangingWalkableObstacles(&context, p.walkableClimb, *field);
        rcFilterWalkableLowHeightSpans(&context, p.walkableHeight, *field);
        ok = rcBuildCompactHeightfield(&context, p.walkableHeight, p.walkableClimb, *field, *compact) &&
             rcErodeWalkableArea(&context, p.walkableRadius, *compact) && rcBuildDistanceField(&context, *compact) &&
             rcBuildRegions(&context, *compact, 0, p.minRegionArea, p.mergeRegionArea);
    }
    auto contourStart = Clock::now();
    ok = ok && rcBuildContours(&context, *compact, p.maxError, 0, *contours) &&
         rcBuildPolyMesh(&context, *contours, DT_VERTS_PER_POLYGON, *polyMesh);
    unsigned char* data = nullptr;
    int dataSize = 0;
    if (ok && polyMesh->npolys > 0) {
        flags.assign(size_t(polyMesh->npolys), 1);
        dtNavMeshCreateParams params = {};
        params.verts = polyMesh->verts;
        params.vertCount = polyMesh->nverts;
        params.polys = polyMesh->polys;
        params.polyAreas = polyMesh->areas;
        params.polyFlags = flags.data();
        params.polyCount = polyMesh->npolys;
        params.nvp = polyMesh->nvp;
        params.walkableHeight = float(p.walkableHeight) * p.ch;
        params.walkableRadius = float(p.walkableRadius) * p.cs;
        params.walkableClimb = float(p.walkableClimb) * p.ch;
        rcVcopy(params.bmin, polyMesh->bmin);
        rcVcopy(params.bmax, polyMesh->bmax);
        params.cs = polyMesh->cs;
        params.ch = polyMesh->ch;
        params.buildBvTree = true;
        ok = dtCreateNavMeshData(&params, &data, &dataSize);
    }
    if (ok && data) {
        out.navMesh = dtAllocNavMesh();
        ok = dtStatusSucceed(out.navMesh->init(data, dataSize, DT_TILE_FREE_DATA));
        if (!ok)
            dtFree(data);
        out.query = dtAllocNavMeshQuery();
        ok = ok && dtStatusSucceed(out.query->init(out.navMesh, 65535));
        out.polygons = polyMesh->npolys;
    }
    auto end = Clock::now();
    out.contourMs = std::chrono::duration<double, std::milli>(end - contourStart).count();
    out.buildMs = std::chrono::duration<double, std::milli>(end - start).count();
    rcFreePolyMesh(polyMesh);
    rcFreeContourSet(contours);
    rcFreeCompactHeightfield(compact);
    rcFreeHeightField(field);
    return ok;
}

// The polygons of the built tile, each as its corners in our (x, y, z).
inline std::vector<std::vector<Geom::Vec3>> Polygons(const Mesh& mesh)
{
    std::vector<std::vector<Geom::Vec3>> out;
    if (!mesh.navMesh)
        return out;
    const dtNavMesh& nav = *mesh.navMesh;
    for (int i = 0; i < nav.getMaxTiles(); i++) {
        const dtMeshTile* tile = nav.getTile(i);
        if (!tile || !tile->header)
            continue;
        for (int k = 0; k < tile->header->polyCount; k++) {
            const dtPoly& poly = tile->polys[k];
            std::vector<Geom::Vec3> corners;
            for (int v = 0; v < poly.vertCount; v++) {
                const float* c = &tile->verts[poly.verts[v] * 3];
                corners.push_back({ c[0], c[2], c[1] });
            }
            out.push_back(corners);
        }
    }
    return out;
}

} // namespace RecastPeer
