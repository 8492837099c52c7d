// The CSG inside test: a point against the faces of a box, both ways round,
// on a face, on an edge (decided by re-casts that must give the same answer
// on every run and every thread) and against an empty tree.
#include "engineexport/csg/CsgPieces.h"
#include "engineexport/csg/CsgPolyIndex.h"
#include "tests/engineexport/csg/CsgFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

class CsgInsideTest : public CsgTest {
protected:
    // The box 0..64 in brush 3, facing outward or inward, with its tree.
    void MakeBox(bool inward)
    {
        AddBrushesUpTo(3);
        Array<EdPoly> faces = BoxFaces({ 0, 0, 0 }, { 64, 64, 64 });
        for (EdPoly& face : faces) {
            if (inward)
                face.Flip();
            map->Brush(3).polys.Add(face);
        }
        tree = TreeOf(map->Brush(3));
    }
    bool Inside(const Geom::Vec3& p, const Geom::Vec3& d, bool flipped = false, bool outsideWhenNoHit = true,
                bool farthest = false)
    {
        return map->IsPointInside(3, flipped, p, d, tree, outsideWhenNoHit, farthest);
    }
    Geom::AabbTree<int32_t> tree;
};

TEST_F(CsgInsideTest, BoxBothWaysRound)
{
    struct Case {
        Geom::Vec3 point;
        bool insideOutward;
        // A point on the face of a room lies on the border of solid space:
        // half of all rays say solid. Only the outward box decides it.
        bool onFace = false;
    };
    const Case cases[] = {
        { { 32, 32, 32 }, true },    // centre
        { { 1, 63, 2 }, true },      // near a corner
        { { 32, 32, 0 }, true, true },   // on the bottom face: the other faces decide
        { { 100, 32, 32 }, false },  // beside the box
        { { -5, -5, -5 }, false },
    };
    // Turned inward the box is a room in solid space: a miss counts as
    // solid, and the answers swap.
    for (bool inward : { false, true }) {
        MakeBox(inward);
        for (const Case& c : cases) {
            if (c.onFace && inward)
                continue;
            for (const Geom::Vec3& d : { Geom::Vec3{ 1, 0, 0 }, Geom::Vec3{ 0, 0, 1 }, Geom::Vec3{ 0.6f, 0.8f, 0 } })
                EXPECT_EQ(Inside(c.point, d, false, !inward), c.insideOutward != inward)
                    << c.point.x << "," << c.point.y << "," << c.point.z << " inward " << inward;
        }
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
    }
}

TEST_F(CsgInsideTest, EdgeHitsResolveTheSameOnEveryThread)
{
    MakeBox(false);
    // Casts along x from these points meet the box exactly on an edge.
    const Geom::Vec3 points[] = { { -10, 64, 64 }, { 32, 0, 0 }, { 64, 64, 32 }, { -10, 0, 32 } };
    std::vector<bool> first;
    for (const Geom::Vec3& p : points)
        first.push_back(Inside(p, { 1, 0, 0 }));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; round++)
                for (size_t i = 0; i < first.size(); i++)
                    if (Inside(points[i], { 1, 0, 0 }) != first[i])
                        mismatches[t]++;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_FALSE(first[0]) << "a point outside the box beside an edge";
}

TEST_F(CsgInsideTest, EmptyTreeAnswersNotOutsideWhenNoHit)
{
    AddBrushesUpTo(3);
    Geom::AabbTree<int32_t> empty;
    for (bool farthest : { false, true })
        for (bool outside : { false, true })
            EXPECT_EQ(map->IsPointInside(3, false, { 1, 2, 3 }, { 0, 0, 1 }, empty, outside, farthest), !outside);
}

// The orientation check: from a face's centre along its own normal, the
// farthest hit says whether the faces look inward.
TEST_F(CsgInsideTest, FarthestCastFindsInsideOutBoxes)
{
    for (bool inward : { false, true }) {
        MakeBox(inward);
        const EdPoly& face = map->Brush(3).polys[0];
        EXPECT_EQ(Inside(face.GetCenter(), face.plane.n, true, true, true), inward);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
    }
}

