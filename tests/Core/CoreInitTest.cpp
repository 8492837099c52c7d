/*
 * Tests that Core can be brought up and shut down in nested, unbalanced and repeated ways within
 * one process. Init and Shutdown are counted: the first Init starts the services, and the Shutdown
 * that matches it stops them. The tests observe this through log lines, the console variable
 * manager and the object pools of a thread that outlives a restart. Each test must leave Core
 * down, because the state is global to the process and the next test starts from it.
 */
#include "Core/Core.h"

#include "Core/Base/ModuleCount.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Core/Reflect/ObjHeap.h"
#include "Core/Threads/Thread.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Log lines seen by a callback while Core is up.
struct LineRecorder {
    std::vector<std::string> lines;
    // Bound to this object's address, so a recorder must stay in place while its callback is
    // registered.
    Log::Callback callback;

    // Bound to the object, so no pooled closure outlives Core's pools.
    LineRecorder() { callback.Bind(this, &Record); }
    static void Record(LineRecorder* self, int32_t, const String& message) { self->lines.push_back(message.CStr()); }
    bool Contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

std::string LogFilePath(const std::string& name)
{
    return std::string(GetConfigFolder().CStr()) + "/" + name;
}

} // namespace

TEST(CoreInitTest, InitAndShutdownAreReferenceCounted)
{
    LineRecorder recorder;
    Core::Init(nullptr);
    // The callback can be added only once the log is up, so the recorder misses the first start-up
    // line; any such line it does see comes from a later Init.
    ASSERT_TRUE(Log::AddCallback(recorder.callback));
    Core::Init(nullptr);
    Core::Init(nullptr);
    EXPECT_FALSE(recorder.Contains("Core initialized")); // only the first init works
    Core::Shutdown();
    Core::Shutdown();
    // Three inits less two shutdowns leave a count of 1, so Core must still be running.
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_FALSE(recorder.Contains("shutting down Core"));
    ASSERT_NE(CVarManager::Get(), nullptr);
    CVar* port = CVarManager::Get()->Find(String::StringFromCStr("debug_port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetValueText(false), "27100");
    // The last shutdown also takes down the variable manager, so port must not be used from here
    // on.
    Core::Shutdown();
    EXPECT_FALSE(Core::IsInitialized());
    EXPECT_TRUE(recorder.Contains("shutting down Core"));
    EXPECT_EQ(CVarManager::Get(), nullptr);
    EXPECT_FALSE(Log::IsInitialized());
    recorder.callback.Reset();
}

TEST(CoreInitTest, LogFileReceivesEveryLineFromStartUp)
{
    // The process id keeps test processes that run at the same time from writing to the same file.
    std::string name = "CoreInitTest-" + std::to_string(getpid()) + ".log";
    Core::Init(name.c_str());
    std::string path = LogFilePath(name);
    Log::Printf("after start-up");
    Core::Shutdown();
    // Read after Shutdown, so the text includes the closing line. The file is removed before the
    // checks, so it does not stay behind when one fails.
    std::string text = TempFolder::ReadText(path);
    unlink(path.c_str());
    EXPECT_NE(text.find("Core initialized"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of logical cores: " + std::to_string(GetLogicalCpuCount())), std::string::npos) << text;
    EXPECT_NE(text.find("Number of physical cores: " + std::to_string(GetPhysicalCpuCount())), std::string::npos);
    EXPECT_NE(text.find("after start-up"), std::string::npos);
    EXPECT_NE(text.find("shutting down Core"), std::string::npos);
}

// A log file that cannot be opened must not stop Core from starting or make a later Printf fail.
TEST(CoreInitTest, LogFileThatCannotBeCreatedIsLeftOut)
{
    Core::Init("no/such/folder/x.log");
    EXPECT_TRUE(Core::IsInitialized());
    Log::Printf("still logging");
    Core::Shutdown();
}

// A thread that allocated objects before a shutdown gets fresh pools after
// the restart instead of the freed ones.
TEST(CoreInitTest, RestartRenewsObjectPoolsOfLivingThreads)
{
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by the mutex, as is finished. The main thread sets step and waits until finished has
    // the same value, so the worker never allocates while Core is down.
    int step = 0;     // 1: allocate now; 3: allocate again
    int finished = 0; // the steps the worker completed
    bool ok = true;
    auto allocateAndFree = [&ok] {
        for (int i = 0; i < 40; i++) {
            // Fetched again in each round, so no counter pointer from before the shutdown is used
            // after it.
            int32_t* counter = ObjHeap::GetCounter();
            void* items[4];
            for (void*& item : items) {
                item = ObjHeap::Alloc(counter, 48, 8, 0);
                if (!item)
                    ok = false;
                else
                    std::memset(item, 0x5A, 48);
            }
            for (void* item : items)
                ObjHeap::Free(counter, item);
        }
    };
    std::thread worker([&] {
        for (int wanted : {1, 3}) {
            std::unique_lock<std::mutex> lock(mutex);
            // The condition is checked before sleeping, so a step set before the worker gets here
            // is not missed.
            wake.wait(lock, [&] { return step == wanted; });
            allocateAndFree();
            finished = wanted;
            wake.notify_all();
        }
    });
    for (int cycle : {1, 3}) {
        Core::Init(nullptr);
        {
            std::unique_lock<std::mutex> lock(mutex);
            step = cycle;
            wake.notify_all();
            // Waiting also releases the mutex, which the worker needs. Once finished matches, the
            // worker has freed its objects, and Shutdown may free the pools.
            wake.wait(lock, [&] { return finished == cycle; });
        }
        EXPECT_EQ(*ObjHeap::GetCounter(), 0);
        Core::Shutdown();
    }
    // After the join, ok can be read without the lock.
    worker.join();
    EXPECT_TRUE(ok);
}

// A shutdown without a matching init changes nothing: the next init still
// brings Core up with its services.
TEST(CoreInitTest, ShutdownWithoutInitIsIgnored)
{
    ASSERT_FALSE(Core::IsInitialized());
    // If these two calls took the count to -2, the next Init would only reach -1 and Core would
    // stay down.
    Core::Shutdown();
    Core::Shutdown();
    Core::Init(nullptr);
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_TRUE(Log::IsInitialized());
    EXPECT_NE(CVarManager::Get(), nullptr);
    Core::Shutdown();
    EXPECT_FALSE(Core::IsInitialized());
    EXPECT_EQ(CVarManager::Get(), nullptr);
}

// The count under every module's paired start-up and shutdown: only the
// edges 0 -> 1 and 1 -> 0 report, and a Leave at 0 is a no-op.
TEST(ModuleCount, ReportsOnlyTheEdgesAndNeverGoesBelowZero)
{
    struct Case {
        const char* steps;   // 'E' Enter, 'L' Leave
        const char* results; // '1' true, '0' false, one per step
        bool entered;        // IsEntered afterwards
    };
    // In ELLE the second L finds 0, returns false and leaves the count there, so the last E is
    // again an edge from 0 to 1 and the results read 1101.
    for (const Case& c : {Case{"EL", "11", false}, {"EEELLL", "100001", false}, {"EELE", "1000", true},
                          {"L", "0", false}, {"LLE", "001", true}, {"ELLE", "1101", true}, {"ELLLEL", "110011", false}}) {
        ModuleCount count;
        std::string results;
        for (const char* step = c.steps; *step; step++)
            results += (*step == 'E' ? count.Enter() : count.Leave()) ? '1' : '0';
        EXPECT_EQ(results, c.results) << c.steps;
        EXPECT_EQ(count.IsEntered(), c.entered) << c.steps;
    }
}
