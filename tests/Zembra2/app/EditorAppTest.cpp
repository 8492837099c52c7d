// The application object without a window: its GUI render target on the
// GUI tests' recording device, and the frame tick's timers, flags and queues
// driven frame by frame on a scripted clock (each Tick is given its dt).
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"
#include "Gui/ProgressBar.h"
#include "Gui/ProgressDialog.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <string>
#include <vector>

// The tests write this variable's value directly, without the configuration code. The fixture
// saves the percentage before each test and puts it back afterwards, since the variable outlives
// the test.
extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_s_mastervol;

namespace {

// The recording device with frame buffers whose completeness a test sets,
// and every texture's kind, size and format in the call log.
class TargetDevice : public GuiTestDevice {
public:
    RenderTexture* CreateTexture(int32_t kind, int32_t w, int32_t h, int32_t format, int32_t levels) override
    {
        // The call is noted with all five arguments before the base class runs, so a test can
        // compare whole lines such as "CreateTexture(0, 1000, 600, 2, 1)".
        Note("CreateTexture", kind, w, h, format, levels);
        return GuiTestDevice::CreateTexture(kind, w, h, format, levels);
    }
    RenderFrameBuffer* CreateFrameBuffer() override
    {
        Note("CreateFrameBuffer");
        // The counter names the buffers f1, f2 and so on, and also tells a test how many rebuilds
        // got as far as the device.
        RenderFrameBuffer* frameBuffer = new FakeFrameBuffer(("f" + std::to_string(++frameBuffers)).c_str());
        registry->Register(frameBuffer);
        return frameBuffer;
    }
    bool CheckFrameBuffer() override
    {
        Note("CheckFrameBuffer");
        return complete;
    }
    // Returns copies of the logged calls that begin with the prefix, in call order. The log itself
    // is not emptied, so one run can be searched for several kinds of call.
    std::vector<std::string> Matching(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& call : calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                out.push_back(call);
        return out;
    }
    int32_t frameBuffers = 0;
    bool complete = true;
};

// The application is held by a raw pointer with one reference counted by hand. It starts without a
// GUI, device or map; a test sets just the members it needs, and calls StartGui when widgets are
// involved.
class EditorAppTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        app = new EditorApp();
        app->AddRef();
        // The user file goes into this test's temporary folder, where the save tests look for it.
        SetConfigFolder(folder.FolderString());
        savedPercent = cv_resolution_scale_percent.value;
    }
    void TearDown() override
    {
        cv_resolution_scale_percent.value = savedPercent;
        if (app) {
            // Queued work runs first, while the maps, the dialog and the GUI it may refer to are
            // still there.
            app->DrainMainThreadQueue();
            app->maps.Clear();
            app->progressDialog = nullptr;
            app->gui = nullptr;
            guiCommands = nullptr;
            // The device is a member of this fixture and not a heap object, so the application
            // lets go of it before its reference is given back.
            app->device = nullptr;
            app->Release();
        }
        EdMapTest::TearDown();
    }

    // A GUI on the recording device, as the start-up makes one, with the
    // progress dialog hidden on its root.
    void StartGui()
    {
        guiCommands = new CommandBuffer();
        guiCommands->SetDevice(&device, false);
        app->gui = new GuiContext(false);
        app->gui->Init(guiCommands.Get(), nullptr, nullptr);
        app->gui->SetSize(800, 600);
        app->progressDialog = new ProgressDialog(kMessageBoxCancel);
        // The dialog becomes the root's first child, which is why the quit test finds its message
        // box at index 1.
        app->gui->GetRoot()->AddChild(app->progressDialog, 0.0f, -1);
        // A visible progress dialog means a running build: it holds back deferred steps and makes
        // CanQuit refuse. It therefore has to start hidden.
        app->progressDialog->SetVisible(false);
    }

    // Advances the clock by count times dt in equal steps, so Frames(3, 1.0f) is three seconds in
    // three ticks. Work limited to one item per frame depends on the count, not on the time.
    void Frames(int32_t count, float dt)
    {
        for (int32_t i = 0; i < count; i++)
            app->Tick(dt);
    }

    TempFolder folder;
    // Declared before guiCommands, which is given its address, so it is destroyed after it.
    TargetDevice device;
    RefPtr<CommandBuffer> guiCommands;
    EditorApp* app = nullptr;
    int32_t savedPercent = 0;
};

