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
#include "engine/EngineServices.h"
#include "engine/MapInfo.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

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

    CoreStartup core;
    RefPtr<EdMap> map;
    Log::Callback logCallback = Log::Callback::FromFunctionPointer(&CollectLog);
    static inline std::vector<std::string> s_log;
};
