/*
 * Runs the Windows application class through start-up, window creation, painting, fullscreen
 * switching, mouse capture, cursor, clipboard and shutdown, and checks the outcome in simulated
 * window and graphics systems. The usual path is MakeApp, which registers the window class, then
 * CreateMainWindow, or OpenWindow for the 640 by 480 case, then calls or messages, then DeleteApp.
 * Checks for leaked windows, bitmaps and device contexts come after DeleteApp, because teardown is
 * what gives them back. The simulated systems keep their state in statics shared by all steps, so
 * a test that loops over fullscreen cases resets them between rounds.
 */
#include "Platform/Windows/Win32Application.h"

#include "Platform/Windows/Win32WindowProc.h"
#include "Platform/Windows/WglStartup.h"
#include "Win32TestApp.h"

namespace {

using Win32GdiStandIn::Display;
using Win32GdiStandIn::DisplayMode;

// A string object for the lookups below; CreateWindowExW takes the constant itself.
const std::u16string kClass = kGameWindowClassName;

// Microsecond ticks moved only by sleeps, so loop tests never wait.
class StillClock : public FrameClock {
public:
    // Reading the time does not move it, so two reads without a sleep between them are equal.
    uint64_t Ticks() override { return now; }
    uint64_t TickFrequency() override { return 1000000; }
    uint32_t Milliseconds() override { return uint32_t(now / 1000); }
    // Returns at once: Sleep(6) adds 6000 ticks, which is 6 ms at this frequency. The cast comes
    // first so that the product is formed in 64 bits.
    void Sleep(int32_t milliseconds) override { now += uint64_t(milliseconds) * 1000; }
    // Starts at one second rather than zero, so Milliseconds() first gives 1000.
    uint64_t now = 1000000;
};

// The class lives from MakeApp to DeleteApp, with no window needed in between. The values checked
// in the middle are the defaults of an application that has not been configured.
TEST_F(Win32AppTest, SetUpRegistersTheWindowClassAndTeardownRemovesIt)
{
    MakeApp();
    EXPECT_EQ(GameApplication::GetInstance(), app);
    EXPECT_TRUE(Win32WindowStandIn::IsClassRegistered(kClass));
    EXPECT_EQ(Win32WindowStandIn::ClassStyle(kClass), CS_VREDRAW | CS_HREDRAW | CS_OWNDC);
    EXPECT_EQ(Win32WindowStandIn::ClassProcedure(kClass), &GameWindowProc);
    EXPECT_FALSE(app->filterKeyRepeats);
    EXPECT_EQ(app->fullscreenModifier, 3);
    EXPECT_EQ(app->relativeMouseScale, 1.0f);
    EXPECT_FALSE(app->resizeOnlyOnChange);
    EXPECT_EQ(app->frameTimeMs, 6);
    DeleteApp();
    EXPECT_FALSE(Win32WindowStandIn::IsClassRegistered(kClass));
    EXPECT_EQ(GameApplication::GetInstance(), nullptr);
}

// Seven displays go in and three come out. Each of the four dropped ones has a single defect, so a
// failure points to one check. The primary is given fourth and must come out first, while LEFT and
// REG keep their relative order.
TEST_F(Win32AppTest, DisplayListPutsThePrimaryFirstAndSkipsUnreadableDisplays)
{
    Display left = MakeDisplay(u"LEFT", false, RECT{-1280, 0, 0, 1024}, 75);
    Display primary = MakeDisplay(u"MAIN", true, RECT{0, 0, 2560, 1440}, 144);
    Display registry = MakeDisplay(u"REG", false, RECT{2560, 0, 4480, 1080}, 60);
    registry.currentReadable = false;  // read from the registry settings instead
    Display detached = MakeDisplay(u"OFF", false, RECT{5000, 0, 6000, 1000}, 60);
    detached.attached = false;
    Display noSettings = MakeDisplay(u"NOSET", false, RECT{6000, 0, 7000, 1000}, 60);
    noSettings.currentReadable = noSettings.registryReadable = false;
    Display noMonitor = MakeDisplay(u"NOMON", false, RECT{7000, 0, 8000, 1000}, 60);
    noMonitor.hasMonitor = false;
    Display noInfo = MakeDisplay(u"NOINFO", false, RECT{8000, 0, 9000, 1000}, 60);
    noInfo.monitorInfoReadable = false;
    Win32GdiStandIn::SetDisplays({left, detached, noSettings, primary, noMonitor, registry, noInfo});
    MakeApp();
    const Array<DisplayInfo>& displays = Win32Application::GetDisplays();
    ASSERT_EQ(displays.Count(), 3);
    EXPECT_STREQ(displays[0].deviceName.CStr(), "MAIN");
    EXPECT_EQ(displays[0].refreshHz, 144);
    EXPECT_STREQ(displays[1].deviceName.CStr(), "LEFT");
    // Positions are relative to the primary's top left corner, so a display to its left has a
    // negative x. The width is still right minus left: 0 - (-1280) = 1280.
    EXPECT_EQ(displays[1].x, -1280);
    EXPECT_EQ(displays[1].width, 1280);
    EXPECT_EQ(displays[1].height, 1024);
    EXPECT_STREQ(displays[2].deviceName.CStr(), "REG");

    int32_t w = 0, h = 0;
    // A size that matches none of the displays, so the answer for index -1 can only come from the
    // desktop and not from display 0.
    Win32GdiStandIn::SetDesktopSize(3000, 2000);
    EXPECT_TRUE(Win32Application::GetDisplaySize(&w, &h, -1));
    EXPECT_EQ(w, 3000);
    EXPECT_EQ(h, 2000);
    // Indexes follow the sorted list, so 2 is REG: 4480 - 2560 = 1920. Index 3 is one past the end
    // and is refused.
    EXPECT_TRUE(Win32Application::GetDisplaySize(&w, &h, 2));
    EXPECT_EQ(w, 1920);
    EXPECT_FALSE(Win32Application::GetDisplaySize(&w, &h, 3));
}

// The requested size is that of the client area; the frame is added outside it. This has to hold
// for both styles, since a resizable window has a different frame.
TEST_F(Win32AppTest, WindowedStyleGivesTheExactClientSize)
{
    for (uint32_t flags : {0u, uint32_t(kAppResizable)}) {
        HWND window = OpenWindow(flags);
        RECT client = {}, outer = {};
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        EXPECT_EQ(client.right, 640);
        EXPECT_EQ(client.bottom, 480);
        EXPECT_GT(outer.right - outer.left, 640);
        DWORD style = Win32WindowStandIn::WindowStyle(window);
        DWORD expected = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        if (flags & kAppResizable)
            expected |= WS_THICKFRAME | WS_MAXIMIZEBOX;
        EXPECT_EQ(style, expected);
        EXPECT_TRUE(Win32WindowStandIn::WindowTitle(window) == u"Test window");
        EXPECT_EQ(app->GetWidth(), 640);
        EXPECT_TRUE(app->flags & kAppActive);
        EXPECT_EQ(Win32WindowStandIn::FocusWindow(), window);
        // One application has one main window, so a second request is refused while the first is
        // open.
        EXPECT_FALSE(app->CreateMainWindow(100, 100, 0, "again", nullptr));
        DeleteApp();
        EXPECT_FALSE(Win32WindowStandIn::IsWindow(window));
    }
}

TEST_F(Win32AppTest, WindowCreationFailures)
{
    MakeApp();
    // Makes creation fail although the class itself is registered.
    Win32WindowStandIn::FailWindowsOfClass(kClass);
    EXPECT_FALSE(app->CreateMainWindow(640, 480, 0, "x", nullptr));
    EXPECT_EQ(log->Count("Failed to create main window!"), 1);
    DeleteApp();

    // No OpenGL library: the wrapper's start-up fails and so does the window.
    MakeApp();
    OpenGLWrapper::SetLibraryName("no-such-opengl32.dll");
    EXPECT_FALSE(app->CreateMainWindow(640, 480, kAppOpenGL, "x", nullptr));
    // The library name is a static setting, so it is put back at once rather than left for later
    // tests.
    OpenGLWrapper::SetLibraryName("opengl32.dll");
    for (const char* line : {"Failed to load opengl library (opengl32.dll)", "Failed to initialize GLES2.0",
                             "OpenGLWrapper initialized", "Failed to initialize OpenGL!"})
        EXPECT_EQ(log->Count(line), 1) << line;
    // A failed OpenGL start must not leave a window behind, even though the application still
    // exists here.
    EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0);
}

