// Device contexts, bitmaps, painting, displays and the pixel-format calls
// behind the GDI stand-in.
#include "Platform/Windows/Win32GdiStandIn.h"

#include <algorithm>
#include <map>

namespace {

// Pixels are stored row by row from the top, so (x, y) sits at y * width + x. SetWindowSurfaceSize
// keeps the vector in step with the two sizes. The default of 0 x 0 puts any coordinate out of
// range, so nothing can be drawn or read before a size is set.
struct Surface {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The window field tells the two kinds apart: ReleaseDC takes only window contexts, DeleteDC only
// memory contexts. A null selection stands for the default bitmap.
struct DeviceContext {
    HWND window;  // null for a memory context
    HGDIOBJ selected;
};

// Rows are kept in the order the caller writes them, and topDown tells BitBlt how to read them.
// The pixel vector must not be resized after creation, because CreateDIBSection has handed out its
// address.
struct Bitmap {
    int32_t width, height;
    bool topDown;
    std::vector<uint32_t> pixels;
};

std::map<uintptr_t, DeviceContext> s_dcs;
std::map<uintptr_t, HDC> s_windowDCs;  // window -> its own device context
std::map<uintptr_t, Surface> s_surfaces;
std::map<uintptr_t, Bitmap> s_bitmaps;
// Device contexts and bitmaps draw from this one counter, so a handle of one kind never matches an
// entry of the other. Reset leaves it running, which keeps handles from before a reset from naming
// new objects.
uintptr_t s_nextHandle = 0x50000;
std::map<uintptr_t, int32_t> s_heldWindowDCs;  // window -> GetDC calls not released
bool s_failDib;

std::vector<Win32GdiStandIn::Display> s_displays;
std::vector<Win32GdiStandIn::ModeSwitch> s_switches;
int32_t s_desktopWidth = 1024, s_desktopHeight = 768;
// Survives Reset; only SetGlDriver changes it.
const GdiGlDriver* s_driver;

DeviceContext* FindDC(HDC dc)
{
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    return found == s_dcs.end() ? nullptr : &found->second;
}

Bitmap* FindBitmap(HGDIOBJ object)
{
    auto found = s_bitmaps.find(reinterpret_cast<uintptr_t>(object));
    return found == s_bitmaps.end() ? nullptr : &found->second;
}

// Without a name, the first display marked primary is chosen, or the first in the table if none is
// marked. Names must match exactly, including case. The pointer goes into s_displays, so it must
// not be kept across SetDisplays or Reset.
Win32GdiStandIn::Display* FindDisplay(LPCWSTR name)
{
    if (!name) {
        for (Win32GdiStandIn::Display& d : s_displays)
            if (d.primary)
                return &d;
        return s_displays.empty() ? nullptr : &s_displays[0];
    }
    for (Win32GdiStandIn::Display& d : s_displays)
        if (d.deviceName == name)
            return &d;
    return nullptr;
}

void CopyName(WCHAR* out, size_t capacity, const std::u16string& name)
{
    // One place is kept for the terminator: a name of 40 characters in a buffer of 32 is cut to
    // 31. The capacity must be at least 1, since 0 - 1 would wrap around.
    size_t count = std::min(name.size(), capacity - 1);
    std::copy(name.begin(), name.begin() + count, out);
    out[count] = 0;
}

void FillMode(DEVMODEW* out, const Win32GdiStandIn::DisplayMode& mode, const RECT& monitor)
{
    // The size field belongs to the caller, so it is carried over the wipe of the structure.
    WORD size = out->dmSize;
    *out = DEVMODEW{};
    out->dmSize = size;
    out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    out->dmPosition = POINTL{monitor.left, monitor.top};
    out->dmDisplayOrientation = DWORD(mode.orientation);
    out->dmBitsPerPel = DWORD(mode.bitsPerPixel);
    out->dmPelsWidth = DWORD(mode.width);
    out->dmPelsHeight = DWORD(mode.height);
    out->dmDisplayFrequency = DWORD(mode.refreshHz);
}

// Logs the request before judging it, so ModeSwitches also shows calls that were refused or named
// an unknown display. A null mode succeeds even when switchFails is set, because only real modes
// are refused. Success leaves the display's current mode as the table has it, so
// EnumDisplaySettingsW reports the same mode afterwards.
LONG SwitchMode(Win32GdiStandIn::Display* display, const std::u16string& name, const DEVMODEW* mode, DWORD flags)
{
    Win32GdiStandIn::ModeSwitch record = {name, {}, flags};
    if (mode)
        record.mode = Win32GdiStandIn::DisplayMode{int32_t(mode->dmPelsWidth), int32_t(mode->dmPelsHeight),
                                                   int32_t(mode->dmBitsPerPel), int32_t(mode->dmDisplayFrequency),
                                                   int32_t(mode->dmDisplayOrientation)};
    s_switches.push_back(record);
    if (!display)
        return DISP_CHANGE_FAILED;
    if (mode && display->switchFails)
        return DISP_CHANGE_FAILED;
    return DISP_CHANGE_SUCCESSFUL;
}

} // namespace

// The context is made on the first call for a window and the same handle is returned from then on.
// What is counted is the calls, so two GetDC calls need two ReleaseDC calls.
HDC GetDC(HWND window)
{
    if (!Win32WindowStandIn::IsWindow(window))
        return nullptr;
    uintptr_t key = reinterpret_cast<uintptr_t>(window);
    auto found = s_windowDCs.find(key);
    HDC dc;
    if (found != s_windowDCs.end()) {
        dc = found->second;
    } else {
        dc = reinterpret_cast<HDC>(s_nextHandle++);
        s_dcs[reinterpret_cast<uintptr_t>(dc)] = DeviceContext{window, nullptr};
        s_windowDCs[key] = dc;
    }
    s_heldWindowDCs[key]++;
    return dc;
}

// The owner is taken from the context, not from the window argument. Releasing only lowers the
// count; the context stays in the tables for the next GetDC. A release too many returns 0 and
// leaves the count at zero.
int ReleaseDC(HWND, HDC dc)
{
    DeviceContext* context = FindDC(dc);
    if (!context || !context->window)
        return 0;
    int32_t& held = s_heldWindowDCs[reinterpret_cast<uintptr_t>(context->window)];
    if (held == 0)
        return 0;
    held--;
    return 1;
}

HDC CreateCompatibleDC(HDC)
{
    HDC dc = reinterpret_cast<HDC>(s_nextHandle++);
    s_dcs[reinterpret_cast<uintptr_t>(dc)] = DeviceContext{nullptr, nullptr};
    return dc;
}

BOOL DeleteDC(HDC dc)
{
    DeviceContext* context = FindDC(dc);
    if (!context || context->window)
        return 0;
    // A bitmap still selected here is not deleted with the context; it needs its own DeleteObject.
    s_dcs.erase(reinterpret_cast<uintptr_t>(dc));
    return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD)
{
    // Cleared ahead of the checks, so a failed call leaves the caller with null and not an old
    // pointer.
    if (bits)
        *bits = nullptr;
    if (s_failDib || !info || !bits)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biHeight == 0)
        return nullptr;
    HBITMAP handle = reinterpret_cast<HBITMAP>(s_nextHandle++);
    // Nodes of a std::map do not move, so the address given out through bits holds while other
    // bitmaps come and go, until DeleteObject or Reset.
    Bitmap& b = s_bitmaps[reinterpret_cast<uintptr_t>(handle)];
    b.width = h.biWidth;
    // The sign of the height carries the row order: -480 means 480 rows with the top row first,
    // 480 the same number with the bottom row first.
    b.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    b.topDown = h.biHeight < 0;
    b.pixels.assign(size_t(b.width) * size_t(b.height), 0);
    *bits = b.pixels.data();
    return handle;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    // A fresh memory context holds a default 1 x 1 bitmap, handed out as this token.
    HGDIOBJ defaultBitmap = reinterpret_cast<HGDIOBJ>(uintptr_t(0x1));
    DeviceContext* context = FindDC(dc);
    bool isDefault = object == defaultBitmap;
    if (!context || (!isDefault && !FindBitmap(object)))
        return nullptr;
    // The default bitmap is null inside and 0x1 outside. The first selection into a new context
    // returns 0x1, and passing 0x1 back later restores null and returns the bitmap. Real handles
    // start at 0x50000, so the token cannot clash with one.
    HGDIOBJ previous = context->selected ? context->selected : defaultBitmap;
    context->selected = isDefault ? nullptr : object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Selection is not checked. A context that still has the deleted bitmap selected makes BitBlt
    // return 0, because the lookup no longer finds it.
    return s_bitmaps.erase(reinterpret_cast<uintptr_t>(object)) ? 1 : 0;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD operation)
{
    DeviceContext* to = FindDC(destination);
    DeviceContext* from = FindDC(source);
    if (!to || !from || operation != SRCCOPY || !to->window)
        return 0;
    Bitmap* bitmap = FindBitmap(from->selected);
    if (!bitmap)
        return 0;
    // A window without a surface gets an empty one here, so the copy is clipped away completely
    // and still succeeds.
    Surface& surface = s_surfaces[reinterpret_cast<uintptr_t>(to->window)];
    for (int row = 0; row < height; row++) {
        int sy = sourceY + row, dy = y + row;
        // Clipping goes row by row and then pixel by pixel against both bitmap and surface, so
        // negative or overhanging positions are allowed and only the overlap is copied.
        if (sy < 0 || sy >= bitmap->height || dy < 0 || dy >= surface.height)
            continue;
        // Turns a row counted from the top into the stored row. In a bottom-up bitmap of height 4,
        // row 0 is stored row 3.
        int sourceRow = bitmap->topDown ? sy : bitmap->height - 1 - sy;
        for (int column = 0; column < width; column++) {
            int sx = sourceX + column, dx = x + column;
            if (sx < 0 || sx >= bitmap->width || dx < 0 || dx >= surface.width)
                continue;
            surface.pixels[size_t(dy) * size_t(surface.width) + size_t(dx)] =
                bitmap->pixels[size_t(sourceRow) * size_t(bitmap->width) + size_t(sx)];
        }
    }
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint || !Win32WindowStandIn::IsWindow(window))
        return nullptr;
    *paint = PAINTSTRUCT{};
    // Must be read before ValidateRect, which empties the update region.
    paint->rcPaint = Win32WindowStandIn::UpdateRect(window);
    ValidateRect(window, nullptr);
    paint->hdc = GetDC(window);
    // Takes back the count GetDC just added. EndPaint releases nothing, so without this a painted
    // window would show up in HeldWindowDCs.
    s_heldWindowDCs[reinterpret_cast<uintptr_t>(window)]--;
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return 1; }

