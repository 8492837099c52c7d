// Transforms during a drag: every call starts from the snapshots, rotation
// carries the texture axes through the inverse transpose (numpy as the
// oracle), inflation sums the edge normals per position, resizing and
// shearing follow the handle.
#include "tests/Support/PythonOracle.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sstream>

namespace {

using Geom::Vec3;

// Adds the drag setup to the map fixture. The tests call BeginPendingEdits themselves, after any
// actor is selected or vertex marked, because the snapshots cover what is selected at that moment.
// Transforms may then be repeated freely until the drag is flushed or committed.
class EdMapTransformTest : public EdMapTest {
protected:
    // Adds the polys to brush 0, selects them and starts a drag.
    void AddAndBegin(std::initializer_list<EdPoly> polys)
    {
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (const EdPoly& poly : polys)
            map->AddPoly(0, poly, false);
        map->EndUndoGroup();
        // Runs after the group has closed, when the poly indices are final.
        for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
            map->SelectPoly(0, p, false);
    }
};

// The tolerance is absolute and applies to each component, so it suits the small coordinates used
// here rather than ones in the thousands.
void ExpectNear(const Vec3& got, const Vec3& want, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

} // namespace

TEST_F(EdMapTransformTest, RotateStartsFromTheSnapshotAndMapsAxesByTheInverseTranspose)
{
    EdPoly square = MakeSquare(1, 2, 0, 2);
    square.texOrigin = { 0.5f, 0.25f, 0 };
    square.texU = { 0.5f, 0.1f, 0 };
    square.texV = { 0, 0.5f, 0.2f };
    // Brings the vertices' uv in line with the mapping set by hand; they are the reference for the
    // uv check further down.
    square.UpdateTexCoords();
    AddAndBegin({ square });
    Core::Object* lamp = AddActor("Engine::Light", { 3, 1, 2 });
    map->SelectActor(lamp, false, true);
    ASSERT_TRUE(map->BeginPendingEdits());

    // A turn with a non-uniform scale, so the inverse transpose differs
    // from the matrix itself.
    Geom::Mat3 m = Geom::Mat3::Multiply(Geom::Mat3::FromYawPitchRoll(30, 20, 10), Geom::Mat3::Diagonal({ 2, 1, 0.5f }));
    Vec3 pivot = { 1.5f, -0.5f, 2 };
    map->RotateSelection(pivot, m);
    EdPoly once = map->Poly(0, 0);
    Vec3 onceOrigin = MapActors::GetVec3(lamp, "origin");
    // The same call again. Starting from the snapshot it must give the same result; working on the
    // live poly it would turn and scale twice.
    map->RotateSelection(pivot, m);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), once));
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), onceOrigin);

    // Twelve rows of three: the matrix, the pivot, six points (four corners, the texture origin,
    // the lamp) and the two axes. The script slices them by these positions.
    std::ostringstream input;
    for (int i = 0; i < 3; i++)
        PutVec3(input, m[i]);
    PutVec3(input, pivot);
    for (const EdPolyVertex& v : square.verts)
        PutVec3(input, v.pos);
    PutVec3(input, square.texOrigin);
    PutVec3(input, Vec3{ 3, 1, 2 });
    PutVec3(input, square.texU);
    PutVec3(input, square.texV);
    // Points are row vectors, moved by (p - pivot) * m + pivot. A uv is the dot product of p -
    // origin with an axis, so the axes need the inverse transpose to cancel m: a surface stretched
    // by 2 along x needs half of U's x.
    std::istringstream out(RunPython(std::string(PythonFloatHelpers()) + R"PY(
import numpy as np
w = np.array([f(x) for x in open(sys.argv[1]).read().split()]).reshape(-1, 3)
m, pivot, points, axes = w[0:3], w[3], w[4:10], w[10:12]
moved = (points - pivot) @ m + pivot
turned = axes @ np.linalg.inv(m).T
print(' '.join(repr(x) for x in np.concatenate([moved.flatten(), turned.flatten()])))
)PY",
                                        input.str()));
    std::vector<double> want;
    double x;
    while (out >> x)
        want.push_back(x);
    // Six moved points and two axes of three numbers each.
    ASSERT_EQ(want.size(), 24u);
    const EdPoly& live = map->Poly(0, 0);
    for (int32_t j = 0; j < 4; j++)
        ExpectNear(live.verts[j].pos, Vec3{ float(want[3 * j]), float(want[3 * j + 1]), float(want[3 * j + 2]) });
    ExpectNear(live.texOrigin, Vec3{ float(want[12]), float(want[13]), float(want[14]) });
    ExpectNear(onceOrigin, Vec3{ float(want[15]), float(want[16]), float(want[17]) });
    ExpectNear(live.texU, Vec3{ float(want[18]), float(want[19]), float(want[20]) });
    ExpectNear(live.texV, Vec3{ float(want[21]), float(want[22]), float(want[23]) });
    // The texture sticks to the surface: every vertex keeps its uv.
    for (int32_t j = 0; j < 4; j++) {
        EXPECT_NEAR(live.verts[j].uv.x, square.verts[j].uv.x, 1e-5f) << j;
        EXPECT_NEAR(live.verts[j].uv.y, square.verts[j].uv.y, 1e-5f) << j;
    }

    // Cancelling the drag puts everything back.
    map->FlushPendingEdits();
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), square));
    // Compared exactly: the stored value is put back, whereas turning by the inverse would leave
    // rounding errors.
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), (Vec3{ 3, 1, 2 }));
}

