// The X11 build of the application: one top-level window with its GLX
// context, the X event pump under GameApplication's frame loop, fullscreen,
// maximise and activation requests to the window manager, the cursor and the
// pointer grab, the clipboard and dropped files, and the start and stop of
// the library modules (Core, Geom, Audio, Image, and the OpenGL wrapper with
// a context). Lintrel's application derives from it.
//
// Main thread only, like every X and GLX call of the program; other threads
// reach the application through GameApplication's main-thread queues. The
// clipboard text alone may be read and set from any thread.
//
// The event pump never blocks: it handles what XPending reports and returns.
// Between passes with nothing to do, WaitForEvents blocks on the X
// connection and on an eventfd that main-thread posts signal.
#pragma once

#include "Platform/GameApplication.h"
#include "Render/FrameFences.h"
#include "Platform/Linux/GlxContext.h"
#include "Platform/Linux/UrlOpener.h"
#include "Platform/Linux/X11Input.h"

#include <atomic>
#include <cstdint>

class RenderDevice;

// What the window is made with; flags are WindowFlags (low 15 bits).
struct X11WindowRequest {
    String title;
    int32_t width;
    int32_t height;
    uint32_t flags;
    int32_t refreshRate;  // fullscreen refresh rate, 0 = any; kept only
};

class X11Application : public GameApplication {
public:
    // Starts Core (with the log file, or none for null), Geom, Audio and
    // Image, fills the keysym map and sets the X11 input rules.
    explicit X11Application(const char* logFileName = nullptr);
    // Closes the window and the display, then stops the modules in reverse.
    ~X11Application() override;

    // GameApplication.
    void EndFrame() override;
    bool SetFullscreen(bool on) override;
    bool PumpEvents() override;
    void WaitForEvents(int32_t timeoutMs) override;
    void WakeMainLoop() override;
    void RequestClose() override;
    bool ReleaseMouseCapture() override;
    void ApplyMouseCapture() override { RecentrePointer(); }

    bool OpenWindow(int32_t windowWidth, int32_t windowHeight, uint32_t windowFlags, const char* title,
                    int32_t refreshRate);
    // False when a window exists or any step fails (each logs its message).
    // Without an OpenGL context (flag 0x2 clear) the window takes the
    // screen's default visual.
    bool CreateMainWindow(const X11WindowRequest& request);

    // The default screen's size for monitor below 1 (through a temporary
    // connection when no display is open); false, nothing written, for
    // monitor 1 and above.
    bool GetDisplaySize(int32_t* outWidth, int32_t* outHeight, int32_t monitor);
    // _NET_WM_STATE requests to the window manager; false without a window.
    bool Maximize();
    bool Restore();
    // Asks the window manager to activate the window and raises it.
    bool Activate();
    void SetStayFullscreenWhenInactive(bool stay);

    void ShowCursor(bool visible);
    // Grabs the pointer (confined to the window); relative mode also hides
    // acceleration and holds the pointer at the window centre. False without
    // a window.
    bool CaptureMouse(bool relative);
    // Enters relative mode when it is off (saving the pointer position and
    // acceleration), then warps the pointer to the window centre.
    void RecentrePointer();

    // Ends the grab and relative mode, then releases every held button and
    // key, as losing the focus does.
    void ReleaseAllInput();
    // Releases every held key through OnKey.
    void ReleaseAllKeys();

    // Starts "xdg-open" for the URL; false when it could not be started.
    bool OpenUrl(const String& url);
    // No second instance is ever found: false.
    bool ForwardToRunningInstance() { return false; }

    // The clipboard text (a copy); any thread.
    String GetClipboardText() const;
    // Stores the text and claims the "CLIPBOARD" selection (from another
    // thread the claim is posted to the main thread); false (text kept) when
    // no window is open.
    bool SetClipboardText(const String& text);
    // Asks the selection owner for its text; the answer arrives through the
    // pump. Nothing without a window.
    void RequestClipboard();

    void GetMousePosition(int32_t* x, int32_t* y) const;
    // Starts or stops the gamepad's polling thread; Lintrel never starts it.
    void SetGamepadPolling(bool on);
    // Bit n while pad n is connected.
    uint32_t GetGamepadMask();
    float GetUiScale() const { return uiScale; }
    // The client size times the UI scale, rounded half away from zero.
    int32_t GetScaledWidth() const;
    int32_t GetScaledHeight() const;
    // max(1, (max(width, height) + 512) / 1024), integer division.
    int32_t GetSuggestedUiScale() const;
    Display* GetDisplay() const { return display; }
    Window GetWindow() const { return window; }
    // The device drawing into the window's GL context; null without one.
    RenderDevice* GetRenderDevice() const { return renderDevice; }

    float uiScale = 1.0f;
    int32_t fullscreenWidth = 0;
    int32_t fullscreenHeight = 0;
    int32_t fullscreenRefresh = 0;

private:
    bool StartOpenGL();
    bool ChooseWindowVisual();
    bool CreateXWindow(const X11WindowRequest& request);
    void OpenInputContext();
    void SetSizeHints(long hintFlags, int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight);
    void SetWindowedSizeHints();
    // False when the event ends the loop (an accepted close request).
    bool HandleXEvent(XEvent& event);
    bool HandleClientMessage(const XClientMessageEvent& message);
    void HandleSelectionNotify(const XSelectionEvent& notify);
    void SendStateRequest(long action, Atom state);
    bool SendMaximizeRequests(long action);
    void DestroyWindow();
    static void ClaimClipboardOnMainThread(X11Application* app);

    Display* display = nullptr;
    Window window = 0;
    uint64_t mainThread = 0;  // the thread that made the window and owns the connection
    Colormap colormap = 0;
    int screen = 0;                // the screen of the window's visual
    bool glWrapperStarted = false;
    // eventfd that WakeMainLoop signals; -1 once closed.
    std::atomic<int32_t> wakeFd{-1};
    GlxWindow glx = {};
    // Made once the context is current and deleted before the context goes,
    // after the application has released what it made on it.
    RenderDevice* renderDevice = nullptr;
    XIM inputMethod = nullptr;
    XIC inputContext = nullptr;
    Cursor invisibleCursor = 0;
    bool cursorVisible = true;
    int32_t savedPointerX = 0, savedPointerY = 0;
    int savedAccelNumerator = 0, savedAccelDenominator = 0, savedThreshold = 0;
    FrameFences fences = {};
    KeysymMap keysymMap;
    UrlOpener urlOpener;
};

// The display the application opened, for code with no application at hand;
// null when none is open.
Display* GetX11Display();
