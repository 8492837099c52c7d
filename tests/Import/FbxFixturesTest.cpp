// The committed scenes of tests/data/fbx against what the script that wrote
// them (tools/make-fbx-fixtures.py) says they hold: triangles as position
// triples with their corner normals, flipped UVs and materials, bones with
// their parents, clusters and curves.
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Googletest builds a new fixture object for each test, so core is constructed before the test
// body runs and destroyed after it. The FbxDocument locals of a body are therefore gone before
// core is.
class FbxFixtures : public ::testing::Test {
protected:
    CoreStartup core;
};

std::string FixturePath(const char* name) { return std::string(TEST_DATA_DIR) + "/fbx/" + name; }

// Returns the reader's verdict so that the caller can stop with ASSERT_TRUE, which a function with
// a return value cannot use itself. An empty file only records a failure with its name here, and
// the read still goes ahead.
bool LoadFixture(FbxDocument& doc, const char* name)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(FixturePath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return ReadFbx(doc, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Runs Python with the fixture script loaded as `fx`; the lines it prints.
std::vector<std::string> Expected(const std::string& body)
{
    // TEST_DATA_DIR has to expand to a string literal, because it is joined to its neighbours at
    // compile time. The body runs last, so it can use both fx and math.
    std::string script = "import importlib.util, math\n"
                         "spec = importlib.util.spec_from_file_location('fx', '" TEST_DATA_DIR
                         "/../../tools/make-fbx-fixtures.py')\n"
                         "fx = importlib.util.module_from_spec(spec)\n"
                         "spec.loader.exec_module(fx)\n" +
                         body;
    std::istringstream text(OracleProcess::RunPython("fbx_fixture_oracle.py", script));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Whitespace-separated fields; numbers agree within 1e-6 relative, words exactly.
void ExpectLineNear(const std::string& got, const std::string& expected, const std::string& where)
{
    std::istringstream a(got), b(expected);
    std::string x, y;
    // The expected line drives the loop: a missing field fails inside it, and a surplus one is
    // caught by the check after it.
    while (b >> y) {
        ASSERT_TRUE(a >> x) << where << ": " << got << " | " << expected;
        char* endX = nullptr;
        char* endY = nullptr;
        double dx = std::strtod(x.c_str(), &endX);
        double dy = std::strtod(y.c_str(), &endY);
        // A field counts as a number only if strtod stopped at its terminating zero, so "Root" and
        // the "-" of a bone without parent are compared as text. The tolerance has a floor of
        // 1e-6: an expected 0.5 allows 1e-6, an expected 30 allows 3e-5.
        if (*endY == 0 && *endX == 0)
            EXPECT_NEAR(dx, dy, 1e-6 * std::max(1.0, std::fabs(dy))) << where << ": " << got << " | " << expected;
        else
            EXPECT_EQ(x, y) << where;
    }
    EXPECT_FALSE(a >> x) << where << ": extra " << x;
}

void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& expected)
{
    // The size check must be fatal, since the loop uses one index for both lists. The second check
    // keeps a script that printed nothing from passing against an equally empty result.
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < got.size(); i++)
        ExpectLineNear(got[i], expected[i], "line " + std::to_string(i));
}

std::string Number(double v)
{
    char text[64];
    // The same format as in the Python scripts. Nine significant digits are enough to tell any two
    // single-precision values apart.
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// One line per triangle corner: position, normal, UV and material.
std::vector<std::string> CornerLines(const FbxDocument& doc)
{
    std::vector<std::string> lines;
    for (const FbxTriangle& t : doc.triangles)
        for (const FbxPolygonVertex* c : t.corners) {
            // Corners hold an index into the document's shared positions, while normal and UV
            // belong to the corner itself.
            const Geom::Vec3& p = doc.positions[c->positionIndex];
            lines.push_back(Number(p.x) + " " + Number(p.y) + " " + Number(p.z) + " " + Number(c->normal.x) + " " +
                            Number(c->normal.y) + " " + Number(c->normal.z) + " " + Number(c->uv.x) + " " +
                            Number(c->uv.y) + " " + std::to_string(t.material));
        }
    return lines;
}

// The same from the script's mesh: polygons stably by material, fans, V flipped.
const char* kCornerOracle = "normals, uvs = fx.corner_layers(points, polygons)\n"
                            "starts = [0]\n"
                            "for p in polygons: starts.append(starts[-1] + len(p))\n"
                            "for i in sorted(range(len(polygons)), key=lambda i: materials[i]):\n"
                            "    poly = polygons[i]\n"
                            "    for k in range(2, len(poly)):\n"
                            "        for j in (0, k - 1, k):\n"
                            "            c = starts[i] + j\n"
                            "            p = points[poly[j]]\n"
                            "            print(*['%.9g' % v for v in (p[0], p[1], p[2], *normals[3*c:3*c+3],"
                            " uvs[2*c], 1 - uvs[2*c+1])], materials[i])\n";

} // namespace

TEST_F(FbxFixtures, SphereWithTwoMaterialsAndAnNgon)
{
    FbxDocument doc;
    ASSERT_TRUE(LoadFixture(doc, "sphere_two_materials.fbx"));
    // The line in front of kCornerOracle must define points, polygons and materials, the three
    // names it reads. Lines are compared by position, so a change in polygon order or in the first
    // corner of a fan fails here too.
    ExpectLines(CornerLines(doc),
                Expected(std::string("points, polygons, materials = fx.sphere_mesh()\n") + kCornerOracle));
    ASSERT_EQ(doc.materialNames.Count(), 2);
    EXPECT_STREQ(doc.materialNames[1].CStr(), "Blue");
}

TEST_F(FbxFixtures, CubeAndParentedMeshes)
{
    FbxDocument cube;
    ASSERT_TRUE(LoadFixture(cube, "cube.fbx"));
    ExpectLines(CornerLines(cube),
                Expected(std::string("points, polygons = fx.cube_mesh()\nmaterials = [0] * 6\n") + kCornerOracle));
    FbxDocument doc;
    ASSERT_TRUE(LoadFixture(doc, "parented_meshes.fbx"));
    // The skinned cylinder below expects upAxis 1, so a reader that ignored the file's settings
    // could not pass both tests.
    EXPECT_EQ(doc.upAxis, 2);
    EXPECT_EQ(doc.frontAxis, 1);
    EXPECT_EQ(doc.unitScaleFactor, 100.0);
    ASSERT_EQ(doc.meshModels.Count(), 2);
    FbxMeshModel* parent = doc.meshModels[0];
    FbxMeshModel* child = doc.meshModels[1];
    // Pointers are compared, not names: the links must lead to the very objects held in meshModels
    // and geometries.
    EXPECT_EQ(child->parentModel, parent);
    EXPECT_EQ(parent->parentModel, nullptr);
    EXPECT_EQ(child->geometry, doc.geometries[1]);
    // The transform parts are expected separately, as stored and not folded into a matrix. The
    // numbers are exact in binary, so plain equality works.
    EXPECT_EQ(child->translation, (Geom::Vec3{3, 0, 0}));
    EXPECT_EQ(child->rotation, (Geom::Vec3{45, 0, 0}));
    EXPECT_EQ(child->scaling, (Geom::Vec3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(child->rotationPivot, (Geom::Vec3{0, 1, 0}));
    EXPECT_EQ(parent->rotation, (Geom::Vec3{0, 0, 30}));
}

TEST_F(FbxFixtures, SkinnedCylinderBonesClustersAndCurves)
{
    FbxDocument doc;
    ASSERT_TRUE(LoadFixture(doc, "skinned_cylinder.fbx"));
    // Bones are read after this call, as in the other bone tests. Root, Middle and Tip are already
    // distinct and must keep their names.
    doc.SplitAndRenameBones();
    std::vector<std::string> got;
    for (const FbxLimbNode* bone : doc.limbNodes) {
        got.push_back("bone " + std::string(bone->name.CStr()) + " " +
                      (bone->parent ? bone->parent->name.CStr() : "-"));
        // The line is started once per bone, outside the cluster loop, so a bone without clusters
        // still yields a bare "cluster" and the line count stays two per bone.
        std::string line = "cluster";
        for (const FbxCluster* cluster : bone->clusters) {
            for (int32_t i = 0; i < cluster->indexes.Count(); i++)
                line += " " + std::to_string(cluster->indexes[i]) + " " + Number(cluster->weights[i]);
            // Of the link matrix only the z of its fourth row is checked. The script expects 0, 1
            // and 2 for the three bones.
            line += " " + Number(cluster->transformLink[3].z);
        }
        got.push_back(line);
    }
    FbxAnimationLayer* layer = doc.animationStacks[0]->layers[0];
    for (const FbxAnimationCurveNode* node : layer->curveNodes) {
        got.push_back("node " + std::string(node->target->name.CStr()) + " " + std::to_string(node->channel));
        for (const FbxAnimationCurve* curve : node->curves) {
            std::string line = "curve";
            for (int32_t i = 0; i < curve->keyTimes.Count(); i++)
                line += " " + Number(curve->keyTimes[i]) + " " + Number(curve->keyValues[i]);
            got.push_back(line);
        }
    }
    // Weights blend linearly between neighbouring bones: a point at z 0.75 has h 0.25 and gives
    // 0.5 to Root, 0.5 to Middle and nothing to Tip, and zero weights are not listed. Key times
    // are rounded to multiples of 1/46186158000, so 1/24 is 1924423250 of them. At t 0.5 the first
    // curve reaches 30 for Root and 90 for Tip.
    ExpectLines(got, Expected(
        "points, polygons = fx.cylinder_mesh()\n"
        "names = {10: 'Root', 11: 'Middle', 12: 'Tip'}\n"
        "for k, (b, parent) in enumerate(((10, None), (11, 10), (12, 11))):\n"
        "    print('bone', names[b], names.get(parent, '-'))\n"
        "    line = ['cluster']\n"
        "    for i, p in enumerate(points):\n"
        "        h = p[2] / 3.0\n"
        "        w = (max(0.0, 1 - 2 * h), 1 - abs(2 * h - 1), max(0.0, 2 * h - 1))[k]\n"
        "        if w > 0: line += [str(i), '%.9g' % w]\n"
        "    print(*line, k)\n"
        "frames = [f / 24.0 for f in range(25)]\n"
        "for k, b in enumerate((10, 11, 12)):\n"
        "    print('node', names[b], 2)\n"
        "    print('curve', *['%.9g %.9g' % (round(t * 46186158000) / 46186158000, 30 * math.sin(t * math.pi) * (k + 1)) for t in frames])\n"
        "    print('curve 0 0')\n"
        "    print('curve 0 0 1', 10 * k)\n"));
    EXPECT_EQ(doc.upAxis, 1);
}

TEST_F(FbxFixtures, SharedBoneAndRepeatedNames)
{
    FbxDocument shared;
    ASSERT_TRUE(LoadFixture(shared, "shared_bone.fbx"));
    // The test expects two limb nodes after this call, the second a child of the first under a
    // suffixed name.
    shared.SplitAndRenameBones();
    ASSERT_EQ(shared.limbNodes.Count(), 2);
    EXPECT_STREQ(shared.limbNodes[1]->name.CStr(), "Bone_0");
    EXPECT_EQ(shared.limbNodes[1]->parent, shared.limbNodes[0]);
    // The second mesh's cluster indexes follow the first mesh's eight points.
    EXPECT_EQ(shared.limbNodes[1]->clusters[0]->indexes[0], 8);

    FbxDocument repeated;
    ASSERT_TRUE(LoadFixture(repeated, "repeated_bone_names.fbx"));
    repeated.SplitAndRenameBones();
    std::vector<std::string> names;
    for (const FbxLimbNode* bone : repeated.limbNodes)
        names.push_back(bone->name.CStr());
    // The names must end up distinct, in limbNodes order. "Bone_0_0" shows that a name already
    // ending in a suffix can receive another one.
    EXPECT_EQ(names, (std::vector<std::string>{"Bone", "Bone_0", "Bone_0_0", "Bone_1"}));
}
