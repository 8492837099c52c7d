// The map's part of a script reload: its actor containers saved into memory
// before the engine's script classes are replaced, fresh containers while
// they are, and the saved objects loaded back afterwards, now made of the
// new classes.
#include "Core/Diag/Log.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

bool EdMap::ParkContainers()
{
    if (!mapContainer || !metaContainer)
        return false;
    OwnPtr<EdScriptReloadSnapshot> snapshot(new EdScriptReloadSnapshot);
    snapshot->mapStream = RefPtr<MemoryStream>(new MemoryStream());
    snapshot->metaStream = RefPtr<MemoryStream>(new MemoryStream());
    if (!Core::Package::Save(mapContainer.Get(), snapshot->mapStream.Get(), false, false) ||
        !Core::Package::Save(metaContainer.Get(), snapshot->metaStream.Get(), false, false))
        return false;
    snapshot->mapStream->Seek(0, 0);
    snapshot->metaStream->Seek(0, 0);
    scriptReloadSnapshot = static_cast<OwnPtr<EdScriptReloadSnapshot>&&>(snapshot);
    return true;
}

void EdMap::ResetPackages(bool withDefaults)
{
    // Brushes and pending drags hold the old actors: they go with them.
    for (const RefPtr<EdBrush>& brush : brushes)
        brush->actor = nullptr;
    pendingActorEdits.Clear();
    RecreateActorContainers(!withDefaults);
}

bool EdMap::LoadParkedContainers()
{
    if (!scriptReloadSnapshot)
        return false;
    // Each load reads from the start, so a failed reload can be retried.
    scriptReloadSnapshot->mapStream->Seek(0, 0);
    scriptReloadSnapshot->metaStream->Seek(0, 0);
    bool ok = Core::Package::Load(mapContainer.Get(), scriptReloadSnapshot->mapStream.Get()) &&
              Core::Package::Load(metaContainer.Get(), scriptReloadSnapshot->metaStream.Get());
    mapContainer->name = Name::FromCStr("*map");
    metaContainer->name = Name::FromCStr("*meta");
    return ok;
}

void EdMap::RelinkObjects()
{
    for (const RefPtr<EdBrush>& brush : brushes)
        brush->actor = nullptr;
    RelinkBrushActors();
}