// GUI render target ---------------------------------------------------------------------------

TEST_F(EditorAppTest, GuiTargetHasTheLogicalSizeAndBothTextures)
{
    struct Case { int32_t width, height, percent, guiWidth, guiHeight; };
    // The GUI size is the window size times 100 / percent. 1500 at 150 gives exactly 1000, while
    // 1001 at 125 gives 800.8 and must become 801, so the fraction is not cut off.
    for (const Case& c : {Case{1500, 900, 150, 1000, 600}, {1001, 700, 125, 801, 560}, {1800, 945, 100, 1800, 945},
                          {600, 1000, 200, 300, 500}}) {
        // Each case starts with an empty log, no target and size 0, so the calls counted below
        // belong to a single rebuild and no size from the case before can suppress it.
        device.Take();
        app->guiFrameBuffer = nullptr;
        app->guiWidth = app->guiHeight = 0;
        app->device = &device;
        app->width = c.width;
        app->height = c.height;
        cv_resolution_scale_percent.value = c.percent;
        app->RebuildGuiTarget();
        EXPECT_EQ(app->guiWidth, c.guiWidth) << c.width << " at " << c.percent;
        EXPECT_EQ(app->guiHeight, c.guiHeight) << c.height << " at " << c.percent;
        // Format 2 at attachment 0, format 9 (depth) of the same size at
        // attachment 5, even for a window taller than wide.
        std::string size = std::to_string(c.guiWidth) + ", " + std::to_string(c.guiHeight);
        std::vector<std::string> textures = device.Matching("CreateTexture");
        ASSERT_EQ(textures.size(), 2u);
        EXPECT_EQ(textures[0], "CreateTexture(0, " + size + ", 2, 1)");
        EXPECT_EQ(textures[1], "CreateTexture(0, " + size + ", 9, 1)");
        std::vector<std::string> attached = device.Matching("AttachTexture");
        ASSERT_EQ(attached.size(), 2u);
        // rfind with position 0 is a test for the beginning of the string: the attachment number
        // is checked and the texture's name after it is left open.
        EXPECT_EQ(attached[0].rfind("AttachTexture(0, ", 0), 0u) << attached[0];
        EXPECT_EQ(attached[1].rfind("AttachTexture(5, ", 0), 0u) << attached[1];
    }
}

TEST_F(EditorAppTest, GuiTargetIsRebuiltOnlyForANewSizeAndFailuresAreLogged)
{
    app->device = &device;
    app->width = 1500;
    app->height = 900;
    cv_resolution_scale_percent.value = 150;
    app->RebuildGuiTarget();
    // The second call finds the 1000 x 600 target it would make already there, so the device sees
    // one frame buffer in all.
    app->RebuildGuiTarget();
    EXPECT_EQ(device.frameBuffers, 1);

    LogLines log;
    device.complete = false;
    // 1200 at 150 percent is 800, a new width, so a second frame buffer is made and its check
    // fails. The height is still 600, as the message shows.
    app->width = 1200;
    app->RebuildGuiTarget();
    EXPECT_EQ(device.frameBuffers, 2);
    EXPECT_EQ(log.Count("Framebuffer init failed for 800 x 600!"), 1);
    // The attempt's size is kept, so the same size is not tried each frame.
    EXPECT_EQ(app->guiWidth, 800);
    app->RebuildGuiTarget();
    EXPECT_EQ(device.frameBuffers, 2);
}

TEST_F(EditorAppTest, NoTargetWithoutADevice)
{
    app->width = 1500;
    app->height = 900;
    app->RebuildGuiTarget();
    // The size stays 0 as well, so nothing records a target that was never made.
    EXPECT_EQ(app->guiWidth, 0);
    EXPECT_FALSE(app->guiFrameBuffer);
}

// The frame tick -------------------------------------------------------------------------------

