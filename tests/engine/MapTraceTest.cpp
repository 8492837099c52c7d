// Rays through the collision world. A generated map (a world of random
// triangles, brush actors turned by yaw, pitch and roll, static models with
// their own transforms) is traced through MapTrace::Raycast and, for the
// same rays, brute force by numpy over every triangle placed in world space.
#include "engine/MapTrace.h"

#include "tests/Support/PythonOracle.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/EngineServices.h"
#include "engine/MapInfo.h"

#include "Geom/Plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::kHuge;
using Geom::Mat3;
using Geom::Mat4;
using Geom::Vec3;

namespace {

// Actors come from the class registry, as the engine makes them.
class MapTraceTest : public ::testing::Test {
protected:
    // MapInfo::RegisterClass takes false to register and true to undo it. TearDown runs the two
    // steps in the opposite order.
    void SetUp() override
    {
        MapInfo::RegisterClass(false);
        RegisterNativeClasses();
    }
    void TearDown() override
    {
        UnregisterNativeClasses();
        MapInfo::RegisterClass(true);
    }
};

// The cast is unchecked: C::kClassName has to name the class that the registry creates as a C.
template<class C>
ObjectPtr<C> Create()
{
    return ObjectPtr<C>(static_cast<C*>(ClassRegistry::CreateObject(Name::FromCStr(C::kClassName))));
}

struct Triangle {
    Vec3 v[3];
};

// Appends the triangles as one poly each to the map and returns the
// triangle indices.
std::vector<uint32_t> AddTriangles(MapFile& map, const std::vector<Triangle>& triangles, uint64_t flags)
{
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < triangles.size(); i++) {
        const Triangle& tri = triangles[i];
        // Corners aren't shared: each triangle adds three vertices, three uvs and three packed
        // vertices, and the record holds the packed vertex numbers.
        uint32_t packed[3];
        for (int k = 0; k < 3; k++) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(tri.v[k]));
            // Corner 0 gets uv (0, 0), corner 1 (1, 0) and corner 2 (0, 1).
            pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ float(k == 1), float(k == 2) }));
            packed[k] = uint32_t(map.packedVertices.Add(pv));
        }
        Vec3 normal = Geom::Plane3::FromPoints(tri.v[0], tri.v[1], tri.v[2]).n;
        MapPoly poly = {};
        // The poly and its triangle refer to each other. The count before the Add below is the
        // number the triangle will get, so the poly can be stored first and its index put in the
        // triangle record.
        poly.firstTriangle = uint32_t(map.triangles.count);
        poly.triangleCount = 1;
        poly.flags = flags;
        uint32_t polyIndex = uint32_t(map.polys.Add(poly));
        MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, uint32_t(map.normals.Add(normal)) };
        indices.push_back(uint32_t(map.triangles.Add(record)));
    }
    return indices;
}

std::unique_ptr<MapKdTree> BuildTree(const std::vector<uint32_t>& elements, const std::vector<Triangle>& corners)
{
    // elements and corners run in parallel: corners[i] gives the box for elements[i]. The tree
    // stores the element numbers and boxes but not the corners.
    auto tree = std::make_unique<MapKdTree>(1e-4f);
    for (size_t i = 0; i < elements.size(); i++) {
        Box3 box;
        for (const Vec3& v : corners[i].v)
            box.AddPoint(v);
        // A triangle lying flat in an axis plane has a box without thickness; the margin gives it
        // some, so that rounding doesn't make a ray miss it.
        box.Inflate(1e-4f);
        tree->elements.Add(elements[i]);
        tree->elementBoxes.Add(box);
    }
    tree->Build(4, false);
    return tree;
}

// A map brush over the triangles (given in the brush's own frame).
void AddMapBrush(MapFile& map, const std::vector<Triangle>& triangles, uint64_t flags)
{
    std::vector<uint32_t> indices = AddTriangles(map, triangles, flags);
    MapBrush& brush = map.AddMapBrush();
    // release hands the tree from the unique_ptr to the brush's OwnPtr, which is its sole owner
    // from then on.
    brush.renderTree = OwnPtr<MapKdTree>(BuildTree(indices, triangles).release());
}

std::vector<Triangle> RandomTriangles(std::mt19937& rng, int32_t count, float extent, float size)
{
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::uniform_real_distribution<float> edge(-size, size);
    std::vector<Triangle> out;
    for (int32_t i = 0; i < count; i++) {
        // Values inside braces are evaluated from left to right, so a given seed yields the same
        // triangles in the same order. Only the first corner keeps within extent; with extent 50
        // and size 4 the others may reach 54.
        Vec3 a = { pos(rng), pos(rng), pos(rng) };
        out.push_back({ { a, a + Vec3{ edge(rng), edge(rng), edge(rng) }, a + Vec3{ edge(rng), edge(rng), edge(rng) } } });
    }
    return out;
}

