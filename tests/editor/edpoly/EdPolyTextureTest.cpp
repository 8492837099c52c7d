/*
 * Tests the planar texture mapping of polygons and patches: an origin with two axes, from which a
 * vertex's uv is the dot product of its offset from the origin with each axis. While the UvMatrix
 * flag is set the uv values are derived from that mapping; without it they are stored values that
 * operations change directly. Simple cases are compared with hand-worked numbers, while the
 * texture operations and the length-based patch fit are written out as text, recomputed by a
 * Python script and compared value by value. That exchange has no labels, so both sides must keep
 * the same order of numbers and of vertex lists.
 */
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <random>
#include <sstream>

using Geom::Vec2;
using Geom::Vec3;

namespace {

void ExpectNear(const Vec3& got, const Vec3& want, float tolerance = 1e-6f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// The texture operations as the panel describes them, in numpy: the state
// is the mapping (O, U, V), the stored uv of every vertex and tessellation
// vertex and the UvMatrix bit.
const char* kTexOpModel = R"PY(
import numpy as np
words = open(sys.argv[1]).read().split(); at = 0
def take(k):
    global at
    out = np.array([f(w) for w in words[at:at + k]], dtype=np.float64); at += k
    return out
def rotation(axis, degrees):
    a = np.radians(degrees); x, y, z = axis
    k = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k
cases = int(words[0]); at = 1
for _ in range(cases):
    op, matrix, nv, nt = (int(w) for w in words[at:at + 4]); at += 4
    a, b = take(2)
    O, U, V = take(3), take(3), take(3)
    pos = take(3 * (nv + nt)).reshape(-1, 3)
    uv = take(2 * (nv + nt)).reshape(-1, 2)
    if op in (0, 1):
        (U if op == 0 else V)[:] *= a; uv[:, op] *= a
    elif op in (2, 3):
        axis = U if op == 2 else V
        length = np.linalg.norm(axis)
        if length: axis /= length
        axis *= a; uv[:, op - 2] *= a
    elif op == 4:
        U *= a; V *= a; uv *= a
    elif op in (5, 6):
        O += (U if op == 5 else V) * a; uv[:, op - 5] += a
    elif op == 7:
        if a != 0:
            lu, lv = np.linalg.norm(U), np.linalg.norm(V)
            U, V = U / lu * lv, V / lv * lu
        U, V = V.copy(), U.copy(); uv = uv[:, ::-1].copy()
    elif op == 8:
        axis = np.cross(U, V); axis /= np.linalg.norm(axis)
        R = rotation(axis, a); U, V = R @ U, R @ V
        if not matrix:
            R2 = rotation(np.array([0, 0, 1.0]), a)
            uv[:nv] = (uv[:nv] @ R2[:2, :2].T)
    if matrix:
        uv = np.stack([(pos - O) @ U, (pos - O) @ V], axis=1)
    print(' '.join(repr(x) for x in np.concatenate([O, U, V, uv.flatten()])))
)PY";

} // namespace

