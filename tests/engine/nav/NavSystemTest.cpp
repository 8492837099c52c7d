#include "engine/nav/NavSystem.h"

#include "tests/Support/OracleProcess.h"

#include "engine/map/MapFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

using namespace Engine;
using Geom::Vec3;

TEST(NavSystem, SteeringTableFromMinus90To90)
{
    NavSystem nav;
    ASSERT_EQ(nav.steeringRotations.count, 19);
    for (int32_t i = 0; i < 19; i++) {
        const NavSteeringRotation& entry = nav.steeringRotations[i];
        EXPECT_FLOAT_EQ(entry.angle, -90.0f + 10.0f * float(i));
        // A turn about the vertical axis: forward goes to (cos, sin) of the
        // angle, or its mirror, and up stays up.
        Vec3 forward = { 1, 0, 0 };
        forward.MultiplyMat3(entry.rotation);
        float radians = entry.angle * 3.14159265f / 180.0f;
        EXPECT_NEAR(forward.x, std::cos(radians), 1e-5f) << entry.angle;
        EXPECT_NEAR(std::fabs(forward.y), std::fabs(std::sin(radians)), 1e-5f) << entry.angle;
        EXPECT_NEAR(forward.z, 0.0f, 1e-6f);
        Vec3 up = { 0, 0, 1 };
        up.MultiplyMat3(entry.rotation);
        EXPECT_NEAR(up.z, 1.0f, 1e-6f);
    }
    // The turns go one way round: -10 and 10 degrees mirror each other.
    Vec3 left = { 1, 0, 0 };
    left.MultiplyMat3(nav.steeringRotations[8].rotation);
    Vec3 right = { 1, 0, 0 };
    right.MultiplyMat3(nav.steeringRotations[10].rotation);
    EXPECT_NEAR(left.y, -right.y, 1e-6f);
    EXPECT_NE(left.y, 0.0f);
    const Geom::Mat3& middle = nav.steeringRotations[9].rotation;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(middle[r][c], r == c ? 1.0f : 0.0f, 1e-7f);
}

TEST(NavPath, AddPointDropsPointsWithinATenth)
{
    struct Case {
        Geom::Vec4 point;
        bool added;
    };
    NavPath path;
    const Case cases[] = {
        { { 0, 0, 0, 0 }, true },           // the first point always goes in
        { { 0.05f, 0.05f, 0, 0 }, false },  // closer than 0.1
        { { 0, 0, 0.125f, 0 }, true },      // farther: squared 0.015625
        { { 0, 0, 0.25f, 0 }, true },       // 0.125 from the last
        { { 0, 0.125f, 0.25f, 0 }, true },
        { { 0, 0.1875f, 0.25f, 0 }, false },  // squared 0.00390625
        { { 0, 0.125f, 0.25f, 7 }, false },   // same place, other fourth word
    };
    int32_t value = 0;
    for (const Case& c : cases) {
        int32_t before = path.points.count;
        path.AddPoint(c.point, value++);
        EXPECT_EQ(path.points.count - before, c.added ? 1 : 0) << value;
        EXPECT_EQ(path.values.count, path.points.count);
    }
    EXPECT_EQ(path.values[1], 2);
    // A point exactly 0.1 away (squared distance 0.01 in float) is dropped too.
    NavPath exact;
    exact.AddPoint({ 0, 0, 0, 0 }, 0);
    Geom::Vec4 tenth = { 0.06f, 0.08f, 0, 0 };
    ASSERT_EQ(tenth.x * tenth.x + tenth.y * tenth.y, 0.01f);
    exact.AddPoint(tenth, 1);
    EXPECT_EQ(exact.points.count, 1);
}

// Python's heapq moves a new item up past strictly greater parents only,
// as the open list must; items compare by key alone.
TEST(NavOpenList, PushMatchesPythonHeapq)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> key(0, 20);  // many equal keys
    std::ostringstream keys;
    NavOpenList list;
    for (uint32_t i = 0; i < 300; i++) {
        float k = float(key(rng)) * 0.5f;
        list.Push(k, i);
        keys << k << " ";
    }
    const char script[] = R"(
import heapq, sys
class Item:
    def __init__(self, key, value): self.key, self.value = key, value
    def __lt__(self, other): return self.key < other.key
