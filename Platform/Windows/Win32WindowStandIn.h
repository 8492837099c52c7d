// Our own stand-in for the user32, shell32 and kernel32 calls of the Win32
// application layer (window class, windows and their rectangles and styles,
// the message queue, activation, capture, cursor, raw mouse input, the
// clipboard, dropped files, the command line), so that layer builds and runs
// in the Linux test suite. Written from what the calling code expects of each
// call; on Windows the system headers take its place. The GDI half (device
// contexts, bitmaps, displays, pixel formats) is in Win32GdiStandIn.h.
//
// Messages posted to a window wait in one thread queue that PeekMessageW
// takes from; sent messages (and the ones the system sends itself, such as
// WM_SIZE on a size change or WM_DESTROY) call the window procedure at once.
// Frame sizes: a caption adds 3 pixels on every side and 20 more on top, a
// sizing border 4 more on every side; WS_POPUP windows have no frame.
// Single-threaded: the test and the code under test run on one thread.
#pragma once

#include "Platform/Windows/Win32StandIn.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using UINT = uint32_t;
using LONG = int32_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using ATOM = uint16_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using SIZE_T = size_t;

struct HWND__;
struct HINSTANCE__;
struct HCURSOR__;
struct HICON__;
struct HBRUSH__;
struct HMENU__;
struct HMONITOR__;
struct HRAWINPUT__;
struct HDROP__;
struct HGLOBAL__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HCURSOR = HCURSOR__*;
using HICON = HICON__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;
using HMONITOR = HMONITOR__*;
using HRAWINPUT = HRAWINPUT__*;
using HDROP = HDROP__*;
using HGLOBAL = HGLOBAL__*;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
    LONG x, y;
};

struct RECT {
    LONG left, top, right, bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

struct COPYDATASTRUCT {
    uint64_t dwData;
    DWORD cbData;
    void* lpData;
};

struct RAWINPUTDEVICE {
    USHORT usUsagePage;
    USHORT usUsage;
    DWORD dwFlags;
    HWND hwndTarget;
};

// Raw input arrives as bytes: a 24-byte header {u32 type, u32 size, u64
// device, u64 wParam} and, for a mouse, 24 bytes {u16 flags, u16 padding,
// u16 button flags, i16 button data, u32 raw buttons, i32 last x, i32 last y,
// u32 extra information}.
constexpr UINT kRawInputHeaderSize = 24;
constexpr UINT kRawMouseSize = 24;

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_INPUT = 0x00FF;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_DROPFILES = 0x0233;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr WORD HTCLIENT = 1;
constexpr WORD HTCAPTION = 2;
constexpr WPARAM SC_KEYMENU = 0xF100;

constexpr UINT PM_REMOVE = 0x0001;

// Class and window styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr int GWL_STYLE = -16;

// Show commands.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// SetWindowPos.
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(intptr_t(-2)))
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;

// System cursors, passed as LoadCursorW's name.
#define MAKEINTRESOURCEW(id) (reinterpret_cast<LPCWSTR>(uintptr_t(id)))
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// Raw input.
constexpr UINT RID_INPUT = 0x10000003;
constexpr DWORD RIM_TYPEMOUSE = 0;
constexpr DWORD RIM_TYPEKEYBOARD = 1;
constexpr DWORD RIDEV_REMOVE = 0x00000001;
constexpr DWORD RIDEV_NOLEGACY = 0x00000030;
constexpr DWORD RIDEV_CAPTUREMOUSE = 0x00000200;
constexpr USHORT MOUSE_MOVE_ABSOLUTE = 0x0001;
constexpr USHORT RI_MOUSE_LEFT_BUTTON_DOWN = 0x0001;
constexpr USHORT RI_MOUSE_LEFT_BUTTON_UP = 0x0002;
constexpr USHORT RI_MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
constexpr USHORT RI_MOUSE_RIGHT_BUTTON_UP = 0x0008;
constexpr USHORT RI_MOUSE_MIDDLE_BUTTON_DOWN = 0x0010;
constexpr USHORT RI_MOUSE_MIDDLE_BUTTON_UP = 0x0020;
constexpr USHORT RI_MOUSE_WHEEL = 0x0400;

// Virtual keys of the mouse buttons (GetAsyncKeyState) and mouse_event flags.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_XBUTTON1 = 0x05;
constexpr DWORD MOUSEEVENTF_LEFTUP = 0x0004;
constexpr DWORD MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr DWORD MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr DWORD MOUSEEVENTF_XUP = 0x0100;
constexpr DWORD XBUTTON1 = 0x0001;

// Clipboard and global memory.
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT GMEM_MOVEABLE = 0x0002;

