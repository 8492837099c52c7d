// Region queries on the collision world's bounding-box trees (boxes, spheres
// and frustums against a brute-force pass over every box), keeping the actor
// tree current as actors leave or move, and the line-of-sight search.
#include "engine/collision/MapTrace.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/ThreadRandom.h"

#include "Geom/Plane.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Frustum;
using Geom::Mat4;
using Geom::Vec3;

namespace {

using MapTraceQueriesTest = EngineClassesFixture;

Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

// Brute-force tests over a box's eight corners, written apart from the
// tree's own corner choice.
bool CornersOutsidePlane(const Geom::Plane3& plane, const Box3& box)
{
    for (int k = 0; k < 8; k++)
        if (plane.Distance(box.Corner(k)) <= 0)
            return false;
    return true;
}

bool CornersInsidePlane(const Geom::Plane3& plane, const Box3& box)
{
    for (int k = 0; k < 8; k++)
        if (!(plane.Distance(box.Corner(k)) < 0))
            return false;
    return true;
}

bool Overlap(const Box3& a, const Box3& b)
{
    return a.minv.x <= b.maxv.x && b.minv.x <= a.maxv.x && a.minv.y <= b.maxv.y && b.minv.y <= a.maxv.y &&
           a.minv.z <= b.maxv.z && b.minv.z <= a.maxv.z;
}

float SphereGap(const Box3& box, const Vec3& c)
{
    float sum = 0;
    for (int axis = 0; axis < 3; axis++) {
        float lo = box.minv[axis], hi = box.maxv[axis], v = c[axis];
        float e = std::max({ lo - v, 0.0f, v - hi });
        sum += e * e;
    }
    return sum;
}

bool FrustumMayTouch(const Frustum& f, const Box3& box)
{
    if (!Overlap(box, f.bounds))
        return false;
    for (int i = 0; i < f.planeCount; i++)
        if (CornersOutsidePlane(f.planes[i], box))
            return false;
    return true;
}

bool FrustumHolds(const Frustum& f, const Box3& box)
{
    for (int i = 0; i < f.planeCount; i++)
        if (!CornersInsidePlane(f.planes[i], box))
            return false;
    return true;
}

// A random scene of small boxes, one per fake actor pointer, in a tree like
// the engine's.
struct BoxScene {
    MapTrace trace;
    std::vector<Box3> boxes;
    std::vector<Actor*> actors;

    explicit BoxScene(uint32_t seed, int32_t count)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(-50, 50);
        std::uniform_real_distribution<float> size(0.1f, 4.0f);
        Array<Actor*> items;
        Array<Box3> itemBoxes;
        for (int32_t i = 0; i < count; i++) {
            Vec3 a = { pos(rng), pos(rng), pos(rng) };
            Box3 box = MakeBox(a, a + Vec3{ size(rng), size(rng), size(rng) });
            Actor* actor = reinterpret_cast<Actor*>(uintptr_t(0x1000 + 16 * i));
            boxes.push_back(box);
            actors.push_back(actor);
            items.Add(actor);
            itemBoxes.Add(box);
        }
        // Fake pointers: build the tree directly, as BuildActorTree would
        // without touching the actors.
        for (int32_t i = 0; i < items.count; i++)
            trace.actorTree.AddItem(itemBoxes[i], items[i]);
        trace.actorTree.Build(4);
    }

    int32_t IndexOf(const Actor* a) const
    {
        return int32_t((uintptr_t(a) - 0x1000) / 16);
    }
};

std::set<int32_t> Indices(const BoxScene& scene, const Array<Actor*>& found)
{
    std::set<int32_t> out;
    for (Actor* a : found) {
        EXPECT_NE(a, nullptr);
        EXPECT_TRUE(out.insert(scene.IndexOf(a)).second) << "returned twice: " << scene.IndexOf(a);
    }
    return out;
}

Frustum ViewFrustum(const Vec3& eye, const Vec3& forward, float fov, float reach)
{
    Vec3 up = std::fabs(forward.z) > 0.9f ? Vec3{ 1, 0, 0 } : Vec3{ 0, 0, 1 };
    Mat4 camera = Mat4::FromMat3(Geom::Mat3::FromForwardUp(forward, up));
    camera.SetTranslation(eye);
    const Mat4 axes = { { { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } } };
    Mat4 m = Mat4::Multiply(Mat4::Multiply(camera.InverseAffine(), axes),
                            Mat4::Perspective(fov, 1.0f, 0.1f, reach, 1.0f));
    Frustum f;
    f.SetFromViewProjection(m);
    return f;
}

} // namespace

