/*
 * Runs the application's main loop, frame pacing, main-thread queues and input handling without a
 * window or real time. TestApp stands in for the platform: its PumpEvents ends the loop after a
 * chosen number of passes and moves a fake clock, and its hooks write text lines that the tests
 * compare in order. Because sleeps and pauses also advance that clock, frame times come out the
 * same on each run. Tests clear the recorded lines after their set-up steps, so a comparison
 * covers just the calls that follow.
 */
#include "Platform/GameApplication.h"

#include "Core/Threads/MainThreadHooks.h"
#include "Platform/Gamepad.h"
#include "tests/Platform/HookRecorder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Microsecond ticks that move only when the test, a sleep or a pause moves
// them; every sleep and pause is recorded.
class FakeClock : public FrameClock {
public:
    uint64_t Ticks() override { return now; }
    uint64_t TickFrequency() override { return frequency; }
    // Derived from the same counter as Ticks, so the two cannot drift apart. The start value of
    // 5000000 at the default frequency reads as 5000 ms.
    uint32_t Milliseconds() override { return (uint32_t)(now * 1000 / frequency); }
    void Sleep(int32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        // A sleep lasts exactly as long as asked, which lets the tests expect exact frame times.
        now += (uint64_t)milliseconds * frequency / 1000;
    }
    void Pause() override
    {
        pauses++;
        // One pause moves time by 0.1 ms, 100 ticks at the default frequency. Without this step a
        // spin that waits for the clock would not end.
        now += frequency / 10000;
    }
    // Multiplies before dividing, so whole milliseconds stay exact at the default frequency: 3 ms
    // is 3000 ticks.
    void AdvanceMs(uint64_t ms) { now += ms * frequency / 1000; }

    uint64_t frequency = 1000000;
    uint64_t now = 5000000;
    std::vector<int32_t> sleeps;
    int32_t pauses = 0;
};

// Records its hooks as text lines; its event source ends the loop after
// `passes` passes and spends `workMs` of fake time in each.
class TestApp : public HookRecorder<GameApplication> {
public:
    bool PumpEvents() override
    {
        // Run(4) gives four passes that return true and a fifth call that ends the loop. The work
        // time is not spent in that last call.
        if (passesLeft-- <= 0)
            return false;
        fake.AdvanceMs(workMs);
        return true;
    }
    void Tick(float dt) override
    {
        // The base Tick runs first, so the render decision noted below is the one in force after
        // it.
        GameApplication::Tick(dt);
        dts.push_back(dt);
        rendered.push_back(ShouldRender());
    }
    void RequestClose() override { Record("close"); }
    void OnGamepadButton(int32_t pad, int32_t id, bool down) override
    {
        Record("pad " + std::to_string(pad) + " button " + std::to_string(id) + (down ? " down" : " up"));
    }
    void OnGamepadAxis(int32_t pad, int32_t axis, float v) override
    {
        Record("pad " + std::to_string(pad) + " axis " + std::to_string(axis) + " " + std::to_string(v));
    }
    // The stick's values are left out of the line, so tests see that the hook was called and for
    // which stick.
    void OnGamepadStick(int32_t, int32_t stick, float, float) override { Record("stick " + std::to_string(stick)); }
    void OnGamepadHook1(int32_t pad) override { Record("hook1 " + std::to_string(pad)); }
    void OnGamepadHook2(int32_t pad) override { Record("hook2 " + std::to_string(pad)); }
    void OnPointer(int32_t id, int32_t, int32_t, bool down) override
    {
        Record("pointer " + std::to_string(id) + (down ? " down" : " up"));
    }
    void OnPointerMove(int32_t id, int32_t, int32_t) override { Record("pointer " + std::to_string(id) + " move"); }

    // Dispatches the way a window layer does.
    void Dispatch(InputEvent event)
    {
        // The event goes through the filter before it is handled. It is a copy, so a change made
        // by the filter does not reach the caller, which may dispatch the same event again.
        FilterEvent(&event);
        HandleEvent(&event);
    }
    int32_t Run(int32_t passes)
    {
        // Sets the pass count anew, since the previous run left it at -1.
        passesLeft = passes;
        return RunMainLoop();
    }

