// Keyboard, button and motion input of the X11 application: the keysym map,
// and XTest events sent to the server reaching the application's hooks.
#include "tests/Platform/Linux/X11TestApp.h"

#include "Platform/Linux/X11Input.h"

#include <X11/XF86keysym.h>

#include <cstring>

using Lines = std::vector<std::string>;

// A lookup that finds nothing gives 0, so the samples alone would not reveal an entry too many.
// The count closes that gap: a keysym added to or dropped from the table has to change the 131 as
// well.
TEST(X11Input, KeysymMapHoldsTheTable)
{
    KeysymMap map;
    FillKeysymMap(map);
    EXPECT_EQ(map.Count(), 131);
    struct Case { KeySym keysym; int32_t key; };
    for (const Case& c : { Case{ XK_a, 65 }, { XK_z, 90 }, { XK_A, 65 }, { XK_Z, 90 }, { XK_0, 48 }, { XK_9, 57 },
                           { XK_F1, 112 }, { XK_F12, 123 }, { XK_BackSpace, 8 }, { XK_Tab, 9 }, { XK_Return, 13 },
                           { XK_Pause, 6 }, { XK_Scroll_Lock, 103 }, { XK_Sys_Req, 102 }, { XK_Print, 102 },
                           { XK_Escape, 27 }, { XK_Delete, 99 }, { XK_Home, 96 }, { XK_End, 97 }, { XK_Left, 16 },
                           { XK_Up, 14 }, { XK_Right, 17 }, { XK_Down, 15 }, { XK_Prior, 100 }, { XK_Next, 101 },
                           { XK_Insert, 98 }, { XK_Menu, 5 }, { XK_Num_Lock, 134 }, { XK_KP_Enter, 139 },
                           { XK_KP_Insert, 124 }, { XK_KP_End, 125 }, { XK_KP_Down, 126 }, { XK_KP_Next, 127 },
                           { XK_KP_Left, 128 }, { XK_KP_Begin, 129 }, { XK_KP_Right, 130 }, { XK_KP_Home, 131 },
                           { XK_KP_Up, 132 }, { XK_KP_Prior, 133 }, { XK_KP_Delete, 140 }, { XK_KP_Decimal, 140 },
                           { XK_KP_Multiply, 137 }, { XK_KP_Add, 135 }, { XK_KP_Subtract, 136 },
                           { XK_KP_Divide, 138 }, { XK_Shift_L, 1 }, { XK_Shift_R, 1 }, { XK_Control_L, 2 },
                           { XK_Control_R, 2 }, { XK_Caps_Lock, 7 }, { XK_Alt_L, 3 }, { XK_Alt_R, 3 },
                           { XK_Super_L, 4 }, { XK_space, 32 }, { XK_semicolon, 59 }, { XK_apostrophe, 39 },
                           { XK_minus, 45 }, { XK_equal, 61 }, { XK_comma, 44 }, { XK_period, 46 }, { XK_slash, 47 },
                           { XK_grave, 10 }, { XK_bracketleft, 91 }, { XK_backslash, 92 }, { XK_bracketright, 93 },
                           // Outside the map.
                           { XK_Super_R, 0 }, { XK_KP_0, 0 }, { XK_F13, 0 }, { XF86XK_AudioMute, 0 } })
        EXPECT_EQ(LookupEngineKey(map, uint32_t(c.keysym)), c.key) << std::hex << c.keysym;
}

TEST(X11Input, PointerButtonsSwapMiddleAndRight)
{
    // X counts left, middle, right as 1, 2, 3, while the engine has right as 2 and middle as 3. A
    // result of 0 means no engine button; X button 4 is a wheel click, which
    // WheelClicksGiveDeltasAndSteps checks.
    struct Case { uint32_t xButton; int32_t button; };
    for (const Case& c : { Case{ 1, 1 }, { 2, 3 }, { 3, 2 }, { 4, 0 }, { 6, 0 }, { 0, 0 } })
        EXPECT_EQ(MapPointerButton(c.xButton), c.button) << c.xButton;
}

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenFocusedWindow(app, 0));
        display = app.GetDisplay();
        // Drops the lines recorded while the window opened and gained the focus, since the tests
        // compare the complete list.
        app.Take();
    }

    X11TestApp app;
    Display* display = nullptr;
};