// Random boxes, spheres and view frustums (with and without a bounding
// sphere) against every box: nothing that touches is missed, nothing is
// returned twice, and what is returned touches the volume (a sphere may add
// boxes of a subtree whose extreme corners lie in it, which stay within the
// sphere's bounding cube).
TEST(MapTraceQueries, RegionQueriesMatchBruteForce)
{
    for (uint32_t seed : { 1u, 2u, 3u }) {
        BoxScene scene(seed, 700);
        std::mt19937 rng(seed * 77);
        std::uniform_real_distribution<float> pos(-60, 60);
        std::uniform_real_distribution<float> unit(-1, 1);
        std::uniform_real_distribution<float> extent(1, 40);
        for (int q = 0; q < 40; q++) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " query " << q);
            Array<Actor*> found;

            Vec3 a = { pos(rng), pos(rng), pos(rng) };
            Box3 box = MakeBox(a, a + Vec3{ extent(rng), extent(rng), extent(rng) });
            scene.trace.QueryActorsInBox(box, found, nullptr);
            std::set<int32_t> got = Indices(scene, found);
            for (int32_t i = 0; i < int32_t(scene.boxes.size()); i++)
                EXPECT_EQ(got.count(i) == 1, Overlap(scene.boxes[i], box)) << "box query, item " << i;

            QuerySphere sphere = { { pos(rng), pos(rng), pos(rng) }, extent(rng) };
            scene.trace.QueryActorsInSphere(sphere, found, nullptr);
            got = Indices(scene, found);
            Box3 cube = MakeBox(sphere.centre - Vec3{ 1, 1, 1 } * sphere.radius,
                                sphere.centre + Vec3{ 1, 1, 1 } * sphere.radius);
            for (int32_t i = 0; i < int32_t(scene.boxes.size()); i++) {
                bool touches = SphereGap(scene.boxes[i], sphere.centre) <= sphere.radius * sphere.radius;
                if (touches) {
                    EXPECT_EQ(got.count(i), 1u) << "sphere query missed " << i;
                } else if (got.count(i)) {
                    EXPECT_TRUE(Overlap(scene.boxes[i], cube)) << "sphere query, far item " << i;
                }
            }

            Vec3 forward = { unit(rng), unit(rng), unit(rng) };
            forward = forward * (1.0f / std::sqrt(Geom::Dot(forward, forward)));
            Frustum frustum = ViewFrustum({ pos(rng), pos(rng), pos(rng) }, forward, 30 + 90 * (unit(rng) + 1) / 2,
                                          extent(rng) * 2);
            bool withSphere = q % 2 == 1;
            if (withSphere)
                frustum.SetSphere(frustum.corners[0], extent(rng));
            scene.trace.QueryActorsInFrustum(frustum, found, nullptr);
            got = Indices(scene, found);
            for (int32_t i = 0; i < int32_t(scene.boxes.size()); i++) {
                const Box3& b = scene.boxes[i];
                bool mayTouch = FrustumMayTouch(frustum, b) &&
                                !(withSphere && SphereGap(b, frustum.sphereCentre) > frustum.sphereRadiusSquared);
                if (!withSphere) {
                    EXPECT_EQ(got.count(i) == 1, mayTouch) << "frustum query, item " << i;
                } else if (mayTouch) {
                    EXPECT_EQ(got.count(i), 1u) << "frustum query missed " << i;
                } else if (got.count(i)) {
                    EXPECT_TRUE(FrustumHolds(frustum, b)) << "frustum query, far item " << i;
                }
            }
        }
    }
}

