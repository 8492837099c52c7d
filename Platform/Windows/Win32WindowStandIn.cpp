// The windows, message queue, input devices and clipboard behind the Win32
// stand-in.
#include "Platform/Windows/Win32WindowStandIn.h"

#include "Core/Base/ByteOrder.h"
#include "Platform/Windows/Win32GdiStandIn.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace {

// What NewWindow needs of a registered class. ANSI and wide registrations share the one table,
// keyed by the widened name.
struct WindowClass {
    UINT style;
    WNDPROC procedure;
};

// The state of one window. Its procedure is a copy taken from the class at creation, so
// unregistering the class leaves existing windows working.
struct Window {
    std::u16string className;
    std::u16string title;
    DWORD style;
    // The outer rectangle, frame included. The client size is derived from it and the style by
    // ClientSize.
    RECT rect;  // screen coordinates
    WNDPROC procedure;
    bool minimized;
    bool acceptsFiles;
    // The last command given to ShowWindow or SetWindowPlacement, 0 until then.
    int32_t lastShow;
    // Comparing against these lets NotifySize send WM_SIZE only on a real change.
    LONG clientWidth, clientHeight;  // as last reported by WM_SIZE
    RECT update;                     // client coordinates, empty when none
};

// One mouse packet as a test described it. GetRawInputData turns it into bytes at the offsets of
// the real layout.
struct RawPacket {
    USHORT flags, buttonFlags;
    int16_t buttonData;
    LONG lastX, lastY;
    // Makes the read report 8 bytes fewer than the size query promised, to exercise the caller's
    // short-read path.
    bool truncate;
};

// One set of dropped files. Reading the name at failIndex fails while its length query still
// works; an index outside the list, such as -1, makes none fail.
struct Drop {
    std::vector<std::u16string> names;
    int32_t failIndex;
    bool finished;
};

std::map<std::u16string, WindowClass> s_classes;
// Class names for which creating a window or unregistering the class is made to fail.
std::set<std::u16string> s_failCreate, s_failUnregister;
std::map<uintptr_t, Window> s_windows;
// This and the other handle counters go on rising across Reset, so a handle left from an earlier
// test never names a new object.
uintptr_t s_nextWindow = 0x100;
HWND s_foreground, s_focus, s_capture;
int32_t s_defaultProcessing;

// Messages waiting to be taken. s_posted records the same posts but keeps them after they are
// taken, so tests can look at them later.
std::deque<MSG> s_queue;
std::vector<Win32WindowStandIn::PostedMessage> s_posted;
bool s_quitPosted;
int s_quitCode;
std::function<void()> s_idleHook;

DWORD s_lastError;
std::u16string s_commandLine;
std::map<int, bool> s_asyncKeys;
std::vector<std::pair<DWORD, DWORD>> s_mouseEvents;
std::map<uintptr_t, RawPacket> s_rawPackets;
uintptr_t s_nextRaw = 0x1000;
// The error that registration is to fail with, 0 for success.
DWORD s_rawFailure;
std::vector<RAWINPUTDEVICE> s_rawRegistrations;
POINT s_cursor;
bool s_clipped;
RECT s_clip;
HCURSOR s_cursorShape;
int32_t s_cursorCount;

// The blocks of global memory by handle. Map nodes do not move, so a pointer from GlobalLock stays
// valid while other blocks come and go.
std::map<uintptr_t, std::vector<uint8_t>> s_globals;
uintptr_t s_nextGlobal = 0x10000;
bool s_failGlobalAlloc;
// The block the clipboard owns, null when it holds no text. Its bytes live in s_globals like those
// of other blocks.
HGLOBAL s_clipboardBlock;
bool s_failClipboardOpen, s_failClipboardEmpty;
int32_t s_clipboardOpen;

std::map<uintptr_t, Drop> s_drops;
uintptr_t s_nextDrop = 0x20000;

// Lies below the first window handle, 0x100, and has no entry in s_windows, so Find returns null
// for it.
constexpr uintptr_t kDesktopWindow = 0x10;

HWND ToHandle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// The pointer stays valid until the window is erased. Any message sent may destroy the window, so
// callers should look it up again after sending rather than keep the pointer.
Window* Find(HWND window)
{
    auto found = s_windows.find(reinterpret_cast<uintptr_t>(window));
    return found == s_windows.end() ? nullptr : &found->second;
}