// Callers count the index up from 0 until the call returns 0. The cb field must hold the exact
// structure size, and it is kept when the rest is wiped.
BOOL EnumDisplayDevicesW(LPCWSTR, DWORD index, DISPLAY_DEVICEW* info, DWORD)
{
    if (!info || info->cb != sizeof(DISPLAY_DEVICEW) || index >= s_displays.size())
        return 0;
    const Win32GdiStandIn::Display& d = s_displays[index];
    DWORD cb = info->cb;
    *info = DISPLAY_DEVICEW{};
    info->cb = cb;
    CopyName(info->DeviceName, 32, d.deviceName);
    info->StateFlags = (d.attached ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0) |
                       (d.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    return 1;
}

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeIndex, DEVMODEW* mode)
{
    Win32GdiStandIn::Display* d = FindDisplay(deviceName);
    if (!d || !mode)
        return 0;
    // These two indexes are the largest DWORD values, so they are handled before the range check
    // on the mode list. Both report the same current mode; they differ only in the flag that can
    // make them fail.
    if (modeIndex == ENUM_CURRENT_SETTINGS || modeIndex == ENUM_REGISTRY_SETTINGS) {
        bool readable = modeIndex == ENUM_CURRENT_SETTINGS ? d->currentReadable : d->registryReadable;
        if (!readable)
            return 0;
        FillMode(mode, d->current, d->monitor);
        return 1;
    }
    if (modeIndex >= d->modes.size())
        return 0;
    FillMode(mode, d->modes[modeIndex], d->monitor);
    return 1;
}