    FakeClock fake;
    int32_t passesLeft = 0;
    uint64_t workMs = 0;
    std::vector<float> dts;
    std::vector<bool> rendered;
};

InputEvent MouseEvent(int32_t kind)
{
    InputEvent event = MakeInputEvent(kInputMouse);
    event.mouseKind = kind;
    return event;
}

InputEvent KeyEvent(int32_t key, bool down)
{
    InputEvent event = MakeInputEvent(kInputKeyboard);
    event.key = key;
    event.keyDown = down;
    return event;
}

class GameApplicationTest : public ::testing::Test {
protected:
    // The flag is set directly and not through SetActive, so no activation line is recorded.
    // Without it the loop would call the minimized tick in place of Tick. The clock is a member of
    // the app and so lives as long as the app that points to it.
    GameApplicationTest()
    {
        app = new TestApp();
        app->SetFrameClock(&app->fake);
        app->flags |= kAppActive;
    }
    // The app is deleted in the destructor body, while core still exists; members are destroyed
    // after the body.
    ~GameApplicationTest() override { delete app; }

    CoreStartup core;
    TestApp* app = nullptr;
};

TEST_F(GameApplicationTest, NormalPacingSleepsTheRestOfTheFrameButNotInTheFirstPass)
{
    app->SetTargetFrameRate(60);
    // 1000 / 60 cut to whole milliseconds. With 3 ms of work, that leaves the 13 ms of sleep
    // expected below.
    EXPECT_EQ(app->frameTimeMs, 16);
    app->workMs = 3;
    EXPECT_EQ(app->Run(4), 0);
    // Five passes (the fifth meets the end of the events): all but the first sleep.
    EXPECT_EQ(app->fake.sleeps, (std::vector<int32_t>{13, 13, 13, 13}));
    EXPECT_EQ(app->fake.pauses, 0);
    // The fifth pass ends before it reaches Tick, so there are four frame times for five passes.
    ASSERT_EQ(app->dts.size(), 4u);
    // Each later pass spans its work and its sleep.
    EXPECT_NEAR(app->dts[2], 0.016, 1e-6);
}

TEST_F(GameApplicationTest, NoCapNeverSleepsOrSpins)
{
    // A rate of 0 means no cap and gives a frame time of 0. The precise mode is tried too, since
    // it has a spin of its own that must also stay out.
    for (bool precise : {false, true}) {
        app->SetTargetFrameRate(0);
        app->SetPrecisePacing(precise);
        app->workMs = 1;
        app->Run(5);
        EXPECT_EQ(app->frameTimeMs, 0);
        EXPECT_TRUE(app->fake.sleeps.empty()) << precise;
        EXPECT_EQ(app->fake.pauses, 0) << precise;
    }
}

TEST_F(GameApplicationTest, PrecisePacingSleepsTwoMillisecondsShortThenSpins)
{
    app->SetTargetFrameRate(60);
    app->SetPrecisePacing(true);
    app->workMs = 3;
    app->Run(3);
    // A frame of 16.67 ms less 3 ms of work and the margin of 2 ms leaves 11 whole milliseconds to
    // sleep. The spin covers the remaining 2.67 ms or so in pauses of 0.1 ms.
    EXPECT_EQ(app->fake.sleeps, (std::vector<int32_t>{11, 11, 11}));
    EXPECT_GT(app->fake.pauses, 0);
    // The spin ends the frame at 1/60 s (within one pause step).
    ASSERT_EQ(app->dts.size(), 3u);
    // The upper tolerance is one pause, by which the spin may overshoot. The check after it is
    // much tighter, because a frame must not end early.
    EXPECT_NEAR(app->dts[1], 1.0 / 60.0, 1e-4);
    EXPECT_GE(app->dts[1], 1.0 / 60.0 - 1e-6);

    // Work past the frame time leaves nothing to sleep or spin.
    FakeClock& clock = app->fake;
    clock.sleeps.clear();
    clock.pauses = 0;
    // 20 ms is longer than the frame of 16.67 ms, so the remaining time is negative and must not
    // turn into a sleep.
    app->workMs = 20;
    app->Run(3);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.pauses, 0);
}