// The frame thickness on each side for a style, with fixed values so that results do not depend on
// a system theme. Caption plus thick frame gives 7 left, right and bottom, and 27 on top.
RECT FrameInsets(DWORD style)
{
    if (style & WS_POPUP)
        return RECT{0, 0, 0, 0};
    LONG side = 0, top = 0;
    // WS_CAPTION is made of two bits, one of which is also WS_BORDER, so both must be set to count
    // as a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        side = 3;
        top = 23;
    }
    if (style & WS_THICKFRAME) {
        side += 4;
        top += 4;
    }
    return RECT{side, top, side, side};
}

// The client size is the outer size less the frame, and never negative. An 814 by 634 window with
// caption and thick frame has 814 - 14 = 800 by 634 - 34 = 600.
void ClientSize(const Window& w, LONG* width, LONG* height)
{
    RECT insets = FrameInsets(w.style);
    *width = std::max<LONG>(0, w.rect.right - w.rect.left - insets.left - insets.right);
    *height = std::max<LONG>(0, w.rect.bottom - w.rect.top - insets.top - insets.bottom);
}

// The system tells a window of every change of its client size.
void NotifySize(HWND handle)
{
    Window* w = Find(handle);
    if (!w)
        return;
    LONG width, height;
    ClientSize(*w, &width, &height);
    // The drawing surface is updated before WM_SIZE goes out, so a procedure that draws in
    // response already has the new size.
    Win32GdiStandIn::SetWindowSurfaceSize(handle, width, height);
    if (width == w->clientWidth && height == w->clientHeight)
        return;
    // Stored before sending, so a procedure that positions the window again from within WM_SIZE
    // does not get the same size reported once more.
    w->clientWidth = width;
    w->clientHeight = height;
    // While minimized the new size is only recorded. ShowWindow reports it when the window is
    // restored.
    if (!w->minimized)
        SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

std::u16string Widen(const char* text)
{
    std::u16string wide;
    // The cast through uint8_t stops sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9. Null
    // text gives an empty string.
    for (; text && *text; text++)
        wide.push_back(char16_t(uint8_t(*text)));
    return wide;
}

// Moves the foreground to a window, telling the old one before the new one. Nothing is sent if the
// window already has it.
void Activate(HWND handle, WORD how)
{
    if (s_foreground == handle)
        return;
    HWND previous = s_foreground;
    // Set before the messages, so a procedure that asks for the same activation again returns at
    // once instead of recursing.
    s_foreground = handle;
    if (Find(previous))
        SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, 0);
    // Looked up only now, because the message to the previous window may have destroyed this one.
    // The high word of wParam is nonzero for a minimized window.
    if (Window* w = Find(handle))
        SendMessageW(handle, WM_ACTIVATE, WPARAM(how) | (w->minimized ? 0x10000 : 0), 0);
}

// Copies the bytes into a new block. The handle is a plain number, so the bytes can be reached
// only through GlobalLock or FindGlobal.
HGLOBAL NewGlobal(const void* bytes, size_t count)
{
    HGLOBAL block = reinterpret_cast<HGLOBAL>(s_nextGlobal++);
    std::vector<uint8_t>& data = s_globals[reinterpret_cast<uintptr_t>(block)];
    data.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return block;
}

std::vector<uint8_t>* FindGlobal(HGLOBAL block)
{
    auto found = s_globals.find(reinterpret_cast<uintptr_t>(block));
    return found == s_globals.end() ? nullptr : &found->second;
}

// Frees the text block as its owner. It does nothing when the clipboard is empty.
void DropClipboardBlock()
{
    if (s_clipboardBlock)
        s_globals.erase(reinterpret_cast<uintptr_t>(s_clipboardBlock));
    s_clipboardBlock = nullptr;
}

} // namespace

// kernel32 -------------------------------------------------------------------

DWORD GetLastError() { return s_lastError; }
void SetLastError(DWORD error) { s_lastError = error; }
HMODULE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HMODULE>(uintptr_t(0x400000)); }
// Points into s_commandLine, so the result holds only until SetCommandLine or Reset changes the
// string.
LPWSTR GetCommandLineW() { return s_commandLine.data(); }

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes)
{
    if (s_failGlobalAlloc)
        return nullptr;
    // The memory is zeroed whatever flags the caller passes.
    std::vector<uint8_t> zeros(bytes);
    return NewGlobal(zeros.data(), zeros.size());
}

// Returns the address of the block's bytes, or null for a handle that names no live block. No lock
// count is kept.
void* GlobalLock(HGLOBAL memory)
{
    std::vector<uint8_t>* data = FindGlobal(memory);
    return data ? data->data() : nullptr;
}