TEST_F(EditorAppTest, SettingChangesTenSecondsApartWriteTheUserFileOnce)
{
    std::string file = folder.Path("Zembra2_user.cfg");
    int32_t writes = 0;
    cv_s_mastervol.value = 37;
    app->ScheduleConfigSave();
    // Eighty frames leave twenty after the expected write, enough for a countdown wrongly left
    // running to show itself only if it were short; the main check is the frame number below.
    for (int32_t frame = 0; frame < 80; frame++) {
        // The second change falls into a countdown already running and must not restart it. If it
        // did, the write would come at frame 69 instead of 59.
        if (frame == 10)
            app->ScheduleConfigSave();
        // The step is called directly and not through Tick, because its result tells in which
        // frame the file was written.
        if (app->StepConfigSave(1.0f)) {
            writes++;
            // Sixty seconds after the first change: frame 59 ends second 60.
            EXPECT_EQ(frame, 59);
        }
    }
    EXPECT_EQ(writes, 1);
    std::string text = TempFolder::ReadText(file);
    EXPECT_NE(text.find("s_mastervol = 37"), std::string::npos) << text;
    // Only variables of flag 1 are written.
    EXPECT_EQ(text.find("script_vm"), std::string::npos) << text;
}

TEST_F(EditorAppTest, PendingSaveIsWrittenAtShutdown)
{
    app->ScheduleConfigSave();
    // Three of the sixty seconds have passed, so the file cannot be there yet; shutdown then
    // writes it without waiting for the rest.
    Frames(3, 1.0f);
    EXPECT_FALSE(TempFolder::Exists(folder.Path("Zembra2_user.cfg")));
    app->OnShutdown();
    EXPECT_TRUE(TempFolder::Exists(folder.Path("Zembra2_user.cfg")));
}

TEST_F(EditorAppTest, FolderChangesBeforeAFrameReloadOnce)
{
    LogLines log;
    app->OnWatchedFolderChanged(String::StringFromCStr("materials"));
    // This change arrives while a reload is already pending, so it adds neither a log line nor a
    // second reload.
    app->OnWatchedFolderChanged(String::StringFromCStr("textures"));
    EXPECT_EQ(log.Count("Watched_folder_change!"), 1);
    Frames(1, 0.016f);
    EXPECT_EQ(app->materialReloads, 1);
    // Further frames without a change show that the tick cleared the pending reload when it
    // carried it out.
    Frames(3, 0.016f);
    EXPECT_EQ(app->materialReloads, 1);
    app->OnWatchedFolderChanged(String::StringFromCStr("models"));
    Frames(1, 0.016f);
    EXPECT_EQ(app->materialReloads, 2);
    EXPECT_EQ(log.Count("Watched_folder_change!"), 2);
}

TEST_F(EditorAppTest, ScriptCheckCountdownStartsOnceAndStops)
{
    // Two frames leave 0.05 - 0.032 = 0.018, the third 0.002, and the fourth goes below zero. The
    // value is then set to exactly -1, which marks the countdown as stopped; further frames do not
    // subtract from it.
    app->scriptCheckCountdown = 0.05f;
    Frames(2, 0.016f);
    EXPECT_GT(app->scriptCheckCountdown, 0.0f);
    Frames(2, 0.016f);
    EXPECT_EQ(app->scriptCheckCountdown, -1.0f);
    Frames(2, 0.016f);
    EXPECT_EQ(app->scriptCheckCountdown, -1.0f);
}

TEST_F(EditorAppTest, OneDeferredStepPerFrameAndNoneWhileBuilding)
{
    StartGui();
    std::vector<int32_t> ran;
    for (int32_t i = 0; i < 3; i++)
        app->QueueDeferredStep(Delegate<void()>::FromLambda([&ran, i]() { ran.push_back(i); }));
    app->progressDialog->SetVisible(true);
    // Four frames would be enough for all three steps, so an empty list shows that the visible
    // dialog held them back. They stay queued and run once it is hidden.
    Frames(4, 0.016f);
    EXPECT_TRUE(ran.empty());
    app->progressDialog->SetVisible(false);
    Frames(1, 0.016f);
    EXPECT_EQ(ran, std::vector<int32_t>({0}));
    Frames(5, 0.016f);
    EXPECT_EQ(ran, std::vector<int32_t>({0, 1, 2}));
}

