/*
 * Sets up an empty map document and holds its basic operations on materials, polygons, undo
 * groups, the busy flag and lightmap pages. The undo history's group calls are overridden here to
 * announce an edit and to validate the brushes. SetBusy marks the map for a background task, and
 * taskFinished, bound in the constructor, releases it.
 */
#include "editor/map/EdMap.h"
#include "Render/RenderResources.h"

#include "Core/Config/CVar.h"
#include "Core/Reflect/Serialize.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/resources/MaterialCache.h"
#include "engine/scripthost/ScriptReferences.h"
#include "editor/map/EdUndoActions.h"

void InstallEngineSerializeHooks(SerializeContext* context)
{
    if (EngineRoot* root = GetEngineRoot())
        BindScriptSerializationHooks(*root, *context);
}

static void FinishTask(EdMap* map) { map->ClearBusy(); }

EdMap::EdMap(Engine::MaterialCache* materials, Engine::ModelCache* models)
    : lastPaintTime(0), dragOffset{0, 0, 0}, gridSize(0.5f), viewDragOffset{0, 0, 0}, lightmapBaseCount(0),
      lightmapFallbackVariant(4), clearWorldLinks(false), busy(0),
      materialCache(materials), modelCache(models), bspBuildOptions{0, 0, 0}, lightmapBuilder(nullptr)
{
    SetLimit(kUndoLimit);
    // This becomes brush 0. The constructor uses brushes[1] further down, so the calls between
    // must have supplied it.
    brushes.Add(RefPtr<EdBrush>(new EdBrush));
    RecreateActorContainers(false);
    ResetCsgWorld();
    brushes[1]->UpdateBounds();
    taskFinished.Bind(this, &FinishTask);
}

EdMap::~EdMap()
{
    pendingActorEdits.Clear();
}

int32_t EdMap::FindOrAddMaterial(const String& name)
{
    int32_t found = materials.Find(name);
    if (found >= 0)
        return found;
    int32_t index = materials.FindOrAdd(name);
    // Name and material are set once, when the entry is new; without a cache the material is null.
    EdMaterialEntry& entry = materials.ValueAt(index);
    entry.name = name;
    entry.material = materialCache ? materialCache->FindOrCreateMaterial(name) : nullptr;
    return index;
}

bool EdMap::AddPoly(int32_t brush, const EdPoly& poly, bool ownGroup)
{
    // The unsigned compare also rejects negative indices: -1 becomes 4294967295.
    if (uint32_t(brush) >= uint32_t(brushes.Count()))
        return false;
    if (ownGroup)
        BeginUndoGroup(String::StringFromCStr("Add poly"));
    Add(new AddPolyAction(brush, poly));
    // If this closes the outermost group, the brushes are validated before AddPoly returns.
    if (ownGroup)
        EndUndoGroup();
    return true;
}

int64_t EdMap::CountVertices() const
{
    int64_t count = 0;
    for (const RefPtr<EdBrush>& brush : brushes)
        for (const EdPoly& poly : brush->polys)
            count += poly.verts.Count();
    return count;
}

bool EdMap::BeginGroup(const String& name)
{
    // Raised before the group opens, and for nested groups too.
    editBegins(name);
    return UndoHistory::BeginGroup(name);
}

bool EdMap::EndGroup()
{
    // Validation runs once, when the outermost group closes, so that its
    // purge and renumbering undo together with the edit.
    if (openGroup && IsOutermost())
        ValidateBrushes(true);
    return UndoHistory::EndGroup();
}

void EdMap::SetBusy()
{
    __atomic_exchange_n(&busy, 1, __ATOMIC_SEQ_CST);
    frozenSelectionBounds = selectionBounds;
}

bool EdMap::IsBusy() const { return __atomic_load_n(&busy, __ATOMIC_SEQ_CST) != 0; }

// Returns the previous value, so 1 means the map was busy until this call.
int32_t EdMap::ClearBusy() { return __atomic_exchange_n(&busy, 0, __ATOMIC_SEQ_CST); }

void EdMap::ClearLightmapAtlases()
{
    for (Array<Image::Bitmap>& pages : lightmapAtlases)
        pages.Clear();
    // Textures go with their pages: the upload fills only atlases without one, so a kept texture
    // would go on showing the old page.
    for (Array<RefPtr<RenderTexture>>& textures : lightmapTextures)
        textures.Clear();
    lightmapBaseCount = 0;
}
