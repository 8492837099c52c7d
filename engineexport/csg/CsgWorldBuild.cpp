// The CSG world rebuilt from the CSG brush actors of the map. Interactive
// CSG edits drift from the brushes as brushes move or change; this throws the
// world away and applies every brush again on a clean world box, in the order
// of the "*map" container: first the CSG target brushes (combined into a
// named brush actor instead of the world), then the add and subtract brushes
// on the calling thread while two global jobs union the semisolid and the
// nonsolid brushes in scratch brushes of their own, then those two applied on
// top, merge and cleanup passes, the lightmap data of unchanged polys carried
// over, and for hollow worlds that ask for it the outside polys marked.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Time/Timer.h"
#include "Geom/BoxTree.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engineexport/build/MapBuildInfo.h"
#include "engineexport/csg/CsgPolyIndex.h"

#include <algorithm>

namespace {

constexpr int32_t kWorldBrush = 1;
constexpr int32_t kWorldBoxPolys = 6;
// World polygons (live and emptied pieces) per polygon of the CSG brushes,
// about what maps of overlapping boxes reach.
constexpr int64_t kWorldGrowthPerInputPoly = 4;
// How far a poly's box is widened to find its old twin.
constexpr float kOldPolyMatchSlack = 1.0f / 1152.0f;

using BrushList = Array<Engine::Brush*>;

// A brush actor's editor brush, or -1 (with a warning) when its "mapBrush"
// names no brush of the map: such an actor would be read out of range.
int32_t CheckedBrushIndex(const EdMap& map, Engine::Brush* actor)
{
    int32_t index = MapActors::GetBrushIndex(actor);
    if (uint32_t(index) < uint32_t(map.brushes.Count()))
        return index;
    Log::Printf("warning: brush actor %s names no brush (%d); it is left out of the CSG world",
                actor->name.ToString().CStr(), int(index));
    return -1;
}

// Every poly of the brush, as the set MakeCsgBrush takes.
HashSet<PolyKey> AllPolysOf(const EdMap& map, int32_t brush)
{
    HashSet<PolyKey> set;
    const EdBrush& b = map.Brush(brush);
    for (int32_t i = 0; i < b.polys.Count(); i++)
        set.Insert(PolyKey{ brush, i });
    return set;
}

// Whether the caller of the build has called it off.
bool CsgCancelled(const EdMap& map)
{
    return map.csgCancel && map.csgCancel->load(std::memory_order_relaxed);
}

struct AccumulatorJob {
    EdMap* map;
    const BrushList* list;
    int32_t accumulator;
    bool semisolid;
};

void RunAccumulator(AccumulatorJob* work, Job*)
{
    if (work->semisolid)
        work->map->BuildSemisolidAccumulator(*work->list, work->accumulator);
    else
        work->map->BuildNonsolidAccumulator(*work->list, work->accumulator);
}

// Copies the accumulator's polys from index `from` on into the CSG world in
// the given mode, then points the new world polys at the brushes the
// accumulator's polys came from instead of at the accumulator.
void ApplyAccumulator(EdMap& map, int32_t accumulator, int32_t from, int32_t operation)
{
    EdBrush& source = map.Brush(accumulator);
    HashSet<PolyKey> set;
    for (int32_t i = from; i < source.polys.Count(); i++) {
        if (source.polys[i].verts.Count() == 0)
            continue;
        source.polys[i].flags &= ~EdPoly::CsgLinked;
        set.Insert(PolyKey{ accumulator, i });
    }
    if (set.Count() == 0)
        return;
    int32_t firstNew = map.Brush(kWorldBrush).polys.Count();
    map.MakeCsgBrush(false, operation, set, accumulator, true, kWorldBrush, false, false);
    EdBrush& world = map.Brush(kWorldBrush);
    for (int32_t i = firstNew; i < world.polys.Count(); i++) {
        EdPoly& poly = world.polys[i];
        if (poly.verts.Count() == 0 || poly.linkBrush != accumulator)
            continue;
        if (uint32_t(poly.linkPoly) >= uint32_t(source.polys.Count()))
            continue;
        const EdPoly& origin = source.polys[poly.linkPoly];
        poly.linkBrush = origin.linkBrush;
        poly.linkPoly = origin.linkPoly;
    }
}

int32_t CountUniquePositions(const EdBrush& brush)
{
    HashSet<Geom::Vec3> positions;
    for (const EdPoly& poly : brush.polys)
        for (const EdPolyVertex& v : poly.verts)
            positions.Insert(v.pos);
    return positions.Count();
}

bool SameShape(const EdPoly& a, const EdPoly& b)
{
    if (a.verts.Count() != b.verts.Count())
        return false;
    if (a.plane.n.x != b.plane.n.x || a.plane.n.y != b.plane.n.y || a.plane.n.z != b.plane.n.z ||
        a.plane.d != b.plane.d)
        return false;
    if (!(a.bounds.minv == b.bounds.minv) || !(a.bounds.maxv == b.bounds.maxv))
        return false;
    for (int32_t i = 0; i < a.verts.Count(); i++)
        if (!(a.verts[i].pos == b.verts[i].pos))
            return false;
    return true;
}

} // namespace

