/*
 * Runs profile scopes at chosen levels and checks the begin and end events they leave behind. A
 * scope writes to the buffer of its own thread; when a Thread ends, its events move to the shared
 * capture, while threads not started through Thread write to one fallback buffer. Buffers outlive
 * a single test, so the tests note a count first and then look only at what was added after it. An
 * end event is one whose name is null.
 */
#include "tests/Support/CoreStartup.h"

#include "Core/Diag/Profile.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Memory/Heap.h"
#include "Core/Text/String.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class ProfileTest : public CoreThreadsTest {
protected:
    // The level is one global for the whole process, so leaving it raised would make scopes in
    // later tests record too.
    void TearDown() override { SetProfileLevel(0); }

    static int32_t EventCount(ProfileBuffer* buffer)
    {
        // The guard is gone again when the count is returned. The tests take the same lock
        // themselves only once their last call to this is behind them, or in a block of its own.
        SpinLockGuard guard(&buffer->lock);
        return buffer->events.Count();
    }
};

} // namespace

TEST_F(ProfileTest, LevelDecidesAtTheScopesStart)
{
    ProfileBuffer* buffer = ProfileBuffer::Current();
    ASSERT_NE(buffer, ProfileBuffer::Fallback());
    int32_t before = EventCount(buffer);
    {
        ProfileScope scope(1, "Test::NotRecorded");
        // The scope was opened while its level was not enabled. Raising the level now must not
        // make its destructor write an end without a begin.
        SetProfileLevel(9);
    }
    EXPECT_EQ(EventCount(buffer), before);
    {
        ProfileScope recorded(3, "Test::Recorded");
        ProfileScope tooDetailed(9, "Test::Detail");
        // Both scopes are open when the level drops to 0 and must still write their ends, so two
        // begins and two ends give the four events expected below.
        SetProfileLevel(0);
    }
    ASSERT_EQ(EventCount(buffer), before + 4);
    SpinLockGuard guard(&buffer->lock);
    EXPECT_STREQ(buffer->events[before].name, "Test::Recorded");
    EXPECT_STREQ(buffer->events[before + 1].name, "Test::Detail");
    EXPECT_EQ(buffer->events[before + 2].name, nullptr);
    EXPECT_EQ(buffer->events[before + 3].name, nullptr);
    // Scopes close in reverse order of construction, so the last event ends "Test::Recorded" and
    // cannot be earlier than its begin.
    EXPECT_LE(buffer->events[before].timestamp, buffer->events[before + 3].timestamp);
}

TEST_F(ProfileTest, DynamicNamesAreInternedOnce)
{
    SetProfileLevel(2);
    ProfileBuffer* buffer = ProfileBuffer::Current();
    int32_t before = EventCount(buffer);
    int32_t names = CountInternedProfileNames();
    String path = String::StringFromCStr("maps/level1.xmap");
    { ProfileScope open("File::Open", path); }
    { ProfileScope open("File::Open", path); }
    // Two scopes with the same name and path add a single interned string.
    EXPECT_EQ(CountInternedProfileNames(), names + 1);
    SpinLockGuard guard(&buffer->lock);
    ASSERT_EQ(buffer->events.Count(), before + 4);
    const char* first = buffer->events[before].name;
    // The stored name is the fixed part and the dynamic part joined by a byte of value 1.
    EXPECT_EQ(std::string(first), std::string("File::Open\x01maps/level1.xmap"));
    // This compares pointers, not text. The events run begin, end, begin, end, so the second begin
    // is at before + 2 and must share the first one's string.
    EXPECT_EQ(buffer->events[before + 2].name, first);
}

TEST_F(ProfileTest, EndedThreadMovesItsEventsIntoTheCapture)
{
    SetProfileLevel(1);
    int32_t before = CopyProfileCapture().Count();
    Thread thread;
    thread.SetName(String::StringFromCStr("profiled"));
    Thread::Body body = Thread::Body::FromFunctionPointer(+[] {
        for (int i = 0; i < 3; i++) {
            ProfileScope scope(1, "Test::Step");
        }
    });
    thread.SetDelegate(body);
    ASSERT_TRUE(thread.Start());
    // The capture is read only after Stop, since the events arrive there when the thread ends.
    // Three scopes with two events each make the six expected.
    thread.Stop();
    Array<ProfileCaptureRecord> capture = CopyProfileCapture();
    ASSERT_EQ(capture.Count(), before + 6);
    for (int32_t i = before; i < capture.Count(); i++) {
        EXPECT_STREQ(capture[i].threadName, "profiled");
        // The scopes follow one another without nesting, so even offsets are begins and odd
        // offsets are ends.
        if ((i - before) % 2 == 0)
            EXPECT_STREQ(capture[i].name, "Test::Step");
        else
            EXPECT_EQ(capture[i].name, nullptr);
    }
}

