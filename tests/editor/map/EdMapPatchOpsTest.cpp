/*
 * Runs the patch operations of the map editor on small control grids: subdividing, transposing,
 * baking to triangles and turning a curve into waypoints. Each test builds a patch in a local
 * variable, adds and selects it in the map, runs one operation and compares the live result with
 * the untouched local copy. Tests that pass a LivePolys snapshot to ExpectUndoRedo must take it
 * after AddAndSelect and before the operation. The fixture keeps a waypoint class registered for
 * as long as the map exists, since the curve bake creates actors of that class.
 */
#include "engine/map/NativeClassRegistration.h"
#include "tests/editor/map/ShapeTestHelpers.h"

#include <set>

namespace {

// The waypoint class the curve bake looks up by name, numbered through its
// "waypointIndex".
class TestWaypoint : public Engine::Actor {
public:
    static constexpr const char* kClassName = "Waypoint";
    // Its address is a template argument of RegisterNativeClass, which needs an object with static
    // storage; inline lets the definition stay in the class.
    static inline ClassInfo* s_classInfo = nullptr;
    static void Describe(TestWaypoint* prototype, ClassInfo* classInfo)
    {
        // The property is tied to the address of the field inside the prototype, so the string and
        // the member have to be kept in step by hand.
        AddProperty(classInfo, prototype, &prototype->waypointIndex, "waypointIndex", PropEditable);
    }
    static void RegisterClass(bool registering)
    {
        Engine::RegisterNativeClass<TestWaypoint, &TestWaypoint::s_classInfo>(registering, Engine::Actor::kClassName, 0,
                                                                               &TestWaypoint::Describe);
    }
    // Starts at -1, which no expected index equals, so a waypoint the bake forgot to number can't
    // pass as number 0.
    int32_t waypointIndex = -1;
};

class EdMapPatchOpsTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        TestWaypoint::RegisterClass(true);
    }
    void TearDown() override
    {
        // The map may still hold waypoint actors, so it is let go before their class is
        // unregistered. The base fixture is torn down last, the reverse of SetUp.
        map = nullptr;
        TestWaypoint::RegisterClass(false);
        EdMapTest::TearDown();
    }
};

// A w by h control grid over the square from 0 to 4 in x and y, lowest in the middle. For 3 by 3
// the corners lie at z = 1 + 0.5 = 1.5 and the centre at 0.
EdPoly Bowl(int32_t w, int32_t h)
{
    EdPoly patch = MakePatch(w, h, [&](int32_t r, int32_t c) {
        // The max keeps a single row or column from dividing 0 by 0. With h = 1, y is 0 for the
        // whole row and its middle point gets z = 0.5.
        float x = float(c) / float(std::max(w - 1, 1)) * 4, y = float(r) / float(std::max(h - 1, 1)) * 4;
        return Geom::Vec3{ x, y, (x - 2) * (x - 2) * 0.25f + (y - 2) * (y - 2) * 0.125f };
    });
    patch.BuildPatchTessellation();
    return patch;
}

// The facing of a control grid: the editor's winding of its first cell.
Geom::Vec3 GridFacing(const EdPoly& patch)
{
    // Vertices are stored row by row, so verts[w] is the start of the second row. The grid
    // therefore needs at least two rows and two columns.
    int32_t w = patch.patchWidth;
    const Geom::Vec3& a = patch.verts[0].pos;
    return Geom::Cross(patch.verts[w].pos - a, patch.verts[1].pos - a);
}

TEST_F(EdMapPatchOpsTest, SubdivideGrowsTheGridAsAskedAndUndoes)
{
    // The wanted sizes show mode 1 growing the width, mode 2 the height and mode 3 both. Three
    // control points become five, one more between each pair; the one-row curve has no height to
    // grow.
    struct Case { int32_t w, h, mode, wantW, wantH; };
    for (const Case& c : { Case{ 3, 3, 3, 5, 5 }, Case{ 3, 3, 1, 5, 3 }, Case{ 3, 3, 2, 3, 5 }, Case{ 3, 1, 2, 3, 1 } }) {
        // Clearing puts the patch back at poly 0 and the square at poly 1 of brush 0 for each
        // case.
        map->Clear();
        EdPoly patch = Bowl(c.w, c.h);
        AddAndSelect({ patch, MakeSquare(10, 10, 0, 1) });
        std::vector<EdPoly> before = LivePolys(*map, 0);
        map->SubdividePatches(c.mode);
        const EdPoly& out = map->Poly(0, 0);
        EXPECT_EQ(out.patchWidth, c.wantW) << c.mode;
        EXPECT_EQ(out.GetPatchHeight(), c.wantH) << c.mode;
        EXPECT_TRUE(SamePoly(map->Poly(0, 1), before[1]));   // plain polys pass
        // Asking a curve to grow in height must be a plain no-op, so its points are compared
        // exactly.
        if (c.h == 1) {
            ASSERT_EQ(out.verts.Count(), patch.verts.Count());
            for (int32_t i = 0; i < out.verts.Count(); i++)
                EXPECT_EQ(out.verts[i].pos, patch.verts[i].pos);
        }
        ExpectUndoRedo(*map, before);
    }
}

