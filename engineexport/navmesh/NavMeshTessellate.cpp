// Tessellation, the last stage of a navigation mesh build: every cell
// outline is ear-clipped, corners are welded across cells by exact position,
// the triangles are ordered by the area of their cell (so each area is one
// consecutive range) and linked to their neighbours across shared edges.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "Geom/Polygon.h"

#include <algorithm>

static int32_t& Neighbour(NavTriangle& t, int32_t side)
{
    return side == 0 ? t.neighbour0 : (side == 1 ? t.neighbour1 : t.neighbour2);
}

void EdNavMesh::TessellateCell(const NavCell& cell, int32_t index, HashMap<Geom::Vec3, int32_t>& weld)
{
    Geom::Polygon outline;
    outline.points.Resize(cell.contour.Count());
    for (int32_t i = 0; i < cell.contour.Count(); i++)
        outline.points[i] = { cell.contour[i].x, cell.contour[i].y, cell.contour[i].z };
    Geom::TriangleList pieces;
    outline.Triangulate(pieces);
    for (const Geom::Triangle& piece : pieces) {
        if (piece.Count() != 3)
            continue;
        int32_t corner[3];
        for (int32_t k = 0; k < 3; k++) {
            const Geom::Vec3& p = outline.points[piece[k]];
            int32_t before = weld.Count();
            int32_t entry = weld.FindOrAdd(p);
            if (weld.Count() != before)
                weld.ValueAt(entry) = vertices.Add(p);
            corner[k] = weld.ValueAt(entry);
        }
        NavTriangle t = { corner[0], corner[1], corner[2], -1, -1, -1, 0, index };
        triangles.Add(t);
    }
}

bool EdNavMesh::Tessellate()
{
    progress.Invoke(0, 95, String::StringFromCStr("tesselating"));
    vertices.Resize(0);
    triangles.Resize(0);
    HashMap<Geom::Vec3, int32_t> weld;
    for (int32_t k = 0; k < cells.Count(); k++)
        TessellateCell(cells[k], k, weld);

    std::stable_sort(triangles.begin(), triangles.end(), [this](const NavTriangle& a, const NavTriangle& b) {
        return cells[a.cell].area < cells[b.cell].area;
    });

    // Per edge (smaller vertex, larger vertex) the first two triangles that
    // name it, with the edge's position in each.
    struct EdgeUse {
        int32_t triangle[2];
        int32_t side[2];
        int32_t count;
    };
    HashMap<KeyPair<int32_t, int32_t>, int32_t> edgeIndex;
    Array<EdgeUse> edges;
    bool sound = true;
    for (int32_t t = 0; t < triangles.Count(); t++) {
        const int32_t v[3] = { triangles[t].vertex0, triangles[t].vertex1, triangles[t].vertex2 };
        for (int32_t side = 0; side < 3; side++) {
            int32_t a = v[side], b = v[(side + 1) % 3];
            KeyPair<int32_t, int32_t> key = { a < b ? a : b, a < b ? b : a };
            int32_t before = edgeIndex.Count();
            int32_t entry = edgeIndex.FindOrAdd(key);
            if (edgeIndex.Count() != before)
                edgeIndex.ValueAt(entry) = edges.Add({ { -1, -1 }, { 0, 0 }, 0 });
            EdgeUse& use = edges[edgeIndex.ValueAt(entry)];
            if (use.count == 2) {
                Log::Printf("error: bad navmesh triangle edge found! => shared by more than two triangles");
                sound = false;
                continue;
            }
            use.triangle[use.count] = t;
            use.side[use.count] = side;
            use.count++;
        }
    }
    for (const EdgeUse& use : edges) {
        if (use.count != 2)
            continue;
        Neighbour(triangles[use.triangle[0]], use.side[0]) = use.triangle[1];
        Neighbour(triangles[use.triangle[1]], use.side[1]) = use.triangle[0];
    }
    Log::Printf("%d final navmesh tris found, %d verts", triangles.Count(), vertices.Count());
    return sound;
}
