/*
 * Drives ChildProcess with short /bin/sh children and checks what comes back through its
 * callbacks, exit code and running state. Most tests follow one path: Start, perhaps WriteInput
 * and CloseInput, then Wait, after which the recorded output is compared as a whole.
 * RecordingProcess gathers the callback data under a mutex. The rest covers time-outs, Terminate,
 * restart, destruction, folder lookup and what the child inherits, partly by asking the kernel
 * through /proc, readlink and kill.
 */
#include "Core/IO/FileSystem.h"
#include "Core/Process/ChildProcess.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// Collects everything the callbacks report.
class RecordingProcess : public ChildProcess {
public:
    // The callbacks are virtual and write into members of this class. Those members are gone by
    // the time the base destructor runs, so the child has to be ended here, while they still
    // exist.
    ~RecordingProcess() override { Terminate(); }

    void OnStarted() override { started++; }
    void OnExited() override { exited++; }
    void OnOutput(const char* data, int32_t size, int32_t pipeIndex) override
    {
        // Both streams update largestBlock, so one lock covers them. The tests read output, closed
        // and largestBlock without it, but not before Wait or Terminate has returned.
        std::lock_guard<std::mutex> lock(mutex);
        largestBlock = std::max(largestBlock, size);
        // A stream may arrive in several blocks, so they are joined by their given size, with no
        // reliance on a terminating zero.
        output[pipeIndex].append(data, size_t(size));
    }
    void OnPipeClosed(int32_t pipeIndex) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed[pipeIndex]++;
    }

    std::mutex mutex;
    // Index 0 is the child's standard output, index 1 its standard error; closed uses the same
    // order.
    std::string output[2];
    int32_t closed[2] = {0, 0};
    int32_t largestBlock = 0;
    int32_t started = 0;
    int32_t exited = 0;
};

// Builds the arguments that follow the program. The program itself goes to Start separately and is
// not in the list.
Array<String> Args(std::initializer_list<const char*> texts)
{
    Array<String> arguments;
    for (const char* text : texts)
        arguments.Add(String::StringFromCStr(text));
    return arguments;
}

String Sh() { return String::StringFromCStr("/bin/sh"); }

} // namespace

TEST(ChildProcess, OutputOnBothStreamsReachesTheCallbacksBeforeWaitReturns)
{
    RecordingProcess process;
    // The child writes and ends at once: nothing written just before the end
    // may be lost.
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "printf out1; printf err1 >&2; printf out2; exit 3"})));
    EXPECT_EQ(process.started, 1);
    // The shell may already have ended here, yet the object counts as running until Wait has
    // collected the exit.
    EXPECT_TRUE(process.IsRunning());
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.output[0], "out1out2");
    EXPECT_EQ(process.output[1], "err1");
    EXPECT_EQ(process.closed[0], 1);
    EXPECT_EQ(process.closed[1], 1);
    EXPECT_EQ(process.exited, 1);
    EXPECT_EQ(process.GetExitCode(), 3);
    // Waiting again on a finished child succeeds at once and must not report the exit a second
    // time.
    EXPECT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.exited, 1);
}

TEST(ChildProcess, ArgumentsPassUnchanged)
{
    RecordingProcess process;
    const char* tricky[] = {"map \"with\" quotes.cmap", "a b", "", "--x=\"y z\"", "$HOME;`id`", "\\"};
    // With sh -c the first extra argument becomes $0, so the "sh" at the end keeps the first
    // tricky text inside "$@". The brackets make an empty argument visible, as "[]".
    Array<String> arguments = Args({"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"});
    std::string expected;
    for (const char* argument : tricky) {
        arguments.Add(String::StringFromCStr(argument));
        expected += std::string("[") + argument + "]";
    }
    ASSERT_TRUE(process.Start(Sh(), String(), arguments));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.output[0], expected);
    EXPECT_EQ(process.GetExitCode(), 0);
}

