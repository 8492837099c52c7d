/*
 * Runs the application's main loop and turns input events into calls of virtual hooks. Each pass
 * measures its time step, runs tasks queued for the main thread, pumps events, runs a frame or a
 * minimized tick, and may then block until there is more to do. FilterEvent rewrites events where
 * needed, HandleEvent switches on their type, and the handlers record key, button and mouse state
 * before calling the program's hook. The task queues are filled under their own mutexes, since
 * posts may come from other threads. At teardown the queues and hooks are released before the
 * mutexes are destroyed.
 */
#include "Platform/GameApplication.h"

#include "Audio/AudioModule.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Locks/SpinPause.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Platform/Gamepad.h"

#include <cmath>

static GameApplication* s_instance = nullptr;

constexpr int32_t kKeyShift = 1;
constexpr int32_t kKeyAlt = 3;
constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeyNumEnter = 139;
constexpr int32_t kKeyF4 = 115;

uint64_t FrameClock::Ticks() { return GetTicks(); }
uint64_t FrameClock::TickFrequency() { return GetTickFrequency(); }
uint32_t FrameClock::Milliseconds() { return GetMilliseconds(); }
void FrameClock::Sleep(int32_t milliseconds) { Thread::Sleep(milliseconds); }
void FrameClock::Pause() { SpinPause(); }

void FramePacer::Start(FrameClock* frameClock)
{
    clock = frameClock;
    workTick = clock->Milliseconds();
    last = clock->Ticks();
    carry = 0.0;
    firstPass = true;
}

// Non-precise mode compares the pass's work in milliseconds with the frame time and sleeps off the
// rest. Precise mode sets `measured` to 0, so it enters the wait whenever there is a cap and
// leaves the exact end to the tick counter. The first pass never waits. The returned step runs
// from the end of the previous Step to the end of this one, so it includes the wait.
float FramePacer::Step(int32_t frameTimeMs, int32_t targetFps, bool precise)
{
    uint64_t passStart = clock->Ticks();
    uint32_t nowMs = clock->Milliseconds();
    // The unsigned subtraction stays right when the 32-bit millisecond clock wraps between two
    // passes.
    int32_t workMs = (int32_t)(nowMs - workTick);
    workTick = nowMs;
    int32_t measured = precise ? 0 : workMs;
    if (!firstPass && measured < frameTimeMs) {
        if (!precise) {
            clock->Sleep(frameTimeMs - workMs);
        } else {
            // Sleeps up to 2 ms short, because a sleep may overrun. With a 16 ms frame and 5 ms of
            // work, it sleeps 9 ms and leaves the remainder to the spin below.
            int32_t rest = frameTimeMs - (workMs + 2);
            if (rest > 0)
                clock->Sleep(rest);
            // The last 2 ms are spun away so that frames start exactly 1/fps apart.
            uint64_t limit = targetFps > 0 ? clock->TickFrequency() / (uint64_t)targetFps : 0;
            // `passStart` was read before the sleep, so a pass that had already used up its frame
            // skips the spin. The limit counts from the previous step's end, not from this pass's
            // start.
            if (targetFps != 0 && passStart - last < limit)
                while (clock->Ticks() - last < limit)
                    clock->Pause();
        }
        // The next pass measures only its own work.
        workTick = clock->Milliseconds();
    }
    firstPass = false;
    uint64_t now = clock->Ticks();
    double raw = (double)(now - last) / (double)clock->TickFrequency();
    last = now;
    double sum = raw + carry;
    float dt = (float)sum;
    // The carry is negative when the float was rounded up, so a very short pass can give a sum
    // just below zero. The step is then 0, and the negative rest stays in the carry for the next
    // pass.
    if (dt < 0.0f)
        dt = 0.0f;
    carry = sum - (double)dt;
    return dt;
}

GameApplication::GameApplication()
{
    queueMutex.Init(true);
    secondaryQueueMutex.Init(true);
    s_instance = this;
    MainThreadHooks::Post.Bind(this, &PostMain);
    MainThreadHooks::PostSecond.Bind(this, &PostSecond);
    MainThreadHooks::Drain.Bind(this, &DrainMain);
    MainThreadHooks::DrainSecond.Bind(this, &DrainSecond);
    gamepad = new Gamepad();
    gamepad->firstNotify.BindMethod(this, &GameApplication::OnGamepadHook1);
    gamepad->secondNotify.BindMethod(this, &GameApplication::OnGamepadHook2);
    gamepad->eventDelegate.Bind(this, &GamepadEvent);
}

