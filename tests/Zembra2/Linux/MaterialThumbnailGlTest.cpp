// Material browser tiles on Mesa, drawn with the editor's two tile programs
// as the editor loads them. The tile of the shipped procedural material
// "uv_gradient_surface" (the shipped materials loaded in editor mode, the
// frame's procedural update before the GUI, as the editor's frame does)
// must show the drawn gradient (red from u, green from v, blue the tint)
// over a background it covers completely: procedural_tile_model.py. The
// tile of an array texture must show its first layer as sRGB:
// array_tile_model.py.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Gui/GuiContext.h"
#include "Zembra2/views/MapView.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/MaterialGridView.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/OracleProcess.h"

#include "Render/TextureFormat.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;
// Magenta: neither a gradient colour nor black, so a see-through tile shows.
constexpr uint32_t kBackground = 0xffff00ffu;

class MaterialThumbnailPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        materials.SetEditorMode(true);
        ASSERT_TRUE(materials.LoadFile(String::StringFromCStr("materials/default.mat")));
    }
    void TearDown() override
    {
        materials.Clear();
        MapViewGlTest::TearDown();
    }

    // One editor frame: the procedural textures used since the last frame
    // are drawn, then the window is cleared and the grid drawn with the
    // GUI's blending.
    void Frame(MaterialGridView* grid)
    {
        guiBuffer->BeginFrame(false);
        materials.UpdateProceduralTextures(guiBuffer.Get());
        guiBuffer->SetRenderTarget(nullptr);
        guiBuffer->SetViewport(Image::Rect{0, 0, kWidth, kHeight});
        guiBuffer->SetClearColor(kBackground);
        guiBuffer->Clear(kClearColor);
        guiBuffer->SetDepthTest(0);
        guiBuffer->SetBlendMode(1);
        gui->BindGuiProgram(guiBuffer.Get());
        grid->Draw(guiBuffer.Get());
        ASSERT_TRUE(guiBuffer->EndFrame(false));
    }

    // The material browser with the editor's two tile programs, filtered
    // to the one material shown.
    MaterialGridView* Browser(const char* filter)
    {
        RefPtr<RenderProgram> plain =
            LoadProgram(device.get(), "shaders/Editor/blend_srgb.vert", "shaders/Editor/blend_srgb.frag");
        RefPtr<RenderProgram> array =
            LoadProgram(device.get(), "shaders/Editor/blend_srgb.vert", "shaders/Editor/blend_srgb_array.frag");
        EXPECT_TRUE(plain);
        // Array samplers need GLSL 1.30: the editor's core context has it.
        EXPECT_TRUE(array || GetParam() != kCore);
        MaterialBrowser* browser = new MaterialBrowser(&materials, plain, array);
        gui->GetRoot()->AddChild(browser, 0.0f, -1);
        browser->SetSize(kWidth, kHeight);
        browser->grid->SetFilter(String::StringFromCStr(filter));
        return browser->grid;
    }

    std::string RunModel(const char* path, const std::string& input)
    {
        std::ifstream file(path);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
        return OracleProcess::RunPythonOnInput(name, script, input);
    }

    Engine::MaterialCache materials;
};

} // namespace

TEST_P(MaterialThumbnailPixels, ProceduralMaterialTileShowsItsGradient)
{
    MaterialGridView* grid = Browser("uv_gradient_surface");
    if (HasFailure())
        return;

    // The first frame resolves the material and marks its texture used; the
    // second draws the texture before the tile samples it.
    for (int32_t frame = 0; frame < 3; frame++) {
        Frame(grid);
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(grid->tiles.Count(), 1);
    const MaterialTile& tile = grid->tiles[0];
    ASSERT_EQ(tile.textureWidth, 64);
    const Image::Rect screen = grid->GetScreenRect();
    const int32_t x = screen.x + tile.image.x, y = screen.y + tile.image.y;
    ASSERT_EQ(tile.image.width, MaterialGridView::kTileSize);

    std::string image = OracleProcess::TempPath("procedural_tile.raw");
    WriteFrame(image, kWidth, kHeight);
    std::ostringstream in;
    in << "image " << image << " " << kWidth << " " << kHeight << "\n";
    in << "tile " << x << " " << y << " " << tile.image.width << " " << tile.image.height << "\n";
    in << "gradient 64 0.25\n";
    in << "background 255 0 255\n";
    std::string result = RunModel(PROCEDURAL_TILE_MODEL, in.str());
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    std::remove(image.c_str());
}

// The array tile is drawn on the editor's core context only: a 2.1 context
// has no array program.
class ArrayTilePixels : public MaterialThumbnailPixels {};

// Three 8 x 8 layers of pseudo-random opaque colours, filtered nearest; the
// grid draws the material's tile with the array program, which must show
// layer 0 and nothing of the others.
TEST_P(ArrayTilePixels, ArrayTextureTileShowsItsFirstLayer)
{
    constexpr int32_t kSide = 8, kLayers = 3;
    RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2DArray, kSide, kSide, kFormatRgba, kLayers));
    ASSERT_TRUE(texture);
    device->BindTexture(kTexture2DArray, 0, texture.Get());
    device->SetTextureFilter(false, 0);
    std::string layersPath = OracleProcess::TempPath("array_layers.raw");
    std::ofstream layersFile(layersPath, std::ios::binary);
    uint32_t seed = 12345;
    for (int32_t layer = 0; layer < kLayers; layer++) {
        Image::Bitmap bitmap(kSide, kSide);
        for (int32_t y = 0; y < kSide; y++)
            for (int32_t x = 0; x < kSide; x++) {
                seed = seed * 1664525u + 1013904223u;
                bitmap.Row(y)[x] = 0xff000000u | (seed >> 8);
            }
        ASSERT_TRUE(device->SetTextureData(0, bitmap, 6 + layer));
        for (int32_t y = 0; y < kSide; y++)
            layersFile.write(reinterpret_cast<const char*>(bitmap.Row(y)), kSide * 4);
    }
    layersFile.close();
    device->BindTexture(kTexture2DArray, 0, nullptr);

    Engine::Material* material = new Engine::Material();
    material->name = String::StringFromCStr("layered");
    material->editorTexture = String::StringFromCStr("layered.tex");
    material->resolved = true;
    material->defFile = String::StringFromCStr("materials/layered.mat");
    materials.Insert(material);
    materials.textures.FindOrCreate(material->editorTexture)->deviceTexture = texture;

    MaterialGridView* grid = Browser("layered");
    Frame(grid);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(grid->tiles.Count(), 1);
    const MaterialTile& tile = grid->tiles[0];
    ASSERT_EQ(tile.textureWidth, kSide);
    const Image::Rect screen = grid->GetScreenRect();

    std::string image = OracleProcess::TempPath("array_tile.raw");
    WriteFrame(image, kWidth, kHeight);
    std::ostringstream in;
    in << "image " << image << " " << kWidth << " " << kHeight << "\n";
    in << "tile " << screen.x + tile.image.x << " " << screen.y + tile.image.y << " " << tile.image.width << " "
       << tile.image.height << "\n";
    in << "layers " << layersPath << " " << kSide << " " << kSide << " " << kLayers << "\n";
    std::string result = RunModel(ARRAY_TILE_MODEL, in.str());
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    std::remove(image.c_str());
    std::remove(layersPath.c_str());
}

INSTANTIATE_DEVICE_TESTS(MaterialThumbnailPixels);
INSTANTIATE_TEST_SUITE_P(Contexts, ArrayTilePixels, ::testing::Values(int(kCore)), ContextName);