TEST_F(EdMapTransformTest, VertexModeMovesOnlyMarkedVerticesAndKeepsTheAxes)
{
    AddAndBegin({ MakeSquare(0, 0, 0, 2) });
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    // Marked before BeginPendingEdits, so the snapshot carries the mark.
    map->Poly(0, 0).verts[2].flags |= EdPolyVertex::VertexSelected;
    EdPoly before = map->Poly(0, 0);
    ASSERT_TRUE(map->BeginPendingEdits());
    // With row vectors, the corner (2, 2, 0) becomes 2 * (0, 1, 0) + 2 * (-1, 0, 0) = (-2, 2, 0).
    Geom::Mat3 quarter = { { { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } } };
    map->RotateSelection({ 0, 0, 0 }, quarter);
    const EdPoly& live = map->Poly(0, 0);
    for (int32_t j : { 0, 1, 3 })
        EXPECT_EQ(live.verts[j].pos, before.verts[j].pos) << j;
    EXPECT_EQ(live.verts[2].pos, (Vec3{ -2, 2, 0 }));
    // The surface as a whole has not turned, so the mapping stays put.
    EXPECT_EQ(live.texU, before.texU);
    EXPECT_EQ(live.texV, before.texV);
    EXPECT_EQ(live.texOrigin, before.texOrigin);
}

TEST_F(EdMapTransformTest, InflateSumsEdgeNormalsPerPositionAndNormalisesOnce)
{
    // Two unit squares that touch along x = 1, so two corners of each have the same position.
    EdPoly left = MakeSquare(0, 0, 0, 1), right = MakeSquare(1, 0, 0, 1);
    AddAndBegin({ left, right });
    ASSERT_TRUE(map->BeginPendingEdits());

    map->InflateSelection(0, 0.25f);   // no axis kept: nothing moves
    for (int32_t p = 0; p < 2; p++)
        for (int32_t j = 0; j < 4; j++)
            EXPECT_EQ(map->Poly(0, p).verts[j].pos, (p ? right : left).verts[j].pos);

    map->InflateSelection(7, 0.25f);
    // An outer corner sums two unit normals at right angles; normalised, each component is 1 /
    // sqrt(2), and times 0.25 that is about 0.177.
    const float r = 0.25f / std::sqrt(2.0f);
    // The left square's outer corners move along their own two edges; the
    // shared corners along the sum of both squares, normalised once.
    struct Case { int32_t poly, vertex; Vec3 want; };
    // At (1, 1) the left square pushes by (-1, -1) and the right by (1, -1). The sum (0, -2) is
    // normalised to (0, -1), so the corner moves to (1, 0.75) in both squares and no gap opens.
    for (const Case& c : { Case{ 0, 0, { r, r, 0 } }, { 0, 1, { r, 1 - r, 0 } }, { 0, 2, { 1, 0.75f, 0 } },
                           { 0, 3, { 1, 0.25f, 0 } }, { 1, 0, { 1, 0.25f, 0 } }, { 1, 2, { 2 - r, 1 - r, 0 } } })
        ExpectNear(map->Poly(0, c.poly).verts[c.vertex].pos, c.want);

    // Only x: the shared corners' pushes cancel.
    map->InflateSelection(1, 0.25f);
    ExpectNear(map->Poly(0, 0).verts[2].pos, { 1, 1, 0 });
    // The first argument has one bit per axis, 1 for x. The other axes are dropped before
    // normalising, so the corner moves the full 0.25 and not 0.177.
    ExpectNear(map->Poly(0, 0).verts[0].pos, { 0.25f, 0, 0 });

    // Distance 0 gives the snapshots back.
    map->InflateSelection(7, 0);
    for (int32_t j = 0; j < 4; j++) {
        EXPECT_EQ(map->Poly(0, 0).verts[j].pos, left.verts[j].pos);
        EXPECT_EQ(map->Poly(0, 0).verts[j].uv, left.verts[j].uv);
    }
}

