// Rooms cut into an editor map's solid world as the editor's CSG brush
// action cuts them, for the tests that run the map builds and exports.
#pragma once

#include "editor/map/EdMap.h"

#include <gtest/gtest.h>

// Brush actor operation of a room cut into the solid world.
constexpr int32_t kRoomCsgSubtract = 5;

// A CSG brush subtracting the box lo..hi, its faces structural; false when
// the map refused the brush.
inline bool CutRoomBox(EdMap& map, const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    EdBrush scratch;
    map.AddBoxPolys(scratch, (hi - lo) * 0.5f, (lo + hi) * 0.5f, String(), 0);
    map.ClearPolySelection();
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    int32_t first = map.Brush(0).polys.Count();
    for (EdPoly& face : scratch.polys) {
        face.flags |= EdPoly::Structural;
        map.AddPoly(0, face, false);
    }
    map.EndUndoGroup();
    for (int32_t p = first; p < map.Brush(0).polys.Count(); p++)
        map.SelectPoly(0, p, false);
    return map.MakeCsgBrush(true, kRoomCsgSubtract, map.selection, -1, false, 1, false, false);
}

// A small L-shaped room: several leafs and portals, and a quick bake.
inline void CutLRoom(EdMap& map)
{
    ASSERT_TRUE(CutRoomBox(map, {0, 0, 0}, {16, 8, 8}));
    ASSERT_TRUE(CutRoomBox(map, {0, 8, 0}, {8, 16, 8}));
}
