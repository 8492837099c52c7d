// The portable base of the application window: the main loop with its frame
// pacing and time carry, the two main-thread work queues, the input state
// (key and button bits, wheel accumulation), event filtering and dispatch
// into typed hooks, activation and the gamepad. A platform layer derives from
// it, creates the window, pumps the window system's events through
// PumpEvents and overrides the window operations; the program derives from
// that and overrides the hooks.
//
// Threads: everything belongs to the main thread (the one running
// RunMainLoop) except RunOnMainThread and Core's main-thread post hooks,
// which any thread may call. One instance at a time (GetInstance).
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Containers/RingQueue.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Platform/InputEvent.h"

#include <cstdint>

class Gamepad;

// Window and state bits of GameApplication::flags.
enum GameAppFlags : uint32_t {
    kAppFullscreen = 0x1,
    kAppOpenGL = 0x2,
    kAppFinishFrame = 0x4,
    kAppStencil = 0x8,
    kAppNoDepth = 0x10,
    kAppMsaa2 = 0x20,
    kAppMsaa4 = 0x40,
    kAppRenderInactive = 0x80,
    kAppKeepFullscreenInactive = 0x100,
    kAppRedrawOnDemand = 0x200,
    kAppAcceptFiles = 0x400,
    kAppResizable = 0x800,
    kAppSingleBuffer = 0x1000,
    kAppNoFence = 0x2000,
    kAppFullscreenSize = 0x4000,
    kAppMouseCaptured = 0x4000000,
    kAppRelativeMouse = 0x8000000,
    kAppRawMouse = 0x10000000,
    kAppRawMouseUnavailable = 0x20000000,
    kAppActive = 0x40000000,
};

constexpr int32_t kRawKeyCount = 256;
constexpr int32_t kEngineKeyCount = 193;
constexpr int32_t kMouseButtonCount = 5;

// The clock and sleep of the main loop's pacing; tests substitute their own.
// The default reads Core's tick counter and millisecond clock and sleeps the
// thread.
class FrameClock {
public:
    virtual ~FrameClock() {}
    virtual uint64_t Ticks();
    virtual uint64_t TickFrequency();
    virtual uint32_t Milliseconds();
    virtual void Sleep(int32_t milliseconds);
    // One round of a busy wait.
    virtual void Pause();
};

// The pacing and time step of one loop pass: sleeps (or, in precise mode,
// sleeps short and spins) until the frame time is used up, then measures the
// pass's time step. The part of a step that a float cannot hold is carried
// into the next step, so that steps add up to the elapsed time.
struct FramePacer {
    FrameClock* clock = nullptr;
    uint64_t last = 0;      // tick count at the previous step
    uint32_t workTick = 0;  // millisecond clock at the previous work measurement
    double carry = 0.0;     // seconds
    bool firstPass = true;

    void Start(FrameClock* frameClock);
    // The time step of this pass. [frameTimeMs: ms, 0 = no cap] [result: s, >= 0]
    float Step(int32_t frameTimeMs, int32_t targetFps, bool precise);
};

class GameApplication : public RefCounted {
public:
    GameApplication();
    ~GameApplication() override;
    GameApplication(const GameApplication&) = delete;
    GameApplication& operator=(const GameApplication&) = delete;

    // Virtual operations in slot order after the destructor and GetDeallocator.
    virtual void BeginFrame();
    virtual void EndFrame() {}
    virtual void OnLoopIteration() {}
    virtual bool SetFullscreen(bool wanted);
    virtual void ToggleFullscreen();
    virtual void OnGamepadButton(int32_t, int32_t, bool) {}
    virtual void OnGamepadAxis(int32_t, int32_t, float) {}
    virtual void OnGamepadStick(int32_t, int32_t, float, float) {}
    virtual void OnGamepadHook1(int32_t) {}  // pad connected
    virtual void OnGamepadHook2(int32_t) {}  // pad disconnected
    virtual void FilterEvent(InputEvent* event);
    virtual void TranslateKeyToChar(int32_t key, bool down);
    virtual bool HandleEvent(InputEvent* event);
    virtual void Tick(float dt);
    virtual void TickMinimized(float dt);
    virtual void SetActive(bool active);
    virtual void SetSize(int32_t newWidth, int32_t newHeight);
    virtual void OnKey(int32_t key, bool down);
    virtual void OnMouseButton(int32_t button, bool down);
    virtual void OnMouseWheel(float delta);
    virtual void OnMouseWheelSteps(int32_t steps);
    virtual void OnMouseMove(int32_t x, int32_t y);
    virtual void OnMouseDelta(float dx, float dy);
    virtual void SetMouseCaptured(bool captured);
    virtual void OnPointerEvent(int32_t id, int32_t x, int32_t y, int32_t phase);
    virtual void InvokeMessageDelegate(void* message);
    virtual void OnResize(int32_t, int32_t) {}
    virtual void OnActiveChanged(bool) {}
    virtual void OnKeyEvent(int32_t, bool) {}
    virtual void OnChar(int32_t) {}
    virtual void OnMouseButtonEvent(int32_t, bool) {}
    virtual void OnMouseMoveEvent(int32_t, int32_t) {}
    virtual void OnMouseDeltaEvent(float, float) {}
    virtual void OnMouseWheelEvent(float) {}
    virtual void OnMouseWheelStepsEvent(int32_t) {}
    virtual void OnMouseCaptureChanged(bool) {}
    virtual void OnPointer(int32_t, int32_t, int32_t, bool) {}
    virtual void OnPointerMove(int32_t, int32_t, int32_t) {}
    virtual bool CanQuit() { return true; }
    virtual void OnEnterMainLoop() {}
    virtual void OnShutdown() {}
    virtual void FlushMainThreadWork();
    virtual void OnFilesDropped(const Array<String>&) {}
    virtual void OnInstanceMessage(const String&) {}
    virtual void DrainMainThreadQueue();
    virtual void DrainSecondaryQueue();
    virtual void InvalidateRegion(int32_t, int32_t, int32_t, int32_t) {}

