#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapSmoothing : public ::testing::Test {
protected:
    CoreStartup core;
};

uint32_t AngleFlags(int32_t angleIndex)
{
    return uint32_t(angleIndex) << kLmTriSmoothingAngleShift;
}

// The 12 triangles of a cube from lo to hi, faces outwards.
void AddCube(LightmapBuilder& b, const Vec3& lo, const Vec3& hi, int32_t object, uint32_t flags,
             int32_t smoothingGroup = 0)
{
    int32_t first = b.triangles.count;
    int32_t poly = 0;
    AddBox(b, lo, hi, object, 1, poly);
    for (int32_t i = first; i < b.triangles.count; i++) {
        b.triangles[i].flags |= flags;
        b.triangles[i].smoothingGroup = smoothingGroup;
    }
}

// A ring of n quads around the z axis (radius 1, height 1), faces outwards.
void AddRing(LightmapBuilder& b, int32_t n, const Vec3& centre, int32_t object, uint32_t flags)
{
    for (int32_t i = 0; i < n; i++) {
        float a0 = 6.2831853f * float(i) / float(n), a1 = 6.2831853f * float(i + 1) / float(n);
        Vec3 p0 = centre + Vec3{ std::cos(a0), std::sin(a0), 0 }, p1 = centre + Vec3{ std::cos(a1), std::sin(a1), 0 };
        Vec3 up = { 0, 0, 1 };
        AddQuad(b, p0, p0 + up, p1 + up, p1, object, i, flags);
    }
}

// A fan of triangles around an apex whose faces tilt more and more, so
// a corner at the apex sees neighbours at growing angles.
void AddFan(LightmapBuilder& b, const Vec3& apex, int32_t object, uint32_t flags)
{
    const int32_t n = 9;
    for (int32_t i = 0; i < n; i++) {
        float a0 = 0.6f * float(i), a1 = 0.6f * float(i + 1);
        float h0 = 0.25f * float(i), h1 = 0.25f * float(i + 1);
        Vec3 p0 = apex + Vec3{ std::cos(a0), std::sin(a0), -h0 * 0.4f };
        Vec3 p1 = apex + Vec3{ std::cos(a1), std::sin(a1), -h1 * 0.4f };
        b.AddTriangle(Triangle(apex, p1, p0, object, -1, flags));
    }
}

Vec3 CornerNormal(const LightmapBuilder& b, int32_t triangle, int32_t corner)
{
    return b.normals[b.triangles[triangle].normal[corner]];
}

// The rule in double precision: per corner the candidates at its position
// (same object and smoothing group), the seeds within the angle of the
// triangle's own normal, and the sum of every candidate within the angle of
// any seed, weighted by area times corner angle. One line per corner.
const char* kSmoothingModel = R"(
import numpy as np
angles = [47, 60, 75, 90, 0, 12, 23, 35]
lines = open(sys.argv[1]).read().split('\n')
pos = np.array([[f(w) for w in l.split()] for l in lines[1:1 + int(lines[0])]], dtype=np.float64)
tris = [l.split() for l in lines[1 + int(lines[0]):] if l.strip()]
T = [dict(p=[int(w) for w in t[0:3]], n=np.array([f(w) for w in t[3:6]], dtype=np.float64),
          obj=int(t[6]), grp=int(t[7]), flags=int(t[8]), patch=int(t[9])) for t in tris]
corners = {}
for i, t in enumerate(T):
    for p in t['p']:
        corners.setdefault(p, []).append(i)
def unit(v):
    l = np.linalg.norm(v)
    return v / l if l != 0 else v
def corner_angle(t, p):
    k = t['p'].index(p) if p in t['p'] else 0
    c = pos[t['p'][k]]
    a = unit(pos[t['p'][(k + 1) % 3]] - c)
    b = unit(pos[t['p'][(k + 2) % 3]] - c)
    return np.arccos(np.clip(np.dot(a, b), -1, 1))
def area(t):
    a, b, c = (pos[k] for k in t['p'])
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a))
for t in T:
    h = np.float32(np.cos(np.float32(angles[(t['flags'] >> 22) & 7]) * np.float32(0.017453292)))
    same = lambda u: t['patch'] >= 0 and u['patch'] == t['patch']
    for p in t['p']:
        cand = [T[u] for u in corners[p] if T[u]['obj'] == t['obj'] and T[u]['grp'] == t['grp']]
        seeds = [u['n'] for u in cand if same(u) or np.dot(t['n'], u['n']) >= h]
        s = np.zeros(3)
        inc = False
        for u in cand:
            if same(u) or any(np.dot(u['n'], q) >= h for q in seeds):
                inc = True
                s += u['n'] * area(u) * corner_angle(u, p)
        n = unit(s) if inc else t['n']
        if np.dot(n, n) <= 1e-37:
            n = np.array([1.0, 0, 0])
        print('%.9f %.9f %.9f' % tuple(n))
)";

} // namespace