TEST_F(EditorAppTest, BuildProgressDrivesTheDialogUntilTheFinalMessage)
{
    StartGui();
    app->progressDialog->SetVisible(true);
    int32_t finished = 0;
    app->onBuildFinished = Delegate<void()>::FromLambda([&finished]() { finished++; });
    // Both messages are handled in one tick. The later one sets the bars to 40 and 25, but its
    // empty caption leaves "Building BSP" from the earlier one in place.
    app->PostBuildProgress(BuildProgress{10.0f, -1.0f, String::StringFromCStr("Building BSP")});
    app->PostBuildProgress(BuildProgress{40.0f, 25.0f, String()});
    Frames(1, 0.016f);
    EXPECT_TRUE(app->progressDialog->IsVisible());
    EXPECT_STREQ(app->progressDialog->textLabel->text.CStr(), "Building BSP");
    EXPECT_FLOAT_EQ(app->progressDialog->firstBar->value, 40.0f);
    EXPECT_FLOAT_EQ(app->progressDialog->secondBar->value, 25.0f);
    EXPECT_EQ(finished, 0);
    // The final message has no caption: the text stays, the dialog closes.
    app->PostBuildProgress(BuildProgress{-1.0f, -1.0f, String()});
    Frames(1, 0.016f);
    EXPECT_FALSE(app->progressDialog->IsVisible());
    EXPECT_STREQ(app->progressDialog->textLabel->text.CStr(), "Building BSP");
    EXPECT_EQ(finished, 1);
}

// Quitting -------------------------------------------------------------------------------------

TEST_F(EditorAppTest, UnsavedChangesAskOnceAndYesQuits)
{
    StartGui();
    app->maps.Add(map);
    // A map without changes lets the application close at once, with no question.
    EXPECT_TRUE(app->CanQuit());
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), true);
    ASSERT_TRUE(app->HasUnsavedChanges());

    EXPECT_FALSE(app->CanQuit());
    Widget* root = app->gui->GetRoot();
    // The two children are the hidden progress dialog and the new message box; the cast below
    // relies on that order.
    ASSERT_EQ(root->GetChildCount(), 2);
    MessageBox* box = static_cast<MessageBox*>(root->GetChild(1));
    ASSERT_TRUE(app->gui->HasModal());
    EXPECT_STREQ(box->textLabel->text.CStr(), "You have unsaved changes. Really quit?");
    // While the question is open the close is refused without a second box.
    EXPECT_FALSE(app->CanQuit());
    EXPECT_EQ(root->GetChildCount(), 2);

    // The answer is given by invoking the box's delegate, with no click involved, so the test also
    // takes the box off the modal state itself.
    box->OnResult.Invoke(kMessageBoxNo);
    app->gui->RemoveModal(box);
    EXPECT_FALSE(app->forceQuit);
    box->OnResult.Invoke(kMessageBoxYes);
    EXPECT_TRUE(app->forceQuit);
    // The map still has its unsaved poly; it is forceQuit that lets the close through now.
    EXPECT_TRUE(app->CanQuit());
}

TEST_F(EditorAppTest, CloseIsRefusedWhileABuildRuns)
{
    StartGui();
    app->progressDialog->SetVisible(true);
    EXPECT_FALSE(app->CanQuit());
    // No map was added to the application, so the refusal comes from the visible dialog alone, and
    // it opens no question.
    EXPECT_FALSE(app->gui->HasModal());
}

// Input -----------------------------------------------------------------------------------------

