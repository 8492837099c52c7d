// Sewing, welding, grid snapping, edge and poly splitting, axis swapping and
// triangulation of the selected polys.
#include "tests/editor/map/EdMapFixture.h"

namespace {

// Adds the flag to the bits already there, so a vertex can be marked selected first and pinned by
// a second call. The indices must exist in the poly.
void Mark(EdPoly& poly, std::initializer_list<int> indices, uint16_t flag = EdPolyVertex::VertexSelected)
{
    for (int i : indices)
        poly.verts[i].flags |= flag;
}

// Compares floats exactly, without a tolerance, so it suits expected values that the arithmetic
// hits precisely, such as 0.5 or 1.5.
bool At(const EdPolyVertex& v, float x, float y, float z) { return v.pos.x == x && v.pos.y == y && v.pos.z == z; }

} // namespace

class EdMapVertexEdgeTest : public EdMapTest {};

TEST_F(EdMapVertexEdgeTest, SewingNeedsVertexModeAndExactlyTwoPolys)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1), MakeSquare(4, 0, 0, 1) });
    for (int32_t p = 0; p < 3; p++)
        Mark(map->Poly(0, p), { 0 });
    // An unchanged history position shows that a refused command recorded no step. The first try
    // has the right mode but three polys, the second has two polys but the wrong mode, and only
    // the third meets both conditions.
    int32_t position = map->GetState()->position;
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->SewVertices();
    EXPECT_EQ(map->GetState()->position, position);
    map->DeselectPoly(0, 2, false);
    map->settings.editMode = EdMapSettings::ModeEditFaces;
    map->SewVertices();
    EXPECT_EQ(map->GetState()->position, position);
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->SewVertices();
    EXPECT_EQ(map->GetState()->position, position + 1);
}

TEST_F(EdMapVertexEdgeTest, SewingPairsNearestVerticesThenSnapsTheRestOntoTheOtherPoly)
{
    // A: a 2 x 2 square at z 0, all four corners marked; B: a square at
    // z 1 whose two marked corners sit above A's corners 0 and 1.
    EdPoly a = MakeSquare(0, 0, 0, 2);
    EdPoly b = MakeSquare(0, 0, 1, 2);
    Mark(a, { 0, 1, 2, 3 });
    Mark(b, { 0, 1 });
    // The order matters for the indices below: b becomes poly 0 and a becomes poly 1.
    AddAndSelect({ b, a });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->SewVertices();
    // The close pairs meet halfway, at z 0.5; A's corners 2 and 3 then snap
    // onto their nearest vertex of B, now at (0, 2, 0.5) and (0, 0, 0.5).
    // A is left with two distinct points and is purged.
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    const EdPoly& sewnB = map->Poly(0, 0);
    EXPECT_TRUE(At(sewnB.verts[0], 0, 0, 0.5f));
    EXPECT_TRUE(At(sewnB.verts[1], 0, 2, 0.5f));
    EXPECT_TRUE(At(sewnB.verts[2], 2, 2, 1));
    // One undo has to bring back the moved vertices of b and the purged poly a, at its old index.
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_TRUE(At(map->Poly(0, 0).verts[0], 0, 0, 1));
    EXPECT_TRUE(At(map->Poly(0, 1).verts[3], 2, 0, 0));
}

TEST_F(EdMapVertexEdgeTest, APinnedVertexStaysAndPinsItsPartner)
{
    EdPoly a = MakeSquare(0, 0, 0, 1);
    // Vertex 0 lies 0.25 above its partner in a. Without the pin the two would meet at z 0.125;
    // with it, both must end at z 0.
    EdPoly b = MakePoly({ { 0, 0, 0.25f }, { 0, 1, 1 }, { 1, 1, 1 }, { 1, 0, 1 } });
    Mark(a, { 0 });
    Mark(a, { 0 }, EdPolyVertex::VertexPinned);
    Mark(b, { 0 });
    AddAndSelect({ a, b });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->SewVertices();
    EXPECT_TRUE(At(map->Poly(0, 0).verts[0], 0, 0, 0));
    EXPECT_TRUE(At(map->Poly(0, 1).verts[0], 0, 0, 0));
    EXPECT_TRUE(map->Poly(0, 1).verts[0].flags & EdPolyVertex::VertexPinned);
}

TEST_F(EdMapVertexEdgeTest, WeldingMovesMarkedVerticesToTheMeanOfDistinctPositions)
{
    EdPoly a = MakeSquare(0, 0, 0, 1);
    EdPoly b = MakeSquare(0, 0, 0, 1);
    EdPoly c = MakeSquare(3, 0, 0, 1);
    Mark(a, { 0 });   // (0, 0, 0)
    Mark(b, { 0 });   // the same position again
    Mark(c, { 0 });   // (3, 0, 0)
    AddAndSelect({ a, b, c });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    // The mean is taken over (0, 0, 0) and (3, 0, 0), which gives x 1.5. Counting the repeated
    // position twice would give x 1.
    map->WeldVertices(false);
    for (int32_t p = 0; p < 3; p++)
        EXPECT_TRUE(At(map->Poly(0, p).verts[0], 1.5f, 0, 0)) << p;
}

