// The X11 application's window under Xvfb: creation and its properties as a
// second client reads them, a frame drawn through the main loop and read
// back with XGetImage, closing through WM_DELETE_WINDOW, the _NET_WM_STATE
// requests as a window manager (a client holding SubstructureRedirect on the
// root) receives them, the pointer grab and relative mode, and the entry.
#include "tests/Platform/Linux/X11TestApp.h"

#include "Core/Threads/MainThreadHooks.h"
#include "Platform/Linux/ProgramEntry.h"
#include "Render/Linux/XErrorHandler.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <X11/Xatom.h>

#include <cstdlib>

using Lines = std::vector<std::string>;

namespace {

// A second connection to the server, as another program would hold.
struct Peer {
    // XOpenDisplay gives null when the server cannot be reached. The destructor allows for that,
    // but the other methods need an open display.
    Peer() : display(XOpenDisplay(nullptr)) {}
    ~Peer()
    {
        if (display)
            XCloseDisplay(display);
    }
    Atom Intern(const char* name) { return XInternAtom(display, name, False); }

    // A property of the window as 32-bit items; empty when absent.
    std::vector<long> Property32(Window window, const char* name, Atom* type = nullptr)
    {
        std::vector<long> values;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits, so the
        // data is read through a long pointer. At most 64 items are fetched.
        if (XGetWindowProperty(display, window, Intern(name), 0, 64, False, AnyPropertyType, &actualType, &format,
                               &count, &remaining, &data) == Success && data && format == 32)
            values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        // Xlib allocates the buffer even when the format is not the wanted one, so it is freed
        // apart from the check above.
        if (data)
            XFree(data);
        if (type)
            *type = actualType;
        return values;
    }

    // What a window manager sends when the user closes the window.
    void SendDeleteWindow(Window window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(Intern("WM_DELETE_WINDOW"));
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(display, window, False, NoEventMask, &event);
        // XSendEvent only queues the request on this connection, and nothing else here would push
        // it out soon.
        XFlush(display);
    }

    Display* display;
};

// Draws red in its first frame, checks it on screen in the second and then
// asks to close: refused once, accepted three frames later.
class FrameApp : public X11TestApp {
public:
    void Tick(float dt) override
    {
        X11TestApp::Tick(dt);
        frames++;
        if (frames == 1 && ShouldRender() && GetRenderDevice()) {
            GetRenderDevice()->SetClearColor(Image::Color{255, 0, 0, 255});
            GetRenderDevice()->Clear(kClearColor);
        } else if (frames == 2) {
            // The pixel is read one frame after the clear, when the first frame has been
            // presented. No later frame draws, so this is the only reading.
            ReadPixel();
            allowQuit = false;
            peer.SendDeleteWindow(GetWindow());
        } else if (frames == 5 || frames == 500) {
            // Frame 500 is reached only if the request at frame 5 did not end the loop. The second
            // request gives the run another chance to end, and the check for exactly 5 frames then
            // fails instead of the test hanging.
            allowQuit = true;
            peer.SendDeleteWindow(GetWindow());
        }
    }

    void ReadPixel()
    {
        // Our drawing reached the server before the peer asks for it.
        XSync(GetDisplay(), False);
        XImage* image = XGetImage(peer.display, GetWindow(), 10, 10, 1, 1, AllPlanes, ZPixmap);
        // A failed read leaves red false and otherColours true, the values they start with, so
        // both checks in the test fail.
        if (!image)
            return;
        unsigned long pixel = XGetPixel(image, 0, 0);
        // The masks come from the image, so the test holds for any pixel layout. Red must have all
        // its bits set: with a mask of 0xFF0000 the pixel has to contain 0xFF0000, and no green or
        // blue bit may be set.
        red = (pixel & image->red_mask) == image->red_mask;
        otherColours = (pixel & (image->green_mask | image->blue_mask)) != 0;
        XDestroyImage(image);
    }