// ReleaseBaseState leaves the two drain hooks bound, so they are reset here. This must come before
// the mutexes are destroyed, because a drain locks them.
GameApplication::~GameApplication()
{
    ReleaseBaseState();
    // Core is stopped by now: nothing may pump into this object any more.
    MainThreadHooks::Drain = MainThreadHooks::DrainHook();
    MainThreadHooks::DrainSecond = MainThreadHooks::DrainHook();
    queueMutex.Destroy();
    secondaryQueueMutex.Destroy();
    // The pointer is cleared only if it still names this object; an instance constructed later has
    // already replaced it.
    if (s_instance == this)
        s_instance = nullptr;
}

// Unbinds the post hooks before clearing the queues, so that a late post through them cannot
// refill a cleared queue. Setting the gamepad to null makes a second call harmless.
void GameApplication::ReleaseBaseState()
{
    delete gamepad;
    gamepad = nullptr;
    MainThreadHooks::UnbindPostHooks();
    mainPending.Clear();
    mainRunning.Clear();
    secondPending.Clear();
    secondRunning.Clear();
}

GameApplication* GameApplication::GetInstance() { return s_instance; }

// RunMainLoop hands the clock to its pacer once, at the start, so a clock set while the loop runs
// is used from the next RunMainLoop on.
void GameApplication::SetFrameClock(FrameClock* frameClock)
{
    clock = frameClock ? frameClock : &defaultClock;
}

void GameApplication::SetTargetFrameRate(int32_t fps)
{
    targetFps = fps;
    // The division drops the fraction: 60 fps gives 16 ms and 150 fps gives 6 ms, so non-precise
    // pacing runs slightly faster than asked. Precise mode uses `targetFps` itself for its final
    // limit. Rates above 1000 give 0, which means no cap in either mode.
    frameTimeMs = fps != 0 ? 1000 / fps : 0;
}

void GameApplication::RequestRedraw()
{
    // Raises the count to two frames but never lowers it, so a larger count still pending, such as
    // the initial 3, is kept.
    if (redrawFrames < 2)
        redrawFrames = 2;
}

int32_t GameApplication::RunMainLoop()
{
    {
        ProfileScope scope(1, "GameApplication::OnEnterMainLoop");
        OnEnterMainLoop();
    }
    FramePacer pacer;
    // Started after OnEnterMainLoop, so the time spent in that hook does not show up in the first
    // time step.
    pacer.Start(clock);
    for (;;) {
        ProfileScope passScope(1, "GameApplication::RunMainLoop [Loop]");
        float dt = pacer.Step(frameTimeMs, targetFps, precisePacing);
        passTimeStep = dt;
        {
            ProfileScope scope(1, "GameApplication::RunMainLoop [DrainMainThreadQueue]");
            DrainMainThreadQueue();
        }
        // An end reported here leaves at once: the pass gets no frame, no tick and no
        // OnLoopIteration.
        if (!PumpEvents())
            return 0;
        if (flags & kAppRelativeMouse)
            ApplyMouseCapture();
        if (flags & (kAppActive | kAppRenderInactive)) {
            ProfileScope scope(1, "GameApplication::RunMainLoop [Frame]");
            BeginFrame();
            Tick(dt);
            EndFrame();
        } else {
            TickMinimized(dt);
        }
        OnLoopIteration();
        // Posts from other threads end the wait at once. What the pass
        // posted to the main thread itself runs before the loop sleeps, and
        // the wait is asked for again: those tasks may want a frame or post
        // more, and nothing would wake the loop for them.
        int32_t idleMs = IdleWaitMs();
        if (idleMs != 0) {
            DrainMainThreadQueue();
            idleMs = HasMainThreadWork() ? 0 : IdleWaitMs();
        }
        // A result of 0 or a negative value other than kWaitForEvents goes straight to the next
        // pass.
        if (idleMs > 0 || idleMs == kWaitForEvents)
            WaitForEvents(idleMs);
    }
}


