/*
 * Checks what a loaded document holds outside animation: global settings, object kinds and their
 * lists, ids, connections, import scale and reloading. Most tests build a file in memory with
 * MakeFbx and pass it to ReadFbx; the last one writes real files and goes through Load. The order
 * of records in the scene text matters, since objects keeps file order and the checks index into
 * it.
 */
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class FbxScene : public ::testing::Test {
protected:
    // A member, so it is set up before each test body and outlives the documents declared there.
    CoreStartup core;
};

} // namespace

TEST_F(FbxScene, FileWithoutObjectsLoadsEmpty)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("fbx_file([Node('FBXHeaderExtension', [], [])])")));
    EXPECT_EQ(doc.objects.Count(), 0);
    EXPECT_EQ(doc.positions.Count(), 0);
    // Without settings the axes are -1 and the unit scale is 0, values that mean "not given",
    // while the signs start at 1.
    EXPECT_EQ(doc.upAxis, -1);
    EXPECT_EQ(doc.frontAxis, -1);
    EXPECT_EQ(doc.coordAxis, -1);
    EXPECT_EQ(doc.upAxisSign, 1);
    EXPECT_EQ(doc.coordAxisSign, 1);
    EXPECT_EQ(doc.unitScaleFactor, 0.0);
}

TEST_F(FbxScene, GlobalSettings)
{
    FbxDocument doc;
    // Every value differs from its default, so a setting that was not read would show.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("fbx_file([global_settings(up_axis=2, up_sign=-1, front_axis=1, front_sign=-1,"
                                     " coord_axis=0, coord_sign=-1, unit=2.54)])")));
    EXPECT_EQ(doc.upAxis, 2);
    EXPECT_EQ(doc.upAxisSign, -1);
    EXPECT_EQ(doc.frontAxis, 1);
    EXPECT_EQ(doc.frontAxisSign, -1);
    EXPECT_EQ(doc.coordAxis, 0);
    EXPECT_EQ(doc.coordAxisSign, -1);
    EXPECT_EQ(doc.unitScaleFactor, 2.54);

    // A record with only four properties has no value; a float scale widens.
    FbxDocument partial;
    // The value is the fifth property of a P record, after the name and three texts. UpAxis stops
    // at four and keeps its default of -1.
    ASSERT_TRUE(ReadFbx(partial, MakeFbx("fbx_file([Node('GlobalSettings', [], [properties70("
                                         "Node('P', ['UpAxis', 'int', 'Integer', '']),"
                                         " prop70('UnitScaleFactor', P_F(0.5)))])])")));
    EXPECT_EQ(partial.upAxis, -1);
    EXPECT_EQ(partial.unitScaleFactor, 0.5);
}

TEST_F(FbxScene, ObjectKindsAndTheirLists)
{
    FbxDocument doc;
    // Unknown subtypes such as Null and BlendShape, and records with too few properties, become
    // kFbxOther. They still take a place in objects and in the id map, so ids run from 1 to 15
    // without gaps.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [], []), model(2, 'M', 'Mesh'), model(3, 'B', 'LimbNode'), model(4, 'N', 'Null'),"
        " skin(5, 'S'), cluster(6, [], [], name='C'), Node('Deformer', [7, 'x', 'BlendShape'], []),"
        " curve(8), curve_node(9, 'T'), Node('AnimationCurveNode', [10], []), anim_layer(11), anim_stack(12, 'Take'),"
        " material(13, 'Steel'), Node('Model', [14, 'two properties'], []), Node('Texture', [15, 't', ''], [])],"
        " [])")));
    const FbxObjectKind kinds[] = {kFbxGeometry, kFbxMeshModel, kFbxLimbNode, kFbxOther, kFbxSkin, kFbxCluster,
                                   kFbxOther, kFbxAnimationCurve, kFbxAnimationCurveNode, kFbxOther,
                                   kFbxAnimationLayer, kFbxAnimationStack, kFbxOther, kFbxOther, kFbxOther};
    ASSERT_EQ(doc.objects.Count(), 15);
    for (int32_t i = 0; i < 15; i++) {
        EXPECT_EQ(doc.objects[i]->GetKind(), kinds[i]) << i;
        FbxObject** byId = doc.objectsById.FindValue(i + 1);
        ASSERT_NE(byId, nullptr) << i;
        EXPECT_EQ(*byId, doc.objects[i]) << i;
    }
    EXPECT_EQ(doc.geometries.Count(), 1);
    EXPECT_EQ(doc.meshModels.Count(), 1);
    EXPECT_EQ(doc.limbNodes.Count(), 1);
    EXPECT_EQ(doc.skins.Count(), 1);
    EXPECT_EQ(doc.clusters.Count(), 1);
    EXPECT_EQ(doc.animationLayers.Count(), 1);
    EXPECT_EQ(doc.animationStacks.Count(), 1);
    // Names without their class part, only for the kinds that keep one.
    EXPECT_STREQ(doc.objects[1]->name.CStr(), "M");
    EXPECT_STREQ(doc.objects[2]->name.CStr(), "B");
    EXPECT_STREQ(doc.objects[3]->name.CStr(), "");
    EXPECT_STREQ(doc.objects[4]->name.CStr(), "S");
    EXPECT_STREQ(doc.objects[5]->name.CStr(), "C");
    EXPECT_STREQ(doc.objects[11]->name.CStr(), "Take");
    EXPECT_STREQ(doc.objects[10]->name.CStr(), "");
    // The material's object is only kFbxOther, but its name is kept in this separate list.
    ASSERT_EQ(doc.materialNames.Count(), 1);
    EXPECT_STREQ(doc.materialNames[0].CStr(), "Steel");
}

