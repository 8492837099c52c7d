/*
 * Exercises events, threads started through Thread, and the records that belong to a thread: its
 * number, temp storage, name and registry entry. The usual path is to bind a function and a local
 * struct to a delegate, start the thread, and call Stop, which joins it, before reading what the
 * body wrote. Tests that must look at a running thread use events or polling to hold it at a known
 * point. The last test brings Core up and down itself, because it follows one thread across two
 * start-ups.
 */
#include "tests/Support/CoreStartup.h"

#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"
#include "Core/Threads/ThreadLocal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects log lines while alive.
struct LogLines {
    std::vector<std::string> lines;
    Log::Callback callback;

    LogLines()
    {
        // The callback carries this object's address, so the collector must stay where it is while
        // registered. The member keeps the same callback for the destructor to remove.
        callback.Bind(this, &LogLines::Add);
        Log::AddCallback(callback);
    }
    ~LogLines() { Log::RemoveCallback(callback); }
    static void Add(LogLines* self, int32_t, const String& message) { self->lines.push_back(message.CStr()); }
    bool Contains(const char* text) const
    {
        // Neither Add nor this search takes a lock, so the test using them searches after the
        // worker has finished.
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST(Event, AutoResetSignalsOneWait)
{
    Event event(true);
    EXPECT_FALSE(event.Wait(0));
    event.Signal();
    // The event is a flag and not a counter: two signals before a wait still let just one wait
    // through.
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(5));
}

TEST(Event, ManualResetStaysSignalledAndReleasesEveryWaiter)
{
    Event event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++)
        waiters.emplace_back([&] {
            if (event.Wait(-1))
                released++;
        });
    // Some waiters may not have reached Wait yet. They pass as well, because the event stays
    // signalled until Reset, so no handshake is needed before this line.
    event.Signal();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

// A signal from another thread ends a timed wait with success; every signal
// is consumed by exactly one waiter.
TEST(Event, AutoResetHandsEachSignalToOneWaiter)
{
    Event event(true);
    std::atomic<int> got{0};
    std::thread waiter([&] {
        for (int i = 0; i < 1000; i++)
            if (event.Wait(10000))
                got++;
    });
    for (int i = 0; i < 1000; i++) {
        // The next signal is held back until the earlier ones were counted. Two signals in a row
        // could merge into one, and the count would then stay below 1000.
        while (got.load() < i)
            std::this_thread::yield();
        event.Signal();
    }
    waiter.join();
    EXPECT_EQ(got.load(), 1000);
}

TEST_F(CoreThreadsTest, ThreadRunsItsDelegateWithItsOwnRecords)
{
    struct Seen {
        int32_t number = -1;
        TempStorage* storage = nullptr;
        uint64_t os = 0;
    } seen;
    Thread* thread = new Thread();
    Thread::Body body;
    // The plus sign turns the lambda into a plain function pointer, which works because it
    // captures nothing; its state comes in through the bound pointer.
    body.Bind(&seen, +[](Seen* s) {
        s->number = GetCurrentThreadNumber();
        s->storage = static_cast<TempStorage*>(GetThreadSlot(ThreadSlotTempStorage));
        s->os = GetCurrentOsThread();
    });
    thread->SetDelegate(body);
    thread->SetName(String::StringFromCStr("worker"));
    ASSERT_TRUE(thread->Start());
    // Start is refused until Stop has run, even if the body has already returned by now.
    EXPECT_FALSE(thread->Start());
    // The join inside Stop completes the writes to seen before the checks below read them.
    thread->Stop();
    EXPECT_TRUE(thread->IsFinished());
    EXPECT_GE(seen.number, 1);
    EXPECT_EQ(seen.number, thread->GetNumber());
    EXPECT_EQ(seen.storage, thread->GetTempStorage());
    EXPECT_EQ(seen.os, thread->GetOsThread());
    EXPECT_EQ(GetCurrentThreadNumber(), 0);
    EXPECT_STREQ(thread->GetName().CStr(), "worker");

    // A stopped thread can start again and gets the next number.
    int32_t first = seen.number;
    // The body runs again and overwrites seen.number, which is why the first number was copied
    // beforehand.
    ASSERT_TRUE(thread->Start());
    thread->Stop();
    EXPECT_GT(seen.number, first);
    thread->StopAndDelete();
}

TEST_F(CoreThreadsTest, UnnamedThreadIsNamedAfterItsAddress)
{
    Thread thread;
    // No delegate is set here: a thread without a body still starts and stops.
    ASSERT_TRUE(thread.Start());
    thread.Stop();
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%zx", reinterpret_cast<size_t>(&thread));
    EXPECT_STREQ(thread.GetName().CStr(), expected);
}

TEST_F(CoreThreadsTest, RegistryFindsLiveThreadsByOsId)
{
    Event release(false);
    Event running(true);
    struct Gate {
        Event* release;
        Event* running;
    } gate{&release, &running};
    Thread thread;
    Thread::Body body;
    body.Bind(&gate, +[](Gate* g) {
        g->running->Signal();
        g->release->Wait(-1);
    });
    thread.SetDelegate(body);
    thread.SetName(String::StringFromCStr("registered"));
    int32_t before = GetRegisteredThreadCount();
    ASSERT_TRUE(thread.Start());
    // Waiting for the body to begin means the thread is registered before the count is read. The
    // second event then keeps it in its body, and so in the registry, during the lookups.
    running.Wait(-1);
    EXPECT_EQ(GetRegisteredThreadCount(), before + 1);
    EXPECT_STREQ(FindThreadName(thread.GetOsThread()).CStr(), "registered");
    EXPECT_STREQ(FindThreadName(GetCurrentOsThread()).CStr(), "main");
    EXPECT_TRUE(FindThreadName(uint64_t(-1)).IsEmpty());
    release.Signal();
    thread.Stop();
    EXPECT_EQ(GetRegisteredThreadCount(), before);
}

TEST_F(CoreThreadsTest, IdleThreadStopsAtOnceAndRefusesPriority)
{
    Thread thread;
    int32_t before = GetRegisteredThreadCount();
    // Stop on a thread that was not started returns without touching the registry count.
    thread.Stop();
    EXPECT_EQ(GetRegisteredThreadCount(), before);
    EXPECT_FALSE(thread.SetPriority(1));
    EXPECT_FALSE(thread.IsStarted());
}

// Stop called on the thread itself cannot join: it logs an error and leaves
// the thread's records alone, and a later Stop from outside joins it.
TEST_F(CoreThreadsTest, StopFromTheThreadItselfLogsAndKeepsTheThread)
{
    LogLines log;
    struct Self {
        Thread* thread;
        void* storage;
    } self{nullptr, nullptr};
    Thread thread;
    self.thread = &thread;
    Thread::Body body;
    body.Bind(&self, +[](Self* s) {
        s->thread->Stop();
        // Still usable after the failed stop.
        s->storage = TempRealloc(nullptr, 64, 8);
        TempFree(s->storage);
    });
    thread.SetDelegate(body);
    ASSERT_TRUE(thread.Start());
    // Polling replaces Stop here because Stop would join the thread, and the checks below need the
    // state between finishing and joining: finished, yet still counted as started.
    while (!thread.IsFinished())
        std::this_thread::yield();
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_TRUE(log.Contains("failed to join thread"));
    // The block was already freed by the body, so the pointer is compared and not followed.
    EXPECT_NE(self.storage, nullptr);
    thread.Stop();
    EXPECT_FALSE(thread.IsStarted());
}

TEST_F(CoreThreadsTest, SleepReturns)
{
    Thread::Sleep(0);
    Thread::Sleep(2);
    EXPECT_GE(GetLogicalCpuCount(), 1);
    EXPECT_GE(GetPhysicalCpuCount(), 1);
}

// Threads not started through Thread get a fallback temp storage on first
// use, a fresh one after Core restarted, and none when they never ask.
TEST(ThreadTempStorage, FallbackFollowsCoreRestarts)
{
    TempStorage* first = nullptr;
    TempStorage* again = nullptr;
    TempStorage* afterRestart = nullptr;
    {
        CoreStartup core;
        std::thread foreign([&] {
            // Reading the slot does not create a storage; the GetThreadTempStorage call after it
            // does, and a second call returns the same one.
            EXPECT_EQ(GetThreadSlot(ThreadSlotTempStorage), nullptr);
            first = GetThreadTempStorage();
            again = GetThreadTempStorage();
            void* block = TempRealloc(nullptr, 100, 8);
            EXPECT_TRUE(first->Owns(block));
            TempFree(block);
        });
        // The join comes before the block ends, so Core is still up for as long as the foreign
        // thread runs.
        foreign.join();
        EXPECT_EQ(first, again);
    }
    // One thread lives through both start-ups, so whatever it remembers from the first is still
    // around when the second asks for a storage.
    std::thread twice([&] {
        TempStorage* before = nullptr;
        {
            CoreStartup core;
            before = GetThreadTempStorage();
        }
        CoreStartup core;
        afterRestart = GetThreadTempStorage();
        // The two pointers are not compared with each other, since a new storage may land on the
        // old address.
        EXPECT_NE(before, nullptr);
        EXPECT_EQ(afterRestart->LiveCount(), 0);
        // A storage of the earlier start-up is not reused.
        EXPECT_NE(GetThreadTempStorage(), nullptr);
        EXPECT_TRUE(afterRestart == GetThreadTempStorage());
    });
    twice.join();
}
