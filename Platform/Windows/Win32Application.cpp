// The Win32 application: set-up and teardown, the main window, the display
// list and fullscreen switching, the software back buffer and the message
// pump of the main loop.
#include "Platform/Windows/Win32Application.h"

#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/FileSystem.h"
#include "Core/Time/Timer.h"
#include "Render/FrameFences.h"
#include "Platform/Windows/Win32WindowProc.h"
#include "Platform/Windows/WglStartup.h"
#include "Render/OpenGLWrapper.h"

#include <algorithm>
#include <utility>

// Runs the Windows side of the application: one main window, the display list, fullscreen changes
// and the message pump. CreateMainWindow gives the window either an OpenGL context or a software
// back buffer, and the kAppOpenGL flag then decides which path resizing, painting, the end of a
// frame and teardown take. The display list, the saved windowed rectangle, the frame fences and
// the device hooks are file-wide, so they are shared by any application objects in the process.
// The constructor registers the window class before a window can be made, and the destructor
// destroys the window before it unregisters the class.
const char16_t kGameWindowClassName[] = u"game_app_class{3AB4355A-DE96-44BE-B726-DA46CB42FCE7}";

static Array<DisplayInfo> s_displays;  // the primary display first
static RECT s_windowedRect;            // the window before it went fullscreen
static FrameFences s_fences;
static RenderDeviceHooks s_renderDeviceHooks;

// The create hook is called from CreateMainWindow once the GL context is current, so hooks have to
// be set before the window is made. The destroy hook is read again at teardown.
void SetRenderDeviceHooks(const RenderDeviceHooks& hooks) { s_renderDeviceHooks = hooks; }

Win32Application::Win32Application(const char* logFileName)
{
    StartEngineModules(logFileName);
    // The Win32 input values of the portable base: key repeats pass, Alt+Enter
    // toggles fullscreen, legacy relative motion is unscaled, and every
    // WM_SIZE reaches OnResize.
    filterKeyRepeats = false;
    fullscreenModifier = 3;
    relativeMouseScale = 1.0f;
    resizeOnlyOnChange = false;
    SetTargetFrameRate(150);
    RegisterWindowClass();
    BuildDisplayList();
}

Win32Application::~Win32Application()
{
    ReleaseBaseState();
    s_displays.Clear();
    DestroyMainWindow();
    UnregisterClassW(kGameWindowClassName, GetModuleHandleW(nullptr));
    // Released by hand because member destructors run after this body, when StopEngineModules has
    // already been called.
    title.Release();
    backBuffer.WrapPixels(0, 0, nullptr);
    StopEngineModules();
}

void Win32Application::RegisterWindowClass()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    // CS_OWNDC gives the window a device context of its own, which suits the record keeping one
    // from creation to teardown. The two redraw styles repaint the whole window when its size
    // changes.
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = &GameWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kGameWindowClassName;
    RegisterClassExW(&windowClass);
}

// Displays ------------------------------------------------------------------------

// The settings, monitor and rectangle of one attached display; false to skip it.
static bool ReadDisplay(const DISPLAY_DEVICEW& device, DisplayInfo* info, bool* primary)
{
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    // The registry settings serve when the current ones cannot be read; without either, the
    // display is left out.
    if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode) &&
        !EnumDisplaySettingsW(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode))
        return false;
    // The mode's position is the display's corner on the desktop. DEFAULTTONULL gives null for a
    // point on no monitor, where the other choices would return a neighbour.
    HMONITOR monitor = MonitorFromPoint(POINT{mode.dmPosition.x, mode.dmPosition.y}, MONITOR_DEFAULTTONULL);
    if (!monitor)
        return false;
    MONITORINFO monitorInfo = {};
    monitorInfo.cbSize = sizeof(monitorInfo);
    if (!GetMonitorInfoW(monitor, &monitorInfo))
        return false;
    const RECT& r = monitorInfo.rcMonitor;
    info->x = r.left;
    info->y = r.top;
    info->width = r.right - r.left;
    info->height = r.bottom - r.top;
    info->deviceName = String::StringFromWide(device.DeviceName);
    info->refreshHz = int32_t(mode.dmDisplayFrequency);
    *primary = (monitorInfo.dwFlags & MONITORINFOF_PRIMARY) != 0;
    return true;
}