BOOL GlobalUnlock(HGLOBAL memory) { return FindGlobal(memory) ? 1 : 0; }

HGLOBAL GlobalFree(HGLOBAL memory)
{
    // As in Win32, null means success and getting the handle back means failure, here for a handle
    // that is unknown or already freed.
    return s_globals.erase(reinterpret_cast<uintptr_t>(memory)) ? nullptr : memory;
}

// Classes and windows ------------------------------------------------------------

static ATOM AddClass(const std::u16string& name, UINT style, WNDPROC procedure)
{
    // A name can be registered once. A second attempt fails with 0 and leaves the first
    // registration as it was.
    if (name.empty() || s_classes.count(name)) {
        SetLastError(1410);
        return 0;
    }
    s_classes[name] = WindowClass{style, procedure};
    return ATOM(s_classes.size());
}

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The caller must fill in cbSize, as the real call demands.
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName)
        return 0;
    return AddClass(windowClass->lpszClassName, windowClass->style, windowClass->lpfnWndProc);
}

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName)
        return 0;
    // Widening the name lets a class registered here also be found by the wide calls, and the
    // other way round.
    return AddClass(Widen(windowClass->lpszClassName), windowClass->style, windowClass->lpfnWndProc);
}

static BOOL RemoveClass(const std::u16string& name)
{
    // Checked before erasing, so a forced failure leaves the class registered. Windows that still
    // use the class are not looked for.
    if (s_failUnregister.count(name))
        return 0;
    return s_classes.erase(name) ? 1 : 0;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) { return className ? RemoveClass(className) : 0; }
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) { return className ? RemoveClass(Widen(className)) : 0; }

static HWND NewWindow(const std::u16string& className, const std::u16string& title, DWORD style, int x, int y,
                      int width, int height)
{
    auto found = s_classes.find(className);
    // A class set to fail gives the same result and error as one that was never registered.
    if (found == s_classes.end() || s_failCreate.count(className)) {
        SetLastError(1407);
        return nullptr;
    }
    HWND handle = ToHandle(s_nextWindow++);
    Window w = {};
    w.className = className;
    w.title = title;
    w.style = style;
    w.rect = RECT{x, y, x + width, y + height};
    w.procedure = found->second.procedure;
    // Recording the size now means creation sends no WM_SIZE, and the first comes with the first
    // change of the client size.
    ClientSize(w, &w.clientWidth, &w.clientHeight);
    s_windows[reinterpret_cast<uintptr_t>(handle)] = w;
    Win32GdiStandIn::SetWindowSurfaceSize(handle, w.clientWidth, w.clientHeight);
    // The window must be in the table and have its surface by now, since SendMessageW finds the
    // procedure through the handle and WM_CREATE may use both. The answer to WM_CREATE is ignored.
    SendMessageW(handle, WM_CREATE, 0, 0);
    return handle;
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND, HMENU, HINSTANCE, void*)
{
    if (!className)
        return nullptr;
    return NewWindow(className, title ? title : u"", style, x, y, width, height);
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND, HMENU, HINSTANCE, void*)
{
    if (!className)
        return nullptr;
    return NewWindow(Widen(className), Widen(title), style, x, y, width, height);
}

BOOL DestroyWindow(HWND window)
{
    if (!Find(window))
        return 0;
    // Sent while the window is still in the table, so the procedure can still query it. Messages
    // already queued for the window stay there and do nothing when dispatched.
    SendMessageW(window, WM_DESTROY, 0, 0);
    // Releasing the capture sends WM_CAPTURECHANGED to this window, so it has to happen before the
    // entry is erased.
    if (s_capture == window)
        ReleaseCapture();
    Win32GdiStandIn::ForgetWindow(window);
    s_windows.erase(reinterpret_cast<uintptr_t>(window));
    if (s_foreground == window)
        s_foreground = nullptr;
    if (s_focus == window)
        s_focus = nullptr;
    return 1;
}

// Counts each use, so tests can tell whether a procedure handled a message itself or passed it on.
// Messages not listed just return 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM)
{
    s_defaultProcessing++;
    switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    // Without this the update area would stay and TakeMessage would produce WM_PAINT for the
    // window again and again.
    case WM_PAINT: ValidateRect(window, nullptr); return 0;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    default: return 0;
    }
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Goes through the wide version, so a call still counts once.
    return DefWindowProcW(window, message, wParam, lParam);
}