void EdMap::BuildSemisolidAccumulator(const BrushList& list, int32_t accumulator)
{
    for (Engine::Brush* actor : list) {
        if (CsgCancelled(*this))
            return;
        if (MapActors::GetCsgType(actor) != Engine::Brush::CSG_ADD_SEMISOLID)
            continue;
        int32_t brush = MapActors::GetBrushIndex(actor);
        if (uint32_t(brush) >= uint32_t(brushes.Count()))
            continue;
        HashSet<PolyKey> set = AllPolysOf(*this, brush);
        MakeCsgBrush(false, Engine::Brush::CSG_ADD, set, brush, true, accumulator, false, false);
    }
}

void EdMap::BuildNonsolidAccumulator(const BrushList& list, int32_t accumulator)
{
    bool seenNonsolid = false;
    for (Engine::Brush* actor : list) {
        if (CsgCancelled(*this))
            return;
        int32_t type = MapActors::GetCsgType(actor);
        int32_t brush = MapActors::GetBrushIndex(actor);
        if (uint32_t(brush) >= uint32_t(brushes.Count()))
            continue;
        bool hasPolys = Brush(brush).polys.Count() > 0;
        if (type == Engine::Brush::CSG_ADD_NONSOLID) {
            if (hasPolys) {
                HashSet<PolyKey> set = AllPolysOf(*this, brush);
                MakeCsgBrush(false, Engine::Brush::CSG_ADD_NONSOLID, set, brush, true, accumulator, false, false);
            }
            seenNonsolid = true;
        } else if (type == Engine::Brush::CSG_SUBTRACT && seenNonsolid && hasPolys) {
            // A subtract brush carves the nonsolid geometry placed before it;
            // its own faces are not added.
            HashSet<PolyKey> set = AllPolysOf(*this, brush);
            MakeCsgBrush(false, Engine::Brush::CSG_SUBTRACT, set, brush, true, accumulator, true, false);
        }
    }
}

