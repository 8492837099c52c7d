#include "Platform/Windows/Win32WindowProc.h"

#include "Win32TestApp.h"

#include <cstring>

namespace {

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

LPARAM Raw(USHORT flags, USHORT buttons, int16_t data, LONG x, LONG y, bool truncate = false)
{
    return reinterpret_cast<LPARAM>(Win32WindowStandIn::AddRawMouse(flags, buttons, data, x, y, truncate));
}

// Packs x into the low and y into the high 16 bits. A y of -5 travels as 0xFFFB, so the receiver
// must sign-extend it to get -5 back.
LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }

class WindowProcTest : public Win32AppTest {
protected:
    // Each message is handled before the next is sent, so the recorded lines can be read as soon
    // as this returns. Messages the procedure posts stay in the queue until something pumps them.
    void Send(const std::vector<Message>& messages)
    {
        for (const Message& m : messages)
            SendMessageW(app->GetWindow(), m.message, m.wParam, m.lParam);
    }
    // Keeps lines that start with "key" or "fullscreen", so other hooks called during a mode
    // switch do not disturb the comparison. rfind with position 0 matches only at the start of the
    // line.
    std::vector<std::string> KeyAndFullscreenLines() const
    {
        std::vector<std::string> kept;
        for (const std::string& line : app->lines)
            if (line.rfind("key", 0) == 0 || line.rfind("fullscreen", 0) == 0)
                kept.push_back(line);
        return kept;
    }
};

TEST_F(WindowProcTest, MessagesReachTheHooks)
{
    struct Case {
        const char* name;
        bool rawMouse;
        std::vector<Message> messages;
        std::vector<std::string> expected;
    };
    // The wheel distance is the signed high word of wParam, and 120 is one notch, so 60 is half a
    // notch.
    const WPARAM wheelHalf = WPARAM(60) << 16;
    // The cast to 16 bits gives 0xFED4 and keeps the sign from spreading into higher bits when
    // shifted. -300 / 120 is -2.5 notches, which yields -2 whole steps.
    const WPARAM wheelBack = WPARAM(uint16_t(-300)) << 16;
    // An empty list means that no hook may run. Two half notches report 0.50 each but only one
    // step, so the remainder has to be carried between messages. Alt+F4 hides the press of key 115
    // but still reports its release. A pointer outside the client area is reported as the lowest
    // int32_t in both coordinates. The button bits 0x3F hold press and release of all three
    // buttons, reported button by button.
    const Case cases[] = {
        {"keys", false, {{WM_KEYDOWN, 'A', 0}, {WM_SYSKEYDOWN, 0x70, 0}, {WM_KEYUP, 'A', 0}},
         {"key 65 down", "key 112 down", "key 65 up"}},
        {"character", false, {{WM_CHAR, 'x', 0}}, {"char 120"}},
        {"unknown key", false, {{WM_KEYDOWN, 0x14, 0}, {WM_KEYDOWN, 0xE0, 0}}, {}},
        {"legacy move", false, {{WM_MOUSEMOVE, 0, Point(10, -5)}}, {"move 10 -5"}},
        {"legacy buttons", false,
         {{WM_LBUTTONDOWN, 0, 0}, {WM_RBUTTONDOWN, 0, 0}, {WM_MBUTTONUP, 0, 0}, {WM_LBUTTONDBLCLK, 0, 0},
          {WM_XBUTTONDOWN, 0, 0}},
         {"button 1 down", "button 2 down", "button 3 up"}},
        {"half notches", false, {{WM_MOUSEWHEEL, wheelHalf, 0}, {WM_MOUSEWHEEL, wheelHalf, 0}},
         {"wheel 0.50", "wheel 0.50", "steps 1"}},
        {"wheel back", false, {{WM_MOUSEWHEEL, wheelBack, 0}}, {"wheel -2.5", "steps -2"}},
        {"horizontal wheel", false, {{WM_MOUSEHWHEEL, WPARAM(120) << 16, 0}}, {}},
        {"outside the client area", false, {{WM_NCMOUSEMOVE, 0, Point(3, 3)}},
         {"move -2147483648 -2147483648"}},
        {"alt f4", false, {{WM_SYSKEYDOWN, 0x12, 0}, {WM_SYSKEYDOWN, 0x73, 0}, {WM_SYSKEYUP, 0x73, 0}},
         {"key 3 down", "key 115 up"}},
        {"raw motion buttons and wheel", true,
         {{WM_INPUT, 0, Raw(0, RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_RIGHT_BUTTON_UP | RI_MOUSE_WHEEL, 240, 5, -3)}},
         {"delta 5 -3", "button 1 down", "button 2 up", "wheel 2.00", "steps 2"}},
        {"raw buttons in order", true,
         {{WM_INPUT, 0, Raw(0, 0x3F, 0, 0, 0)}},
         {"button 1 down", "button 1 up", "button 2 down", "button 2 up", "button 3 down", "button 3 up"}},
        {"raw zero motion", true, {{WM_INPUT, 0, Raw(0, 0, 0, 0, 0)}}, {}},
        {"raw absolute", true, {{WM_INPUT, 0, Raw(MOUSE_MOVE_ABSOLUTE, 0, 0, 100, 100)}}, {}},
        {"raw short read", true, {{WM_INPUT, 0, Raw(0, RI_MOUSE_LEFT_BUTTON_DOWN, 0, 4, 4, true)}}, {}},
        {"legacy ignored under raw input", true,
         {{WM_MOUSEMOVE, 0, Point(1, 1)}, {WM_LBUTTONDOWN, 0, 0}, {WM_MOUSEWHEEL, wheelHalf, 0},
          {WM_NCMOUSEMOVE, 0, 0}},
         {}},
        {"minimised size", false, {{WM_SIZE, SIZE_MINIMIZED, 0}}, {}},
        {"size", false, {{WM_SIZE, SIZE_RESTORED, Point(640, 480)}}, {"resize 640 480"}},
        {"close", false, {{WM_CLOSE, 0, 0}}, {"can quit", "shutdown"}},
    };
    // Each case gets its own application and window, so held keys or a wheel remainder cannot
    // carry over into the next one.
    for (const Case& c : cases) {
        OpenWindow();
        // Set after creation and directly on the flags, so the same window setup serves both the
        // legacy and the raw cases.
        if (c.rawMouse)
            app->flags |= kAppRawMouse;
        Send(c.messages);
        EXPECT_EQ(app->lines, c.expected) << c.name;
        DeleteApp();
    }
}

