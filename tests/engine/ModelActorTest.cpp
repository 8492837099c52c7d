// The model actor on the shipped sample models: poses against the numpy
// skeleton model (each slot following its clock, the bind pose without
// slots, an animation without frames), TweenTo, the animation speed fade,
// unwrapped animation positions, bone overrides, world bone matrices
// without a model, statically lit models, model changes and the dynamic
// lightmap cells.
#include "Core/Vfs/Vfs.h"
#include "engine/EngineClasses.h"
#include "engine/MapFile.h"
#include "engine/ModelFile.h"
#include "engine/RenderState.h"
#include "engine/SkeletonTransform.h"
#include "tests/engine/EngineClassesFixture.h"
#include "tests/engine/ModelTestFiles.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;

namespace {

String S(const char* text)
{
    return String::StringFromCStr(text);
}

Name N(const char* text)
{
    return Name::FromCStr(text);
}

class ModelActorTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        data = S(GAME_DATA_DIR);
        ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
        state = new RenderState(nullptr, nullptr);
        ASSERT_TRUE(state->models.LoadDefinitions(S("models")));
        SetWorldRenderState(state);
    }
    void TearDown() override
    {
        SetWorldRenderState(nullptr);
        delete state;
        GetVfs()->Unmount(data);
        EngineClassesFixture::TearDown();
    }

    ObjectPtr<Model> Make(const char* name)
    {
        ObjectPtr<Model> model = CreateEngineObject<Model>();
        model->modelName = S(name);
        return model;
    }

    static void Frame(Model& model, float dt)
    {
        model.Tick(dt);
        model.TickAsync(dt);
        model.PostTickAsync(dt);
    }

    String data;
    RenderState* state = nullptr;
};

struct PoseQuery {
    std::string anim;
    double time;
};

// Compares poses with the numpy model's: rotations up to sign,
// translations and scales, within 1e-5.
void ExpectPosesMatch(const ModelFile& model, const std::vector<PoseQuery>& queries,
                      const std::vector<SkeletonTransform>& poses, const char* what)
{
    std::ostringstream input;
    input << SampleModelPath("tube.mdl") << "\n";
    for (const PoseQuery& q : queries) {
        char time[64];
        std::snprintf(time, sizeof time, "%.17g", q.time);
        input << "pose " << q.anim << " " << time << "\n";
    }
    std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/ModelSkeletonOracle.py').read())\n";
    std::istringstream output(OracleProcess::RunPythonOnInput("model_actor", script, input.str()));
    for (size_t i = 0; i < queries.size(); i++) {
        std::string line;
        ASSERT_TRUE(std::getline(output, line)) << what;
        ExpectPoseMatchesOracle(model, poses[i], OracleNumbers(line), std::string(what) + " " + std::to_string(i));
    }
}

TEST_F(ModelActorTest, SlotsFollowTheirClocksAndMatchTheSkeletonModel)
{
    // Two models tweened to the looping animation at different times stay
    // with their own clocks; the one-shot always restarts at 0.
    ObjectPtr<Model> a = Make("tube");
    ObjectPtr<Model> b = Make("tube");
    a->animAlpha = 3.25;
    b->animAlpha = 10.0;
    Frame(*a.Get(), 0);
    Frame(*b.Get(), 0);
    ASSERT_TRUE(a->model);
    ASSERT_GT(a->model->bones.Count(), 0);
    a->TweenTo(N("bend"), 8, false);
    Frame(*a.Get(), 0.1f);
    b->TweenTo(N("bend"), 8, false);
    std::vector<PoseQuery> queries;
    std::vector<SkeletonTransform> poses;
    for (int step = 0; step < 5; step++) {
        Frame(*a.Get(), 0.05f);
        Frame(*b.Get(), 0.05f);
        queries.push_back({ "bend", a->animAlpha });
        poses.push_back(*a->pose);
        queries.push_back({ "bend", b->animAlpha });
        poses.push_back(*b->pose);
    }
    ExpectPosesMatch(*a->model, queries, poses, "looping");

    // A new slot; the old one fades out. Once it has faded (weight below
    // 1e-4) the pose is the one-shot's alone, at its own local time.
    a->TweenTo(N("wave"), 8, false);
    ASSERT_EQ(a->blendInfo->Count(), 2);
    EXPECT_EQ((*a->blendInfo)[1].localAnimAlpha, 0.0);
    EXPECT_EQ((*a->blendInfo)[0].targetWeight, 0.0f);
    for (int step = 0; step < 40; step++)
        Frame(*a.Get(), 0.05f);
    EXPECT_LT((*a->blendInfo)[0].animWeight, 1e-4f);
    EXPECT_NEAR((*a->blendInfo)[1].localAnimAlpha, 2.0, 1e-6);
    // Played for 2 s of a 1 s animation: 2, not wrapped.
    const ModelAnim* wave = a->model->FindAnim(N("wave"));
    ASSERT_TRUE(wave);
    EXPECT_NEAR(a->GetAnimPosNormalized(N("wave")), 2.0 / wave->duration, 1e-5);
    EXPECT_EQ(a->GetAnimPosNormalized(N("bend")), -1.0f);  // fading out: target 0
    EXPECT_EQ(a->GetAnimPosNormalized(N("none")), -1.0f);
    ExpectPosesMatch(*a->model, { { "wave", (*a->blendInfo)[1].localAnimAlpha } }, { *a->pose }, "one-shot");
}

