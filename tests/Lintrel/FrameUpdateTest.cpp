// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Gui/BoxLayout.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Lintrel/LintrelConfig.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <string>
#include <vector>

namespace {

// The GUI's test device with frame buffers and the blit program's uniforms.
class FrameTestDevice : public GuiTestDevice {
public:
    RenderProgram* CreateProgram() override
    {
        FakeProgram* program = static_cast<FakeProgram*>(GuiTestDevice::CreateProgram());
        program->locations = {{"proj", 0}, {"tex", 1}, {"ofs", 2}, {"sharpenStrength", 3}};
        return program;
    }
    RenderFrameBuffer* CreateFrameBuffer() override
    {
        Note("CreateFrameBuffer");
        RenderFrameBuffer* frameBuffer = new FakeFrameBuffer(("f" + std::to_string(++frameBuffers)).c_str());
        registry->Register(frameBuffer);
        return frameBuffer;
    }
    bool CheckFrameBuffer() override
    {
        Note("CheckFrameBuffer");
        return complete;
    }
    int32_t Count(const std::string& prefix) const
    {
        int32_t n = 0;
        for (const std::string& call : calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                n++;
        return n;
    }
    // The last logged call that begins with the prefix; empty when none.
    std::string Last(const std::string& prefix) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
                return *it;
        return std::string();
    }
    int32_t frameBuffers = 0;
    bool complete = true;
};

// The application on the fake device, as built at the start of the main
// loop, with a window of the given size in window pixels.
class FrameUpdateTest : public ::testing::Test {
protected:
    void Start(int32_t windowWidth, int32_t windowHeight, float displayScale, int32_t percent)
    {
        app = new LintrelApp(Array<String>());
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        cv_resolution_scale_percent.value = percent;
        cv_resolution_scale_sharpen.value = 1;
        app->width = windowWidth;
        app->height = windowHeight;
        app->uiScale = displayScale;
        app->flags |= kAppRedrawOnDemand | kAppActive;
        app->device = &device;
        app->CreateMainWindow();
    }
    void TearDown() override
    {
        if (app)
            app->Release();
    }
    // One pass of the loop's frame phase.
    void Frame(float dt)
    {
        app->BeginFrame();
        app->Tick(dt);
    }
    // Frames until nothing asks for drawing any more.
    void Settle()
    {
        for (int32_t i = 0; i < 8; i++)
            Frame(0.016f);
        device.Take();
    }

