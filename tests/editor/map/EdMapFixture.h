// An editor map with Core, Geom and Image up and the engine classes registered, so that its
// containers, map information and actors are made by class name as in the
// editor. No material cache: polygons get material entries without a
// material.
#pragma once

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "tests/Support/CoreStartup.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

class EdMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
        s_log.clear();
        Log::AddCallback(logCallback);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
    }
    void TearDown() override
    {
        map = nullptr;
        Log::RemoveCallback(logCallback);
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
    }

    static void CollectLog(int32_t, const String& message) { s_log.push_back(message.CStr()); }
    static int CountLogged(const std::string& text)
    {
        int count = 0;
        for (const std::string& line : s_log)
            if (line.find(text) != std::string::npos)
                count++;
        return count;
    }

    // A square in the plane z, corners (x, y) .. (x + size, y + size), wound
    // so that its normal points up.
    static EdPoly MakeSquare(float x, float y, float z, float size)
    {
        Geom::Vec3 points[4] = { { x, y, z }, { x, y + size, z }, { x + size, y + size, z }, { x + size, y, z } };
        EdPoly poly;
        poly.Build(4, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        return poly;
    }

    // Adds polys to a brush in one undo group.
    void AddSquares(int32_t brush, int count, float step)
    {
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (int i = 0; i < count; i++)
            map->AddPoly(brush, MakeSquare(float(i) * step, 0, 0, 1), false);
        map->EndUndoGroup();
    }

    // Empty brushes up to index last, in one undo group.
    void AddBrushesUpTo(int32_t last)
    {
        map->BeginUndoGroup(String::StringFromCStr("Paste"));
        while (map->brushes.Count() <= last)
            map->Add(new AddEmptyBrushAction);
        map->EndUndoGroup();
    }

    // Adds the polys to brush 0 in one undo group and selects them in order.
    void AddAndSelect(const std::vector<EdPoly>& polys)
    {
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        int32_t first = map->Brush(0).polys.Count();
        for (const EdPoly& poly : polys)
            map->AddPoly(0, poly, false);
        map->EndUndoGroup();
        for (int32_t p = first; p < map->Brush(0).polys.Count(); p++)
            map->SelectPoly(0, p, false);
    }

    // A new actor of the class in "*map", through the map's own undo step.
    Core::Object* AddActor(const char* className, const Geom::Vec3& origin = { 0, 0, 0 })
    {
        return map->AddActor(Name::FromCStr(className), origin, false);
    }

    CoreStartup core;
    RefPtr<EdMap> map;
    Log::Callback logCallback = Log::Callback::FromFunctionPointer(&CollectLog);
    static inline std::vector<std::string> s_log;
};


// Field-by-field equality of two polygons as the map's history must keep
// them (the fragment cache is derived data and left out).
inline ::testing::AssertionResult SamePoly(const EdPoly& a, const EdPoly& b)
{
    auto same3 = [](const Geom::Vec3& x, const Geom::Vec3& y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    if (a.groupId != b.groupId || a.materialIndex != b.materialIndex || a.lightmapIndex != b.lightmapIndex ||
        a.linkBrush != b.linkBrush || a.linkPoly != b.linkPoly || a.tag != b.tag || a.patchWidth != b.patchWidth ||
        a.flags != b.flags || a.tessWidth != b.tessWidth || a.chainId != b.chainId || a.item != b.item)
        return ::testing::AssertionFailure() << "attributes differ";
    if (!same3(a.plane.n, b.plane.n) || std::memcmp(&a.plane.d, &b.plane.d, 4) != 0 ||
        !same3(a.bounds.minv, b.bounds.minv) || !same3(a.bounds.maxv, b.bounds.maxv))
        return ::testing::AssertionFailure() << "plane or bounds differ";
    if (!same3(a.texOrigin, b.texOrigin) || !same3(a.texU, b.texU) || !same3(a.texV, b.texV))
        return ::testing::AssertionFailure() << "texture axes differ";
    if (a.verts.Count() != b.verts.Count() || a.tessVerts.Count() != b.tessVerts.Count())
        return ::testing::AssertionFailure() << "vertex counts differ";
    // The record's fields end before its trailing padding, whose bytes a
    // copy need not keep.
    constexpr size_t kVertexBytes = offsetof(EdPolyVertex, weightB) + sizeof(uint16_t);
    static_assert(kVertexBytes <= sizeof(EdPolyVertex));
    for (int32_t i = 0; i < a.verts.Count(); i++)
        if (std::memcmp(&a.verts[i], &b.verts[i], kVertexBytes) != 0)
            return ::testing::AssertionFailure() << "vertex " << i << " differs";
    for (int32_t i = 0; i < a.tessVerts.Count(); i++)
        if (std::memcmp(&a.tessVerts[i], &b.tessVerts[i], kVertexBytes) != 0)
            return ::testing::AssertionFailure() << "tessellation vertex " << i << " differs";
    return ::testing::AssertionSuccess();
}