TEST_F(Win32AppTest, BackBufferIsATopDownDibCopiedOnPaint)
{
    HWND window = OpenWindow();
    const Image::Bitmap& back = app->GetBackBuffer();
    ASSERT_EQ(back.width, 640);
    ASSERT_EQ(back.height, 480);
    // Points into the current bitmap, so it must not be used after the resize below replaces that
    // bitmap.
    uint32_t* pixels = static_cast<uint32_t*>(app->GetWindowRecord().backBufferPixels);
    // A pixel's index is row * width + column, here 2 * 640 + 1 = 1281.
    pixels[2 * 640 + 1] = 0xFF112233;  // row 2 of a top-down image is the third row on screen
    pixels[400 * 640 + 500] = 0xFF445566;
    // Only this 10 by 10 square becomes due for painting. The pixel at column 1, row 2 lies inside
    // it; the one at 500, 400 does not and must stay off the screen.
    app->InvalidateRegion(0, 0, 10, 10);
    app->InvalidateRegion(20, 20, 0, 5);  // empty: ignored
    EXPECT_TRUE(app->PumpEvents());
    EXPECT_EQ(Win32GdiStandIn::SurfacePixel(window, 1, 2), 0xFF112233u);
    EXPECT_EQ(Win32GdiStandIn::SurfacePixel(window, 500, 400), 0u);  // outside the painted rectangle
    // Painting has to validate the region, or Windows would keep sending paint messages.
    RECT update = Win32WindowStandIn::UpdateRect(window);
    EXPECT_EQ(update.right, 0);

    // A new size gets a new DIB; without one the back buffer is empty and painting copies nothing.
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    // Exactly one bitmap means the old one was freed when the new one was made.
    EXPECT_EQ(Win32GdiStandIn::LiveBitmaps(), 1);
    EXPECT_EQ(app->GetBackBuffer().width, app->GetWidth());
    Win32GdiStandIn::FailDibSections(true);
    SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(app->GetBackBuffer().width, 0);
    // The old bitmap goes even when its replacement cannot be made, so no back buffer of the wrong
    // size survives.
    EXPECT_EQ(Win32GdiStandIn::LiveBitmaps(), 0);
    InvalidateRect(window, nullptr, 0);
    EXPECT_TRUE(app->PumpEvents());

    DeleteApp();
    EXPECT_EQ(Win32GdiStandIn::LiveMemoryDCs(), 0);
    EXPECT_EQ(Win32GdiStandIn::HeldWindowDCs(), 0);
}