TEST(FramePacer, StepsOfOneSixtiethAddUpThroughTheCarry)
{
    FakeClock clock;
    clock.frequency = 60000;  // one frame = 1000 ticks, exactly 1/60 s
    FramePacer pacer;
    pacer.Start(&clock);
    double sum = 0.0;
    float sumFloat = 0.0f;
    for (int i = 0; i < 1000; i++) {
        clock.now += 1000;
        // The zeros and false ask for no cap, so Step just measures the 1000 ticks that have
        // passed.
        float dt = pacer.Step(0, 0, false);
        sum += dt;
        sumFloat += dt;
    }
    // 1/60 has no exact float value. Near 16.67 a float step is about 1.9e-6, near 1/60 about
    // 1.9e-9. A thousand uncorrected steps would be off by about 9e-7, which passes the first
    // check and fails the second, so the second is the one that proves the carry.
    double exact = 1000.0 / 60.0;
    float ulp = std::nextafter((float)exact, 100.0f) - (float)exact;
    EXPECT_LE(std::fabs(sum - exact), ulp);
    // The carry holds the whole residue: the steps miss the total by less
    // than the rounding of one step, not a thousand of them.
    float stepUlp = std::nextafter(1.0f / 60.0f, 1.0f) - 1.0f / 60.0f;
    EXPECT_LE(std::fabs(sum - exact), stepUlp);
    // This sum is kept in a float and picks up rounding of its own with each addition, so it gets
    // a wider tolerance.
    EXPECT_NEAR(sumFloat, 16.667f, 0.001f);
}

TEST_F(GameApplicationTest, RedrawOnDemandRendersThreeFramesThenOnRequest)
{
    app->flags |= kAppRedrawOnDemand;
    app->SetTargetFrameRate(0);
    app->Run(4);
    // The first three ticks render without a request and the fourth does not. A later request is
    // good for two more frames.
    EXPECT_EQ(app->rendered, (std::vector<bool>{true, true, true, false}));
    app->RequestRedraw();
    app->rendered.clear();
    app->Run(3);
    EXPECT_EQ(app->rendered, (std::vector<bool>{true, true, false}));
    // A request must not lower a larger count that is already pending, so 5 stays 5.
    app->redrawFrames = 5;
    app->RequestRedraw();
    EXPECT_EQ(app->redrawFrames, 5);

    app->flags &= ~(uint32_t)kAppRedrawOnDemand;
    app->rendered.clear();
    app->Run(2);
    EXPECT_EQ(app->rendered, (std::vector<bool>{true, true}));
}

TEST_F(GameApplicationTest, InactiveWindowTicksMinimized)
{
    int32_t minimized = 0;
    app->tickMinimizedDelegate = Delegate<void(float)>::FromLambda([&](float) { minimized++; });
    app->flags &= ~(uint32_t)kAppActive;
    app->SetTargetFrameRate(0);
    app->Run(3);
    // While inactive, each pass calls the minimized delegate and skips Tick, so no frame time is
    // recorded. The flag set below brings Tick back although the window is still inactive.
    EXPECT_EQ(minimized, 3);
    EXPECT_TRUE(app->dts.empty());
    app->flags |= kAppRenderInactive;
    app->Run(2);
    EXPECT_EQ(app->dts.size(), 2u);
}

TEST_F(GameApplicationTest, TaskPostedDuringDrainRunsNextPass)
{
    std::vector<std::string> order;
    // RunOnMainThread and MainThreadHooks::Post feed the same queue. A drain runs the tasks that
    // were waiting when it began, so a task that posts itself again cannot keep one drain going
    // forever.
    app->RunOnMainThread(Delegate<void()>::FromLambda([&] {
        order.push_back("first");
        MainThreadHooks::Post(Delegate<void()>::FromLambda([&] { order.push_back("posted by first"); }));
    }));
    app->DrainMainThreadQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    app->DrainMainThreadQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "posted by first"}));
    // One more drain shows that finished tasks are gone from the queue and do not run twice.
    MainThreadHooks::Drain();
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(GameApplicationTest, SecondaryQueueRunsOnlyWhenFlushed)
{
    int32_t main = 0, second = 0;
    MainThreadHooks::PostSecond(Delegate<void()>::FromLambda([&] { second++; }));
    MainThreadHooks::Post(Delegate<void()>::FromLambda([&] { main++; }));
    app->SetTargetFrameRate(0);
    // Two passes run the main task once and leave the secondary one waiting. FlushMainThreadWork
    // then runs it, and DrainSecond does the same for that queue directly.
    app->Run(2);
    EXPECT_EQ(main, 1);
    EXPECT_EQ(second, 0);
    app->FlushMainThreadWork();
    EXPECT_EQ(second, 1);
    MainThreadHooks::PostSecond(Delegate<void()>::FromLambda([&] { second++; }));
    MainThreadHooks::DrainSecond();
    EXPECT_EQ(second, 2);
}

