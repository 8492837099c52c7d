// The CSG inside test: a point against the faces of a box, both ways round,
// on a face, on an edge (decided by re-casts that must give the same answer
// on every run and every thread) and against an empty tree.
#include "tests/engineexport/csg/CsgFixture.h"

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