// One display setup and its expected outcome. A fullscreenRefresh of 0 means the display's current
// rate, which is 60 Hz in every case; chosen is read only when entered is true.
struct FullscreenCase {
    const char* name;
    std::vector<DisplayMode> modes;
    bool switchFails;
    int32_t fullscreenRefresh;
    bool entered;
    DisplayMode chosen;
};

TEST_F(Win32AppTest, FullscreenPicksTheModeOrFallsBackToWindowed)
{
    // Together the cases fix the order of choice. Depth beats rate: 32 bits at 50 Hz wins over 24
    // bits at 60 Hz. Among equal depths the wanted rate wins, and if none matches the first mode
    // stays: asked for 100 Hz with 60 and 75 on offer, the result is 60, not the nearer 75. A
    // rotated mode is taken only when no upright one of that size exists.
    const FullscreenCase cases[] = {
        {"native mode", {{1920, 1080, 32, 60, 0}}, false, 0, true, {1920, 1080, 32, 60, 0}},
        {"deeper mode wins whatever its rate",
         {{1920, 1080, 16, 60, 0}, {1920, 1080, 32, 50, 0}, {1920, 1080, 24, 60, 0}}, false, 0, true,
         {1920, 1080, 32, 50, 0}},
        {"rate of the display chosen among equal depths",
         {{1920, 1080, 32, 50, 0}, {1920, 1080, 32, 60, 0}, {1920, 1080, 32, 30, 0}}, false, 0, true,
         {1920, 1080, 32, 60, 0}},
        {"requested rate chosen", {{1920, 1080, 32, 60, 0}, {1920, 1080, 32, 120, 0}}, false, 120, true,
         {1920, 1080, 32, 120, 0}},
        {"unmatched rate keeps the first", {{1920, 1080, 32, 60, 0}, {1920, 1080, 32, 75, 0}}, false, 100, true,
         {1920, 1080, 32, 60, 0}},
        {"upright preferred", {{1920, 1080, 32, 60, 1}, {1920, 1080, 32, 60, 0}}, false, 0, true,
         {1920, 1080, 32, 60, 0}},
        {"rotated when nothing else", {{1920, 1080, 32, 60, 2}}, false, 0, true, {1920, 1080, 32, 60, 2}},
        {"no mode of the size", {{1280, 720, 32, 60, 0}}, false, 0, false, {}},
        {"switch refused", {{1920, 1080, 32, 60, 0}}, true, 0, false, {}},
    };
    for (const FullscreenCase& c : cases) {
        Display display = MakeDisplay(u"\\\\.\\DISPLAY1", true, RECT{0, 0, 1920, 1080}, 60);
        display.modes = c.modes;
        display.switchFails = c.switchFails;
        Win32GdiStandIn::SetDisplays({display});
        HWND window = OpenWindow();
        app->fullscreenRefresh = c.fullscreenRefresh;
        RECT before = {};
        GetWindowRect(window, &before);
        // Succeeds even when the switch fails, because falling back to a window counts as success.
        // Only IsFullscreen tells the two outcomes apart.
        EXPECT_TRUE(app->SetFullscreen(true)) << c.name;
        EXPECT_EQ(app->IsFullscreen(), c.entered) << c.name;
        EXPECT_EQ(log->Count("Failed to enter fullscreen mode, falling back to windowed"), c.entered ? 0 : 1)
            << c.name;
        // A reference to the live list, so it also shows the switch made later by leaving
        // fullscreen.
        const std::vector<Win32GdiStandIn::ModeSwitch>& switches = Win32GdiStandIn::ModeSwitches();
        if (c.entered) {
            ASSERT_EQ(switches.size(), 1u) << c.name;
            EXPECT_TRUE(switches[0].deviceName == u"\\\\.\\DISPLAY1") << c.name;
            EXPECT_EQ(switches[0].flags, CDS_FULLSCREEN);
            EXPECT_EQ(switches[0].mode.bitsPerPixel, c.chosen.bitsPerPixel) << c.name;
            EXPECT_EQ(switches[0].mode.refreshHz, c.chosen.refreshHz) << c.name;
            EXPECT_EQ(switches[0].mode.orientation, c.chosen.orientation) << c.name;
            EXPECT_EQ(Win32WindowStandIn::WindowStyle(window), WS_POPUP | WS_VISIBLE);
            EXPECT_EQ(app->GetWidth(), 1920);
            EXPECT_TRUE(app->SetFullscreen(false));
            ASSERT_EQ(switches.size(), 2u);
            EXPECT_EQ(switches[1].mode.width, 0);  // the display's own mode restored
        }
        // From here on both outcomes must look alike: windowed, with the old rectangle and client
        // width, whether fullscreen was left or never entered.
        EXPECT_FALSE(app->IsFullscreen()) << c.name;
        RECT after = {};
        GetWindowRect(window, &after);
        EXPECT_EQ(after.left, before.left) << c.name;
        EXPECT_EQ(after.right, before.right) << c.name;
        EXPECT_EQ(app->GetWidth(), 640) << c.name;
        DeleteApp();
        // Reset only after DeleteApp, since teardown still uses the window and display state.
        // Without it the next case would start with this one's mode switches and fail the count of
        // 1.
        Win32WindowStandIn::Reset();
        Win32GdiStandIn::Reset();
    }
}

