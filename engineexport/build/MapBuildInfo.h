// What the map build stages read of the map's information actor, with the
// defaults of a map that has none.
#pragma once

#include "editor/map/EdMap.h"
#include "engine/map/MapInfo.h"

// The map's information actor, or null when it has none (or one of another
// class).
inline const Engine::MapInfo* GetBuildMapInfo(const EdMap& map)
{
    Core::Object* info = map.FindMapInfo();
    if (!info || !info->IsA(Engine::MapInfo::StaticClass()))
        return nullptr;
    return static_cast<const Engine::MapInfo*>(info);
}

// The editor settings record of the information actor, or null.
inline const Engine::MapInfo::EditorVars* GetBuildEditorVars(const Engine::MapInfo* info)
{
    return info ? info->editor.target : nullptr;
}
