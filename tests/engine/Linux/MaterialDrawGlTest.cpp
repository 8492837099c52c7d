// The shipped materials drawn by Mesa under Xvfb: the rock image through
// its material and a procedural texture drawn into its target and sampled,
// read back and compared with numpy models. The map-surface materials take
// a lightmap page on the unit they name; here it is full light (1.0), so
// the frame shows the image alone.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Image/Color.h"
#include "Render/CommandBuffer.h"
#include "Render/TextureFormat.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <filesystem>

using namespace Engine;

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

// Material shaders are compiled as written: GLSL 1.20 needs the legacy
// context.
class MaterialDraw : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(GAME_DATA_DIR);
        ASSERT_TRUE(cache.LoadFile(S("materials/default.mat")));
    }

    void TearDown() override
    {
        fullLight = nullptr;
        cache.Clear();
        std::filesystem::current_path(previous);
        DeviceTest::TearDown();
    }

    // The shipped material of that name, linked on the device, on a back
    // buffer of the size.
    Material* Linked(const char* name, int32_t width, int32_t height)
    {
        UseBackBuffer(width, height);
        MaterialLinkContext context{device.get()};
        Material* material = cache.FindMaterialExact(S(name));
        EXPECT_NE(material, nullptr) << name;
        if (material && !cache.ResolveMaterial(&context, material)) {
            ADD_FAILURE() << name << " did not link";
            return nullptr;
        }
        return material;
    }

    // Material textures with mips get the device's largest anisotropy; Mesa's
    // anisotropic sampler then mixes in smaller levels even when magnifying.
    // At 1 the magnification filter alone decides, as the models assume.
    void PlainFiltering(MatTexture* texture)
    {
        ASSERT_NE(texture->deviceTexture.Get(), nullptr);
        device->BindTexture(texture->deviceTexture->kind, 0, texture->deviceTexture.Get());
        device->SetTextureAnisotropy(1.0f);
    }

    // A one-texel, two-layer lightmap page of full light, as the editor
    // uploads baked pages (shared-exponent texels, layer n at face 6 + n).
    // Made once: a page made again may reuse the address the device's
    // binding cache remembers.
    void MakeFullLightPage()
    {
        if (fullLight)
            return;
        fullLight = RefPtr<RenderTexture>(device->CreateTexture(kTexture2DArray, 1, 1, kFormatRgb9E5, 2));
        ASSERT_NE(fullLight.Get(), nullptr);
        device->BindTexture(kTexture2DArray, 0, fullLight.Get());
        uint32_t texel = Image::EncodeRgb9e5(1.0f, 1.0f, 1.0f);
        for (int32_t layer = 0; layer < 2; layer++)
            device->SetTextureRect(0, Image::Rect{0, 0, 1, 1}, &texel, 6 + layer);
        device->BindTexture(kTexture2D, 0, nullptr);
    }

    // One frame: the procedural update, then the material over the whole
    // back buffer, texture coordinates (0, 0) at the top left to (1, 1).
    void DrawFrame(Material* material, int32_t width, int32_t height)
    {
        CommandBuffer commands;
        commands.SetDevice(device.get(), false);
        commands.BeginFrame(false);
        cache.UpdateProceduralTextures(&commands);
        commands.SetRenderTarget(nullptr);
        commands.SetViewport(Image::Rect{0, 0, width, height});
        commands.SetDepthTest(0);
        ASSERT_TRUE(material->Apply(kApplyCullNone, &commands, 0, nullptr));
        if (material->lightmapUnits[0] >= 0 && fullLight)
            commands.SetTexture(kTexture2DArray, material->lightmapUnits[0], fullLight.Get());
        commands.SetUniformMat4At(material->projLocations[1],
                                  Geom::Mat4::Ortho(0, 0, float(width), float(height), 0, 1));
        ASSERT_TRUE(commands.DrawQuad(0, 0, width, height, 0xFFFFFFFFu, Geom::Vec2{0, 0}, Geom::Vec2{1, 1}));
        ASSERT_TRUE(commands.EndFrame(false));
    }

    // The largest channel difference from the model.
    int32_t CompareWithModel(const std::string& kind, int32_t width, int32_t height, const std::string& extra)
    {
        std::string path = OracleProcess::TempPath("material_frame.raw");
        EXPECT_TRUE(WriteFrameWords(device.get(), width, height, path));
        std::string output = OracleProcess::Run(std::string(PYTHON3) + " " + MATERIAL_DRAW_MODEL + " " + kind + " " +
                                                path + " " + std::to_string(width) + " " + std::to_string(height) +
                                                " " + extra);
        std::remove(path.c_str());
        EXPECT_FALSE(output.empty());
        return output.empty() ? 9999 : std::stoi(output);
    }

    MaterialTaskQueue queue;
    MaterialCache cache;
    RefPtr<RenderTexture> fullLight;
    std::filesystem::path previous;
};

} // namespace

// The image materials at texel centres, one texel a pixel.
TEST_P(MaterialDraw, ImageMaterialsAgainstTheirImages)
{
    struct Case {
        const char* material;
        int32_t size;
        const char* model;
        std::string extra;
    };
    const std::string rock = std::string(GAME_DATA_DIR) + "/textures/rock01.png";
    for (const Case& c : {Case{"rock", 256, "image", rock}, Case{"*missing_material", 64, "checker", ""}}) {
        SCOPED_TRACE(std::string(c.material) + " " + std::to_string(c.size));
        Material* material = Linked(c.material, c.size, c.size);
        ASSERT_NE(material, nullptr);
        ASSERT_NE(material->programs[1].Get(), nullptr);
        ASSERT_TRUE(queue.WaitForUploads(material));
        MakeFullLightPage();
        PlainFiltering(material->unitTextures[0].Get());
        DrawFrame(material, c.size, c.size);
        EXPECT_LE(CompareWithModel(c.model, c.size, c.size, c.extra), 1);
    }
}

// Looking the procedural texture up marks it used, so the frame's update
// draws it before the surface samples it.
TEST_P(MaterialDraw, ProceduralTextureDrawnThenSampled)
{
    Material* surface = Linked("uv_gradient_surface", 128, 128);
    ASSERT_NE(surface, nullptr);
    MatTexture* gradient = cache.textures.Find(S("uv_gradient"));
    ASSERT_NE(gradient, nullptr);
    ASSERT_NE(gradient->frameBuffer.Get(), nullptr);
    PlainFiltering(gradient);
    DrawFrame(surface, 128, 128);
    EXPECT_TRUE(gradient->rendered);
    EXPECT_LE(CompareWithModel("gradient", 128, 128, "64"), 1);
}

INSTANTIATE_TEST_SUITE_P(Contexts, MaterialDraw, ::testing::Values(int(kLegacy)), ContextName);
