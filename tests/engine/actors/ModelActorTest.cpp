// The model actor on the shipped sample models: poses against the numpy
// skeleton model (each slot following its clock, the bind pose without
// slots, an animation without frames), TweenTo, the animation speed fade,
// unwrapped animation positions, bone overrides, world bone matrices
// without a model, statically lit models, model changes, the dynamic
// lightmap cells, the smoothed lighting sample on a hand-lit map and rays
// against the posed bone boxes.
#include "Core/Vfs/Vfs.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/collision/MapTrace.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/LightmapPage.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/resources/ModelTestFiles.h"
#include "tests/engine/natives/NativeTestFrame.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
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
    std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/resources/ModelSkeletonOracle.py').read())\n";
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

// A room lit by hand: two floor halves at z = 0 on pages of their own
// (x < 0 and x > 0) under a lit ceiling at z = 12, so a sample depends on
// where the model stands and, through the ceiling behind the ray's origin,
// on the height it is taken from.
void BuildLitRoom(MapFile& map)
{
    AddOneTexelLightmapPage(map, { 0.75f, 0.5f, 0.25f }, { 0.25f, 0.125f, 0.5f }, 200, 90);
    AddOneTexelLightmapPage(map, { 0.2f, 0.6f, 0.9f }, { 0.5f, 0.25f, 0.125f }, 60, 170);
    AddOneTexelLightmapPage(map, { 0.4f, 0.4f, 0.4f }, { 0.3f, 0.1f, 0.2f }, 128, 128);
    Geom::Vec3 up{ 0, 0, 1 }, down{ 0, 0, -1 };
    Geom::Vec4 tangent{ 1, 0, 0, 1 };
    std::vector<uint32_t> indices;
    std::vector<MapTestGeometry::Triangle> corners;
    auto quad = [&](float x0, float x1, float z, const Geom::Vec3& normal, uint16_t page) {
        Geom::Vec3 a{ x0, -20, z }, b{ x1, -20, z }, c{ x1, 20, z }, d{ x0, 20, z };
        bool flip = normal.z < 0;
        for (const auto& t : { std::array<Geom::Vec3, 3>{ a, b, c }, std::array<Geom::Vec3, 3>{ a, c, d } }) {
            Geom::Vec3 v0 = t[0], v1 = flip ? t[2] : t[1], v2 = flip ? t[1] : t[2];
            indices.push_back(AddLitTriangle(map, { { v0, { 0, 0 } }, { v1, { 1, 0 } }, { v2, { 1, 1 } } }, normal,
                                             tangent, page));
            corners.push_back({ { v0, v1, v2 } });
        }
    };
    quad(-20, 0, 0, up, 0);
    quad(0, 20, 0, up, 1);
    quad(-20, 20, 12, down, 2);
    map.AddMapBrush().renderTree = OwnPtr<MapKdTree>(MapTestGeometry::BuildTree(indices, corners).release());
}

std::vector<double> StoredSample(const Model& model)
{
    std::vector<double> out;
    for (const Geom::Vec3& v : model.lightSample)
        out.insert(out.end(), { v.x, v.y, v.z });
    return out;
}

// Each line: the stored sample, the new sample and dt; prints the stored
// sample moved 1 - 4^(-8 dt) of the way, the direction normalised.
constexpr const char* kLightBlendModel = R"PY(
import numpy as np, sys
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    if not v: continue
    old, new, dt = np.array(v[0:9]), np.array(v[9:18]), v[18]
    g = 1 - 4.0 ** (-8 * dt)
    s = old + (new - old) * g
    n = np.linalg.norm(s[0:3])
    if n > 0: s[0:3] /= n
    print(' '.join(repr(float(x)) for x in s))
)PY";

TEST_F(ModelActorTest, LightingSampleFollowsTheBakedLightUnderTheModel)
{
    Runtime* runtime = Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    BuildLitRoom(runtime->map);
    runtime->trace.AttachMap(&runtime->map);
    auto traced = [&](float x, float y, float z) {
        LightmapRaycastData out;
        runtime->trace.RaycastLightmap(out, TraceRay{ { x, y, z }, { 0, 0, -1 } }, 4096.0f, 7);
        return out;
    };

    // The tube's definition sets a vertical offset of -2: samples start
    // 2.25 above the origin. A precache stores one sample as it is.
    ObjectPtr<Model> model = Make("tube");
    model->modelRenderFlags = 1;
    model->origin = { -6, 1, 3 };
    model->PrecacheTick();
    ASSERT_TRUE(model->model);
    ASSERT_EQ(model->verticalOffset, -2.0f);
    LightmapRaycastData left = traced(-6, 1, 5.25f);
    ASSERT_NE(LightmapSampleWords(left), LightmapSampleWords(traced(-6, 1, 3)))
        << "the room must tell the heights apart";
    std::vector<double> got = StoredSample(*model.Get());
    std::vector<double> want = OracleNumbers(LightmapSampleWords(left));
    for (size_t i = 0; i < 9; i++)
        EXPECT_NEAR(got[i], want[i], 1e-6) << i;

    // Over the other half the stored light fades towards the new sample,
    // one step per tick.
    model->origin = { 6, -1, 3 };
    LightmapRaycastData right = traced(6, -1, 5.25f);
    std::ostringstream steps;
    std::vector<std::vector<double>> stored;
    for (float dt : { 0.05f, 0.1f, 0.25f }) {
        std::vector<double> before = StoredSample(*model.Get());
        Frame(*model.Get(), dt);
        stored.push_back(StoredSample(*model.Get()));
        steps.precision(9);
        for (double v : before)
            steps << v << " ";
        steps << LightmapSampleWords(right) << " " << dt << "\n";
    }
    std::istringstream blended(RunPython(kLightBlendModel, steps.str()));
    for (const std::vector<double>& step : stored) {
        std::string line;
        ASSERT_TRUE(std::getline(blended, line));
        std::vector<double> expect = OracleNumbers(line);
        ASSERT_EQ(expect.size(), 9u);
        for (size_t i = 0; i < 9; i++)
            EXPECT_NEAR(step[i], expect[i], 2e-5) << i;
    }

    // Nothing stored yet: the first tick takes the sample unchanged.
    ObjectPtr<Model> fresh = Make("tube");
    fresh->modelRenderFlags = 1;
    fresh->origin = { 6, -1, 3 };
    Frame(*fresh.Get(), 0.05f);
    got = StoredSample(*fresh.Get());
    want = OracleNumbers(LightmapSampleWords(right));
    for (size_t i = 0; i < 9; i++)
        EXPECT_NEAR(got[i], want[i], 1e-6) << i;

    // A statically lit model never samples.
    ObjectPtr<Model> panel = Make("panel");
    panel->origin = { -6, 1, 3 };
    panel->PrecacheTick();
    Frame(*panel.Get(), 0.1f);
    for (double v : StoredSample(*panel.Get()))
        EXPECT_EQ(v, 0.0);
    Runtime::Destroy();
}