// With redraw on demand, each frame uses up one requested redraw: after RequestRedraw raises the
// count to 2, two frames render and the third does not. Only `shouldRender` changes; RunMainLoop
// still calls Tick and EndFrame.
void GameApplication::BeginFrame()
{
    if (!(flags & kAppRedrawOnDemand)) {
        shouldRender = 1;
    } else if (redrawFrames > 0) {
        redrawFrames--;
        shouldRender = 1;
    } else {
        shouldRender = 0;
    }
}

bool GameApplication::SetFullscreen(bool wanted)
{
    if (wanted)
        flags |= kAppFullscreen;
    else
        flags &= ~(uint32_t)kAppFullscreen;
    // SetActive reads the fullscreen bit from this copy when the window becomes active again.
    savedFlags = flags;
    return true;
}

void GameApplication::ToggleFullscreen() { SetFullscreen(!(flags & kAppFullscreen)); }

void GameApplication::Tick(float dt)
{
    if (gamepad)
        gamepad->Tick(dt);
    tickDelegate.Invoke(dt);
}

void GameApplication::TickMinimized(float dt)
{
    if (gamepad)
        gamepad->Tick(dt);
    tickMinimizedDelegate.Invoke(dt);
}

void GameApplication::SetSize(int32_t newWidth, int32_t newHeight)
{
    if (resizeOnlyOnChange && newWidth == width && newHeight == height)
        return;
    width = newWidth;
    height = newHeight;
    OnResize(newWidth, newHeight);
}

// Main-thread work ---------------------------------------------------------

void GameApplication::RunOnMainThread(const Delegate<void()>& task)
{
    {
        MutexLock lock(&queueMutex);
        mainPending.Push(task);
    }
    // Called after the lock is released, so the woken main thread does not run into a mutex still
    // held here. Without the wake, a loop blocked in WaitForEvents would leave the task waiting.
    WakeMainLoop();
}

void GameApplication::PostSecondary(const Delegate<void()>& task)
{
    {
        MutexLock lock(&secondaryQueueMutex);
        secondPending.Push(task);
    }
    WakeMainLoop();
}

// Runs what was pending at the swap; posts made by those tasks land in the
// new pending half and wait for the next drain.
static void DrainQueue(Mutex* mutex, RingQueue<Delegate<void()>>* pending,
                       RingQueue<Delegate<void()>>* running)
{
    // The lock covers only the swap. Tasks run without it, so they can post to the same queue and
    // other threads are not held up by a long task.
    mutex->Lock();
    pending->Swap(*running);
    mutex->Unlock();
    while (!running->IsEmpty()) {
        // The task is copied out and its entry removed before it runs, so a task that drains the
        // queue itself cannot run a second time.
        Delegate<void()> task(running->Front());
        running->Pop();
        task.Invoke();
    }
}

bool GameApplication::HasMainThreadWork()
{
    MutexLock lock(&queueMutex);
    return !mainPending.IsEmpty();
}

void GameApplication::DrainMainThreadQueue() { DrainQueue(&queueMutex, &mainPending, &mainRunning); }

// RunMainLoop does not drain this queue itself; its tasks run when FlushMainThreadWork or Core's
// DrainSecond hook calls here.
void GameApplication::DrainSecondaryQueue()
{
    DrainQueue(&secondaryQueueMutex, &secondPending, &secondRunning);
}

void GameApplication::FlushMainThreadWork()
{
    DrainMainThreadQueue();
    DrainSecondaryQueue();
    // No lock is held here, so jobs that post to the main thread can finish.
    if (JobSystem* jobs = GetJobSystem())
        jobs->WaitForAll();
    // The second round runs what the finished jobs posted. Tasks posted during this round may stay
    // queued.
    DrainMainThreadQueue();
    DrainSecondaryQueue();
}

void GameApplication::PostMain(GameApplication* app, const Delegate<void()>& task) { app->RunOnMainThread(task); }
void GameApplication::PostSecond(GameApplication* app, const Delegate<void()>& task) { app->PostSecondary(task); }
void GameApplication::DrainMain(GameApplication* app) { app->DrainMainThreadQueue(); }
void GameApplication::DrainSecond(GameApplication* app) { app->DrainSecondaryQueue(); }

// Input state ----------------------------------------------------------------

