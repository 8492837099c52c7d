// Our own stand-in for the gdi32 and display calls of the Win32 application
// layer: window device contexts, memory device contexts, top-down DIB
// sections, BitBlt, painting, display devices with their modes, monitors,
// and the pixel-format calls that gdi32 hands to the OpenGL driver. Written
// from what the calling code expects of each call; on Windows the system
// headers take its place.
//
// Every window has one device context (the class style CS_OWNDC is assumed)
// with a 32-bit surface of the client size that BitBlt writes and tests read.
// Displays come from a table that tests fill; mode switches can be made to
// fail. The pixel-format calls go to a driver table that the test's
// opengl32 provides; without one they fail. Single-threaded like the rest of
// the stand-in.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

struct HDC__;
struct HGDIOBJ__;
struct HGLRC__;
using HDC = HDC__*;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HGLRC = HGLRC__*;
using BYTE = uint8_t;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the bitmap header is 40 bytes");

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    DWORD bmiColors[1];
};

struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
    BYTE cAlphaBits, cAlphaShift;
    BYTE cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the pixel format descriptor is 40 bytes");

struct DISPLAY_DEVICEW {
    DWORD cb;
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};

struct POINTL {
    LONG x, y;
};

// The display-mode fields the application reads and writes.
struct DEVMODEW {
    WORD dmSize;
    DWORD dmFields;
    POINTL dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020;
constexpr BYTE PFD_TYPE_RGBA = 0;

constexpr DWORD EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
constexpr DWORD ENUM_CURRENT_SETTINGS = DWORD(-1);
constexpr DWORD ENUM_REGISTRY_SETTINGS = DWORD(-2);
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
constexpr DWORD CDS_FULLSCREEN = 0x00000004;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD operation);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags);
BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeIndex, DEVMODEW* mode);
LONG ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags);
LONG ChangeDisplaySettingsExW(LPCWSTR deviceName, DEVMODEW* mode, HWND window, DWORD flags, void* param);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* format);
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* description);
BOOL SwapBuffers(HDC dc);

// The OpenGL driver behind the pixel-format calls: plain C entries, so an
// opengl32 built as a shared library can hand its own over. A surface is the
// window's device context; its client size is passed when its format is set.
struct GdiGlDriver {
    int (*choosePixelFormat)(void* dc, const PIXELFORMATDESCRIPTOR* format);
    int (*setPixelFormat)(void* dc, int format, int width, int height);
    int (*swapBuffers)(void* dc);
    // The window behind the device context is gone.
    void (*releaseSurface)(void* dc);
};

// Test side of the GDI stand-in.
namespace Win32GdiStandIn {

struct DisplayMode {
    int32_t width, height, bitsPerPixel, refreshHz;
    int32_t orientation;  // 0 upright
};

struct Display {
    std::u16string deviceName;
    bool attached = true;
    bool primary = false;
    RECT monitor = {};         // desktop rectangle of its monitor
    DisplayMode current = {};  // what ENUM_CURRENT_SETTINGS reports
    bool currentReadable = true;
    bool registryReadable = true;
    bool hasMonitor = true;  // MonitorFromPoint finds it
    bool monitorInfoReadable = true;
    std::vector<DisplayMode> modes;
    bool switchFails = false;  // ChangeDisplaySettings(Ex)W refuses every mode
};

// A ChangeDisplaySettings(Ex)W call; a null mode (restore) has width 0.
struct ModeSwitch {
    std::u16string deviceName;  // empty for the default display
    DisplayMode mode;
    DWORD flags;
};

// Forgets device contexts, bitmaps and displays; the desktop becomes 1024 x 768.
void Reset();
void SetDisplays(const std::vector<Display>& displays);
void SetDesktopSize(int32_t width, int32_t height);
void GetDesktopSize(int32_t* width, int32_t* height);
const std::vector<ModeSwitch>& ModeSwitches();
// The pixel of a window's surface as 0xAARRGGBB; 0 outside it.
uint32_t SurfacePixel(HWND window, int32_t x, int32_t y);
// Memory device contexts and bitmaps alive.
int32_t LiveMemoryDCs();
int32_t LiveBitmaps();
// Window device contexts handed out by GetDC and not released.
int32_t HeldWindowDCs();
// The driver (null: none); the stand-in keeps the pointer.
void SetGlDriver(const GdiGlDriver* driver);
// Creating DIB sections fails from now on.
void FailDibSections(bool fail);
// The window whose device context this is; null for memory contexts.
HWND WindowOfDC(HDC dc);
void ForgetWindow(HWND window);
// The client size the window layer reports for the window (by the stand-in window code).
void SetWindowSurfaceSize(HWND window, int32_t width, int32_t height);

} // namespace Win32GdiStandIn