TEST_F(EdMapPatchOpsTest, TransposeExchangesRowsAndColumnsAndKeepsTheFacing)
{
    // Unequal sides make the swap visible. Exchanging rows and columns alone would also swap the
    // operands of the cross product in GridFacing and turn the patch over, so one direction has to
    // be reversed as well.
    EdPoly patch = Bowl(5, 3);
    AddAndSelect({ patch });
    std::vector<EdPoly> before = LivePolys(*map, 0);
    map->TransposePatch();
    const EdPoly& out = map->Poly(0, 0);
    EXPECT_EQ(out.patchWidth, 3);
    EXPECT_EQ(out.GetPatchHeight(), 5);
    // The second factor is the squared length of the old facing, so it doesn't change the sign of
    // the first. It makes the product 0, and the check fail, if the old facing is degenerate.
    EXPECT_GT(Geom::Dot(GridFacing(out), GridFacing(patch)) * Geom::Dot(GridFacing(patch), GridFacing(patch)), 0.0f);
    // Sets ignore the order of the points but compare their floats exactly: a transpose may only
    // move points around, not recompute them.
    std::set<std::tuple<float, float, float>> a, b;
    for (const EdPolyVertex& v : patch.verts)
        a.insert({ v.pos.x, v.pos.y, v.pos.z });
    for (const EdPolyVertex& v : out.verts)
        b.insert({ v.pos.x, v.pos.y, v.pos.z });
    EXPECT_EQ(a, b);
    ExpectUndoRedo(*map, before);
}

TEST_F(EdMapPatchOpsTest, BakeSplitsEveryTessellationCellIntoTriangles)
{
    EdPoly patch = Bowl(3, 3);
    // The checks below ask for one shared, non-negative group on the triangles, not for this
    // number to survive.
    patch.groupId = 4;
    patch.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    AddAndSelect({ MakeSquare(20, 20, 0, 1), patch });
    std::vector<EdPoly> before = LivePolys(*map, 0);
    // The bake removes the selection in every edit mode.
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->BakePatchesToPolys();
    // The sizes come from the local patch, which Bowl has tessellated. A w by h vertex grid has (w
    // - 1) * (h - 1) cells of two triangles: 5 by 5 would give 32.
    int32_t w = patch.tessWidth, h = patch.GetTessHeight();
    std::vector<EdPoly> triangles = LivePolys(*map, 0);
    // The selected square goes with the patch; only triangles are left.
    ASSERT_EQ(int32_t(triangles.size()), 2 * (w - 1) * (h - 1));
    EXPECT_EQ(map->selection.Count(), 0);
    // Exact positions again: triangle corners must be copies of tessellated vertices.
    std::set<std::tuple<float, float, float>> grid;
    for (const EdPolyVertex& v : patch.tessVerts)
        grid.insert({ v.pos.x, v.pos.y, v.pos.z });
    double area = 0;
    for (const EdPoly& t : triangles) {
        EXPECT_EQ(t.groupId, triangles[0].groupId);
        EXPECT_GE(t.groupId, 0);
        EXPECT_EQ(t.materialIndex, patch.materialIndex);
        EXPECT_EQ(t.patchWidth, 0);
        ASSERT_EQ(t.verts.Count(), 3);
        for (const EdPolyVertex& v : t.verts)
            EXPECT_TRUE(grid.count({ v.pos.x, v.pos.y, v.pos.z }));
        // The winding matches GridFacing. The cross product serves twice: its direction is checked
        // against the plane, and half its length is the area.
        Geom::Vec3 n = Geom::Cross(t.verts[2].pos - t.verts[0].pos, t.verts[1].pos - t.verts[0].pos);
        EXPECT_GT(Geom::Dot(n, t.plane.n), 0.0f);
        area += 0.5 * n.Length();
    }
    // The triangles cover the tessellated grid: its cells' areas add up.
    double cells = 0;
    for (int32_t r = 0; r + 1 < h; r++)
        for (int32_t c = 0; c + 1 < w; c++) {
            const Geom::Vec3& a = patch.tessVerts[r * w + c].pos;
            const Geom::Vec3& b = patch.tessVerts[r * w + c + 1].pos;
            const Geom::Vec3& d = patch.tessVerts[(r + 1) * w + c + 1].pos;
            const Geom::Vec3& e = patch.tessVerts[(r + 1) * w + c].pos;
            // A cell needn't be flat, so its two diagonals can give different areas. The sum has
            // to use the same split as the bake.
            const int* pattern = EdPoly::GetQuadTriangles(c, r, patch.tessVerts[r * w + c]);
            // The pattern holds six numbers into these corners, listed round the cell; entries 0
            // to 2 are one triangle and 3 to 5 the other.
            const Geom::Vec3* corner[4] = { &a, &b, &d, &e };
            for (int k = 0; k < 6; k += 3)
                cells += 0.5 * Geom::Cross(*corner[pattern[k + 2]] - *corner[pattern[k]], *corner[pattern[k + 1]] - *corner[pattern[k]]).Length();
        }
    EXPECT_NEAR(area, cells, 1e-4 * cells);
    ExpectUndoRedo(*map, before);
}

