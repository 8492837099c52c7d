// Ray picks and the 3D snap. The nearest-hit rule is checked against a
// float64 ray-triangle test in numpy over the same faces; visibility, CSG
// and snap rules by small scenes.
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"
#include "tests/editor/map/EdMapFixture.h"

#include <random>
#include <sstream>

namespace {

using Geom::Vec3;

class EdMapPickTest : public EdMapTest {
protected:
    void Add(int32_t brush, const EdPoly& poly) { map->AddPoly(brush, poly, true); }
    // The key starts as { -1, -1 }, so a first index of -1 tells the caller that nothing was hit.
    // The distance is optional.
    PolyKey Pick(const Vec3& origin, const Vec3& direction, float* distance = nullptr)
    {
        PolyKey hit{ -1, -1 };
        float t = map->PickPoly(Geom::Ray3{ origin, direction }, 100, hit);
        if (distance)
            *distance = t;
        return hit;
    }
};

// A plain poly in the plane z from corners listed clockwise seen from above.
EdPoly Outline(std::initializer_list<Geom::Vec2> corners, float z)
{
    // The points are gathered first because Build takes a count and a plain array. The corner
    // order decides which way the plane faces.
    std::vector<Vec3> points;
    for (const Geom::Vec2& c : corners)
        points.push_back({ c.x, c.y, z });
    EdPoly poly;
    poly.Build(int32_t(points.size()), points.data(), EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

} // namespace

TEST_F(EdMapPickTest, PickPolyFindsTheNearestHitAsAFloat64RayTestDoes)
{
    // Brush 3 has to exist before polys are added to it.
    AddBrushesUpTo(3);
    EdPoly floor = MakeSquare(0, 0, 0, 4);
    EdPoly tile = MakeSquare(1, 1, 1, 1);
    // An L whose notch must stay empty.
    EdPoly ell = Outline({ { 5, 0 }, { 5, 3 }, { 6, 3 }, { 6, 1 }, { 8, 1 }, { 8, 0 } }, 2);
    // A curved patch, facing up, raised in its middle.
    EdPoly patch = MakePatch(3, 3, [](int32_t r, int32_t c) {
        // Rows advance in x and columns in y, so the step between rows crossed with the step
        // between columns points up. Only the centre control point is raised.
        return Vec3{ 10 + 2.0f * float(r), 2.0f * float(c), r == 1 && c == 1 ? 2.0f : 0.0f };
    });
    // Nine is the number of control points; more vertices than that show the surface was really
    // refined.
    ASSERT_GT(patch.tessVerts.Count(), 9);
    Add(0, floor);
    Add(0, tile);
    Add(3, tile);   // the same square later in brush order loses the tie
    Add(0, ell);
    Add(3, patch);

    // Faces as the oracle sees them: brush, poly, kind (0 one-sided poly,
    // 1 patch), plane, triangles.
    struct Face { int32_t brush, poly, kind; std::vector<std::array<Vec3, 3>> triangles; };
    // Splits a poly into triangles round its first vertex: n vertices give n - 2, so a square
    // gives two.
    auto fan = [](const EdPoly& p) {
        std::vector<std::array<Vec3, 3>> out;
        for (int32_t i = 2; i < p.verts.Count(); i++)
            out.push_back({ p.verts[0].pos, p.verts[i - 1].pos, p.verts[i].pos });
        return out;
    };
    // The L is cut by hand into two rectangles, x 5 to 6 with y 0 to 3 and x 6 to 8 with y 0 to 1.
    // The notch, for example (7, 2), lies in none of the triangles.
    std::vector<std::array<Vec3, 3>> ellTriangles = {
        { Vec3{ 5, 0, 2 }, { 5, 3, 2 }, { 6, 3, 2 } }, { Vec3{ 5, 0, 2 }, { 6, 3, 2 }, { 6, 0, 2 } },
        { Vec3{ 6, 0, 2 }, { 6, 1, 2 }, { 8, 1, 2 } }, { Vec3{ 6, 0, 2 }, { 8, 1, 2 }, { 8, 0, 2 } } };
    std::vector<std::array<Vec3, 3>> patchTriangles;
    // Poly 1 of brush 3, behind the tile. The oracle gets the tessellation held by the map, the
    // one the pick works on.
    const EdPoly& stored = map->Poly(3, 1);
    for (int32_t r = 0; r + 1 < stored.GetTessHeight(); r++)
        for (int32_t j = 0; j + 1 < stored.tessWidth; j++) {
            int32_t w = stored.tessWidth;
            Vec3 c[4] = { stored.tessVerts[r * w + j].pos, stored.tessVerts[r * w + j + 1].pos,
                          stored.tessVerts[(r + 1) * w + j + 1].pos, stored.tessVerts[(r + 1) * w + j].pos };
            // Six corner numbers, two triangles. On a curved cell the other diagonal would be a
            // different surface, with other distances and normals.
            const int* k = EdPoly::GetQuadTriangles(j, r, stored.tessVerts[r * w + j]);
            patchTriangles.push_back({ c[k[0]], c[k[1]], c[k[2]] });
            patchTriangles.push_back({ c[k[3]], c[k[4]], c[k[5]] });
        }
    // Listed by brush and then by poly. The oracle replaces its best hit only with a strictly
    // nearer one, so this order decides ties.
    std::vector<Face> faces = { { 0, 0, 0, fan(floor) }, { 0, 1, 0, fan(tile) }, { 0, 2, 0, ellTriangles },
                                { 3, 0, 0, fan(tile) }, { 3, 1, 1, patchTriangles } };
    // Parallel to faces: entry f is the poly whose plane is written with face f. The two lists
    // have to change together.
    const EdPoly* planes[] = { &floor, &tile, &ell, &tile, &stored };

    // The fixed seed gives the same engine sequence on each run, so a ray number in a failure can
    // be looked up again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-1, 15), y(-1, 5), above(3, 8), below(-5, -1), target(0, 1);
    // Directions aren't unit length, and hits are measured in multiples of them. The tie ray
    // starts at z = 5 and steps by -2, so it meets the tile at z = 1 at t = 2, not 4.
    std::vector<Geom::Ray3> rays = { { { 7, 2, 5 }, { 0, 0, -1 } },       // the L's notch
                                     { { 5.5f, 2.5f, 5 }, { 0, 0, -1 } }, // inside the L
                                     { { 1.5f, 1.5f, 5 }, { 0, 0, -2 } }, // the tie
                                     { { 12, 2, 9 }, { 0, 0, -1 } } };    // the patch's top
    for (int i = 0; i < 400; i++) {
        // Every third ray starts below the scene and looks up, to exercise the back-face rule; the
        // others start above it.
        Vec3 origin = { x(rng), y(rng), i % 3 == 2 ? below(rng) : above(rng) };
        // The target lies between z = 0 and 2, the heights the scene fills. The direction is the
        // whole way there, so t = 1 is the target itself.
        Vec3 aim = { x(rng), y(rng), target(rng) * 2 };
        rays.push_back({ origin, aim - origin });
    }

    // Text for the script: the number of faces, then a line per face with brush, poly, kind,
    // triangle count, plane and corners, then a line of six floats per ray. The script splits by
    // position, so both sides must agree on this order.
    std::ostringstream input;
    input << faces.size() << "\n";
    for (size_t f = 0; f < faces.size(); f++) {
        input << faces[f].brush << " " << faces[f].poly << " " << faces[f].kind << " " << faces[f].triangles.size()
              << " ";
        PutVec3(input, planes[f]->plane.n);
        PutFloat(input, planes[f]->plane.d);
        for (const auto& t : faces[f].triangles)
            for (const Vec3& p : t)
                PutVec3(input, p);
        input << "\n";
    }
    for (const Geom::Ray3& ray : rays) {
        PutVec3(input, ray.c);
        PutVec3(input, ray.d);
        input << "\n";
    }
    // For a poly the script skips rays that start behind the plane or within 1/1152 of it, then
    // takes the nearest triangle. For a patch it checks the facing of each triangle and reports
    // that triangle's own normal. Each ray prints six numbers; a miss is printed with brush -1,
    // poly -1 and a zero normal.
    std::istringstream out(RunPython(std::string(PythonFloatHelpers()) + R"PY(
import numpy as np
lines = open(sys.argv[1]).read().split('\n')
count = int(lines[0]); faces = []
for line in lines[1:1 + count]:
    w = line.split()
    b, p, kind, n = int(w[0]), int(w[1]), int(w[2]), int(w[3])
    v = [f(x) for x in w[4:]]
    faces.append((b, p, kind, np.array(v[0:3]), v[3], np.array(v[4:]).reshape(n, 3, 3)))
def hit(o, d, tri):
    a, b, c = tri
    e1, e2 = b - a, c - a
    pv = np.cross(d, e2); det = np.dot(e1, pv)
    if det == 0: return None
    tv = o - a; u = np.dot(tv, pv) / det
    if u < 0 or u > 1: return None
    qv = np.cross(tv, e1); v = np.dot(d, qv) / det
    if v < 0 or u + v > 1: return None
    t = np.dot(e2, qv) / det
    return t if t >= 0 else None
for line in lines[1 + count:]:
    w = line.split()
    if not w: continue
    v = np.array([f(x) for x in w])
    o, d = v[:3], v[3:]
    best = (-1, -1, -1.0, np.zeros(3))
    for b, p, kind, n, dd, tris in faces:
        t_face, n_face = None, n
        if kind == 0:
            s = np.dot(n, o) + dd
            if abs(s) <= 1 / 1152 or s < 0: continue
            for tri in tris:
                t = hit(o, d, tri)
                if t is not None and (t_face is None or t < t_face): t_face = t
        else:
            for tri in tris:
                tn = np.cross(tri[2] - tri[0], tri[1] - tri[0])
                if not tn.any() or np.dot(tn, o - tri[0]) < 0: continue
                t = hit(o, d, tri)
                if t is not None and (t_face is None or t < t_face):
                    t_face, n_face = t, tn / np.linalg.norm(tn)
        if t_face is not None and (best[0] < 0 or t_face < best[2]):
            best = (b, p, t_face, n_face)
    print(best[0], best[1], repr(best[2]), ' '.join(repr(c) for c in best[3]))
)PY",
                                        input.str()));
    // Counted so that a scene the rays mostly miss can't pass unnoticed; the check after the loop
    // asks for more than 60.
    int hits = 0;
    for (size_t i = 0; i < rays.size(); i++) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line)) << i;
        std::vector<double> want = OracleNumbers(line);
        ASSERT_EQ(want.size(), 6u) << line;
        PolyKey hit{ -1, -1 };
        Vec3 normal = { 0, 0, 0 };
        float t = map->PickPoly(rays[i], 100, hit, &normal);
        // On a miss only the distance is compared, which must be kHuge; the key and the normal
        // aren't looked at.
        if (want[0] < 0) {
            EXPECT_EQ(t, Geom::kHuge) << "ray " << i;
            continue;
        }
        hits++;
        EXPECT_EQ(hit.first, int32_t(want[0])) << "ray " << i;
        EXPECT_EQ(hit.second, int32_t(want[1])) << "ray " << i;
        // The pick returns a float and the oracle works in float64, so distances and normals get a
        // tolerance, while brush and poly must match exactly.
        EXPECT_TRUE(OracleNear(t, want[2], 1e-4)) << "ray " << i << " " << t << " " << want[2];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(normal[k], want[3 + k], 1e-4) << "ray " << i;
    }
    EXPECT_GT(hits, 60);
    // The floor ends at x = 4, so nothing lies under the notch to be hit instead.
    EXPECT_EQ(Pick({ 7, 2, 5 }, { 0, 0, -1 }).first, -1);
    // The same square is also poly 0 of brush 3 at the same distance; the earlier brush wins.
    EXPECT_EQ(Pick({ 1.5f, 1.5f, 5 }, { 0, 0, -1 }), (PolyKey{ 0, 1 }));
}

