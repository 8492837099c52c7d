/*
 * These tests write small FBX scenes from text expressions, read them into an FbxDocument and
 * check the skeleton that results: bone order, parents, depths, skin clusters, import scale and
 * names. MakeFbx turns the expression into the input of ReadFbx, which fills the document and
 * leaves a reason in its failure field when it refuses a scene. In a connection oo(a, b), a is the
 * child and b the parent. SplitAndRenameBones is a separate step that runs on a document already
 * read and changes its bones in place.
 */
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FbxSkeleton : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the core is up before the body runs and
    // goes down after the body's documents are destroyed.
    CoreStartup core;
};

std::vector<std::string> BoneNames(const FbxDocument& doc)
{
    std::vector<std::string> names;
    for (const FbxLimbNode* bone : doc.limbNodes)
        names.push_back(bone->name.CStr());
    return names;
}

// Gives the first bone with the name, so scenes used with it keep their names distinct, and null
// when none matches.
FbxLimbNode* Bone(FbxDocument& doc, const char* name)
{
    for (FbxLimbNode* bone : doc.limbNodes)
        if (bone->name.EqualsCStr(name))
            return bone;
    return nullptr;
}

} // namespace

TEST_F(FbxSkeleton, BonesAreNumberedParentsFirst)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([model(1, 'A', 'LimbNode'), model(2, 'Root', 'LimbNode'), model(3, 'Grand', 'LimbNode'),"
        " model(4, 'B', 'LimbNode')], [oo(1, 2), oo(3, 1), oo(4, 2)])")));
    // Bones come out by depth and in file order within a depth. Grand precedes B in the file, but
    // at depth 2 it goes behind B at depth 1.
    EXPECT_EQ(BoneNames(doc), (std::vector<std::string>{"Root", "A", "B", "Grand"}));
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(doc.limbNodes[i]->boneIndex, i);
    EXPECT_EQ(Bone(doc, "Grand")->depth, 2);
    EXPECT_EQ(Bone(doc, "Grand")->parent, Bone(doc, "A"));
    ASSERT_EQ(Bone(doc, "Root")->children.Count(), 2);
    EXPECT_EQ(Bone(doc, "Root")->children[0], Bone(doc, "A"));
}

TEST_F(FbxSkeleton, ParentCycleFailsNamingTheBone)
{
    FbxDocument doc;
    LogLines log;
    // Loop is connected to Root first and to Back second, while Back hangs from Loop. The ring
    // Loop, Back, Loop exists through that second connection alone, so the scene fails although a
    // path to Root was given.
    EXPECT_FALSE(ReadFbx(doc, MakeFbx("scene([model(1, 'Root', 'LimbNode'), model(2, 'Loop', 'LimbNode'),"
                                      " model(3, 'Back', 'LimbNode')], [oo(2, 1), oo(2, 3), oo(3, 2)])")));
    EXPECT_STREQ(doc.failure, "bone parents form a cycle");
    EXPECT_EQ(log.Count("error: fbx: the parents of bone \"Loop\" form a cycle"), 1);
}

TEST_F(FbxSkeleton, SkinsClustersAndGlobalIndexes)
{
    FbxDocument doc;
    // Geometry 1 has twelve coordinates, which make four positions, and geometry 2 has three. Skin
    // 10 belongs to the first, skin 11 to the second and skin 12 to none. In the polygon lists -3
    // is the complement of 2 and marks the last corner.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [0] * 12, [0, 1, -3]), geometry(2, [0] * 9, [0, 1, -3]), model(3, 'Bone', 'LimbNode'),"
        " skin(10), skin(11), skin(12),"
        " cluster(20, [0, 3], [1, 0.5], transform=list(range(16)), transform_link=[2] * 16),"
        " cluster(21, [0, 2, 99], [0.25, 0.75, 1]), cluster(22, [1], [1])],"
        " [oo(10, 1), oo(11, 2), oo(20, 10), oo(21, 11), oo(22, 12), oo(3, 20), oo(3, 21)])")));
    ASSERT_EQ(doc.clusters.Count(), 3);
    FbxCluster* first = doc.clusters[0];
    FbxCluster* second = doc.clusters[1];
    EXPECT_EQ(first->indexes[1], 3);
    // Positions of all geometries share one numbering, so clusters of the second geometry are
    // moved up by the four positions of the first: 0, 2 and 99 become 4, 6 and 103.
    EXPECT_EQ(second->indexes[0], 4);
    EXPECT_EQ(second->indexes[1], 6);
    EXPECT_EQ(second->indexes[2], 103); // out of range, kept for its users to check
    EXPECT_EQ(doc.clusters[2]->indexes[0], 1); // a skin without geometry keeps local indexes
    EXPECT_EQ(second->weights[1], 0.75f);
    EXPECT_EQ(first->skin, doc.skins[0]);
    EXPECT_EQ(doc.skins[1]->geometry, doc.geometries[1]);
    ASSERT_EQ(doc.skins[0]->clusters.Count(), 1);
    // Matrices in row order; a cluster without them keeps identities.
    for (int32_t i = 0; i < 16; i++) {
        EXPECT_EQ(first->transform[i / 4][i % 4], float(i)) << i;
        EXPECT_EQ(first->transformLink[i / 4][i % 4], 2.0f) << i;
        // Indexes 0, 5, 10 and 15 are the diagonal of the four by four matrix, hence the test for
        // multiples of five.
        EXPECT_EQ(second->transform[i / 4][i % 4], i % 5 == 0 ? 1.0f : 0.0f) << i;
    }
    FbxLimbNode* bone = doc.limbNodes[0];
    // One bone may drive clusters of several skins; reading keeps both on it, and they are divided
    // only by SplitAndRenameBones.
    ASSERT_EQ(bone->clusters.Count(), 2);
    EXPECT_EQ(first->bone, bone);
}