TEST_F(ProfileTest, ForeignThreadsUseTheFallbackBuffer)
{
    SetProfileLevel(1);
    int32_t captured = CopyProfileCapture().Count();
    int32_t before = EventCount(ProfileBuffer::Fallback());
    // A plain std::thread has no buffer of its own, so its scope lands in the fallback.
    std::thread foreign([] {
        EXPECT_EQ(ProfileBuffer::Current(), ProfileBuffer::Fallback());
        ProfileScope scope(1, "Test::Foreign");
    });
    foreign.join();
    EXPECT_EQ(EventCount(ProfileBuffer::Fallback()), before + 2);
    FlushThreadProfiles();
    // The flush leaves the fallback's events where they are, so the capture has not grown.
    EXPECT_EQ(CopyProfileCapture().Count(), captured);
}

// The heap and the profiled lock guards sit below the profiler and record
// through the hook that start-up installs, under their own names and levels.
TEST_F(ProfileTest, ScopesBelowTheProfilerRecordThroughItsHook)
{
    using Names = std::vector<std::string>;  // "-" for an end event
    auto mutexGuard = [] {
        Mutex mutex;
        mutex.Init(true);
        { MutexLockProfile guard(&mutex); }
        mutex.Destroy();
    };
    auto readGuard = [] {
        ReadWriteMutex mutex;
        mutex.Init();
        // The guard is declared after the mutex and so destroyed before it, which means the unlock
        // is recorded while the mutex still exists.
        ReadMutexLockProfile guard(&mutex);
    };
    auto writeGuard = [] {
        ReadWriteMutex mutex;
        mutex.Init();
        WriteMutexLockProfile guard(&mutex);
    };
    auto heapCalls = [] {
        // A new heap has no segment yet, so the first Alloc has to get one. That scope nests
        // inside Heap::Alloc, which is why two ends follow each other in the expected list.
        Heap heap;
        heap.Free(heap.Alloc(32, 8));
    };
    struct Case {
        const char* name;
        int32_t level;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*run)();
        Names expected;
    };
    const Case cases[] = {
        {"mutex guard", 2, mutexGuard, {"MutexLockProfile [lock]", "-", "MutexLockProfile [unlock]", "-"}},
        {"mutex guard below its level", 1, mutexGuard, {}},
        {"read guard", 2, readGuard, {"ReadMutexLockProfile [lock]", "-", "ReadMutexLockProfile [unlock]", "-"}},
        {"write guard", 2, writeGuard, {"WriteMutexLockProfile [lock]", "-", "WriteMutexLockProfile [unlock]", "-"}},
        {"write guard below its level", 1, writeGuard, {}},
        {"heap", 9, heapCalls, {"Heap::Alloc", "Heap::AllocNewSegment", "-", "-", "Heap::Free", "-"}},
        {"heap below its level", 8, heapCalls, {}},
    };
    ProfileBuffer* buffer = ProfileBuffer::Current();
    for (const Case& c : cases) {
        int32_t before = EventCount(buffer);
        // The level is up only while the case runs, so that nothing done while collecting and
        // comparing the names adds events.
        SetProfileLevel(c.level);
        c.run();
        SetProfileLevel(0);
        Names got;
        {
            // The lock is held just for the copy and released before the next round calls
            // EventCount.
            SpinLockGuard guard(&buffer->lock);
            for (int32_t i = before; i < buffer->events.Count(); i++)
                got.push_back(buffer->events[i].name ? buffer->events[i].name : "-");
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Profile, LevelIsExposedByAddress)
{
    EXPECT_EQ(GetProfileLevelAddress(), &g_profileLevel);
    *GetProfileLevelAddress() = 4;
    // A write through the address is seen by the getter at once, as both use the same variable.
    EXPECT_EQ(GetProfileLevel(), 4);
    SetProfileLevel(0);
}