TEST_F(EdMapPatchOpsTest, BakeSkipsDegenerateTriangles)
{
    // A cone: row 0 collapses to its apex, so one triangle of every cell
    // along it has no area.
    EdPoly cone = MakePatch(3, 3, [](int32_t r, int32_t c) {
        if (r == 0)
            return Geom::Vec3{ 0, 0, 2 };
        float s = float(r);
        return Geom::Vec3{ float(c) * s, s, 0 };
    });
    cone.BuildPatchTessellation();
    AddAndSelect({ cone });
    map->BakePatchesToPolys();
    // The count is only bracketed: at least one triangle per cell, and fewer than two per cell
    // overall. On a 5 by 5 grid that means 16 to 31.
    int32_t w = cone.tessWidth, h = cone.GetTessHeight();
    std::vector<EdPoly> triangles = LivePolys(*map, 0);
    EXPECT_LT(int32_t(triangles.size()), 2 * (w - 1) * (h - 1));
    EXPECT_GE(int32_t(triangles.size()), (w - 1) * (h - 1));
    for (const EdPoly& t : triangles)
        EXPECT_GT(Geom::Cross(t.verts[2].pos - t.verts[0].pos, t.verts[1].pos - t.verts[0].pos).LengthSquared(), 0.0f);
}

TEST_F(EdMapPatchOpsTest, CurveBecomesNumberedWaypointsFacingAlong)
{
    EdPoly curve = MakePatch(3, 1, [](int32_t, int32_t c) { return Geom::Vec3{ float(c) * 2, float(c * c), 1 }; },
                             EdPoly::PatchCurve);
    curve.BuildPatchTessellation();
    // More points than the two ends are needed, so that some waypoints face a next one and the
    // last has a segment before it.
    ASSERT_GT(curve.tessWidth, 2);
    AddAndSelect({ curve, Bowl(3, 3) });
    int32_t position = map->GetState()->position;
    map->settings.editMode = EdMapSettings::ModeCreateFaces;
    map->BakeCurveToWaypoints();
    // Removing both polys and adding every waypoint has to be one undo step.
    EXPECT_EQ(map->GetState()->position, position + 1);
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);   // the curve and the selected patch go
    std::vector<Core::Object*> waypoints;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        if (child->IsAByName(Name::FromCStr("Waypoint")))
            waypoints.push_back(child.Get());
    // The count equals the curve's own points, so the selected bowl is removed without producing
    // waypoints. The loop below also relies on the children being in curve order.
    ASSERT_EQ(int32_t(waypoints.size()), curve.tessWidth);
    for (int32_t i = 0; i < curve.tessWidth; i++) {
        Core::Object* w = waypoints[size_t(i)];
        EXPECT_EQ(static_cast<TestWaypoint*>(w)->waypointIndex, i);
        EXPECT_EQ(MapActors::GetVec3(w, "origin"), curve.tessVerts[i].pos);
        EXPECT_TRUE(w->flags & EdMap::kSelectedBit);
        // Each waypoint looks at the next one. The last has none and keeps the direction of the
        // final segment.
        Geom::Vec3 want = i + 1 < curve.tessWidth
                              ? (curve.tessVerts[i + 1].pos - curve.tessVerts[i].pos).ToAngles()
                              : (curve.tessVerts[i].pos - curve.tessVerts[i - 1].pos).ToAngles();
        EXPECT_EQ(MapActors::GetVec3(w, "angles"), want) << i;
    }
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 2);
    int left = 0;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        left += child->IsAByName(Name::FromCStr("Waypoint")) ? 1 : 0;
    EXPECT_EQ(left, 0);
}

} // namespace