void EdMap::BuildCsgWorld(bool mapOldPolys, const BrushList* given)
{
    const bool full = given == nullptr;
    if (full)
        Log::Printf("Building CSG world");
    Timer timer;
    timer.Start();

    Array<EdPoly> snapshot;
    if (mapOldPolys && brushes.Count() > 1)
        snapshot = Brush(kWorldBrush).polys;
    ResetCsgWorld();

    BrushList list;
    if (given) {
        for (Engine::Brush* actor : *given)
            if (CheckedBrushIndex(*this, actor) >= 0)
                list.Add(actor);
    } else {
        BrushList targets;
        const Name brushClass = Name::FromCStr(Engine::Brush::kClassName);
        for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
            Core::Object* object = child.Get();
            if (!object || !object->IsAByName(brushClass) || MapActors::GetCsgType(object) <= Engine::Brush::CSG_ACTIVE)
                continue;
            Engine::Brush* actor = static_cast<Engine::Brush*>(object);
            if (CheckedBrushIndex(*this, actor) < 0)
                continue;
            if (!MapActors::GetCsgTarget(object).IsNull())
                targets.Add(actor);
            else
                list.Add(actor);
        }
        BuildCsgTargets(targets);
    }

    // The two accumulators live at the end of the brush array for the
    // duration of the build; the array is not resized while the jobs run.
    const int32_t semisolid = brushes.Count();
    const int32_t nonsolid = semisolid + 1;
    brushes.Add(RefPtr<EdBrush>(new EdBrush));
    brushes.Add(RefPtr<EdBrush>(new EdBrush));
    AddInwardBox(semisolid);
    CsgPolyIndex worldIndex, semisolidIndex, nonsolidIndex;
    Brush(kWorldBrush).csgIndex = &worldIndex;
    Brush(semisolid).csgIndex = &semisolidIndex;
    Brush(nonsolid).csgIndex = &nonsolidIndex;

    // The world brush grows by every brush's pieces; room for the usual
    // growth taken once spares the relocation of its large polygons at
    // every step of the array's growth. A world that grows further
    // grows as usual.
    int64_t inputPolys = 0;
    for (Engine::Brush* actor : list)
        inputPolys += Brush(MapActors::GetBrushIndex(actor)).polys.Count();
    Brush(kWorldBrush).polys.Reserve(int32_t(std::min<int64_t>(
        int64_t(Brush(kWorldBrush).polys.Count()) + kWorldGrowthPerInputPoly * inputPolys, INT32_MAX / 2)));

    JobSystem* jobs = GetJobSystem();
    AccumulatorJob semisolidWork = { this, &list, semisolid, true };
    AccumulatorJob nonsolidWork = { this, &list, nonsolid, false };
    RefPtr<Job> semisolidJob(Job::Allocate());
    RefPtr<Job> nonsolidJob(Job::Allocate());
    semisolidJob->work.Bind(&semisolidWork, &RunAccumulator);
    nonsolidJob->work.Bind(&nonsolidWork, &RunAccumulator);
    jobs->Add(semisolidJob.Get(), 0);
    jobs->Add(nonsolidJob.Get(), 0);

    for (int32_t position = 0; position < list.Count() && !CsgCancelled(*this); position++) {
        Engine::Brush* actor = list[position];
        if (full)
            lightmapProgress.Invoke(100.0f * float(position) / float(list.Count()), 0.0f,
                                    String::StringFromCStr("Brush CSG"));
        int32_t type = MapActors::GetCsgType(actor);
        if (type == Engine::Brush::CSG_ADD_SEMISOLID || type == Engine::Brush::CSG_ADD_NONSOLID)
            continue;
        int32_t brush = MapActors::GetBrushIndex(actor);
        HashSet<PolyKey> set = AllPolysOf(*this, brush);
        MakeCsgBrush(false, type, set, brush, true, kWorldBrush, false, false);
    }
    jobs->WaitForJob(semisolidJob.Get());
    jobs->WaitForJob(nonsolidJob.Get());

    if (!CsgCancelled(*this)) {
        ApplyAccumulator(*this, semisolid, kWorldBoxPolys, Engine::Brush::CSG_ADD_SEMISOLID);
        ApplyAccumulator(*this, nonsolid, 0, Engine::Brush::CSG_ADD_NONSOLID);
    }
    Brush(semisolid).csgIndex = nullptr;
    Brush(nonsolid).csgIndex = nullptr;
    brushes.RemoveAt(nonsolid);
    brushes.RemoveAt(semisolid);
    Brush(kWorldBrush).csgIndex = nullptr;
    if (CsgCancelled(*this)) {
        Log::Printf("CSG world build cancelled");
        return;
    }

    // Batch CSG skips welding and T-junction repair; they run here once over
    // the finished world, with merging, until a pass merges nothing.
    int32_t passes = 0;
    int32_t merged = 0;
    {
        // The polys as the last T-junction step found them live only until
        // the cleanup: the steps after it are the build's largest.
        TVertexChanges lastRepair;
        for (;;) {
            passes++;
            // The first weld makes every position a grid point; the
            // T-junction repair and the merge add none, so later welds move
            // nothing.
            if (passes == 1)
                WeldBrushVertices(kWorldBrush);
            else
                WeldBrushVerticesAgain(kWorldBrush);
            FixBrushTVertices(kWorldBrush, &lastRepair);
            int32_t count = MergeBrushPolys(kWorldBrush, false);
            merged += count;
            if (count == 0 || CsgCancelled(*this))
                break;
        }
        if (full)
            Log::Printf("%d final polys merged in %d iterations", int(merged), int(passes));
        // The last merge changed nothing: the world is as that pass's
        // T-vertex step left it, which the cleanup need not repeat.
        if (CsgCancelled(*this)) {
            Log::Printf("CSG world build cancelled");
            return;
        }
        CleanupCsgGeometry(true, &lastRepair);
    }
    UndoHistory::Clear(false);

    if (full) {
        const EdBrush& world = Brush(kWorldBrush);
        Log::Printf("CSG world: %d poly fragments total; %d unique vertex positions", int(world.polys.Count()),
                    int(CountUniquePositions(world)));
        if (snapshot.Count() > 0)
            Log::Printf("mapping to old CSG world polys");
    }
    MapOldCsgPolys(snapshot, Brush(kWorldBrush));
    for (EdPoly& poly : Brush(kWorldBrush).polys)
        poly.flags &= ~EdPoly::Flag49;

    const Engine::MapInfo* info = GetBuildMapInfo(*this);
    if (info && info->csgWorldInit == Engine::MapInfo::CSGWorldInit::HollowRemoveOutside && !CsgCancelled(*this))
        RemoveOutsidePolys();
    if (full) {
        Log::Printf("took %d msec", int(timer.Stop()));
        lightmapProgress.Invoke(-1.0f, -1.0f, String());
    }
}

