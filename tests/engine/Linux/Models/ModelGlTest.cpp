// The skinned sample tube drawn through ModelFile::DrawSubmesh on Mesa with
// a skinning shader, orthographic and in one flat colour, at three times of
// its looping animation and as a model actor tweened between its two
// animations; the covered pixels must equal a numpy skinning and
// rasterisation of the same pose (ModelGlCoverage.py) except within one
// pixel of a triangle edge.
// gtest and the engine first: Xlib defines macros that clash with their names.
#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/resources/ShaderProgram.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Support/OracleProcess.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Engine;

namespace {

class ModelGlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Core::Init(nullptr);
        GetJobSystem()->Start(2);
    }
    void TearDown() override { Core::Shutdown(); }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new ModelGlEnvironment);

// The model shaders' skinning: each influence moves the bind-pose vertex by
// its bone's skinning transform (rotation, translation, uniform scale).
const char kVertex[] =
    "attribute vec3 pos;\n"
    "attribute vec4 weights;\n"
    "attribute vec4 bones;\n"
    "uniform vec4 skinQuat[4];\n"
    "uniform vec4 skinTrans[4];\n"
    "uniform vec4 model_trans;\n"
    "uniform vec4 model_quat;\n"
    "uniform mat4 proj;\n"
    "vec3 rotate(vec4 q, vec3 p) { vec3 t = 2.0 * cross(q.xyz, p); return p + q.w * t + cross(q.xyz, t); }\n"
    "void main() {\n"
    "  vec3 s = vec3(0.0);\n"
    "  for (int k = 0; k < 4; k++) {\n"
    "    int b = int(bones[k] + 0.5);\n"
    "    s += weights[k] * (skinTrans[b].xyz + skinTrans[b].w * rotate(skinQuat[b], pos));\n"
    "  }\n"
    "  vec3 world = model_trans.xyz + model_trans.w * rotate(model_quat, s);\n"
    "  gl_Position = proj * vec4(world, 1.0);\n"
    "}\n";
const char kFragment[] = "void main() { gl_FragColor = vec4(1.0, 1.0, 1.0, 1.0); }\n";

constexpr int32_t kSize = 96;

std::string SamplePath()
{
    return std::string(GAME_DATA_DIR) + "/models/tube.mdl";
}

} // namespace

// Draws a model's poses through its first submesh with the skinning
// program and compares each frame with the oracle's coverage mask.
class ModelGl : public DeviceTest {
protected:
    void TearDown() override
    {
        // Device resources go before the device.
        cache.Clear();
        program = nullptr;
        DeviceTest::TearDown();
    }

    // Buffers and the skinning program for the model, and a view along -x
    // (y to the right, z up) with the bounds of every frame in it.
    void Prepare(ModelFile& model)
    {
        UseBackBuffer(kSize, kSize);
        std::string text = "material \"models/tube/skin\" { nocull }\n";
        MemoryStream definitions(text.data(), int32_t(text.size()));
        ASSERT_TRUE(cache.ParseFile(String::StringFromCStr("materials/models.mat"), &definitions));
        model.CreateBuffers(device.get(), &cache);
        ASSERT_TRUE(model.vertexBuffer);
        Material* material = model.materials[0].material;
        ASSERT_NE(material, nullptr);
        program = new MatProgram();
        program->deviceProgram = BuildProgram(kVertex, kFragment);
        ASSERT_TRUE(program->deviceProgram);
        cache.BindProgram(device.get(), material, 0, program.Get());
        cache.BindProgram(device.get(), material, 1, program.Get());
        const Geom::Box3& b = model.bounds;
        float half = 0.55f * std::max(b.maxv.y - b.minv.y, b.maxv.z - b.minv.z);
        Geom::Vec3 centre = b.Centre();
        view.projection = { { { 0, 0, 0.001f, 0 },
                              { 1 / half, 0, 0, 0 },
                              { 0, 1 / half, 0, 0 },
                              { -centre.y / half, -centre.z / half, 0, 1 } } };
        instance.world = Geom::Mat4::Identity;
    }

    // The oracle's mask of each "<animation> <time>" pose of the sample.
    std::vector<std::string> OracleMasks(const std::vector<std::pair<std::string, double>>& poses)
    {
        std::ostringstream input;
        input << SamplePath() << "\n" << kSize << " " << kSize << "\n";
        for (int k = 0; k < 16; k++)
            input << view.projection[k / 4][k % 4] << " ";
        input << "\n";
        for (const auto& pose : poses) {
            char time[64];
            std::snprintf(time, sizeof time, "%.17g", pose.second);
            input << pose.first << " " << time << "\n";
        }
        std::string script = "exec(open('" + std::string(GAME_DATA_DIR) +
                             "/../tests/engine/Linux/Models/ModelGlCoverage.py').read(), {'__file__': '" +
                             std::string(GAME_DATA_DIR) + "/../tests/engine/Linux/Models/ModelGlCoverage.py'})\n";
        std::istringstream expected(OracleProcess::RunPythonOnInput("model_gl_coverage", script, input.str()));
        std::vector<std::string> masks;
        std::string mask;
        while (std::getline(expected, mask))
            masks.push_back(mask);
        return masks;
    }