TEST_F(Win32AppTest, FullscreenWindowLeavesOnDeactivationAndReturnsOnActivation)
{
    HWND window = OpenWindow();
    app->SetFullscreen(true);
    ASSERT_TRUE(app->IsFullscreen());
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(app->IsFullscreen());
    // The wish for fullscreen is kept in savedFlags while the window is inactive; activation
    // brings it back from there.
    EXPECT_TRUE(app->savedFlags & kAppFullscreen);
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(app->IsFullscreen());
    DeleteApp();
    // Teardown of a fullscreen window restores the display mode.
    ASSERT_FALSE(Win32GdiStandIn::ModeSwitches().empty());
    EXPECT_EQ(Win32GdiStandIn::ModeSwitches().back().mode.width, 0);
}

TEST_F(Win32AppTest, HandedInWindowGoesFullscreenAtOnceAndOutlivesTheApplication)
{
    // Has to come before CreateWindowExW, because it registers the class that the host window
    // uses.
    MakeApp();
    HWND window = CreateWindowExW(0, kGameWindowClassName, u"host", 0, 0, 0, 800, 600, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(window);
    EXPECT_TRUE(app->CreateMainWindow(800, 600, kAppFullscreen, "embedded", window));
    EXPECT_EQ(app->GetWindow(), window);
    EXPECT_TRUE(app->externalWindow);
    EXPECT_TRUE(app->IsFullscreen());
    EXPECT_TRUE(app->flags & kAppActive);
    DeleteApp();
    // The application destroys only a window it created itself. For this one it just gives back
    // what it added, the device context and the back buffer.
    EXPECT_TRUE(Win32WindowStandIn::IsWindow(window));
    EXPECT_EQ(Win32GdiStandIn::HeldWindowDCs(), 0);
    EXPECT_EQ(Win32GdiStandIn::LiveBitmaps(), 0);
}

TEST_F(Win32AppTest, QuitMessageEndsTheLoopBeforeThatPassesFrame)
{
    HWND window = OpenWindow();
    StillClock clock;
    app->SetFrameClock(&clock);
    int32_t passes = 0;
    // The hook counts passes and posts the close request in the third. Passes one and two each log
    // a tick; the third handles the message first, so it logs "can quit" and "shutdown" but no
    // third tick.
    Win32WindowStandIn::SetIdleHook([&] {
        if (++passes == 3)
            PostMessageW(window, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(app->RunMainLoop(), 0);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"tick", "tick", "can quit", "shutdown"}));
    // The clock is a local variable and the application outlives it, so the pointer is taken back
    // before the test returns.
    app->SetFrameClock(nullptr);
}

TEST_F(Win32AppTest, RawCaptureRegistersClipsAndRestores)
{
    HWND window = OpenWindow();
    // Release must bring the cursor back to this spot.
    Win32WindowStandIn::SetCursorPosition(77, 88);
    // Buttons held when capture starts are released by synthetic events, so they do not stay stuck
    // down. Extra buttons share one event type, and the data word says which one is meant.
    Win32WindowStandIn::SetAsyncKeyDown(VK_LBUTTON, true);
    Win32WindowStandIn::SetAsyncKeyDown(VK_XBUTTON1, true);
    EXPECT_TRUE(app->CaptureMouse(true));
    EXPECT_EQ(Win32WindowStandIn::MouseEvents(),
              (std::vector<std::pair<DWORD, DWORD>>{{MOUSEEVENTF_LEFTUP, 0}, {MOUSEEVENTF_XUP, XBUTTON1}}));
    const std::vector<RAWINPUTDEVICE>& registrations = Win32WindowStandIn::RawInputRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].usUsagePage, 1);
    EXPECT_EQ(registrations[0].usUsage, 2);
    EXPECT_EQ(registrations[0].dwFlags, 0x230u);
    EXPECT_EQ(registrations[0].hwndTarget, window);
    EXPECT_TRUE(app->flags & kAppRawMouse);
    EXPECT_EQ(GetCapture(), window);
    RECT clip = {};
    ASSERT_TRUE(Win32WindowStandIn::CursorClip(&clip));
    // The clip rectangle is in screen coordinates, so the client origin has to be converted before
    // comparing.
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(clip.left, origin.x);
    EXPECT_EQ(clip.right - clip.left, 640);
    EXPECT_EQ(clip.bottom - clip.top, 480);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"captured"}));

    // Moves the cursor during capture, so the check for 77, 88 shows a real restore and not a
    // cursor that merely stayed put.
    Win32WindowStandIn::SetCursorPosition(5, 5);
    EXPECT_TRUE(app->ReleaseMouseCapture());
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[1].dwFlags, RIDEV_REMOVE);
    // Windows rejects a removal that names a target window, so it has to be null here.
    EXPECT_EQ(registrations[1].hwndTarget, nullptr);
    EXPECT_FALSE(Win32WindowStandIn::CursorClip(&clip));
    EXPECT_EQ(Win32WindowStandIn::CursorPos().x, 77);
    EXPECT_EQ(Win32WindowStandIn::CursorPos().y, 88);
    EXPECT_FALSE(app->flags & (kAppRawMouse | kAppRelativeMouse | kAppMouseCaptured));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Win32AppTest, FailedRawInputFallsBackToLegacyRecentringOnce)
{
    HWND window = OpenWindow();
    // The error code 5 reappears in the log line as eight hex digits.
    Win32WindowStandIn::FailRawInputRegistration(5);
    EXPECT_TRUE(app->CaptureMouse(true));
    EXPECT_EQ(log->Count("Can't use raw mouse input, falling back to legacy mode (error = 00000005)"), 1);
    // Remembers the failure, so later captures go straight to legacy mode.
    EXPECT_TRUE(app->flags & kAppRawMouseUnavailable);
    // The middle of the 640 by 480 client area, where legacy mode parks the cursor so that it has
    // room to move in every direction.
    POINT centre = {320, 240};
    ClientToScreen(window, &centre);
    EXPECT_EQ(Win32WindowStandIn::CursorPos().x, centre.x);
    EXPECT_EQ(Win32WindowStandIn::CursorPos().y, centre.y);

    // Legacy motion arrives relative to the centre, unscaled.
    app->lines.clear();
    // 323 - 320 = 3 and 236 - 240 = -4. The lines are cleared first because capturing logs one of
    // its own.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(323, 236));
    EXPECT_EQ(app->lines, (std::vector<std::string>{"delta 3 -4"}));

    app->ReleaseMouseCapture();
    app->CaptureMouse(true);
    // Still 1 after a second capture: raw input was not tried, and not reported, again.
    EXPECT_EQ(log->Count("Can't use raw mouse input"), 1);
    EXPECT_TRUE(Win32WindowStandIn::RawInputRegistrations().empty());
}