    TempFolder folder;
    FrameTestDevice device;
    LintrelApp* app = nullptr;
};

TEST_F(FrameUpdateTest, FrameBufferHasTheGuiSize)
{
    struct Case { int32_t width, height; float scale; int32_t percent, guiWidth, guiHeight; };
    for (const Case& c : {Case{1001, 600, 1.0f, 250, 400, 240}, {1920, 1080, 1.0f, 150, 1280, 720},
                          {800, 600, 1.5f, 100, 1200, 900}, {1000, 700, 1.0f, 200, 500, 350},
                          {0, 0, 1.0f, 100, 0, 0}}) {
        Start(c.width, c.height, c.scale, c.percent);
        EXPECT_EQ(app->frameBufferWidth, c.guiWidth) << c.width << " at " << c.percent;
        EXPECT_EQ(app->frameBufferHeight, c.guiHeight) << c.height << " at " << c.percent;
        ASSERT_TRUE(app->frameTexture);
        EXPECT_EQ(app->frameTexture->GetWidth(), c.guiWidth);
        EXPECT_EQ(app->GetGuiWidth(), c.guiWidth);
        EXPECT_EQ(app->mainLayout->rect.width, c.guiWidth);
        app->Release();
        app = nullptr;
    }
}

TEST_F(FrameUpdateTest, ResizeMakesANewFrameBufferOnlyForANewGuiSize)
{
    Start(1000, 700, 1.0f, 100);
    EXPECT_EQ(device.frameBuffers, 1);
    app->SetSize(1000, 700);
    app->OnResize(1000, 700);
    EXPECT_EQ(device.frameBuffers, 1);

    app->SetSize(1200, 800);
    EXPECT_EQ(device.frameBuffers, 2);
    EXPECT_EQ(app->frameBufferWidth, 1200);
    EXPECT_EQ(app->gui->GetRoot()->rect.width, 1200);
    EXPECT_EQ(app->mainLayout->rect.height, 800);

    // A frame buffer the device calls incomplete is reported; the sizes of
    // the attempt are kept, so the same size is not tried every frame.
    LogLines log;
    device.complete = false;
    app->SetSize(600, 400);
    EXPECT_EQ(log.Count("Framebuffer init failed for 600 x 400!"), 1);
    app->OnResize(600, 400);
    EXPECT_EQ(device.frameBuffers, 3);
}

TEST_F(FrameUpdateTest, IdleWindowDrawsNothing)
{
    Start(800, 600, 1.0f, 100);
    Frame(0.016f);
    EXPECT_GT(device.Count("Clear("), 0) << "the first frames draw";
    // Without the focus no cursor blinks in the start-up tab.
    app->OnActiveChanged(false);
    Settle();
    for (int32_t i = 0; i < 100; i++)
        Frame(0.016f);
    EXPECT_TRUE(device.Take().empty());

    // A change in the tree draws the next two frames, then nothing again.
    app->statusLabel->SetText(String::StringFromCStr("changed"));
    int32_t drawn = 0;
    for (int32_t i = 0; i < 6; i++) {
        Frame(0.016f);
        if (device.Count("Clear(") > 0)
            drawn++;
        device.Take();
    }
    EXPECT_EQ(drawn, 2);
}

// The blit: the GUI's textured program at whole-number scales, the
// supersampling program with its strength and offsets otherwise.
TEST_F(FrameUpdateTest, BlitProgramFollowsTheScale)
{
    struct Case { int32_t percent, sharpen; bool plain; const char* strength; };
    for (const Case& c : {Case{100, 1, true, ""}, {200, 1, true, ""}, {150, 1, false, "SetUniformFloat(3, 0.4375)"},
                          {150, 0, false, "SetUniformFloat(3, 0)"}, {125, 1, false, "SetUniformFloat(3, 0.4375)"}}) {
        Start(800, 400, 1.0f, c.percent);
        cv_resolution_scale_sharpen.value = c.sharpen;
        device.Take();
        app->RequestRedraw();
        Frame(0.016f);
        const std::string expected = std::string("SetProgram(") +
                                     (c.plain ? app->gui->texturedProgram->path.CStr() : app->blitProgram->path.CStr()) + ")";
        EXPECT_EQ(device.Last("SetProgram(p"), expected) << c.percent;
        EXPECT_EQ(device.Last("SetUniformFloat(3"), c.strength) << c.percent;
        if (!c.plain) {
            EXPECT_EQ(device.Last("SetUniformVec4(2"), "SetUniformVec4(2, [0.000625 0.00125 0 0])") << c.percent;
        }
        EXPECT_EQ(device.Last("SetViewport("), "SetViewport({0 0 800 400})") << c.percent;
        app->Release();
        app = nullptr;
    }
}

TEST_F(FrameUpdateTest, StatusMessageGivesWayToTheActiveFileAfterTenSeconds)
{
    Start(800, 600, 1.0f, 100);
    app->activeFile = String::StringFromCStr("scripts/door.script");
    app->ShowStatus(String::StringFromCStr("2/5 tabs hidden"));
    Frame(9.5f);
    EXPECT_STREQ(app->statusLabel->text.CStr(), "2/5 tabs hidden");
    Frame(0.4f);
    EXPECT_STREQ(app->statusLabel->text.CStr(), "2/5 tabs hidden");
    Frame(0.2f);
    EXPECT_STREQ(app->statusLabel->text.CStr(), "scripts/door.script");
}

} // namespace
