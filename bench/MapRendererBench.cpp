// The map renderer's queries on a generated map of 50,000 leaves: leaf
// searches for actor-sized boxes through the BSP beside a full scan of the
// leaf array (the search large boxes use), zone lookups, and the leaf
// registration of 10,000 moving actors on 1, 2 and 4 job workers. Prints
// rates, their ratios and the load average.
#include "bench/LoadAverage.h"
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapFile.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/MaterialCache.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace Engine;

namespace {

// Splits cell recursively until one leaf remains per call and returns the index of the node it
// added. Each node is added before its children, so the root takes the first free slot. The leaf
// counts of the two halves add up to the caller's count (5 becomes 2 and 3), so the map gets
// exactly as many leaves as asked for.
int32_t Build(MapFile& map, std::mt19937& random, const Geom::Box3& cell, int32_t leaves)
{
    // Every link starts as uint32_t(-1). A leaf node later sets only leaf, a split node only
    // plane, front and back; whatever a node does not set keeps its starting value.
    int32_t node = map.bspNodes.Add(MapBspNode{ uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 0 });
    if (leaves <= 1) {
        MapLeaf leaf = {};
        // Must stay a valid index into the renderer's zones, which main sizes to one entry.
        leaf.zone = 0;
        leaf.bounds = cell;
        map.bspNodes[node].leaf = uint32_t(map.leafs.Add(leaf));
        return node;
    }
    Geom::Vec3 size = cell.maxv - cell.minv;
    // Cuts the longest side, with ties going to x and then y, so that cells do not degenerate into
    // thin slabs. The 32768 x 32768 x 2048 world is therefore cut along x first.
    int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
    // t runs from 0.4 to just under 0.6, so neither half becomes a sliver. A side from 0 to 32768
    // is cut between about 13107 and 19654.
    float t = 0.4f + 0.2f * float(random() % 1000) / 1000.0f;
    float split = cell.minv[axis] + size[axis] * t;
    Geom::Plane3 plane;
    plane.n = { 0, 0, 0 };
    plane.n[axis] = 1.0f;
    // With n along the axis, n * p + d is p[axis] - split: for a split at 16000, a point at 20000
    // gives +4000. The high half is thus the positive side, which is why it becomes front below.
    plane.d = -split;
    Geom::Box3 low = cell, high = cell;
    low.maxv[axis] = split;
    high.minv[axis] = split;
    // The recursion adds to map.bspNodes and may move its storage, so the children's indices go
    // into locals and the node is looked up again by index afterwards. Holding a reference to it
    // across these calls would be unsafe.
    int32_t lowNode = Build(map, random, low, leaves / 2);
    int32_t highNode = Build(map, random, high, leaves - leaves / 2);
    map.bspNodes[node].plane = uint32_t(map.planes.Add(plane));
    map.bspNodes[node].front = uint32_t(highNode);
    map.bspNodes[node].back = uint32_t(lowNode);
    return node;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 10,000 actors over 40 timed frames make 400,000 updates per measurement.
constexpr int32_t kMovingActors = 10000;
constexpr int32_t kMoveFrames = 40;

// Every actor takes a step of 8 units along its own heading each frame,
// updates its transform and registers its 48 x 48 x 56 box in the leaves it
// now touches, the actors split over the workers. Returns actor updates per ms; entries receives the
// leaf list entries at the end (the same for every worker count).
double RegistrationsPerMs(MapRenderer& renderer, int32_t workers, int64_t& entries)
{
    GetJobSystem()->Start(workers);
    // The fixed seed gives every worker count the same starts and headings, without which the
    // final leaf entries could not be compared.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(100, 32600), z(100, 1900), turn(0, 6.2831853f);
    std::vector<ObjectPtr<Actor>> actors;
    std::vector<Geom::Vec3> headings;
    for (int32_t i = 0; i < kMovingActors; i++) {
        ObjectPtr<Actor> actor(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(Actor::kClassName))));
        actor->renderInfo->localBox.minv = { -24, -24, -28 };
        actor->renderInfo->localBox.maxv = { 24, 24, 28 };
        actor->origin = { x(random), x(random), z(random) };
        float a = turn(random);
        headings.push_back({ 8 * std::cos(a), 8 * std::sin(a), 0 });
        actors.push_back(actor);
    }
    auto frame = [&](int32_t step) {
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t) {
            for (int32_t i = begin; i < end; i++) {
                Actor& actor = *actors[size_t(i)].Get();
                // Ten steps forward, then ten back, so an actor strays at most 80 units from its
                // start: with starts from 100 to 32600, x and y stay between about 20 and 32680.
                // Each index belongs to one range, so no two workers move the same actor, but
                // UpdateRenderTransform does run on several threads at once.
                actor.origin = actor.origin + headings[size_t(i)] * float(step % 20 < 10 ? 1 : -1);
                actor.UpdateRenderTransform();
            }
        }), kMovingActors, 64);
    };
    // An untimed frame first, so that the clock covers moves of actors that have already been
    // updated once, not their first update.
    frame(0);
    auto start = std::chrono::steady_clock::now();
    for (int32_t step = 1; step <= kMoveFrames; step++)
        frame(step);
    double seconds = Seconds(start);
    // Counted after the clock has stopped. An actor listed in three leaves counts three times.
    entries = 0;
    for (const LeafActorList& list : renderer.leafActors)
        entries += list.actors.count;
    actors.clear();  // dying actors leave their leaves
    return double(kMovingActors) * kMoveFrames / seconds / 1000.0;
}

} // namespace