// Returns whether the window was visible before the call, not whether the call worked.
BOOL ShowWindow(HWND window, int command)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    BOOL wasVisible = (w->style & WS_VISIBLE) ? 1 : 0;
    w->lastShow = command;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
        // Only the change to minimized sends WM_SIZE; repeating the command does not. The flag is
        // set first, so IsIconic is already right inside the handler.
        if (!w->minimized) {
            w->minimized = true;
            SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        return wasVisible;
    }
    w->style |= WS_VISIBLE;
    if (w->minimized) {
        w->minimized = false;
        // Reports the recorded client size, including a change that NotifySize held back while the
        // window was minimized.
        SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->clientWidth, w->clientHeight));
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    // The paint message goes straight to the procedure, ahead of anything queued, and only if
    // there is something to paint.
    if (!IsEmpty(w->update))
        SendMessageW(window, WM_PAINT, 0, 0);
    return 1;
}

BOOL SetForegroundWindow(HWND window)
{
    if (!Find(window))
        return 0;
    Activate(window, WA_ACTIVE);
    return 1;
}

HWND SetFocus(HWND window)
{
    HWND previous = s_focus;
    // Only records the handle, sending no focus messages.
    s_focus = window;
    return previous;
}

BOOL IsIconic(HWND window)
{
    Window* w = Find(window);
    return w && w->minimized ? 1 : 0;
}

HWND GetDesktopWindow() { return ToHandle(kDesktopWindow); }

BOOL GetClientRect(HWND window, RECT* rect)
{
    Window* w = Find(window);
    if (!w || !rect)
        return 0;
    LONG width, height;
    // Computed from the current rectangle and style, so a style change shows here even before
    // NotifySize has reported it.
    ClientSize(*w, &width, &height);
    *rect = RECT{0, 0, width, height};
    return 1;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (!rect)
        return 0;
    // The desktop has no table entry; its size comes from the GDI side.
    if (window == GetDesktopWindow()) {
        int32_t width, height;
        Win32GdiStandIn::GetDesktopSize(&width, &height);
        *rect = RECT{0, 0, width, height};
        return 1;
    }
    Window* w = Find(window);
    if (!w)
        return 0;
    *rect = w->rect;
    return 1;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    // The move keeps the size, and the resize below then works from the new corner. Moving {10,
    // 20, 110, 70} to (30, 40) gives {30, 40, 130, 90}, and a size of 200 by 100 then gives {30,
    // 40, 230, 140}.
    if (!(flags & SWP_NOMOVE)) {
        LONG oldWidth = w->rect.right - w->rect.left, oldHeight = w->rect.bottom - w->rect.top;
        w->rect = RECT{x, y, x + oldWidth, y + oldHeight};
    }
    if (!(flags & SWP_NOSIZE)) {
        w->rect.right = w->rect.left + width;
        w->rect.bottom = w->rect.top + height;
    }
    // Called even when both flags leave the rectangle alone, because an earlier style change may
    // have altered the client size. A pure move sends nothing.
    NotifySize(window);
    return 1;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

LONG GetWindowLongW(HWND window, int index)
{
    Window* w = Find(window);
    return w && index == GWL_STYLE ? LONG(w->style) : 0;
}

LONG SetWindowLongW(HWND window, int index, LONG value)
{
    Window* w = Find(window);
    if (!w || index != GWL_STYLE)
        return 0;
    LONG previous = LONG(w->style);
    // Changes the frame and thus the client size, but WM_SIZE waits for the next SetWindowPos. The
    // old style is returned, so 0 can mean failure or an old style of 0.
    w->style = DWORD(value);
    return previous;
}

// The reverse of ClientSize, using the same insets. With caption and thick frame {0, 0, 800, 600}
// becomes {-7, -27, 807, 607}, whose client area is 800 by 600 again.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL)
{
    if (!rect)
        return 0;
    RECT insets = FrameInsets(style);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return 1;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    Window* w = Find(window);
    if (!w || !placement)
        return 0;
    placement->flags = 0;
    placement->showCmd = w->minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    placement->rcNormalPosition = w->rect;
    return 1;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement)
{
    Window* w = Find(window);
    // The caller must have filled in length, otherwise the call fails and nothing is recorded.
    if (!w || !placement || placement->length != sizeof(WINDOWPLACEMENT))
        return 0;
    w->lastShow = int32_t(placement->showCmd);
    return 1;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    Window* w = Find(window);
    if (!w || !point)
        return 0;
    // The client origin lies inside the frame. For a window at (100, 50) with caption and thick
    // frame, client point (0, 0) becomes (107, 77).
    RECT insets = FrameInsets(w->style);
    point->x += w->rect.left + insets.left;
    point->y += w->rect.top + insets.top;
    return 1;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    // A null rectangle means the whole client area, at the size last reported to the window.
    RECT add = rect ? *rect : RECT{0, 0, w->clientWidth, w->clientHeight};
    if (IsEmpty(add))
        return 1;
    if (IsEmpty(w->update)) {
        w->update = add;
    } else {
        // One rectangle stands for the whole area, so it grows to enclose both. {0, 0, 10, 10} and
        // {20, 20, 30, 30} give {0, 0, 30, 30}.
        w->update.left = std::min(w->update.left, add.left);
        w->update.top = std::min(w->update.top, add.top);
        w->update.right = std::max(w->update.right, add.right);
        w->update.bottom = std::max(w->update.bottom, add.bottom);
    }
    return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    const RECT& u = w->update;
    // The area is cleared only when the given rectangle covers all of it. A partial cover leaves
    // it unchanged, since one rectangle cannot hold what would remain.
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom))
        w->update = RECT{};
    return 1;
}

