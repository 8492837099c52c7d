// The navigation mesh driver of the editor's map: gathers the walkable and
// blocking triangles and the area volumes of the map, then builds one slot
// per agent hull that the map information declares.

#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Time/Timer.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"

namespace {

// Brush roles: the polygon brush, the CSG world brush (whose first six
// polygons are the world box) and the reserved CSG brush; brush actors'
// brushes follow.
constexpr int32_t kPolygonBrush = 0;
constexpr int32_t kCsgWorldBrush = 1;
constexpr int32_t kFirstActorBrush = 3;
constexpr int32_t kWorldBoxPolys = 6;
constexpr uint64_t kCsgRemoved = EdPoly::Flag49;

// At most 15 hulls are built although the map holds 16 slots.
constexpr int32_t kMaxBuiltHulls = 15;

// Exact comparison: corners that differ only slightly count as different, so thin slivers pass.
bool SameCorner(const Geom::Vec3& a, const Geom::Vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Appends the triangle (and its reverse for both-sided surfaces) unless two
// corners are equal.
void AddTriangle(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c, uint64_t flags,
                 Array<NavInputTriangle>& out)
{
    if (SameCorner(a, b) || SameCorner(b, c) || SameCorner(a, c))
        return;
    NavInputTriangle t;
    t.a = a;
    t.b = b;
    t.c = c;
    // Both marks may be set at once; the classification then lets forceWalkable win.
    t.nonWalkable = (flags & EdPoly::NavmeshNonWalkable) != 0;
    t.forceWalkable = (flags & EdPoly::NavmeshForceWalkable) != 0;
    out.Add(t);
    // Exchanging a and c reverses the winding and with it the sign of the normal: a floor with
    // normal z 0.9 also enters with -0.9, and that copy is blocking unless it is forced walkable.
    if (flags & EdPoly::BothSided) {
        t.a = c;
        t.c = a;
        out.Add(t);
    }
}

// Surfaces that never reach the navigation mesh; Sky portal is tested for
// polygons only, not for model sections.
bool SkipsNavMesh(uint64_t flags, bool testSkyPortal)
{
    // These flags are tested first, so a surface carrying one of them is left out even when it is
    // also forced walkable.
    uint64_t skip = EdPoly::NavmeshSkip | EdPoly::Hint | EdPoly::Portal | (testSkyPortal ? EdPoly::SkyPortal : 0);
    if (flags & skip)
        return true;
    // A surface without collision still counts when it is marked for the mesh explicitly, as
    // walkable or as non-walkable.
    return (flags & EdPoly::NoCollision) && !(flags & (EdPoly::NavmeshNonWalkable | EdPoly::NavmeshForceWalkable));
}

// Flat polygons (patchWidth 0) are split along their outline, patches use their tessellated
// vertices. Either way the pieces pass through AddTriangle, which drops degenerate ones and
// doubles both-sided ones.
void AddPolygonTriangles(const EdPoly& poly, uint64_t flags, Array<NavInputTriangle>& out)
{
    if (poly.patchWidth == 0) {
        if (poly.verts.Count() == 3) {
            AddTriangle(poly.verts[0].pos, poly.verts[1].pos, poly.verts[2].pos, flags, out);
            return;
        }
        Geom::Polygon outline;
        outline.points.Resize(poly.verts.Count());
        for (int32_t i = 0; i < poly.verts.Count(); i++)
            outline.points[i] = poly.verts[i].pos;
        Geom::TriangleList pieces;
        outline.Triangulate(pieces);
        // The pieces hold indices into outline.points, not positions; a piece without exactly
        // three indices is ignored.
        for (const Geom::Triangle& t : pieces)
            if (t.Count() == 3)
                AddTriangle(outline.points[t[0]], outline.points[t[1]], outline.points[t[2]], flags, out);
        return;
    }
    Array<int32_t> indices;
    poly.GetTessTriangles(indices);
    // The bound i + 2 drops an incomplete last group: seven indices give two triangles.
    for (int32_t i = 0; i + 2 < indices.Count(); i += 3)
        AddTriangle(poly.tessVerts[indices[i]].pos, poly.tessVerts[indices[i + 1]].pos,
                    poly.tessVerts[indices[i + 2]].pos, flags, out);
}

// The four triangles of a cut shape: its square at the foot and at the top.
void AddCutTriangles(const Geom::Vec3& origin, float radius, float height, Array<NavInputTriangle>& out)
{
    // The radius is half the side of an axis-aligned square, so 32 gives 64 by 64 units. Only the
    // two horizontal squares are added, no side walls.
    float x = origin.x, y = origin.y;
    for (float z : { origin.z, origin.z + height }) {
        NavInputTriangle t;
        // The winding below makes the normals point up, so the slope test alone would accept these
        // squares; this mark is what makes them blocking. It stays set for each triangle built
        // from t.
        t.nonWalkable = true;
        t.a = { x - radius, y + radius, z };
        t.b = { x + radius, y + radius, z };
        t.c = { x - radius, y - radius, z };
        out.Add(t);
        t.a = { x + radius, y + radius, z };
        t.b = { x + radius, y - radius, z };
        t.c = { x - radius, y - radius, z };
        out.Add(t);
    }
}

NavBuildSettings HullSettings(const Engine::MapInfo::NavAgentHull& hull)
{
    NavBuildSettings s;
    s.voxelSize = hull.voxelSize;
    s.voxelHeight = hull.voxelHeight;
    s.maxSlope = hull.maxSlope;
    s.agentRadius = hull.agentRadius;
    s.agentHeight = hull.agentHeight;
    s.agentStepHeight = hull.agentStepHeight;
    s.minRegionSurface = hull.minRegionSurface;
    s.cellSize = hull.cellSize;
    s.simplifyThreshold = hull.simplifyThreshold;
    s.extraSpaceVoxels = hull.extraSpaceVoxels;
    // Not taken from the hull: each hull declared by the map information gets the repeated contour
    // passes and the T-junction closing of BuildContours.
    s.optimizeContours = true;
    return s;
}

} // namespace

uint64_t EdMap::NavMeshSurfaceFlags(const EdPoly& poly) const
{
    uint64_t flags = poly.flags;
    // The unsigned cast turns a negative index into a huge one, so a single comparison rejects
    // both ends of the range.
    if (uint32_t(poly.materialIndex) < uint32_t(materials.Count()) && materialCache) {
        const Engine::Material* material = materialCache->FindMaterial(materials.KeyAt(poly.materialIndex));
        if (material)
            flags |= material->surfaceFlags;
    }
    return flags;
}

void EdMap::GatherModelNavMeshInput(Array<NavInputTriangle>& triangles)
{
    if (!mapContainer || !modelCache)
        return;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        ObjectPtr<Core::Object> held = child;
        if (!MapActors::IsActor(held.Get()))
            continue;
        const Engine::Actor* actor = static_cast<const Engine::Actor*>(held.Get());
        if (!actor->renderInfo || actor->renderInfo->modelName.IsEmpty())
            continue;
        const String& name = actor->renderInfo->modelName;
        // The model is requested before its definition is looked up, and WaitForLoad stands before
        // the first read of its geometry. An actor whose model cannot be found or loaded adds
        // nothing.
        modelCache->LoadModelAsync(name);
        RefPtr<Engine::ModelDef> def = modelCache->FindDef(name);
        if (!def || !def->model || !def->model->WaitForLoad())
            continue;
        const Engine::ModelFile& model = *def->model;
        // Row vectors: model space, the model's own matrix, then the actor's
        // rotation scaled by its scale and its origin.
        Geom::Mat3 rotation = Geom::Mat3::FromYawPitchRoll(actor->angles.x, actor->angles.y, actor->angles.z);
        // Scaling precedes SetTranslation, so the actor's origin is not scaled.
        for (int32_t r = 0; r < 3; r++)
            rotation[r] = rotation[r] * actor->scale;
        Geom::Mat4 placement = Geom::Mat4::FromMat3(rotation);
        placement.SetTranslation(actor->origin);
        Geom::Mat4 matrix = Geom::Mat4::Multiply(model.transform, placement);
        for (const Engine::ModelSubmesh& section : model.submeshes) {
            // Unlike a polygon, a section has no flags of its own; with no material found it stays
            // at 0 and its triangles are kept as ordinary surfaces.
            uint64_t flags = 0;
            if (uint32_t(section.slot) < uint32_t(model.materials.Count()) && materialCache) {
                const Engine::Material* material = materialCache->FindMaterial(model.materials[section.slot].name);
                if (material)
                    flags = material->surfaceFlags;
            }
            if (SkipsNavMesh(flags, false))
                continue;
            int32_t end = section.firstTriangle + section.triangleCount;
            // The range is clamped to the triangles present: a first triangle of -2 with a count
            // of 5 ends at 3, so 0, 1 and 2 are read.
            for (int32_t t = section.firstTriangle < 0 ? 0 : section.firstTriangle;
                 t < end && t < model.triangles.Count(); t++) {
                Geom::Vec3 corner[3];
                bool valid = true;
                for (int32_t k = 0; k < 3; k++) {
                    int32_t v = model.triangles[t].v[k];
                    // Once one index is out of range, valid stays false and the whole triangle is
                    // dropped, so the unset corners are not used.
                    valid = valid && uint32_t(v) < uint32_t(model.vertices.Count());
                    if (valid)
                        corner[k] = matrix.TransformPoint(model.vertices[v].position);
                }
                if (valid)
                    AddTriangle(corner[0], corner[1], corner[2], flags, triangles);
            }
        }
    }
}

