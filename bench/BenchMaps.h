// Editor maps for the map benchmarks: an empty map that records undo steps
// with a small limit and ignores groups, in face-editing mode, and a helper
// that selects every poly of brush 0, the generated maps of boxes, and
// MapMaker's generated maps (their benchmarks link MapScenes).
#pragma once

#include "editor/map/EdMap.h"
#include "tools/MapMaker/MapScenes.h"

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

// Boxes scattered over a square of the given half side, six faces each,
// added to brush 0 in one undo group. dress(poly, centre of its box) may
// set a face's fields before its bounds are taken and it is added.
template<class Dress>
inline void FillBoxMap(EdMap& map, int32_t polys, float half, Dress&& dress)
{
    uint32_t state = 7;
    auto next = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
    };
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int32_t k = 0; k < polys / 6; k++) {
        Geom::Vec3 a{next(-half, half), next(-half, half), next(-8, 8)};
        Geom::Vec3 b = a + Geom::Vec3{next(0.5f, 4), next(0.5f, 4), next(0.5f, 4)};
        const Geom::Vec3 faces[6][4] = {
            {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}},
            {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}},
            {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}},
            {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}},
            {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}},
            {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}}};
        Geom::Vec3 centre = (a + b) * 0.5f;
        for (const auto& face : faces) {
            EdPoly poly;
            poly.Build(4, face, EdPoly::kPlaneEpsilon);
            dress(poly, centre);
            poly.UpdateBounds();
            map.AddPoly(0, poly, false);
        }
    }
    map.EndUndoGroup();
}

inline void FillBoxMap(EdMap& map, int32_t polys, float half)
{
    FillBoxMap(map, polys, half, [](EdPoly&, const Geom::Vec3&) {});
}

// MapMaker's generated map of the given size, without lightmaps or with
// four pages of 2048 x 2048 (two bases of two).
inline RefPtr<EdMap> NewGeneratedMap(int32_t polys, bool pages)
{
    GeneratedMapOptions options;
    options.polys = polys;
    options.lightmapBases = pages ? 2 : 0;
    options.lightmapPages = pages ? 2 : 0;
    options.pageSize = 2048;
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    BuildGeneratedMap(*map, options);
    return map;
}