// With bones, the import scale leaves the positions and goes to the roots.
TEST_F(FbxSkeleton, ScaleMovesToRootBones)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("scene([geometry(1, [1, 2, 3], [0, 0, -1]), model(2, 'Root', 'LimbNode',"
                                     " translation=(1, 0, 0)), model(3, 'Child', 'LimbNode', translation=(1, 0, 0))],"
                                     " [oo(3, 2)])"),
                        2));
    // Scaling the positions too would apply the factor 2 twice once the mesh follows its bones.
    EXPECT_EQ(doc.positions[0], (Geom::Vec3{1, 2, 3}));
    EXPECT_EQ(Bone(doc, "Root")->boneScale, 2.0f);
    EXPECT_EQ(Bone(doc, "Child")->boneScale, 1.0f);
    Geom::Mat4 root, child;
    Bone(doc, "Root")->GetLocalMatrix(root);
    Bone(doc, "Child")->GetLocalMatrix(child);
    // The root's own translation grows from 1 to 2 and its axes get length 2. The child inherits
    // this through its parent, so its local matrix must stay unscaled.
    EXPECT_EQ(root[3], (Geom::Vec4{2, 0, 0, 1}));
    EXPECT_EQ(root[0].x, 2.0f);
    EXPECT_EQ(child[3], (Geom::Vec4{1, 0, 0, 1}));
    EXPECT_EQ(child[0].x, 1.0f);
}

TEST_F(FbxSkeleton, BoneOfSeveralMeshesSplitsIntoVirtualChildren)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([model(1, 'N', 'LimbNode', translation=(0, 0, 3)), model(2, 'N_0', 'LimbNode'),"
        " model(3, 'Tip', 'LimbNode'), cluster(10, [0], [1]), cluster(11, [1], [1]), cluster(12, [2], [1])],"
        " [oo(2, 1), oo(3, 2), oo(1, 10), oo(1, 11), oo(1, 12)])")));
    // Capturing starts after the read, so the counts below concern the split and renaming alone.
    LogLines log;
    doc.SplitAndRenameBones();
    // The first cluster stays on N and the other two each get a virtual bone, first named N as
    // well. N_0 is already taken by a bone of the file, so the numbers go on with N_1 and N_2.
    EXPECT_EQ(log.Count("warning: limbnode \"N\" had 3 clusters => split into virtual child bones"), 1);
    EXPECT_EQ(log.Count("warning: renamed non-unique bone \"N\" => \"N_1\""), 1);
    EXPECT_EQ(log.Count("warning: renamed non-unique bone \"N\" => \"N_2\""), 1);
    // The virtual bones sit one level below N, behind the file's deeper bones.
    EXPECT_EQ(BoneNames(doc), (std::vector<std::string>{"N", "N_0", "N_1", "N_2", "Tip"}));
    FbxLimbNode* n = doc.limbNodes[0];
    FbxLimbNode* v = doc.limbNodes[2];
    EXPECT_EQ(n->clusters.Count(), 1);
    EXPECT_EQ(v->parent, n);
    EXPECT_EQ(v->depth, 1);
    EXPECT_EQ(v->boneIndex, 2);
    EXPECT_EQ(doc.clusters[1]->bone, v);
    EXPECT_EQ(doc.clusters[2]->bone, doc.limbNodes[3]);
    // The link goes one way: the virtual bones name N as their parent, but N's child list still
    // holds just N_0.
    EXPECT_EQ(n->children.Count(), 1);
    Geom::Mat4 local;
    v->GetLocalMatrix(local);
    // N is translated by 3 along z. The virtual bone must not repeat that, so its local matrix is
    // the identity and it coincides with N.
    for (int32_t r = 0; r < 4; r++)
        EXPECT_EQ(local[r], Geom::Mat4::Identity[r]) << r;
    // Three models and three clusters were read, and the two virtual bones join the same object
    // list.
    EXPECT_EQ(doc.objects.Count(), 8);
}

TEST_F(FbxSkeleton, RepeatedNamesGetNumbers)
{
    struct Case {
        const char* bones;
        std::vector<std::string> names;
    };
    // The first bone with a name keeps it. In the second case the second N takes N_0 before the
    // file's own N_0 has its turn, so that one becomes N_0_0.
    const Case cases[] = {
        {"[model(1, 'N', 'LimbNode'), model(2, 'N', 'LimbNode'), model(3, 'N', 'LimbNode')]", {"N", "N_0", "N_1"}},
        {"[model(1, 'N', 'LimbNode'), model(2, 'N', 'LimbNode'), model(3, 'N_0', 'LimbNode')]", {"N", "N_0", "N_0_0"}},
    };
    for (const Case& c : cases) {
        FbxDocument doc;
        ASSERT_TRUE(ReadFbx(doc, MakeFbx(std::string("scene(") + c.bones + ", [])")));
        doc.SplitAndRenameBones();
        EXPECT_EQ(BoneNames(doc), c.names) << c.bones;
    }
}