    // Draws the pose and compares the frame with the mask.
    void ExpectCoverage(ModelFile& model, SkeletonTransform& pose, const std::string& mask, const std::string& what)
    {
        ModelDrawContext context;
        context.view = &view;
        context.instance = &instance;
        context.pose = &pose;
        CommandBuffer commands;
        commands.SetDevice(device.get(), false);
        commands.BeginFrame(false);
        commands.SetClearColor(0xFF000000u);
        commands.SetClearDepth(1.0f);
        commands.Clear(kClearColor | kClearDepth);
        ASSERT_TRUE(model.DrawSubmesh(0, &commands, context));
        ASSERT_TRUE(commands.EndFrame(false));
        Image::Bitmap pixels;
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kSize, kSize, pixels));

        ASSERT_EQ(mask.size(), size_t(kSize * kSize)) << what << ": no coverage from the oracle";
        int32_t covered = 0, wrong = 0;
        for (int32_t y = 0; y < kSize; y++)
            for (int32_t x = 0; x < kSize; x++) {
                bool lit = (pixels.Row(y)[x] & 0xFF) > 127;
                covered += lit;
                char want = mask[size_t(y * kSize + x)];
                if (want != '?' && lit != (want == '1') && wrong++ < 10)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " drawn " << lit;
            }
        EXPECT_EQ(wrong, 0) << what;
        EXPECT_GT(covered, kSize * kSize / 20) << what;
    }

    MaterialCache cache;
    RefPtr<MatProgram> program;
    ModelDrawView view;
    ModelDrawInstance instance;
};

TEST_P(ModelGl, SkinnedTubeCoversTheNumpyPixels)
{
    RefPtr<ModelFile> model(new ModelFile());
    std::vector<unsigned char> file = OracleProcess::ReadFile(SamplePath());
    RefPtr<MemoryStream> stream(new MemoryStream(file.data(), int32_t(file.size())));
    ASSERT_TRUE(model->Load(stream.Get(), false));
    Prepare(*model);
    const double times[] = { 0.25, 0.9, 1.55 };
    std::vector<std::pair<std::string, double>> poses;
    for (double t : times)
        poses.push_back({ "bend", t });
    std::vector<std::string> masks = OracleMasks(poses);
    ASSERT_EQ(masks.size(), poses.size());
    for (size_t i = 0; i < poses.size(); i++) {
        SkeletonTransform pose;
        ASSERT_TRUE(model->Evaluate(pose, times[i], Name::FromCStr("bend")));
        model->EvaluateModel(pose);
        ExpectCoverage(*model, pose, masks[i], "time " + std::to_string(times[i]));
    }
}

// A model actor of the sample definition tweened to the looping animation
// at its own clock, then to the one-shot until the first has faded: the
// pose its ticks blend is drawn and compared with the oracle's pose of the
// animation at the actor's time.
TEST_P(ModelGl, TweenedModelActorCoversTheNumpyPixels)
{
    // The engine classes and the game data, taken down however the test ends.
    struct EngineUp {
        EngineUp()
        {
            GeomInit();
            ImageInit();
            RegisterNativeClasses();
            mounted = GetVfs()->Mount(data, String(), String(), nullptr, false);
        }
        ~EngineUp()
        {
            SetWorldRenderState(nullptr);
            if (mounted)
                GetVfs()->Unmount(data);
            UnregisterNativeClasses();
            ImageShutdown();
            GeomShutdown();
        }
        String data = String::StringFromCStr(GAME_DATA_DIR);
        bool mounted = false;
    } engine;
    ASSERT_TRUE(engine.mounted);
    {
        RenderState state(nullptr, nullptr);
        ASSERT_TRUE(state.models.LoadDefinitions(String::StringFromCStr("models")));
        SetWorldRenderState(&state);
        ObjectPtr<Model> actor(static_cast<Model*>(ClassRegistry::CreateObject(Name::FromCStr(Model::kClassName))));
        ASSERT_TRUE(actor);
        actor->modelName = String::StringFromCStr("tube");
        actor->animAlpha = 3.25;
        auto frame = [&](float dt) {
            actor->Tick(dt);
            actor->TickAsync(dt);
            actor->PostTickAsync(dt);
        };
        frame(0);
        ASSERT_TRUE(actor->model);
        ASSERT_TRUE(actor->model->WaitForLoad());
        Prepare(*actor->model);
        actor->TweenTo(Name::FromCStr("bend"), 8, false);
        for (int step = 0; step < 7; step++)
            frame(0.05f);
        SkeletonTransform bent = *actor->pose;
        double bendTime = actor->animAlpha;
        actor->TweenTo(Name::FromCStr("wave"), 8, false);
        for (int step = 0; step < 40; step++)
            frame(0.05f);
        ASSERT_EQ(actor->blendInfo->Count(), 2);
        ASSERT_LT((*actor->blendInfo)[0].animWeight, 1e-4f) << "the looping animation has faded";
        SkeletonTransform waved = *actor->pose;
        std::vector<std::string> masks =
            OracleMasks({ { "bend", bendTime }, { "wave", (*actor->blendInfo)[1].localAnimAlpha } });
        ASSERT_EQ(masks.size(), 2u);
        ExpectCoverage(*actor->model, bent, masks[0], "looping");
        ExpectCoverage(*actor->model, waved, masks[1], "one-shot");
        actor = ObjectPtr<Model>();
        SetWorldRenderState(nullptr);
    }
}

INSTANTIATE_DEVICE_TESTS(ModelGl);