// An empty tree and a tree of one item (the root holds it).
TEST(MapTraceQueries, EmptyTreeAndSingleItemRoot)
{
    MapTrace trace;
    Array<Actor*> found;
    found.Add(nullptr);
    EXPECT_EQ(trace.QueryActorsInBox(MakeBox({ -1e9f, -1e9f, -1e9f }, { 1e9f, 1e9f, 1e9f }), found, nullptr), 0);
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 1e9f }, found, nullptr), 0);
    EXPECT_EQ(trace.QueryActorsInFrustum(ViewFrustum({ 0, 0, 0 }, { 1, 0, 0 }, 90, 100), found, nullptr), 0);
    trace.RemoveActor(0);
    trace.RefitActor(0, MakeBox({ 0, 0, 0 }, { 1, 1, 1 }));

    Actor* only = reinterpret_cast<Actor*>(uintptr_t(0x40));
    trace.actorTree.AddItem(MakeBox({ 10, -1, -1 }, { 12, 1, 1 }), only);
    trace.actorTree.Build(4);
    Frustum ahead = ViewFrustum({ 0, 0, 0 }, { 1, 0, 0 }, 90, 100);
    Frustum behind = ViewFrustum({ 0, 0, 0 }, { -1, 0, 0 }, 90, 100);
    EXPECT_EQ(trace.QueryActorsInFrustum(ahead, found, nullptr), 1);
    EXPECT_EQ(trace.QueryActorsInFrustum(behind, found, nullptr), 0);
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 10.0f }, found, nullptr), 1);  // touching counts
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 9.9f }, found, nullptr), 0);
    EXPECT_EQ(trace.QueryActorsInFrustum(ahead, found, only), 0);
}

// Removed actors and the left-out actor never come back, whichever query
// finds them and however the tree copies a whole subtree; the node keeps its
// box. Refitting grows the leaf and its ancestors, and a box the leaf
// already holds changes nothing.
TEST(MapTraceQueries, RemoveAndRefitKeepTheTreeTrue)
{
    BoxScene scene(9, 300);
    MapTrace& trace = scene.trace;
    Box3 all = MakeBox({ -100, -100, -100 }, { 100, 100, 100 });
    Array<Actor*> found;
    ASSERT_EQ(trace.QueryActorsInBox(all, found, nullptr), 300);

    std::set<int32_t> removed;
    for (int32_t leaf : { 0, 7, 150, 299 }) {
        ASSERT_EQ(trace.actorTree.nodes[leaf].item, leaf);  // leaf i holds item i
        removed.insert(scene.IndexOf(trace.actorTree.items[leaf]));
        Box3 kept = trace.actorTree.nodes[leaf].box;
        trace.RemoveActor(leaf);
        EXPECT_EQ(trace.actorTree.nodes[leaf].box.minv.x, kept.minv.x);
    }
    trace.RemoveActor(-1);
    trace.RemoveActor(300);  // past the tree: nothing
    Actor* leftOut = trace.actorTree.items[42];
    EXPECT_EQ(trace.QueryActorsInBox(all, found, leftOut), 300 - 5);
    std::set<int32_t> got = Indices(scene, found);
    for (int32_t r : removed)
        EXPECT_EQ(got.count(r), 0u);
    EXPECT_EQ(got.count(scene.IndexOf(leftOut)), 0u);
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 1000 }, found, nullptr), 300 - 4);
    EXPECT_EQ(trace.QueryActorsInFrustum(ViewFrustum({ -500, 0, 0 }, { 1, 0, 0 }, 120, 2000), found, nullptr),
              300 - 4);
    got = Indices(scene, found);
    for (int32_t r : removed)
        EXPECT_EQ(got.count(r), 0u);

    // A box inside the leaf's own: no node changes.
    std::vector<Box3> before;
    for (const Geom::AabbTreeNode& n : trace.actorTree.nodes)
        before.push_back(n.box);
    const int32_t leaf = 20;
    Box3 inner = trace.actorTree.nodes[leaf].box;
    inner.Inflate(-0.01f);
    trace.RefitActor(leaf, inner);
    for (int32_t i = 0; i < trace.actorTree.nodes.count; i++) {
        EXPECT_EQ(trace.actorTree.nodes[i].box.minv.x, before[i].minv.x);
        EXPECT_EQ(trace.actorTree.nodes[i].box.maxv.z, before[i].maxv.z);
    }

    // Moving far away: found there, and every ancestor holds the new box.
    Box3 moved = MakeBox({ 80, 80, 80 }, { 81, 81, 81 });
    trace.RefitActor(leaf, moved);
    for (int32_t n = leaf; n >= 0; n = trace.actorTree.nodes[n].parent)
        EXPECT_TRUE(Geom::AabbTreeContains(trace.actorTree.nodes[n].box, moved)) << "node " << n;
    EXPECT_EQ(trace.QueryActorsInBox(MakeBox({ 79, 79, 79 }, { 82, 82, 82 }), found, nullptr), 1);
    EXPECT_EQ(found[0], trace.actorTree.items[leaf]);
    EXPECT_EQ(trace.QueryActorsInSphere({ { 80.5f, 80.5f, 80.5f }, 1 }, found, nullptr), 1);
}