TEST_F(EdMapVertexEdgeTest, WeldingToTheLastSelectedPoly)
{
    EdPoly a = MakeSquare(0, 0, 0, 1);
    EdPoly b = MakeSquare(0, 0, 2, 1);
    Mark(a, { 0 });
    Mark(b, { 0 });
    AddAndSelect({ a });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    int32_t position = map->GetState()->position;
    // With one poly selected there is nothing to weld to, so no step is recorded.
    map->WeldVertices(true);
    EXPECT_EQ(map->GetState()->position, position);
    AddAndSelect({ b });
    map->WeldVertices(true);
    // Adding b and welding make one step each. Both corners then lie at z 0, where averaging them
    // would have given z 1.
    EXPECT_EQ(map->GetState()->position, position + 2);
    EXPECT_TRUE(At(map->Poly(0, 0).verts[0], 0, 0, 0));
    EXPECT_TRUE(At(map->Poly(0, 1).verts[0], 0, 0, 0));
}

TEST_F(EdMapVertexEdgeTest, SnapToGridRoundsEachCoordinate)
{
    struct Case {
        Geom::Vec3 in, out;
    };
    // The grid step is 0.5 and ties go up: 0.25 is half a step and becomes 0.5, while -0.25
    // becomes 0 and not -0.5. Away from ties the nearest step wins, so 7.76, or 15.52 steps,
    // becomes 8.
    for (const Case& c : { Case{ { 0.26f, -0.26f, 0.74f }, { 0.5f, -0.5f, 0.5f } },
                           Case{ { 0.25f, -0.25f, 1.0f }, { 0.5f, 0.0f, 1.0f } },
                           Case{ { -3.1f, 7.76f, 0 }, { -3.0f, 8.0f, 0 } } }) {
        Geom::Vec3 p = c.in;
        map->SnapToGrid(p);
        EXPECT_TRUE(p.x == c.out.x && p.y == c.out.y && p.z == c.out.z) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
}

TEST_F(EdMapVertexEdgeTest, SnapSelectionToGridInFaceAndVertexModes)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    map->settings.editMode = EdMapSettings::ModeEditFaces;
    int32_t position = map->GetState()->position;
    // The square already lies on the grid. The call still reports success but records no step.
    EXPECT_TRUE(map->SnapSelectionToGrid());
    EXPECT_EQ(map->GetState()->position, position);

    AddAndSelect({ MakeSquare(2.1f, 0.2f, 0.3f, 1.1f) });
    EXPECT_TRUE(map->SnapSelectionToGrid());
    // One step for adding the square and one for the snap. The square spans x 2.1 to 3.2, y 0.2 to
    // 1.3 and z 0.3, so its upper corner goes to (3, 1.5, 0.5).
    EXPECT_EQ(map->GetState()->position, position + 2);
    EXPECT_FLOAT_EQ(map->Poly(0, 1).bounds.maxv.x, 3.0f);
    EXPECT_FLOAT_EQ(map->GetSelectionBounds().maxv.y, 1.5f);
    EXPECT_FLOAT_EQ(map->Poly(0, 1).bounds.minv.z, 0.5f);

    map->RefreshSelection();
    map->SelectPoly(0, 1, false);
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    EdPoly& poly = map->Poly(0, 1);
    Geom::Vec3 untouched = poly.verts[1].pos;
    // Pushes one corner off the grid again by writing to the poly directly, which leaves no undo
    // step.
    poly.verts[0].pos.x += 0.1f;
    Mark(poly, { 0 });
    Geom::Vec3 snapped = poly.verts[0].pos;
    // The expected position comes from the same rounding function, so this part checks which
    // vertices are moved, not how they are rounded.
    map->SnapToGrid(snapped);
    EXPECT_TRUE(map->SnapSelectionToGrid());
    EXPECT_TRUE(At(map->Poly(0, 1).verts[0], snapped.x, snapped.y, snapped.z));
    EXPECT_TRUE(At(map->Poly(0, 1).verts[1], untouched.x, untouched.y, untouched.z));
}

TEST_F(EdMapVertexEdgeTest, SplitEdgesSharesMidpointsBetweenNeighbours)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1), MakeSquare(1, 0, 0, 1) });
    map->settings.editMode = EdMapSettings::ModeCreateFaces;
    // This mode refuses the command, so the count of eight vertices below comes from a single
    // split.
    EXPECT_FALSE(map->SplitEdges());
    map->settings.editMode = EdMapSettings::ModeEditFaces;
    EXPECT_TRUE(map->SplitEdges());
    ASSERT_EQ(map->Poly(0, 0).verts.Count(), 8);
    ASSERT_EQ(map->Poly(0, 1).verts.Count(), 8);
    int shared = 0;
    for (const EdPolyVertex& v : map->Poly(0, 0).verts)
        for (const EdPolyVertex& w : map->Poly(0, 1).verts)
            shared += At(w, v.pos.x, v.pos.y, v.pos.z) ? 1 : 0;
    // The squares touch along x 1. Both ends of that edge and its midpoint (1, 0.5, 0) must
    // coincide exactly in the two polys, or a gap would open between them.
    EXPECT_EQ(shared, 3);
}