// The oracle's raybone answer: the bone's name ("-" for none) and distance.
struct BoneHit {
    std::string name;
    double distance;
};

TEST_F(ModelActorTest, RaycastBoneNameFindsTheNearestPosedBoneBox)
{
    ObjectPtr<Model> model = Make("tube");
    model->origin = { 3, -2, 1 };
    model->angles = { 10, 35, 0 };
    model->scale = 1.5f;
    model->animAlpha = 3.25;
    Frame(*model.Get(), 0);
    model->TweenTo(N("bend"), 8, false);
    Frame(*model.Get(), 0.3f);
    Frame(*model.Get(), 0.3f);
    ASSERT_TRUE(model->pose);
    const ModelFile& file = *model->model;

    // Rays aimed at every posed box from the side and from beyond its far
    // end, the same with a maximum short of them, a ray pointing away and
    // one that starts inside a box.
    struct Ray {
        Geom::Vec3 start, end;
        float maximum;
    };
    std::vector<Ray> rays;
    for (int32_t b = 0; b < file.bones.Count(); b++) {
        ModelBoneBox box;
        if (!model->pose->GetBoneBox(file, b, box))
            continue;
        Geom::Vec3 centre = model->localToWorld->TransformPoint(box.centre);
        rays.push_back({ centre + Geom::Vec3{ 0.3f, -20, 4 }, centre, 2.0f });
        rays.push_back({ centre + Geom::Vec3{ 0.3f, -20, 4 }, centre, 0.5f });
        rays.push_back({ centre + Geom::Vec3{ 0, 0, 30 }, centre, 5.0f });
        rays.push_back({ centre + Geom::Vec3{ 0.3f, -20, 4 }, centre + Geom::Vec3{ 0.3f, -21, 4 }, 100.0f });
        rays.push_back({ centre, centre + Geom::Vec3{ 1, 0, 0 }, 1.0f });
    }
    ASSERT_GE(rays.size(), 10u);

    std::ostringstream input;
    input.precision(9);
    input << SampleModelPath("tube.mdl") << "\n";
    for (const Ray& r : rays) {
        input << "raybone bend " << std::setprecision(17) << model->animAlpha << std::setprecision(9);
        for (const Geom::Vec3& v : { r.start, r.end })
            input << " " << v.x << " " << v.y << " " << v.z;
        input << " " << r.maximum;
        for (int k = 0; k < 16; k++)
            input << " " << (*model->localToWorld)[k / 4][k % 4];
        input << "\n";
    }
    std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/resources/ModelSkeletonOracle.py').read())\n";
    std::istringstream output(OracleProcess::RunPythonOnInput("model_ray_bone", script, input.str()));
    int32_t hits = 0;
    for (const Ray& r : rays) {
        std::string line;
        ASSERT_TRUE(std::getline(output, line));
        std::istringstream words(line);
        BoneHit want;
        words >> want.name >> want.distance;
        float distance = 0;
        Name got = model->RaycastBoneName(r.start, r.end, r.maximum, &distance);
        std::string gotName = got.IsNull() ? "-" : got.ToString().CStr();
        EXPECT_EQ(gotName, want.name) << line;
        EXPECT_NEAR(distance, want.distance, 1e-4 * std::max(1.0, want.distance)) << line;
        hits += want.name != "-";
    }
    EXPECT_GT(hits, 3);
    EXPECT_LT(hits, int32_t(rays.size()));

    // The native reads start, end and maximum from slots 1, 3 and 5 and
    // writes the name to slot 6.
    const Ray& aimed = rays[0];
    TestFrame frame(model.Get());
    frame.Set(1, aimed.start);
    frame.Set(3, aimed.end);
    frame.Set(5, aimed.maximum);
    frame.Call("Engine::Model::RaycastBoneName");
    Name direct = model->RaycastBoneName(aimed.start, aimed.end, aimed.maximum, nullptr);
    EXPECT_FALSE(direct.IsNull());
    EXPECT_EQ(frame.Get<uint64_t>(6), direct.value);

    // Without a model: no name and the 1e37 of no hit.
    ObjectPtr<Model> empty = Make("undefined");
    Frame(*empty.Get(), 0.1f);
    float distance = 0;
    EXPECT_TRUE(empty->RaycastBoneName(aimed.start, aimed.end, 100.0f, &distance).IsNull());
    EXPECT_EQ(distance, 1e37f);
}

} // namespace
