#include "tests/Support/CoreStartup.h"

#include "Core/Diag/Profile.h"
#include "Core/Text/String.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

class ProfileTest : public CoreThreadsTest {
protected:
    void TearDown() override { SetProfileLevel(0); }

    static int32_t EventCount(ProfileBuffer* buffer)
    {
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
        SetProfileLevel(9);
    }
    EXPECT_EQ(EventCount(buffer), before);
    {
        ProfileScope recorded(3, "Test::Recorded");
        ProfileScope tooDetailed(9, "Test::Detail");
        SetProfileLevel(0);
    }
    ASSERT_EQ(EventCount(buffer), before + 4);
    SpinLockGuard guard(&buffer->lock);
    EXPECT_STREQ(buffer->events[before].name, "Test::Recorded");
    EXPECT_STREQ(buffer->events[before + 1].name, "Test::Detail");
    EXPECT_EQ(buffer->events[before + 2].name, nullptr);
    EXPECT_EQ(buffer->events[before + 3].name, nullptr);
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
    EXPECT_EQ(CountInternedProfileNames(), names + 1);
    SpinLockGuard guard(&buffer->lock);
    ASSERT_EQ(buffer->events.Count(), before + 4);
    const char* first = buffer->events[before].name;
    EXPECT_EQ(std::string(first), std::string("File::Open\x01maps/level1.xmap"));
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
    thread.Stop();
    Array<ProfileCaptureRecord> capture = CopyProfileCapture();
    ASSERT_EQ(capture.Count(), before + 6);
    for (int32_t i = before; i < capture.Count(); i++) {
        EXPECT_STREQ(capture[i].threadName, "profiled");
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
    std::thread foreign([] {
        EXPECT_EQ(ProfileBuffer::Current(), ProfileBuffer::Fallback());
        ProfileScope scope(1, "Test::Foreign");
    });
    foreign.join();
    EXPECT_EQ(EventCount(ProfileBuffer::Fallback()), before + 2);
    FlushThreadProfiles();
    EXPECT_EQ(CopyProfileCapture().Count(), captured);
}

TEST(Profile, LevelIsExposedByAddress)
{
    EXPECT_EQ(GetProfileLevelAddress(), &g_profileLevel);
    *GetProfileLevelAddress() = 4;
    EXPECT_EQ(GetProfileLevel(), 4);
    SetProfileLevel(0);
}