void BuildDisplayList()
{
    s_displays.Clear();
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof(device);
    for (DWORD index = 0; EnumDisplayDevicesW(nullptr, index, &device, EDD_GET_DEVICE_INTERFACE_NAME); index++) {
        if (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) {
            DisplayInfo info = {};
            bool primary = false;
            if (ReadDisplay(device, &info, &primary)) {
                int32_t at = s_displays.Add(info);
                // Moves the primary display to the front by neighbour swaps, which keeps the order
                // of the others: A, B, P becomes P, A, B.
                for (; primary && at > 0; at--)
                    std::swap(s_displays[at], s_displays[at - 1]);
            }
        }
        // The call fills the structure, so it is cleared and its size set again before the next
        // index.
        device = DISPLAY_DEVICEW{};
        device.cb = sizeof(device);
    }
}

const Array<DisplayInfo>& Win32Application::GetDisplays() { return s_displays; }

bool Win32Application::GetDisplaySize(int32_t* outWidth, int32_t* outHeight, int32_t displayIndex)
{
    // Index 0 and negative values mean the primary display, read from the desktop window, so this
    // works with an empty list too.
    if (displayIndex < 1) {
        RECT desktop = {};
        if (!GetWindowRect(GetDesktopWindow(), &desktop))
            return false;
        *outWidth = desktop.right - desktop.left;
        *outHeight = desktop.bottom - desktop.top;
        return true;
    }
    // Only indices from 1 up arrive here. With no display or one listed the bound is 1, so they
    // are refused without reading the list.
    if (displayIndex >= std::max(1, s_displays.Count()))
        return false;
    *outWidth = s_displays[displayIndex].width;
    *outHeight = s_displays[displayIndex].height;
    return true;
}

// The main window --------------------------------------------------------------------

bool Win32Application::CreateMainWindow(int32_t windowWidth, int32_t windowHeight, uint32_t creationFlags,
                                        const char* windowTitle, HWND existingWindow)
{
    return CreateMainWindow(MainWindowParams{windowTitle, windowWidth, windowHeight, creationFlags, 0, existingWindow});
}

bool Win32Application::CreateMainWindow(const MainWindowParams& params)
{
    // The fullscreen wishes are stored before the check for an existing window. A call with a
    // window open therefore updates them and then returns false.
    fullscreenRefresh = params.fullscreenRefresh;
    if (params.flags & kAppFullscreenSize) {
        fullscreenWidth = params.width;
        fullscreenHeight = params.height;
    }
    if (record.window)
        return false;
    // kAppFullscreenSize only tells this call how to read the size, so it is not kept among the
    // lasting flags.
    flags = (params.flags & 0x7fff) & ~uint32_t(kAppFullscreenSize);
    if (flags & kAppOpenGL) {
        Timer timer;
        timer.Start();
        OpenGLWrapper::Init();
        // This pointer is null unless the start-up took the base entry points from the library, so
        // it shows whether a context can be created at all.
        if (!g_wgl.wglCreateContext) {
            Log::Printf("Failed to initialize OpenGL!");
            OpenGLWrapper::Shutdown();
            return false;
        }
        Log::Printf("OpenGL Init took %d msec", int32_t(timer.Peek()));
    }
    title = String::StringFromCStr(params.title);
    if (params.existingWindow) {
        // DestroyMainWindow releases what was made on such a window but does not destroy the
        // window itself.
        record.window = params.existingWindow;
        externalWindow = true;
    } else {
        Array<char16_t> wideTitle;
        // Messages such as WM_CREATE are delivered before this call returns, while record.window
        // is still null. The size given is the outer one; ApplyWindowedStyle later corrects it so
        // that the client area has it.
        record.window = CreateWindowExW(0, kGameWindowClassName, title.ToWide(wideTitle), 0, 0, 0, params.width,
                                        params.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!record.window) {
            Log::Printf("Failed to create main window!");
            // Without a window the teardown would never release the wrapper started above.
            if (flags & kAppOpenGL)
                OpenGLWrapper::Shutdown();
            return false;
        }
    }
    if (flags & kAppAcceptFiles)
        DragAcceptFiles(record.window, 1);
    if (flags & kAppOpenGL) {
        // The window and the partly filled record remain after a failure, and DestroyMainWindow
        // clears them.
        if (!CreateGLContext(flags, record.window, record))
            return false;
        if (s_renderDeviceHooks.create)
            renderDevice = s_renderDeviceHooks.create();
    } else {
        // ResizeBackBuffer creates its bitmap from windowDC, so the device contexts come first.
        record.windowDC = GetDC(record.window);
        record.memoryDC = CreateCompatibleDC(record.windowDC);
        ResizeBackBuffer(params.width, params.height);
    }
    // Set before ApplyWindowedStyle, which takes the wanted client size from these two members.
    width = params.width;
    height = params.height;
    savedFlags = flags;
    if (!(flags & kAppFullscreen))
        ApplyWindowedStyle();
    ShowWindow(record.window, SW_SHOWNORMAL);
    UpdateWindow(record.window);
    SetForegroundWindow(record.window);
    SetFocus(record.window);
    if ((flags & kAppFullscreen) && externalWindow)
        SetActive(true);
    return true;
}