    Peer peer;
    int32_t frames = 0;
    bool red = false;
    bool otherColours = true;
};

} // namespace

TEST(X11Application, LintrelWindowDrawsAFrameAndClosesOnDeleteWindow)
{
    FrameApp app;
    ASSERT_NE(app.peer.display, nullptr);
    ASSERT_TRUE(app.OpenWindow(64, 48, 0x1E96, "Lintrel", 0));
    EXPECT_EQ(app.flags, 0x1E96u);
    app.SetTargetFrameRate(60);
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_TRUE(app.red);
    EXPECT_FALSE(app.otherColours);
    EXPECT_EQ(app.frames, 5);
    // The first question comes from the request at frame 2 and is refused, the second from frame 5
    // and is accepted. Shutdown follows only the accepted one.
    EXPECT_EQ(app.Take(), (Lines{ "can quit?", "can quit?", "shutdown" }));
}

TEST(X11Application, WindowCarriesTitleProtocolsDropAwarenessAndSizeHints)
{
    X11TestApp app;
    Peer peer;
    ASSERT_TRUE(app.OpenWindow(200, 100, kWindowAcceptDrops | kWindowResizable | kWindowFullscreenModeSize, "Title",
                               75));
    // The peer reads over another connection, so the server must have handled everything queued on
    // the application's connection first.
    XSync(app.GetDisplay(), False);
    Window window = app.GetWindow();
    // kWindowFullscreenModeSize is used up during creation: it disappears from the flags, and the
    // size and refresh rate passed in become the fullscreen mode checked below.
    EXPECT_EQ(app.flags, uint32_t(kWindowAcceptDrops | kWindowResizable));
    EXPECT_EQ(app.fullscreenWidth, 200);
    EXPECT_EQ(app.fullscreenHeight, 100);
    EXPECT_EQ(app.fullscreenRefresh, 75);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(peer.display, window, &name));
    EXPECT_STREQ(name, "Title");
    XFree(name);
    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(peer.display, window, &hint));
    EXPECT_STREQ(hint.res_name, "Title");
    EXPECT_STREQ(hint.res_class, "Title");
    XFree(hint.res_name);
    XFree(hint.res_class);

    EXPECT_EQ(peer.Property32(window, "WM_PROTOCOLS"), (std::vector<long>{ long(peer.Intern("WM_DELETE_WINDOW")) }));
    Atom type = None;
    // The property holds the XDND version the window supports, here 4, and the protocol wants it
    // stored with the type ATOM.
    EXPECT_EQ(peer.Property32(window, "XdndAware", &type), (std::vector<long>{ 4 }));
    EXPECT_EQ(type, Atom(XA_ATOM));

    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(peer.display, window, &hints, &supplied));
    EXPECT_EQ(hints.flags, PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, 32);
    EXPECT_EQ(hints.min_height, 32);
    // A resizable window still sets the maximum hint, but to the largest int, which amounts to no
    // limit.
    EXPECT_EQ(hints.max_width, 0x7FFFFFFF);

    XWindowAttributes attributes = {};
    ASSERT_TRUE(XGetWindowAttributes(app.GetDisplay(), window, &attributes));
    // your_event_mask is kept per client, so the attributes are asked for over the application's
    // own connection; the peer would see its own mask, not the application's.
    EXPECT_EQ(attributes.your_event_mask, 0x22A04F);
    EXPECT_EQ(attributes.width, 200);
    EXPECT_EQ(attributes.height, 100);

    // One window per application.
    EXPECT_FALSE(app.OpenWindow(10, 10, 0, "again", 0));
}