static bool TestBit(const uint32_t* bits, int32_t index) { return (bits[index >> 5] >> (index & 31)) & 1u; }

static void SetBit(uint32_t* bits, int32_t index, bool on)
{
    // The upper bits of the index choose the 32-bit word and the lower five the bit in it: key 115
    // is bit 19 of word 3.
    uint32_t mask = 1u << (index & 31);
    if (on)
        bits[index >> 5] |= mask;
    else
        bits[index >> 5] &= ~mask;
}

bool GameApplication::IsKeyDown(int32_t key) const
{
    return key >= 1 && key < kEngineKeyCount && TestBit(keyState, key);
}

bool GameApplication::IsRawKeyDown(int32_t code) const
{
    return code >= 0 && code < kRawKeyCount && TestBit(rawKeyState, code);
}

bool GameApplication::IsMouseButtonDown(int32_t button) const
{
    return button >= 0 && button < kMouseButtonCount && ((mouseButtonState >> button) & 1u);
}

// Records raw keys and rewrites some mouse events in place, so the caller must hand the same event
// to HandleEvent afterwards. Wheel deltas below a full notch pass unchanged while they add up.
void GameApplication::FilterEvent(InputEvent* event)
{
    if (event->type == kInputKeyboard && event->keyKind == kKeyPress && event->rawKey >= 0 &&
        event->rawKey < kRawKeyCount)
        SetBit(rawKeyState, event->rawKey, event->keyDown);
    if (event->type != kInputMouse)
        return;
    if (event->mouseKind == kMouseWheel) {
        wheelAccumulator += event->wheelDelta;
        if (wheelAccumulator <= -1.0f || wheelAccumulator >= 1.0f) {
            // The fractional delta goes out now; the caller delivers the steps.
            HandleEvent(event);
            // The cast cuts towards zero and the remainder keeps its sign: deltas of 0.4, 0.4 and
            // 0.4 reach 1.2, which gives one step and leaves 0.2, while -1.5 gives -1 and leaves
            // -0.5.
            int32_t steps = (int32_t)wheelAccumulator;
            event->mouseKind = kMouseWheelSteps;
            event->wheelSteps = steps;
            wheelAccumulator -= (float)steps;
        }
    } else if (event->mouseKind == kMousePosition && (flags & kAppRelativeMouse)) {
        // In relative mode a position becomes its scaled distance from the window's centre. At
        // width 800 and scale 0.34, x = 410 becomes a motion of 3.4.
        event->mouseKind = kMouseMotion;
        event->x = (event->x - (double)(width / 2)) * (double)relativeMouseScale;
        event->y = (event->y - (double)(height / 2)) * (double)relativeMouseScale;
    }
}

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
static int32_t RoundPosition(double value) { return (int32_t)std::round(value); }

// Returns true for every event, including unknown types, which are only logged. A keyboard event
// that is neither a press nor a character is dropped silently.
bool GameApplication::HandleEvent(InputEvent* event)
{
    switch (event->type) {
    case kInputMouse:
        switch (event->mouseKind) {
        case kMousePosition: OnMouseMove(RoundPosition(event->x), RoundPosition(event->y)); break;
        case kMouseMotion: OnMouseDelta((float)event->x, (float)event->y); break;
        case kMouseButton: OnMouseButton(event->button, event->buttonDown); break;
        case kMouseWheel: OnMouseWheel(event->wheelDelta); break;
        case kMouseWheelSteps: OnMouseWheelSteps(event->wheelSteps); break;
        default: Log::Printf("unhandled mouse event type: %d", event->mouseKind); break;
        }
        break;
    case kInputKeyboard:
        if (event->keyKind == kKeyPress)
            OnKey(event->key, event->keyDown);
        else if (event->keyKind == kKeyChar)
            OnChar(event->charCode);
        break;
    case kInputPointer: OnPointerEvent(event->pointerId, event->pointerX, event->pointerY, event->pointerPhase); break;
    case kInputGamepad: DispatchGamepad(*event); break;
    default: Log::Printf("unhandled event type: %d", event->type); break;
    }
    return true;
}

// Button ids 1 to 10 hold bits 0 to 9, ids 11 to 16 bits 12 to 17.
static uint32_t GamepadButtonBit(int32_t id) { return id <= 10 ? 1u << (id - 1) : 1u << (id + 1); }

