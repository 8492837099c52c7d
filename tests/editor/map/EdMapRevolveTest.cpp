// Revolve, flip axis, flip normals, insert vertex and assigning polys to
// brushes. A full turn is judged by numpy: the swept surface is closed and
// encloses the volume of the same sweep built independently.
#include "tests/editor/map/PolyDump.h"
#include "tests/editor/map/EdMapFixture.h"

namespace {

// A quad in the plane y = 0 spanning x 1..2 and z 0..1, beside the z axis.
EdPoly QuadBesideAxis() { return MakePoly({ { 1, 0, 0 }, { 1, 0, 1 }, { 2, 0, 1 }, { 2, 0, 0 } }); }

} // namespace

class EdMapRevolveTest : public EdMapTest {
protected:
    void Setup(int32_t steps, int32_t arc, float rise, bool stairs)
    {
        map->settings.revolveSteps = steps;
        map->settings.revolveArc = arc;
        map->settings.revolveHeightIncrement = rise;
        map->settings.revolveStairs = stairs;
    }
};

TEST_F(EdMapRevolveTest, AQuarterTurnAddsSidesAndACapFacingAway)
{
    AddAndSelect({ QuadBesideAxis() });
    Setup(8, 90, 0, false);
    map->Revolve({ 0, 0, 0 }, { 0, 0, 1 });
    ASSERT_EQ(map->Brush(0).polys.Count(), 1 + 8 * 4 + 1);
    EXPECT_EQ(map->selection.Count(), 34);
    // The cap lies in the plane x = 0 (turned by -90 degrees) and faces
    // away from the source quad's swept side.
    const EdPoly& cap = map->Brush(0).polys.Last();
    EXPECT_NEAR(cap.bounds.maxv.x, 0.0f, 1e-5f);
    EXPECT_NEAR(cap.bounds.minv.y, -2.0f, 1e-5f);
    EXPECT_NEAR(cap.plane.n.x, -map->Poly(0, 0).plane.n.y, 1e-5f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
}

TEST_F(EdMapRevolveTest, AFullTurnIsClosedAndHoldsTheVolumeOfTheSweep)
{
    AddAndSelect({ QuadBesideAxis() });
    Setup(12, 360, 0, false);
    map->Revolve({ 0, 0, 0 }, { 0, 0, 1 });
    // The cap and the source meet back to back and are cleared.
    ASSERT_EQ(map->Brush(0).polys.Count(), 12 * 4);
    EXPECT_EQ(CountLogged("1 opposide dup polys cleared"), 1);
    const char* script = R"(
import numpy as np
from collections import Counter
polys = []
for line in open(sys.argv[1]):
    w = line.split()
    if w: polys.append(np.array([[f(h) for h in w[i:i+3]] for i in range(0, len(w), 3)], dtype=np.float64))
def volume(polys):
    v = 0.0
    for p in polys:
        for i in range(1, len(p) - 1):
            v += np.dot(p[0], np.cross(p[i], p[i + 1])) / 6.0
    return abs(v)
edges = Counter()
for p in polys:
    for i in range(len(p)):
        edges[(tuple(p[i]), tuple(p[(i + 1) % len(p)]))] += 1
closed = all(n == 1 and edges[(e[1], e[0])] == 1 for e, n in edges.items())
quad = np.array([[1, 0, 0], [1, 0, 1], [2, 0, 1], [2, 0, 0]], dtype=np.float64)
def ring(step):
    t = np.radians(-360.0 * step / 12)
    r = np.array([[np.cos(t), -np.sin(t), 0], [np.sin(t), np.cos(t), 0], [0, 0, 1]])
    return quad @ r.T
model = []
for o in range(12):
    a, b = ring(o), ring(o + 1)
    for i in range(4):
        j = (i + 1) % 4
        model.append(np.array([b[i], b[j], a[j], a[i]]))
vm, vr = volume(polys), volume(model)
print(closed, abs(vm - vr) < 1e-5 * vr, round(vr, 4))
)";
    EXPECT_EQ(RunPython(std::string(PythonFloatHelpers()) + script, DumpPolys(*map, 0)), "True True 9.0\n");
}

TEST_F(EdMapRevolveTest, SharedEdgesOfTheSelectionAreNotSwept)
{
    AddAndSelect({ QuadBesideAxis(), MakePoly({ { 2, 0, 0 }, { 2, 0, 1 }, { 3, 0, 1 }, { 3, 0, 0 } }) });
    Setup(2, 90, 0, false);
    map->Revolve({ 0, 0, 0 }, { 0, 0, 1 });
    // Six open edges swept twice, two caps.
    EXPECT_EQ(map->Brush(0).polys.Count(), 2 + 6 * 2 + 2);
}

