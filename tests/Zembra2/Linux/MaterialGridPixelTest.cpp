// The material grid on Mesa: about 3,000 materials with one-colour preview
// textures of several sizes and aspects, filtered, scrolled and with one
// material highlighted, drawn at 800 x 600 and read back. The frame must
// equal a numpy picture of the layout model's tiles pixel for pixel.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"
#include "Image/ImageModule.h"
#include "Image/PngWrite.h"
#include "Core/IO/File.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/MaterialGridView.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Fills a material cache with generated entries, draws the grid over it three times and has a
// script check the last frame. Each material is also written as a line of text, so the script
// works from the same names, sizes and colours as the grid. The passes build on each other: the
// scroll needs the range from the first draw, and the highlight needs the tiles from the second.
// The final frame goes out as a PNG, and the script must report the same number of tiles as the
// grid holds.
constexpr int32_t kWidth = 800, kHeight = 600;

class MaterialGridPixels : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ImageInit();
        UseBackBuffer(kWidth, kHeight);
        cb = new CommandBuffer();
        cb->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
    }
    void TearDown() override
    {
        // The GUI goes before the cache because its root holds the grid, which was given a pointer
        // to the cache. The cache's textures are then dropped before the device is torn down.
        gui = nullptr;
        cache.Clear();
        cb = nullptr;
        ImageShutdown();
        DeviceTest::TearDown();
    }
    // A texture of one colour (0xRRGGBB).
    RefPtr<RenderTexture> OneColour(int32_t w, int32_t h, uint32_t rgb)
    {
        RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, w, h, kFormatRgba, 1));
        // The filter and data calls below name no texture, so the new one has to be bound first.
        device->BindTexture(kTexture2D, 0, texture.Get());
        device->SetTextureFilter(false, 0);
        Image::Bitmap bitmap(w, h);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                bitmap.Row(y)[x] = 0xff000000u | rgb;
        device->SetTextureData(0, bitmap, -1);
        return texture;
    }

    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
    Engine::MaterialCache cache;
};

TEST_P(MaterialGridPixels, FrameMatchesTheLayoutModel)
{
    // Square, wide and tall shapes, so that fitting a preview into its tile is tested in both
    // directions.
    const int32_t sizes[][2] = {{64, 64}, {128, 32}, {32, 128}, {256, 64}, {16, 16}, {48, 96}};
    std::ostringstream description;
    std::ostringstream materialsText;
    // A fixed seed gives the same materials on every run, and the unsigned arithmetic below wraps
    // by definition.
    uint32_t seed = 99;
    for (int32_t i = 0; i < 3000; i++) {
        seed = seed * 1664525u + 1013904223u;
        Engine::Material* material = new Engine::Material();
        char name[32];
        // Numbers 3, 100, 197 and so on get a star in front. Number 1070 becomes "*mat1070", which
        // contains the filter text but does not begin with it.
        std::snprintf(name, sizeof name, "%smat%04d", i % 97 == 3 ? "*" : "", i);
        material->name = String::StringFromCStr(name);
        const bool hidden = i % 89 == 7;
        if (hidden)
            material->renderFlags |= Engine::kMaterialHideInEditor;
        // Size and colour come from overlapping bits of one seed. For i = 0 the seed is
        // 1178692198: shifted by 10 and taken modulo 6 it gives 2, a 32 x 128 texture, and the
        // colour below comes out as 0xc6416b.
        const int32_t* size = sizes[(seed >> 10) % 6];
        const bool textured = i % 50 != 17;
        // Never black, never the highlight colour.
        const uint32_t rgb = 0x800000u | ((seed >> 8) & 0x7fffffu) | 0x000001u;
        // Numbers 17, 67, 117 and so on stay without a preview and are listed with size 0 0.
        if (textured) {
            material->editorTexture = String::Printf("preview/%d.png", i);
            // The path contains i, so each textured material has its own cache entry, and its
            // texture is put there directly.
            cache.textures.FindOrCreate(material->editorTexture)->deviceTexture = OneColour(size[0], size[1], rgb);
        }
        material->defFile = String::StringFromCStr("materials/test.mat");
        cache.Insert(material);
        char line[96];
        std::snprintf(line, sizeof line, "%s %d %d %d %06x\n", name, hidden ? 1 : 0, textured ? size[0] : 0,
                      textured ? size[1] : 0, rgb);
        materialsText << line;
    }

    MaterialGridView* grid = new MaterialGridView(&cache);
    gui->GetRoot()->AddChild(grid, 0.0f, -1);
    grid->SetSize(kWidth, kHeight);
    grid->plainProgram = gui->texturedProgram;
    // Numbers have four digits, so the names containing this text are those from 1000 to 1999. The
    // same text is repeated in the description's header and must match.
    grid->SetFilter(String::StringFromCStr("mat1"));
    // The fraction puts the scroll between whole positions, so rounding shows in the result. The
    // script gets the same value.
    const double scroll = 2777.5;

    // The first draw sets the scroll bar's range, the second shows the
    // scroll, the third highlights a tile the second drew.
    std::string active;
    for (int32_t pass = 0; pass < 3; pass++) {
        if (pass == 1)
            grid->scrollBar->SetValue(scroll);
        if (pass == 2) {
            // Index 4 needs at least five tiles. They come from the scrolled pass, so the chosen
            // one is in the part of the grid being shown.
            ASSERT_GT(grid->tiles.Count(), 4);
            active = grid->tiles[4].material->name.CStr();
            grid->SetActiveMaterial(grid->tiles[4].material->name);
        }
        // Each pass is a complete frame starting from a cleared window, so nothing from an earlier
        // pass remains in the one read back.
        cb->BeginFrame(false);
        cb->SetClearColor(0xff000000u);
        cb->Clear(kClearColor);
        cb->SetDepthTest(0);
        grid->Draw(cb.Get());
        ASSERT_TRUE(cb->EndFrame(false));
    }
    Image::Bitmap pixels;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, pixels));
    ASSERT_GT(grid->tiles.Count(), 4);

    TempFolder folder;
    const std::string framePath = folder.Path("frame.png");
    {
        // The inner block ends the writer's and then the file's lifetime before the script opens
        // the picture.
        RefPtr<File> file(new File());
        ASSERT_TRUE(file->Create(String::StringFromCStr(framePath.c_str()), 1));
        PngWrite png(1);
        ASSERT_TRUE(png.Write(file.Get(), pixels, -1));
    }
    // The header line gives size, scroll and filter, and the materials follow in the order they
    // were inserted. 2777.5 fits the stream's default six digits, so it is written exactly.
    description << "grid " << kWidth << " " << kHeight << " " << scroll << " mat1\n" << materialsText.str();
    // The script finds the layout model beside the other view tests.
    const std::string scriptPath = std::string(MATERIAL_GRID_PIXELS);
    TempFolder::WriteText(folder.Path("materials.txt"), description.str());
    const std::string result =
        OracleProcess::Run(std::string(PYTHON3) + " " + scriptPath + " " + folder.Path("materials.txt") + " " +
                           framePath + " " + active);
    // Checked apart from the exact comparison so that a failure prints the script's message. The
    // next line also requires the tile counts to agree: 24 tiles would need "ok 24" and a newline.
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    EXPECT_EQ(result, "ok " + std::to_string(grid->tiles.Count()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Contexts, MaterialGridPixels, ::testing::Values(kLegacy, kCore), ContextName);

} // namespace