void EdMap::GatherNavMeshInput(Array<NavInputTriangle>& triangles, Array<AreaVolume>& volumes)
{
    triangles.Resize(0);
    volumes.Resize(0);
    // Holds pointers into the brushes' polygon arrays, so those arrays must not change until the
    // triangle loop further down is done.
    Array<const EdPoly*> polys;
    if (brushes.Count() > kPolygonBrush)
        for (const EdPoly& poly : brushes[kPolygonBrush]->polys)
            polys.Add(&poly);
    if (brushes.Count() > kCsgWorldBrush) {
        const Array<EdPoly>& world = brushes[kCsgWorldBrush]->polys;
        // Starting at the seventh polygon leaves out the world box.
        for (int32_t p = kWorldBoxPolys; p < world.Count(); p++)
            if (!(world[p].flags & kCsgRemoved))
                polys.Add(&world[p]);
    }
    // Brush actors contribute only polygons whose own flags force them walkable. Material flags
    // are not merged in yet, so a material that forces walkability does not bring such a polygon
    // in.
    for (int32_t b = kFirstActorBrush; b < brushes.Count(); b++) {
        Core::Object* actor = brushes[b]->actor.Get();
        if (!actor || !MapActors::IsBrushActor(actor))
            continue;
        for (const EdPoly& poly : brushes[b]->polys)
            if (poly.flags & EdPoly::NavmeshForceWalkable)
                polys.Add(&poly);
    }

    for (int32_t b = kFirstActorBrush; b < brushes.Count(); b++) {
        ObjectPtr<Core::Object> actor = brushes[b]->actor;
        if (!actor || !MapActors::IsBrushActor(actor.Get()))
            continue;
        Engine::Brush* brush = static_cast<Engine::Brush*>(actor.Get());
        // Reset before the test, so a brush that no longer splits the mesh loses the number from
        // an earlier build.
        brush->navMeshArea = -1;
        if (!brush->splitNavMesh)
            continue;
        AreaVolume volume;
        for (const EdPoly& poly : brushes[b]->polys)
            volume.box.Add(poly.bounds);
        volume.index = volumes.Count();
        volumes.Add(volume);
        // The actor keeps the number of its volume, which is the same for all hulls because each
        // slot receives the volumes in this order.
        brush->navMeshArea = volume.index;
    }

    for (const EdPoly* poly : polys) {
        // Merged with the material's flags, so a material can exclude a polygon that its own flags
        // would let through.
        uint64_t flags = NavMeshSurfaceFlags(*poly);
        if (!SkipsNavMesh(flags, true))
            AddPolygonTriangles(*poly, flags, triangles);
    }
    GatherModelNavMeshInput(triangles);
}