void GameApplication::DispatchGamepad(const InputEvent& event)
{
    // Buttons are reported only when their changed bit is set, whereas both triggers and both
    // sticks are sent with every event. Ids 15 and 16 occur as buttons and as trigger axes; the
    // hook called tells them apart.
    for (int32_t id = 1; id <= 16; id++) {
        uint32_t bit = GamepadButtonBit(id);
        if (event.changedButtons & bit)
            OnGamepadButton(event.pad, id, (event.buttons & bit) != 0);
    }
    OnGamepadAxis(event.pad, 15, event.leftTrigger);
    OnGamepadAxis(event.pad, 16, event.rightTrigger);
    OnGamepadStick(event.pad, 0, event.leftStickX, event.leftStickY);
    OnGamepadStick(event.pad, 1, event.rightStickX, event.rightStickY);
}

void GameApplication::GamepadEvent(GameApplication* app, const InputEvent& event)
{
    // HandleEvent takes an event it may modify, so it gets a copy. Gamepad events do not pass
    // through FilterEvent.
    InputEvent copy = event;
    app->HandleEvent(&copy);
}

void GameApplication::OnKey(int32_t key, bool down)
{
    if (key <= 0 || key >= kEngineKeyCount)
        return;
    bool held = TestBit(keyState, key);
    if (filterKeyRepeats && held == down)
        return;
    // Only a fresh press can trigger the two shortcuts. They return before the key bit is set and
    // before OnKeyEvent, so the program does not see that press.
    if (down && !held) {
        if (key == kKeyF4 && IsKeyDown(kKeyAlt)) {
            RequestClose();
            return;
        }
        if ((key == kKeyEnter || key == kKeyNumEnter) && IsKeyDown(fullscreenModifier)) {
            ToggleFullscreen();
            return;
        }
    }
    // The state changes before the hook runs, so IsKeyDown called from OnKeyEvent already gives
    // the new state.
    SetBit(keyState, key, down);
    OnKeyEvent(key, down);
}

// The US-layout character of an engine key, 0 for none.
static int32_t KeyCharacter(int32_t key, bool shift)
{
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    struct Pair { int32_t key; char plain, shifted; };
    static const Pair kPunctuation[] = {
        {10, '`', '~'}, {91, '[', '{'}, {93, ']', '}'}, {45, '-', '_'}, {61, '=', '+'}, {59, ';', ':'},
        {39, '\'', '"'}, {92, '\\', '|'}, {44, ',', '<'}, {46, '.', '>'}, {47, '/', '?'},
        {135, '+', '+'}, {136, '-', '-'}, {137, '*', '*'}, {138, '/', '/'}, {140, '.', '.'},
    };
    if (key == 8 || key == 9 || key == 27 || key == 32)
        return key;
    if (key == 13 || key == 139)
        return 13;
    if (key >= 48 && key <= 57)
        return shift ? kShiftedDigits[key - 48] : key;
    // Letter keys carry the upper-case code, and adding 32 gives the lower case: key 65 is 'A'
    // with Shift and 'a' without.
    if (key >= 65 && key <= 90)
        return shift ? key : key + 32;
    // These ten keys give digits whether or not Shift is held: key 129 gives '5'.
    if (key >= 124 && key <= 133)
        return '0' + (key - 124);
    for (const Pair& pair : kPunctuation)
        if (pair.key == key)
            return shift ? pair.shifted : pair.plain;
    return 0;
}

void GameApplication::TranslateKeyToChar(int32_t key, bool down)
{
    if (!down)
        return;
    // The next press uses up the skip even if its key has no character; releases leave it pending.
    if (skipNextChar) {
        skipNextChar = false;
        return;
    }
    int32_t code = KeyCharacter(key, IsKeyDown(kKeyShift));
    if (code == 0)
        return;
    InputEvent event = MakeInputEvent(kInputKeyboard);
    event.keyKind = kKeyChar;
    event.charCode = code;
    HandleEvent(&event);
}

void GameApplication::OnMouseButton(int32_t button, bool down)
{
    // A button outside the tracked range is not recorded, which also keeps the shift in range, but
    // the hook still gets it.
    if (button >= 0 && button < kMouseButtonCount) {
        if (down)
            mouseButtonState |= 1u << button;
        else
            mouseButtonState &= ~(1u << button);
    }
    OnMouseButtonEvent(button, down);
}