// Messages -----------------------------------------------------------------------

static bool TakeMessage(MSG* message)
{
    *message = MSG{};
    // Posted messages come first, then the quit message, then painting, which follows the priority
    // of the real queue.
    if (!s_queue.empty()) {
        *message = s_queue.front();
        s_queue.pop_front();
        return true;
    }
    if (s_quitPosted) {
        // Clearing the flag makes WM_QUIT arrive once per PostQuitMessage, and only after the
        // posted messages are used up.
        s_quitPosted = false;
        message->message = WM_QUIT;
        message->wParam = WPARAM(s_quitCode);
        return true;
    }
    // Paint messages are made up on demand and never stored. The same window is chosen each time
    // until its area is validated, with lower handles first.
    for (auto& [id, w] : s_windows) {
        if (!IsEmpty(w.update)) {
            message->hwnd = ToHandle(id);
            message->message = WM_PAINT;
            return true;
        }
    }
    return false;
}

// The filter and remove arguments are ignored, so a message returned here is always taken off the
// queue.
BOOL PeekMessageW(MSG* message, HWND, UINT, UINT, UINT)
{
    if (TakeMessage(message))
        return 1;
    if (s_idleHook) {
        // A copy runs, so the hook can replace or clear itself through SetIdleHook while it is
        // running. Changes to values captured by copy are lost between calls; captured references
        // work.
        std::function<void()> hook = s_idleHook;
        hook();
        // One more try picks up what the hook posted. The hook is not run a second time if there
        // is still nothing.
        return TakeMessage(message) ? 1 : 0;
    }
    return 0;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageW(const MSG* message)
{
    return message ? SendMessageW(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!Find(window))
        return 0;
    // The message carries the cursor position at the time of posting, not of taking.
    s_queue.push_back(MSG{window, message, wParam, lParam, 0, s_cursor});
    s_posted.push_back(Win32WindowStandIn::PostedMessage{window, message, wParam, lParam});
    return 1;
}

// Calls the procedure directly on the caller's stack, past the queue. Unknown windows answer 0, as
// happens with WM_QUIT, which has no window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(window);
    if (!w || !w->procedure)
        return 0;
    return w->procedure(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode)
{
    // Held as a flag and not queued, so calling twice before it is taken gives a single WM_QUIT
    // with the later exit code.
    s_quitPosted = true;
    s_quitCode = exitCode;
}

// Mouse, cursor and keyboard ---------------------------------------------------------

HWND SetCapture(HWND window)
{
    HWND previous = s_capture;
    s_capture = window;
    return previous;
}

BOOL ReleaseCapture()
{
    HWND previous = s_capture;
    // Cleared before the message, so a handler that releases the capture again finds none and the
    // calls do not recurse.
    s_capture = nullptr;
    if (previous)
        SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
    return 1;
}

HWND GetCapture() { return s_capture; }

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return 0;
    *point = s_cursor;
    return 1;
}

BOOL SetCursorPos(int x, int y)
{
    s_cursor = POINT{x, y};
    return 1;
}

BOOL ClipCursor(const RECT* rect)
{
    // A null rectangle frees the cursor. The separate flag tells that apart from clipping to an
    // empty rectangle.
    s_clipped = rect != nullptr;
    s_clip = rect ? *rect : RECT{};
    return 1;
}