    // Window-system operations a platform layer provides. PumpEvents handles
    // every pending event without blocking and returns false when the loop is
    // to end.
    virtual bool PumpEvents() { return true; }
    // How long the loop may block after a pass that had nothing to do,
    // waiting for input or a main-thread post. [result: ms, 0 = no wait,
    // kWaitForEvents = until input or a post]
    virtual int32_t IdleWaitMs() { return 0; }
    // Blocks until input arrives, WakeMainLoop is called or timeoutMs passes
    // (kWaitForEvents: no time-out).
    virtual void WaitForEvents(int32_t) {}
    // Another thread: ends a WaitForEvents in progress or the next one.
    virtual void WakeMainLoop() {}
    virtual void RequestClose() {}
    virtual bool ReleaseMouseCapture();
    virtual void ApplyMouseCapture() {}

    static GameApplication* GetInstance();

    // Runs passes until PumpEvents reports the end; returns 0. After a pass
    // for which IdleWaitMs allows it, the loop blocks in WaitForEvents.
    int32_t RunMainLoop();
    static constexpr int32_t kWaitForEvents = -1;
    // A timed wait is cut here, so that a far timer's milliseconds stay
    // within the wait call's range. [ms]
    static constexpr int32_t kLongestTimedWaitMs = 3600 * 1000;
    void SetTargetFrameRate(int32_t fps);
    void SetPrecisePacing(bool precise) { precisePacing = precise; }
    // The loop's clock; null restores the default. Not owned.
    void SetFrameClock(FrameClock* clock);
    bool ShouldRender() const { return shouldRender != 0; }
    // The time step of the loop's pass in progress, measured before its
    // input is pumped (0 outside the loop): it holds the time the loop slept
    // before that input. [s]
    float PassTimeStep() const { return passTimeStep; }
    bool HasPendingRedraw() const { return redrawFrames > 0; }
    void RequestRedraw();
    // Any thread: the delegate runs on the main thread in the next pass.
    void RunOnMainThread(const Delegate<void()>& task);
    // Whether main-thread tasks wait for the next drain.
    bool HasMainThreadWork();
    void PostSecondary(const Delegate<void()>& task);

    bool IsKeyDown(int32_t key) const;
    bool IsRawKeyDown(int32_t code) const;
    bool IsMouseButtonDown(int32_t button) const;
    void SkipNextChar() { skipNextChar = true; }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    bool IsFullscreen() const { return (flags & kAppFullscreen) != 0; }
    Gamepad* GetGamepad() { return gamepad; }

    Delegate<void(float)> tickDelegate;
    Delegate<void(float)> tickMinimizedDelegate;
    Delegate<void(void*)> messageDelegate;

    uint32_t flags = 0;
    uint32_t savedFlags = 0;
    int32_t width = 0, height = 0;  // client pixels
    int32_t mouseX = 0, mouseY = 0;
    float wheelAccumulator = 0.0f;  // notches not yet delivered as steps
    int32_t targetFps = 150;
    int32_t frameTimeMs = 6;
    int32_t redrawFrames = 3;
    int32_t shouldRender = 1;
    bool precisePacing = false;
    bool skipNextChar = false;

    // Set by the platform layer. X11: true, key 2 (Control), 0.34, true;
    // Windows: false, key 3 (Alt), 1.0, false.
    bool filterKeyRepeats = false;       // OnKey ignores a key already in that state
    int32_t fullscreenModifier = 3;      // held with Enter, toggles fullscreen
    float relativeMouseScale = 1.0f;     // scales synthesised relative motion
    bool resizeOnlyOnChange = false;     // SetSize calls OnResize only for a new size

protected:
    // The engine modules every platform layer runs on: Core (with its log
    // file), Geom, Audio and Image, started in that order by the layer's
    // constructor and stopped in reverse as its destructor's last step.
    static void StartEngineModules(const char* logFileName);
    static void StopEngineModules();
    // The first teardown steps, before the platform layer stops Core: deletes
    // the gamepad, drops queued work and returns the post hooks to nothing.
    // Safe to call twice; the destructor calls it too.
    void ReleaseBaseState();
    // Releases every held button (wheel remainder dropped), then every held
    // key, through OnMouseButton and OnKey.
    void ReleaseHeldInput();

private:
    static void PostMain(GameApplication* app, const Delegate<void()>& task);
    static void PostSecond(GameApplication* app, const Delegate<void()>& task);
    static void DrainMain(GameApplication* app);
    static void DrainSecond(GameApplication* app);
    static void GamepadEvent(GameApplication* app, const InputEvent& event);
    void DispatchGamepad(const InputEvent& event);

    Gamepad* gamepad = nullptr;
    FrameClock defaultClock;
    FrameClock* clock = &defaultClock;
    float passTimeStep = 0.0f;
    uint32_t rawKeyState[kRawKeyCount / 32] = {};
    uint32_t keyState[(kEngineKeyCount + 31) / 32] = {};
    uint32_t mouseButtonState = 0;
    Mutex queueMutex;           // guards mainPending
    Mutex secondaryQueueMutex;  // guards secondPending
    RingQueue<Delegate<void()>> mainPending, mainRunning;
    RingQueue<Delegate<void()>> secondPending, secondRunning;
};