TEST(EdPolyTexture, BuildMapsAFloor)
{
    EdPoly floor = MakePoly({ { 0, 0, 0 }, { 0, 4, 0 }, { 2, 4, 0 }, { 2, 0, 0 } });
    EXPECT_TRUE(floor.flags & EdPoly::UvMatrix);
    EXPECT_EQ(floor.texOrigin, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(floor.texU, (Vec3{ 0.5f, 0, 0 }));
    EXPECT_EQ(floor.texV, (Vec3{ 0, -0.5f, 0 }));
    // Vertex 2 is at (2, 4, 0), so u = 2 * 0.5 = 1 and v = 4 * -0.5 = -2.
    EXPECT_EQ(floor.verts[2].uv, (Vec2{ 1, -2 }));
}

TEST(EdPolyTexture, ResetTexAxes)
{
    struct Case {
        const char* name;
        Vec3 normal;
        int axis;
        float aspect;
        Vec3 u, v;
    };
    // Axis 0 picks the projection from the largest component of the normal, with x winning a tie
    // against y; 1 to 3 force it. The aspect stretches one axis while the other stays at 0.5: 2
    // doubles V to -1, and 0.5 doubles U to 1.
    const Case cases[] = {
        { "floor", { 0, 0, 1 }, 0, 1, { 0.5f, 0, 0 }, { 0, -0.5f, 0 } },
        { "wall facing x", { -1, 0, 0 }, 0, 1, { 0, 0.5f, 0 }, { 0, 0, -0.5f } },
        { "wall facing y", { 0, 0.8f, 0.6f }, 0, 1, { 0.5f, 0, 0 }, { 0, 0, -0.5f } },
        { "equal x and y project along x", { 0.6f, 0.6f, 0.2f }, 0, 1, { 0, 0.5f, 0 }, { 0, 0, -0.5f } },
        { "aspect 2", { 0, 0, 1 }, 0, 2, { 0.5f, 0, 0 }, { 0, -1, 0 } },
        { "aspect 0.5", { 0, 0, 1 }, 0, 0.5f, { 1, 0, 0 }, { 0, -0.5f, 0 } },
        { "aspect 0 counts as 1", { 0, 0, 1 }, 0, 0, { 0.5f, 0, 0 }, { 0, -0.5f, 0 } },
        { "axis 1 is x", { 0, 0, 1 }, 1, 1, { 0, 0.5f, 0 }, { 0, 0, -0.5f } },
        { "axis 2 is y", { 0, 0, 1 }, 2, 1, { 0.5f, 0, 0 }, { 0, 0, -0.5f } },
        { "axis 3 is z", { 1, 0, 0 }, 3, 1, { 0.5f, 0, 0 }, { 0, -0.5f, 0 } },
        { "axis 4 counts as 0", { 1, 0, 0 }, 4, 1, { 0, 0.5f, 0 }, { 0, 0, -0.5f } },
    };
    for (const Case& c : cases) {
        EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
        // The normal is overwritten without moving the vertices, since the projection is chosen
        // from the plane. The origin and flag are also put in a wrong state first, so the checks
        // below fail unless the reset writes them.
        p.plane.n = c.normal;
        p.texOrigin = { 3, 3, 3 };
        p.flags &= ~EdPoly::UvMatrix;
        p.ResetTexAxes(c.axis, c.aspect);
        EXPECT_TRUE(p.flags & EdPoly::UvMatrix) << c.name;
        EXPECT_EQ(p.texOrigin, (Vec3{ 0, 0, 0 })) << c.name;
        EXPECT_EQ(p.texU, c.u) << c.name;
        EXPECT_EQ(p.texV, c.v) << c.name;
    }
}

TEST(EdPolyTexture, OperationsAgainstNumpy)
{
    // The fixed seed gives the same states on each run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-2, 2);
    struct State {
        EdPoly poly;
        int op;
        float a, b;
    };
    std::vector<State> states;
    // Nine operations, two mapping modes and four amounts make 72 states. Negative and zero
    // amounts are included because scaling to a length and swapping treat zero specially.
    for (int op = 0; op <= 8; op++)
        for (int matrix = 0; matrix < 2; matrix++)
            for (float a : { 0.5f, -1.0f, 2.5f, 0.0f }) {
                // A rotation by zero would change nothing and prove little, so an angle of 33
                // degrees takes its place. Only the loop's copy of the amount is altered.
                if (op == 8 && a == 0.0f)
                    a = 33;
                State s{ MakePoly({ { unit(random), unit(random), 0 }, { 0, 3, unit(random) }, { 3, 3, 1 },
                                    { 3, unit(random), 0.5f } }),
                         op, a, 0 };
                EdPoly& p = s.poly;
                // A patch-like surface list beside the vertices.
                for (int k = 0; k < 3; k++) {
                    EdPolyVertex v{};
                    v.pos = { unit(random), unit(random), unit(random) };
                    p.tessVerts.Add(v);
                }
                // Origin, axes and stored uv are drawn independently, so with the flag set the uv
                // values do not match the mapping at first. The operation must recompute them, not
                // adjust what it finds.
                p.texOrigin = { unit(random), unit(random), unit(random) };
                p.texU = { unit(random), unit(random), unit(random) };
                p.texV = { unit(random), unit(random), unit(random) };
                for (EdPolyVertex& v : p.verts)
                    v.uv = { unit(random), unit(random) };
                for (EdPolyVertex& v : p.tessVerts)
                    v.uv = { unit(random), unit(random) };
                if (matrix)
                    p.flags |= EdPoly::UvMatrix;
                else
                    p.flags &= ~EdPoly::UvMatrix;
                states.push_back(s);
            }
    // All states are written before any operation runs, so the script sees the same input as
    // ApplyTexOp, and a single Python process handles the whole batch.
    std::ostringstream text;
    text << states.size() << "\n";
    for (const State& s : states) {
        const EdPoly& p = s.poly;
        // This order is what the script reads: operation, mode, the two list sizes, both amounts,
        // the mapping, then all positions and after them all uv pairs. A change here needs the
        // same change in the script.
        text << s.op << " " << ((p.flags & EdPoly::UvMatrix) ? 1 : 0) << " " << p.verts.Count() << " "
             << p.tessVerts.Count() << " ";
        PutFloat(text, s.a);
        PutFloat(text, s.b);
        PutVec3(text, p.texOrigin);
        PutVec3(text, p.texU);
        PutVec3(text, p.texV);
        for (const Array<EdPolyVertex>* list : VertexLists(p))
            for (const EdPolyVertex& v : *list)
                PutVec3(text, v.pos);
        // Vertices have to come before tessellation vertices, because the script's rotation
        // without the flag turns only the first nv uv pairs and leaves the tessellation's alone.
        for (const Array<EdPolyVertex>* list : VertexLists(p))
            for (const EdPolyVertex& v : *list) {
                PutFloat(text, v.uv.x);
                PutFloat(text, v.uv.y);
            }
        text << "\n";
    }
    // The script uses f and sys without defining them, so the helper text must stand in front of
    // it.
    std::istringstream in(RunPython(std::string(PythonFloatHelpers()) + kTexOpModel, text.str()));
    for (State& s : states) {
        EdPoly& p = s.poly;
        p.ApplyTexOp(s.op, s.a, s.b);
        // The values are gathered in the order the script prints them: origin, U, V, then the uv
        // pairs. Four vertices and three tessellation vertices give 9 + 14 = 23 numbers for a
        // state.
        std::vector<float> got = { p.texOrigin.x, p.texOrigin.y, p.texOrigin.z, p.texU.x, p.texU.y, p.texU.z,
                                   p.texV.x,      p.texV.y,      p.texV.z };
        for (const Array<EdPolyVertex>* list : VertexLists(p))
            for (const EdPolyVertex& v : *list) {
                got.push_back(v.uv.x);
                got.push_back(v.uv.y);
            }
        for (size_t k = 0; k < got.size(); k++) {
            double expected;
            // Stopping here matters: after a missing or unreadable number the stream stays failed,
            // and the later comparisons would mean nothing.
            ASSERT_TRUE(in >> expected);
            // The tolerance grows with the value, as the script works in doubles and the polygon
            // in floats: an expected 4 allows 1e-4.
            EXPECT_NEAR(got[k], expected, 2e-5 * (1 + std::fabs(expected)))
                << "op " << s.op << " a " << s.a << " matrix " << (p.flags & EdPoly::UvMatrix) << " value " << k;
        }
    }
}

TEST(EdPolyTexture, PanAndSwapCases)
{
    EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 4, 0 }, { 2, 4, 0 }, { 2, 0, 0 } });
    float u = p.verts[2].uv.x;
    // The pan moves the origin by the amount times the axis: 0.25 * (0.5, 0, 0) = (0.125, 0, 0).
    // At x = 2, u falls from 1 to (2 - 0.125) * 0.5 = 0.9375.
    p.ApplyTexOp(EdPoly::TexOpPanU, 0.25f, 0);
    ExpectNear(p.texOrigin, { 0.125f, 0, 0 });
    // The coordinates follow from the new origin: u moves against the pan.
    EXPECT_FLOAT_EQ(p.verts[2].uv.x, u - 0.25f * 0.25f);

    EdPoly s = p;
    s.texU = { 2, 0, 0 };
    s.texV = { 0, 1, 0 };
    // A nonzero amount swaps the directions but leaves the lengths in their places, so U stays 2
    // long and V 1 long.
    s.ApplyTexOp(EdPoly::TexOpSwapUV, 1, 0);
    EXPECT_EQ(s.texU, (Vec3{ 0, 2, 0 }));
    EXPECT_EQ(s.texV, (Vec3{ 1, 0, 0 }));
    s.texU = { 2, 0, 0 };
    s.texV = { 0, 1, 0 };
    // Amount zero exchanges the two vectors whole, lengths included.
    s.ApplyTexOp(EdPoly::TexOpSwapUV, 0, 0);
    EXPECT_EQ(s.texU, (Vec3{ 0, 1, 0 }));
    EXPECT_EQ(s.texV, (Vec3{ 2, 0, 0 }));

    // Reset works only on a planar mapping; unknown ops only recompute.
    EdPoly stored = p;
    stored.flags &= ~EdPoly::UvMatrix;
    // The value (7, 7) could not come from this mapping at vertex 0, so it would vanish if either
    // operation recomputed the stored coordinates.
    stored.verts[0].uv = { 7, 7 };
    stored.ApplyTexOp(EdPoly::TexOpReset, 0, 1);
    stored.ApplyTexOp(42, 1, 1);
    EXPECT_EQ(stored.texU, p.texU);
    EXPECT_EQ(stored.verts[0].uv, (Vec2{ 7, 7 }));
    // For a reset the first amount is the projection axis and the second the aspect: axis 2
    // projects along y, and aspect 2 doubles V to -1.
    p.ApplyTexOp(EdPoly::TexOpReset, 2, 2);
    EXPECT_EQ(p.texU, (Vec3{ 0.5f, 0, 0 }));
    EXPECT_EQ(p.texV, (Vec3{ 0, 0, -1 }));
    // Converting NaN to an integer is undefined in C++, so it must not reach the conversion. The
    // result is that of axis 0, which projects this floor along z.
    p.ApplyTexOp(EdPoly::TexOpReset, NAN, 1);
    EXPECT_EQ(p.texV, (Vec3{ 0, -0.5f, 0 }));
}