void Win32Application::DestroyMainWindow()
{
    if (!record.window)
        return;
    // The render device goes first, while its context and window still exist.
    if (renderDevice && s_renderDeviceHooks.destroy)
        s_renderDeviceHooks.destroy(renderDevice);
    renderDevice = nullptr;
    if (flags & kAppOpenGL) {
        if (record.glContext) {
            // The fences are GL objects, so they are deleted before the context is released below.
            DeleteFrameFences(s_fences);
            s_fences.counter = 0;
            g_wgl.wglMakeCurrent(nullptr, nullptr);
            g_wgl.wglDeleteContext(record.glContext);
        }
        if (record.glDC)
            ReleaseDC(record.window, record.glDC);
    } else {
        if (record.backBufferBitmap)
            DeleteObject(record.backBufferBitmap);
        if (record.memoryDC)
            DeleteDC(record.memoryDC);
        if (record.windowDC)
            ReleaseDC(record.window, record.windowDC);
        // The pixels went away with the bitmap, so the back buffer must stop pointing at them.
        backBuffer.WrapPixels(0, 0, nullptr);
    }
    if (!externalWindow)
        DestroyWindow(record.window);
    // Follows the calls through g_wgl above, which the shutdown of the wrapper would leave without
    // their entry points.
    if (flags & kAppOpenGL)
        OpenGLWrapper::Shutdown();
    if (flags & kAppFullscreen)
        RestoreDisplayMode();
    // With the window null again, a second call does nothing and CreateMainWindow can be used
    // anew.
    record = Win32WindowRecord{};
}

void Win32Application::ResizeBackBuffer(int32_t newWidth, int32_t newHeight)
{
    // An unchanged size keeps the bitmap and what is drawn in it. A new size starts with a new
    // bitmap, and the old pixels are not copied.
    if (record.backBufferBitmap && backBuffer.width == newWidth && backBuffer.height == newHeight)
        return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = newWidth;
    info.bmiHeader.biHeight = -newHeight;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a row needs no padding: 640 x 480 takes 1228800 bytes.
    info.bmiHeader.biSizeImage = DWORD(newWidth) * DWORD(newHeight) * 4;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(record.windowDC, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (record.backBufferBitmap)
        DeleteObject(record.backBufferBitmap);
    // The bitmap owns the pixels and backBuffer only points at them. If the creation failed, both
    // are empty, which InvalidateRegion and PaintWindow test for.
    record.backBufferBitmap = bitmap;
    record.backBufferPixels = bitmap ? pixels : nullptr;
    if (bitmap)
        backBuffer.WrapPixels(newWidth, newHeight, static_cast<uint32_t*>(pixels));
    else
        backBuffer.WrapPixels(0, 0, nullptr);
}

void Win32Application::SetSize(int32_t newWidth, int32_t newHeight)
{
    // The back buffer changes first, so whatever the base call sets off already finds the new
    // size.
    if (record.window && !(flags & kAppOpenGL))
        ResizeBackBuffer(newWidth, newHeight);
    GameApplication::SetSize(newWidth, newHeight);
}

void Win32Application::InvalidateRegion(int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight)
{
    if ((flags & kAppOpenGL) || regionWidth <= 0 || regionHeight <= 0 || backBuffer.width <= 0 ||
        backBuffer.height <= 0)
        return;
    // Right and bottom lie one past the region: x 10 and width 5 cover columns 10 to 14. The last
    // argument of InvalidateRect leaves the background unerased.
    RECT rect = {x, y, x + regionWidth, y + regionHeight};
    InvalidateRect(record.window, &rect, 0);
}

void Win32Application::PaintWindow(HWND window)
{
    PAINTSTRUCT paint = {};
    // BeginPaint and EndPaint run for OpenGL windows too. Without them the region would stay
    // invalid and WM_PAINT would keep coming.
    BeginPaint(window, &paint);
    if (!(flags & kAppOpenGL) && record.memoryDC && record.backBufferBitmap) {
        const RECT& r = paint.rcPaint;
        HGDIOBJ previous = SelectObject(record.memoryDC, record.backBufferBitmap);
        // Copies just the damaged rectangle. Source and target share coordinates because the back
        // buffer maps one to one to the client area.
        BitBlt(paint.hdc, r.left, r.top, r.right - r.left, r.bottom - r.top, record.memoryDC, r.left, r.top,
               SRCCOPY);
        // GDI does not delete a bitmap that is selected into a device context, so this is what
        // lets ResizeBackBuffer and DestroyMainWindow delete it.
        SelectObject(record.memoryDC, previous);
    }
    EndPaint(window, &paint);
    ValidateRect(window, &paint.rcPaint);
}

// The second instance's text comes from another process: it is read within
// the cbData bytes that process declared, up to the first zero byte.
void Win32Application::OnCopyData(const COPYDATASTRUCT* data)
{
    const char* bytes = static_cast<const char*>(data->lpData);
    // Capped because the length is passed on as an int32_t.
    uint32_t limit = std::min<uint32_t>(data->cbData, uint32_t(INT32_MAX));
    uint32_t length = 0;
    // The limit is tested before the byte is read, so text without a zero ends at cbData. Five
    // bytes "abc", 0, "x" give length 3, and a cbData of 0 gives an empty text without reading any
    // byte.
    while (length < limit && bytes[length] != 0)
        length++;
    OnInstanceMessage(String::StringFromChars(bytes, int32_t(length)));
    if (IsIconic(record.window))
        ShowWindow(record.window, SW_RESTORE);
    SetForegroundWindow(record.window);
    SetFocus(record.window);
}

void Win32Application::Maximize()
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    // Reads the placement first, so that only the show command changes and the rectangle to
    // restore to is kept.
    GetWindowPlacement(record.window, &placement);
    placement.showCmd = SW_MAXIMIZE;
    SetWindowPlacement(record.window, &placement);
}