// A static model for the traces: triangles in model space with their tree.
class TestModel : public TraceModel {
public:
    // The intersection callback captures this, so a TestModel must stay at its address once built.
    // GeneratedWorld holds its models through unique_ptr, which keeps them in place when the
    // vector grows.
    explicit TestModel(std::vector<Triangle> corners) : triangles(std::move(corners))
    {
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < triangles.size(); i++)
            indices.push_back(i);
        // Uses the member, not the parameter, whose contents have been moved out by now.
        tree = BuildTree(indices, triangles);
        tree->intersectElement = MapKdTree::IntersectElement::FromLambda(
            [this](int64_t, const uint32_t* element, const MapKdTree::Ray& ray, float) {
                const Triangle& t = triangles[*element];
                float u = 0;
                float v = 0;
                float d = Geom::Ray3{ ray.origin, ray.direction }.IntersectTriangle(t.v[0], t.v[1], t.v[2], u, v, 0);
                // A negative distance means a miss and is turned into kHuge, so it can't win as
                // the nearest hit. Distance 0 still counts, as it does in the numpy script.
                return d >= 0 ? d : kHuge;
            });
    }
    MapKdTree* GetRenderTree() override { return tree.get(); }
    void GetTriangle(uint32_t triangle, Vec3 corners[3]) const override
    {
        for (int k = 0; k < 3; k++)
            corners[k] = triangles[triangle].v[k];
    }
    // The flags give away which triangle was hit, as the trace's element is -1 for models:
    // triangle 5 reports 0x105.
    uint64_t GetSurfaceFlags(uint32_t triangle) const override { return 0x100 + triangle; }
    const Material* GetMaterial(uint32_t) const override { return nullptr; }

    std::vector<Triangle> triangles;
    std::unique_ptr<MapKdTree> tree;
};

Vec3 Place(const Vec3& v, const Mat3& rotation, const Vec3& origin)
{
    // MultiplyMat3 changes its vector in place, hence the copy. The rotation comes before the
    // origin, so a brush turns about its own origin.
    Vec3 out = v;
    out.MultiplyMat3(rotation);
    return out + origin;
}

// numpy brute force: for each ray the nearest triangle id, its t and the
// second-nearest t (to recognise ties), both faces, hits at t >= 0 only.
const char kOracle[] = R"(
import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
nt = int(lines[0]); tris = np.array([[float(x) for x in l.split()] for l in lines[1:1 + nt]]).reshape(nt, 3, 3)
nr = int(lines[1 + nt]); rays = np.array([[float(x) for x in l.split()] for l in lines[2 + nt:2 + nt + nr]])
a, b, c = tris[:, 0], tris[:, 1], tris[:, 2]
e1, e2 = b - a, c - a
for o, d, tmax in zip(rays[:, 0:3], rays[:, 3:6], rays[:, 6]):
    p = np.cross(d, e2)
    det = np.einsum('ij,ij->i', e1, p)
    ok = det != 0
    det = np.where(ok, det, 1)
    s = o - a
    u = np.einsum('ij,ij->i', s, p) / det
    q = np.cross(s, e1)
    v = q @ d / det
    t = np.einsum('ij,ij->i', e2, q) / det
    hit = ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0) & (t <= tmax)
    t = np.where(hit, t, np.inf)
    order = np.argsort(t)
    best, second = t[order[0]], t[order[1]]
    print(int(order[0]) if np.isfinite(best) else -1, repr(float(best)), repr(float(second)))
)";

// id is a position in the list of world triangles, or -1 for a miss, where t is infinite. second
// is infinite when only one triangle is hit.
struct OracleHit {
    int32_t id;
    double t;
    double second;
};

// The input is a count and that many triangles of nine numbers, then a count and that many rays
// with origin, direction and maximum distance. The answer has one line per ray in the same order.
std::vector<OracleHit> TraceOracle(const std::vector<Triangle>& world, const std::vector<TraceRay>& rays, float maxT)
{
    std::ostringstream input;
    input.precision(9);
    input << world.size() << "\n";
    for (const Triangle& t : world) {
        for (const Vec3& v : t.v)
            input << v.x << " " << v.y << " " << v.z << " ";
        input << "\n";
    }
    input << rays.size() << "\n";
    for (const TraceRay& r : rays)
        input << r.origin.x << " " << r.origin.y << " " << r.origin.z << " " << r.direction.x << " " << r.direction.y
              << " " << r.direction.z << " " << maxT << "\n";
    std::istringstream output(RunPython(kOracle, input.str()));
    std::vector<OracleHit> hits;
    OracleHit h;
    // Read as text because stream extraction into a double doesn't accept the inf that Python
    // prints.
    std::string best, second;
    while (output >> h.id >> best >> second) {
        h.t = best == "inf" ? INFINITY : std::stod(best);
        h.second = second == "inf" ? INFINITY : std::stod(second);
        hits.push_back(h);
    }
    return hits;
}

