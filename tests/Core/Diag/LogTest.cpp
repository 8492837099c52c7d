#include "tests/Support/CoreStartup.h"

#include "Core/Base/FatalError.h"
#include "Core/Diag/Log.h"
#include "Core/Memory/Heap.h"
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Collector {
    std::vector<std::pair<int32_t, std::string>> lines;
    Log::Callback callback;

    Collector() { callback.Bind(this, &Collector::Add); }
    static void Add(Collector* self, int32_t level, const String& message)
    {
        self->lines.push_back({level, message.CStr()});
    }
    // The text behind the time stamp.
    std::string Text(size_t i) const { return lines[i].second.substr(14); }
};

class LogTest : public CoreThreadsTest {};

} // namespace

TEST_F(LogTest, LinesCarryTheLocalTimeStampAndTheLevel)
{
    Collector c;
    ASSERT_TRUE(Log::AddCallback(c.callback));
    Log::Printf("value %d of %s", 7, "seven");
    Log::PrintLevel(Log::LevelError, "error: %s", "bad");
    Log::RemoveCallback(c.callback);
    ASSERT_EQ(c.lines.size(), 2u);
    std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}  ");
    EXPECT_TRUE(std::regex_search(c.lines[0].second, stamp)) << c.lines[0].second;
    EXPECT_EQ(c.Text(0), "value 7 of seven");
    EXPECT_EQ(c.lines[0].first, 0);
    EXPECT_EQ(c.Text(1), "error: bad");
    EXPECT_EQ(c.lines[1].first, 5);
}

// The stamps carry the clock's milliseconds: lines a few milliseconds apart
// do not all read ".000".
TEST_F(LogTest, StampsCarryMilliseconds)
{
    Collector c;
    ASSERT_TRUE(Log::AddCallback(c.callback));
    bool fraction = false;
    for (int32_t i = 0; i < 40 && !fraction; i++) {
        Log::Printf("line %d", i);
        fraction = c.lines.back().second.compare(8, 4, ".000") != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    Log::RemoveCallback(c.callback);
    EXPECT_TRUE(fraction) << c.lines.back().second;
}

TEST_F(LogTest, SameCallbackIsRegisteredOnce)
{
    Collector c;
    EXPECT_TRUE(Log::AddCallback(c.callback));
    EXPECT_FALSE(Log::AddCallback(c.callback));
    Log::Printf("once");
    EXPECT_TRUE(Log::RemoveCallback(c.callback));
    EXPECT_EQ(c.lines.size(), 1u);
}

TEST_F(LogTest, RemovingKeepsTheOrderAndReportsUnknownCallbacks)
{
    std::string order;
    struct Named {
        std::string* order;
        char name;
        static void Add(Named* self, int32_t, const String& message)
        {
            if (message.EndsWithCStr("ping"))
                *self->order += self->name;
        }
    } a{&order, 'A'}, b{&order, 'B'}, c{&order, 'C'};
    Log::Callback ca, cb, cc;
    ca.Bind(&a, &Named::Add);
    cb.Bind(&b, &Named::Add);
    cc.Bind(&c, &Named::Add);
    Log::AddCallback(ca);
    Log::AddCallback(cb);
    Log::AddCallback(cc);
    Log::Printf("ping");
    EXPECT_TRUE(Log::RemoveCallback(cb));
    Log::Printf("ping");
    EXPECT_EQ(order, "ABCAC");

    Collector watcher;
    Log::AddCallback(watcher.callback);
    EXPECT_FALSE(Log::RemoveCallback(cb));
    ASSERT_EQ(watcher.lines.size(), 1u);
    EXPECT_EQ(watcher.Text(0), "failed to remove log callback!");
    Log::RemoveCallback(watcher.callback);
    Log::RemoveCallback(ca);
    Log::RemoveCallback(cc);
}

TEST_F(LogTest, LongMessageIsCutToTheBuffer)
{
    Collector c;
    Log::AddCallback(c.callback);
    std::string text(20000, 'x');
    Log::Printf("%s", text.c_str());
    Log::RemoveCallback(c.callback);
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].second.size(), 15999u);
    EXPECT_EQ(c.Text(0), std::string(15999 - 14, 'x'));
}

// A callback may log again: the log mutex is recursive.
TEST_F(LogTest, CallbackMayLog)
{
    struct Echo {
        int depth = 0;
        std::vector<std::string> seen;
        static void Add(Echo* self, int32_t, const String& message)
        {
            self->seen.push_back(message.CStr());
            if (self->depth++ == 0)
                Log::Printf("echo");
        }
    } echo;
    Log::Callback callback;
    callback.Bind(&echo, &Echo::Add);
    Log::AddCallback(callback);
    Log::Printf("first");
    Log::RemoveCallback(callback);
    ASSERT_EQ(echo.seen.size(), 2u);
    EXPECT_NE(echo.seen[1].find("echo"), std::string::npos);
}

