/*
 * The tests check GetLocalMatrix, which folds an FBX node's translation, rotations, scaling,
 * pivots and offsets into one matrix. Simple cases are compared with values worked out by hand,
 * the full chain with a numpy computation run in a Python process. Matrices are in the row
 * convention: a point is multiplied from the left and row 3 holds the translation.
 */
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

class FbxTransform : public ::testing::Test {
protected:
    CoreStartup core;
};

// The local matrix of the one mesh model the expression writes.
Geom::Mat4 LocalOf(const std::string& model)
{
    FbxDocument doc;
    // The matrix starts as zeros, so a scene that gives no mesh model, or several, returns
    // something that differs from the identity and from the expected points.
    Geom::Mat4 m = {};
    // The fatal ASSERT macros need a function returning void, so this one records the failure and
    // carries on.
    EXPECT_TRUE(ReadFbx(doc, MakeFbx("scene([" + model + "], [])")));
    if (doc.meshModels.Count() == 1)
        doc.meshModels[0]->GetLocalMatrix(m);
    return m;
}

// The tolerance is absolute and suits the small coordinates used here; the label tells which case
// failed.
void ExpectNear(const Geom::Vec3& a, const Geom::Vec3& b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

} // namespace

TEST_F(FbxTransform, SingleValues)
{
    Geom::Mat4 none = LocalOf("model(1, 'M', 'Mesh')");
    for (int32_t r = 0; r < 4; r++)
        EXPECT_EQ(none[r], Geom::Mat4::Identity[r]) << r;
    Geom::Mat4 moved = LocalOf("model(1, 'M', 'Mesh', translation=(1, 2, 3))");
    EXPECT_EQ(moved[3], (Geom::Vec4{1, 2, 3, 1}));
    for (int32_t r = 0; r < 3; r++)
        EXPECT_EQ(moved[r], Geom::Mat4::Identity[r]) << r;
    // Angles are in degrees and turn counter-clockwise seen from the tip of the axis: 90 about x
    // takes y to z. The sine and cosine of a rounded angle are not exact, so the result is
    // compared with a tolerance.
    ExpectNear(LocalOf("model(1, 'M', 'Mesh', rotation=(90, 0, 0))").TransformPoint({0, 1, 0}), {0, 0, 1}, "about x");
    ExpectNear(LocalOf("model(1, 'M', 'Mesh', rotation=(0, 0, 90))").TransformPoint({1, 0, 0}), {0, 1, 0}, "about z");
    // A record with six properties has no third value: the field keeps its start.
    Geom::Mat4 short6 = LocalOf("Node('Model', [1, 'M', 'Mesh'], [properties70("
                                "Node('P', ['Lcl Translation', '', '', 'A', 1.0, 2.0]))])");
    // The two values that are present are not taken over either: the row is 0, 0, 0 and not 1, 2,
    // 0.
    EXPECT_EQ(short6[3], (Geom::Vec4{0, 0, 0, 1}));
}

TEST_F(FbxTransform, RotationPivot)
{
    // Traced for the first point: (2, 1, 0) minus the pivot is (1, 0, 0), the turn makes it (0, 1,
    // 0), and adding the pivot gives (1, 2, 0).
    Geom::Mat4 m = LocalOf("model(1, 'M', 'Mesh', rotation=(0, 0, 90), RotationPivot=(1, 1, 0))");
    // (v - p) R + p with R turning x to y.
    ExpectNear(m.TransformPoint({2, 1, 0}), {1, 2, 0}, "pivot");
    ExpectNear(m.TransformPoint({1, 1, 5}), {1, 1, 5}, "on the axis");
}

// Every value at once against the chain composed by numpy in the column
// convention (T Roff Rp Rpre R Rpost^-1 Rp^-1 Soff Sp S Sp^-1, each Euler
// rotation Rz Ry Rx), transposed into rows.
TEST_F(FbxTransform, FullChainMatchesNumpy)
{
    // The same Python text builds the scene, unpacked into keyword arguments, and defines v in the
    // script, so both sides work from identical numbers.
    const char* values = "dict(translation=(1.5, -2, 0.25), rotation=(30, -45, 60), scaling=(2, 0.5, 1.5),"
                         " PreRotation=(-90, 10, 5), PostRotation=(20, 30, -40), RotationOffset=(0.5, 0.25, -1),"
                         " RotationPivot=(1, 2, 3), ScalingOffset=(-0.5, 1, 2), ScalingPivot=(3, -1, 0.5))";
    FbxDocument doc;
    // The node is a root bone, which would carry an import scale into its matrix; a scale of 1
    // keeps the chain free of it.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(std::string("scene([model(1, 'M', 'LimbNode', **") + values + ")], [])"), 1));
    Geom::Mat4 m;
    doc.limbNodes[0]->GetLocalMatrix(m);
    std::string script = std::string("import numpy as np\nv = ") + values +
                         "\n"
                         "def rot(a):\n"
                         "    x, y, z = np.radians(a)\n"
                         "    rx = np.array([[1,0,0],[0,np.cos(x),-np.sin(x)],[0,np.sin(x),np.cos(x)]])\n"
                         "    ry = np.array([[np.cos(y),0,np.sin(y)],[0,1,0],[-np.sin(y),0,np.cos(y)]])\n"
                         "    rz = np.array([[np.cos(z),-np.sin(z),0],[np.sin(z),np.cos(z),0],[0,0,1]])\n"
                         "    m = np.eye(4); m[:3,:3] = rz @ ry @ rx; return m\n"
                         "def tr(t):\n"
                         "    m = np.eye(4); m[:3,3] = t; return m\n"
                         "s = np.diag(list(v['scaling']) + [1])\n"
                         "rp = tr(v['RotationPivot']); sp = tr(v['ScalingPivot'])\n"
                         "w = tr(v['translation']) @ tr(v['RotationOffset']) @ rp @ rot(v['PreRotation']) @ "
                         "rot(v['rotation']) @ np.linalg.inv(rot(v['PostRotation'])) @ np.linalg.inv(rp) @ "
                         "tr(v['ScalingOffset']) @ sp @ s @ np.linalg.inv(sp)\n"
                         "print(' '.join(repr(x) for x in w.T.flatten()))\n";
    std::istringstream expected(OracleProcess::RunPython("fbx_chain.py", script));
    for (int32_t i = 0; i < 16; i++) {
        double e = 1e9;
        // Stopping at the first number that cannot be read keeps a script that failed or printed
        // too little from being compared as values.
        ASSERT_TRUE(expected >> e) << i;
        // The tolerance is relative above 1 and absolute below: an expected -2 allows 2e-5, an
        // expected 0.25 allows 1e-5.
        EXPECT_NEAR(m[i / 4][i % 4], e, 1e-5 * std::max(1.0, std::fabs(e))) << i;
    }
}
