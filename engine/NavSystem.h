// The navigation system's parts that the world object owns: the table of
// steering rotations that navigation agents turn their heading by to probe
// side directions, the path-point list the funnel fills, the open list the
// route search pushes to, and the switch that blocks or frees a brush's
// navigation polys (a door, a moving platform) on every navigation mesh.
//
// Threads: the main thread owns it. SetBrushBlocked changes the flag words
// at once on the calling thread and empties the meshes' cached arrays later
// on the main thread, so route queries there never see a cache emptied
// under them.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace Engine {

class MapFile;

struct NavSteeringRotation {
    Geom::Mat3 rotation;   // about the vertical axis
    float angle;           // degrees
};

class NavSystem {
public:
    // No map; the steering table from -90 to 90 degrees in steps of 10.
    NavSystem();
    NavSystem(const NavSystem&) = delete;
    NavSystem& operator=(const NavSystem&) = delete;

    // Sets or clears bit 0 of both flag words (the poly's link word and its
    // run-time state) of every poly of the brush's range, on every mesh whose
    // range table holds the brush's navigation index, and posts one call per
    // such mesh that empties its cached arrays.
    void SetBrushBlocked(int32_t brushNavIndex, bool blocked);

    MapFile* map = nullptr;
    Array<NavSteeringRotation> steeringRotations;
    // Queues a task on the main thread: the application's main-thread queue
    // (through Core's post hook, which drops it while no application runs).
    Delegate<void(const Delegate<void()>& task)> runOnMainThread;
};

// A funnel's path: points and one value per point.
struct NavPath {
    // Appends the point and its value unless it lies within 0.1 units of the
    // last point (squared distance at most 0.01).
    void AddPoint(const Geom::Vec4& point, int32_t value);

    Array<Geom::Vec4> points;   // position and a fourth word
    Array<int32_t> values;
};

struct NavOpenEntry {
    float key;
    uint32_t value;
};

// The route search's open list: a binary min-heap on key. An entry rises
// only past strictly greater keys, so of equal keys the earlier one stays
// nearer the root.
struct NavOpenList {
    void Push(float key, uint32_t value);

    Array<NavOpenEntry> entries;
};

} // namespace Engine