namespace {

// Walks the whole ray: casts through it take every polygon along the ray in
// ascending order, as the inside test did before it walked outward from the
// point.
class WholeRayFinder : public CsgPolyFinder {
public:
    explicit WholeRayFinder(const CsgPolyFinder& inner) : inner(inner) {}
    void FindInBox(const Geom::Box3& box, Array<int32_t>& found) const override { inner.FindInBox(box, found); }
    void FindOnRay(const Geom::Ray3& ray, float grow, float length, Array<int32_t>& found) const override
    {
        inner.FindOnRay(ray, grow, length, found);
    }

protected:
    const CsgPolyFinder& inner;
};

// Records what a walk visits, with a fixed bound.
struct RecordingWalker : CsgRayWalker {
    float bound;
    std::vector<int32_t> visited;
    explicit RecordingWalker(float bound) : bound(bound) {}
    float Visit(int32_t index) override
    {
        visited.push_back(index);
        return bound;
    }
};

// Every cast from the points along the directions, both facings and both
// answers for a miss, through the finder and along the whole ray; the
// number that differ.
int32_t CastsThatDiffer(const EdMap& map, const CsgPolyFinder& finder, const std::vector<Geom::Vec3>& points,
                        const std::vector<Geom::Vec3>& directions, int32_t& casts)
{
    WholeRayFinder whole(finder);
    int32_t differences = 0;
    for (const Geom::Vec3& p : points)
        for (const Geom::Vec3& d : directions)
            for (bool flipped : { false, true })
                for (bool outsideWhenNoHit : { false, true }) {
                    bool walked = map.CsgRayCast(3, flipped, p, d, finder, outsideWhenNoHit, false, 0);
                    bool all = map.CsgRayCast(3, flipped, p, d, whole, outsideWhenNoHit, false, 0);
                    casts++;
                    if (walked != all && differences++ < 5)
                        ADD_FAILURE() << "cast from " << p.x << "," << p.y << "," << p.z << " along " << d.x << ","
                                      << d.y << "," << d.z << " flipped " << flipped;
                }
    return differences;
}

// A quad through the four corners, facing along normal.
EdPoly Quad(const EdPoly& like, const Geom::Vec3 (&corners)[4], const Geom::Vec3& normal)
{
    EdPoly quad(like);
    for (int32_t i = 0; i < 4; i++)
        quad.verts[i].pos = corners[i];
    quad.plane.n = normal.NormalizedSafe();
    quad.plane.d = -Geom::Dot(quad.plane.n, corners[0]);
    quad.UpdateBounds();
    return quad;
}

} // namespace