TEST_F(ModelActorTest, BindPoseMissingFramesAndOverridesOutsideThePose)
{
    // No slots: the bind pose, box included.
    ObjectPtr<Model> still = Make("tube");
    Frame(*still.Get(), 0.1f);
    ASSERT_TRUE(still->pose);
    EXPECT_EQ(still->blendInfo->Count(), 0);
    EXPECT_FALSE(still->renderInfo->localBox.IsEmpty());

    // An animation stripped of its frames samples the bind pose too, and a
    // saved override of a bone outside the skeleton is ignored.
    ObjectPtr<Model> stripped = Make("tube");
    Frame(*stripped.Get(), 0);
    ModelFile* file = stripped->model.Get();
    int32_t bendIndex = int32_t(file->FindAnim(N("bend")) - file->anims.begin());
    int32_t savedFrames = file->anims[bendIndex].frameCount;
    file->anims[bendIndex].frameCount = 0;
    stripped->TweenTo(N("bend"), 8, false);
    Model::BoneTransformInfo far;
    far.mat = Geom::Mat4::Identity;
    far.bone = 1000;
    stripped->boneTransforms->Add(far);
    far.bone = -3;
    stripped->boneTransforms->Add(far);
    Frame(*stripped.Get(), 0.1f);
    SkeletonTransform strippedPose = *stripped->pose;
    file->anims[bendIndex].frameCount = savedFrames;
    ExpectPosesMatch(*file, { { "none", 0.0 }, { "none", 0.0 } }, { *still->pose, strippedPose }, "bind pose");
}

TEST_F(ModelActorTest, SpeedFadesAndBoneOverrides)
{
    ObjectPtr<Model> model = Make("tube");
    Frame(*model.Get(), 0);
    model->SetAnimSpeed(0, 4);
    for (int step = 0; step < 10; step++)
        Frame(*model.Get(), 0.1f);
    EXPECT_NEAR(model->animSpeed, 1.0f / 256, 1e-4f);

    // An override replaces the one before it for the same bone, and acts in
    // the bone's local space before the hierarchy is composed.
    Name bone = model->model->names[model->model->bones[1].name];
    Geom::Mat4 turn = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(30, { 1, 0.5f, 0 }).ToMat3());
    model->AddBoneLocalTransform(bone, Geom::Mat4::Identity);
    model->AddBoneLocalTransform(bone, turn);
    model->AddBoneLocalTransform(N("no such bone"), turn);
    ASSERT_EQ(model->boneTransforms->Count(), 1);
    EXPECT_EQ((*model->boneTransforms)[0].bone, 1);
    Geom::Vec3 before = model->GetBonePosWorldspace(bone);
    Frame(*model.Get(), 0.1f);
    Geom::Vec3 after = model->GetBonePosWorldspace(bone);
    EXPECT_EQ(model->FindBoneIndex(bone), 1);
    // The bone's own origin stays where its parent puts it (rotation only).
    EXPECT_NEAR((after - before).Length(), 0.0f, 1e-4f);
    Name tip = model->model->names[model->model->bones[2].name];
    Geom::Vec3 tipBefore = model->GetBonePosWorldspace(tip);
    model->boneTransforms->Clear();
    Frame(*model.Get(), 0.1f);
    EXPECT_GT((model->GetBonePosWorldspace(tip) - tipBefore).Length(), 1e-3f);

    // Without a model the world matrix is the actor's own.
    ObjectPtr<Model> empty = Make("undefined");
    empty->localToWorld->SetTranslation({ 4, 5, 6 });
    Frame(*empty.Get(), 0.1f);
    EXPECT_FALSE(empty->model);
    Geom::Mat4 m = empty->GetBoneMatWorldspace(bone);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(m[k / 4][k % 4], (*empty->localToWorld)[k / 4][k % 4]);
    EXPECT_EQ(empty->FindBoneIndex(bone), -1);
    EXPECT_EQ(empty->GetAnimPosNormalized(N("bend")), -1.0f);
}

