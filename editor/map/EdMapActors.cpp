// The map's actors: adding actors and coronas, the map information object,
// brush actor links, hiding, poly visibility and resetting the map.
#include "Core/Config/CVar.h"
#include "Core/Reflect/ClassInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

// Keeps placed actors as children of one container and the map information object in a second one,
// and replaces both when the map is reset. New actors and property edits go through undo actions,
// while hide flags and brush links are written straight to the polys and actors. A replaced
// container has no serialisation hook and no map information, so the hooks must be bound again and
// the information object created after each replacement. Visibility combines a poly's own flags
// with the view settings, and the hidden counts build on that same test.
extern StringCVar cv_ed_default_player_class;

// The serialisation hook of the map's containers.
static void InstallContainerHooks(SerializeContext* context) { InstallEngineSerializeHooks(context); }

// Gives a null pointer when the registry creates nothing; the name is set only on a real object.
ObjectPtr<Core::Package> EdMap::NewContainer(const char* name)
{
    Core::Object* object = ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName));
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(object));
    if (package)
        package->name = Name::FromCStr(name);
    return package;
}

// The hook is stored in the container objects themselves, so this must run after both exist and
// again whenever they are replaced.
void EdMap::BindContainerHooks()
{
    mapContainer->contextHook = Delegate<void(SerializeContext*)>::FromFunctionPointer(&InstallContainerHooks);
    metaContainer->contextHook = mapContainer->contextHook;
}

// InitMapInfo finds the new object by searching metaContainer, so the creation has to come first.
void EdMap::CreateMapInfo()
{
    metaContainer->CreateObject(Name::FromCStr("Engine::MapInfo"), false);
    InitMapInfo();
}

// With withoutMapInfo set, the meta container stays empty and FindMapInfo returns null until an
// information object is put there.
void EdMap::RecreateActorContainers(bool withoutMapInfo)
{
    mapContainer = NewContainer("*map");
    metaContainer = NewContainer("*meta");
    BindContainerHooks();
    if (!withoutMapInfo)
        CreateMapInfo();
}

// The first matching child wins; the result is null without a container or a match.
Core::Object* EdMap::FindMapInfo() const
{
    if (!metaContainer)
        return nullptr;
    for (const ObjectPtr<Core::Object>& child : metaContainer->children)
        if (MapActors::IsMapInfo(child.Get()))
            return child.Get();
    return nullptr;
}

void EdMap::InitMapInfo()
{
    Core::Object* info = FindMapInfo();
    if (!info)
        return;
    // An empty setting leaves playerClass as the object was created.
    if (!cv_ed_default_player_class.value.IsEmpty())
        MapActors::SetName(info, "playerClass", Name::FromCStr(cv_ed_default_player_class.value.CStr()));
    MapActors::SetInt(info, "lightmapping.indirectModel", 1);
}

Core::Object* EdMap::AddActor(Name className, const Geom::Vec3& origin, bool deselectOthers)
{
    ObjectPtr<Core::Object> actor(ClassRegistry::CreateObject(className));
    if (!actor)
        return nullptr;
    // The name is made unique before the actor joins the container, so it cannot clash with a
    // child already there.
    actor->name = mapContainer->MakeUniqueName(className);
    MapActors::SetVec3(actor.Get(), "origin", origin);
    if (deselectOthers)
        mapContainer->ClearMarks();
    BeginUndoGroup(String::Printf("Add %s", className.ToString().CStr()));
    Add(new AddActorAction(actor.Get()));
    EndUndoGroup();
    // Set after the group has closed, so the selection mark is not an action of its own.
    actor->flags |= kSelectedBit;
    return actor.Get();
}

void EdMap::PlaceCoronas()
{
    FlushPendingEdits();
    // The keys are copied first, so the loop below does not depend on the selection while lights
    // are being added.
    Array<PolyKey> polys;
    for (int32_t i = 0; i < selection.Count(); i++)
        polys.Add(selection.KeyAt(i));
    RefreshSelection();
    BeginUndoGroup(String::StringFromCStr("Place coronas"));
    Name lightClass = Name::FromCStr("Engine::Light");
    for (const PolyKey& key : polys) {
        EdPoly& poly = Poly(key.first, key.second);
        if ((poly.flags & EdPoly::CsgLinked) || poly.IsPatch())
            continue;
        // Lifts the light 0.01 off the surface along the normal: a centre at z = 4 with normal (0,
        // 0, 1) gives z = 4.01.
        Geom::Vec3 position = poly.GetCenter() + poly.plane.n * 0.01f;
        ObjectPtr<Core::Object> light(ClassRegistry::CreateObject(lightClass));
        if (!light)
            continue;
        light->name = mapContainer->MakeUniqueName(lightClass);
        MapActors::SetVec3(light.Get(), "origin", position);
        // Each light is its own undo step: this group closes the open one.
        BeginUndoGroup(String::Printf("Add %s", "Engine::Light"));
        Add(new AddActorAction(light.Get()));
        EndUndoGroup();
        light->flags |= kSelectedBit;
        MapActors::SetFloat(light.Get(), "lightIntensity", 0.0f);
    }
    EndUndoGroup();
    NotifySelectionChanged();
}