TEST_F(WindowProcTest, AltF4PostsCloseAndAltEnterTogglesWithoutHoldingEnter)
{
    HWND window = OpenWindow();
    // 0x12 is Alt and 0x73 is F4. The close is posted and this test never pumps, so the window
    // stays alive for the steps below.
    Send({{WM_SYSKEYDOWN, 0x12, 0}, {WM_SYSKEYDOWN, 0x73, 0}});
    ASSERT_EQ(Win32WindowStandIn::PostedMessages().size(), 1u);
    EXPECT_EQ(Win32WindowStandIn::PostedMessages()[0].message, WM_CLOSE);
    // The two key states differ here: the raw bit follows the physical press, while engine key 115
    // is not marked as held because the press was used up as a command.
    EXPECT_FALSE(app->IsKeyDown(115));
    EXPECT_TRUE(app->IsRawKeyDown(0x73));

    app->lines.clear();
    // Alt is still down from the first Send. Enter arrives twice without a release, and since it
    // is never marked as held, each press toggles: on, then off.
    Send({{WM_SYSKEYDOWN, 0x0D, 0}, {WM_SYSKEYDOWN, 0x0D, 0}});
    EXPECT_EQ(KeyAndFullscreenLines(), (std::vector<std::string>{"fullscreen on", "fullscreen off"}));
    EXPECT_FALSE(app->IsKeyDown(13));

    // Enter held before Alt does not toggle.
    app->lines.clear();
    // Here engine key 13 is already down when Enter arrives as a system key, so it passes through
    // as an ordinary key press.
    Send({{WM_SYSKEYUP, 0x12, 0}, {WM_KEYDOWN, 0x0D, 0}, {WM_SYSKEYDOWN, 0x12, 0}, {WM_SYSKEYDOWN, 0x0D, 0}});
    EXPECT_EQ(KeyAndFullscreenLines(),
              (std::vector<std::string>{"key 3 up", "key 13 down", "key 3 down", "key 13 down"}));
    EXPECT_TRUE(Win32WindowStandIn::IsWindow(window));
}

TEST_F(WindowProcTest, DeactivationReleasesButtonsThenKeysInOrder)
{
    HWND window = OpenWindow();
    // Without this the deactivation below would have no active state to end.
    ASSERT_TRUE(app->flags & kAppActive);
    // Pressed in the order Z, B, right, left. The releases must come in rising number order
    // instead: buttons 1 and 2, then keys 66 and 90, and only then the "inactive" line.
    Send({{WM_KEYDOWN, 'Z', 0}, {WM_KEYDOWN, 'B', 0}, {WM_RBUTTONDOWN, 0, 0}, {WM_LBUTTONDOWN, 0, 0}});
    app->lines.clear();
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"button 1 up", "button 2 up", "key 66 up", "key 90 up",
                                                     "inactive"}));
    EXPECT_FALSE(app->flags & kAppActive);
    EXPECT_FALSE(app->IsKeyDown(90));
}