LONG ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags)
{
    return SwitchMode(FindDisplay(nullptr), std::u16string(), mode, flags);
}

LONG ChangeDisplaySettingsExW(LPCWSTR deviceName, DEVMODEW* mode, HWND, DWORD flags, void*)
{
    return SwitchMode(FindDisplay(deviceName), deviceName ? deviceName : u"", mode, flags);
}

// The handle is the table index plus one, so the first display does not come out as null. Right
// and bottom edges are exclusive: with monitors at 0 to 1024 and 1024 to 2048, x = 1024 belongs to
// the second. The flags are ignored, so a point outside the monitors gives null.
HMONITOR MonitorFromPoint(POINT point, DWORD)
{
    for (size_t i = 0; i < s_displays.size(); i++) {
        const Win32GdiStandIn::Display& d = s_displays[i];
        const RECT& r = d.monitor;
        if (d.hasMonitor && point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return reinterpret_cast<HMONITOR>(uintptr_t(i + 1));
    }
    return nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    // Undoes the plus one of MonitorFromPoint. A null handle wraps to the largest value and is
    // turned away by the range check.
    size_t index = reinterpret_cast<uintptr_t>(monitor) - 1;
    if (!info || info->cbSize != sizeof(MONITORINFO) || index >= s_displays.size())
        return 0;
    const Win32GdiStandIn::Display& d = s_displays[index];
    if (!d.monitorInfoReadable)
        return 0;
    info->rcMonitor = d.monitor;
    info->rcWork = d.monitor;
    info->dwFlags = d.primary ? MONITORINFOF_PRIMARY : 0;
    return 1;
}

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* format)
{
    if (!s_driver || !FindDC(dc) || !format)
        return 0;
    return s_driver->choosePixelFormat(dc, format);
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
{
    DeviceContext* context = FindDC(dc);
    if (!s_driver || !context || !context->window)
        return 0;
    // The driver learns the client size at this moment only; SetWindowSurfaceSize does not pass
    // later changes on.
    const Surface& surface = s_surfaces[reinterpret_cast<uintptr_t>(context->window)];
    return s_driver->setPixelFormat(dc, format, surface.width, surface.height);
}

BOOL SwapBuffers(HDC dc)
{
    if (!s_driver || !FindDC(dc))
        return 0;
    return s_driver->swapBuffers(dc);
}

namespace Win32GdiStandIn {

void Reset()
{
    s_dcs.clear();
    s_windowDCs.clear();
    s_surfaces.clear();
    s_bitmaps.clear();
    s_heldWindowDCs.clear();
    s_failDib = false;
    s_displays.clear();
    s_switches.clear();
    s_desktopWidth = 1024;
    s_desktopHeight = 768;
}

void SetDisplays(const std::vector<Display>& displays) { s_displays = displays; }

void SetDesktopSize(int32_t width, int32_t height)
{
    s_desktopWidth = width;
    s_desktopHeight = height;
}

void GetDesktopSize(int32_t* width, int32_t* height)
{
    *width = s_desktopWidth;
    *height = s_desktopHeight;
}

const std::vector<ModeSwitch>& ModeSwitches() { return s_switches; }

uint32_t SurfacePixel(HWND window, int32_t x, int32_t y)
{
    auto found = s_surfaces.find(reinterpret_cast<uintptr_t>(window));
    if (found == s_surfaces.end() || x < 0 || y < 0 || x >= found->second.width || y >= found->second.height)
        return 0;
    return found->second.pixels[size_t(y) * size_t(found->second.width) + size_t(x)];
}

int32_t LiveMemoryDCs()
{
    int32_t count = 0;
    for (auto& [handle, dc] : s_dcs)
        count += dc.window ? 0 : 1;
    return count;
}

int32_t LiveBitmaps() { return int32_t(s_bitmaps.size()); }
int32_t HeldWindowDCs()
{
    int32_t count = 0;
    for (auto& [window, held] : s_heldWindowDCs)
        count += held;
    return count;
}
void SetGlDriver(const GdiGlDriver* driver) { s_driver = driver; }
void FailDibSections(bool fail) { s_failDib = fail; }

HWND WindowOfDC(HDC dc)
{
    DeviceContext* context = FindDC(dc);
    return context ? context->window : nullptr;
}

void ForgetWindow(HWND window)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(window);
    auto found = s_windowDCs.find(key);
    if (found != s_windowDCs.end()) {
        // The driver is told while the context is still in the table, so WindowOfDC can resolve it
        // during the callback. A window that never had a context causes no driver call.
        if (s_driver)
            s_driver->releaseSurface(found->second);
        s_dcs.erase(reinterpret_cast<uintptr_t>(found->second));
        s_windowDCs.erase(found);
    }
    s_surfaces.erase(key);
    s_heldWindowDCs.erase(key);
}

void SetWindowSurfaceSize(HWND window, int32_t width, int32_t height)
{
    Surface& surface = s_surfaces[reinterpret_cast<uintptr_t>(window)];
    // Setting the same size again keeps what was drawn; a real change clears the surface to 0.
    if (surface.width == width && surface.height == height)
        return;
    surface.width = width;
    surface.height = height;
    surface.pixels.assign(size_t(width) * size_t(height), 0);
}

} // namespace Win32GdiStandIn
