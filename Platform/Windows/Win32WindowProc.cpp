// The main window's procedure and the virtual-key table.
#include "Platform/Windows/Win32WindowProc.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/TempArray.h"
#include "Platform/Windows/Win32Application.h"

// Engine keys of the virtual-key codes 0 to 222 (0 = none); the runs of
// digits, letters, numeric pad keys and function keys are filled in code.
static int32_t s_engineKeys[223];

// Fills s_engineKeys once, on the first lookup. The runs and the entry list set disjoint codes, so
// their order does not matter. Codes that neither sets stay 0 from static initialization. The true
// it returns only gives the caller's static something to hold.
static bool FillKeyTable()
{
    struct Entry {
        uint8_t virtualKey;
        uint8_t engineKey;
    };
    static const Entry kEntries[] = {
        {0x08, 8},   {0x09, 9},   {0x0D, 13},  {0x10, 1},   {0x11, 2},   {0x12, 3},   {0x13, 6},
        {0x1B, 27},  {0x20, 32},  {0x21, 100}, {0x22, 101}, {0x23, 97},  {0x24, 96},  {0x25, 16},
        {0x26, 14},  {0x27, 17},  {0x28, 15},  {0x2C, 102}, {0x2D, 98},  {0x2E, 99},  {0x6A, 137},
        {0x6B, 135}, {0x6D, 136}, {0x6E, 140}, {0x6F, 138}, {0x90, 134}, {0x91, 103}, {0xBA, 59},
        {0xBB, 61},  {0xBC, 44},  {0xBD, 45},  {0xBE, 46},  {0xBF, 47},  {0xC0, 10},  {0xDB, 91},
        {0xDC, 92},  {0xDD, 93},  {0xDE, 39},
    };
    for (int32_t i = 0; i < 10; i++) {
        s_engineKeys[0x30 + i] = 48 + i;   // '0' to '9'
        s_engineKeys[0x60 + i] = 124 + i;  // numeric pad 0 to 9
    }
    for (int32_t i = 0; i < 26; i++)
        s_engineKeys[0x41 + i] = 65 + i;  // 'A' to 'Z'
    for (int32_t i = 0; i < 12; i++)
        s_engineKeys[0x70 + i] = 112 + i;  // F1 to F12
    // The highest code in the list is 0xDE (222), the last index of the table. A larger code needs
    // a larger table and a new bound in VirtualKeyToEngineKey.
    for (const Entry& entry : kEntries)
        s_engineKeys[entry.virtualKey] = entry.engineKey;
    return true;
}

int32_t VirtualKeyToEngineKey(uint32_t virtualKey)
{
    // A function-local static is initialized exactly once, so the table is complete before the
    // first read below.
    static bool filled = FillKeyTable();
    (void)filled;
    // The unsigned bound check keeps the index inside the table. For example 0x74 gives 112 + 4 =
    // 116, while 0xE5 (229) gives 0.
    return virtualKey < 223 ? s_engineKeys[virtualKey] : 0;
}

// Both calls get the same event object, so whatever FilterEvent writes into it is what HandleEvent
// sees. The order therefore matters.
static void Dispatch(Win32Application* app, InputEvent& event)
{
    app->FilterEvent(&event);
    app->HandleEvent(&event);
}

static void DispatchMouse(Win32Application* app, int32_t kind, double x, double y)
{
    InputEvent event = MakeInputEvent(kInputMouse);
    event.mouseKind = kind;
    event.x = x;
    event.y = y;
    Dispatch(app, event);
}

static void DispatchButton(Win32Application* app, int32_t button, bool down)
{
    InputEvent event = MakeInputEvent(kInputMouse);
    event.mouseKind = kMouseButton;
    event.button = button;
    event.buttonDown = down;
    Dispatch(app, event);
}

static void DispatchWheel(Win32Application* app, int16_t systemUnits)
{
    InputEvent event = MakeInputEvent(kInputMouse);
    event.mouseKind = kMouseWheel;
    // The sign is kept and fractions are allowed: 120 gives 1.0, -120 gives -1.0, and a
    // fine-grained wheel reporting 30 gives 0.25.
    event.wheelDelta = float(systemUnits / 120.0);  // one notch is 120 units
    Dispatch(app, event);
}

static void DispatchKey(Win32Application* app, WPARAM virtualKey, bool down)
{
    InputEvent event = MakeInputEvent(kInputKeyboard);
    event.keyKind = kKeyPress;
    // A key without an engine code is still dispatched with key 0, and rawKey then tells which one
    // it was.
    event.key = VirtualKeyToEngineKey(uint32_t(virtualKey));
    event.rawKey = int32_t(virtualKey & 0xFFFF);
    event.keyDown = down;
    Dispatch(app, event);
}