// kernel32
DWORD GetLastError();
void SetLastError(DWORD error);
HMODULE GetModuleHandleW(LPCWSTR name);
LPWSTR GetCommandLineW();
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);

// user32: classes and windows
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND SetFocus(HWND window);
BOOL IsIconic(HWND window);
HWND GetDesktopWindow();
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);

// user32: messages
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// user32: mouse, cursor and keyboard
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
BOOL ClipCursor(const RECT* rect);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);
SHORT GetAsyncKeyState(int virtualKey);
void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, uint64_t extraInfo);
BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size);
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize);

// user32: clipboard
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE GetClipboardData(UINT format);
HANDLE SetClipboardData(UINT format, HANDLE memory);

// shell32
void DragAcceptFiles(HWND window, BOOL accept);
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR name, UINT size);
void DragFinish(HDROP drop);

inline WORD LOWORD(uint64_t value) { return WORD(value & 0xFFFF); }
inline WORD HIWORD(uint64_t value) { return WORD((value >> 16) & 0xFFFF); }
inline LPARAM MAKELPARAM(int low, int high) { return LPARAM(uint32_t(WORD(low)) | uint32_t(WORD(high)) << 16); }

// Test side of the stand-in.
namespace Win32WindowStandIn {

// Forgets every class, window, message, cursor, clipboard and input record.
void Reset();

// Windows and classes.
HWND FindWindowOfClass(const std::u16string& className);
bool IsWindow(HWND window);
int32_t WindowCount();
DWORD WindowStyle(HWND window);
std::u16string WindowTitle(HWND window);
bool IsClassRegistered(const std::u16string& className);
UINT ClassStyle(const std::u16string& className);
WNDPROC ClassProcedure(const std::u16string& className);
// Creation of windows of this class fails from now on.
void FailWindowsOfClass(const std::u16string& className);
// Unregistering this class fails from now on.
void FailUnregisterOfClass(const std::u16string& className);
void SetMinimized(HWND window, bool minimized);
HWND ForegroundWindow();
// No window is in the foreground any more; no message is sent.
void ClearForeground();
// DefWindowProcW and DefWindowProcA calls so far.
int32_t DefaultProcessingCount();
HWND FocusWindow();
int32_t LastShowCommand(HWND window);
// A left click in the client area as the system delivers it: WM_MOUSEACTIVATE,
// activation (WA_CLICKACTIVE) of an inactive window, then the button message
// unless the window asked to eat it.
void ClickClient(HWND window, int32_t x, int32_t y);
// The update rectangle still waiting for WM_PAINT (empty when none).
RECT UpdateRect(HWND window);

// The message queue. An idle hook runs whenever PeekMessageW finds nothing
// to take, so a test can feed a running loop pass by pass.
void SetIdleHook(std::function<void()> hook);
int32_t QueuedMessageCount();
// Every message and parameters PostMessageW queued, as taken or still queued.
struct PostedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const std::vector<PostedMessage>& PostedMessages();

// Input devices.
void SetCommandLine(const std::u16string& commandLine);
void SetAsyncKeyDown(int virtualKey, bool down);
// mouse_event calls as {flags, data}.
const std::vector<std::pair<DWORD, DWORD>>& MouseEvents();
// A raw mouse packet for WM_INPUT's lParam; with truncate set the read
// returns fewer bytes than asked.
HRAWINPUT AddRawMouse(USHORT flags, USHORT buttonFlags, int16_t buttonData, LONG lastX, LONG lastY,
                      bool truncate = false);
// Registering raw input fails with this error from now on (0 = succeeds).
void FailRawInputRegistration(DWORD error);
const std::vector<RAWINPUTDEVICE>& RawInputRegistrations();
POINT CursorPos();
void SetCursorPosition(int x, int y);
// The clip rectangle; null clip reported as false.
bool CursorClip(RECT* rect);
HCURSOR CurrentCursor();
// ShowCursor's display counter (0 shows the cursor).
int32_t CursorDisplayCount();

// Clipboard.
void SetClipboard(const std::u16string& text, bool present = true);
bool ClipboardHasText();
std::u16string ClipboardText();
void FailClipboardOpen(bool fail);
void FailClipboardEmpty(bool fail);
void FailGlobalAlloc(bool fail);
// OpenClipboard calls not matched by CloseClipboard.
int32_t ClipboardOpenCount();
int32_t LiveGlobalBlocks();

// Dropped files; a name at failIndex cannot be read.
HDROP AddDrop(const std::vector<std::u16string>& names, int32_t failIndex = -1);
bool DropFinished(HDROP drop);
bool AcceptsFiles(HWND window);

} // namespace Win32WindowStandIn