TEST(X11Application, FixedWindowHasItsSizeAsMinimumAndMaximum)
{
    X11TestApp app;
    Peer peer;
    ASSERT_TRUE(app.OpenWindow(120, 90, 0, "fixed", 0));
    XSync(app.GetDisplay(), False);
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(peer.display, app.GetWindow(), &hints, &supplied));
    EXPECT_EQ(hints.flags, PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, 120);
    EXPECT_EQ(hints.max_height, 90);
    // Without kWindowAcceptDrops the window carries no XdndAware property, so drag sources do not
    // take it for a target.
    EXPECT_TRUE(peer.Property32(app.GetWindow(), "XdndAware").empty());
}

TEST(X11Application, CreationWithoutDisplayFails)
{
    const char* saved = std::getenv("DISPLAY");
    // The value is copied because setenv may invalidate what getenv returned. It must be put back,
    // since later tests open the display it names.
    std::string display = saved ? saved : "";
    X11TestApp app;
    LogLines log;
    setenv("DISPLAY", ":65000", 1);
    EXPECT_FALSE(app.OpenWindow(10, 10, 0x1E96, "none", 0));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(log.Count("Failed to open display"), 1);
    EXPECT_EQ(app.GetDisplay(), nullptr);
}

TEST(X11Application, DisplaySizeComesFromTheDefaultScreen)
{
    X11TestApp app;
    Peer peer;
    int32_t width = -1, height = -1;
    // An index other than the default screen's is refused, and the outputs keep their -1, so
    // callers can rely on them being untouched after false.
    EXPECT_FALSE(app.GetDisplaySize(&width, &height, 1));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    // Without a window through a connection of its own, then through the window's.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(app.GetDisplaySize(&width, &height, 0));
        EXPECT_EQ(width, DisplayWidth(peer.display, DefaultScreen(peer.display)));
        EXPECT_EQ(height, DisplayHeight(peer.display, DefaultScreen(peer.display)));
        if (pass == 0) {
            ASSERT_TRUE(app.OpenWindow(10, 10, 0, "size", 0));
        }
    }
}

// A client that holds SubstructureRedirect on the root, as a window manager
// does, receives every _NET_WM_STATE request the application sends.
class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenFocusedWindow(app, kWindowResizable));
        ASSERT_NE(wm.display, nullptr);
        // Redirection starts only after the window is open. Before that, the server would turn the
        // application's map request into an event for this client, which never maps anything, and
        // the window would not appear.
        XSelectInput(wm.display, DefaultRootWindow(wm.display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(wm.display, False);
        // Only one client at a time may select SubstructureRedirect on the root. If a real window
        // manager is running, the server answers BadAccess and the error count rises.
        ASSERT_EQ(GetXErrorCount(), errorsBefore);
        app.Take();
    }

    // The state requests that reached the window manager, as "add NAME" or
    // "remove NAME"; anything malformed shows as "bad".
    Lines Requests()
    {
        // The order matters: the first sync makes the server handle the application's requests,
        // the second brings the resulting events into the window manager's queue. Swapped, a
        // request could be missed.
        XSync(app.GetDisplay(), False);
        XSync(wm.display, False);
        Lines requests;
        XEvent event;
        // Each event is taken out of the queue, so a call returns only what arrived since the last
        // one. Tests also call this just to discard earlier requests.
        while (XCheckTypedEvent(wm.display, ClientMessage, &event)) {
            const XClientMessageEvent& m = event.xclient;
            // Item 0 is the action, 1 for add and 0 for remove, so a toggle (2) counts as bad.
            // Item 1 names the state, and the remaining items must be zero, which means one state
            // per message.
            bool wellFormed = m.window == app.GetWindow() && m.format == 32 &&
                              m.message_type == wm.Intern("_NET_WM_STATE") && m.data.l[2] == 0 && m.data.l[3] == 0 &&
                              m.data.l[4] == 0 && (m.data.l[0] == 0 || m.data.l[0] == 1);
            char* name = XGetAtomName(wm.display, Atom(m.data.l[1]));
            requests.push_back(wellFormed ? std::string(m.data.l[0] ? "add " : "remove ") + name : "bad");
            XFree(name);
        }
        return requests;
    }

    // Members are initialised in the order they are declared, so the count is taken before app or
    // wm does anything with the server. Keep it first.
    uint32_t errorsBefore = GetXErrorCount();
    X11TestApp app;
    Peer wm;
};