// Casts for the nearest hit walk outward from the point and pass over the
// polygons that begin beyond where the answer could still change. On small maps (faces beyond
// the reach that a slanted face's box reaches into, alone or two of them,
// random overlapping boxes with a far one past the reach, faces closer than
// the re-cast distance) every cast answers as the cast along the whole ray,
// through a plain tree and through the world build's index.
TEST_F(CsgInsideTest, NearCastsAnswerAsWholeRayCasts)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Geom::Vec3, Geom::Vec3>> boxes;
        int slantedFaces;
    };
    std::mt19937 random(152);
    std::uniform_real_distribution<float> place(-400.0f, 400.0f), size(4.0f, 300.0f);
    std::vector<std::pair<Geom::Vec3, Geom::Vec3>> scattered;
    for (int i = 0; i < 40; i++) {
        Geom::Vec3 lo = { std::floor(place(random)), std::floor(place(random)), std::floor(place(random)) };
        scattered.push_back({ lo, lo + Geom::Vec3{ std::floor(size(random)), std::floor(size(random)), 16 } });
    }
    scattered.push_back({ { 100000, -8, -8 }, { 100064, 8, 8 } });
    const Case cases[] = {
        { "slanted faces reaching back past a wall", { { { 200, -20, -20 }, { 232, 20, 20 } } }, 2 },
        { "a slanted face reaching back past a wall", { { { 200, -20, -20 }, { 232, 20, 20 } } }, 1 },
        { "scattered boxes and one far away", scattered, 0 },
        { "faces closer than the re-cast distance",
          { { { 10, -30, -30 }, { 127.999f, 30, 30 } }, { { 128.0005f, -20, -20 }, { 160, 20, 20 } },
            { { 300, -5, -5 }, { 300.001f, 5, 5 } } },
          0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        AddBrushesUpTo(3);
        EdBrush& brush = map->Brush(3);
        for (const auto& [lo, hi] : c.boxes)
            for (const EdPoly& face : BoxFaces(lo, hi))
                brush.polys.Add(face);
        if (c.slantedFaces) {
            // Along +x from the origin they are hit at 250 and 260, behind
            // the wall at 200, though their boxes start at 100.
            const EdPoly like = brush.polys[0];
            for (float at : { 250.0f, 260.0f }) {
                if (at > 250.0f && c.slantedFaces < 2)
                    break;
                const Geom::Vec3 corners[4] = { { 300, -10, 0.2f * (300 - at) },
                                                { 300, 10, 0.2f * (300 - at) },
                                                { 100, 10, 0.2f * (100 - at) },
                                                { 100, -10, 0.2f * (100 - at) } };
                brush.polys.Add(Quad(like, corners, { 0.2f, 0, -1 }));
            }
        }
        for (EdPoly& poly : brush.polys) {
            poly.flags |= EdPoly::Structural;
            ASSERT_FALSE(CsgNeedsPieces(poly));
        }
        Geom::AabbTree<int32_t> tree = TreeOf(brush);
        CsgTreeFinder treeFinder(tree);
        CsgPolyIndex index;
        index.Refresh(brush);
        index.Admit(brush, Array<int32_t>(), true);
        ASSERT_EQ(index.MemberCount(), brush.polys.Count());

        std::vector<Geom::Vec3> points = { { 0, 0, 0 }, { 199.99f, 0, 0 }, { 128, 0, 0 }, { -50, 0, 0 } };
        for (const auto& [lo, hi] : c.boxes) {
            points.push_back((lo + hi) * 0.5f);
            points.push_back({ lo.x, (lo.y + hi.y) * 0.5f, hi.z });  // on an edge
            points.push_back(lo - Geom::Vec3{ 1, 1, 1 });
        }
        std::uniform_real_distribution<float> anywhere(-500.0f, 500.0f), unit(-1.0f, 1.0f);
        for (int i = 0; i < 60; i++)
            points.push_back({ anywhere(random), anywhere(random), anywhere(random) * 0.1f });
        std::vector<Geom::Vec3> directions = { { 1, 0, 0 },  { -1, 0, 0 }, { 0, 1, 0 },
                                               { 0, -1, 0 }, { 0, 0, 1 },  { 0, 0, -1 } };
        for (int i = 0; i < 4; i++)
            directions.push_back(Geom::Vec3{ unit(random), unit(random), unit(random) }.NormalizedSafe());

        int32_t differences = 0, casts = 0;
        for (const CsgPolyFinder* finder : { static_cast<const CsgPolyFinder*>(&treeFinder),
                                             static_cast<const CsgPolyFinder*>(&index) }) {
            WholeRayFinder whole(*finder);
            differences += CastsThatDiffer(*map, *finder, points, directions, casts);
            for (const Geom::Vec3& p : points)
                EXPECT_EQ(map->IsPointInside(3, false, p, { 1, 0, 0 }, *finder, true, false),
                          map->IsPointInside(3, false, p, { 1, 0, 0 }, whole, true, false));
        }
        EXPECT_EQ(differences, 0) << "of " << casts;
        if (c.slantedFaces) {
            // The wall's near face decides, not the slanted faces facing away.
            EXPECT_FALSE(map->CsgRayCast(3, false, { 0, 0, 0 }, { 1, 0, 0 }, treeFinder, true, false, 0));
        }
    }
}

// Visits everything along the whole ray, the highest index first.
class ReversedWalkFinder : public WholeRayFinder {
public:
    explicit ReversedWalkFinder(const CsgPolyFinder& inner) : WholeRayFinder(inner) {}
    void WalkOnRay(const Geom::Ray3& ray, float grow, float length, float, CsgRayWalker& walker) const override
    {
        Array<int32_t> found;
        inner.FindOnRay(ray, grow, length, found);
        for (int32_t i = found.Count() - 1; i >= 0; i--)
            walker.Visit(found[i]);
    }
};