// The map, the brush actors, the models and all triangles in world space
// with what each one is in the trace's answer.
struct GeneratedWorld {
    // The trace keeps a pointer to this map, so a GeneratedWorld must not be copied or moved after
    // Generate. Declared before the trace, the map is also destroyed after it.
    MapFile map;
    MapTrace trace;
    // The trace and the owners refer to the brush actors and models by raw pointer; these two
    // vectors keep them alive.
    std::vector<ObjectPtr<Brush>> brushes;
    std::vector<std::unique_ptr<TestModel>> models;
    std::vector<Triangle> worldTriangles;  // every triangle, in world space
    struct Owner {
        Actor* actor;       // brush actor, or null
        int32_t element;    // map triangle, or -1 for model triangles
        int32_t model;      // static model instance, or -1
        int32_t modelTriangle;
    };
    // Parallel to worldTriangles: entry i says what the trace should report when numpy names
    // triangle i. The two lists have to be extended together.
    std::vector<Owner> owners;

    void Generate(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::vector<Triangle> world = RandomTriangles(rng, 3000, 50, 4);
        // Must be the first brush added: the map is still empty, so the map triangle numbers equal
        // the positions in world, and the actors' brushes get the indices from 1 up.
        AddMapBrush(map, world, 0);
        for (size_t i = 0; i < world.size(); i++) {
            worldTriangles.push_back(world[i]);
            owners.push_back({ nullptr, int32_t(i), -1, -1 });
        }

        std::uniform_real_distribution<float> angle(-180, 180);
        std::uniform_real_distribution<float> pos(-40, 40);
        Array<Actor*> actors;
        Array<Box3> boxes;
        for (int32_t b = 0; b < 6; b++) {
            std::vector<Triangle> local = RandomTriangles(rng, 60, 6, 3);
            // Taken before the brush is added, since its triangles are numbered on from here. For
            // b = 1 that is 3000 + 60 = 3060.
            int32_t first = map.triangles.count;
            AddMapBrush(map, local, 0);
            ObjectPtr<Brush> brush = Create<Brush>();
            brush->mapBrush = map.mapBrushes.count - 1;
            brush->origin = { pos(rng), pos(rng), pos(rng) };
            // One brush stays unturned: its ray only moves by the origin.
            brush->angles = b == 0 ? Vec3{ 0, 0, 0 } : Vec3{ angle(rng), angle(rng), angle(rng) };
            Mat3 rotation = Mat3::FromYawPitchRoll(brush->angles.x, brush->angles.y, brush->angles.z);
            Box3 box;
            for (size_t i = 0; i < local.size(); i++) {
                Triangle placed;
                for (int k = 0; k < 3; k++) {
                    // The unturned brush is placed by adding the origin alone, so no rounding from
                    // a rotation matrix gets into its expected corners.
                    placed.v[k] = b == 0 ? local[i].v[k] + brush->origin : Place(local[i].v[k], rotation, brush->origin);
                    box.AddPoint(placed.v[k]);
                }
                worldTriangles.push_back(placed);
                owners.push_back({ brush.Get(), first + int32_t(i), -1, -1 });
            }
            actors.Add(brush.Get());
            boxes.Add(box);
            brushes.push_back(brush);
        }
        // Follows the loop because the actor tree needs the complete lists, in which actors and
        // boxes belong together by position.
        trace.AttachMap(&map);
        trace.BuildActorTree(actors, boxes);

        for (int32_t m = 0; m < 4; m++) {
            models.push_back(std::make_unique<TestModel>(RandomTriangles(rng, 80, 5, 2)));
            Mat4 toWorld = Mat4::FromYawPitchRoll(angle(rng), angle(rng), angle(rng));
            float scale = 0.5f + float(m) * 0.5f;
            // Only the three axis rows are scaled, and the translation is set afterwards, so it
            // stays unscaled. The factors are 0.5, 1, 1.5 and 2, so for three of the models
            // distances differ between model and world space.
            for (int r = 0; r < 3; r++)
                toWorld[r] = toWorld[r] * scale;
            toWorld.SetTranslation({ pos(rng), pos(rng), pos(rng) });
            StaticModelInstance instance = {};
            instance.modelToWorld = toWorld;
            // Inverted once rotation, scale and translation are complete, so that the two matrices
            // undo each other.
            instance.worldToModel = toWorld.Inverse();
            instance.model = models.back().get();
            instance.traceable = 1;
            instance.collidable = 1;
            Box3 box;
            for (size_t i = 0; i < models.back()->triangles.size(); i++) {
                Triangle placed;
                for (int k = 0; k < 3; k++) {
                    placed.v[k] = toWorld.TransformPoint(models.back()->triangles[i].v[k]);
                    box.AddPoint(placed.v[k]);
                }
                worldTriangles.push_back(placed);
                owners.push_back({ nullptr, -1, m, int32_t(i) });
            }
            trace.AddStaticModel(instance, box);
        }
        // Called once, after the last model has been added.
        trace.RebuildStaticModelTree();
    }
};