// The mouse part of one raw-input packet: motion unless absolute and zero,
// the six button transitions in a fixed order, then the wheel.
static void DispatchRawMouse(Win32Application* app, const uint8_t* mouse)
{
    // The offsets follow the RAWMOUSE layout: flags at 0, button flags at 4, button data at 6,
    // relative X and Y at 12 and 16. The caller has checked that the packet is long enough for
    // them.
    uint16_t mouseFlags = LoadU16(mouse + 0);
    uint16_t buttonFlags = LoadU16(mouse + 4);
    // Wheel movement is signed, so 0xFF88 must be read as -120 and not as 65416.
    int16_t buttonData = int16_t(LoadU16(mouse + 6));
    int32_t lastX = int32_t(LoadU32(mouse + 12));
    int32_t lastY = int32_t(LoadU32(mouse + 16));
    if (!(mouseFlags & MOUSE_MOVE_ABSOLUTE) && (lastX != 0 || lastY != 0))
        DispatchMouse(app, kMouseMotion, lastX, lastY);
    struct Transition {
        uint16_t flag;
        int32_t button;
        bool down;
    };
    static const Transition kTransitions[] = {
        {RI_MOUSE_LEFT_BUTTON_DOWN, 1, true},   {RI_MOUSE_LEFT_BUTTON_UP, 1, false},
        {RI_MOUSE_RIGHT_BUTTON_DOWN, 2, true},  {RI_MOUSE_RIGHT_BUTTON_UP, 2, false},
        {RI_MOUSE_MIDDLE_BUTTON_DOWN, 3, true}, {RI_MOUSE_MIDDLE_BUTTON_UP, 3, false},
    };
    // One packet can carry several transitions, so every flag is tested. If a press and a release
    // of the same button are both set, the press goes out first.
    for (const Transition& t : kTransitions)
        if (buttonFlags & t.flag)
            DispatchButton(app, t.button, t.down);
    if (buttonFlags & RI_MOUSE_WHEEL)
        DispatchWheel(app, buttonData);
}

// Reads the packet in two calls, first for its size and then for its bytes, and passes on mouse
// packets only. Any failure drops the packet silently. The window procedure still hands WM_INPUT
// to default processing afterwards, where the system does its cleanup.
static void HandleRawInput(Win32Application* app, LPARAM lParam)
{
    ProfileScope scope(2, "GameWindowProc [WM_INPUT]");
    HRAWINPUT input = reinterpret_cast<HRAWINPUT>(lParam);
    UINT size = 0;
    // With a null buffer the call returns 0 on success and stores the needed size.
    if (GetRawInputData(input, RID_INPUT, nullptr, &size, kRawInputHeaderSize) != 0 || size == 0)
        return;
    TempArray<uint8_t> data;
    data.Resize(int32_t(size));
    UINT read;
    {
        ProfileScope readScope(2, "GameWindowProc GetRawInputData");
        read = GetRawInputData(input, RID_INPUT, data.Data(), &size, kRawInputHeaderSize);
    }
    // A failed read returns UINT(-1), which differs from size, so this test catches errors and
    // short reads alike. The second test guards the fixed offsets that DispatchRawMouse reads.
    if (read != size || size < kRawInputHeaderSize + kRawMouseSize)
        return;
    if (LoadU32(data.Data()) == RIM_TYPEMOUSE)
        DispatchRawMouse(app, data.Data() + kRawInputHeaderSize);
}

// Collects the names before DragFinish, because the drop handle may not be used after it. The
// application is called last, even when no name could be read.
static void HandleDroppedFiles(Win32Application* app, HDROP drop)
{
    Array<String> names;
    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; i++) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        Array<char16_t> buffer;
        // The reported length leaves out the terminating zero, which the copy also writes. A
        // 5-unit name needs a buffer of 6.
        buffer.Resize(int32_t(length) + 1);
        // A name that cannot be read returns 0 and is skipped, so the list can be shorter than
        // count.
        if (DragQueryFileW(drop, i, buffer.Data(), length + 1) != 0)
            names.Add(String::StringFromWideRange(buffer.Data(), buffer.Data() + length));
    }
    DragFinish(drop);
    app->OnFilesDropped(names);
}

static void HandleActivate(Win32Application* app, HWND window, WPARAM wParam)
{
    WORD state = LOWORD(wParam);
    // A minimized window can be activated too. The application is then not told it is active,
    // though the window still takes the focus below.
    if ((state == WA_ACTIVE || state == WA_CLICKACTIVE) && !IsIconic(window))
        app->SetActive(true);
    if (state == WA_INACTIVE)
        app->SetActive(false);
    else
        SetFocus(window);
}