// Physics steps on several job threads grow leaves that share ancestors
// while others query the tree. Every growth must survive: afterwards each
// node holds its children and each leaf every box given to it, and box
// queries find each leaf at the last place it grew to.
TEST(MapTraceQueries, RefitsFromSeveralThreadsLoseNoGrowth)
{
    BoxScene scene(5, 400);
    MapTrace& trace = scene.trace;
    constexpr int32_t kThreads = 4;
    constexpr int32_t kRounds = 200;
    std::vector<std::vector<Box3>> last(kThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; t++) {
        threads.emplace_back([&trace, &last, t] {
            std::mt19937 rng(uint32_t(100 + t));
            std::uniform_real_distribution<float> pos(-120, 120);
            Array<Actor*> found;
            // Thread t grows leaves t, t + 4, t + 8, ...; neighbours share parents.
            for (int32_t round = 0; round < kRounds; round++) {
                for (int32_t leaf = t; leaf < 400; leaf += kThreads) {
                    Vec3 a = { pos(rng), pos(rng), pos(rng) };
                    Box3 box = MakeBox(a, a + Vec3{ 0.5f, 0.5f, 0.5f });
                    trace.RefitActor(leaf, box);
                    if (round == kRounds - 1)
                        last[size_t(t)].push_back(box);
                }
                trace.QueryActorsInBox(MakeBox({ -10, -10, -10 }, { 10, 10, 10 }), found, nullptr);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const Array<Geom::AabbTreeNode>& nodes = trace.actorTree.nodes;
    for (int32_t n = 0; n < nodes.count; n++)
        for (int32_t c = 0; c < nodes[n].childCount; c++)
            EXPECT_TRUE(Geom::AabbTreeContains(nodes[n].box, nodes[nodes[n].firstChild + c].box))
                << "node " << n << " child " << c;
    Array<Actor*> found;
    for (int32_t t = 0; t < kThreads; t++) {
        for (size_t k = 0; k < last[size_t(t)].size(); k++) {
            int32_t leaf = t + int32_t(k) * kThreads;
            const Box3& box = last[size_t(t)][k];
            EXPECT_TRUE(Geom::AabbTreeContains(nodes[leaf].box, box)) << "leaf " << leaf;
            trace.QueryActorsInBox(box, found, nullptr);
            EXPECT_NE(std::find(found.begin(), found.end(), trace.actorTree.items[leaf]), found.end())
                << "leaf " << leaf;
        }
    }
}

// Static model owners join sphere results when they are physics actors,
// unfiltered by leaveOut and once per instance; the box query on the
// instances returns their indices.
TEST_F(MapTraceQueriesTest, SphereQueryAddsStaticModelOwners)
{
    ObjectPtr<PhysActor> owner = CreateEngineObject<PhysActor>();
    ObjectPtr<Actor> plain = CreateEngineObject<Actor>();
    ObjectPtr<PhysActor> walker = CreateEngineObject<PhysActor>();
    MapTrace trace;
    StaticModelInstance instance = {};
    instance.owner = owner.Get();
    trace.AddStaticModel(instance, MakeBox({ 0, 0, 0 }, { 1, 1, 1 }));
    trace.AddStaticModel(instance, MakeBox({ 2, 0, 0 }, { 3, 1, 1 }));
    instance.owner = plain.Get();
    trace.AddStaticModel(instance, MakeBox({ 0, 2, 0 }, { 1, 3, 1 }));
    instance.owner = nullptr;
    trace.AddStaticModel(instance, MakeBox({ 0, 0, 2 }, { 1, 1, 3 }));
    trace.RebuildStaticModelTree();
    Array<Actor*> actors;
    actors.Add(walker.Get());
    Array<Box3> boxes;
    boxes.Add(MakeBox({ 0, 0, 0 }, { 1, 1, 1 }));
    trace.BuildActorTree(actors, boxes);

    Array<Actor*> found;
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 10 }, found, owner.Get()), 3);
    EXPECT_EQ(std::count(found.begin(), found.end(), owner.Get()), 2);
    EXPECT_EQ(std::count(found.begin(), found.end(), walker.Get()), 1);
    EXPECT_EQ(trace.QueryActorsInSphere({ { 0, 0, 0 }, 10 }, found, walker.Get()), 2);

    Array<int32_t> indices;
    trace.QueryStaticModelsInBox(MakeBox({ 0.5f, 0.5f, 0.5f }, { 2.5f, 2.5f, 0.5f }), indices);
    std::sort(indices.begin(), indices.end());
    ASSERT_EQ(indices.count, 3);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    EXPECT_EQ(indices[2], 2);
}

namespace {

// A world of one wall: the square x = 10, y and z in [-5, 5], as a map brush.
struct WallWorld {
    MapFile map;
    MapTrace trace;
    std::vector<ObjectPtr<PhysActor>> owned;

    WallWorld()
    {
        Vec3 c[4] = { { 10, -5, -5 }, { 10, 5, -5 }, { 10, 5, 5 }, { 10, -5, 5 } };
        Vec3 tris[2][3] = { { c[0], c[1], c[2] }, { c[0], c[2], c[3] } };
        auto tree = std::make_unique<MapKdTree>(1e-4f);
        for (int t = 0; t < 2; t++) {
            uint32_t packed[3];
            Box3 box;
            for (int k = 0; k < 3; k++) {
                MapPackedVertex pv = {};
                pv.position = uint32_t(map.vertices.Add(tris[t][k]));
                pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ 0, 0 }));
                packed[k] = uint32_t(map.packedVertices.Add(pv));
                box.AddPoint(tris[t][k]);
            }
            box.Inflate(1e-4f);
            MapPoly poly = {};
            poly.firstTriangle = uint32_t(map.triangles.count);
            poly.triangleCount = 1;
            poly.flags = kSurfaceTwoSided;
            uint32_t polyIndex = uint32_t(map.polys.Add(poly));
            Vec3 normal = Geom::Plane3::FromPoints(tris[t][0], tris[t][1], tris[t][2]).n;
            MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(normal)) };
            tree->elements.Add(uint32_t(map.triangles.Add(record)));
            tree->elementBoxes.Add(box);
        }
        tree->Build(4, false);
        MapBrush& brush = map.AddMapBrush();
        brush.renderTree = OwnPtr<MapKdTree>(tree.release());
        trace.AttachMap(&map);
    }

    template<class C = PhysActor>
    PhysActor* Add(Vec3 origin, uint32_t team)
    {
        ObjectPtr<PhysActor> a(CreateEngineObject<C>().Get());
        a->movement->origin = origin;
        a->collision->radius = 0.5f;
        a->collision->height = 1.0f;
        a->teamMask = team;
        owned.push_back(a);
        return a.Get();
    }

    void Build()
    {
        Array<Actor*> actors;
        Array<Box3> boxes;
        for (auto& a : owned) {
            actors.Add(a.Get());
            Vec3 half = { a->collision->radius, a->collision->radius, a->collision->height };
            boxes.Add(MakeBox(a->movement->origin - half, a->movement->origin + half));
        }
        trace.BuildActorTree(actors, boxes);
    }
};

} // namespace