TEST_F(EdMapPickTest, VisibilityBackFacesAndCsgCopies)
{
    // These flags are tested as a set. The case shows that all six together take a poly out of
    // picking, not what one of them does alone.
    const uint64_t hint = EdPoly::NoCollision | EdPoly::NoShadow | EdPoly::NoRaycast | EdPoly::NoVisRaycast |
                          EdPoly::NoRender | EdPoly::AllowLightRaycast;
    struct Case {
        const char* name;
        uint64_t flags;
        bool fromBelow, showBackfaces, hideCsgOutside, hits;
    };
    // After the name come the flags, whether the ray starts below, the two settings and whether a
    // hit is wanted. The cases come in groups that differ in one input, such as the back face with
    // and without showBackfaces.
    for (const Case& c : { Case{ "front", 0, false, false, false, true },
                           { "back", 0, true, false, false, false },
                           { "back shown", 0, true, true, false, true },
                           { "both sided", EdPoly::BothSided, true, false, false, true },
                           { "hidden", EdPoly::Hidden, false, false, false, false },
                           { "light hint", hint, false, false, false, false },
                           { "outside kept", EdPoly::Flag49, false, false, false, true },
                           { "outside hidden", EdPoly::Flag49, false, false, true, false } }) {
        map->Clear();
        EdPoly floor = MakeSquare(0, 0, 0, 2);
        // The flags are set before adding, so the map's poly has them from the start.
        floor.flags |= c.flags;
        Add(0, floor);
        // Both settings are written on every pass, so none carries over from the case before.
        map->settings.showBackfaces = c.showBackfaces;
        map->settings.hideCsgOutside = c.hideCsgOutside;
        PolyKey hit = c.fromBelow ? Pick({ 1, 1, -3 }, { 0, 0, 1 }) : Pick({ 1, 1, 3 }, { 0, 0, -1 });
        EXPECT_EQ(hit.first, c.hits ? 0 : -1) << c.name;
        // The single-poly test applies the same rules.
        Vec3 n;
        // The false turns off the two-sided option, leaving the back-face decision to the poly's
        // flags and the settings.
        float t = map->RayHitsPoly(Geom::Ray3{ { 1, 1, c.fromBelow ? -3.0f : 3.0f }, { 0, 0, c.fromBelow ? 1.0f : -1.0f } },
                                   map->Poly(0, 0), 100, 0, false, n);
        EXPECT_EQ(t < Geom::kHuge, c.hits) << c.name;
    }

    // A CSG brush and its world copy at the same place.
    map->Clear();
    AddBrushesUpTo(3);
    map->Brush(3).flags |= EdBrush::CsgBrush;
    Add(3, MakeSquare(0, 0, 1, 2));
    // The copy has the same place and size as the original, so distance can't decide between them.
    // The links name brush 3, poly 0 as its source.
    EdPoly copy = MakeSquare(0, 0, 1, 2);
    copy.linkBrush = 3;
    copy.linkPoly = 0;
    Add(1, copy);
    // Added last, so the copy is the last poly of brush 1.
    int32_t world = map->Brush(1).polys.Count() - 1;
    EXPECT_EQ(Pick({ 1, 1, 3 }, { 0, 0, -1 }), (PolyKey{ 1, world }));
    // With CSG brushes shown the source wins, although its brush comes later. The rule for other
    // ties, where the earlier brush wins, doesn't apply to this pair.
    map->settings.showCsgBrushes = true;
    EXPECT_EQ(Pick({ 1, 1, 3 }, { 0, 0, -1 }), (PolyKey{ 3, 0 }));
}

