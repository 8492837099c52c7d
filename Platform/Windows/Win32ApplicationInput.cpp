// The Win32 application's mouse capture (raw input with its legacy
// fallback), cursor shapes and clipboard text.
#include "Platform/Windows/Win32Application.h"

#include "Core/Diag/Log.h"
#include "Platform/Windows/Win32WindowProc.h"

#include <cstring>

// Raw mouse input: the generic desktop page's mouse usage.
static constexpr USHORT kUsagePageGeneric = 1;
static constexpr USHORT kUsageMouse = 2;

// Plain capture and relative mode are separate steps, so a window that already holds the mouse can
// still be switched to relative. Passing false doesn't end a relative mode already on;
// ReleaseMouseCapture does that.
bool Win32Application::CaptureMouse(bool relative)
{
    if (!record.window)
        return false;
    if (!(flags & kAppMouseCaptured)) {
        SetCapture(record.window);
        SetMouseCaptured(true);
    }
    if (relative && !(flags & kAppRelativeMouse))
        ApplyMouseCapture();
    return true;
}

// Buttons held when raw input takes the mouse would never see their release.
static void ReleaseHeldMouseButtons()
{
    struct Button {
        int virtualKey;
        DWORD upFlag;
        DWORD data;
    };
    static const Button kButtons[] = {
        {VK_LBUTTON, MOUSEEVENTF_LEFTUP, 0},
        {VK_RBUTTON, MOUSEEVENTF_RIGHTUP, 0},
        {VK_MBUTTON, MOUSEEVENTF_MIDDLEUP, 0},
        {VK_XBUTTON1, MOUSEEVENTF_XUP, XBUTTON1},
    };
    // The high bit of GetAsyncKeyState means the button is down now, so only held buttons get a
    // synthetic release.
    for (const Button& button : kButtons)
        if (GetAsyncKeyState(button.virtualKey) & 0x8000)
            mouse_event(button.upFlag, 0, 0, button.data, 0);
}

// In raw mode a repeated call returns at once. In the legacy fallback each call puts the cursor
// back in the middle of the window.
void Win32Application::ApplyMouseCapture()
{
    if (flags & kAppRawMouse)
        return;
    POINT cursor = {};
    GetCursorPos(&cursor);
    // Saved only on entry: later legacy calls find the cursor near the centre and would overwrite
    // the position that ReleaseMouseCapture restores.
    if (!(flags & kAppRelativeMouse)) {
        savedCursorX = cursor.x;
        savedCursorY = cursor.y;
        flags |= kAppRelativeMouse;
    }
    if (!(flags & kAppRawMouseUnavailable)) {
        ReleaseHeldMouseButtons();
        // RIDEV_CAPTUREMOUSE is valid only together with RIDEV_NOLEGACY and needs a target window.
        RAWINPUTDEVICE device = {kUsagePageGeneric, kUsageMouse, RIDEV_NOLEGACY | RIDEV_CAPTUREMOUSE, record.window};
        if (RegisterRawInputDevices(&device, 1, sizeof(device))) {
            flags |= kAppRawMouse;
            RECT client = {};
            GetClientRect(record.window, &client);
            // ClipCursor wants screen coordinates: an 800 by 600 client area at screen (100, 50)
            // gives the clip (100, 50, 900, 650).
            POINT topLeft = {client.left, client.top};
            POINT bottomRight = {client.right, client.bottom};
            ClientToScreen(record.window, &topLeft);
            ClientToScreen(record.window, &bottomRight);
            RECT clip = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
            ClipCursor(&clip);
            return;
        }
        // Remembered so that later calls skip registration and go straight to centring.
        flags |= kAppRawMouseUnavailable;
        Log::Printf("Can't use raw mouse input, falling back to legacy mode (error = %08x)", unsigned(GetLastError()));
    }
    POINT centre = {width / 2, height / 2};
    ClientToScreen(record.window, &centre);
    if (cursor.x != centre.x || cursor.y != centre.y)
        SetCursorPos(centre.x, centre.y);
}