// The eye stands at the origin looking along +x (reach 30, 90 degrees); the
// wall at x = 10 hides what stands behind it within |y| <= 5.
TEST_F(MapTraceQueriesTest, CanSeeFindsTheNearestVisibleActor)
{
    SeedThreadRandom(1, 2);
    WallWorld w;
    PhysActor* hidden = w.Add({ 15, 0, 0 }, 1);         // behind the wall
    PhysActor* far = w.Add({ 20, 12, 0 }, 1);           // beside the wall, in view
    PhysActor* near = w.Add({ 8, -7, 0 }, 1);           // in view, nearest
    PhysActor* otherTeam = w.Add({ 3, 0, 0 }, 2);       // nearer still, team 2
    PhysActor* behind = w.Add({ -5, 0, 0 }, 1);         // behind the eye
    PhysActor* wide = w.Add({ 2, 10, 0 }, 16);          // outside the 90 degree cone
    PhysActor* outOfReach = w.Add({ 40, -30, 0 }, 8);   // past the far plane
    PhysActor* shielded = w.Add({ 25, 15, 0 }, 32);     // behind `far` seen from the eye
    w.Build();
    Array<Name> physActors;
    physActors.Add(Name::FromCStr(PhysActor::kClassName));
    const Vec3 eye = { 0, 0, 0 };
    const Vec3 view = { 30, 0, 0 };

    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 1, eye, view, 90, nullptr), near);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 3, eye, view, 90, nullptr), otherTeam);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 4, eye, view, 90, nullptr), nullptr);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 1, eye, view, 90, near), far);  // leaveOut: next nearest
    EXPECT_EQ(Trace::CanSeeClass(w.trace, Name::FromCStr(Brush::kClassName), 1, eye, view, 90, nullptr), nullptr);
    EXPECT_EQ(Trace::CanSeeClass(w.trace, Name::FromCStr(Actor::kClassName), 1, eye, view, 90, nullptr), near);
    // The cone and the reach: seen once the view is wider or longer.
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 16, eye, view, 90, nullptr), nullptr);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 16, eye, view, 170, nullptr), wide);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 8, eye, view, 90, nullptr), nullptr);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 8, eye, { 60, 0, 0 }, 90, nullptr), outOfReach);
    // Another actor in the way hides the one behind it.
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 32, eye, view, 90, nullptr), nullptr);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 32, eye, view, 90, far), shielded);
    // Looking the other way finds the actor behind; a zero view finds nothing.
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 1, eye, { -30, 0, 0 }, 90, nullptr), behind);
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 1, eye, { 0, 0, 0 }, 90, nullptr), nullptr);
    // Only the wall hides `hidden`: from beside the wall it is seen.
    EXPECT_EQ(Trace::CanSee(w.trace, physActors, 1, { 15, -4, 0 }, { 0, 30, 0 }, 60, nullptr), hidden);
}

