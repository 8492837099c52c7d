// The skinned sample tube drawn through ModelFile::DrawSubmesh on Mesa with
// a skinning shader, orthographic and in one flat colour, at three times of
// its looping animation; the covered pixels must equal a numpy skinning and
// rasterisation of the same pose (ModelGlCoverage.py) except within one
// pixel of a triangle edge.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Render/CommandBuffer.h"
#include "engine/MaterialCache.h"
#include "engine/ModelDraw.h"
#include "engine/ModelFile.h"
#include "engine/ShaderProgram.h"
#include "engine/SkeletonTransform.h"
#include "tests/Support/OracleProcess.h"

#include <sstream>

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

using ModelGl = DeviceTest;

TEST_P(ModelGl, SkinnedTubeCoversTheNumpyPixels)
{
    UseBackBuffer(kSize, kSize);
    RefPtr<ModelFile> model(new ModelFile());
    std::vector<unsigned char> file = OracleProcess::ReadFile(SamplePath());
    RefPtr<MemoryStream> stream(new MemoryStream(file.data(), int32_t(file.size())));
    ASSERT_TRUE(model->Load(stream.Get(), false));

    MaterialCache cache;
    std::string text = "material \"models/tube/skin\" { nocull }\n";
    MemoryStream definitions(text.data(), int32_t(text.size()));
    ASSERT_TRUE(cache.ParseFile(String::StringFromCStr("materials/models.mat"), &definitions));
    model->CreateBuffers(device.get(), &cache);
    ASSERT_TRUE(model->vertexBuffer);
    Material* material = model->materials[0].material;
    ASSERT_NE(material, nullptr);
    RefPtr<MatProgram> program(new MatProgram());
    program->deviceProgram = BuildProgram(kVertex, kFragment);
    ASSERT_TRUE(program->deviceProgram);
    cache.BindProgram(device.get(), material, 0, program.Get());
    cache.BindProgram(device.get(), material, 1, program.Get());

    // Looking along -x: y to the right, z up, the bounds of every frame in view.
    const Geom::Box3& b = model->bounds;
    float half = 0.55f * std::max(b.maxv.y - b.minv.y, b.maxv.z - b.minv.z);
    Geom::Vec3 centre = b.Centre();
    ModelDrawView view;
    view.projection = { { { 0, 0, 0.001f, 0 },
                          { 1 / half, 0, 0, 0 },
                          { 0, 1 / half, 0, 0 },
                          { -centre.y / half, -centre.z / half, 0, 1 } } };
    ModelDrawInstance instance;
    instance.world = Geom::Mat4::Identity;

    const double times[] = { 0.25, 0.9, 1.55 };
    std::ostringstream input;
    input << SamplePath() << "\n" << kSize << " " << kSize << "\n";
    for (int k = 0; k < 16; k++)
        input << view.projection[k / 4][k % 4] << " ";
    input << "\n";
    for (double t : times)
        input << "bend " << t << "\n";
    std::string script = "exec(open('" + std::string(GAME_DATA_DIR) +
                         "/../tests/engine/Linux/Models/ModelGlCoverage.py').read(), {'__file__': '" +
                         std::string(GAME_DATA_DIR) + "/../tests/engine/Linux/Models/ModelGlCoverage.py'})\n";
    std::istringstream expected(OracleProcess::RunPythonOnInput("model_gl_coverage", script, input.str()));

    for (double t : times) {
        SkeletonTransform pose;
        ASSERT_TRUE(model->Evaluate(pose, t, Name::FromCStr("bend")));
        model->EvaluateModel(pose);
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
        ASSERT_TRUE(model->DrawSubmesh(0, &commands, context));
        ASSERT_TRUE(commands.EndFrame(false));
        Image::Bitmap pixels;
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kSize, kSize, pixels));

        std::string mask;
        ASSERT_TRUE(std::getline(expected, mask)) << "no coverage from the oracle";
        ASSERT_EQ(mask.size(), size_t(kSize * kSize));
        int32_t covered = 0, wrong = 0;
        for (int32_t y = 0; y < kSize; y++)
            for (int32_t x = 0; x < kSize; x++) {
                bool lit = (pixels.Row(y)[x] & 0xFF) > 127;
                covered += lit;
                char want = mask[size_t(y * kSize + x)];
                if (want != '?' && lit != (want == '1') && wrong++ < 10)
                    ADD_FAILURE() << "time " << t << " pixel " << x << "," << y << " drawn " << lit;
            }
        EXPECT_EQ(wrong, 0) << "time " << t;
        EXPECT_GT(covered, kSize * kSize / 20) << "time " << t;
    }
}

INSTANTIATE_DEVICE_TESTS(ModelGl);
