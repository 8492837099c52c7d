/*
 * Builds the steering table, switches a brush's navigation polys between blocked and free, and
 * holds the small containers that path building and route search append to. Blocking writes the
 * flag bits immediately but hands the clearing of each mesh's cached arrays to the runOnMainThread
 * delegate, which the constructor binds to the application's queue.
 */
#include "engine/NavSystem.h"

#include "Geom/Quat.h"
#include "Core/Threads/MainThreadHooks.h"
#include "engine/MapFile.h"

namespace Engine {

// The application's main-thread queue (GameApplication::RunOnMainThread).
static void RunOnApplicationThread(const Delegate<void()>& task)
{
    MainThreadHooks::Post(task);
}

NavSystem::NavSystem()
{
    // Both ends are included, which gives 19 entries; steps of 10 are exact in float, so the last
    // one is exactly 90.
    for (float angle = -90.0f; angle <= 90.0f; angle += 10.0f)
        steeringRotations.Add({ Geom::Quat::FromAxisAngle(angle, { 0, 0, 1 }).ToMat3(), angle });
    runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromFunctionPointer(&RunOnApplicationThread);
}

void NavSystem::SetBrushBlocked(int32_t brushNavIndex, bool blocked)
{
    if (map == nullptr || brushNavIndex < 0)
        return;
    for (MapNavMesh& mesh : map->navMeshes) {
        if (brushNavIndex >= mesh.groups.count)
            continue;
        const MapNavPolyGroup& range = mesh.groups[brushNavIndex];
        // The range comes from the map file: polys outside the mesh are skipped.
        for (uint32_t i = 0; i < range.polyCount; i++) {
            // Added in 64 bits so that a large firstPoly cannot wrap: 0xFFFFFFFF + 1 stays past
            // the end instead of becoming poly 0.
            uint64_t poly = uint64_t(range.firstPoly) + i;
            if (poly >= uint64_t(mesh.polys.count))
                break;
            uint32_t& links = mesh.polys[int32_t(poly)].links;
            // Only bit 0 changes; the other link bits are kept.
            links = (links & ~1u) | uint32_t(blocked);
            if (poly < uint64_t(mesh.polyState.count)) {
                uint32_t& state = mesh.polyState[int32_t(poly)];
                state = (state & ~1u) | uint32_t(blocked);
            }
        }
        // The task holds the mesh's address, so the map's mesh array must stay in place until the
        // queue has run it.
        MapNavMesh* cached = &mesh;
        runOnMainThread(Delegate<void()>::FromLambda([cached] {
            cached->runtimeA.Clear();
            cached->runtimeB.Clear();
        }));
    }
}

void NavPath::AddPoint(const Geom::Vec4& point, int32_t value)
{
    if (points.count > 0) {
        const Geom::Vec4& last = points[points.count - 1];
        float dx = point.x - last.x;
        float dy = point.y - last.y;
        float dz = point.z - last.z;
        // The value is dropped along with the point, which keeps both arrays the same length.
        if (dx * dx + dy * dy + dz * dz <= 0.01f)
            return;
    }
    points.Add(point);
    values.Add(value);
}

void NavOpenList::Push(float key, uint32_t value)
{
    int32_t i = entries.Add({ key, value });
    // Pushing key 2 onto keys 3, 5 puts it at index 2; its parent, index 0, holds 3, so they swap
    // and 2 becomes the root.
    while (i > 0) {
        int32_t parent = (i - 1) / 2;
        if (!(entries[parent].key > entries[i].key))
            break;
        NavOpenEntry swap = entries[parent];
        entries[parent] = entries[i];
        entries[i] = swap;
        i = parent;
    }
}

} // namespace Engine