TEST_F(EditorAppTest, GuiGetsMousePositionsInGuiPixels)
{
    StartGui();
    struct Case { int32_t percent; double x, y; int32_t guiX, guiY; };
    // Positions are scaled like the target size and rounded: 301 at 150 percent is 200.67 and
    // becomes 201, and at 200 percent 3 and 5 give 1.5 and 2.5, which become 2 and 3.
    for (const Case& c : {Case{150, 301, 151, 201, 101}, {100, 301, 151, 301, 151}, {200, 3, 5, 2, 3},
                          {125, 1001, 10, 801, 8}}) {
        cv_resolution_scale_percent.value = c.percent;
        InputEvent event = {};
        event.type = kInputMouse;
        event.mouseKind = kMousePosition;
        event.x = c.x;
        event.y = c.y;
        app->HandleEvent(&event);
        int32_t x = -1, y = -1;
        app->gui->GetMousePos(&x, &y);
        EXPECT_EQ(x, c.guiX) << c.x << " at " << c.percent;
        EXPECT_EQ(y, c.guiY) << c.y << " at " << c.percent;
        // The application's own record stays in window pixels.
        EXPECT_EQ(app->mouseX, int32_t(c.x)) << c.percent;
    }
}

// Keys -----------------------------------------------------------------------------------------

TEST_F(EditorAppTest, EscapeHidesTheFirstOpenWindowUnlessControlIsHeld)
{
    StartGui();
    // Any widget will do as the map info window here, since the test looks only at its visibility.
    Widget* panel = new MessageBox(kMessageBoxOk);
    app->gui->GetRoot()->AddChild(panel, 0.0f, -1);
    app->mapInfoWindow = panel;
    app->currentMap = map;

    // The application remembers Control between calls, so the press has to come before Escape and
    // the release after it, or the next Escape would still count as held with Control.
    app->OnKey(kEditorKeyControl, true);
    app->OnKey(kEditorKeyEscape, true);
    EXPECT_TRUE(panel->IsVisible());
    app->OnKey(kEditorKeyEscape, false);
    app->OnKey(kEditorKeyControl, false);

    app->OnKey(kEditorKeyEscape, true);
    EXPECT_FALSE(panel->IsVisible());
    app->OnKey(kEditorKeyEscape, false);
    // Nothing open: the map's edit is cancelled; a second press is harmless.
    map->AddPoly(0, MakeSquare(0, 0, 0, 1), true);
    map->SelectPoly(0, 0, false);
    ASSERT_TRUE(map->BeginPendingEdits());
    ASSERT_TRUE(map->HasPendingEdits());
    // The panel is hidden by now, so the same key reaches the current map and drops its pending
    // edit.
    app->OnKey(kEditorKeyEscape, true);
    EXPECT_FALSE(map->HasPendingEdits());
    // TearDown does not reset these two members, so the test lets go of the panel and the map
    // itself.
    app->mapInfoWindow = nullptr;
    app->currentMap = nullptr;
}

TEST_F(EditorAppTest, TabFlipsTheClipPlaneOnlyInTheClipTool)
{
    StartGui();
    app->currentMap = map;
    EdMapSettings& settings = map->settings;
    // The three points lie in the plane z = 0, so the clip plane's normal runs along z and a flip
    // shows as a changed sign of n.z.
    const Geom::Vec3 points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int32_t i = 0; i < 3; i++)
        settings.clipPoints[i] = points[i];
    settings.clipPointCount = 3;
    Geom::Plane3 before = settings.GetClipPlane();

    // Another tool, or Shift held: nothing changes.
    app->OnKey(kEditorKeyTab, true);
    app->OnKey(kEditorKeyTab, false);
    EXPECT_EQ(settings.GetClipPlane().n.z, before.n.z);
    settings.editMode = EdMapSettings::ModeClipManifold;
    app->OnKey(kEditorKeyShift, true);
    app->OnKey(kEditorKeyTab, true);
    app->OnKey(kEditorKeyTab, false);
    app->OnKey(kEditorKeyShift, false);
    EXPECT_EQ(settings.GetClipPlane().n.z, before.n.z);

    app->OnKey(kEditorKeyTab, true);
    // With a zero normal the next check would pass without a flip, because -0 equals 0.
    EXPECT_NE(before.n.z, 0.0f);
    EXPECT_EQ(settings.GetClipPlane().n.z, -before.n.z);
    app->currentMap = nullptr;
}

} // namespace