std::vector<TraceRay> RandomRays(uint32_t seed, int32_t count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-60, 60);
    std::uniform_real_distribution<float> dir(-1, 1);
    std::vector<TraceRay> rays;
    for (int32_t i = 0; i < count; i++) {
        // Drawn for the axis rays as well, so every ray uses up the same number of random values.
        // All directions end up with length 1, which makes the hit fraction a distance in world
        // units.
        Vec3 d = { dir(rng), dir(rng), dir(rng) };
        // Some rays run along an axis, where slab tests meet zero components.
        if (i % 10 == 0)
            d = { 0, 0, d.z < 0 ? -1.0f : 1.0f };
        else if (i % 10 == 1)
            d = { d.x < 0 ? -1.0f : 1.0f, 0, 0 };
        else
            d = d * (1.0f / std::sqrt(Geom::Dot(d, d)));
        rays.push_back({ { pos(rng), pos(rng), pos(rng) }, d });
    }
    return rays;
}

} // namespace

TEST_F(MapTraceTest, RaysMatchBruteForceThroughWorldBrushesAndModels)
{
    GeneratedWorld world;
    world.Generate(21);
    std::vector<TraceRay> rays = RandomRays(22, 2000);
    const float maxT = 150.0f;
    // The whole batch goes to Python in one run. The size check that follows catches output that
    // is cut short or can't be parsed.
    std::vector<OracleHit> oracle = TraceOracle(world.worldTriangles, rays, maxT);
    ASSERT_EQ(oracle.size(), rays.size());

    int32_t hits = 0, brushHits = 0, modelHits = 0;
    for (size_t i = 0; i < rays.size(); i++) {
        Actor::TraceResult hit;
        world.trace.Raycast(hit, rays[i], maxT, TRACE_WORLD | TRACE_BRUSHES, nullptr);
        const OracleHit& want = oracle[i];
        if (want.id < 0) {
            EXPECT_FALSE(hit.hit) << "ray " << i;
            // A miss reports the full length of the ray as its fraction.
            EXPECT_EQ(hit.fraction, maxT);
            continue;
        }
        ASSERT_TRUE(hit.hit) << "ray " << i << " should reach triangle " << want.id;
        // The tolerance is absolute up to distance 1 and grows with the distance beyond it: at 40
        // it is 0.0004.
        EXPECT_NEAR(hit.fraction, want.t, 1e-5 * std::max(1.0, want.t)) << "ray " << i;
        // At distance 40 two triangles closer than 0.004 to each other count as a tie. The
        // distance has been checked by then; only the identity and normal checks are skipped.
        if (want.second - want.t < 1e-4 * std::max(1.0, want.t))
            continue;  // a near tie: either triangle may win in float
        hits++;
        const GeneratedWorld::Owner& owner = world.owners[size_t(want.id)];
        // Null is expected for the world and for static models; only triangles of brush actors
        // carry an actor.
        EXPECT_EQ(hit.actor, owner.actor) << "ray " << i;
        brushHits += owner.actor != nullptr;
        modelHits += owner.model >= 0;
        if (owner.model >= 0) {
            EXPECT_EQ(hit.element, -1);
            EXPECT_EQ(hit.surfaceFlags, 0x100u + uint64_t(owner.modelTriangle));
            Vec3 expected = rays[i].origin + rays[i].direction * float(want.t);
            EXPECT_NEAR(hit.position.x, expected.x, 1e-3);
        } else {
            // Triangles are numbered across the whole map, so for a brush actor this is first plus
            // the position within the brush, not the position alone.
            EXPECT_EQ(hit.element, owner.element) << "ray " << i;
        }
        // The reported normal is the hit triangle's plane in world space.
        const Triangle& tri = world.worldTriangles[size_t(want.id)];
        Vec3 n = Geom::Plane3::FromPoints(tri.v[0], tri.v[1], tri.v[2]).n;
        // The absolute value is taken because rays hit triangles from both sides, so the reported
        // normal may point either way.
        EXPECT_NEAR(std::fabs(Geom::Dot(n, hit.normal)), 1.0f, 1e-3f) << "ray " << i;
    }
    // The comparisons prove little if few rays hit anything. These minimums make sure that the
    // world, the turned brushes and the scaled models were really met by unambiguous hits.
    EXPECT_GT(hits, 300);
    EXPECT_GT(brushHits, 10);
    EXPECT_GT(modelHits, 10);
}