void EdMap::BuildNavMesh()
{
    // Returns before any slot is cleared, so on a map without brushes the existing meshes stay.
    if (brushes.Count() == 0)
        return;
    Timer timer;
    timer.Start();
    // Gathered once and shared by all hulls; only the settings differ from one hull to the next.
    Array<NavInputTriangle> gathered;
    Array<AreaVolume> volumes;
    GatherNavMeshInput(gathered, volumes);

    Core::Object* infoObject = FindMapInfo();
    const Engine::MapInfo* info = infoObject && infoObject->IsA(Engine::MapInfo::StaticClass())
                                      ? static_cast<const Engine::MapInfo*>(infoObject)
                                      : nullptr;
    // Without map information one hull is built from the default settings. Otherwise the declared
    // number is clamped: -1 gives 0 hulls and 20 gives 15.
    int32_t hulls = 1;
    if (info)
        hulls = info->numNavHulls < 0 ? 0 : (info->numNavHulls > kMaxBuiltHulls ? kMaxBuiltHulls : info->numNavHulls);
    // Covers all slots, not just those built below, so a map that now declares fewer hulls keeps
    // no mesh from the dropped ones.
    for (EdNavMesh& slot : navmeshSlots)
        slot.Clear();

    ClassInfo* cutClass = ClassRegistry::FindClass(Name::FromCStr("NavMeshCut"));
    for (int32_t i = 0; i < hulls; i++) {
        EdNavMesh& slot = navmeshSlots[i];
        slot.Clear();
        // Each slot needs its own copy, because Build reorders the triangles and the cut shapes
        // are appended to them.
        slot.inputTriangles = gathered;
        for (const AreaVolume& volume : volumes)
            slot.AddAreaVolume(volume);
        NavBuildSettings settings = info ? HullSettings(info->navHulls[i]) : NavBuildSettings();
        // Bound before Build, whose stages report through it.
        slot.progress.BindMethod(this, &EdMap::ForwardNavMeshProgress);
        // The cut triangles must be in the slot's input before Build sizes and classifies it.
        // Without the class, no cuts are added.
        if (cutClass && mapContainer) {
            for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
                ObjectPtr<Core::Object> held = child;
                // The PhysActor test is what the unchecked cast below relies on; cutClass is known
                // only by name and picks out the cut actors.
                if (!held || !held->IsA(Engine::PhysActor::StaticClass()) || !held->IsA(cutClass))
                    continue;
                const Engine::PhysActor* cut = static_cast<const Engine::PhysActor*>(held.Get());
                if (cut->collision)
                    AddCutTriangles(cut->origin, cut->collision->radius, cut->collision->height, slot.inputTriangles);
            }
        }
        // Build returns no result, so the links below are processed even when the slot was left
        // empty.
        slot.Build(settings);
        if (mapContainer) {
            // Borrowed pointers: the actors belong to the map container's children.
            Array<Engine::NavMeshLink*> linkActors;
            for (const ObjectPtr<Core::Object>& child : mapContainer->children)
                if (child && Engine::NavMeshLink::StaticClass() && child->IsA(Engine::NavMeshLink::StaticClass()))
                    linkActors.Add(static_cast<Engine::NavMeshLink*>(child.Get()));
            slot.ProcessLinks(i, linkActors, mapContainer.Get());
        }
    }
    // Sent once after the last hull, with -1 for both numbers and an empty text in place of a
    // stage label.
    ForwardNavMeshProgress(-1, -1, String());
    Log::Printf("full navmesh built in %d msec", int32_t(timer.Stop()));
}