// Lines from many threads arrive whole, one at a time.
TEST_F(LogTest, LinesFromManyThreadsNeverInterleave)
{
    Collector c;
    Log::AddCallback(c.callback);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                Log::Printf("thread %d line %d %s", t, i, std::string(100, char('a' + t)).c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    Log::RemoveCallback(c.callback);
    ASSERT_EQ(c.lines.size(), 1600u);
    std::regex whole("^thread ([0-7]) line [0-9]+ ([a-h]{100})$");
    for (size_t i = 0; i < c.lines.size(); i++) {
        std::smatch m;
        std::string text = c.Text(i);
        ASSERT_TRUE(std::regex_match(text, m, whole)) << text;
        EXPECT_EQ(m[2].str()[0], char('a' + (m[1].str()[0] - '0')));
    }
}

TEST(LogWithoutInit, GoesToTheSink)
{
    std::string got;
    void* previousUser = nullptr;
    Log::SinkFn previous = Log::SetSink(
        [](int, const char* text, void* user) { *static_cast<std::string*>(user) = text; }, &got, &previousUser);
    Log::Printf("before init %d", 1);
    Log::SetSink(previous, previousUser);
    EXPECT_EQ(got, "before init 1");
}

namespace {

// Writes every log line to stderr, where a death test reads it.
void AddStderrCallback()
{
    Log::AddCallback(Log::Callback::FromFunctionPointer(
        +[](int32_t, const String& message) { std::fprintf(stderr, "%s\n", message.CStr()); }));
}

} // namespace

// The message reaches every callback before the exit.
TEST(FatalError, LogsTheMessageLiterallyAndExits)
{
    EXPECT_EXIT(
        {
            CoreStartup core;
            AddStderrCallback();
            FatalError("broken %d invariant", 1);
        },
        ::testing::ExitedWithCode(1), "broken %d invariant");
    EXPECT_EXIT(FatalError("before start-up", 3), ::testing::ExitedWithCode(3), "");
}

// The report in every build; the macro where it is on (Debug and sanitizer
// builds), and elsewhere an expression that is never evaluated.
TEST(FatalError, AssertionNamesExpressionLineAndFile)
{
    EXPECT_EXIT(
        {
            CoreStartup core;
            AddStderrCallback();
            AssertionFailed("value == 3", __FILE__, __LINE__);
        },
        ::testing::ExitedWithCode(1),
        "Assertion failed: value == 3 at line [0-9]+ in file .*LogTest.cpp");
    if (kAssertEnabled) {
        EXPECT_EXIT(
            {
                CoreStartup core;
                AddStderrCallback();
                int value = 2;
                ASSERT(value == 3);
            },
            ::testing::ExitedWithCode(1),
            "Assertion failed: value == 3 at line [0-9]+ in file .*LogTest.cpp");
    } else {
        int evaluated = 0;
        ASSERT(++evaluated == 3);
        EXPECT_EQ(evaluated, 0);
    }
    char text[64];
    EXPECT_EQ(FormatBounded(text, 8, "%s", "longer than eight"), 17);
    EXPECT_STREQ(text, "longer ");
}

// Before the log exists the plain writer puts the message on stderr; a sink
// installed before start-up receives it as it receives log lines.
TEST(FatalError, WritesToStderrOrTheSinkWithoutALog)
{
    EXPECT_EXIT(
        {
            SetFatalWriter(nullptr);
            FatalError("no log yet", 3);
        },
        ::testing::ExitedWithCode(3), "^no log yet\n$");
    EXPECT_EXIT(
        {
            Log::SetSink([](int, const char* text, void*) { std::fprintf(stderr, "sink: %s\n", text); }, nullptr);
            FatalError("to the sink");
        },
        ::testing::ExitedWithCode(1), "sink: to the sink");
}

#ifndef CORE_SANITIZE

// With the process heap truly exhausted the log cannot allocate the line it
// hands its callbacks, and that failure is fatal too: the fatal path must
// still end the process with its message instead of recursing until the
// stack runs out. (The sanitizer build takes every block from the C runtime.)
TEST(FatalError, OutOfMemoryEndsTheProcessWhenTheLogCannotAllocate)
{
    EXPECT_EXIT(
        {
            if (!Heap::IsEnabled())
                Heap::Enable();
            Log::Init();
            AddStderrCallback();
            // No segment can be mapped any more; then every free block is taken.
            Heap::SetDefaultSegmentSize(uint64_t(1) << 62);
            for (size_t size = size_t(1) << 40; size >= 8;) {
                if (!Heap::Process().Alloc(size, 8))
                    size /= 2;
            }
            (void)::operator new(16);
        },
        ::testing::ExitedWithCode(1), "Out of memory!");
}

#endif
