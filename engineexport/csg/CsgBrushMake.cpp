// CSG brushes out of loose polys: a new brush with an Engine::Brush actor
// that carries the operation, world copies of its polys linked back to it,
// and the boolean operation on the world, all in one undo group. The world
// build runs the same steps on existing brushes, one world brush per thread.
// Plain brush actors (movers) are made here too; they stay out of the world.
#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

// Brush actor operations (the actor's "csgType").
static constexpr int32_t kCsgAdd = 2;
static constexpr int32_t kCsgAddSemisolid = 3;
static constexpr int32_t kCsgAddNonsolid = 4;
static constexpr int32_t kCsgSubtract = 5;

static EdMap::CsgMode ModeOf(int32_t operation, bool carve)
{
    switch (operation) {
    case kCsgAddSemisolid:
        return EdMap::CsgMode::AddSemisolid;
    case kCsgAddNonsolid:
        return EdMap::CsgMode::AddNonsolid;
    case kCsgSubtract:
        return carve ? EdMap::CsgMode::Carve : EdMap::CsgMode::Subtract;
    default:
        return EdMap::CsgMode::Add;
    }
}

static Name BrushClassName() { return Name::FromCStr("Engine::Brush"); }

bool EdMap::MakeCsgBrush(bool deleteSource, int32_t operation, HashSet<PolyKey>& polys, int32_t brushIndex, bool batch,
                         int32_t worldBrush, bool carve, bool noCsg)
{
    if (polys.Count() == 0 || uint32_t(worldBrush) >= uint32_t(brushes.Count()))
        return false;
    bool newBrush = brushIndex < 0;
    if (!newBrush && brushIndex >= brushes.Count())
        return false;
    // The actor is made before anything is recorded, so that a failure
    // leaves no brush without its actor behind.
    ObjectPtr<Core::Object> actor;
    if (newBrush) {
        actor = ObjectPtr<Core::Object>(ClassRegistry::CreateObject(BrushClassName()));
        if (!actor)
            return false;
    }
    if (newBrush) {
        if (operation == kCsgAdd || operation == kCsgSubtract)
            settings.bspRebuildPending = true;
        // Nested, so that the deletion of the sources below joins this
        // group: the user made one brush and undoes it in one step.
        BeginNestedGroup(String::StringFromCStr("CSG brush"));
    }
    CsgMode mode = ModeOf(operation, carve);
    if (newBrush) {
        RefPtr<EdBrush> made(new EdBrush);
        made->flags |= (uint32_t(operation) << EdBrush::CsgOperationShift) | EdBrush::CsgBrush;
        Add(new AddBrushAction(made.Get()));
        brushIndex = brushes.Count() - 1;
    }
    EdBrush& brush = Brush(brushIndex);

    // The copies are taken first: appending to the world brush may move the
    // polys of the set when it is the world brush itself.
    Array<EdPoly> copies;
    Array<int32_t> sourcePolys;
    for (int32_t i = 0; i < polys.Count(); i++) {
        const PolyKey& key = polys.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& source = Poly(key.first, key.second);
        if (source.flags & EdPoly::CsgLinked)
            continue;
        copies.Add(source);
        sourcePolys.Add(key.second);
    }
    HashSet<PolyKey> worldCopies;
    for (int32_t i = 0; i < copies.Count(); i++) {
        EdPoly& copy = copies[i];
        copy.flags &= ~EdPoly::CsgLinked;
        copy.groupId = -1;
        copy.lightmapIndex = -1;
        copy.linkBrush = -1;
        copy.linkPoly = -1;
        int32_t linkPoly = sourcePolys[i];
        if (newBrush) {
            linkPoly = brush.polys.Count();
            brush.polys.Add(copy);
        }
        copy.linkBrush = brushIndex;
        copy.linkPoly = linkPoly;
        copy.flags |= EdPoly::CsgLinked;
        EdBrush& world = Brush(worldBrush);
        worldCopies.Insert(PolyKey{ worldBrush, world.polys.Count() });
        if (newBrush)
            Add(new AddPolyAction(worldBrush, copy));
        else
            world.polys.Add(std::move(copy));
    }

    if (newBrush) {
        brush.UpdateBounds();
        brush.UpdateBoundsIfDirty();
        actor->name = mapContainer->MakeUniqueName(BrushClassName());
        MapActors::SetInt(actor.Get(), "mapBrush", brushIndex);
        MapActors::SetInt(actor.Get(), "csgType", operation);
        brush.actor = actor;
    }
    if (!noCsg)
        ApplyCsg(mode, worldCopies, worldBrush, false, batch);
    if (mode == CsgMode::Carve) {
        EdBrush& world = Brush(worldBrush);
        for (int32_t i = 0; i < worldCopies.Count(); i++) {
            int32_t p = worldCopies.KeyAt(i).second;
            if (p < world.polys.Count())
                world.polys[p].Clear();
        }
    }
    if (newBrush) {
        Add(new AddActorAction(actor.Get()));
        if (deleteSource)
            DeleteSelectedPolys();
        EndNestedGroup();
        UpdateSelectionBounds();
    }
    return true;
}

bool EdMap::AddCsgBrush(int32_t operation, HashSet<PolyKey>& polys)
{
    return MakeCsgBrush(false, operation, polys, -1, false, 1, false, true);
}

void EdMap::AddBrushActor(bool deleteSource, Name className)
{
    // The actor is made before the brush so that a class that cannot be
    // created leaves the map as it was.
    ObjectPtr<Core::Object> actor(ClassRegistry::CreateObject(className));
    if (!actor) {
        Log::Printf("error: cannot create a brush actor of class %s", className.ToString().CStr());
        return;
    }
    int32_t index = AddBrush();
    BeginUndoGroup(String::Printf("Add %s", className.ToString().CStr()));
    Geom::Vec3 centre = GetSelectionBounds().Centre();
    EdBrush& brush = Brush(index);
    brush.pivot = centre;
    for (int32_t i = 0; i < selection.Count(); i++) {
        const PolyKey& key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly copy(Poly(key.first, key.second));
        copy.linkBrush = -1;
        copy.linkPoly = -1;
        Add(new AddPolyAction(index, copy));
    }
    brush.actor = actor;
    MapActors::SetVec3(actor.Get(), "origin", centre);
    actor->name = mapContainer->MakeUniqueName(className);
    MapActors::SetInt(actor.Get(), "mapBrush", index);
    mapContainer->ClearMarks();
    Add(new AddActorAction(actor.Get()));
    if (deleteSource)
        DeleteSelectedPolys();
    EndUndoGroup();
    if (deleteSource)
        UpdateSelectionBounds();
}
