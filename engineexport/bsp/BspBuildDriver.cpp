// The BSP stage of the map build: the map's polys into the tree of its
// BspWorld, the polys into the leafs, foliage polys into every leaf their
// volume touches, fewer vis leafs when the map asks for it, then portal flow
// and visibility. RefillBspLeafs repeats only the polys-into-leafs step for
// an existing tree.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/Material.h"
#include "engineexport/build/MapBuildInfo.h"

namespace {

// The first six polys of the CSG world brush are the world box.
constexpr int32_t kWorldBoxPolys = 6;

String Caption(const char* text) { return String::StringFromCStr(text); }

// The volume a foliage poly fills: a slab one unit thick on either side of
// it, widened by one unit past every edge. The inside of each plane is where
// n.p + d < 0.
struct FoliageVolume {
    Array<Geom::Plane3> planes;
    Array<Geom::Vec3> points;
    Geom::Box3 box;
};

Geom::Vec3 NormalizedOrZero(const Geom::Vec3& v)
{
    Geom::Vec3 out = v;
    out.Normalize();
    return out;
}

void MakeFoliageVolume(const EdPoly& poly, FoliageVolume& volume)
{
    const Geom::Vec3 n = poly.plane.n;
    const Geom::Vec3 c = poly.GetCenter();
    volume.box = poly.bounds;
    volume.box.Inflate(1.0f);
    volume.planes.Clear();
    volume.points.Clear();
    volume.planes.Add({ n, -Geom::Dot(c + n, n) });
    volume.planes.Add({ -n, -Geom::Dot(c - n, -n) });
    const int32_t count = poly.verts.Count();
    for (int32_t i = 0; i < count; i++) {
        const Geom::Vec3& prev = poly.verts[(i - 1 + count) % count].pos;
        const Geom::Vec3& here = poly.verts[i].pos;
        const Geom::Vec3& next = poly.verts[(i + 1) % count].pos;
        Geom::Vec3 e1 = NormalizedOrZero(Geom::Cross((here + n) - prev, here - prev));
        Geom::Vec3 e2 = NormalizedOrZero(Geom::Cross((next + n) - here, next - here));
        volume.planes.Add({ e1, -Geom::Dot(e1, prev) - 1.0f });
        volume.planes.Add({ e2, -Geom::Dot(e2, here) - 1.0f });
        volume.points.Add(prev + e1);
        volume.points.Add(here + e1);
        volume.points.Add(here + NormalizedOrZero(e1 + e2));
    }
}

bool BoxesOverlap(const Geom::Box3& a, const Geom::Box3& b)
{
    return !(a.minv.x > b.maxv.x || b.minv.x > a.maxv.x || a.minv.y > b.maxv.y || b.minv.y > a.maxv.y ||
             a.minv.z > b.maxv.z || b.minv.z > a.maxv.z);
}

// Whether some point lies strictly inside the plane.
bool AnyPointInside(const Geom::Plane3& plane, const Array<Geom::Vec3>& points)
{
    for (const Geom::Vec3& p : points)
        if (plane.Distance(p) < 0)
            return true;
    return false;
}

bool VolumeTouchesLeaf(const FoliageVolume& volume, const BspLeaf& leaf)
{
    if (!BoxesOverlap(leaf.bounds, volume.box))
        return false;
    // The box corner deepest behind each leaf face must not lie in front.
    for (const Geom::Plane3& plane : leaf.volumePlanes) {
        Geom::Vec3 corner = { plane.n.x > 0 ? volume.box.minv.x : volume.box.maxv.x,
                              plane.n.y > 0 ? volume.box.minv.y : volume.box.maxv.y,
                              plane.n.z > 0 ? volume.box.minv.z : volume.box.maxv.z };
        if (plane.Distance(corner) > 0)
            return false;
    }
    for (const Geom::Plane3& plane : volume.planes)
        if (!AnyPointInside(plane, leaf.volumePoints))
            return false;
    for (const Geom::Plane3& plane : leaf.volumePlanes)
        if (!AnyPointInside(plane, volume.points))
            return false;
    return true;
}

bool IsFoliagePoly(const EdMap& map, const EdPoly& poly)
{
    if (poly.materialIndex < 0 || poly.materialIndex >= map.materials.Count())
        return false;
    const Engine::Material* material = map.materials.ValueAt(poly.materialIndex).material;
    return material && (material->renderFlags & Engine::kMaterialFoliage) != 0;
}

// Adds every foliage poly to the polySet and worldPolys of each leaf its
// volume touches; returns how many additions were made.
int32_t ExpandFoliage(const EdMap& map, const Array<EdPoly>& polys, BspWorld& world)
{
    int32_t added = 0;
    FoliageVolume volume;
    for (const EdPoly& poly : polys) {
        if (poly.verts.Count() == 0 || !IsFoliagePoly(map, poly))
            continue;
        MakeFoliageVolume(poly, volume);
        for (BspLeaf& leaf : world.leafs) {
            if (!VolumeTouchesLeaf(volume, leaf))
                continue;
            if (leaf.polySet.Contains(poly.scratch))
                continue;
            leaf.polySet.Insert(poly.scratch);
            leaf.worldPolys.Add(int32_t(poly.scratch));
            added++;
        }
    }
    return added;
}

} // namespace