// The aim point is raised by (1.6 u - 0.8) x the collision height, u the
// thread's next draw: a thin shelf just below or above the actor's origin
// hides it exactly when the aim passes through the shelf.
TEST_F(MapTraceQueriesTest, CanSeeAimsAtARandomHeight)
{
    int32_t seenCount = 0;
    int32_t hiddenCount = 0;
    std::mt19937_64 words(5);
    for (int32_t run = 0; run < 40; run++) {
        uint64_t w0 = words(), w1 = words();
        SeedThreadRandom(w0, w1);
        float u = ThreadRandomFloat();
        float k = 1.6f * u - 0.8f;
        ASSERT_GE(k, -0.8f);
        ASSERT_LT(k, 0.8f);
        SeedThreadRandom(w0, w1);

        // The wall at x = 10 spans z in [-5, 5]; an actor at x = 20 whose
        // height is 10 is aimed at z = 10 k from an eye at z = 5.1, so the
        // ray crosses x = 10 at z = 5.1 + (10 k - 5.1) / 2, above the wall
        // top exactly when 10 k > 4.9.
        WallWorld w;
        PhysActor* target = w.Add({ 20, 0, 0 }, 1);
        target->collision->height = 10;
        target->collision->radius = 1;
        w.Build();
        Array<Name> classes;
        classes.Add(Name::FromCStr(PhysActor::kClassName));
        Actor* seen = Trace::CanSee(w.trace, classes, 1, { 0, 0, 5.1f }, { 30, 0, 0 }, 120, nullptr);
        if (std::fabs(10 * k - 4.9f) > 0.05f) {
            EXPECT_EQ(seen == target, 10 * k > 4.9f) << "k " << k;
        }
        (seen == target ? seenCount : hiddenCount)++;
    }
    EXPECT_GT(seenCount, 0);
    EXPECT_GT(hiddenCount, 0);
}