TEST_F(WindowProcTest, FirstClickOnAnInactiveWindowOnlyActivatesIt)
{
    HWND window = OpenWindow();
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    // The window must not be in the foreground, or the click would have nothing to activate.
    Win32WindowStandIn::ClearForeground();
    app->lines.clear();
    Win32WindowStandIn::ClickClient(window, 20, 30);
    app->PumpEvents();
    // One line only: neither the pointer position nor the button press of the activating click
    // reaches the hooks.
    EXPECT_EQ(app->lines, (std::vector<std::string>{"active"}));
    EXPECT_EQ(Win32WindowStandIn::FocusWindow(), window);

    // A click on the caption activates without eating the click.
    EXPECT_EQ(SendMessageW(window, WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCAPTION, WM_LBUTTONDOWN)), MA_ACTIVATE);
    // With the fullscreen bit in savedFlags, the same caption click is eaten as well.
    app->savedFlags |= kAppFullscreen;
    EXPECT_EQ(SendMessageW(window, WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCAPTION, WM_LBUTTONDOWN)), MA_ACTIVATEANDEAT);
}

TEST_F(WindowProcTest, MinimisedActivationDoesNotActivate)
{
    HWND window = OpenWindow();
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    Win32WindowStandIn::SetMinimized(window, true);
    app->lines.clear();
    // Windows reports the minimised state in the high word of wParam, which is zero here, so the
    // procedure has to learn it from the window itself.
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(app->lines.empty());
}

TEST_F(WindowProcTest, ReturnValues)
{
    HWND window = OpenWindow();
    // A non-zero result tells Windows that the background is already erased, so it is not painted
    // again.
    EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(SendMessageW(window, WM_WINDOWPOSCHANGING, 0, 0), 0);
    // Only the keyboard-invoked window menu is kept from default processing.
    int32_t defaults = Win32WindowStandIn::DefaultProcessingCount();
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
    EXPECT_EQ(Win32WindowStandIn::DefaultProcessingCount(), defaults);
    SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0x00410000);
    EXPECT_EQ(Win32WindowStandIn::DefaultProcessingCount(), defaults + 1);
    app->cursorShape = 2;
    // 1 means the cursor was set and default processing should leave it alone. The caption case at
    // the end returns 0.
    EXPECT_EQ(SendMessageW(window, WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, 0)), 1);
    EXPECT_EQ(Win32WindowStandIn::CurrentCursor(), LoadCursorW(nullptr, IDC_IBEAM));
    // Shape 9 leads to a null cursor, which hides the pointer over the client area.
    app->cursorShape = 9;
    SendMessageW(window, WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, 0));
    EXPECT_EQ(Win32WindowStandIn::CurrentCursor(), nullptr);
    EXPECT_EQ(SendMessageW(window, WM_SETCURSOR, 0, MAKELPARAM(HTCAPTION, 0)), 0);
}

TEST_F(WindowProcTest, CloseAsksCanQuitAndDestroyEndsTheLoop)
{
    HWND window = OpenWindow();
    // A refusal stops after the question: the window survives and no "shutdown" line is recorded.
    app->allowQuit = false;
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Win32WindowStandIn::IsWindow(window));
    app->allowQuit = true;
    bool flushed = false;
    // Nothing is pumped before flushed is checked, so the queued call has to run while WM_CLOSE is
    // being handled.
    app->RunOnMainThread(Delegate<void()>::FromLambda([&flushed] { flushed = true; }));
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Win32WindowStandIn::IsWindow(window));
    EXPECT_TRUE(flushed);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"can quit", "can quit", "shutdown"}));
    // False tells the caller's main loop to end.
    EXPECT_FALSE(app->PumpEvents());
}