TEST_F(Win32AppTest, CursorShapesAndVisibility)
{
    OpenWindow();
    const LPCWSTR shapes[] = {IDC_ARROW, IDC_CROSS, IDC_IBEAM, IDC_HAND, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW,
                              IDC_SIZENWSE};
    for (int32_t shape = 7; shape >= 0; shape--) {
        app->SetCursorShape(shape);
        EXPECT_EQ(Win32WindowStandIn::CurrentCursor(), LoadCursorW(nullptr, shapes[shape])) << shape;
    }
    // One past the last shape: no cursor at all, rather than a read beyond the table.
    app->SetCursorShape(8);
    EXPECT_EQ(Win32WindowStandIn::CurrentCursor(), nullptr);
    EXPECT_TRUE(app->ShowCursor(false));
    // Windows counts show and hide calls, so passing on a repeated hide would give -2 and a single
    // show would no longer bring the cursor back. The count must stay at -1.
    EXPECT_TRUE(app->ShowCursor(false));
    EXPECT_EQ(Win32WindowStandIn::CursorDisplayCount(), -1);
    app->ShowCursor(true);
    EXPECT_EQ(Win32WindowStandIn::CursorDisplayCount(), 0);
}

TEST_F(Win32AppTest, ClipboardRoundTrip)
{
    OpenWindow();
    // The second text has a two-byte and a three-byte UTF-8 character, so it survives only if the
    // conversion to UTF-16 and back is right.
    const char* texts[] = {"plain", "caf\xc3\xa9 \xe2\x82\xac", "line\r\nbreak"};
    for (const char* text : texts) {
        EXPECT_TRUE(app->SetClipboardText(String::StringFromCStr(text))) << text;
        EXPECT_STREQ(app->GetClipboardText().CStr(), text);
    }
    EXPECT_TRUE(Win32WindowStandIn::ClipboardText() == u"line\r\nbreak");
    Win32WindowStandIn::SetClipboard(u"from elsewhere \u00fc");
    EXPECT_STREQ(app->GetClipboardText().CStr(), "from elsewhere \xc3\xbc");

    // Setting an empty string clears the clipboard instead of storing an empty text.
    EXPECT_TRUE(app->SetClipboardText(String()));
    EXPECT_FALSE(Win32WindowStandIn::ClipboardHasText());
    EXPECT_TRUE(app->GetClipboardText().IsEmpty());

    // Three ways for a copy to fail, one after another. The allocation failure is switched off
    // again so that the next refusal comes from emptying the clipboard.
    Win32WindowStandIn::FailGlobalAlloc(true);
    EXPECT_FALSE(app->SetClipboardText(String::StringFromCStr("x")));
    Win32WindowStandIn::FailGlobalAlloc(false);
    Win32WindowStandIn::FailClipboardEmpty(true);
    EXPECT_FALSE(app->SetClipboardText(String::StringFromCStr("x")));
    Win32WindowStandIn::FailClipboardOpen(true);
    EXPECT_FALSE(app->SetClipboardText(String::StringFromCStr("x")));
    EXPECT_TRUE(app->GetClipboardText().IsEmpty());
    // Every failed attempt must close what it opened, or other programs would be locked out of the
    // clipboard. Memory allocated for a copy that failed must be freed too.
    EXPECT_EQ(Win32WindowStandIn::ClipboardOpenCount(), 0);
    EXPECT_EQ(Win32WindowStandIn::LiveGlobalBlocks(), 0);
}

TEST_F(Win32AppTest, MaximizeAndBringToFront)
{
    HWND window = OpenWindow();
    app->Maximize();
    EXPECT_EQ(Win32WindowStandIn::LastShowCommand(window), SW_MAXIMIZE);
    // A minimized window has to be restored, since raising it alone would leave it an icon.
    ShowWindow(window, SW_MINIMIZE);
    app->BringToFront();
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(Win32WindowStandIn::LastShowCommand(window), SW_RESTORE);
}

} // namespace
