// A perspective map view on an editor map, without OpenGL: the 2D views'
// harness (engine classes, GUI context on a replaying device, both command
// buffers) with a MapView3D sized 400 x 300 at the root's top-left corner,
// and stand-ins for the script classes the view places.
#pragma once

#include "engine/map/NativeClassRegistration.h"
#include "Zembra2/views/MapView3D.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Zembra2/views/MapViewHarness.h"

class StandInWaypoint : public Engine::Actor {
public:
    static constexpr const char* kClassName = "Waypoint";
    int32_t waypointIndex = -1;
};

class StandInPrecachePoint : public Engine::Actor {
public:
    static constexpr const char* kClassName = "PrecachePoint";
};

inline ClassInfo* s_standInWaypointClass = nullptr;
inline ClassInfo* s_standInPrecacheClass = nullptr;

inline void DescribeStandInWaypoint(StandInWaypoint* w, ClassInfo* c)
{
    AddProperty(c, w, &w->waypointIndex, "waypointIndex", PropEditable);
}
inline void DescribeStandInPrecachePoint(StandInPrecachePoint*, ClassInfo*) {}

class MapView3DHarness : public MapViewHarness {
protected:
    void SetUp() override
    {
        MapViewHarness::SetUp();
        Engine::RegisterNativeClass<StandInWaypoint, &s_standInWaypointClass>(true, Engine::Actor::kClassName, 0,
                                                                              &DescribeStandInWaypoint);
        Engine::RegisterNativeClass<StandInPrecachePoint, &s_standInPrecacheClass>(
            true, Engine::Actor::kClassName, 0, &DescribeStandInPrecachePoint);
        view3d = new MapView3D(nullptr, nullptr);
        view3d->SetMap(map.Get());
        view3d->SetCommandBuffer(sceneBuffer.Get());
        gui->GetRoot()->AddChild(view3d, 0.0f, -1);
        view3d->rect.x = 0;
        view3d->rect.y = 0;
        view3d->SetSize(400, 300);
        view3d->OnRedrawViews = Delegate<void(bool)>::FromLambda([this](bool full) { redraws.push_back(full); });
        gui->showCursorHook = Delegate<bool(bool)>::FromLambda([this](bool show) {
            cursorShown.push_back(show);
            return true;
        });
    }
    void TearDown() override
    {
        map->Clear();
        view3d = nullptr;
        Engine::RegisterNativeClass<StandInPrecachePoint, &s_standInPrecacheClass>(false, nullptr, 0, nullptr);
        Engine::RegisterNativeClass<StandInWaypoint, &s_standInWaypointClass>(false, nullptr, 0, nullptr);
        MapViewHarness::TearDown();
    }

    std::vector<ReplayedDraw> Render3D() { return Render(view3d); }

    // Mouse look started as the user does it: the pointer over the view,
    // then a right press.
    void StartMouseLook()
    {
        gui->HandleInput(MousePosition(200, 150));
        gui->HandleInput(MouseButton(2, true));
        gui->HandleInput(MouseButton(2, false));
    }

    // A compiled world made by hand: the plane x = 0 with empty space in
    // front (one leaf of the zone) and solid space behind.
    BspLeaf& AddHalfSpaceWorld(int32_t zone)
    {
        BspNode root;
        root.plane = {{1, 0, 0}, 0};
        root.front = 1;
        root.back = -1;
        BspNode leafNode;
        leafNode.leaf = 0;
        map->world.nodes.Add(root);
        map->world.nodes.Add(leafNode);
        BspLeaf leaf;
        leaf.zone = zone;
        map->world.leafs.Add(leaf);
        return map->world.leafs.Last();
    }

    MapView3D* view3d = nullptr; // held by the root
    std::vector<bool> redraws;
    std::vector<bool> cursorShown;
};