TEST_F(WindowManagerTest, FullscreenSendsOneRequestPerChange)
{
    EXPECT_TRUE(app.SetFullscreen(true));
    EXPECT_EQ(Requests(), (Lines{ "add _NET_WM_STATE_FULLSCREEN" }));
    // Asking for the state it already has succeeds but sends nothing, as the empty list below
    // shows.
    EXPECT_TRUE(app.SetFullscreen(true));
    EXPECT_EQ(Requests(), Lines{});
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(wm.display, app.GetWindow(), &hints, &supplied));
    // Fullscreen drops the minimum and maximum, which could otherwise keep a window manager from
    // resizing the window to the screen. Leaving it sets them again, hence the 32 below.
    EXPECT_EQ(hints.flags, 0);

    EXPECT_TRUE(app.SetFullscreen(false));
    EXPECT_EQ(Requests(), (Lines{ "remove _NET_WM_STATE_FULLSCREEN" }));
    ASSERT_TRUE(XGetWMNormalHints(wm.display, app.GetWindow(), &hints, &supplied));
    EXPECT_EQ(hints.min_width, 32);
    EXPECT_FALSE(app.IsFullscreen());
}

TEST_F(WindowManagerTest, LosingTheFocusLeavesFullscreenAndRegainingItReturns)
{
    app.SetFullscreen(true);
    Requests();
    XSetInputFocus(app.GetDisplay(), None, RevertToNone, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(Requests(), (Lines{ "remove _NET_WM_STATE_FULLSCREEN" }));
    // The window really leaves fullscreen here, but the wish for it is remembered: regaining the
    // focus brings it back without another SetFullscreen call.
    EXPECT_FALSE(app.IsFullscreen());
    XSetInputFocus(app.GetDisplay(), app.GetWindow(), RevertToParent, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(Requests(), (Lines{ "add _NET_WM_STATE_FULLSCREEN" }));
    EXPECT_TRUE(app.IsFullscreen());

    // Told to stay, it stays fullscreen while inactive.
    app.SetStayFullscreenWhenInactive(true);
    XSetInputFocus(app.GetDisplay(), None, RevertToNone, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(Requests(), Lines{});
    EXPECT_TRUE(app.IsFullscreen());
}

TEST_F(WindowManagerTest, MaximizeAndRestoreSendBothDirections)
{
    EXPECT_TRUE(app.Maximize());
    // Each direction travels in its own message, horizontal first, because a request carries a
    // single state.
    EXPECT_EQ(Requests(), (Lines{ "add _NET_WM_STATE_MAXIMIZED_HORZ", "add _NET_WM_STATE_MAXIMIZED_VERT" }));
    EXPECT_TRUE(app.Restore());
    EXPECT_EQ(Requests(), (Lines{ "remove _NET_WM_STATE_MAXIMIZED_HORZ", "remove _NET_WM_STATE_MAXIMIZED_VERT" }));
}

TEST_F(WindowManagerTest, ActivateAsksForTheActiveWindow)
{
    EXPECT_TRUE(app.Activate());
    XSync(app.GetDisplay(), False);
    XSync(wm.display, False);
    XEvent event;
    // The request names the application's window but is sent to the root, where the client holding
    // the redirection receives it.
    ASSERT_TRUE(XCheckTypedEvent(wm.display, ClientMessage, &event));
    EXPECT_EQ(event.xclient.message_type, wm.Intern("_NET_ACTIVE_WINDOW"));
    EXPECT_EQ(event.xclient.window, app.GetWindow());
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_TRUE(event.xclient.send_event);
}

TEST(X11Application, WindowOperationsWithoutWindowAnswerFalse)
{
    X11TestApp app;
    EXPECT_FALSE(app.Maximize());
    EXPECT_FALSE(app.Restore());
    EXPECT_FALSE(app.Activate());
    EXPECT_FALSE(app.CaptureMouse(true));
    // The answer is false because there is no window to own the selection, yet the text is kept
    // and can be read back.
    EXPECT_FALSE(app.SetClipboardText(String::StringFromCStr("kept")));
    EXPECT_STREQ(app.GetClipboardText().CStr(), "kept");
    EXPECT_TRUE(app.PumpEvents());
}

class PointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenFocusedWindow(app, 0, 100, 80));
        display = app.GetDisplay();
        // Acceleration 3/2 with threshold 5 differs from what TearDown sets, so the test can tell
        // restored values from ones merely reset.
        XChangePointerControl(display, True, True, 3, 2, 5);
        // The starting position is remembered by relative mode and checked again after release.
        XTestFakeMotionEvent(display, DefaultScreen(display), 7, 9, CurrentTime);
        SyncAndPump(app);
        app.Take();
    }
    // Pointer control is a setting of the whole server and would otherwise carry over into the
    // tests that follow.
    void TearDown() override { XChangePointerControl(display, True, True, 2, 1, 4); }

    void PointerControl(int* numerator, int* denominator, int* threshold)
    {
        XGetPointerControl(display, numerator, denominator, threshold);
    }
    bool OthersCanGrab()
    {
        // A grab or release still queued on the application's connection must reach the server
        // before the other client tries.
        XSync(display, False);
        Peer other;
        Window root = DefaultRootWindow(other.display);
        // While the application holds the pointer the server refuses this with AlreadyGrabbed. A
        // grab that succeeds ends when the peer's connection closes on return, so it does not
        // disturb the test.
        int result = XGrabPointer(other.display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        return result == GrabSuccess;
    }

    X11TestApp app;
    Display* display = nullptr;
};

TEST_F(PointerTest, RelativeModeHoldsThePointerAndRestoresItsControl)
{
    uint32_t errorsBefore = GetXErrorCount();
    EXPECT_TRUE(app.CaptureMouse(true));
    EXPECT_EQ(app.Take(), (Lines{ "captured" }));
    EXPECT_FALSE(OthersCanGrab());
    int numerator = 0, denominator = 0, threshold = 0;
    PointerControl(&numerator, &denominator, &threshold);
    // A ratio of 1/1 turns acceleration off while relative mode is on.
    EXPECT_EQ(numerator, 1);
    EXPECT_EQ(denominator, 1);

    // Motion in relative mode arrives as deltas from the centre, scaled by 0.34.
    SyncAndPump(app);
    // Whatever entering the mode caused, such as moving the pointer to the centre, is discarded,
    // so the first line below belongs to the motion sent next.
    app.Take();
    XTestFakeMotionEvent(display, DefaultScreen(display), 60, 40, CurrentTime);
    SyncAndPump(app);
    ASSERT_FALSE(app.lines.empty());
    // The window is 100x80, so its centre is 50,40. Moving to 60,40 is 10 pixels right and 0 down,
    // and 10 * 0.34 gives 3.4.
    EXPECT_EQ(app.lines[0], "delta 3.400000 0.000000");
    app.Take();

    EXPECT_TRUE(app.ReleaseMouseCapture());
    EXPECT_EQ(app.Take(), (Lines{ "released" }));
    EXPECT_TRUE(OthersCanGrab());
    PointerControl(&numerator, &denominator, &threshold);
    EXPECT_EQ(numerator, 3);
    EXPECT_EQ(denominator, 2);
    EXPECT_EQ(threshold, 5);
    // Back where it was before relative mode.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, app.GetWindow(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);

    app.ShowCursor(false);
    app.ShowCursor(false);
    app.ShowCursor(true);
    // X errors arrive later than the calls that cause them, so the count is reliable only after a
    // round trip. It covers the whole test, including hiding the cursor twice in a row.
    XSync(display, False);
    EXPECT_EQ(GetXErrorCount(), errorsBefore);
}

TEST_F(PointerTest, SwallowedMotionOnlyClearsTheBit)
{
    // The bit is set by hand. The first motion is dropped and clears it, so the second one is
    // reported again.
    app.flags |= kWindowSwallowMotion;
    XTestFakeMotionEvent(display, DefaultScreen(display), 20, 21, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), Lines{});
    EXPECT_EQ(app.flags & kWindowSwallowMotion, 0u);
    XTestFakeMotionEvent(display, DefaultScreen(display), 22, 23, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "move 22 23" }));
}