// The name pointer itself serves as the handle, so tests can compare CurrentCursor with the
// identifier the code asked for.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) { return reinterpret_cast<HCURSOR>(const_cast<WCHAR*>(name)); }

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR previous = s_cursorShape;
    s_cursorShape = cursor;
    return previous;
}

int ShowCursor(BOOL show)
{
    s_cursorCount += show ? 1 : -1;
    return s_cursorCount;
}

SHORT GetAsyncKeyState(int virtualKey)
{
    auto found = s_asyncKeys.find(virtualKey);
    // The top bit marks a key held down, which makes the SHORT negative. Keys never set count as
    // up.
    return found != s_asyncKeys.end() && found->second ? SHORT(0x8000) : 0;
}

// Records the call and applies button releases to the key state, so code that polls
// GetAsyncKeyState after injecting a release sees the button up.
void mouse_event(DWORD flags, DWORD, DWORD, DWORD data, uint64_t)
{
    s_mouseEvents.emplace_back(flags, data);
    if (flags & MOUSEEVENTF_LEFTUP)
        s_asyncKeys[VK_LBUTTON] = false;
    if (flags & MOUSEEVENTF_RIGHTUP)
        s_asyncKeys[VK_RBUTTON] = false;
    if (flags & MOUSEEVENTF_MIDDLEUP)
        s_asyncKeys[VK_MBUTTON] = false;
    if ((flags & MOUSEEVENTF_XUP) && data == XBUTTON1)
        s_asyncKeys[VK_XBUTTON1] = false;
}

BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size)
{
    if (!devices || size != sizeof(RAWINPUTDEVICE)) {
        SetLastError(87);
        return 0;
    }
    // A forced failure records none of the devices.
    if (s_rawFailure) {
        SetLastError(s_rawFailure);
        return 0;
    }
    s_rawRegistrations.insert(s_rawRegistrations.end(), devices, devices + count);
    return 1;
}

UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize)
{
    constexpr UINT kPacketSize = kRawInputHeaderSize + kRawMouseSize;
    auto found = s_rawPackets.find(reinterpret_cast<uintptr_t>(input));
    if (found == s_rawPackets.end() || command != RID_INPUT || headerSize != kRawInputHeaderSize || !size)
        return UINT(-1);
    // The size query. It leaves the packet in place, as the read does too, so one handle can be
    // read repeatedly.
    if (!data) {
        *size = kPacketSize;
        return 0;
    }
    if (*size < kPacketSize)
        return UINT(-1);
    const RawPacket& packet = found->second;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    // Fields not stored below must read as zero, not as whatever the caller's buffer held.
    std::fill(bytes, bytes + kPacketSize, uint8_t(0));
    StoreU32(bytes + 0, RIM_TYPEMOUSE);
    StoreU32(bytes + 4, kPacketSize);
    uint8_t* mouse = bytes + kRawInputHeaderSize;
    StoreU16(mouse + 0, packet.flags);
    StoreU16(mouse + 4, packet.buttonFlags);
    StoreU16(mouse + 6, uint16_t(packet.buttonData));
    StoreU32(mouse + 12, uint32_t(packet.lastX));
    StoreU32(mouse + 16, uint32_t(packet.lastY));
    return packet.truncate ? kPacketSize - 8 : kPacketSize;
}

// Clipboard ----------------------------------------------------------------------

BOOL OpenClipboard(HWND)
{
    if (s_failClipboardOpen)
        return 0;
    // A count rather than a flag, so tests can see an open without its matching close.
    s_clipboardOpen++;
    return 1;
}

BOOL CloseClipboard()
{
    if (s_clipboardOpen == 0)
        return 0;
    s_clipboardOpen--;
    return 1;
}

BOOL EmptyClipboard()
{
    // Only an open clipboard can be emptied, and a forced failure leaves the old text in place.
    if (s_clipboardOpen == 0 || s_failClipboardEmpty)
        return 0;
    DropClipboardBlock();
    return 1;
}

HANDLE GetClipboardData(UINT format)
{
    if (s_clipboardOpen == 0 || format != CF_UNICODETEXT)
        return nullptr;
    // The block still belongs to the clipboard, so the caller may read it but must not free it.
    return s_clipboardBlock;
}