void Win32Application::BringToFront()
{
    // SW_RESTORE also activates the window, so the foreground call is needed only when it is not
    // minimized.
    if (IsIconic(record.window))
        ShowWindow(record.window, SW_RESTORE);
    else
        SetForegroundWindow(record.window);
}

void Win32Application::GetBaseFolder(String& out) { out = ::GetBaseFolder(); }

// Posted, not sent: the call returns at once and the message is handled when PumpEvents reaches
// it.
void Win32Application::RequestClose() { PostMessageW(record.window, WM_CLOSE, 0, 0); }

// The frame -------------------------------------------------------------------------

bool Win32Application::PumpEvents()
{
    ProfileScope scope(1, "GameApplication::RunMainLoop [WinMessageLoop]");
    MSG message;
    for (;;) {
        BOOL taken;
        {
            ProfileScope peek(2, "PeekMessageW");
            // The null window takes messages for any window of this thread and also WM_QUIT, which
            // belongs to no window. The call does not wait, so the pump ends as soon as the queue
            // is empty.
            taken = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        }
        if (!taken)
            return true;
        if (message.message == WM_QUIT)
            return false;
        {
            ProfileScope translate(2, "TranslateMessage");
            TranslateMessage(&message);
        }
        ProfileScope dispatch(2, "DispatchMessageW");
        DispatchMessageW(&message);
    }
}

void Win32Application::EndFrame()
{
    if (!(flags & kAppOpenGL) || !ShouldRender())
        return;
    ProfileScope scope(1, "GameApplication::EndFrame [SwapBuffers]");
    // kAppFinishFrame takes precedence and waits for the GPU to finish everything. Otherwise the
    // fences hold the frame back, unless kAppNoFence is set.
    if (flags & kAppFinishFrame) {
        ProfileScope finish(2, "OpenGLWrapper::glFinish");
        g_gl.glFinish();
    } else if (!(flags & kAppNoFence)) {
        ProfileScope fence(2, "OpenGLWrapper::glFenceSync");
        ThrottleFrame(s_fences);
    }
    SwapBuffers(record.glDC);
}

// Window styles and fullscreen ----------------------------------------------------------

