// Editor maps for the map benchmarks: an empty map that records undo steps
// with a small limit and ignores groups, in face-editing mode, and a helper
// that selects every poly of brush 0.
#pragma once

#include "editor/map/EdMap.h"

inline RefPtr<EdMap> NewBenchMap()
{
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    map->SetLimit(16);
    map->settings.ignoreGroups = true;
    map->settings.editMode = EdMapSettings::ModeEditFaces;
    return map;
}

inline void SelectBrushZero(EdMap& map)
{
    map.RefreshSelection();
    for (int32_t p = 0; p < map.Brush(0).polys.Count(); p++)
        map.SelectPoly(0, p, false, true);
    map.UpdateSelectionBounds();
}