TEST(X11Application, TeardownLeavesThePostHooksDoingNothing)
{
    {
        X11TestApp app;
        ASSERT_TRUE(app.OpenWindow(10, 10, kWindowGLContext, "teardown", 0));
    }
    // Destroying the application must clear the shared display pointer too, or later code would
    // use a closed connection.
    EXPECT_EQ(GetX11Display(), nullptr);
    // Posting after the application is gone reaches nothing.
    MainThreadHooks::Post(MainThreadHooks::Task());
    MainThreadHooks::Drain();
}

// RecordingMain is passed as a plain function and cannot capture anything, so what it received is
// kept in a static.
static std::vector<std::string> s_arguments;

static int32_t RecordingMain(const Array<String>& arguments)
{
    // Each run starts empty, so the second call below cannot pass or fail on arguments left from
    // the first.
    s_arguments.clear();
    for (const String& argument : arguments)
        s_arguments.push_back(argument.CStr());
    return 7;
}

TEST(ProgramEntry, PassesTheArgumentsWithoutTheProgramName)
{
    char program[] = "lintrel";
    char first[] = "-view";
    char second[] = "a file.script";
    char* argv[] = { program, first, second, nullptr };
    EXPECT_EQ(RunProgramMain(3, argv, &RecordingMain), 7);
    EXPECT_EQ(s_arguments, (std::vector<std::string>{ "-view", "a file.script" }));
    // The same array with a count of 1 still holds two more strings, so this shows that the count
    // decides and not the closing null.
    EXPECT_EQ(RunProgramMain(1, argv, &RecordingMain), 7);
    EXPECT_TRUE(s_arguments.empty());
}