// The world build's index, grown run by run into many levels with polygons
// rewritten after they went into a level, walked outward from the point:
// each cast answers as the whole ray does where the walk could go wrong.
// Old faces lie just before, at and just past the re-cast distance behind a
// recent wall, and just before, at and just past where the walk stops
// looking; two copies of a closed box facing opposite ways, one in an old
// level and one recent, are hit at equal distances by every ray from
// inside, so that the cast that finally answers is decided by the later
// polygon, whatever order the hits come in.
TEST_F(CsgInsideTest, WalksThroughManyLevelsAnswerAsWholeRayCasts)
{
    AddBrushesUpTo(3);
    EdBrush& brush = map->Brush(3);
    CsgPolyIndex index;
    auto run = [&] {
        for (EdPoly& poly : brush.polys)
            poly.flags |= EdPoly::Structural;
        index.Refresh(brush);
        index.Admit(brush, Array<int32_t>(), false);
    };
    const EdPoly like = BoxFaces({ 0, 0, 0 }, { 1, 1, 1 })[0];
    auto addFace = [&](float x) {
        const Geom::Vec3 corners[4] = { { x, -40, -40 }, { x, 40, -40 }, { x, 40, 40 }, { x, -40, 40 } };
        brush.polys.Add(Quad(like, corners, { 1, 0, 0 }));
    };
    auto addTwin = [&](bool inward) {
        for (EdPoly face : BoxFaces({ 1200, -32, -32 }, { 1264, 32, 32 })) {
            if (inward)
                face.Flip();
            brush.polys.Add(face);
        }
    };
    // Where the walk stops looking behind a hit at the wall, for a cast
    // along x: boxes are entered grown by the on-plane tolerance, and walked
    // grown by it and the hit slack more.
    const float wall = 1000.0f, ambiguous = 1.0f / 576.0f;
    const float stop = 2 * ambiguous + 2.0f / 1152.0f + 1.0f / 16.0f;
    const float behind[] = { ambiguous * 0.5f, ambiguous - 1e-4f, ambiguous, ambiguous + 1e-4f, stop - 1e-3f,
                             stop, stop + 1e-3f, 1.0f };
    for (float offset : behind) {
        addFace(wall + offset);
        run();
    }
    addTwin(false);
    run();
    std::mt19937 random(1153);
    std::uniform_real_distribution<float> place(-400.0f, 400.0f), size(4.0f, 120.0f);
    for (int32_t i = 0; i < 150; i++) {
        const Geom::Vec3 lo = { std::floor(place(random)), std::floor(place(random)), std::floor(place(random)) };
        for (const EdPoly& face :
             BoxFaces(lo, lo + Geom::Vec3{ std::floor(size(random)), std::floor(size(random)), 8 }))
            brush.polys.Add(face);
        if (i % 10 == 9) {
            // Moves one of the faces behind the wall a little along the
            // wall: its entry leaves its level, where the stale one stays.
            const int32_t at = (i / 10 + 1) % 8;
            EdPoly& poly = brush.polys[at];
            for (EdPolyVertex& v : poly.verts)
                v.pos = v.pos + Geom::Vec3{ 0, 0, 0.5f };
            poly.plane.d -= Geom::Dot(poly.plane.n, Geom::Vec3{ 0, 0, 0.5f });
            poly.UpdateBounds();
            index.NoteWritten(at);
        }
        run();
    }
    addTwin(true);
    addFace(wall);
    run();
    ASSERT_EQ(index.MemberCount(), brush.polys.Count());
    Geom::AabbTree<int32_t> tree = TreeOf(brush);
    CsgTreeFinder treeFinder(tree);
    ReversedWalkFinder reversed(treeFinder);

    std::vector<Geom::Vec3> points = { { 1232, 0, 0 }, { 1210, 5, -7 } };
    std::vector<Geom::Vec3> directions = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 0, 1 } };
    for (float y : { -30.0f, 0.0f, 17.5f })
        for (float x : { 0.0f, 600.0f, 990.0f, 1000.0f - stop, 1001.5f, 1100.0f })
            points.push_back({ x, y, 0.25f * y });
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int32_t i = 0; i < 40; i++)
        points.push_back({ place(random), place(random), place(random) });
    for (int32_t i = 0; i < 3; i++)
        directions.push_back(Geom::Vec3{ unit(random), unit(random), unit(random) }.NormalizedSafe());
    for (const CsgPolyFinder* finder : { static_cast<const CsgPolyFinder*>(&index),
                                         static_cast<const CsgPolyFinder*>(&treeFinder),
                                         static_cast<const CsgPolyFinder*>(&reversed) }) {
        int32_t casts = 0;
        EXPECT_EQ(CastsThatDiffer(*map, *finder, points, directions, casts), 0) << "of " << casts;
    }
}