void EdMap::BuildCsgTargets(const BrushList& targetList)
{
    Core::Object* info = FindMapInfo();
    if (!info) {
        Log::Printf("can't build CSG targets: no MapInfo");
        return;
    }
    Array<Name> names;
    for (Engine::Brush* actor : targetList) {
        Name target = MapActors::GetCsgTarget(actor);
        bool known = false;
        for (const Name& name : names)
            known = known || name == target;
        if (!known)
            names.Add(target);
    }
    if (names.Count() == 0)
        return;

    // The actors a target may name: plain brush actors with a brush.
    HashMap<Name, Core::Object*> candidates;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* object = child.Get();
        if (!object || !MapActors::IsBrushActor(object) || !MapActors::GetCsgTarget(object).IsNull() ||
            MapActors::GetCsgType(object) != Engine::Brush::CSG_NONE)
            continue;
        int32_t brush = MapActors::GetBrushIndex(object);
        if (brush < 0)
            continue;
        if (brush >= brushes.Count()) {
            Log::Printf("warning: brush actor %s names no brush (%d); it cannot be a CSG target",
                        object->name.ToString().CStr(), int(brush));
            continue;
        }
        candidates.ValueAt(candidates.FindOrAdd(object->name)) = object;
    }
    for (const Name& name : names)
        if (candidates.Find(name) < 0)
            Log::Printf("invalid csg target: %s", name.ToString().CStr());

    for (const Name& name : names) {
        int32_t found = candidates.Find(name);
        if (found < 0)
            continue;
        Core::Object* target = candidates.ValueAt(found);
        BrushList members;
        for (Engine::Brush* actor : targetList)
            if (MapActors::GetCsgTarget(actor) == name)
                members.Add(actor);

        const int64_t savedInit = MapActors::GetInt(info, "csgWorldInit", 0);
        MapActors::SetInt(info, "csgWorldInit", int64_t(Engine::MapInfo::CSGWorldInit::Hollow));
        const int32_t b = MapActors::GetBrushIndex(target);
        Array<EdPoly> before = Brush(b).polys;
        BuildCsgWorld(false, &members);

        // The target keeps its patches; its other polys become the combined
        // shape (the world without its inward box).
        EdBrush& shape = Brush(b);
        Array<EdPoly> kept;
        for (const EdPoly& poly : shape.polys)
            if (poly.IsPatch())
                kept.Add(poly);
        const EdBrush& world = Brush(kWorldBrush);
        for (int32_t i = kWorldBoxPolys; i < world.polys.Count(); i++)
            kept.Add(world.polys[i]);
        shape.polys = std::move(kept);
        shape.UpdateBounds();
        shape.UpdateBoundsIfDirty();
        Geom::Vec3 centre = shape.bounds.Centre();
        shape.pivot = centre;
        if (shape.actor)
            MapActors::SetVec3(shape.actor.Get(), "origin", centre);
        MapActors::SetInt(info, "csgWorldInit", savedInit);
        MapOldCsgPolys(before, shape);
    }
    ResetCsgWorld();
}

void EdMap::MapOldCsgPolys(const Array<EdPoly>& oldPolys, EdBrush& brush)
{
    if (oldPolys.Count() == 0)
        return;
    Geom::AabbTree<int32_t> tree;
    for (int32_t i = 0; i < oldPolys.Count(); i++)
        if (!oldPolys[i].IsPatch())
            tree.AddItem(oldPolys[i].bounds, i);
    tree.Build(8);
    Array<int32_t> found;
    for (EdPoly& poly : brush.polys) {
        Geom::Box3 box = poly.bounds;
        box.Inflate(kOldPolyMatchSlack);
        found.Clear();
        tree.QueryBox(box, found);
        for (int32_t index : found) {
            const EdPoly& old = oldPolys[index];
            if (!SameShape(poly, old))
                continue;
            poly.lightmapIndex = old.lightmapIndex;
            for (int32_t v = 0; v < poly.verts.Count(); v++) {
                poly.verts[v].lightmapUv = old.verts[v].lightmapUv;
                poly.verts[v].tangent = old.verts[v].tangent;
                poly.verts[v].normal = old.verts[v].normal;
            }
        }
    }
}