// The second instance's text is read within the bytes it declared.
TEST_F(WindowProcTest, InstanceMessageStaysInsideTheSentBytes)
{
    HWND window = OpenWindow();
    struct Case {
        const char* bytes;
        DWORD count;
        uint64_t tag;
        LRESULT result;
        const char* expected;
    };
    // The first count covers five letters and the terminator. A count of 3 cuts the text to "hel"
    // though no zero was sent, and "hi" ends at its inner zero although 9 bytes arrived. Zero
    // bytes still call the hook with empty text. A different tag returns 0 and calls nothing,
    // marked by a null expected text.
    const Case cases[] = {
        {"hello", 6, 0xFADE, 1, "instance hello"},
        {"hello", 3, 0xFADE, 1, "instance hel"},
        {"hi\0there", 9, 0xFADE, 1, "instance hi"},
        {"", 0, 0xFADE, 1, "instance "},
        {"hello", 6, 0xBEEF, 0, nullptr},
    };
    for (const Case& c : cases) {
        app->lines.clear();
        // Exactly the declared bytes, so reading past them would be seen by the sanitizer.
        std::unique_ptr<char[]> copy(new char[c.count ? c.count : 1]);
        std::memcpy(copy.get(), c.bytes, c.count);
        COPYDATASTRUCT data = {c.tag, c.count, copy.get()};
        EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), c.result) << c.bytes;
        std::vector<std::string> expected;
        if (c.expected)
            expected.push_back(c.expected);
        EXPECT_EQ(app->lines, expected) << c.bytes;
    }
    // An instance message also restores a minimised window and brings it to the foreground.
    Win32WindowStandIn::SetMinimized(window, true);
    COPYDATASTRUCT data = {0xFADE, 2, const_cast<char*>("x")};
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(Win32WindowStandIn::ForegroundWindow(), window);
    // A null pointer is refused even though the count claims four bytes.
    COPYDATASTRUCT empty = {0xFADE, 4, nullptr};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 0);
}

TEST_F(WindowProcTest, DroppedFilesLeaveOutUnreadableNames)
{
    HWND window = OpenWindow(kAppAcceptFiles);
    EXPECT_TRUE(Win32WindowStandIn::AcceptsFiles(window));
    HDROP drop = Win32WindowStandIn::AddDrop({u"C:\\maps\\a.xmap", u"C:\\bad", u"C:\\t\u00e9.png"}, 1);
    EXPECT_EQ(SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0), 0);
    // The unreadable name is skipped and the others keep their order. The UTF-16 unit 00E9 arrives
    // as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(app->lines, (std::vector<std::string>{"files C:\\maps\\a.xmap C:\\t\xc3\xa9.png"}));
    // The handler has to release the drop handle itself.
    EXPECT_TRUE(Win32WindowStandIn::DropFinished(drop));
}

TEST(VirtualKeyTable, MapsCodesToEngineKeys)
{
    struct Case {
        uint32_t virtualKey;
        int32_t key;
    };
    // Digits, letters and function keys keep their code, such as 0x41 to 65, while others move,
    // such as 0x60 to 124. A result of 0 means no engine key. 0x10000 lies beyond the one-byte
    // codes, so the lookup must check its range.
    const Case cases[] = {
        {0x30, 48}, {0x39, 57},  {0x41, 65},   {0x5A, 90},   {0x60, 124}, {0x69, 133}, {0x70, 112}, {0x7B, 123},
        {0x08, 8},  {0x0D, 13},  {0x10, 1},    {0x11, 2},    {0x12, 3},   {0x13, 6},   {0x1B, 27},  {0x20, 32},
        {0x21, 100}, {0x22, 101}, {0x23, 97},  {0x24, 96},   {0x25, 16},  {0x26, 14},  {0x27, 17},  {0x28, 15},
        {0x2C, 102}, {0x2D, 98},  {0x2E, 99},  {0x6A, 137},  {0x6B, 135}, {0x6D, 136}, {0x6E, 140}, {0x6F, 138},
        {0x90, 134}, {0x91, 103}, {0xBA, 59},  {0xBB, 61},   {0xBC, 44},  {0xBD, 45},  {0xBE, 46},  {0xBF, 47},
        {0xC0, 10},  {0xDB, 91},  {0xDC, 92},  {0xDD, 93},   {0xDE, 39},  {0x14, 0},   {0x5B, 0},   {0x7C, 0},
        {0xDF, 0},   {0xFF, 0},   {0x10000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyToEngineKey(c.virtualKey), c.key) << std::hex << c.virtualKey;
}

TEST_F(WindowProcTest, KeyStateQueriesStayInBounds)
{
    HWND window = OpenWindow();
    SendMessageW(window, WM_KEYDOWN, 0xE9, 0);  // no engine key: only the raw bit
    EXPECT_TRUE(app->IsRawKeyDown(0xE9));
    // 0 stands for "no engine key", so an unmapped press must not mark it as held.
    EXPECT_FALSE(app->IsKeyDown(0));
    for (int32_t outside : {-1, 193, 1000})
        EXPECT_FALSE(app->IsKeyDown(outside));
    // Raw codes run from 0 to 255, so 256 is the first one past the end.
    for (int32_t outside : {-1, 256})
        EXPECT_FALSE(app->IsRawKeyDown(outside));
    SendMessageW(window, WM_KEYDOWN, 0xDE, 0);
    EXPECT_TRUE(app->IsKeyDown(39));
}

} // namespace
