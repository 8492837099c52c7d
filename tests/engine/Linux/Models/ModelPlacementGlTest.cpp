// The shipped sample models drawn on Mesa through the shipped materials, as
// the editor's views and the model browser draw them: turned, scaled and
// moved off the origin by the instance placement. Each frame must cover
// the pixels of a numpy projection of the model's OBJ mesh at that
// placement (model_placement.py) and nothing where the model stands
// unplaced. A model whose materials no file defines is drawn through the
// fallback and must stand where it is placed too.
// gtest and the engine first: Xlib defines macros that clash with their names.
#include <gtest/gtest.h>

#include "Core/IO/MemoryStream.h"
#include "Render/CommandBuffer.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;

namespace {

constexpr int32_t kSize = 160;
// The clear colour (0xAABBGGRR), pure blue: no texture of the samples or of
// the missing look comes near it (the gradient's blue stays low).
constexpr uint32_t kBackground = 0xFFFF0000u;
// The view looks down -z onto x and y from -120 to 120.
constexpr float kHalfView = 120.0f;

String S(const char* text) { return String::StringFromCStr(text); }

std::string GameFile(const std::string& name) { return std::string(GAME_DATA_DIR) + "/" + name; }

void AppendMatrix(std::ostream& out, const char* key, const Geom::Mat4& m)
{
    out << key;
    for (int32_t k = 0; k < 16; k++)
        out << " " << m[k / 4][k % 4];
    out << "\n";
}

// Material shaders are GLSL 1.20, compiled as written: the legacy context.
class ModelPlacementGl : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(GAME_DATA_DIR);
        for (const char* file : { "materials/default.mat", "materials/models.mat" })
            ASSERT_TRUE(cache.LoadFile(S(file))) << file;
        UseBackBuffer(kSize, kSize);
        view.projection = { { { 1 / kHalfView, 0, 0, 0 },
                              { 0, 1 / kHalfView, 0, 0 },
                              { 0, 0, 0.001f, 0 },
                              { 0, 0, 0, 1 } } };
    }

    void TearDown() override
    {
        // Device resources go before the device.
        cache.Clear();
        if (!previous.empty())
            std::filesystem::current_path(previous);
        DeviceTest::TearDown();
    }

    // The sample model read from the game folder, its buffers made and its
    // slots resolved in the cache with their textures loaded.
    RefPtr<ModelFile> LoadSample(const char* file, bool undefinedSlots)
    {
        RefPtr<ModelFile> model(new ModelFile());
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(GameFile(std::string("models/") + file));
        RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        EXPECT_TRUE(model->Load(stream.Get(), false)) << file;
        if (undefinedSlots)
            for (int32_t i = 0; i < model->materials.count; i++)
                model->materials[i].name.Format("models/undefined/slot%d", i);
        model->CreateBuffers(device.get(), &cache);
        for (const ModelMaterialSlot& slot : model->materials) {
            EXPECT_NE(slot.material, nullptr) << file;
            bool loaded = !slot.material || queue.WaitForUploads(slot.material);
            EXPECT_TRUE(loaded) << slot.name.CStr();
        }
        return model;
    }

    // One frame: the procedural textures the materials sample, then every
    // submesh in the opaque and the transparent pass, the skinned ones in
    // their rest pose.
    void DrawFrame(ModelFile& model, const Geom::Mat4& world)
    {
        ModelDrawInstance instance;
        instance.world = world;
        ModelDrawContext context;
        context.view = &view;
        context.instance = &instance;
        SkeletonTransform pose;
        if (model.bones.Count() > 0) {
            model.Evaluate(pose, 0.0, Name());
            model.EvaluateModel(pose);
            context.pose = &pose;
        }
        CommandBuffer commands;
        commands.SetDevice(device.get(), false);
        commands.BeginFrame(false);
        cache.UpdateProceduralTextures(&commands);
        commands.SetRenderTarget(nullptr);
        commands.SetViewport(Image::Rect{ 0, 0, kSize, kSize });
        commands.SetClearColor(kBackground);
        commands.SetClearDepth(1.0f);
        commands.Clear(kClearColor | kClearDepth);
        int32_t drawn = 0;
        for (bool transparent : { false, true }) {
            context.transparentPass = transparent;
            for (int32_t i = 0; i < model.submeshes.Count(); i++)
                drawn += model.DrawSubmesh(i, &commands, context);
        }
        EXPECT_EQ(drawn, model.submeshes.Count());
        ASSERT_TRUE(commands.EndFrame(false));
    }

    // The oracle's verdict on the frame: "ok <covered> <at origin>" or the
    // problems it found.
    std::string CompareWithOracle(const ModelFile& model, const Geom::Mat4& world, const std::string& obj)
    {
        std::string framePath = OracleProcess::TempPath("model_placement.raw");
        EXPECT_TRUE(WriteFrameWords(device.get(), kSize, kSize, framePath));
        std::ostringstream input;
        input.precision(9);
        input << "frame " << framePath << " " << kSize << " " << kSize << "\n";
        input << "background 0 0 255\n";
        input << "obj " << GameFile("models/" + obj) << "\n";
        AppendMatrix(input, "model", model.transform);
        AppendMatrix(input, "world", world);
        AppendMatrix(input, "proj", view.projection);
        std::vector<unsigned char> script =
            OracleProcess::ReadFile(GameFile("../tests/engine/Linux/Models/model_placement.py"));
        std::string result = OracleProcess::RunPythonOnInput(
            "model_placement.py", std::string(script.begin(), script.end()), input.str());
        std::remove(framePath.c_str());
        return result;
    }

    MaterialTaskQueue queue;
    MaterialCache cache;
    ModelDrawView view;
    std::filesystem::path previous;
};

} // namespace