void EdMap::GatherBspPolys(int32_t firstWorldPoly, Array<EdPoly>& polys, Array<int32_t>& ids) const
{
    polys.Clear();
    ids.Clear();
    const EdBrush& loose = *brushes[0];
    const int32_t looseCount = loose.polys.Count();
    // Each copy carries its index-map id in its own id field, so that every
    // later step (foliage among them) names a poly the way the leafs do.
    for (int32_t k = 0; k < looseCount; k++) {
        polys.Add(loose.polys[k]);
        polys.Last().scratch = uint32_t(k);
        ids.Add(k);
    }
    if (brushes.Count() < 2)
        return;
    const EdBrush& world = *brushes[1];
    for (int32_t i = firstWorldPoly; i < world.polys.Count(); i++) {
        polys.Add(world.polys[i]);
        polys.Last().scratch = uint32_t(looseCount + i);
        ids.Add(looseCount + i);
    }
}

void EdMap::BuildBsp(bool fullVisibility, bool sampledVisibility, bool allVisible)
{
    lightmapProgress.Invoke(0.0f, 100.0f, Caption("Building BSP"));
    settings.bspRebuildPending = false;
    if (brushes.Count() == 0) {
        lightmapProgress.Invoke(-1.0f, -1.0f, String());
        return;
    }
    const Engine::MapInfo* info = GetBuildMapInfo(*this);
    const Engine::MapInfo::EditorVars* vars = GetBuildEditorVars(info);

    Array<EdPoly> polys;
    Array<int32_t> ids;
    GatherBspPolys(kWorldBoxPolys, polys, ids);

    // The structural, portal and hint polys shape the tree; with
    // semisolidsBlockVis the semisolid brushes' polys do too.
    const bool semisolidsBlock = info && info->semisolidsBlockVis;
    Array<Geom::Polygon> hints;
    for (const EdPoly& poly : polys) {
        if (poly.verts.Count() == 0 || poly.IsPatch() || (poly.flags & EdPoly::Flag49))
            continue;
        uint64_t flags = poly.flags & ~EdPoly::CsgLinked;
        if (semisolidsBlock && poly.linkBrush >= 0 && poly.linkBrush < brushes.Count() &&
            brushes[poly.linkBrush]->GetCsgOperation() == Engine::Brush::CSG_ADD_SEMISOLID)
            flags |= EdPoly::Structural | EdPoly::CsgLinked;
        if (!(flags & (EdPoly::Structural | EdPoly::Portal | EdPoly::Hint)))
            continue;
        Geom::Polygon hint;
        poly.GetPolygon(hint);
        hint.userData = poly.flags;
        hints.Add(std::move(hint));
    }
    Array<Geom::Vec3> hintPoints;
    Log::Printf("%d hint points extracted", int(hintPoints.Count()));

    BspSettings bspSettings;
    bspSettings.flags = BSP_PORTALIZE;
    if (info && vars) {
        bspSettings.splitPenalty = vars->portalizeParams.splitPenalty;
        bspSettings.coplanarBonus = vars->portalizeParams.coplanarBonus;
        bspSettings.unbalancedPenalty = vars->portalizeParams.unbalancedPenalty;
    }
    world.Clear();
    world.SetSettings(bspSettings);
    world.progress = lightmapProgress;

    world.Build(hints, hintPoints);
    if (world.IsCancelRequested()) {
        world.ClearIfCancelled();
        lightmapProgress.Invoke(-1.0f, -1.0f, String());
        return;
    }
    Log::Printf("BSP stats: %d nodes, %d leafs, %d splits", int(world.nodes.Count()), int(world.leafs.Count()),
                int(world.splitCount));

    world.AssignWorldPolys(polys, ids);
    for (BspLeaf& leaf : world.leafs) {
        leaf.polySet.Clear();
        for (int32_t id : leaf.worldPolys)
            leaf.polySet.Insert(uint32_t(id));
    }
    int32_t foliage = ExpandFoliage(*this, polys, world);
    for (BspLeaf& leaf : world.leafs)
        leaf.polySet = HashSet<uint32_t>();
    if (foliage != 0)
        Log::Printf("%d expanded foliage polys added to leafs", int(foliage));

    if (info && info->visLeafReduceFactor != 1.0f)
        world.ReduceVisLeafs(info->visLeafReduceFactor);
    if (!allVisible)
        world.PortalFlow();
    world.ComputeVisibility(fullVisibility, sampledVisibility, allVisible);
    world.ClearIfCancelled();
    lightmapProgress.Invoke(-1.0f, -1.0f, String());
}

void EdMap::RefillBspLeafs()
{
    if (brushes.Count() == 0)
        return;
    // A hollow world's box faces are real walls of the level; a solid
    // world's box is only the seed of the CSG.
    const Engine::MapInfo* info = GetBuildMapInfo(*this);
    const bool fromBox = info && info->csgWorldInit != Engine::MapInfo::CSGWorldInit::Solid;
    Array<EdPoly> polys;
    Array<int32_t> ids;
    GatherBspPolys(fromBox ? 0 : kWorldBoxPolys, polys, ids);
    world.AssignWorldPolys(polys, ids);
}