TEST_F(ModelActorTest, ModelChangesStaticLightingAndLightmapCells)
{
    ObjectPtr<Model> model = Make("tube");
    Frame(*model.Get(), 0.1f);
    RefPtr<ModelFile> tube = model->model;
    ASSERT_TRUE(tube);
    model->modelName = S("panel");
    EXPECT_EQ(model->model.Get(), tube.Get());  // until the next tick
    Frame(*model.Get(), 0.1f);
    ASSERT_TRUE(model->model);
    EXPECT_NE(model->model.Get(), tube.Get());
    EXPECT_EQ(model->groundShadow[1], 1.25f);
    ASSERT_NE(model->model->flags & 1u, 0u);
    EXPECT_NE(model->flags & 0x800000u, 0u);
    ObjectPtr<Model> panel = Make("panel");
    Frame(*panel.Get(), 0.1f);
    EXPECT_FALSE(panel->pose);  // no bones: never animated
    // Registered by its own vertices, grown by 0.05, not by its local box.
    Geom::Box3 vertices = panel->ComputePreciseBounds();
    EXPECT_EQ(panel->renderInfo->box.minv.x, vertices.minv.x);
    EXPECT_EQ(panel->renderInfo->box.maxv.y, vertices.maxv.y);
    // The vertices replace the box after the ground shadow (from 0.5 to
    // 1.25 above the origin) has widened it: a panel turned upside down,
    // below that span, keeps its own height.
    panel->angles = { 0, 0, 180 };
    Frame(*panel.Get(), 0.1f);
    Geom::Box3 turned = panel->ComputePreciseBounds();
    ASSERT_LT(turned.maxv.z, panel->origin.z + 0.5f);
    EXPECT_EQ(panel->renderInfo->box.minv.z, turned.minv.z);
    EXPECT_EQ(panel->renderInfo->box.maxv.z, turned.maxv.z);
    EXPECT_EQ(model->renderInfo->localBox.minv.x, model->model->bounds.minv.x);
    Geom::Box3 precise = model->ComputePreciseBounds();
    EXPECT_LE(precise.minv.x, model->model->bounds.minv.x - 0.05f + 1e-5f);

    // Cells of a 32 x 16 page (4 per row) under a rectangle, and pages that
    // have none: narrower than one cell, or an index past the pages.
    MapFile map;
    MapLightmapPage page = {};
    page.width = 32;
    page.height = 16;
    map.lightmapPages.Add(page);
    page.width = 4;
    map.lightmapPages.Add(page);
    for (uint32_t p = 0; p < 2; p++)
        for (uint32_t k = 0; k < 8; k++) {
            map.lightmapCells.Resize(map.lightmapCells.Count() + 1);
            MapLightmapCell& cell = map.lightmapCells.Last();
            cell.page = p;
            cell.cellIndex = k;
        }
    state->mapRenderer.map = &map;
    struct Case {
        int32_t index;
        Geom::Vec4 offset;
        std::vector<int32_t> cells;
    } cases[] = {
        // Texels 10..14 (x) by 2..5 (y), widened by one on each side.
        { 0x40000000, { 10.0f / 32, 2.0f / 16, 4.0f / 32, 3.0f / 16 }, { 1 } },
        { 0x40000000, { 14.0f / 32, 6.0f / 16, 4.0f / 32, 4.0f / 16 }, { 1, 2, 5, 6 } },
        { 0, { 10.0f / 32, 2.0f / 16, 4.0f / 32, 3.0f / 16 }, {} },
        { 0x40000001, { 0, 0, 1, 1 }, {} },
        { 0x40000007, { 0, 0, 1, 1 }, {} },
    };
    for (const Case& c : cases) {
        model->renderInfo->lightmapIndex = c.index;
        model->renderInfo->lightmapOffset = c.offset;
        model->UpdateDynamicLightmapCells();
        std::vector<int32_t> got(model->dynamicLightmapCells.begin(), model->dynamicLightmapCells.end());
        EXPECT_EQ(got, c.cells) << std::hex << c.index;
    }
    state->mapRenderer.map = nullptr;
}

} // namespace