TEST_F(X11InputTest, TypedKeysGiveKeysAndCharacters)
{
    TapKeys(app, { XK_a, XK_1, XK_space, XK_Return });
    EXPECT_EQ(app.Take(), (Lines{ "key 65 down", "char 97", "key 65 up", "key 49 down", "char 49", "key 49 up",
                                  "key 32 down", "char 32", "key 32 up", "key 13 down", "char 13", "key 13 up" }));

    // Shifted, "2" looks up as "at", which has no engine key: only its
    // character comes.
    FakeKey(display, XK_Shift_L, true);
    // FakeKey sends a keycode, so the server applies the held Shift: the key for XK_2 arrives as
    // '@', character 64. Its release leaves no line either.
    TapKeys(app, { XK_a, XK_2 });
    FakeKey(display, XK_Shift_L, false);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "key 1 down", "key 65 down", "char 65", "key 65 up", "char 64", "key 1 up" }));
}

TEST_F(X11InputTest, DeleteGivesItsKeyButNoCharacter)
{
    // Xlib's text lookup turns Delete into the control byte 127, which must not reach the
    // character hook. F5 has no text at all; its key is 112 + 4 = 116.
    TapKeys(app, { XK_Delete, XK_F5 });
    EXPECT_EQ(app.Take(), (Lines{ "key 99 down", "key 99 up", "key 116 down", "key 116 up" }));
}

TEST_F(X11InputTest, ControlAndAltSuppressCharacters)
{
    for (KeySym modifier : { XK_Control_L, XK_Alt_L }) {
        FakeKey(display, modifier, true);
        TapKeys(app, { XK_c });
        FakeKey(display, modifier, false);
        SyncAndPump(app);
        std::string held = modifier == XK_Control_L ? "2" : "3";
        EXPECT_EQ(app.Take(), (Lines{ "key " + held + " down", "key 67 down", "key 67 up", "key " + held + " up" }));
    }
}

TEST_F(X11InputTest, ControlEnterTogglesFullscreenAndLeavesEnterUp)
{
    FakeKey(display, XK_Control_L, true);
    // The toggle swallows the whole Enter tap: neither a down nor an up line for key 13 may appear
    // between the two Control lines.
    TapKeys(app, { XK_Return });
    FakeKey(display, XK_Control_L, false);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "key 2 down", "fullscreen on", "key 2 up" }));
    EXPECT_TRUE(app.IsFullscreen());
    EXPECT_FALSE(app.IsKeyDown(13));
}

TEST_F(X11InputTest, AltF4AsksToCloseAndCanQuitDecides)
{
    // The close request is a message to our own window, which may arrive
    // in the pump that sent it or in the next one.
    app.allowQuit = false;
    FakeKey(display, XK_Alt_L, true);
    FakeKey(display, XK_F4, true);
    // F4 itself gives no key line: its press becomes the request to close. Since CanQuit answers
    // false here, the application goes on and the second half can ask again.
    EXPECT_TRUE(PumpUntil(app, [&] { return app.Has("can quit?"); }));
    EXPECT_EQ(app.Take(), (Lines{ "key 3 down", "close requested", "can quit?" }));

    app.allowQuit = true;
    // Alt stays down from the first half, so only F4 is let go and pressed again, and no second
    // "key 3 down" is expected.
    FakeKey(display, XK_F4, false);
    FakeKey(display, XK_F4, true);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++)
        ended = !SyncAndPump(app);
    EXPECT_TRUE(ended);
    EXPECT_EQ(app.Take(), (Lines{ "close requested", "can quit?", "shutdown" }));
    // Pressed keys are state of the server, not of this window, so they are let go for the next
    // test. The loop has ended, so XSync sends the releases without a pump.
    FakeKey(display, XK_F4, false);
    FakeKey(display, XK_Alt_L, false);
    XSync(display, False);
}

TEST_F(X11InputTest, WheelClicksGiveDeltasAndSteps)
{
    // The server delivers button events to the window under the pointer, so the pointer is first
    // moved into the 160 by 120 window.
    XTestFakeMotionEvent(display, DefaultScreen(display), 20, 30, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "move 20 30" }));
    for (int i = 0; i < 3; i++) {
        // X reports a wheel click as a press and release of button 4 (up) or 5 (down). Four clicks
        // give four pairs of lines, so a release must add nothing.
        XTestFakeButtonEvent(display, 4, True, CurrentTime);
        XTestFakeButtonEvent(display, 4, False, CurrentTime);
    }
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "wheel 1.000000", "steps 1", "wheel 1.000000", "steps 1", "wheel 1.000000",
                                  "steps 1", "wheel -1.000000", "steps -1" }));
}

