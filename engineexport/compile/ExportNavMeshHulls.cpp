// The navigation meshes of the open map into the compiled map: one hull
// record per hull the map information declares, with the slot's vertices,
// triangles, cells and links, the ranges of triangles per area, and on each
// triangle a word naming the links that start on it.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"

#include <algorithm>

namespace {

// A triangle's link word holds its first link in 16 bits and its link
// count in 8.
constexpr int32_t kMaxLinkIndex = 65535;
constexpr int32_t kMaxLinksPerTriangle = 255;

void CopySlot(const EdNavMesh& slot, Engine::MapNavMesh& hull)
{
    hull.bounds = slot.bounds;
    hull.partitionSize = uint32_t(slot.tileCells);
    hull.vertices = slot.vertices;
    hull.polys.Resize(slot.triangles.Count());
    hull.groups.Resize(0);
    int32_t rangeStart = 0;
    for (int32_t i = 0; i <= slot.triangles.Count(); i++) {
        // A range of one area ends before a triangle of another area and at
        // the end; ranges of no area (-1) are not recorded.
        int32_t area = i < slot.triangles.Count() ? slot.cells[slot.triangles[i].cell].area : 0;
        int32_t previous = i > 0 ? slot.cells[slot.triangles[i - 1].cell].area : area;
        if (i > 0 && (i == slot.triangles.Count() || area != previous)) {
            if (previous >= 0)
                hull.groups.Add({ uint32_t(rangeStart), uint32_t(i - rangeStart), 1.0f, 0 });
            rangeStart = i;
        }
        if (i == slot.triangles.Count())
            break;
        const NavTriangle& t = slot.triangles[i];
        Engine::MapNavPoly& poly = hull.polys[i];
        poly.a = uint32_t(t.vertex0);
        poly.b = uint32_t(t.vertex1);
        poly.c = uint32_t(t.vertex2);
        poly.neighbour[0] = uint32_t(t.neighbour0);
        poly.neighbour[1] = uint32_t(t.neighbour1);
        poly.neighbour[2] = uint32_t(t.neighbour2);
        poly.links = 0;
        poly.region = uint32_t(t.cell);
    }
    hull.regions.Resize(slot.cells.Count());
    for (int32_t i = 0; i < slot.cells.Count(); i++) {
        const NavCell& cell = slot.cells[i];
        hull.regions[i] = { { uint32_t(cell.area), uint32_t(cell.reserved0), uint32_t(cell.reserved1),
                              uint32_t(cell.reserved2) } };
    }
    // The engine's link record has the jump mark before the cost.
    hull.links.Resize(slot.links.Count());
    for (int32_t i = 0; i < slot.links.Count(); i++) {
        const NavLink& from = slot.links[i];
        Engine::MapNavLink& to = hull.links[i];
        to.start = from.start;
        to.end = from.end;
        to.jump = uint32_t(from.jump);
        to.cost = from.cost;
        to.startPoly = uint32_t(from.startTriangle);
        to.endPoly = uint32_t(from.endTriangle);
    }
}

// Points every triangle at the run of links that start on it. A run whose
// first link is past what 16 bits hold would be found at a wrong index, so
// it and every later run are dropped; returns the number of links dropped.
int32_t MarkLinkRuns(Engine::MapNavMesh& hull)
{
    int32_t count = hull.links.Count();
    for (int32_t first = 0; first < count;) {
        int32_t start = int32_t(hull.links[first].startPoly);
        int32_t n = 1;
        while (first + n < count && int32_t(hull.links[first + n].startPoly) == start)
            n++;
        if (first > kMaxLinkIndex) {
            hull.links.Resize(first);
            return count - first;
        }
        if (n > kMaxLinksPerTriangle)
            Log::Printf("ERROR: navmesh link count too large");
        if (start >= 0 && start < hull.polys.Count())
            hull.polys[start].links |= uint32_t(first) << 16 | uint32_t(std::min(n, kMaxLinksPerTriangle)) << 8;
        first += n;
    }
    return 0;
}

} // namespace

void EdMap::ExportNavMeshLinks(Engine::MapFile& file)
{
    file.navMeshes.Resize(0);
    Core::Object* infoObject = FindMapInfo();
    if (!infoObject || !infoObject->IsA(Engine::MapInfo::StaticClass()))
        return;
    const Engine::MapInfo& info = *static_cast<const Engine::MapInfo*>(infoObject);
    int32_t hulls = std::clamp(info.numNavHulls, 0, 15);
    file.navMeshes.Resize(hulls);
    for (int32_t h = 0; h < hulls; h++) {
        Engine::MapNavMesh& hull = file.navMeshes[h];
        hull.agentRadius = info.navHulls[h].agentRadius;
        hull.agentHeight = info.navHulls[h].agentHeight;
        CopySlot(navmeshSlots[h], hull);
        int32_t links = hull.links.Count();
        int32_t dropped = MarkLinkRuns(hull);
        if (links > kMaxLinkIndex + 1)
            Log::Printf("ERROR: too many navmesh links! %d dropped", dropped);
    }
}