TEST(ChildProcess, LargeOutputArrivesWholeInBoundedBlocks)
{
    RecordingProcess process;
    // 300000 bytes are more than a Linux pipe holds by default (65536), so the child can only
    // finish if its output is drained while it runs.
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo done >&2"})));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.output[0], std::string(300000, 'x'));
    EXPECT_EQ(process.output[1], "done\n");
    EXPECT_LE(process.largestBlock, ChildProcess::kReadBlockSize);
}

TEST(ChildProcess, InputReachesTheChild)
{
    RecordingProcess process;
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "cat"})));
    EXPECT_TRUE(process.WriteInput("hello ", -1));
    // A size of -1 sends the text up to its terminating zero; 5 sends just "world" and drops the
    // "!".
    EXPECT_TRUE(process.WriteInput("world!", 5));
    // cat ends when it sees the end of its input. Without this call the endless Wait below would
    // not return.
    process.CloseInput();
    EXPECT_FALSE(process.WriteInput("late", -1));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.output[0], "hello world");
    EXPECT_FALSE(process.WriteInput("gone", -1));
}

TEST(ChildProcess, WaitWithTimeOutKeepsARunningChild)
{
    RecordingProcess process;
    // The shell blocks in read until a whole line arrives, so it is certain to be running during
    // both timed waits.
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "read line; echo got $line"})));
    EXPECT_FALSE(process.Wait(0));
    EXPECT_FALSE(process.Wait(30));
    EXPECT_TRUE(process.IsRunning());
    EXPECT_EQ(process.exited, 0);
    EXPECT_TRUE(process.WriteInput("go\n", -1));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.output[0], "got go\n");
    EXPECT_EQ(process.exited, 1);
}

TEST(ChildProcess, TerminateAndRestartEndTheRunningChild)
{
    RecordingProcess process;
    // exec turns the shell into sleep, keeping the process id. Ending that process therefore
    // leaves no separate sleep behind.
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "echo $$; exec sleep 600"})));
    // A second start ends the first child.
    ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", "exec sleep 600"})));
    // The first child's exit is reported before the second Start returns.
    EXPECT_EQ(process.exited, 1);
    EXPECT_EQ(process.started, 2);
    process.Terminate();
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.exited, 2);
    // A child ended by Terminate has no exit status of its own, and -1 is reported.
    EXPECT_EQ(process.GetExitCode(), -1);
    // Stopped readers report no closed pipe.
    EXPECT_EQ(process.closed[0], 0);
}

TEST(ChildProcess, DestroyingTheObjectEndsTheChild)
{
    TempFolder folder;
    std::string marker = folder.Path("pid");
    int64_t pid = -1;
    {
        // The plain base class is used here, so its own destructor has to end the child.
        ChildProcess process;
        ASSERT_TRUE(process.Start(Sh(), String(), Args({"-c", ("echo $$ > '" + marker + "'; exec sleep 600").c_str()})));
        pid = process.processId;
        // Waits up to 500 times 10 ms, about 5 seconds. The file exists before its text does, so
        // the newline is what shows that the shell is up and has written its id.
        for (int i = 0; i < 500 && TempFolder::ReadText(marker).find('\n') == std::string::npos; i++)
            usleep(10000);
    }
    // Signal 0 only asks whether the process exists. A dead child that was not yet reaped would
    // still answer, so this also checks the reaping.
    EXPECT_NE(kill(pid_t(pid), 0), 0);
}

