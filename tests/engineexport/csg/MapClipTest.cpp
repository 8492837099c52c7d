/*
 * Cuts selected polys with a plane through ClipSelection and SplitSelectionByPlane, and checks how
 * PlaneSet merges planes that nearly coincide. A clip drops what lies on the plane's positive
 * side. A closed mesh gets a cap over the cut and open polys are just trimmed; the undo name tells
 * which path ran. The map tests put polys in a brush, select them, cut, and compare the polys
 * before and after, some of them also after an undo.
 */
#include "tests/engineexport/csg/CsgFixture.h"

#include "engineexport/csg/PlaneSet.h"

#include <cmath>

namespace {

class MapClipTest : public CsgTest {
protected:
    // The non-empty polys of the brush.
    std::vector<EdPoly> Live(int32_t brush)
    {
        // Polys without vertices are skipped, so a position in the result is not an index into the
        // brush's polys.
        std::vector<EdPoly> live;
        for (const EdPoly& poly : map->Brush(brush).polys)
            if (poly.verts.Count() > 0)
                live.push_back(poly);
        return live;
    }

    static bool InPlane(const EdPoly& poly, const Geom::Plane3& plane)
    {
        // The distance is n·p + d, so kMiddle gives 0 at x = 1 and 1 at x = 2. A poly without
        // vertices would pass, which is why the caller hands in polys from Live.
        for (const EdPolyVertex& v : poly.verts)
            if (std::fabs(plane.Distance(v.pos)) > 1e-4f)
                return false;
        return true;
    }