// Each thread's tasks run in the order it posted them, and none is lost.
TEST_F(GameApplicationTest, PostsFromManyThreadsKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 2000;
    struct Seen {
        std::vector<int> values[kThreads];
    } seen;
    struct Task {
        Seen* seen;
        int thread;
        int value;
    };
    // Sized once before the threads start, so pointers to its elements stay valid while tasks are
    // queued. Each thread writes its own range of slots, 2000 apart, and needs no lock for it.
    std::vector<Task> tasks(kThreads * kPosts);
    // Runs on the draining thread, which is the test's own, so the vectors need no lock either.
    // The lambda captures nothing, so the plus sign below can turn it into the function pointer
    // that is bound together with the task.
    auto run = [](Task* task) { task->seen->values[task->thread].push_back(task->value); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; i++) {
                Task* task = &tasks[t * kPosts + i];
                *task = {&seen, t, i};
                Delegate<void()> call;
                call.Bind(task, +run);
                MainThreadHooks::Post(call);
            }
        });
    // Drain while the threads post, as the loop would.
    for (int i = 0; i < 50; i++)
        app->DrainMainThreadQueue();
    // After the joins nothing can be posted any more, so the single drain that follows takes
    // whatever the earlier ones left.
    for (std::thread& thread : threads)
        thread.join();
    app->DrainMainThreadQueue();
    for (int t = 0; t < kThreads; t++) {
        // The count is checked before the values, which keeps the indexing below within the
        // vector.
        ASSERT_EQ(seen.values[t].size(), (size_t)kPosts) << t;
        for (int i = 0; i < kPosts; i++)
            ASSERT_EQ(seen.values[t][i], i) << t;
    }
}

TEST(GameApplicationHooks, BoundAtSetUpAndEmptyAfterTeardown)
{
    // Declared outside the inner block, so it outlives the app and the calls after the block still
    // run with core in place.
    CoreStartup core;
    int32_t runs = 0;
    {
        TestApp app;
        EXPECT_EQ(GameApplication::GetInstance(), &app);
        MainThreadHooks::Post(Delegate<void()>::FromLambda([&] { runs++; }));
        MainThreadHooks::Drain();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(GameApplication::GetInstance(), nullptr);
    // Posting and draining reach no deleted application.
    MainThreadHooks::Post(Delegate<void()>::FromLambda([&] { runs++; }));
    // Both queues are tried after the teardown. The counter stays at 1, so these tasks are not run
    // by a later drain.
    MainThreadHooks::PostSecond(Delegate<void()>::FromLambda([&] { runs++; }));
    MainThreadHooks::Drain();
    MainThreadHooks::DrainSecond();
    EXPECT_EQ(runs, 1);
}

TEST_F(GameApplicationTest, DeactivationReleasesButtonsThenKeysInAscendingOrder)
{
    // Buttons and keys are pressed out of order on purpose: the releases come in ascending order,
    // not in the order of the presses, with buttons ahead of keys and the inactive line last.
    for (int32_t b : {3, 1})
        app->OnMouseButton(b, true);
    for (int32_t key : {100, 65, 2})
        app->OnKey(key, true);
    // A leftover fraction of a wheel step must not carry over to the next activation.
    app->wheelAccumulator = 0.5f;
    app->lines.clear();
    app->SetActive(false);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"button 1 up", "button 3 up", "key 2 up", "key 65 up",
                                                    "key 100 up", "inactive"}));
    EXPECT_FALSE(app->IsKeyDown(65));
    EXPECT_FALSE(app->IsMouseButtonDown(1));
    EXPECT_EQ(app->wheelAccumulator, 0.0f);
    app->lines.clear();
    // The app is inactive already, so a repeated call reports nothing.
    app->SetActive(false);
    EXPECT_TRUE(app->lines.empty());
}