TEST(X11Application, ResizeReachesTheHookOnlyForANewSize)
{
    X11TestApp app;
    ASSERT_TRUE(OpenFocusedWindow(app, kWindowResizable, 100, 80));
    app.Take();
    Peer peer;
    XResizeWindow(peer.display, app.GetWindow(), 300, 200);
    XSync(peer.display, False);
    // The resize is requested by another client and reaches the application as an event, so the
    // size changes only while events are pumped.
    EXPECT_TRUE(PumpUntil(app, [&] { return app.GetWidth() == 300; }));
    XMoveWindow(peer.display, app.GetWindow(), 5, 5);
    XSync(peer.display, False);
    SyncAndPump(app);
    // The move also reports the window's geometry, but with the size unchanged, so only the resize
    // produces a line.
    EXPECT_EQ(app.Take(), (Lines{ "resize 300x200" }));
    EXPECT_EQ(app.GetHeight(), 200);
}

TEST(X11Application, UiScaleFollowsTheWindowSize)
{
    X11TestApp app;
    struct Case { int32_t width, height, suggested; };
    // 1535 and 1536 lie on either side of the step from 1 to 2. The case 100x2560 gives 3 although
    // its width is small, so the height alone can raise the scale. An empty window still gets 1.
    for (const Case& c : { Case{ 0, 0, 1 }, { 1535, 100, 1 }, { 1536, 100, 2 }, { 100, 2560, 3 }, { 4000, 3000, 4 } }) {
        app.width = c.width;
        app.height = c.height;
        EXPECT_EQ(app.GetSuggestedUiScale(), c.suggested) << c.width << "x" << c.height;
    }
    app.width = 101;
    app.height = 3;
    app.uiScale = 1.5f;
    // 101 * 1.5 is 151.5 and becomes 152, and 3 * 1.5 is 4.5 and becomes 5: halves go up, neither
    // cut off nor rounded to the even number.
    EXPECT_EQ(app.GetScaledWidth(), 152);
    EXPECT_EQ(app.GetScaledHeight(), 5);
}