heap = []
for i, k in enumerate(sys.argv[1:]):
    heapq.heappush(heap, Item(float(k), i))
print(' '.join(str(item.value) for item in heap))
)";
    std::istringstream out(OracleProcess::RunPython("open_list.py", script, keys.str()));
    std::vector<uint32_t> want;
    uint32_t v;
    while (out >> v)
        want.push_back(v);
    ASSERT_EQ(want.size(), size_t(list.entries.count));
    for (int32_t i = 0; i < list.entries.count; i++)
        ASSERT_EQ(list.entries[i].value, want[size_t(i)]) << i;

    NavOpenList equal;
    equal.Push(1.0f, 10);
    equal.Push(1.0f, 11);
    EXPECT_EQ(equal.entries[0].value, 10u);  // the earlier stays at the root
    equal.Push(0.5f, 12);
    EXPECT_EQ(equal.entries[0].value, 12u);
}

namespace {

MapNavMesh& AddMesh(MapFile& map, int32_t polys, std::vector<MapNavPolyGroup> ranges)
{
    MapNavMesh& mesh = map.navMeshes[map.navMeshes.Add(MapNavMesh())];
    for (int32_t i = 0; i < polys; i++) {
        MapNavPoly poly = {};
        poly.links = 0x30200 | uint32_t(i & 1);
        mesh.polys.Add(poly);
        mesh.polyState.Add(0xF0 | uint32_t(i & 1));
    }
    for (const MapNavPolyGroup& range : ranges)
        mesh.groups.Add(range);
    mesh.runtimeA.Add(1);
    mesh.runtimeB.Add(2);
    return mesh;
}

} // namespace

TEST(NavSystem, SetBrushBlockedFlipsBitZeroAndPostsPerMesh)
{
    MapFile map;
    AddMesh(map, 8, { { 0, 2, 1, 0 }, { 2, 3, 1, 0 } });
    AddMesh(map, 4, { { 1, 2, 1, 0 } });           // brush 1 lies outside this table
    AddMesh(map, 4, { { 0, 0, 1, 0 }, { 3, 9, 1, 0 } });  // a range running past the polys
    NavSystem nav;
    std::vector<Delegate<void()>> posted;
    nav.runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromLambda(
        [&posted](const Delegate<void()>& task) { posted.push_back(task); });

    nav.SetBrushBlocked(1, true);  // no map yet
    EXPECT_TRUE(posted.empty());
    nav.map = &map;
    nav.SetBrushBlocked(-1, true);
    nav.SetBrushBlocked(5, true);
    EXPECT_TRUE(posted.empty());

    nav.SetBrushBlocked(1, true);
    ASSERT_EQ(posted.size(), 2u);  // meshes 0 and 2
    for (int32_t i = 0; i < 8; i++) {
        bool inRange = i >= 2 && i < 5;
        uint32_t bit = inRange ? 1u : uint32_t(i & 1);
        EXPECT_EQ(map.navMeshes[0].polys[i].links, 0x30200u | bit) << i;
        EXPECT_EQ(map.navMeshes[0].polyState[i], 0xF0u | bit) << i;
    }
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(map.navMeshes[1].polys[i].links, 0x30200u | uint32_t(i & 1)) << i;
        EXPECT_EQ(map.navMeshes[2].polys[i].links & 1, i == 3 ? 1u : uint32_t(i & 1)) << i;
    }
    // The caches stay until the main thread runs the posted calls.
    EXPECT_EQ(map.navMeshes[0].runtimeA.count, 1);
    for (const Delegate<void()>& task : posted)
        task();
    EXPECT_EQ(map.navMeshes[0].runtimeA.count, 0);
    EXPECT_EQ(map.navMeshes[0].runtimeB.count, 0);
    EXPECT_EQ(map.navMeshes[1].runtimeA.count, 1);
    EXPECT_EQ(map.navMeshes[2].runtimeB.count, 0);

    posted.clear();
    nav.SetBrushBlocked(1, false);
    EXPECT_EQ(posted.size(), 2u);
    for (int32_t i = 2; i < 5; i++) {
        EXPECT_EQ(map.navMeshes[0].polys[i].links, 0x30200u) << i;
        EXPECT_EQ(map.navMeshes[0].polyState[i], 0xF0u) << i;
    }
}