HANDLE SetClipboardData(UINT format, HANDLE memory)
{
    HGLOBAL block = static_cast<HGLOBAL>(memory);
    // On failure the caller still owns the block and has to free it. On success the clipboard owns
    // it and frees it when emptied.
    if (s_clipboardOpen == 0 || format != CF_UNICODETEXT || !FindGlobal(block))
        return nullptr;
    DropClipboardBlock();
    s_clipboardBlock = block;
    return memory;
}

// Dropped files ------------------------------------------------------------------

void DragAcceptFiles(HWND window, BOOL accept)
{
    if (Window* w = Find(window))
        w->acceptsFiles = accept != 0;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR name, UINT size)
{
    auto found = s_drops.find(reinterpret_cast<uintptr_t>(drop));
    if (found == s_drops.end())
        return 0;
    const Drop& d = found->second;
    if (index == 0xFFFFFFFF)
        return UINT(d.names.size());
    if (index >= d.names.size())
        return 0;
    const std::u16string& text = d.names[index];
    // A null buffer asks for the length, without the terminating zero.
    if (!name)
        return UINT(text.size());
    // Comes after the length query, so a caller meets the failure only when it reads the name.
    if (int32_t(index) == d.failIndex || size == 0)
        return 0;
    // Room is kept for the terminator. With size 3 the name "abc" is stored as "ab" and 2 is
    // returned.
    UINT count = std::min<UINT>(UINT(text.size()), size - 1);
    std::copy(text.begin(), text.begin() + count, name);
    name[count] = 0;
    return count;
}

void DragFinish(HDROP drop)
{
    auto found = s_drops.find(reinterpret_cast<uintptr_t>(drop));
    // The entry is kept and only marked, so DropFinished can check that the caller finished it.
    if (found != s_drops.end())
        found->second.finished = true;
}

// Test side ----------------------------------------------------------------------