TEST(X11Application, ModulesStartInOrderAndStopInReverse)
{
    // Core is held from outside so that its log outlives the application.
    CoreStartup core;
    LogLines log;
    {
        X11TestApp app;
        ASSERT_TRUE(app.OpenWindow(10, 10, kWindowGLContext, "modules", 0));
    }
    // The lines carry a time stamp in front.
    auto endsWith = [](const std::string& line, const std::string& text) {
        // The length is compared first, because the subtraction is unsigned and would wrap around
        // for a line shorter than the text.
        return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
    };
    Lines modules;
    // Matches are collected in the order of the log, so the comparison below checks the sequence
    // as well as the presence of each message. Other log lines are skipped.
    for (const std::string& line : log.lines)
        for (const char* name : { "Geom", "Audio", "Image", "OpenGLWrapper" })
            for (const std::string& text : { std::string(name) + " initialized", std::string("shutting down ") + name })
                if (endsWith(line, text))
                    modules.push_back(text);
    EXPECT_EQ(modules, (Lines{ "Geom initialized", "Audio initialized", "Image initialized",
                               "OpenGLWrapper initialized", "shutting down OpenGLWrapper", "shutting down Image",
                               "shutting down Audio", "shutting down Geom" }));
}

TEST(X11Application, MissingOpenGLLibraryFailsCreation)
{
    X11TestApp app;
    LogLines log;
    OpenGLWrapper::SetLibraryNames("libGL-missing.so", "libGL-missing.so.1");
    EXPECT_FALSE(app.OpenWindow(10, 10, 0x1E96, "no gl", 0));
    // The names apply to the whole process, so they are put back before any later test opens a
    // window with OpenGL.
    OpenGLWrapper::SetLibraryNames("libGL.so", "libGL.so.1");
    EXPECT_EQ(log.Count("Failed to initialize OpenGL!"), 1);
    EXPECT_EQ(app.GetWindow(), Window(0));
}

namespace {

// Runs six frames on a core context, whose frames end with the fence
// throttle, and checks that GL saw no error.
class CoreFrameApp : public X11TestApp {
public:
    void Tick(float dt) override
    {
        X11TestApp::Tick(dt);
        g_gl.glClear(GL_COLOR_BUFFER_BIT);
        // Counts the frames in which GL reported an error, including one left over from the end of
        // the frame before.
        errors += g_gl.glGetError() != GL_NO_ERROR ? 1 : 0;
        if (++frames == 6)
            RequestClose();
    }
    int32_t frames = 0;
    int32_t errors = 0;
};

} // namespace

TEST(X11Application, CoreContextFramesEndThroughTheFenceThrottle)
{
    // The version is set before the window opens, since the context is created with it. It is
    // shared by all tests, so 2.1 is set again once the application in the inner scope is gone.
    OpenGLWrapper::SetGLVersion(3, 2);
    {
        CoreFrameApp app;
        ASSERT_TRUE(app.OpenWindow(32, 32, kWindowGLContext | kWindowRunInactive, "core", 0));
        EXPECT_EQ(app.RunMainLoop(), 0);
        EXPECT_EQ(app.frames, 6);
        EXPECT_EQ(app.errors, 0);
    }
    OpenGLWrapper::SetGLVersion(2, 1);
}
