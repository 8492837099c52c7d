// A navigation mesh slot with Core up, and builders of input triangles:
// floors and boxes, wound so that upward faces have the normal
// (c - a) x (b - a) pointing up.
#pragma once

#include "editor/map/EdNavMesh.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace NavMeshTest {

inline NavInputTriangle Tri(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c, bool nonWalkable = false)
{
    NavInputTriangle t;
    t.a = a;
    t.b = b;
    t.c = c;
    t.nonWalkable = nonWalkable;
    return t;
}

// The rectangle (x0, y0)-(x1, y1) at height z as two upward triangles.
inline void AddFloor(Array<NavInputTriangle>& out, float x0, float y0, float x1, float y1, float z,
                     bool nonWalkable = false)
{
    out.Add(Tri({ x0, y0, z }, { x0, y1, z }, { x1, y0, z }, nonWalkable));
    out.Add(Tri({ x1, y0, z }, { x0, y1, z }, { x1, y1, z }, nonWalkable));
}

// A quad a-b-c-d as two triangles (a, b, c) and (a, c, d).
inline void AddQuad(Array<NavInputTriangle>& out, const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c,
                    const Geom::Vec3& d, bool nonWalkable)
{
    out.Add(Tri(a, b, c, nonWalkable));
    out.Add(Tri(a, c, d, nonWalkable));
}

// The six faces of the box lo..hi, outward.
inline void AddBox(Array<NavInputTriangle>& out, const Geom::Vec3& lo, const Geom::Vec3& hi, bool nonWalkable)
{
    float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    AddFloor(out, x0, y0, x1, y1, z1, nonWalkable);
    // Bottom: the top's winding mirrored.
    out.Add(Tri({ x0, y0, z0 }, { x1, y0, z0 }, { x0, y1, z0 }, nonWalkable));
    out.Add(Tri({ x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 }, nonWalkable));
    AddQuad(out, { x0, y0, z0 }, { x0, y0, z1 }, { x1, y0, z1 }, { x1, y0, z0 }, nonWalkable);
    AddQuad(out, { x1, y1, z0 }, { x1, y1, z1 }, { x0, y1, z1 }, { x0, y1, z0 }, nonWalkable);
    AddQuad(out, { x0, y1, z0 }, { x0, y1, z1 }, { x0, y0, z1 }, { x0, y0, z0 }, nonWalkable);
    AddQuad(out, { x1, y0, z0 }, { x1, y0, z1 }, { x1, y1, z1 }, { x1, y1, z0 }, nonWalkable);
}

struct SpanView {
    float bottom, top;
    bool walkable;
};

// The column index of the world point (x, y) after sizing.
inline int32_t ColumnAt(const EdNavMesh& mesh, float x, float y)
{
    int32_t cx = int32_t(std::floor(x / mesh.settings.voxelSize) - mesh.bounds.minv.x);
    int32_t cy = int32_t(std::floor(y / mesh.settings.voxelSize) - mesh.bounds.minv.y);
    return cx + cy * mesh.sizeX;
}

// The live spans of a column, bottom first.
inline std::vector<SpanView> ColumnSpans(const EdNavMesh& mesh, int32_t column)
{
    std::vector<SpanView> out;
    for (int32_t s = mesh.columns[column]; s != -1; s = mesh.spans[s].next)
        out.push_back({ mesh.spans[s].bottom, mesh.spans[s].top, (mesh.spans[s].flags & NavSpan::kWalkable) != 0 });
    std::sort(out.begin(), out.end(), [](const SpanView& a, const SpanView& b) { return a.bottom < b.bottom; });
    return out;
}

inline int32_t CountWalkable(const EdNavMesh& mesh)
{
    int32_t n = 0;
    for (int32_t s = 0; s < mesh.spans.Count(); s++)
        n += mesh.IsWalkableLive(s) ? 1 : 0;
    return n;
}

} // namespace NavMeshTest

class NavMeshStages : public ::testing::Test {
protected:
    // Sizes the map and rasterises the slot's input.
    void Voxelize(const NavBuildSettings& settings = NavBuildSettings())
    {
        ASSERT_TRUE(mesh.BeginBuild(settings));
        mesh.Voxelize();
    }
    // Voxelisation and regions without erosion, so shapes keep their size.
    void Regions(const NavBuildSettings& settings = NavBuildSettings())
    {
        Voxelize(settings);
        mesh.BuildMacroRegions();
    }

    CoreStartup core;
    EdNavMesh mesh;
};