int main()
{
    // The modules start in this order and are shut down in reverse at the end; the runtime is
    // created after the native classes are registered and destroyed before they are unregistered.
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    RegisterNativeClasses();
    Runtime::Create();
    {
        // The world object's map and renderer, where moving actors register.
        MapFile& map = GetRuntime()->map;
        std::mt19937 random(7);
        Geom::Box3 world;
        world.minv = { 0, 0, 0 };
        world.maxv = { 32768, 32768, 2048 };
        // 50,000 leaves under two-way splits add 99,999 nodes.
        Build(map, random, world, 50000);
        MapRenderer& renderer = GetRuntime()->renderState->mapRenderer;
        renderer.zones.Resize(1);
        // One actor list per leaf, so this has to follow Build, which fixes the leaf count, and
        // come before the first actor registers.
        renderer.leafActors.Resize(map.leafs.count);

        const int32_t kQueries = 20000;
        std::vector<Geom::Box3> boxes(kQueries);
        std::uniform_real_distribution<float> x(0, 32700), z(0, 1990);
        for (Geom::Box3& box : boxes) {
            // The largest corners stay inside the world: 32700 + 48 is below 32768, and 1990 + 56
            // is below 2048.
            box.minv = { x(random), x(random), z(random) };
            box.maxv = box.minv + Geom::Vec3{ 48, 48, 56 };
        }
        Array<int32_t> out;
        int64_t found = 0;
        auto start = std::chrono::steady_clock::now();
        for (const Geom::Box3& box : boxes) {
            renderer.FindLeavesInBox(box, out);
            // Relies on out holding only this box's leaves after the call; leftovers from earlier
            // boxes would inflate the average.
            found += out.count;
        }
        double walk = Seconds(start);
        // Each scan tests all 50,000 leaves, 25 million tests for 500 boxes, so far fewer boxes
        // are used than for the walk. The rates are per box and remain comparable; the totals
        // found and scanned are not.
        const int32_t kScans = 500;
        int64_t scanned = 0;
        start = std::chrono::steady_clock::now();
        for (int32_t q = 0; q < kScans; q++) {
            const Geom::Box3& box = boxes[size_t(q)];
            out.count = 0;
            for (int32_t i = 0; i < map.leafs.count; i++) {
                const Geom::Box3& b = map.leafs[i].bounds;
                // The comparisons are inclusive: a leaf that ends at x = 100 counts for a box that
                // starts at 100.
                if (b.minv.x <= box.maxv.x && box.minv.x <= b.maxv.x && b.minv.y <= box.maxv.y &&
                    box.minv.y <= b.maxv.y && b.minv.z <= box.maxv.z && box.minv.z <= b.maxv.z)
                    out.Add(i);
            }
            scanned += out.count;
        }
        double scan = Seconds(start);
        start = std::chrono::steady_clock::now();
        // Counting the null results puts each lookup's answer to use, and the sum is printed.
        int64_t zones = 0;
        for (const Geom::Box3& box : boxes)
            zones += renderer.FindZoneAt(box.minv) == nullptr;
        double zone = Seconds(start);

        double walkRate = kQueries / walk / 1000.0, scanRate = kScans / scan / 1000.0;
        std::printf("leaves %d, actor boxes 48 x 48 x 56, %.2f leaves per box\n", map.leafs.count,
                    double(found) / kQueries);
        std::printf("FindLeavesInBox (BSP walk): %.1f boxes per ms\n", walkRate);
        std::printf("full leaf scan:             %.3f boxes per ms (%lld leaves found)\n", scanRate,
                    (long long)scanned);
        std::printf("walk / scan ratio:          %.1f (goal at least 20)\n", walkRate / scanRate);
        std::printf("FindZoneAt:                 %.1f points per ms (%lld null)\n", kQueries / zone / 1000.0,
                    (long long)zones);

        std::printf("leaf registration, %d actors moving for %d frames:\n", kMovingActors, kMoveFrames);
        int64_t entries[3] = {};
        double one = RegistrationsPerMs(renderer, 1, entries[0]);
        double two = RegistrationsPerMs(renderer, 2, entries[1]);
        double four = RegistrationsPerMs(renderer, 4, entries[2]);
        std::printf("  1 worker:  %.1f actor updates per ms\n", one);
        std::printf("  2 workers: %.1f actor updates per ms (%.2fx)\n", two, two / one);
        std::printf("  4 workers: %.1f actor updates per ms (%.2fx)\n", four, four / one);
        std::printf("  leaf entries at the end: %lld, %lld, %lld%s\n", (long long)entries[0], (long long)entries[1],
                    (long long)entries[2],
                    entries[0] == entries[1] && entries[1] == entries[2] ? " (equal)" : " (DIFFER)");
        PrintLoadAverage();
    }
    Runtime::Destroy();
    UnregisterNativeClasses();
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return 0;
}
