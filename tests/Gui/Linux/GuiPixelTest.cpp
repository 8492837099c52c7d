// The GUI's programs and skin drawing on Mesa: the four programs build on a
// 2.1 context from the texts as written and on a 3.2 core context from the
// adapted texts; frames drawn at their natural size read back equal to a
// nine-slice composition that Pillow makes from the skin's PNGs; a rotated
// icon keeps its centre.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/SkinFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

// The fixture builds a small back buffer, a command buffer and a GUI context for each test, once
// per device parameter. The drawing tests share one path: BeginDrawing opens a black frame, the
// test records its GUI calls, and ReadBack ends the frame and copies the pixels out, which are
// then compared without their alpha. Black therefore means untouched. The skin tests first write
// their images and Skin.txt to a folder and load them, and the frame test gets its expected pixels
// from a Python script run on the same images.
static const std::string kScriptDir = GUI_TEST_SCRIPTS;

// Mesa's driver reads its version override once, when it is first loaded, and
// stays mapped afterwards; an override set after that in the same process
// does nothing.
static bool MesaDriverMapped()
{
    // Looks through the files mapped into this process for either library name a Mesa driver may
    // have. If the list cannot be opened, the loop reads nothing and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("_dri.so") != std::string::npos || line.find("libgallium") != std::string::npos)
            return true;
    return false;
}

class GuiPixels : public DeviceTest {
protected:
    void SetUp() override
    {
        // The legacy case runs on a context that really is 2.1, so the
        // texts as written must compile there.
        if (GetParam() == kLegacy) {
            // Both steps come before DeviceTest::SetUp, since creating the device can load the
            // driver: asked later, the check would always find it, and the variable would be set
            // too late to be read.
            overrideTakes = !MesaDriverMapped();
            setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
        }
        DeviceTest::SetUp();
        ImageInit();
        UseBackBuffer(kSize, kSize);
        cb = new CommandBuffer();
        cb->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        // One GUI unit is one pixel, with y running downwards, so widget coordinates index the
        // read-back rows directly.
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kSize), float(kSize), -1, 1));
    }
    void TearDown() override
    {
        // Released in reverse order of creation: the context was given the command buffer, and the
        // command buffer the device.
        gui = nullptr;
        cb = nullptr;
        ImageShutdown();
        DeviceTest::TearDown();
        unsetenv("MESA_GL_VERSION_OVERRIDE");
    }

    void BeginDrawing()
    {
        cb->BeginFrame(false);
        cb->SetClearColor(0xFF000000u);
        cb->Clear(kClearColor);
        cb->SetBlendMode(0);
        cb->SetDepthTest(0);
    }
    void ReadBack(Image::Bitmap& pixels)
    {
        ASSERT_TRUE(cb->EndFrame(false));
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kSize, kSize, pixels));
    }

    static constexpr int32_t kSize = 32;
    // Set only in the legacy case; true when no driver was mapped before the override was set.
    bool overrideTakes = false;
    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
};

