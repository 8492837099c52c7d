// The Win32 application layer: the program's one top-level window with its
// OpenGL context (or a 32-bit software back buffer), the display list and
// fullscreen switching, the message pump of the portable main loop, mouse
// capture with raw input, the cursor and the clipboard. The editor's
// application object derives from it; WinMain hands the command line to the
// program's main function, which creates it, opens the window and runs
// GameApplication::RunMainLoop.
//
// Set-up starts Core (with the log file), Geom, Audio and Image and registers
// the window class; teardown undoes it in reverse, deleting the render device
// before the GL context. Derived applications release what they hold of
// render resources (GUI, fonts, command buffers) in their own destructor,
// which runs before this one deletes the device. Main thread only, apart from
// the base's posting operations.
#pragma once

#include "Image/Bitmap.h"
#include "Platform/GameApplication.h"
#include "Platform/Windows/Win32GdiStandIn.h"

#include <cstdint>

class RenderDevice;

// The render device seam: the window creates the device after its GL context
// is current and deletes it before the context goes. Null hooks create none.
struct RenderDeviceHooks {
    RenderDevice* (*create)();
    void (*destroy)(RenderDevice* device);
};
void SetRenderDeviceHooks(const RenderDeviceHooks& hooks);

// One display of the system; the primary one is always element 0.
struct DisplayInfo {
    int32_t x, y, width, height;
    String deviceName;
    int32_t refreshHz;
};

// The handles of the window. Null until CreateMainWindow.
struct Win32WindowRecord {
    HWND window;
    HDC glDC;          // OpenGL mode
    HGLRC glContext;   // OpenGL mode
    void* backBufferPixels;
    HDC windowDC;      // software mode
    HDC memoryDC;      // software mode
    HBITMAP backBufferBitmap;  // software mode
};

// CreateMainWindow's record form.
struct MainWindowParams {
    const char* title;
    int32_t width, height;
    uint32_t flags;
    int32_t fullscreenRefresh;  // Hz, 0 = any
    HWND existingWindow;
};

extern const char16_t kGameWindowClassName[];

class Win32Application : public GameApplication {
public:
    // logFileName (or null) is the log file Core opens.
    explicit Win32Application(const char* logFileName);
    ~Win32Application() override;

    bool CreateMainWindow(int32_t width, int32_t height, uint32_t creationFlags, const char* windowTitle,
                          HWND existingWindow);
    bool CreateMainWindow(const MainWindowParams& params);

    void EndFrame() override;
    bool SetFullscreen(bool wanted) override;
    void SetSize(int32_t newWidth, int32_t newHeight) override;
    void InvalidateRegion(int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight) override;
    bool PumpEvents() override;
    void RequestClose() override;
    bool ReleaseMouseCapture() override;
    void ApplyMouseCapture() override;

    // Display index < 1: the desktop window; else that display-list element.
    static bool GetDisplaySize(int32_t* outWidth, int32_t* outHeight, int32_t displayIndex);
    static const Array<DisplayInfo>& GetDisplays();
    void Maximize();
    void BringToFront();
    void GetBaseFolder(String& out);

    bool CaptureMouse(bool relative);
    void SetCursorShape(int32_t shape);
    bool ShowCursor(bool show);
    String GetClipboardText();
    bool SetClipboardText(const String& text);

    HWND GetWindow() const { return record.window; }
    RenderDevice* GetRenderDevice() const { return renderDevice; }
    const Image::Bitmap& GetBackBuffer() const { return backBuffer; }
    const Win32WindowRecord& GetWindowRecord() const { return record; }

    // Called by the window procedure.
    void PaintWindow(HWND window);
    void OnCopyData(const COPYDATASTRUCT* data);

    String title;
    int32_t fullscreenWidth = 0, fullscreenHeight = 0;  // 0 = the window size
    int32_t fullscreenRefresh = 0;                     // Hz, 0 = any
    int32_t savedCursorX = 0, savedCursorY = 0;         // screen position when relative mode began
    int32_t preferredMonitor = -1;                     // -1 = the display holding most of the window
    int32_t fullscreenMonitor = -1;                    // display whose mode was changed, -1 = default
    int32_t cursorShape = 0;
    bool cursorVisible = true;
    bool externalWindow = false;

private:
    void RegisterWindowClass();
    void ResizeBackBuffer(int32_t newWidth, int32_t newHeight);
    void ApplyWindowedStyle();
    void ApplyFullscreenStyle(int32_t x, int32_t y);
    bool EnterFullscreen();
    void RestoreDisplayMode();
    int32_t DisplayUnderWindow() const;
    void DestroyMainWindow();

    Win32WindowRecord record = {};
    RenderDevice* renderDevice = nullptr;
    Image::Bitmap backBuffer;
};

// Reads the displays attached to the desktop into the display list, the
// primary one first.
void BuildDisplayList();