// Every sample turned, scaled and moved so that it lies well away from
// where it would stand unplaced; the last is the crate with slots that no
// file defines, drawn with the missing look.
TEST_P(ModelPlacementGl, PlacedModelsCoverTheirProjection)
{
    struct Case {
        const char* model;
        bool undefinedSlots;
        float yaw, pitch, roll, scale;
        Geom::Vec3 position;
    };
    const Case cases[] = {
        { "crate", false, 30, 20, 10, 1.5f, { 70, -50, 25 } },
        { "tube", false, 40, 70, 0, 1.2f, { 70, 80, 10 } },
        { "panel", false, 20, 0, 50, 1.0f, { -95, -100, 0 } },
        { "crate", true, -25, 35, 0, 1.6f, { 60, 70, -10 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.undefinedSlots ? " with undefined slots" : ""));
        RefPtr<ModelFile> model = LoadSample((std::string(c.model) + ".mdl").c_str(), c.undefinedSlots);
        ASSERT_TRUE(model->vertexBuffer);
        // Undefined slots show the missing image; defined ones their own.
        for (const ModelMaterialSlot& slot : model->materials)
            EXPECT_EQ(slot.material->unitTextureNames[0].EqualsCStr("missing_material/missing_texture.tex"),
                      c.undefinedSlots)
                << slot.name.CStr();
        Geom::Mat4 world = Geom::Mat4::FromYawPitchRoll(c.yaw, c.pitch, c.roll);
        for (int32_t i = 0; i < 3; i++)
            world[i] = world[i] * c.scale;
        world.SetTranslation(c.position);
        DrawFrame(*model, world);
        std::string result = CompareWithOracle(*model, world, std::string(c.model) + ".obj");
        EXPECT_EQ(result.substr(0, 3), "ok ") << result;
        RecordProperty(std::string(c.model) + (c.undefinedSlots ? "_undefined" : ""), result);
    }
}

INSTANTIATE_TEST_SUITE_P(Contexts, ModelPlacementGl, ::testing::Values(int(kLegacy)), ContextName);