TEST_F(X11InputTest, ButtonsReachTheHooksWithEngineNumbers)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), 5, 6, CurrentTime);
    for (unsigned int button : { 1u, 2u, 3u }) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "move 5 6", "button 1 down", "button 1 up", "button 3 down", "button 3 up",
                                  "button 2 down", "button 2 up" }));
}

TEST_F(X11InputTest, LosingTheFocusReleasesHeldKeys)
{
    FakeKey(display, XK_Shift_L, true);
    SyncAndPump(app);
    // With the focus set to None the server sends key events to no window. The application must
    // make up the "key 1 up" itself, and does so before it reports that it is inactive.
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "key 1 down", "key 1 up", "inactive" }));
    // The real release happens while nothing has the focus, so it never arrives; after the return
    // only "active" may show, with no second up.
    FakeKey(display, XK_Shift_L, false);
    XSetInputFocus(display, app.GetWindow(), RevertToParent, CurrentTime);
    SyncAndPump(app);
    EXPECT_EQ(app.Take(), (Lines{ "active" }));
}

// An input method that commits `commit` and, like Xlib's, reports the size
// it needs when the buffer is short.
static std::string s_commit;
static int32_t s_lookups;

static int FakeLookup(XIC, XKeyPressedEvent*, char* buffer, int size, KeySym* keysym, Status* status)
{
    s_lookups++;
    *keysym = XK_a;
    if (int(s_commit.size()) > size) {
        *status = XBufferOverflow;
        return int(s_commit.size());
    }
    std::memcpy(buffer, s_commit.data(), s_commit.size());
    *status = XLookupBoth;
    return int(s_commit.size());
}

TEST(X11Input, LongCommitIsLookedUpAgainWithTheNeededSize)
{
    struct Case { size_t length; int32_t lookups; int32_t got; };
    // The buffer starts at 16 bytes: 16 fits exactly and takes one lookup, 17 overflows and takes
    // a second one. One byte past kMaxLookupBytes is given up after the first lookup with length
    // 0.
    for (const Case& c : { Case{ 3, 1, 3 }, { 16, 1, 16 }, { 17, 2, 17 }, { 300, 2, 300 },
                           { size_t(kMaxLookupBytes) + 1, 1, 0 } }) {
        s_commit.assign(c.length, 'x');
        s_lookups = 0;
        Array<char> text;
        text.Resize(16);
        KeySym keysym = NoSymbol;
        XKeyEvent event = {};
        int32_t length = LookupInputContextText(nullptr, &event, text, &keysym, &FakeLookup);
        EXPECT_EQ(length, c.got) << c.length;
        EXPECT_EQ(s_lookups, c.lookups) << c.length;
        // For the refused commit the keysym must come back as NoSymbol, although FakeLookup had
        // already written XK_a.
        EXPECT_EQ(keysym, KeySym(c.got > 0 ? XK_a : NoSymbol)) << c.length;
        if (length > 0) {
            EXPECT_EQ(std::string(text.Data(), size_t(length)), s_commit);
        }
    }
}

TEST_F(X11InputTest, ReleasingInputLetsGoOfHeldButtonsAndKeys)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), 5, 5, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    FakeKey(display, XK_Shift_L, true);
    FakeKey(display, XK_a, true);
    SyncAndPump(app);
    app.Take();
    // Lets go of keys only; the mouse button stays down until ReleaseAllInput.
    app.ReleaseAllKeys();
    EXPECT_EQ(app.Take(), (Lines{ "key 1 up", "key 65 up" }));
    EXPECT_TRUE(app.IsMouseButtonDown(1));

    // The server still holds A, so it is released and pressed again to give the application a new
    // press. Shift is not, so the application no longer counts it as held and the lines below have
    // no second "key 1 up".
    FakeKey(display, XK_a, false);
    FakeKey(display, XK_a, true);
    SyncAndPump(app);
    app.Take();
    app.CaptureMouse(true);
    app.ReleaseAllInput();
    EXPECT_EQ(app.Take(), (Lines{ "captured", "released", "button 1 up", "key 65 up" }));
    EXPECT_EQ(app.flags & (kWindowPointerGrabbed | kWindowRelativeMouse), 0u);
    // Undoes on the server what the application has only let go of on its own side.
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    FakeKey(display, XK_a, false);
    FakeKey(display, XK_Shift_L, false);
    XSync(display, False);
}