TEST_F(EdMapRevolveTest, StairsGetARiserUnderEveryTreadButTheLast)
{
    struct Case {
        bool stairs;
        int32_t polys;
    };
    // Each step sweeps two treads (the quad's horizontal edges) and two
    // walls; steps 0-2 of 4 add a riser per tread.
    for (const Case& c : { Case{ false, 1 + 16 + 1 }, Case{ true, 1 + 16 + 6 + 1 } }) {
        map->Clear();
        AddAndSelect({ QuadBesideAxis() });
        Setup(4, 180, 0.25f, c.stairs);
        map->Revolve({ 0, 0, 0 }, { 0, 0, 1 });
        EXPECT_EQ(map->Brush(0).polys.Count(), c.polys) << c.stairs;
    }
}

TEST_F(EdMapRevolveTest, FlipAxisMirrorsPolysAndActorOriginsButNotAngles)
{
    EXPECT_FALSE(map->FlipAxis(0));
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    Core::Object* actor = AddActor("Engine::Actor", { 3, 0.5f, 0 });
    MapActors::SetVec3(actor, "angles", { 30, 0, 0 });
    map->UpdateSelectionBounds();
    EXPECT_TRUE(map->FlipAxis(0));
    // The centre along x is 1.5.
    Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(MapActors::GetVec3(actor, "angles").x, 30.0f);
    EXPECT_EQ(map->Poly(0, 0).bounds.minv.x, 2.0f);
    EXPECT_EQ(map->Poly(0, 0).bounds.maxv.x, 3.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").x, 3.0f);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), MakeSquare(0, 0, 0, 1)));
}

TEST_F(EdMapRevolveTest, FlipNormalsTurnsEverySelectedPoly)
{
    EXPECT_FALSE(map->FlipNormals());
    AddAndSelect({ MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1) });
    EXPECT_TRUE(map->FlipNormals());
    EXPECT_EQ(map->Poly(0, 0).plane.n.z, -1.0f);
    EXPECT_EQ(map->Poly(0, 1).plane.n.z, -1.0f);
}

TEST_F(EdMapRevolveTest, InsertVertexOnTheNearestEdge)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 2) });
    int32_t position = map->GetState()->position;
    // At an existing vertex: nothing changes, nothing is recorded.
    map->InsertVertex({ 0.0001f, 0, 0 }, -1, 0.5f);
    EXPECT_EQ(map->GetState()->position, position);
    EXPECT_EQ(map->Poly(0, 0).verts.Count(), 4);
    // Projected along z: the dropped coordinate comes from the edge.
    map->InsertVertex({ 0, 1, 7 }, 2, 0.5f);
    EXPECT_EQ(map->GetState()->position, position + 1);
    ASSERT_EQ(map->Poly(0, 0).verts.Count(), 5);
    bool found = false;
    for (const EdPolyVertex& v : map->Poly(0, 0).verts)
        found = found || (v.pos.x == 0 && v.pos.y == 1 && v.pos.z == 0);
    EXPECT_TRUE(found);
}

TEST_F(EdMapRevolveTest, AssignPolysCopiesEveryWorldPolyIntoEveryBrush)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1), MakeSquare(4, 0, 0, 1) });
    map->RefreshSelection();
    map->AssignPolysToBrush();
    EXPECT_EQ(CountLogged("no brush polys selected => nothing done"), 1);
    int32_t first = map->brushes.Count();
    for (int i = 0; i < 2; i++) {
        Core::Object* actor = AddActor("Engine::Brush");
        int32_t b = map->AddBrush();
        MapActors::SetInt(actor, "mapBrush", b);
        map->RelinkBrushActors();
        map->AddPoly(b, MakeSquare(0, 0, 5, 1), true);
    }
    map->SelectPoly(first, 0, false);
    map->SelectPoly(first + 1, 0, false);
    map->AssignPolysToBrush();
    EXPECT_EQ(CountLogged("no non-brush polys selected => nothing done"), 1);
    for (int32_t p = 0; p < 3; p++)
        map->SelectPoly(0, p, false);
    map->AssignPolysToBrush();
    EXPECT_EQ(CountLogged("copied 3 polys"), 1);
    EXPECT_EQ(map->Brush(first).polys.Count(), 4);
    EXPECT_EQ(map->Brush(first + 1).polys.Count(), 4);
    EXPECT_EQ(map->Brush(0).polys.Count(), 3);
    EXPECT_EQ(map->selection.Count(), 3);
    EXPECT_TRUE(SamePoly(map->Poly(first + 1, 3), map->Poly(0, 2)));
}
