// The crash report in a child process (gtest's death tests fork): a fault
// writes its line to standard error and appends it to the log file, then the
// process dies of the signal; with the script JIT's trap handler installed
// after it, a fault inside a registered code range stays the JIT's (a
// script error) and any other fault still reaches the report.
#include "Zembra2/app/Linux/CrashReport.h"
#include "script/jit/JitTrapHandler.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

volatile int* g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

__attribute__((noinline)) int Divide(int a, int b)
{
    return a / b;
}

void FaultOnNull()
{
    *g_nowhere = 1;
}

// The child's body: the report first, then (when asked) the JIT handler
// with Divide's code as a registered range; a division fault inside it must
// come back as a trap record, then the null write must crash.
void CrashAfterJitTrap(const std::string& log, bool withJit)
{
    InstallCrashReport();
    SetCrashReportLog(log.c_str());
    if (withJit) {
        if (!JitTrapHandler::PrepareThread())
            _exit(3);
        JitTrapHandler::RegisterRange(reinterpret_cast<const void*>(&Divide), 256);
        JitEnterRecord record;
        JitTrapHandler::Enter(&record);
        if (sigsetjmp(record.jump, 1) == 0) {
            g_sink = Divide(1, g_zero);
            _exit(4); // no trap: the test fails on the exit code
        }
        JitTrapHandler::Leave(&record);
        if (record.signal != SIGFPE)
            _exit(5);
        JitTrapHandler::UnregisterRange(reinterpret_cast<const void*>(&Divide));
    }
    FaultOnNull();
}

// A log file whose path the re-run child finds too (the threadsafe death
// test style runs the test again in a new process).
std::string FixedLog(const char* name)
{
    std::string path = ::testing::TempDir() + "zembra2_crash_" + name + ".log";
    return path;
}

} // namespace

TEST(EditorCrashReportDeathTest, FaultIsReportedThenEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string log = FixedLog("fault");
    if (!::testing::internal::InDeathTestChild())
        TempFolder::WriteText(log, "earlier line\n");
    EXPECT_EXIT(CrashAfterJitTrap(log, false), ::testing::KilledBySignal(SIGSEGV),
                "Editor crash: exception 0000000b near code ptr \\(nil\\)");
    std::string text = TempFolder::ReadText(log);
    EXPECT_EQ(text, "earlier line\nEditor crash: exception 0000000b near code ptr (nil)\n");
}

TEST(EditorCrashReportDeathTest, ScriptFaultStaysTheJitsAndLaterFaultsAreReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string log = FixedLog("jit");
    if (!::testing::internal::InDeathTestChild())
        TempFolder::WriteText(log, "");
    // Exit codes 3 to 5 would mean the JIT's trap was lost; the death by
    // SIGSEGV with the report shows the chain reached the crash report.
    EXPECT_EXIT(CrashAfterJitTrap(log, true), ::testing::KilledBySignal(SIGSEGV),
                "Editor crash: exception 0000000b");
    EXPECT_NE(TempFolder::ReadText(log).find("Editor crash: exception 0000000b"), std::string::npos);
}

TEST(EditorCrashReportDeathTest, SentSignalIsReportedOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string log = FixedLog("sent");
    if (!::testing::internal::InDeathTestChild())
        TempFolder::WriteText(log, "");
    EXPECT_EXIT(
        {
            InstallCrashReport();
            SetCrashReportLog(log.c_str());
            raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "exception 00000007");
    std::string text = TempFolder::ReadText(log);
    EXPECT_NE(text.find("Editor crash: exception 00000007"), std::string::npos) << text;
    EXPECT_EQ(text.find("Editor crash"), text.rfind("Editor crash")) << text;
}