// Brushes that no actor names keep the link they had, since nothing is cleared here. If two actors
// carry the same index, the later child wins.
void EdMap::RelinkBrushActors()
{
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        if (!MapActors::IsBrushActor(child.Get()))
            continue;
        int32_t index = MapActors::GetBrushIndex(child.Get());
        if (index >= 0 && index < brushes.Count())
            brushes[index]->actor = child.Get();
    }
}

// With unselected false the selected polys and actors are hidden, with true all the others. It
// only sets hide flags, so what was hidden before stays hidden.
void EdMap::HideSelection(bool unselected)
{
    FlushPendingEdits();
    for (int32_t b = 0; b < brushes.Count(); b++) {
        Array<EdPoly>& polys = brushes[b]->polys;
        for (int32_t p = 0; p < polys.Count(); p++)
            if (selection.Contains(PolyKey{b, p}) != unselected)
                polys[p].flags |= EdPoly::Hidden;
    }
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!MapActors::IsActor(actor))
            continue;
        bool selected = (actor->flags & kSelectedBit) != 0;
        if (selected != unselected)
            MapActors::SetEditorFlags(actor, MapActors::GetEditorFlags(actor) | MapActors::kEditorHidden);
    }
    RefreshSelection();
}

// The flags that generated light hint polygons carry, all of them.
static constexpr uint64_t kLightHintFlags = EdPoly::NoCollision | EdPoly::NoShadow | EdPoly::NoRaycast |
                                            EdPoly::NoVisRaycast | EdPoly::NoRender | EdPoly::AllowLightRaycast;

static bool IsGeneratedLightHint(const EdPoly& poly)
{
    // All the bits must be present; a poly with NoRender alone is no light hint.
    return (poly.flags & kLightHintFlags) == kLightHintFlags;
}

// What the designer hid. Generated light hints, which the views leave out
// unless "show auto light hints" is on, are the editor's own helpers: a map
// with light hints and nothing hidden counts no hidden polys.
void EdMap::CountHidden(int32_t& hiddenActors, int32_t& hiddenPolys)
{
    hiddenActors = 0;
    hiddenPolys = 0;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children)
        if (MapActors::IsActor(child.Get()) && (MapActors::GetEditorFlags(child.Get()) & MapActors::kEditorHidden))
            hiddenActors++;
    // A hint that only the view setting leaves out is not counted, but one that also carries
    // Hidden is. Other polys left out by showStructuralOnly count too.
    for (const RefPtr<EdBrush>& brush : brushes)
        for (const EdPoly& poly : brush->polys)
            if (!IsPolyVisible(poly) && ((poly.flags & EdPoly::Hidden) || !IsGeneratedLightHint(poly)))
                hiddenPolys++;
}

bool EdMap::IsPolyVisible(const EdPoly& poly) const
{
    if (poly.flags & EdPoly::Hidden)
        return false;
    // Light hints carry NoRender, so this drops them even when showAutoLightHints is on.
    if (settings.showStructuralOnly && (poly.flags & (EdPoly::Invisible | EdPoly::NoRender)))
        return false;
    if (!settings.showAutoLightHints && IsGeneratedLightHint(poly))
        return false;
    return true;
}

// Pending edits are flushed before the history is cleared, so none of them is left to enter it
// afterwards. Poly actions address their target by brush and poly index, so the history must be
// gone before the brushes are replaced.
void EdMap::DiscardDerivedState()
{
    FlushPendingEdits();
    RefreshSelection();
    UndoHistory::Clear(true);
    ClearLightmapAtlases();
    world.Clear();
    for (EdNavMesh& slot : navmeshSlots)
        slot.Clear();
}

void EdMap::Clear()
{
    // Both containers are made if missing, so that DiscardDerivedState runs with them present;
    // fresh ones replace them right after.
    if (!mapContainer)
        mapContainer = NewContainer("*map");
    if (!metaContainer)
        metaContainer = NewContainer("*meta");
    DiscardDerivedState();
    leakPath.Clear();
    mapContainer = NewContainer("*map");
    metaContainer = NewContainer("*meta");
    dynamicLightRecords.Clear();
    materials.Clear();
    dragOffset = { 0, 0, 0 };
    viewDragOffset = { 0, 0, 0 };
    brushes.Clear();
    // An empty map still has brush 0, with no actor linked by this method.
    brushes.Add(RefPtr<EdBrush>(new EdBrush));
    settings = EdMapSettings();
    gridSize = 0.5f;
    // The containers made above are new objects without hooks, and CreateMapInfo needs the new
    // metaContainer.
    BindContainerHooks();
    CreateMapInfo();
    ResetCsgWorld();
}

// Opens no undo group itself: without one already open, the action runs and is dropped at once,
// leaving nothing to undo. The result is true in every case.
bool EdMap::RecordPropertyChange(Core::Object* actor, Name path, const String& text)
{
    Add(new SetPropertyAction(actor, path, text));
    return true;
}

void EdMap::RecordArrayChange(Core::Object* actor, Name path, int32_t operation, int32_t index)
{
    // An operation other than insert, append or delete maps to -1 and records nothing.
    int32_t kind = operation == kArrayInsert   ? ArrayElementAction::InsertAt
                   : operation == kArrayAppend ? ArrayElementAction::Append
                   : operation == kArrayDelete ? ArrayElementAction::RemoveAt
                                               : -1;
    if (kind >= 0)
        Add(new ArrayElementAction(actor, path, kind, index));
}