TEST_F(GameApplicationTest, FullscreenLeftOnDeactivationReturnsOnActivation)
{
    app->SetFullscreen(true);
    app->lines.clear();
    app->SetActive(false);
    app->SetActive(true);
    // Fullscreen is left before the inactive report and restored before the active one, so a hook
    // sees the window mode already settled.
    EXPECT_EQ(app->lines,
              (std::vector<std::string>{"fullscreen off", "inactive", "fullscreen on", "active"}));
    EXPECT_TRUE(app->IsFullscreen());

    // With this flag fullscreen is kept while inactive, so deactivation reports just itself.
    app->flags |= kAppKeepFullscreenInactive;
    app->lines.clear();
    app->SetActive(false);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"inactive"}));
}

TEST_F(GameApplicationTest, MousePositionsRoundHalfAwayFromZero)
{
    struct Case { double in; int32_t out; };
    for (const Case& c : {Case{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {0.4, 0}, {7.0, 7}}) {
        InputEvent event = MouseEvent(kMousePosition);
        event.x = c.in;
        // The negated value on y tests both signs in each case: 2.5 gives 3 and -2.5 gives -3,
        // where rounding half up would give -2.
        event.y = -c.in;
        app->lines.clear();
        app->Dispatch(event);
        EXPECT_EQ(app->lines, (std::vector<std::string>{"move " + std::to_string(c.out) + " " +
                                                        std::to_string(-c.out)}))
            << c.in;
        EXPECT_EQ(app->mouseX, c.out);
    }
}

TEST_F(GameApplicationTest, UnknownEventsAreLoggedAndStillHandled)
{
    LogLines log;
    // Neither 9 nor 4 is a kind that the handler knows. Such events are logged and count as
    // handled, and no hook is called.
    InputEvent badMouse = MouseEvent(9);
    InputEvent badType = MakeInputEvent(4);
    EXPECT_TRUE(app->HandleEvent(&badMouse));
    EXPECT_TRUE(app->HandleEvent(&badType));
    EXPECT_EQ(log.Count("unhandled mouse event type: 9"), 1);
    EXPECT_EQ(log.Count("unhandled event type: 4"), 1);
    EXPECT_TRUE(app->lines.empty());
}

TEST_F(GameApplicationTest, WheelDeltasAccumulateIntoSteps)
{
    InputEvent half = MouseEvent(kMouseWheel);
    half.wheelDelta = 0.5f;
    app->Dispatch(half);
    app->Dispatch(half);
    // Each event reports its raw delta, and a step is reported once the sum reaches a whole
    // number. Two halves make one step and leave 0.
    EXPECT_EQ(app->lines, (std::vector<std::string>{"wheel 0.500000", "wheel 0.500000", "steps 1"}));
    EXPECT_EQ(app->wheelAccumulator, 0.0f);

    app->lines.clear();
    InputEvent back = MouseEvent(kMouseWheel);
    back.wheelDelta = -2.5f;
    app->Dispatch(back);
    // Whole steps are cut towards zero, so -2.5 gives -2 and keeps -0.5 for the next event.
    EXPECT_EQ(app->lines, (std::vector<std::string>{"wheel -2.500000", "steps -2"}));
    EXPECT_EQ(app->wheelAccumulator, -0.5f);
}

TEST_F(GameApplicationTest, RelativeModeTurnsPositionsIntoScaledMotion)
{
    // An odd width shows that the centre is found by integer division: 101 / 2 is 50. Motion is
    // the distance from the centre times the scale, so x gives (60 - 50) * 0.5 = 5 and y gives (20
    // - 30) * 0.5 = -5.
    app->width = 101;
    app->height = 60;
    app->relativeMouseScale = 0.5f;
    app->flags |= kAppRelativeMouse;
    InputEvent event = MouseEvent(kMousePosition);
    event.x = 60;  // half width 50
    event.y = 20;
    app->Dispatch(event);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"delta 5.000000 -5.000000"}));
}