// A mixed scene against the model of the rule: a smooth ring and a faceted
// one, a fan whose smoothing reaches twice the angle, a bumpy terrain in
// two objects and smoothing groups, and triangles of two patches.
TEST_F(LightmapSmoothing, CornerNormalsFollowTheRule)
{
    LightmapBuilder b{ LightmapSettings() };
    AddRing(b, 12, { 0, 0, 0 }, 0, AngleFlags(0));
    AddRing(b, 12, { 5, 0, 0 }, 1, AngleFlags(6));
    AddFan(b, { 10, 0, 0 }, 2, AngleFlags(6));
    AddFan(b, { 14, 0, 0 }, 3, AngleFlags(7));
    int32_t terrainStart = b.triangles.count;
    AddTerrain(b, 8, 4.0f, 4, 11);
    for (int32_t i = terrainStart; i < b.triangles.count; i++) {
        b.triangles[i].flags |= AngleFlags(i % 3 == 0 ? 1 : 7);
        if (i % 5 == 0)
            b.triangles[i].object = 5;
        if (i % 7 == 0)
            b.triangles[i].smoothingGroup = 2;
    }
    int32_t patchStart = b.triangles.count;
    AddCube(b, { 20, 0, 0 }, { 21, 1, 1 }, 6, AngleFlags(4));
    for (int32_t i = patchStart; i < b.triangles.count; i++)
        b.triangles[i].patch = i - patchStart < 8 ? 0 : 1;

    std::ostringstream input;
    input << b.positions.count << "\n";
    for (const Vec3& p : b.positions) {
        PutVec3(input, p);
        input << "\n";
    }
    for (const LightmapTriangle& t : b.triangles) {
        input << t.position[0] << " " << t.position[1] << " " << t.position[2] << " ";
        PutVec3(input, b.normals[t.planeNormal]);
        input << t.object << " " << t.smoothingGroup << " " << t.flags << " " << t.patch << "\n";
    }
    b.SmoothNormals();
    std::string out = RunPython(std::string(PythonFloatHelpers()) + kSmoothingModel, input.str());
    std::istringstream lines(out);
    std::string line;
    int32_t corner = 0, flatCorners = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(corner, b.triangles.count * 3);
        std::vector<double> n = OracleNumbers(line);
        ASSERT_EQ(n.size(), 3u) << line;
        int32_t t = corner / 3;
        Vec3 got = CornerNormal(b, t, corner % 3);
        // Welding may move a normal by up to 0.001.
        for (int32_t k = 0; k < 3; k++)
            EXPECT_TRUE(OracleNear(got[k], n[k], 1.2e-3)) << "triangle " << t << " corner " << corner % 3
                                                          << " axis " << k << ": " << got[k] << " vs " << n[k];
        if (got == b.normals[b.triangles[t].planeNormal])
            flatCorners++;
        corner++;
    }
    EXPECT_EQ(corner, b.triangles.count * 3);
    // The scene exercises both outcomes.
    EXPECT_GT(flatCorners, 0);
    EXPECT_LT(flatCorners, corner);
}