// Succeeds at once when nothing is held. Relative mode is undone even if ReleaseCapture fails, but
// SetMouseCaptured(false) then isn't called and the result is false.
bool Win32Application::ReleaseMouseCapture()
{
    if (!(flags & (kAppMouseCaptured | kAppRelativeMouse)))
        return true;
    bool released = ReleaseCapture() != 0;
    if (flags & kAppRelativeMouse) {
        flags &= ~uint32_t(kAppRelativeMouse);
        if (flags & kAppRawMouse) {
            // RIDEV_REMOVE requires a null target window, otherwise the call fails.
            RAWINPUTDEVICE device = {kUsagePageGeneric, kUsageMouse, RIDEV_REMOVE, nullptr};
            RegisterRawInputDevices(&device, 1, sizeof(device));
            flags &= ~uint32_t(kAppRawMouse);
        }
        // The clip goes first, because SetCursorPos would otherwise keep the cursor inside it and
        // miss a saved position outside the window.
        ClipCursor(nullptr);
        SetCursorPos(savedCursorX, savedCursorY);
    }
    if (released)
        SetMouseCaptured(false);
    return released;
}

// The system cursor of a shape; null (no cursor) outside 0 to 7.
static HCURSOR ShapeCursor(int32_t shape)
{
    // The order defines the shape numbers, such as 0 for the arrow and 3 for the hand; the range
    // check below must match the table's length.
    static const LPCWSTR kCursors[] = {IDC_ARROW,  IDC_CROSS,  IDC_IBEAM,    IDC_HAND,
                                       IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZENWSE};
    if (shape < 0 || shape > 7)
        return nullptr;
    return LoadCursorW(nullptr, kCursors[shape]);
}

void Win32Application::SetCursorShape(int32_t shape)
{
    if (shape == cursorShape)
        return;
    SetCursor(ShapeCursor(shape));
    cursorShape = shape;
}

// Leaves cursorShape untouched. Shape -1 keeps the current cursor, while another value out of
// range, such as 8, removes it.
void ApplyCursorShape(int32_t shape)
{
    if (shape != -1)
        SetCursor(ShapeCursor(shape));
}

// The system call moves a counter, so calling it only on a change keeps hides and shows balanced.
bool Win32Application::ShowCursor(bool show)
{
    if (show != cursorVisible) {
        ::ShowCursor(show ? 1 : 0);
        cursorVisible = show;
    }
    return true;
}

// Returns an empty string when there is no window, the clipboard can't be opened or it holds no
// Unicode text.
String Win32Application::GetClipboardText()
{
    String text;
    if (!record.window || !OpenClipboard(record.window))
        return text;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    // The clipboard owns this handle, so it is locked and unlocked but never freed here.
    const char16_t* units = data ? static_cast<const char16_t*>(GlobalLock(static_cast<HGLOBAL>(data))) : nullptr;
    if (units) {
        text = String::StringFromWide(units);
        GlobalUnlock(static_cast<HGLOBAL>(data));
    }
    CloseClipboard();
    return text;
}

// Empty text just clears the clipboard and counts as success.
bool Win32Application::SetClipboardText(const String& text)
{
    if (!OpenClipboard(record.window))
        return false;
    if (!EmptyClipboard()) {
        CloseClipboard();
        return false;
    }
    bool stored = true;
    if (!text.IsEmpty()) {
        Array<char16_t> wide;
        const char16_t* units = text.ToWide(wide);
        size_t bytes = size_t(wide.Count()) * sizeof(char16_t);
        // SetClipboardData needs memory allocated as moveable.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        void* memory = block ? GlobalLock(block) : nullptr;
        if (memory) {
            std::memcpy(memory, units, bytes);
            GlobalUnlock(block);
            // On success the system owns the block, so it is freed here only on failure.
            stored = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            if (!stored)
                GlobalFree(block);
        } else {
            if (block)
                GlobalFree(block);
            stored = false;
        }
    }
    CloseClipboard();
    return stored;
}