// The world build's index answers ray queries as a tree over the same boxes
// does, for rays along the axes (starting on faces and edges, where the slab
// test decides by equal coordinates) and slanted rays, long and short.
TEST_F(CsgInsideTest, IndexRayQueriesFindWhatATreeFinds)
{
    auto Ints = [](const Array<int32_t>& list) { return std::vector<int32_t>(list.begin(), list.end()); };
    std::mt19937 random(1520);
    std::uniform_real_distribution<float> place(-300.0f, 300.0f), size(0.0f, 90.0f), unit(-1.0f, 1.0f);
    AddBrushesUpTo(3);
    EdBrush& brush = map->Brush(3);
    std::vector<std::pair<Geom::Vec3, Geom::Vec3>> boxes;
    for (int i = 0; i < 60; i++) {
        Geom::Vec3 lo = { std::floor(place(random)), std::floor(place(random)), std::floor(place(random) * 0.2f) };
        Geom::Vec3 hi = lo + Geom::Vec3{ std::floor(size(random)) + 1, std::floor(size(random)) + 1, 16 };
        boxes.push_back({ lo, hi });
        for (const EdPoly& face : BoxFaces(lo, hi))
            brush.polys.Add(face);
    }
    for (EdPoly& poly : brush.polys)
        poly.flags |= EdPoly::Structural;
    Geom::AabbTree<int32_t> entries;
    for (int32_t i = 0; i < brush.polys.Count(); i++) {
        Geom::Box3 box = brush.polys[i].bounds;
        box.InflateOrKeep(1.0f / 1152.0f);
        entries.AddItem(box, i);
    }
    entries.Build(8);
    CsgTreeFinder treeFinder(entries);
    CsgPolyIndex index;
    index.Refresh(brush);
    index.Admit(brush, Array<int32_t>(), true);
    ASSERT_EQ(index.MemberCount(), brush.polys.Count());

    const Geom::Vec3 axes[] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    Array<int32_t> fromIndex, fromTree;
    int32_t rays = 0, hits = 0;
    for (const auto& [lo, hi] : boxes) {
        // Also on the sides of the boxes as the queries grow them (entered
        // grown, then grown again by the query), where a ray along a side
        // grazes it.
        const Geom::Vec3 mid = (lo + hi) * 0.5f;
        const float grow = 1.0f / 1152.0f;
        auto below = [&](float v) { return (v - grow) - grow; };
        auto above = [&](float v) { return (v + grow) + grow; };
        const Geom::Vec3 starts[] = { mid, { lo.x, mid.y, hi.z }, lo, hi, lo - Geom::Vec3{ 1, 1, 1 },
                                      { below(lo.x), mid.y, mid.z }, { mid.x, above(hi.y), mid.z },
                                      { below(lo.x), below(lo.y), above(hi.z) } };
        for (const Geom::Vec3& start : starts) {
            Geom::Vec3 slanted = { unit(random), unit(random), unit(random) };
            std::vector<Geom::Vec3> directions(std::begin(axes), std::end(axes));
            directions.push_back(slanted);
            for (const Geom::Vec3& d : directions) {
                for (float length : { 1e6f, 64.0f, 0.5f }) {
                    const Geom::Ray3 ray = { start, d };
                    index.FindOnRay(ray, 1.0f / 1152.0f, length, fromIndex);
                    treeFinder.FindOnRay(ray, 1.0f / 1152.0f, length, fromTree);
                    ASSERT_EQ(Ints(fromIndex), Ints(fromTree)) << rays;
                    // A walk with a fixed bound visits, once each, those
                    // found whose boxes grown by the near growth begin
                    // within the bound.
                    const Geom::RaySlabProbe probe(ray);
                    std::vector<int32_t> within;
                    for (int32_t i : fromTree) {
                        Geom::Box3 box = brush.polys[i].bounds;
                        box.InflateOrKeep(1.0f / 1152.0f);
                        if (!(CsgRayReach(probe, box, 0.01f) > length))
                            within.push_back(i);
                    }
                    for (const CsgPolyFinder* finder : { static_cast<const CsgPolyFinder*>(&treeFinder),
                                                         static_cast<const CsgPolyFinder*>(&index) }) {
                        RecordingWalker walker(length);
                        finder->WalkOnRay(ray, 1.0f / 1152.0f, length, 0.01f, walker);
                        std::sort(walker.visited.begin(), walker.visited.end());
                        ASSERT_EQ(walker.visited, within) << rays;
                    }
                    rays++;
                    hits += fromIndex.Count() > 0;
                }
            }
        }
    }
    EXPECT_GT(hits, rays / 2);
}