TEST_F(EdMapVertexEdgeTest, SplitPolysCutsAlongTheMarkedDiagonal)
{
    struct Case {
        int first, second;
        int32_t polys;
    };
    // Corners 0 and 2 are opposite, so the cut gives two triangles. Corners 0 and 1 already share
    // an edge and leave nothing to cut, yet the call still returns true.
    for (const Case& c : { Case{ 0, 2, 2 }, Case{ 0, 1, 1 } }) {
        map->Clear();
        EdPoly quad = MakeSquare(0, 0, 0, 1);
        Mark(quad, { c.first, c.second });
        AddAndSelect({ quad });
        map->settings.editMode = EdMapSettings::ModeEditVertices;
        EXPECT_TRUE(map->SplitPolys());
        ASSERT_EQ(map->Brush(0).polys.Count(), c.polys);
        // Both halves must be selected after the cut, so that a following command acts on the
        // whole former quad.
        EXPECT_EQ(map->selection.Count(), c.polys);
        if (c.polys == 2) {
            EXPECT_EQ(map->Poly(0, 0).verts.Count(), 3);
            EXPECT_EQ(map->Poly(0, 1).verts.Count(), 3);
        }
    }
}

TEST_F(EdMapVertexEdgeTest, SwapAxesMovesPolysAndActorsAboutTheCentre)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 2) });
    Core::Object* actor = AddActor("Engine::Actor", { 4, 0, 1 });
    map->SelectActor(actor, false, true);
    // The pivot is the centre of the selection bounds, so they have to cover the actor as well
    // before the swap.
    map->UpdateSelectionBounds();
    EXPECT_TRUE(map->SwapAxes(0, 2));
    // The bounds are (0, 0, 0)..(4, 2, 1): the pivot is (2, 1, 0.5).
    Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
    // The actor's offset from the pivot is (2, -1, 0.5). Swapping x and z makes it (0.5, -1, 2),
    // and adding the pivot gives (2.5, 0, 2.5).
    EXPECT_TRUE(origin.x == 2.5f && origin.y == 0 && origin.z == 2.5f);
    // The square's z offset of -0.5 becomes its x offset, so it stands at x 1.5. Its x offsets of
    // -2 to 0 become z -1.5 to 0.5.
    EXPECT_EQ(map->Poly(0, 0).bounds.minv.x, 1.5f);
    EXPECT_EQ(map->Poly(0, 0).bounds.minv.z, -1.5f);
    EXPECT_EQ(map->Poly(0, 0).bounds.maxv.z, 0.5f);
    map->RefreshSelection();
    // With the selection reset there is nothing to swap, and the call says so.
    EXPECT_FALSE(map->SwapAxes(0, 1));
}

TEST_F(EdMapVertexEdgeTest, TriangulateCutsAPentagonAndTessellateKeepsIt)
{
    // Five corners make 5 - 2 = 3 triangles. The outline is convex, so tessellating has no reason
    // to cut it.
    EdPoly pentagon = MakePoly({ { 0, 0, 0 }, { -1, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
    for (bool tessellate : { false, true }) {
        map->Clear();
        AddAndSelect({ pentagon });
        map->Triangulate(tessellate, false);
        ASSERT_EQ(map->Brush(0).polys.Count(), tessellate ? 1 : 3);
        EXPECT_EQ(map->selection.Count(), tessellate ? 1 : 3);
        for (const EdPoly& poly : map->Brush(0).polys)
            EXPECT_EQ(poly.verts.Count(), tessellate ? 5 : 3);
    }
}

TEST_F(EdMapVertexEdgeTest, TessellateCutsAConcavePolyIntoConvexPieces)
{
    // An L: concave at (1, 1).
    AddAndSelect({ MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } }) });
    map->Triangulate(true, false);
    int32_t count = map->Brush(0).polys.Count();
    // The range leaves open which cuts are chosen; convexity and total area are what must hold.
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 3);
    float area = 0;
    for (const EdPoly& poly : map->Brush(0).polys) {
        EXPECT_TRUE(poly.IsConvex(EdPoly::kPlaneEpsilon, 0.0f));
        for (int32_t i = 0; i < poly.verts.Count(); i++) {
            const Geom::Vec3& p = poly.verts[i].pos;
            const Geom::Vec3& q = poly.verts[(i + 1) % poly.verts.Count()].pos;
            // Adds up the signed cross products of each edge, which is twice the area. The
            // absolute value is taken only of the total, so a piece wound the other way would
            // cancel against the rest and fail the check. The L covers 4 - 1 = 3.
            area += p.x * q.y - q.x * p.y;
        }
    }
    EXPECT_FLOAT_EQ(std::fabs(area) * 0.5f, 3.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
}