namespace Win32WindowStandIn {

// Empties all state directly, without sending messages to the windows it removes, so no procedure
// runs during a reset.
void Reset()
{
    s_classes.clear();
    s_failCreate.clear();
    s_failUnregister.clear();
    s_windows.clear();
    s_foreground = s_focus = s_capture = nullptr;
    s_defaultProcessing = 0;
    s_queue.clear();
    s_posted.clear();
    s_quitPosted = false;
    s_quitCode = 0;
    s_idleHook = nullptr;
    s_lastError = 0;
    s_commandLine.clear();
    s_asyncKeys.clear();
    s_mouseEvents.clear();
    s_rawPackets.clear();
    s_rawFailure = 0;
    s_rawRegistrations.clear();
    s_cursor = POINT{};
    s_clipped = false;
    s_clip = RECT{};
    s_cursorShape = nullptr;
    s_cursorCount = 0;
    s_globals.clear();
    s_failGlobalAlloc = false;
    s_clipboardBlock = nullptr;
    s_failClipboardOpen = s_failClipboardEmpty = false;
    s_clipboardOpen = 0;
    s_drops.clear();
}

HWND FindWindowOfClass(const std::u16string& className)
{
    // Handles rise with each creation, so the oldest living window of the class is found.
    for (auto& [id, w] : s_windows)
        if (w.className == className)
            return ToHandle(id);
    return nullptr;
}

bool IsWindow(HWND window) { return Find(window) != nullptr; }
int32_t WindowCount() { return int32_t(s_windows.size()); }

DWORD WindowStyle(HWND window)
{
    Window* w = Find(window);
    return w ? w->style : 0;
}

std::u16string WindowTitle(HWND window)
{
    Window* w = Find(window);
    return w ? w->title : std::u16string();
}

bool IsClassRegistered(const std::u16string& className) { return s_classes.count(className) != 0; }

UINT ClassStyle(const std::u16string& className)
{
    auto found = s_classes.find(className);
    return found == s_classes.end() ? 0 : found->second.style;
}

WNDPROC ClassProcedure(const std::u16string& className)
{
    auto found = s_classes.find(className);
    return found == s_classes.end() ? nullptr : found->second.procedure;
}

void FailWindowsOfClass(const std::u16string& className) { s_failCreate.insert(className); }
void FailUnregisterOfClass(const std::u16string& className) { s_failUnregister.insert(className); }

void SetMinimized(HWND window, bool minimized)
{
    if (Window* w = Find(window))
        w->minimized = minimized;
}

HWND ForegroundWindow() { return s_foreground; }
// Sends no WM_ACTIVATE. Activating the same window afterwards counts as a change again and sends
// its message.
void ClearForeground() { s_foreground = nullptr; }
int32_t DefaultProcessingCount() { return s_defaultProcessing; }
HWND FocusWindow() { return s_focus; }

int32_t LastShowCommand(HWND window)
{
    Window* w = Find(window);
    // -1 means there is no such window; 0 is also what a window never shown has.
    return w ? w->lastShow : -1;
}

RECT UpdateRect(HWND window)
{
    Window* w = Find(window);
    return w ? w->update : RECT{};
}

// Plays a left click in the client area: the window is asked how to activate, then activated if it
// is not in front, and the button message is posted only if the answer did not eat the click.
void ClickClient(HWND window, int32_t x, int32_t y)
{
    LRESULT how = SendMessageW(window, WM_MOUSEACTIVATE, WPARAM(uintptr_t(window)), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    if (s_foreground != window)
        Activate(window, WA_CLICKACTIVE);
    if (how != MA_ACTIVATEANDEAT)
        PostMessageW(window, WM_LBUTTONDOWN, 1, MAKELPARAM(x, y));
}

void SetIdleHook(std::function<void()> hook) { s_idleHook = std::move(hook); }
int32_t QueuedMessageCount() { return int32_t(s_queue.size()); }
const std::vector<PostedMessage>& PostedMessages() { return s_posted; }

void SetCommandLine(const std::u16string& commandLine) { s_commandLine = commandLine; }
void SetAsyncKeyDown(int virtualKey, bool down) { s_asyncKeys[virtualKey] = down; }
const std::vector<std::pair<DWORD, DWORD>>& MouseEvents() { return s_mouseEvents; }

// The returned handle is what a test passes as lParam of WM_INPUT.
HRAWINPUT AddRawMouse(USHORT flags, USHORT buttonFlags, int16_t buttonData, LONG lastX, LONG lastY, bool truncate)
{
    uintptr_t id = s_nextRaw++;
    s_rawPackets[id] = RawPacket{flags, buttonFlags, buttonData, lastX, lastY, truncate};
    return reinterpret_cast<HRAWINPUT>(id);
}

void FailRawInputRegistration(DWORD error) { s_rawFailure = error; }
const std::vector<RAWINPUTDEVICE>& RawInputRegistrations() { return s_rawRegistrations; }
POINT CursorPos() { return s_cursor; }
void SetCursorPosition(int x, int y) { s_cursor = POINT{x, y}; }

bool CursorClip(RECT* rect)
{
    *rect = s_clip;
    return s_clipped;
}

HCURSOR CurrentCursor() { return s_cursorShape; }
int32_t CursorDisplayCount() { return s_cursorCount; }

// Sets the text without the clipboard being open. Empty text that is present still makes a block
// holding just the terminator, which differs from no text at all.
void SetClipboard(const std::u16string& text, bool present)
{
    DropClipboardBlock();
    if (present)
        s_clipboardBlock = NewGlobal(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

bool ClipboardHasText() { return s_clipboardBlock != nullptr; }

std::u16string ClipboardText()
{
    std::vector<uint8_t>* data = FindGlobal(s_clipboardBlock);
    std::u16string text;
    // Stops at the first zero unit or at the end of the block, whichever comes first, so a block
    // without a terminator is not overrun. No block gives an empty string.
    for (size_t i = 0; data && i + 1 < data->size(); i += 2) {
        char16_t unit = char16_t(LoadU16(data->data() + i));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

void FailClipboardOpen(bool fail) { s_failClipboardOpen = fail; }
void FailClipboardEmpty(bool fail) { s_failClipboardEmpty = fail; }
void FailGlobalAlloc(bool fail) { s_failGlobalAlloc = fail; }
int32_t ClipboardOpenCount() { return s_clipboardOpen; }
// Includes the block the clipboard owns, so one block is expected to remain after a successful
// copy.
int32_t LiveGlobalBlocks() { return int32_t(s_globals.size()); }

HDROP AddDrop(const std::vector<std::u16string>& names, int32_t failIndex)
{
    uintptr_t id = s_nextDrop++;
    s_drops[id] = Drop{names, failIndex, false};
    return reinterpret_cast<HDROP>(id);
}

bool DropFinished(HDROP drop)
{
    auto found = s_drops.find(reinterpret_cast<uintptr_t>(drop));
    // False for an unknown handle as well as for a drop not yet finished.
    return found != s_drops.end() && found->second.finished;
}

bool AcceptsFiles(HWND window)
{
    Window* w = Find(window);
    return w && w->acceptsFiles;
}

} // namespace Win32WindowStandIn