TEST_F(GameApplicationTest, RawKeyStateFollowsKeyEvents)
{
    InputEvent event = KeyEvent(65, true);
    // Raw codes and translated keys are tracked separately, and one event updates both.
    event.rawKey = 0x41;
    app->Dispatch(event);
    EXPECT_TRUE(app->IsRawKeyDown(0x41));
    EXPECT_TRUE(app->IsKeyDown(65));
    event.keyDown = false;
    app->Dispatch(event);
    EXPECT_FALSE(app->IsRawKeyDown(0x41));
    // A raw code of 256 reads as not down, and key 0, dispatched next, is not recorded as held.
    EXPECT_FALSE(app->IsRawKeyDown(256));
    app->Dispatch(KeyEvent(0, true));
    EXPECT_FALSE(app->IsKeyDown(0));
}

TEST_F(GameApplicationTest, RepeatFilterDropsKeysAlreadyInTheirState)
{
    for (bool filter : {false, true}) {
        app->filterKeyRepeats = filter;
        app->lines.clear();
        app->OnKey(65, true);
        app->OnKey(65, true);
        app->OnKey(65, false);
        app->OnKey(65, false);
        // Without the filter a repeated press or release is reported again; with it, a key that is
        // already in the requested state is dropped.
        std::vector<std::string> expected = filter
            ? std::vector<std::string>{"key 65 down", "key 65 up"}
            : std::vector<std::string>{"key 65 down", "key 65 down", "key 65 up", "key 65 up"};
        EXPECT_EQ(app->lines, expected) << filter;
    }
}

TEST_F(GameApplicationTest, FullscreenModifierWithEnterTogglesWithoutRecordingEnter)
{
    for (int32_t modifier : {2, 3}) {
        app->fullscreenModifier = modifier;
        // Ties the repeat filter to the modifier, so the toggle is tried with the filter on and
        // off.
        app->filterKeyRepeats = modifier == 2;
        app->OnKey(modifier, true);
        app->lines.clear();
        app->OnKey(13, true);
        // The Enter press that toggles is consumed and not stored as held. Key 139 acts as a
        // second Enter and toggles back.
        EXPECT_FALSE(app->IsKeyDown(13));
        app->OnKey(139, true);
        EXPECT_EQ(app->lines, (std::vector<std::string>{"fullscreen on", "fullscreen off"})) << modifier;
        app->OnKey(modifier, false);
        // Enter alone is an ordinary key.
        app->lines.clear();
        app->OnKey(13, true);
        app->OnKey(13, false);
        EXPECT_EQ(app->lines, (std::vector<std::string>{"key 13 down", "key 13 up"})) << modifier;
    }
    // Enter held before the modifier does not toggle: without the repeat
    // filter its repeat is an ordinary press, with it nothing.
    for (bool filter : {false, true}) {
        app->filterKeyRepeats = filter;
        app->fullscreenModifier = 2;
        // Enter is stored as held before the modifier goes down, so the press after it is a repeat
        // and not a new combination.
        app->OnKey(13, true);
        app->OnKey(2, true);
        app->lines.clear();
        app->OnKey(13, true);
        std::vector<std::string> expected;
        if (!filter)
            expected.push_back("key 13 down");
        EXPECT_EQ(app->lines, expected) << filter;
        app->OnKey(13, false);
        app->OnKey(2, false);
    }
}

TEST_F(GameApplicationTest, AltF4AsksToCloseWithoutRecordingF4)
{
    app->OnKey(3, true);
    app->lines.clear();
    // Key 3 is still held here. The close request takes the place of the key line, and the key is
    // not marked as down.
    app->OnKey(115, true);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"close"}));
    EXPECT_FALSE(app->IsKeyDown(115));
}

TEST_F(GameApplicationTest, KeysTranslateToUsLayoutCharacters)
{
    struct Case { int32_t key; bool shift; int32_t code; };
    for (const Case& c : {Case{65, false, 'a'}, {90, true, 'Z'}, {48, false, '0'}, {50, true, '@'},
                          {57, true, '('}, {10, false, '`'}, {10, true, '~'}, {39, true, '"'},
                          {92, false, '\\'}, {47, true, '?'}, {124, true, '0'}, {133, false, '9'},
                          {135, true, '+'}, {140, false, '.'}, {13, false, 13}, {139, true, 13},
                          {32, true, ' '}, {27, false, 27}, {8, false, 8}, {115, false, 0}, {1, false, 0}}) {
        // Key 1 is the shift key; passing the case's flag presses it or lets it go, so no state
        // leaks from one case into the next.
        app->OnKey(1, c.shift);
        app->lines.clear();
        app->TranslateKeyToChar(c.key, true);
        // A release produces no character, so at most one line is expected for the pair. A code of
        // 0 in the table means that the key has no character, as for 115.
        app->TranslateKeyToChar(c.key, false);
        std::vector<std::string> expected;
        if (c.code)
            expected.push_back("char " + std::to_string(c.code));
        EXPECT_EQ(app->lines, expected) << c.key << " " << c.shift;
    }
    // Swallows one character and no more: the first press of 66 is lost and the second gives 98, a
    // small b, because the last case left shift up.
    app->SkipNextChar();
    app->lines.clear();
    app->TranslateKeyToChar(66, true);
    app->TranslateKeyToChar(66, true);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"char 98"}));
}