// Mouse messages that raw input replaces; true when the message was one.
static bool HandleLegacyMouse(Win32Application* app, UINT message, WPARAM wParam, LPARAM lParam)
{
    // With raw input on, the messages below are swallowed but not dispatched. Otherwise each
    // movement or click would arrive twice, once here and once through WM_INPUT.
    bool raw = (app->flags & kAppRawMouse) != 0;
    switch (message) {
    case WM_MOUSEMOVE:
        // The coordinates are signed 16-bit values. With the mouse captured, a pointer 5 pixels
        // left of the client area arrives as 0xFFFB and must become -5.
        if (!raw)
            DispatchMouse(app, kMousePosition, int16_t(LOWORD(uint64_t(lParam))), int16_t(HIWORD(uint64_t(lParam))));
        return true;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: {
        if (raw)
            return true;
        // Relies on the message numbers rising from left to right to middle button, with each
        // button's up message after its down message.
        int32_t button = message <= WM_LBUTTONUP ? 1 : message <= WM_RBUTTONUP ? 2 : 3;
        bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
        DispatchButton(app, button, down);
        return true;
    }
    case WM_MOUSEWHEEL:
        if (!raw)
            DispatchWheel(app, int16_t(HIWORD(wParam)));
        return true;
    default:
        return false;
    }
}

LRESULT GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ProfileScope scope(2, "GameWindowProc");
    Win32Application* app = static_cast<Win32Application*>(GameApplication::GetInstance());
    // Messages can arrive while no application object exists, and these get default processing
    // only.
    if (!app)
        return DefWindowProcW(window, message, wParam, lParam);
    // Runs before the switch, so mouse messages it claims never reach default processing.
    if (HandleLegacyMouse(app, message, wParam, lParam))
        return 0;
    switch (message) {
    case WM_DESTROY:
        // The main-thread work is flushed before OnShutdown. PostQuitMessage comes last and makes
        // the message pump deliver WM_QUIT.
        app->FlushMainThreadWork();
        app->OnShutdown();
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        // A minimized window reports a client area of no use as a size, so the application keeps
        // its previous one.
        if (wParam != SIZE_MINIMIZED) {
            RECT client = {};
            GetClientRect(window, &client);
            app->SetSize(client.right - client.left, client.bottom - client.top);
        }
        return 0;
    case WM_ACTIVATE:
        HandleActivate(app, window, wParam);
        return 0;
    case WM_PAINT:
        app->PaintWindow(window);
        return 0;
    case WM_CLOSE:
        // Breaking out leads to default processing, which destroys the window and so brings
        // WM_DESTROY. Returning 0 keeps the window open.
        if (app->CanQuit())
            break;
        return 0;
    case WM_ERASEBKGND:
        // Nonzero tells the system that the background is done, so it does not fill it before
        // painting.
        return 1;
    case WM_SETCURSOR:
        // Over the frame and caption, default processing picks the cursor, such as the resize
        // arrows.
        if (LOWORD(uint64_t(lParam)) != HTCLIENT)
            break;
        ApplyCursorShape(app->cursorShape);
        return 1;
    case WM_MOUSEACTIVATE:
        // A click that activates the window is not delivered as a button event.
        return (app->savedFlags & kAppFullscreen) || LOWORD(uint64_t(lParam)) == HTCLIENT ? MA_ACTIVATEANDEAT
                                                                                          : MA_ACTIVATE;
    case WM_WINDOWPOSCHANGING:
        // Without default processing the system does not apply its minimum and maximum track
        // sizes, so the requested size stands.
        return 0;
    case WM_COPYDATA: {
        const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Other programs can send WM_COPYDATA as well, so only data with the agreed tag and a
        // non-null pointer is passed on. The data belongs to the sender and is valid only during
        // this call.
        if (!data || data->dwData != kInstanceMessageTag || !data->lpData)
            break;
        app->OnCopyData(data);
        return 1;
    }
    case WM_NCMOUSEMOVE:
        // The position that marks the pointer as outside the client area.
        if (!(app->flags & kAppRawMouse))
            DispatchMouse(app, kMousePosition, -2147483648.0, -2147483648.0);
        break;
    case WM_INPUT:
        HandleRawInput(app, lParam);
        break;
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
        // System keys are not given to default processing, so Alt+F4 arrives as key events and is
        // not turned into a close command.
        DispatchKey(app, wParam, true);
        return 0;
    case WM_KEYUP: case WM_SYSKEYUP:
        DispatchKey(app, wParam, false);
        return 0;
    case WM_CHAR: {
        InputEvent event = MakeInputEvent(kInputKeyboard);
        event.keyKind = kKeyChar;
        event.charCode = int32_t(wParam);
        Dispatch(app, event);
        return 0;
    }
    case WM_SYSCOMMAND:
        // The keyboard-invoked window menu (Alt alone) would stop the frame loop.
        if ((wParam & 0xFFF0) == SC_KEYMENU && (lParam >> 16) <= 0)
            return 0;
        break;
    case WM_MOUSEHWHEEL:
        return 0;
    case WM_CAPTURECHANGED:
        // The capture is already gone when this message arrives, so the application only has to
        // bring its own state in line.
        app->SetMouseCaptured(false);
        return 0;
    case WM_DROPFILES:
        HandleDroppedFiles(app, reinterpret_cast<HDROP>(wParam));
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