    // A square in the plane x = x0 spanning y and z from lo to hi.
    static EdPoly Wall(float x0, float lo, float hi)
    {
        Geom::Vec3 points[4] = { { x0, lo, lo }, { x0, hi, lo }, { x0, hi, hi }, { x0, lo, hi } };
        EdPoly poly;
        poly.Build(4, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        return poly;
    }
    // A rectangle in the plane z = 0. Floors that share no edge form an open surface, so a
    // selection of them is not a closed mesh.
    static EdPoly Floor(float x0, float x1, float y0, float y1)
    {
        Geom::Vec3 points[4] = { { x0, y0, 0 }, { x0, y1, 0 }, { x1, y1, 0 }, { x1, y0, 0 } };
        EdPoly poly;
        poly.Build(4, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        return poly;
    }

    // x = 1; the side x > 1 is cut away.
    const Geom::Plane3 kMiddle = { { 1, 0, 0 }, -1 };
};

TEST_F(MapClipTest, ClosedBoxKeepsItsBackHalfWithOneCap)
{
    for (bool insideOut : { false, true }) {
        SCOPED_TRACE(insideOut ? "inside out" : "outward");
        // Each pass starts from a new map, so brush 0 holds this box alone and neither the
        // selection nor the undo steps of the first pass carry over.
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        Array<EdPoly> faces = BoxFaces({ 0, 0, 0 }, { 2, 2, 2 });
        if (insideOut)
            for (EdPoly& face : faces)
                face.Flip();
        PlaceAndSelect(faces);
        std::vector<EdPoly> before = Live(0);

        ASSERT_TRUE(map->ClipSelection(kMiddle));
        EXPECT_STREQ(map->GetUndoName().CStr(), "Clip manifold");
        std::vector<EdPoly> after = Live(0);
        // The face at x = 2 goes, the one at x = 0 stays whole and four sides are cut, which
        // leaves five. The cap makes six again.
        ASSERT_EQ(after.size(), 6u);
        int32_t caps = 0;
        for (const EdPoly& poly : after) {
            for (const EdPolyVertex& v : poly.verts)
                EXPECT_LE(v.pos.x, 1.0f + 1e-5f);
            if (InPlane(poly, kMiddle)) {
                caps++;
                // The cap faces the removed side on an outward box, the
                // kept side on an inside-out one, as the mesh's faces do.
                EXPECT_NEAR(poly.plane.n.x, insideOut ? -1.0f : 1.0f, 1e-5f);
            }
        }
        EXPECT_EQ(caps, 1);
        // A missing cap or one wound the wrong way leaves edges without an opposite partner. The
        // signed volume then checks the size and the orientation: the kept half is 1 x 2 x 2 = 4,
        // negative when the faces point inward.
        EXPECT_EQ(CountUnbalancedEdges(map->Brush(0)), 0);
        EXPECT_NEAR(VolumeWithoutWorldBox(map->Brush(0)), insideOut ? -4.0 : 4.0, 1e-4);
        // The cap joins the selection along with the five faces that are left.
        EXPECT_EQ(map->selection.Count(), 6);

        // One undo has to take back the cuts, the removed face and the cap together.
        ASSERT_TRUE(map->Undo());
        std::vector<EdPoly> restored = Live(0);
        ASSERT_EQ(restored.size(), before.size());
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_TRUE(SamePoly(restored[i], before[i])) << i;
    }
}

TEST_F(MapClipTest, TwoPolysAreCutWithoutCaps)
{
    // The gap between y = 2 and y = 3 keeps the floors apart, so they take the polygon path. Each
    // spans x from 0 to 2 and must end at 1.
    AddAndSelect({ Floor(0, 2, 0, 2), Floor(0, 2, 3, 5) });
    ASSERT_TRUE(map->ClipSelection(kMiddle));
    EXPECT_STREQ(map->GetUndoName().CStr(), "Clip polys");
    std::vector<EdPoly> after = Live(0);
    ASSERT_EQ(after.size(), 2u);
    for (const EdPoly& poly : after) {
        EXPECT_NEAR(poly.bounds.maxv.x, 1.0f, 1e-6f);
        EXPECT_NEAR(poly.bounds.minv.x, 0.0f, 1e-6f);
    }
}

TEST_F(MapClipTest, PlaneBesideTheMeshCapsNothingAndChangesNothing)
{
    // The plane is x = -5, so the box's distances run from 5 to 7. Everything is on the side a
    // clip removes, yet the call must report false and leave the box alone instead of deleting it.
    PlaceAndSelect(BoxFaces({ 0, 0, 0 }, { 2, 2, 2 }));
    std::vector<EdPoly> before = Live(0);
    // The whole box lies in front: the cut box has no face in the plane.
    EXPECT_FALSE(map->ClipSelection({ { 1, 0, 0 }, 5 }));
    std::vector<EdPoly> after = Live(0);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_TRUE(SamePoly(after[i], before[i])) << i;
}

TEST_F(MapClipTest, CsgWorldPolysAreCutButNeverCapped)
{
    // Brush 1 may already hold polys, so the added box takes the six indices from worldCount on.
    int32_t worldCount = map->Brush(1).polys.Count();
    Array<EdPoly> faces = BoxFaces({ 0, 0, 0 }, { 2, 2, 2 });
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (const EdPoly& face : faces)
        map->AddPoly(1, face, false);
    map->EndUndoGroup();
    for (int32_t p = worldCount; p < worldCount + 6; p++)
        map->SelectPoly(1, p, false);
    std::vector<EdPoly> before(map->Brush(1).polys.begin() + worldCount, map->Brush(1).polys.end());
    // The six faces form a closed box, but in the CSG world's brush the call succeeds without
    // cutting or capping them.
    ASSERT_TRUE(map->ClipSelection(kMiddle));
    ASSERT_EQ(map->Brush(1).polys.Count(), worldCount + 6);
    for (int32_t i = 0; i < 6; i++)
        EXPECT_TRUE(SamePoly(map->Brush(1).polys[worldCount + i], before[size_t(i)])) << i;

    // Two of them take the polygon path and are cut.
    map->ClearPolySelection();
    std::vector<int32_t> crossing;
    // The faces at x = 0 and x = 2 have no extent in x, so only the four sides can cross the
    // plane. Taking two of them leaves an open selection.
    for (int32_t i = 0; i < 6; i++)
        if (before[size_t(i)].bounds.minv.x < 1.0f && before[size_t(i)].bounds.maxv.x > 1.0f && crossing.size() < 2)
            crossing.push_back(worldCount + i);
    for (int32_t p : crossing)
        map->SelectPoly(1, p, false);
    ASSERT_TRUE(map->ClipSelection(kMiddle));
    // A cut poly keeps its index in the brush, so each result can be compared with the poly saved
    // at the same position.
    for (int32_t i = 0; i < 6; i++) {
        const EdPoly& poly = map->Brush(1).polys[worldCount + i];
        if (std::count(crossing.begin(), crossing.end(), worldCount + i))
            EXPECT_NEAR(poly.bounds.maxv.x, 1.0f, 1e-6f) << i;
        else
            EXPECT_TRUE(SamePoly(poly, before[size_t(i)])) << i;
    }
}

TEST_F(MapClipTest, SplitTurnsCrossingPolysIntoTwoSelectedHalves)
{
    // The first floor crosses x = 1, the second lies behind it and the third in front. A split
    // deletes neither side, so three polys become four.
    AddAndSelect({ Floor(0, 2, 0, 2), Floor(-3, -1, 0, 2), Floor(3, 5, 0, 2) });
    map->SplitSelectionByPlane(kMiddle);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Clip polys");
    std::vector<EdPoly> after = Live(0);
    ASSERT_EQ(after.size(), 4u);
    // The back half stays in the crossing poly's place and the front half comes last, hence
    // positions 0 and 3 below. Both halves and the two untouched floors are selected.
    EXPECT_EQ(map->selection.Count(), 4);
    // The crossing floor's halves lie on either side; the others are left.
    EXPECT_NEAR(after[0].bounds.minv.x, 0.0f, 1e-6f);
    EXPECT_NEAR(after[0].bounds.maxv.x, 1.0f, 1e-6f);
    EXPECT_NEAR(after[3].bounds.minv.x, 1.0f, 1e-6f);
    EXPECT_NEAR(after[3].bounds.maxv.x, 2.0f, 1e-6f);
    EXPECT_EQ(after[1].bounds.minv.x, -3.0f);
    EXPECT_EQ(after[2].bounds.maxv.x, 5.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Live(0).size(), 3u);
}

TEST(PlaneSet, SnapsNearPlanesToTheFirst)
{
    // FindOrAdd returns true when it stores a new plane. When it finds a near one it returns false
    // and overwrites its argument with the stored plane.
    PlaneSet set;
    Geom::Plane3 first = { { 0, 0, 1 }, -2.0f };
    EXPECT_TRUE(set.FindOrAdd(first));
    struct Case {
        Geom::Plane3 plane;
        bool added;
    };
    // The z that gives a normal with x = 0.001 unit length, about 0.9999995. That is also its dot
    // product with the first normal, just above 0.999999. With x = 0.01 the product is about
    // 0.99995 and the plane counts as new.
    const float tilt = std::sqrt(1.0f - 0.001f * 0.001f);
    const Case cases[] = {
        { { { 0, 0, 1 }, -2.0f }, false },                    // the same plane
        { { { 0, 0, 1 }, -2.0f + 1.0f / 2000.0f }, false },   // within 1/1152
        { { { 0, 0, 1 }, -2.0f - 1.0f / 500.0f }, true },     // too far
        { { { 0.001f, 0, tilt }, -2.0f }, false },            // normals within 0.999999
        { { { 0.01f, 0, std::sqrt(1.0f - 1e-4f) }, -2.0f }, true },
        { { { 0, 0, -1 }, 2.0f }, true },                     // the other side
    };
    for (const Case& c : cases) {
        Geom::Plane3 plane = c.plane;
        // Each case works on its own copy, so a plane added by one case cannot be matched by a
        // later one.
        PlaneSet copy = set;
        EXPECT_EQ(copy.FindOrAdd(plane), c.added) << c.plane.d;
        if (!c.added) {
            EXPECT_EQ(plane.n, first.n);
            EXPECT_EQ(plane.d, first.d);
        }
    }
    // Planes on either side of a bucket boundary (d x 32 + 0.5 whole) meet.
    Geom::Plane3 below = { { 1, 0, 0 }, 0.5f / 32.0f - 1e-4f }, above = { { 1, 0, 0 }, 0.5f / 32.0f + 1e-4f };
    // d x 32 + 0.5 is about 0.9968 for the lower plane and 1.0032 for the upper one. They fall
    // into different buckets though they are only 0.0002 apart, so a lookup confined to one bucket
    // would miss the match.
    EXPECT_TRUE(set.FindOrAdd(below));
    EXPECT_FALSE(set.FindOrAdd(above));
    EXPECT_EQ(above.d, below.d);
}

} // namespace