TEST_F(FbxScene, IdsAndConnections)
{
    FbxDocument doc;
    // Only three of the seven connections count. The PP record has an unsupported type, the short
    // OO record lacks its target, and ids 77 and 88 belong to no object. P_I(5) is a 32-bit id, so
    // that model is filed under -1 instead of 5.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([model(1, 'A', 'Mesh'), model(2, 'B', 'Mesh'), model(2, 'B2', 'Mesh'),"
        " Node('Model', ['no id', 'X', 'Mesh'], []), Node('Model', [P_I(5), 'Y', 'Mesh'], []), material(6, 'm')],"
        " [oo(1, 2), op(1, 6, 'DiffuseColor'), Node('C', ['PP', 1, 2]), Node('C', ['OO', 1]), oo(1, 77), oo(88, 1),"
        "  oo(6, 1)])")));
    // A later object with the same id wins; objects without an Int64 id share -1.
    EXPECT_EQ(*doc.objectsById.FindValue(2), doc.objects[2]);
    EXPECT_EQ(*doc.objectsById.FindValue(-1), doc.objects[4]);
    EXPECT_EQ(doc.objectsById.FindValue(5), nullptr);
    FbxObject* a = doc.objects[0];
    ASSERT_EQ(a->connectedTo.Count(), 2);
    // The link to id 2 reaches B2, the later of the two objects with that id, so ids are resolved
    // after the map is filled.
    EXPECT_EQ(a->connectedTo[0], doc.objects[2]);
    EXPECT_EQ(a->connectedTo[1], doc.objects[5]);
    // The material's plain object is a connection source too.
    ASSERT_EQ(doc.objects[5]->connectedTo.Count(), 1);
    EXPECT_EQ(doc.objects[5]->connectedTo[0], a);
    // The same connection also sets the typed parent link, because both ends are mesh models.
    EXPECT_EQ(static_cast<FbxMeshModel*>(a)->parentModel, doc.objects[2]);
}

TEST_F(FbxScene, WithoutConnectionsNothingIsLinked)
{
    FbxDocument doc;
    // Objects are written without a Connections record, so links must stay null or empty even
    // though a mesh, bones, a skin and a cluster are present.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "fbx_file([Node('Objects', [], [geometry(1, [0, 0, 0], [0, 0, -1]), model(2, 'M', 'Mesh'),"
        " model(3, 'B', 'LimbNode'), model(4, 'C', 'LimbNode'), skin(5), cluster(6, [0], [1])])])")));
    EXPECT_EQ(doc.meshModels[0]->geometry, nullptr);
    EXPECT_EQ(doc.limbNodes[1]->parent, nullptr);
    EXPECT_EQ(doc.skins[0]->clusters.Count(), 0);
}

TEST_F(FbxScene, ImportScaleMustBeUsable)
{
    // A negative index closes a polygon and stands for its bitwise complement, so -1 means point 0
    // here.
    std::vector<uint8_t> file = MakeFbx("scene([geometry(1, [1, 2, 3], [0, 0, -1])], [])");
    // Negative zero equals 0, but NaN does not, so a test against 0 alone would let it through.
    const float bad[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float scale : bad) {
        // A new document and log for each scale keep the count of 1 tied to that scale.
        FbxDocument doc;
        LogLines log;
        EXPECT_FALSE(ReadFbx(doc, file, scale)) << scale;
        EXPECT_EQ(log.Count("error: fbx: import scale must be finite and not 0"), 1) << scale;
    }
    FbxDocument mirrored;
    // A negative scale is allowed and mirrors the points: (1, 2, 3) * -2 gives (-2, -4, -6).
    ASSERT_TRUE(ReadFbx(mirrored, file, -2));
    EXPECT_EQ(mirrored.positions[0], (Geom::Vec3{-2, -4, -6}));
}

TEST_F(FbxScene, LoadOpensThroughTheFileSystemAndReloadReplaces)
{
    TempFolder folder;
    std::vector<uint8_t> first = MakeFbx("scene([geometry(1, [1, 2, 3, 4, 5, 6], [0, 1, 0, -2]), material(2, 'a')], [])");
    std::vector<uint8_t> second = MakeFbx("scene([geometry(1, [7, 8, 9], [0, 0, -1])], [])");
    ASSERT_TRUE(OracleProcess::WriteFile(folder.Path("first.fbx"), first.data(), first.size()));
    ASSERT_TRUE(OracleProcess::WriteFile(folder.Path("second.fbx"), second.data(), second.size()));
    FbxDocument doc;
    ASSERT_TRUE(doc.Load(folder.PathString("first.fbx"), 10, 90, 0, 0));
    EXPECT_EQ(doc.positions.Count(), 2);
    // The second point (4, 5, 6) is scaled by 10 but not turned; the yaw shows up only in
    // importRotation.
    EXPECT_EQ(doc.positions[1], (Geom::Vec3{40, 50, 60}));
    EXPECT_EQ(doc.importScale, 10.0f);
    EXPECT_NEAR(doc.importRotation[0].y, 1.0f, 1e-6f); // yaw 90 turns forward to +y
    // A file that cannot be opened leaves the earlier scene in place, unlike one that opens but
    // fails to parse, which empties the document.
    EXPECT_FALSE(doc.Load(folder.PathString("missing.fbx"), 1, 0, 0, 0));
    EXPECT_EQ(doc.positions.Count(), 2);
    ASSERT_TRUE(doc.Load(folder.PathString("second.fbx"), 1, 0, 0, 0));
    // The second scene has one point, one object and no material, so anything left over from the
    // first would raise these counts.
    EXPECT_EQ(doc.positions.Count(), 1);
    EXPECT_EQ(doc.materialNames.Count(), 0);
    EXPECT_EQ(doc.objects.Count(), 1);
}