// Walks along an axis take a slab test of their own; they find what the
// general test of a plain tree finds, on the boxes where the two could part:
// flat along the ray or across it, rays starting on a side, on the grown
// side and just outside it, empty boxes, a NaN corner, and coordinates so
// large that the growth rounds away. Rays go both ways along each axis, with
// zero and negative zero across, and a slanted ray checks the general path.
TEST_F(CsgInsideTest, AxisWalksFindWhatTheGeneralSlabTestFinds)
{
    auto Ints = [](const Array<int32_t>& list) { return std::vector<int32_t>(list.begin(), list.end()); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float grow = 1.0f / 1152.0f;
    struct Entry {
        const char* name;
        Geom::Vec3 lo, hi;
    };
    const Entry entries[] = {
        { "cube", { 10, -4, -4 }, { 18, 4, 4 } },
        { "flat across x", { 30, -8, -8 }, { 30, 8, 8 } },
        { "flat along x", { -20, 0, -8 }, { 40, 0, 8 } },
        { "thin rod on x", { -50, 0, 0 }, { 50, 0, 0 } },
        { "behind", { -30, -2, -2 }, { -26, 2, 2 } },
        { "side at y = 4", { 0, 4, -4 }, { 8, 12, 4 } },
        { "empty on x", { 5, -1, -1 }, { 3, 1, 1 } },
        { "empty on y", { 3, 1, -1 }, { 5, -1, 1 } },
        { "nan corner", { nan, -1, -1 }, { 60, 1, 1 } },
        { "far large", { 1e7f, -16, -16 }, { 1e7f + 64, 16, 16 } },
        { "large flat", { -1e7f, 1e7f, -3 }, { 1e7f, 1e7f, 3 } },
        // Out of every ray's way; they fill the first run past the list, so
        // that the entries above go into a level.
        { "filler", { 0, 0, 500 }, { 1, 1, 501 } },
        { "filler", { 2, 0, 500 }, { 3, 1, 501 } },
        { "filler", { 4, 0, 500 }, { 5, 1, 501 } },
        { "filler", { 6, 0, 500 }, { 7, 1, 501 } },
        { "filler", { 8, 0, 500 }, { 9, 1, 501 } },
        { "filler", { 10, 0, 500 }, { 11, 1, 501 } },
    };
    AddBrushesUpTo(3);
    EdBrush& brush = map->Brush(3);
    const EdPoly like = BoxFaces({ 0, 0, 0 }, { 1, 1, 1 })[0];
    Geom::AabbTree<int32_t> plain;
    for (const Entry& e : entries) {
        EdPoly poly(like);
        poly.flags |= EdPoly::Structural;
        poly.bounds.minv = e.lo;
        poly.bounds.maxv = e.hi;
        Geom::Box3 box = poly.bounds;
        box.InflateOrKeep(grow);
        plain.AddItem(box, brush.polys.Add(poly));
    }
    plain.Build(8);
    CsgTreeFinder treeFinder(plain);
    CsgPolyIndex index;
    index.Refresh(brush);
    index.Admit(brush, Array<int32_t>(), true);
    ASSERT_EQ(index.MemberCount(), brush.polys.Count());
    // One level and a short list: both parts of the walk take the test.
    // (A level's tree makes a NaN box NaN on every axis, as the plain tree
    // does; the list keeps it as it is.)
    EdPoly late(like);
    late.flags |= EdPoly::Structural;
    late.bounds.minv = { 12, 3.999f, -1 };
    late.bounds.maxv = { 14, 4, 1 };
    Geom::Box3 lateBox = late.bounds;
    lateBox.InflateOrKeep(grow);
    plain = Geom::AabbTree<int32_t>();
    for (int32_t i = 0; i < brush.polys.Count(); i++) {
        Geom::Box3 box = brush.polys[i].bounds;
        box.InflateOrKeep(grow);
        plain.AddItem(box, i);
    }
    plain.AddItem(lateBox, brush.polys.Add(late));
    plain.Build(8);
    index.Refresh(brush);
    index.Admit(brush, Array<int32_t>(), false);
    ASSERT_EQ(index.MemberCount(), brush.polys.Count());

    std::vector<Geom::Vec3> starts = { { 0, 0, 0 }, { 0, 4, 0 }, { 0, 4 + grow, 0 }, { 0, (4 + grow) + grow, 0 },
                                       { 0, 4.01f, 0 }, { 30, 0, 0 }, { 14, 0, 4 + grow }, { 4, 0, 0 },
                                       { 1e7f + 32, 0, 0 }, { 0, 1e7f, 0 }, { 0, 1e7f + 1, 0 }, { -40, 0, 0 } };
    std::vector<Geom::Vec3> directions;
    for (int axis = 0; axis < 3; axis++)
        for (float sign : { 1.0f, -1.0f })
            for (float across : { 0.0f, -0.0f }) {
                Geom::Vec3 d = { across, across, across };
                (&d.x)[axis] = sign;
                directions.push_back(d);
            }
    directions.push_back(Geom::Vec3{ 1, 0.25f, -0.5f }.NormalizedSafe());
    int32_t visits = 0;
    Array<int32_t> fromIndex, fromTree;
    for (const Geom::Vec3& start : starts)
        for (const Geom::Vec3& d : directions)
            for (float length : { 1e30f, 20.0f })
                for (float bound : { INFINITY, 25.0f, 0.0f }) {
                    const Geom::Ray3 ray = { start, d };
                    index.FindOnRay(ray, grow, length, fromIndex);
                    treeFinder.FindOnRay(ray, grow, length, fromTree);
                    ASSERT_EQ(Ints(fromIndex), Ints(fromTree));
                    // Everything found is visited when nothing bounds the
                    // walk; with a bound, at least the proper boxes the ray
                    // reaches within it (the order decides whether others
                    // are, and an empty or NaN box counts as reached at 0
                    // though the nodes above it need not be).
                    RecordingWalker walked(bound);
                    index.WalkOnRay(ray, grow, length, 0.01f, walked);
                    std::sort(walked.visited.begin(), walked.visited.end());
                    const Geom::RaySlabProbe probe(ray);
                    std::vector<int32_t> within;
                    for (int32_t i : fromTree) {
                        Geom::Box3 box = brush.polys[i].bounds;
                        box.InflateOrKeep(grow);
                        const bool proper = box.minv.x <= box.maxv.x && box.minv.y <= box.maxv.y &&
                                            box.minv.z <= box.maxv.z;
                        if (proper && !(CsgRayReach(probe, box, 0.01f) > bound))
                            within.push_back(i);
                    }
                    const std::vector<int32_t> found = Ints(fromTree);
                    const std::string trace = "from " + std::to_string(start.x) + "," + std::to_string(start.y) +
                                              "," + std::to_string(start.z) + " along " + std::to_string(d.x) +
                                              "," + std::to_string(d.y) + "," + std::to_string(d.z) + " length " +
                                              std::to_string(length) + " bound " + std::to_string(bound);
                    if (std::isinf(bound)) {
                        ASSERT_EQ(walked.visited, found) << trace;
                    }
                    ASSERT_TRUE(std::includes(walked.visited.begin(), walked.visited.end(), within.begin(),
                                              within.end()))
                        << trace;
                    ASSERT_TRUE(
                        std::includes(found.begin(), found.end(), walked.visited.begin(), walked.visited.end()))
                        << trace;
                    visits += int32_t(walked.visited.size());
                }
    EXPECT_GT(visits, 0);
}