TEST_P(GuiPixels, ProgramsBuildFromTheTextsForTheContext)
{
    EXPECT_NE(gui->colorProgram.Get(), nullptr);
    EXPECT_NE(gui->texturedProgram.Get(), nullptr);
    EXPECT_NE(gui->alphaTestProgram.Get(), nullptr);
    EXPECT_NE(gui->greyscaleProgram.Get(), nullptr);
    const char* version = reinterpret_cast<const char*>(g_gl.glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    if (GetParam() == kLegacy) {
        // The program checks above have already run by now, so a skip gives up only the version
        // check.
        if (!overrideTakes)
            GTEST_SKIP() << "an earlier test in this process loaded the driver; run this test on its own";
        // Only the start is compared, because the driver appends its own text to the number.
        EXPECT_EQ(std::string(version).substr(0, 3), "2.1");
    }
}

TEST_P(GuiPixels, FillRectLandsOnItsPixels)
{
    BeginDrawing();
    gui->BindGuiProgram(nullptr);
    FillRect(cb.Get(), Image::Rect{2, 3, 4, 5}, 0xFF0000FFu);
    Image::Bitmap pixels;
    ReadBack(pixels);
    // Fill colours carry red in the lowest byte, read-back pixels carry it in bits 16 to 23, so
    // 0xFF0000FF returns as 0xFF0000. The rectangle covers columns 2 to 5 and rows 3 to 7; row 8
    // and column 6 are the first ones outside.
    EXPECT_EQ(pixels.Row(3)[2] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(pixels.Row(7)[5] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(pixels.Row(8)[5] & 0xFFFFFFu, 0u);
    EXPECT_EQ(pixels.Row(3)[6] & 0xFFFFFFu, 0u);
}

// Frames at natural size against Pillow's composition of the same slices.
TEST_P(GuiPixels, FramesMatchThePillowComposition)
{
    SkinFolder folder;
    folder.AddImage("a.png", 12, 12, 1);
    folder.AddImage("j.png", 12, 12, 2);
    // The slices add up to the image size, 3 + 5 + 4 = 12 and 4 + 3 + 5 = 12, so a 12 x 12 frame
    // needs no stretching. The script's command line repeats these numbers and must change with
    // them.
    folder.AddFile("Skin.txt", "image a { source \"a.png\" }\nimage j { source \"j.png\" }\n"
                               "frame f { image a, j slice_x 3 5 4 slice_y 4 3 5 }\n");
    ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
    struct Case {
        const char* what;
        uint32_t joined;
        uint32_t tint;
        uint32_t parts;
    };
    // The last value has one bit for each of the nine slices; 0x1EF clears bit 4, the middle one,
    // which leaves the frame hollow.
    const Case cases[] = {
        {"plain", 0, 0xFFFFFFFFu, 0x1FF},
        {"bottom joined, tinted without blue", kWidgetJoinBottom, 0xFF00FFFFu, 0x1FF},
        {"hollow, top and left joined", kWidgetJoinTop | kWidgetJoinLeft, 0xFFFFFFFFu, 0x1EF},
        {"right joined, red only", kWidgetJoinRight, 0xFF0000FFu, 0x1FF},
    };
    const int32_t ox = 7, oy = 9;
    for (const Case& c : cases) {
        BeginDrawing();
        ASSERT_NE(gui->DrawFrame(c.tint, String::StringFromCStr("f"), Image::Rect{ox, oy, 12, 12}, c.joined, c.parts),
                  nullptr);
        Image::Bitmap pixels;
        ReadBack(pixels);
        const std::string out = folder.Path("expected.rgba");
        char command[1024];
        std::snprintf(command, sizeof command, "%s %s/NineSlice.py %s %s 3,5,4 4,3,5 0x%x 0x%x 0x%x %s", PYTHON3,
                      kScriptDir.c_str(), folder.Path("a.png").c_str(), folder.Path("j.png").c_str(), c.joined,
                      c.tint, c.parts, out.c_str());
        ASSERT_EQ(std::system(command), 0) << command;
        std::ifstream in(out, std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 576 bytes, four per pixel; a missing or short file stops here, before the loop indexes
        // into it.
        ASSERT_EQ(expected.size(), 12u * 12u * 4u);
        int32_t mismatches = 0;
        for (int32_t y = 0; y < 12; y++)
            for (int32_t x = 0; x < 12; x++) {
                const uint8_t* e = reinterpret_cast<const uint8_t*>(expected.data()) + (y * 12 + x) * 4;
                // The file holds red, green, blue, alpha in byte order; they are packed like a
                // read-back pixel and alpha is dropped.
                uint32_t want = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
                uint32_t got = pixels.Row(oy + y)[ox + x] & 0xFFFFFFu;
                // Each mismatch is counted, but only the first five are printed.
                if (got != want && mismatches++ < 5)
                    ADD_FAILURE() << c.what << ": pixel " << x << "," << y << " is " << std::hex << got << " not "
                                  << want;
            }
        EXPECT_EQ(mismatches, 0) << c.what;
        EXPECT_EQ(pixels.Row(oy - 1)[ox] & 0xFFFFFFu, 0u) << "nothing outside the rect";
    }
}

TEST_P(GuiPixels, AnIconAtNinetyDegreesKeepsItsCentre)
{
    SkinFolder folder;
    folder.AddImage("i.png", 8, 4, 3);
    folder.AddFile("Skin.txt", "image i { source \"i.png\" }\nicon i { image i }\n");
    ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
    BeginDrawing();
    ASSERT_NE(gui->DrawIcon(String::StringFromCStr("i"), Image::Rect{10, 10, 0, 0}, 90.0f, false, false), nullptr);
    Image::Bitmap pixels;
    ReadBack(pixels);
    // The bounds start inverted, so a frame with nothing drawn leaves 32 and -1 and fails the
    // checks.
    int32_t x0 = kSize, y0 = kSize, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < kSize; y++)
        for (int32_t x = 0; x < kSize; x++)
            if (pixels.Row(y)[x] & 0xFFFFFFu) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    // The 8 x 4 icon at (10, 10) has its centre at (14, 12).
    EXPECT_EQ(x0, 12);
    // Turned, the icon is 4 wide and 8 high: columns 14 - 2 to 14 + 1 and rows 12 - 4 to 12 + 3. A
    // turn about the corner would land elsewhere.
    EXPECT_EQ(x1, 15);
    EXPECT_EQ(y0, 8);
    EXPECT_EQ(y1, 15);
}

INSTANTIATE_DEVICE_TESTS(GuiPixels);