TEST(ChildProcess, WorkingFolderAndStartFailures)
{
    TempFolder folder;
    RecordingProcess process;
    ASSERT_TRUE(process.Start(Sh(), folder.FolderString(), Args({"-c", "pwd"})));
    ASSERT_TRUE(process.Wait(-1));
    char real[4096];
    // The temporary path may contain symbolic links, while pwd in the new shell prints the
    // resolved folder.
    ASSERT_NE(realpath(folder.path.c_str(), real), nullptr);
    EXPECT_EQ(process.output[0], std::string(real) + "\n");

    // A missing working folder does not fail Start. It shows as exit code 2, and a program that
    // cannot be run, below, as exit code 1.
    ASSERT_TRUE(process.Start(Sh(), folder.PathString("missing"), Args({"-c", "pwd"})));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.GetExitCode(), 2);

    ASSERT_TRUE(process.Start(String::StringFromCStr("/nonexistent/program"), String(), Args({})));
    ASSERT_TRUE(process.Wait(-1));
    EXPECT_EQ(process.GetExitCode(), 1);
}

TEST(ChildProcess, RelativeProgramsComeFromTheBaseFolder)
{
    TempFolder folder;
    std::string script = folder.Path("tool.sh");
    ASSERT_TRUE(TempFolder::WriteText(script, "#!/bin/sh\necho tool ran with \"$1\"\n"));
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    // Both folders belong to the whole process, so they are saved for the tests that run later.
    String before = GetCurrentFolder();
    String savedBase = GetBaseFolder();

    RecordingProcess process;
    // Without a base folder a relative program is refused, never looked up
    // in the current folder.
    FreeAppFolders();
    // The script lies in the current folder now, so a lookup there would find it and the refusal
    // below would fail.
    ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
    EXPECT_FALSE(process.Start(String::StringFromCStr("tool.sh"), String(), Args({})));
    ASSERT_TRUE(SetCurrentFolder(String::StringFromCStr("/")));

    SetBaseFolder(folder.FolderString());
    // The results are kept in variables so that both folders are put back before an assertion on
    // them can leave the test.
    bool started = process.Start(String::StringFromCStr("tool.sh"), String(), Args({"x y"}));
    bool waited = started && process.Wait(-1);
    SetBaseFolder(savedBase);
    ASSERT_TRUE(SetCurrentFolder(before));
    ASSERT_TRUE(waited);
    EXPECT_EQ(process.output[0], "tool ran with x y\n");
}

namespace {

// Returns what a link points to, or an empty text on failure. readlink adds no terminating zero,
// so the text is cut by the returned length. For a pipe it reads like "pipe:[81234]", where the
// number identifies the pipe.
std::string LinkOf(const std::string& path)
{
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

} // namespace

TEST(ChildProcess, ChildInheritsNoneOfOurDescriptorsAndDefaultSigpipe)
{
    RecordingProcess process;
    // The child prints what each descriptor number 3..63 refers to, then its
    // ignored-signal mask.
    ASSERT_TRUE(process.Start(Sh(), String(),
                              Args({"-c", "n=3; while [ $n -lt 64 ]; do echo \"$n $(readlink /proc/$$/fd/$n)\"; "
                                          "n=$((n+1)); done; grep SigIgn /proc/$$/status"})));
    // While the child runs, our pipes and eventfd are open here.
    std::string ours[4];
    int32_t descriptors[4] = {process.inputDescriptor, process.outputDescriptors[0], process.outputDescriptors[1],
                              process.stopDescriptor};
    for (int i = 0; i < 4; i++)
        ours[i] = LinkOf("/proc/self/fd/" + std::to_string(descriptors[i]));
    ASSERT_TRUE(process.Wait(-1));
    const std::string& out = process.output[0];
    for (const std::string& link : ours) {
        ASSERT_FALSE(link.empty());
        EXPECT_EQ(out.find(" " + link + "\n"), std::string::npos) << link << " leaked into\n" << out;
    }
    // SIGPIPE is signal 13: bit 12 of the ignored mask must be clear, though
    // this process ignores it.
    size_t at = out.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    // Skips the 7 characters of "SigIgn:"; stoull passes over the white space and reads the mask
    // as hexadecimal. An ignored SIGPIPE would show as 0x1000.
    unsigned long long ignored = std::stoull(out.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << 12), 0u);
}