// The named cases of the rule on small scenes.
TEST_F(LightmapSmoothing, EdgeCases)
{
    auto isFlat = [](const LightmapBuilder& b, int32_t first, int32_t end) {
        for (int32_t t = first; t < end; t++)
            for (int32_t c = 0; c < 3; c++)
                if (!(CornerNormal(b, t, c) == b.normals[b.triangles[t].planeNormal]))
                    return false;
        return true;
    };
    {
        // A flat polygon split into a fan of triangles keeps its normal.
        LightmapBuilder b{ LightmapSettings() };
        Vec3 c = { 0, 0, 0 };
        for (int32_t i = 0; i < 6; i++) {
            float a0 = 1.0471976f * float(i), a1 = 1.0471976f * float(i + 1);
            b.AddTriangle(Triangle(c, { std::cos(a1), std::sin(a1), 0 }, { std::cos(a0), std::sin(a0), 0 }, 0, 0,
                                   AngleFlags(3)));
        }
        b.SmoothNormals();
        EXPECT_TRUE(isFlat(b, 0, b.triangles.count));
    }
    for (int32_t angle : { 0, 4 }) {
        // No cube face is within 47 degrees of another; 0 degrees is flat.
        LightmapBuilder b{ LightmapSettings() };
        AddCube(b, { 0, 0, 0 }, { 1, 1, 1 }, 0, AngleFlags(angle));
        b.SmoothNormals();
        EXPECT_TRUE(isFlat(b, 0, b.triangles.count)) << angle;
    }
    {
        // At 90 degrees every cube corner averages its three faces equally:
        // one right angle of a half face weighs as two half right angles.
        LightmapBuilder b{ LightmapSettings() };
        AddCube(b, { 0, 0, 0 }, { 2, 2, 2 }, 0, AngleFlags(3));
        b.SmoothNormals();
        for (int32_t t = 0; t < b.triangles.count; t++)
            for (int32_t c = 0; c < 3; c++) {
                Vec3 p = b.positions[b.triangles[t].position[c]];
                Vec3 expected = Vec3{ p.x - 1, p.y - 1, p.z - 1 }.Normalized();
                Vec3 n = CornerNormal(b, t, c);
                EXPECT_NEAR(Dot(n, expected), 1.0f, 1e-5f) << t << " " << c;
            }
    }
    for (bool splitByObject : { true, false }) {
        // Touching cube faces of other objects or smoothing groups stay apart.
        LightmapBuilder b{ LightmapSettings() };
        int32_t poly = 0;
        AddBox(b, { 0, 0, 0 }, { 1, 1, 1 }, 0, 1, poly);
        for (int32_t t = 0; t < b.triangles.count; t++) {
            b.triangles[t].flags |= AngleFlags(3);
            if (splitByObject)
                b.triangles[t].object = t / 2;
            else
                b.triangles[t].smoothingGroup = t / 2;
        }
        b.SmoothNormals();
        EXPECT_TRUE(isFlat(b, 0, b.triangles.count)) << splitByObject;
    }
    {
        // One patch smooths together at any angle, even 0 degrees.
        LightmapBuilder b{ LightmapSettings() };
        AddCube(b, { 0, 0, 0 }, { 2, 2, 2 }, 0, AngleFlags(4));
        for (LightmapTriangle& t : b.triangles)
            t.patch = 3;
        b.SmoothNormals();
        Vec3 n = CornerNormal(b, 0, 0);
        Vec3 p = b.positions[b.triangles[0].position[0]];
        EXPECT_NEAR(Dot(n, Vec3{ p.x - 1, p.y - 1, p.z - 1 }.Normalized()), 1.0f, 1e-5f);
    }
}

// Corner normals closer than the weld radius share one pool entry; a
// cancelled sum becomes (1, 0, 0).
TEST_F(LightmapSmoothing, WeldsNormalsAndReplacesZeroSums)
{
    LightmapBuilder b{ LightmapSettings() };
    // Two separate flat quads whose normals differ by about 0.0004.
    AddQuad(b, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, 0, 0, AngleFlags(0));
    AddQuad(b, { 5, 0, 0 }, { 5, 1, 0.0004f }, { 6, 1, 0.0004f }, { 6, 0, 0 }, 1, 1, AngleFlags(0));
    ASSERT_NE(b.triangles[0].planeNormal, b.triangles[2].planeNormal);
    // Two faces of one patch back to back: their normals cancel.
    int32_t a = b.AddTriangle(Triangle({ 10, 0, 0 }, { 10, 1, 0 }, { 11, 0, 0 }, 2));
    int32_t c = b.AddTriangle(Triangle({ 10, 0, 0 }, { 11, 0, 0 }, { 10, 1, 0 }, 2));
    b.triangles[a].patch = b.triangles[c].patch = 0;
    b.triangles[c].planeNormal = b.AddNormal(b.normals[b.triangles[a].planeNormal] * -1.0f);
    int32_t poolBefore = b.normals.count;
    b.SmoothNormals();
    EXPECT_EQ(b.triangles[0].normal[0], b.triangles[2].normal[0]);
    EXPECT_EQ(b.triangles[1].normal[2], b.triangles[3].normal[1]);
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_EQ(CornerNormal(b, a, k), Vec3(1, 0, 0));
        EXPECT_EQ(CornerNormal(b, c, k), Vec3(1, 0, 0));
    }
    EXPECT_GT(b.normals.count, poolBefore);
}

// The corner angle: right angles, a degenerate edge, an unknown position.
TEST_F(LightmapSmoothing, CornerAngle)
{
    LightmapBuilder b{ LightmapSettings() };
    int32_t t = b.AddTriangle(Triangle({ 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }));
    int32_t u = b.AddTriangle(Triangle({ 0, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 }));
    const LightmapTriangle& tt = b.triangles[t];
    EXPECT_NEAR(b.CornerAngle(t, tt.position[0]), 1.5707963f, 1e-6f);
    EXPECT_NEAR(b.CornerAngle(t, tt.position[1]), 0.7853982f, 1e-6f);
    EXPECT_NEAR(b.CornerAngle(u, b.triangles[u].position[2]), 0.7853982f, 1e-6f);
    EXPECT_NEAR(b.CornerAngle(t, 9999), 1.5707963f, 1e-6f);
    // A collapsed edge (moved in place after AddTriangle) stays zero: the
    // angle is that of a zero dot product.
    b.triangles[t].position[1] = b.triangles[t].position[0];
    EXPECT_NEAR(b.CornerAngle(t, tt.position[0]), 1.5707963f, 1e-6f);
}