void Win32Application::ApplyWindowedStyle()
{
    // The frame change below reports a new client size; the size wanted is this one.
    int32_t clientWidth = width, clientHeight = height;
    DWORD style = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (flags & kAppResizable)
        style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    SetWindowLongW(record.window, GWL_STYLE, LONG(style));
    // Windows caches the frame, so a new style shows only after a SetWindowPos with
    // SWP_FRAMECHANGED.
    SetWindowPos(record.window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT outer = {0, 0, clientWidth, clientHeight};
    // Grows the client rectangle to the outer one. Left and top become negative, so the size is a
    // difference: {-8, -31, 808, 608} would mean 816 x 639 for a client area of 800 x 600.
    AdjustWindowRect(&outer, style, 0);
    SetWindowPos(record.window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
}

void Win32Application::ApplyFullscreenStyle(int32_t x, int32_t y)
{
    // Copied first, because the frame change below can report a size and alter the members. A
    // popup has no frame, so the client size serves as the window size.
    int32_t clientWidth = width, clientHeight = height;
    SetWindowLongW(record.window, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
    SetWindowPos(record.window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    MoveWindow(record.window, x, y, clientWidth, clientHeight, 1);
}

// Candidates in enumeration order: more bits per pixel always win; at equal
// depth a requested rate must match exactly, and with none asked the higher
// rate wins. The rate is thus no filter.
static bool TryDisplayModes(const DisplayInfo* display, int32_t modeWidth, int32_t modeHeight, int32_t refresh,
                            bool uprightOnly, DEVMODEW* best)
{
    Array<char16_t> name;
    // Without a display the name stays null, which Windows takes as the display the calling thread
    // runs on.
    const char16_t* deviceName = display ? display->deviceName.ToWide(name) : nullptr;
    bool found = false;
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    for (DWORD index = 0; EnumDisplaySettingsW(deviceName, index, &mode); index++) {
        bool matches = int32_t(mode.dmPelsWidth) == modeWidth && int32_t(mode.dmPelsHeight) == modeHeight &&
                       (!uprightOnly || mode.dmDisplayOrientation == 0);
        if (matches) {
            bool better = !found || mode.dmBitsPerPel > best->dmBitsPerPel;
            // Asked for 60 with rates 75, 60 and 144 listed, it takes 75 first, then 60, and 144
            // does not replace it. With 0 asked, 144 wins. If 60 is not listed, the first mode
            // stays.
            if (found && mode.dmBitsPerPel == best->dmBitsPerPel)
                better = refresh > 0 ? int32_t(mode.dmDisplayFrequency) == refresh
                                     : mode.dmDisplayFrequency >= best->dmDisplayFrequency;
            if (better) {
                *best = mode;
                found = true;
            }
        }
        mode = DEVMODEW{};
        mode.dmSize = sizeof(mode);
    }
    return found;
}

static bool FindDisplayMode(const DisplayInfo* display, int32_t modeWidth, int32_t modeHeight, int32_t refresh,
                            DEVMODEW* mode)
{
    for (int32_t rate : {refresh, 0}) {
        // Upright modes are tried before rotated ones. Since the rate filters nothing out, an
        // upright mode of the right size is taken at once even if its rate is not the one asked
        // for.
        for (bool uprightOnly : {true, false}) {
            if (TryDisplayModes(display, modeWidth, modeHeight, rate, uprightOnly, mode))
                return true;
            if (rate != 60 && TryDisplayModes(display, modeWidth, modeHeight, 60, uprightOnly, mode))
                return true;
        }
    }
    return false;
}

int32_t Win32Application::DisplayUnderWindow() const
{
    RECT w = {};
    GetWindowRect(record.window, &w);
    // Stays -1 when the window touches no display. On equal areas the earlier display wins,
    // because only a larger one replaces it.
    int32_t best = -1;
    int64_t bestArea = 0;
    for (int32_t i = 0; i < s_displays.Count(); i++) {
        const DisplayInfo& d = s_displays[i];
        int64_t across = int64_t(std::min(w.right, d.x + d.width)) - std::max(w.left, d.x);
        int64_t down = int64_t(std::min(w.bottom, d.y + d.height)) - std::max(w.top, d.y);
        // Both extents are tested separately, since two negative ones would multiply to a positive
        // area.
        if (across > 0 && down > 0 && across * down > bestArea) {
            bestArea = across * down;
            best = i;
        }
    }
    return best;
}

bool Win32Application::EnterFullscreen()
{
    // A preferred monitor wins over the one under the window. An index outside the list gives no
    // display, and the code below then works at 0, 0 with the default device.
    int32_t d = preferredMonitor >= 0 ? preferredMonitor : DisplayUnderWindow();
    const DisplayInfo* display = d >= 0 && d < s_displays.Count() ? &s_displays[d] : nullptr;
    int32_t hz = 0, x = 0, y = 0;
    if (display) {
        SetWindowPos(record.window, nullptr, 0, 0, display->width, display->height, SWP_NOMOVE | SWP_NOZORDER);
        width = display->width;
        height = display->height;
        hz = fullscreenRefresh;
        bool nativeSize = fullscreenWidth < 1 ||
                          (fullscreenWidth == display->width && fullscreenHeight == display->height);
        // The display's own rate is adopted only if its resolution stays. For a 1920 x 1080
        // display and a wanted 1280 x 720, hz remains 0 and the highest rate is searched for.
        // Windows reports 0 or 1 for a default rate, which is no usable value.
        if (hz < 1 && display->refreshHz > 1 && nativeSize)
            hz = display->refreshHz;
        x = display->x;
        y = display->y;
    }
    ApplyFullscreenStyle(x, y);
    DEVMODEW mode = {};
    bool found = fullscreenWidth > 0 && FindDisplayMode(display, fullscreenWidth, fullscreenHeight, hz, &mode);
    // If the wanted size has no mode, the current width and height are tried, which are the
    // display's own when one was found.
    if (!found && !FindDisplayMode(display, width, height, hz, &mode))
        return false;
    if (int32_t(mode.dmPelsWidth) != width || int32_t(mode.dmPelsHeight) != height) {
        // ApplyFullscreenStyle reads the size from the members, so they are changed before the
        // second call.
        width = int32_t(mode.dmPelsWidth);
        height = int32_t(mode.dmPelsHeight);
        ApplyFullscreenStyle(x, y);
    }
    LONG result;
    if (display) {
        Array<char16_t> name;
        result = ChangeDisplaySettingsExW(display->deviceName.ToWide(name), &mode, nullptr, CDS_FULLSCREEN, nullptr);
    } else {
        result = ChangeDisplaySettingsW(&mode, CDS_FULLSCREEN);
    }
    if (result != DISP_CHANGE_SUCCESSFUL)
        return false;
    // Set only after the mode change succeeded, so a failed attempt owes no RestoreDisplayMode.
    flags |= kAppFullscreen;
    fullscreenMonitor = display ? d : -1;
    return true;
}

void Win32Application::RestoreDisplayMode()
{
    // Index -1 stands for a switch made without a known display. A null mode brings back the
    // settings stored in the registry.
    if (fullscreenMonitor < 0 || fullscreenMonitor >= s_displays.Count()) {
        ChangeDisplaySettingsW(nullptr, CDS_FULLSCREEN);
    } else {
        Array<char16_t> name;
        ChangeDisplaySettingsExW(s_displays[fullscreenMonitor].deviceName.ToWide(name), nullptr, nullptr,
                                 CDS_FULLSCREEN, nullptr);
    }
    fullscreenMonitor = -1;
}

bool Win32Application::SetFullscreen(bool wanted)
{
    if (((flags & kAppFullscreen) != 0) == wanted)
        return true;
    // Leaving fullscreen gives the display its mode back before the window is resized. Entering
    // saves the rectangle now, because EnterFullscreen soon changes it.
    if (flags & kAppFullscreen)
        RestoreDisplayMode();
    else
        GetWindowRect(record.window, &s_windowedRect);
    bool entered = wanted && EnterFullscreen();
    if (wanted && !entered)
        Log::Printf("Failed to enter fullscreen mode, falling back to windowed");
    // Shared by leaving fullscreen and by a failed entry, which may already have changed the style
    // and size of the window.
    if (!entered) {
        flags &= ~uint32_t(kAppFullscreen);
        ApplyWindowedStyle();
        const RECT& r = s_windowedRect;
        // A zero width means no rectangle was saved, as when the window was created with
        // kAppFullscreen; the size from ApplyWindowedStyle then stands.
        if (r.right != r.left)
            SetWindowPos(record.window, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
    }
    savedFlags = flags;
    UpdateWindow(record.window);
    if (entered) {
        SetForegroundWindow(record.window);
        SetFocus(record.window);
    } else {
        ReleaseMouseCapture();
        if (!cursorVisible)
            ShowCursor(true);
    }
    // Also true after falling back to windowed. Whether fullscreen was reached shows in
    // kAppFullscreen.
    return true;
}