TEST(EdPolyTexture, FitTexture)
{
    EdPoly rect = MakePoly({ { 1, 1, 0 }, { 1, 3, 0 }, { 5, 3, 0 }, { 5, 1, 0 } });
    rect.FitTexture(1, 1, false);
    // The limits start far outside the expected range, so the first vertex replaces them.
    float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
    for (const EdPolyVertex& v : rect.verts) {
        u0 = std::min(u0, v.uv.x);
        u1 = std::max(u1, v.uv.x);
        v0 = std::min(v0, v.uv.y);
        v1 = std::max(v1, v.uv.y);
    }
    // The rectangle starts at (1, 1), so reaching exactly 0 to 1 takes a moved origin as well as
    // scaled axes.
    EXPECT_EQ(u0, 0.0f);
    EXPECT_EQ(u1, 1.0f);
    EXPECT_EQ(v0, 0.0f);
    EXPECT_EQ(v1, 1.0f);

    // No vertices: nothing changes.
    EdPoly empty;
    empty.texU = { 3, 0, 0 };
    empty.FitTexture(2, 2, false);
    EXPECT_EQ(empty.texU, (Vec3{ 3, 0, 0 }));

    // An axis along which the polygon has no extent keeps its length; the
    // other one is fitted.
    EdPoly wall = MakePoly({ { 0, 0, 0 }, { 0, 0, 2 }, { 0, 4, 2 }, { 0, 4, 0 } });
    // The wall lies in the plane x = 0, so U has no extent to divide by and stays as it is. V
    // spans z from 0 to 2, and two repeats over that give length 2 / 2 = 1.
    wall.texU = { 1, 0, 0 };
    wall.texV = { 0, 0, 1 };
    wall.FitTexture(3, 2, false);
    EXPECT_EQ(wall.texU, (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(wall.texV, (Vec3{ 0, 0, 1 }));
    EXPECT_TRUE(std::isfinite(wall.texOrigin.x));
    EdPoly zero = wall;
    // An axis of zero length has no direction to normalize. It must stay zero, without spreading
    // NaN into the coordinates.
    zero.texU = { 0, 0, 0 };
    zero.FitTexture(3, 2, false);
    EXPECT_EQ(zero.texU, (Vec3{ 0, 0, 0 }));
    for (const EdPolyVertex& v : zero.verts)
        EXPECT_TRUE(std::isfinite(v.uv.x) && std::isfinite(v.uv.y));
}

TEST(EdPolyTexture, FitPatchByParameterAndByLength)
{
    // The squared x spaces the columns unevenly, which is what makes fitting by length differ from
    // fitting by parameter.
    auto bent = [](int r, int c) { return Vec3{ float(c * c), float(r) * 2, float(c) }; };
    EdPoly patch = MakePatch(3, 3, bent);
    // Without the flag the uv values are stored per vertex, as a bent patch cannot be fitted this
    // way by one planar mapping.
    patch.flags &= ~EdPoly::UvMatrix;
    patch.FitTexture(2, 3, false);
    for (const Array<EdPolyVertex>* list : VertexLists(patch))
        for (const EdPolyVertex& v : *list) {
            EXPECT_FLOAT_EQ(v.uv.x, 2 * v.patchUv.x);
            EXPECT_FLOAT_EQ(v.uv.y, 3 * v.patchUv.y);
        }

    // Natural fitting follows the chord lengths along rows and columns.
    patch.FitTexture(2, 3, true);
    std::ostringstream text;
    // The script needs both grid sizes to cut the one list of positions at w * h and shape each
    // part into rows, so the control vertices must be written first.
    text << patch.patchWidth << " " << patch.GetPatchHeight() << " " << patch.tessWidth << " "
         << patch.GetTessHeight() << "\n";
    for (const Array<EdPolyVertex>* list : VertexLists(patch))
        for (const EdPolyVertex& v : *list)
            PutVec3(text, v.pos);
    std::istringstream in(RunPython(std::string(PythonFloatHelpers()) + R"PY(
import numpy as np
words = open(sys.argv[1]).read().split()
w, h, tw, th = (int(x) for x in words[:4])
pos = np.array([f(x) for x in words[4:]], dtype=np.float64).reshape(-1, 3)
def fit(grid, a, b):
    seg_u = np.linalg.norm(np.diff(grid, axis=1), axis=2) + 1e-6
    seg_v = np.linalg.norm(np.diff(grid, axis=0), axis=2) + 1e-6
    cu = np.concatenate([np.zeros((grid.shape[0], 1)), np.cumsum(seg_u, axis=1)], axis=1)
    cv = np.concatenate([np.zeros((1, grid.shape[1])), np.cumsum(seg_v, axis=0)], axis=0)
    return np.stack([a * cu / cu[:, -1:], b * cv / cv[-1:, :]], axis=2)
uv = np.concatenate([fit(pos[:w * h].reshape(h, w, 3), 2, 3).reshape(-1, 2),
                     fit(pos[w * h:].reshape(th, tw, 3), 2, 3).reshape(-1, 2)])
print(' '.join(repr(x) for x in uv.flatten()))
)PY",
                                       text.str()));
    for (const Array<EdPolyVertex>* list : VertexLists(patch))
        for (const EdPolyVertex& v : *list) {
            double u, w;
            ASSERT_TRUE(in >> u >> w);
            EXPECT_NEAR(v.uv.x, u, 1e-5);
            EXPECT_NEAR(v.uv.y, w, 1e-5);
        }

    // Coincident vertices and single lines still give finite coordinates.
    EdPolyVertex line[3] = {};
    // All three vertices lie at the origin, so the chords have no length. The tiny amount added to
    // each segment keeps the division valid and spaces them evenly: 0, 0.5, 1. With a single row
    // there is nothing to measure along v, which stays 0.
    EdPoly::FitPatchTexCoordsByLength(3, 1, line, 1, 1);
    EXPECT_FLOAT_EQ(line[2].uv.x, 1.0f);
    EXPECT_FLOAT_EQ(line[1].uv.x, 0.5f);
    EXPECT_EQ(line[2].uv.y, 0.0f);
}

TEST(EdPolyTexture, RealignTexAxes)
{
    EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
    p.texU = { 1, 2, 3 };
    p.texV = { 4, 5, 6 };
    // The normal turned from z to x: components z and x change places.
    p.plane.n = { 1, 0, 0 };
    // The argument is the normal before the turn, and the current one is read from the plane. Only
    // their largest components count, so the small 0.1 has no effect.
    p.RealignTexAxes({ 0, 0.1f, 0.9f });
    EXPECT_EQ(p.texU, (Vec3{ 3, 2, 1 }));
    EXPECT_EQ(p.texV, (Vec3{ 6, 5, 4 }));
    // The coordinates are renewed from the changed axes: vertex 1 at (0, 1, 0) picks out the y
    // component of U, which is 2.
    EXPECT_FLOAT_EQ(p.verts[1].uv.x, 2.0f);
    // The old normal now has the same main axis as the plane, x, so no components change places.
    p.RealignTexAxes({ 0.9f, 0.1f, 0.1f });
    EXPECT_EQ(p.texU, (Vec3{ 3, 2, 1 }));
}