void GameApplication::OnMouseWheel(float delta) { OnMouseWheelEvent(delta); }
void GameApplication::OnMouseWheelSteps(int32_t steps) { OnMouseWheelStepsEvent(steps); }

// Only absolute positions update `mouseX` and `mouseY`; relative motion goes to OnMouseDelta and
// leaves them as they were.
void GameApplication::OnMouseMove(int32_t x, int32_t y)
{
    mouseX = x;
    mouseY = y;
    OnMouseMoveEvent(x, y);
}

void GameApplication::OnMouseDelta(float dx, float dy) { OnMouseDeltaEvent(dx, dy); }

void GameApplication::SetMouseCaptured(bool captured)
{
    if (((flags & kAppMouseCaptured) != 0) == captured)
        return;
    if (captured)
        flags |= kAppMouseCaptured;
    else
        flags &= ~(uint32_t)kAppMouseCaptured;
    OnMouseCaptureChanged(captured);
}

bool GameApplication::ReleaseMouseCapture()
{
    // Cleared first, so OnMouseCaptureChanged already sees relative and raw mode off.
    flags &= ~(uint32_t)(kAppRelativeMouse | kAppRawMouse);
    SetMouseCaptured(false);
    return true;
}

void GameApplication::OnPointerEvent(int32_t id, int32_t x, int32_t y, int32_t phase)
{
    // Any phase other than move and press is reported as a release.
    if (phase == kPointerMove)
        OnPointerMove(id, x, y);
    else
        OnPointer(id, x, y, phase == kPointerPress);
}

void GameApplication::InvokeMessageDelegate(void* message) { messageDelegate.Invoke(message); }

// Releases held buttons, then held keys, each in ascending order, so that
// nothing stays pressed while the window cannot see the matching release.
void GameApplication::ReleaseHeldInput()
{
    for (int32_t button = 0; button < kMouseButtonCount; button++)
        if (IsMouseButtonDown(button))
            OnMouseButton(button, false);
    // Drops the partial notch, so it cannot combine with wheel movement after the window is active
    // again.
    wheelAccumulator = 0.0f;
    for (int32_t key = 1; key < kEngineKeyCount; key++)
        if (TestBit(keyState, key))
            OnKey(key, false);
}

void GameApplication::SetActive(bool active)
{
    if (((flags & kAppActive) != 0) == active)
        return;
    if (active) {
        flags = (flags & ~(uint32_t)kAppFullscreen) | (savedFlags & kAppFullscreen);
        if (flags & kAppFullscreen) {
            // The bit is taken out again before the call, so a SetFullscreen override finds a
            // windowed state and sees a real change.
            flags &= ~(uint32_t)kAppFullscreen;
            SetFullscreen(true);
        }
    } else {
        if (flags & (kAppMouseCaptured | kAppRelativeMouse))
            ReleaseMouseCapture();
        // Repeated here because raw mode may be on without capture or relative mode, and because
        // an override of ReleaseMouseCapture may leave these bits set.
        flags &= ~(uint32_t)(kAppRelativeMouse | kAppRawMouse);
        ReleaseHeldInput();
        if (!(flags & kAppKeepFullscreenInactive) && (flags & kAppFullscreen)) {
            // SetFullscreen(false) overwrites `savedFlags` with the fullscreen bit cleared, so the
            // old value is kept and put back afterwards.
            uint32_t before = savedFlags;
            SetFullscreen(false);
            // The next activation goes fullscreen again.
            savedFlags = before;
        }
    }
    // The active bit changes last: hooks called during the steps above still see the previous
    // state, and OnActiveChanged sees the new one.
    if (active)
        flags |= kAppActive;
    else
        flags &= ~(uint32_t)kAppActive;
    OnActiveChanged(active);
}

void GameApplication::StartEngineModules(const char* logFileName)
{
    Core::Init(logFileName);
    GeomInit();
    Audio::Init();
    ImageInit();
}

void GameApplication::StopEngineModules()
{
    ImageShutdown();
    Audio::Shutdown();
    GeomShutdown();
    Core::Shutdown();
}