TEST_F(EdMapTransformTest, ResizeFollowsTheHandleAndKeepsTheLastStateWhenInverted)
{
    AddAndBegin({ MakeSquare(0, 0, 0, 2) });
    Core::Object* lamp = AddActor("Engine::Light", { 1, 1, 0 });
    map->SelectActor(lamp, false, true);
    ASSERT_TRUE(map->BeginPendingEdits());
    // Copied because selectionBounds changes with each call, while the resize is measured from the
    // box at the start of the drag.
    Geom::Box3 start = map->selectionBounds;
    Vec3 handle = { 3, 1, 0 };   // beyond the maximum in x only
    map->ResizeSelection({ 1, 5, 0 }, start, handle);
    EXPECT_EQ(map->selectionBounds.maxv.x, 3.0f);
    // The handle lies within the box in y, so the 5 in the delta has no effect.
    EXPECT_EQ(map->selectionBounds.maxv.y, 2.0f);
    EXPECT_EQ(map->Poly(0, 0).verts[2].pos, (Vec3{ 3, 2, 0 }));
    // The box grows from 2 to 3 along x, a factor of 1.5 from the fixed face at 0, which takes the
    // lamp from 1 to 1.5.
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), (Vec3{ 1.5f, 1, 0 }));
    EXPECT_GE(map->Brush(0).bounds.maxv.x, 3.0f);

    EdPoly last = map->Poly(0, 0);
    map->ResizeSelection({ -5, 0, 0 }, start, handle);   // past the opposite face
    // The maximum would land at 2 - 5 = -3, below the minimum 0, so the call is dropped and the
    // previous result stands.
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), last));
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), (Vec3{ 1.5f, 1, 0 }));

    map->CommitPendingEdits(String::StringFromCStr("Resize"));
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), last));
    // The whole drag is one step, so Undo goes back to the state before the first resize.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Poly(0, 0).verts[2].pos, (Vec3{ 2, 2, 0 }));
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), (Vec3{ 1, 1, 0 }));
}

TEST_F(EdMapTransformTest, ShearPoint)
{
    Geom::Box3 box = { { 0, 0, 0 }, { 2, 4, 2 } };
    Geom::Box3 flat = { { 0, 0, 0 }, { 0, 4, 2 } };
    struct Case { const char* name; Geom::Box3 box; Vec3 p, delta, handle, direction, want; };
    // The first axis on which the handle lies outside the box sets the weight: 0 at the face
    // opposite the handle, 1 at the face next to it. The move is delta times weight, on the axes
    // set in direction. In the first case x = 1 of 0 to 2 gives 0.5, so y grows by 2 * 0.5. In the
    // fifth, y = 2 of 4 gives 0.5 and x grows by 4 * 0.5. A handle inside, an empty box or a zero
    // extent, which would divide by zero, leaves the point alone.
    for (const Case& c : {
             Case{ "max side, half way", box, { 1, 1, 1 }, { 0, 2, 0 }, { 3, 1, 1 }, { 0, 1, 0 }, { 1, 2, 1 } },
             { "max side, at the face", box, { 2, 1, 1 }, { 0, 2, 0 }, { 3, 1, 1 }, { 0, 1, 0 }, { 2, 3, 1 } },
             { "min side, at the far face", box, { 2, 1, 1 }, { 0, 2, 0 }, { -1, 1, 1 }, { 0, 1, 0 }, { 2, 1, 1 } },
             { "min side, at the near face", box, { 0, 1, 1 }, { 0, 0, 3 }, { -1, 9, 1 }, { 0, 0, 1 }, { 0, 1, 4 } },
             { "first outside axis weights", box, { 1, 2, 1 }, { 4, 0, 0 }, { 1, 5, 9 }, { 1, 0, 1 }, { 3, 2, 1 } },
             { "handle inside", box, { 1, 1, 1 }, { 0, 2, 0 }, { 1, 1, 1 }, { 0, 1, 0 }, { 1, 1, 1 } },
             { "empty box", Geom::Box3{}, { 1, 1, 1 }, { 0, 2, 0 }, { 3, 1, 1 }, { 0, 1, 0 }, { 1, 1, 1 } },
             { "no extent", flat, { 0, 1, 1 }, { 0, 2, 0 }, { 3, 1, 1 }, { 0, 1, 0 }, { 0, 1, 1 } } })
        EXPECT_EQ(EdMap::ShearPoint(c.p, c.delta, c.box, c.handle, c.direction), c.want) << c.name;
}

TEST_F(EdMapTransformTest, ShearMovesThePolysAndActors)
{
    AddAndBegin({ MakeSquare(0, 0, 0, 2) });
    Core::Object* lamp = AddActor("Engine::Light", { 2, 1, 0 });
    map->SelectActor(lamp, false, true);
    ASSERT_TRUE(map->BeginPendingEdits());
    Geom::Box3 start = map->selectionBounds;
    // Called twice with the same arguments: a second shear added to the first would lift the right
    // face by 2.
    for (int call = 0; call < 2; call++)
        map->ShearSelection({ 0, 1, 0 }, start, { 3, 1, 0 }, { 0, 1, 0 });
    // The face at x = 2 moves up by 1, the face at x = 0 stays.
    EXPECT_EQ(map->Poly(0, 0).verts[0].pos, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(map->Poly(0, 0).verts[2].pos, (Vec3{ 2, 3, 0 }));
    // The lamp sits on the face x = 2, so it has weight 1 and moves by the full delta.
    EXPECT_EQ(MapActors::GetVec3(lamp, "origin"), (Vec3{ 2, 2, 0 }));
    // The selection box follows the sheared corners, from 2 up to 3.
    EXPECT_EQ(map->selectionBounds.maxv.y, 3.0f);
}