TEST_F(EdMapPickTest, RayHitsPolyScaledAndTwoSided)
{
    Add(0, MakeSquare(0, 0, 0, 2));
    EdPoly& poly = map->Poly(0, 0);
    Vec3 n;
    // Starts 3 below the floor with a unit direction, so a hit is at exactly t = 3, on the back
    // face.
    Geom::Ray3 up = { { 1, 1, -3 }, { 0, 0, 1 } };
    EXPECT_EQ(map->RayHitsPoly(up, poly, 100, 0, false, n), Geom::kHuge);
    // The fifth argument makes the test two-sided: the same ray missed with false just above.
    EXPECT_FLOAT_EQ(map->RayHitsPoly(up, poly, 100, 0, true, n), 3.0f);
    // The scaled test has no back-face rule and reports the plane normal.
    EXPECT_FLOAT_EQ(map->RayHitsPolyScaled(up, poly, 100, 0, n), 3.0f);
    EXPECT_EQ(n, poly.plane.n);
    // Beyond the box reach there is no hit.
    EXPECT_EQ(map->RayHitsPolyScaled(up, poly, 2, 0, n), Geom::kHuge);
}

TEST_F(EdMapPickTest, SnapPointPrefersANearVertexElseTheGridOnTheSurface)
{
    Add(0, MakeSquare(0, 0, 0, 2));
    // A slanted quad facing mostly up, and a square far below the floor.
    Vec3 slope[4] = { { 10, 0, 0 }, { 10, 4, 0 }, { 14, 4, 1 }, { 14, 0, 1 } };
    EdPoly ramp;
    ramp.Build(4, slope, EdPoly::kPlaneEpsilon);
    ramp.UpdateBounds();
    Add(0, ramp);
    Add(0, MakeSquare(4, 0, -10, 2));
    // A step that the squares' corners at 2 and 4 aren't multiples of, so a grid point can't be
    // mistaken for a vertex.
    map->gridSize = 0.75f;
    Vec3 point, normal;

    // Near the corner (2, 2): the vertex, with no normal.
    ASSERT_TRUE(map->PickSnapPoint(Geom::Ray3{ { 1.97f, 1.97f, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
    // The ray passes about 0.042 from this corner. A vertex wins over the grid, which would have
    // given 2.25 in both x and y.
    EXPECT_EQ(point, (Vec3{ 2, 2, 0 }));
    EXPECT_EQ(normal, (Vec3{ 0, 0, 0 }));
    // Away from corners: x and y on the grid, z on the floor.
    ASSERT_TRUE(map->PickSnapPoint(Geom::Ray3{ { 1.3f, 0.7f, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
    // 1.3 / 0.75 is about 1.73 and rounds to 2 steps, or 1.5; 0.7 / 0.75 rounds to 1 step, or
    // 0.75.
    EXPECT_EQ(point, (Vec3{ 1.5f, 0.75f, 0 }));
    EXPECT_EQ(normal, map->Poly(0, 0).plane.n);
    // On the ramp the grid point slides back onto its plane.
    ASSERT_TRUE(map->PickSnapPoint(Geom::Ray3{ { 11.1f, 2.2f, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
    // 11.1 rounds to 15 steps and 2.2 to 3. The snapped x and y are kept and z is found on the
    // plane, here (11.25 - 10) / 4 = 0.3125.
    EXPECT_FLOAT_EQ(point.x, 11.25f);
    EXPECT_FLOAT_EQ(point.y, 2.25f);
    EXPECT_NEAR(map->Poly(0, 1).plane.Distance(point), 0.0f, 1e-5f);
    // A corner far behind the surface the ray meets is not taken.
    ASSERT_TRUE(map->PickSnapPoint(Geom::Ray3{ { 4.02f, 0.02f, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
    EXPECT_EQ(point, (Vec3{ 4, 0, -10 }));   // nothing else is hit below
    // Covers the low square with a surface at z = 0. The ray now stops 10 units above the corner
    // it took before and falls back to the grid: 4.02 is 5.36 steps, which rounds to 5, or 3.75.
    Add(0, MakeSquare(3, -1, 0, 3));
    ASSERT_TRUE(map->PickSnapPoint(Geom::Ray3{ { 4.02f, 0.02f, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
    EXPECT_EQ(point, (Vec3{ 3.75f, 0, 0 }));
    // Nothing near and nothing hit.
    EXPECT_FALSE(map->PickSnapPoint(Geom::Ray3{ { 50, 50, 5 }, { 0, 0, -1 } }, 0.1f, point, normal));
}