TEST_F(GameApplicationTest, SetSizeReportsEveryCallOrOnlyChanges)
{
    for (bool onlyChanges : {false, true}) {
        app->resizeOnlyOnChange = onlyChanges;
        // Makes the first call of each round a real change, as the previous round ended with a
        // width of 640.
        app->width = 0;
        app->lines.clear();
        app->SetSize(640, 480);
        app->SetSize(640, 480);
        app->SetSize(640, 400);
        // The last call changes the height alone, and that counts as a change too.
        std::vector<std::string> expected = onlyChanges
            ? std::vector<std::string>{"resize 640x480", "resize 640x400"}
            : std::vector<std::string>{"resize 640x480", "resize 640x480", "resize 640x400"};
        EXPECT_EQ(app->lines, expected) << onlyChanges;
        EXPECT_EQ(app->GetHeight(), 400);
    }
}

TEST_F(GameApplicationTest, GamepadEventsAndNotificationsReachTheHooks)
{
    Gamepad* pad = app->GetGamepad();
    ASSERT_NE(pad, nullptr);
    pad->firstNotify(1);
    pad->secondNotify(2);
    InputEvent event = MakeInputEvent(kInputGamepad);
    event.pad = 2;
    // Changed bits say which buttons to report, and the buttons field says whether each is down.
    // 0x1 changed and is not held, so button 1 goes up; 0x1000 is held, so button 11 goes down.
    // 0x400 belongs to no reported button and gives no line.
    event.changedButtons = 0x1 | 0x200 | 0x400 | 0x1000 | 0x20000;
    event.buttons = 0x200 | 0x1000;
    event.leftTrigger = 0.5f;
    pad->eventDelegate(event);
    // Both triggers, as axes 15 and 16, and both sticks are reported after the buttons, even where
    // the value is 0.
    EXPECT_EQ(app->lines, (std::vector<std::string>{
                              "hook1 1", "hook2 2", "pad 2 button 1 up", "pad 2 button 10 down",
                              "pad 2 button 11 down", "pad 2 button 16 up", "pad 2 axis 15 0.500000",
                              "pad 2 axis 16 0.000000", "stick 0", "stick 1"}));
}

TEST_F(GameApplicationTest, PointerPhasesAndDelegates)
{
    app->OnPointerEvent(4, 1, 2, kPointerPress);
    app->OnPointerEvent(4, 1, 2, kPointerMove);
    app->OnPointerEvent(4, 1, 2, kPointerRelease);
    EXPECT_EQ(app->lines, (std::vector<std::string>{"pointer 4 down", "pointer 4 move", "pointer 4 up"}));
    void* seen = nullptr;
    int32_t token = 0;
    app->messageDelegate = Delegate<void(void*)>::FromLambda([&](void* message) { seen = message; });
    // The message pointer is handed on unchanged, so comparing addresses is enough.
    app->InvokeMessageDelegate(&token);
    EXPECT_EQ(seen, &token);
    float ticked = 0.0f;
    app->tickDelegate = Delegate<void(float)>::FromLambda([&](float dt) { ticked = dt; });
    app->Tick(0.25f);
    EXPECT_EQ(ticked, 0.25f);
    // The delegates refer to locals of this test, while the app is deleted later by the fixture.
    // They are emptied so that no reference to a dead local stays behind.
    app->tickDelegate = Delegate<void(float)>();
    app->messageDelegate = Delegate<void(void*)>();
}

}  // namespace
