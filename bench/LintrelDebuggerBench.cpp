// Lintrel's debugger client, measured absolutely (no peer speaks this link):
//   1. latency on loopback from a "debug_break" the game pushes to the third
//      of the state requests Lintrel sends back ("getcontexts", "getglobals",
//      "getcallstack"), with the main thread draining its queue as fast as
//      it can; median and 90th percentile over the rounds;
//   2. 10,000 "debug_output" messages appended to the Output panel;
//   3. RefreshWatches with 20 watches over a Globals panel of 1,000, 10,000
//      and 100,000 lines, as microseconds per globals line (the cost per line
//      should stay flat).
// The application runs with its main window on a render device without
// OpenGL, so the panels are the real widgets.
#include "Platform/DebugLinkMessages.h"

#include "Core/IO/FileSystem.h"
#include "Core/Threads/Thread.h"
#include "bench/LintrelBenchWindow.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/Net.h"
#include "bench/LoadAverage.h"
#include "tests/Lintrel/FakeGame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Dl = DebugLinkMessages;

// With 200 samples the 90th percentile is the value at sorted index 179, so about twenty slower
// rounds lie above it.
static constexpr int32_t kBreakRounds = 200;
static constexpr int32_t kOutputLines = 10000;
static constexpr int32_t kWatchRounds = 5;

// Steady clock in fractional microseconds. Only differences between two calls mean anything, and
// changes to the system time don't disturb them.
static double NowUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's order stays. The index is cut down to a whole number with no
// interpolation: 5 values at 0.5 give index 2, the true median. The list must not be empty, since
// size() - 1 would wrap around.
static double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * share)];
}

static String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

// Needs the debug address and port settings in place beforehand, because the connection is started
// here.
static void TimeBreaks(LintrelBenchWindow& bench, FakeGame& game)
{
    LintrelApp* app = bench.app;
    app->StartDebuggerConnection();
    if (!game.WaitForReceived(3)) {
        std::printf("break latency: no connection\n");
        return;
    }
    std::vector<double> latencies;
    for (int32_t round = 0; round < kBreakRounds; round++) {
        // Settle the previous round's answers first.
        for (int32_t pass = 0; pass < 20; pass++) {
            app->DrainMainThreadQueue();
            Thread::Sleep(1);
        }
        // Counted only after the settling passes. A late answer from the previous round arriving
        // after this point would count towards the three and end the round too early.
        size_t before = game.Received().size();
        double start = NowUs();
        if (!game.PushBreak(10 + round % 50))
            break;
        // Drains without sleeping, so no sleep interval is added to the latency. The wait is
        // capped at 5 seconds, and a round that reaches the cap is still recorded.
        while (game.Received().size() < before + 3 && NowUs() - start < 5e6)
            app->DrainMainThreadQueue();
        latencies.push_back(NowUs() - start);
    }
    if (!latencies.empty())
        std::printf("break to third state request: median %.1f us, 90th percentile %.1f us (%zu rounds)\n",
                    Percentile(latencies, 0.5), Percentile(latencies, 0.9), latencies.size());
}

// The messages are built before the clock starts and handed straight to the handler, so neither
// encoding nor the socket is in the figure.
static void TimeOutput(LintrelBenchWindow& bench)
{
    LintrelApp* app = bench.app;
    std::vector<String> messages;
    for (int32_t i = 0; i < kOutputLines; i++)
        messages.push_back(Dl::DebugOutputMessage(Text("script output line " + std::to_string(i) + " of the game")));
    double start = NowUs();
    for (const String& message : messages)
        app->HandleDebuggerMessage(message);
    double elapsed = NowUs() - start;
    std::printf("%d debug_output lines: %.1f ms, %.2f us per line (%d lines in the panel)\n", kOutputLines,
                elapsed / 1000.0, elapsed / kOutputLines, app->outputPanel->GetLineCount());
}

static void TimeWatches(LintrelBenchWindow& bench)
{
    LintrelApp* app = bench.app;
    std::string watches;
    // Mixes hits and misses: g_value0 and g_value444 have a globals line, g_value148 has none
    // because 148 % 3 is 1. The highest number used is 592, so the same names exist at all three
    // panel sizes.
    for (int32_t i = 0; i < 20; i++) {
        switch (i % 4) {
        case 0: watches += "g_value" + std::to_string(i * 37) + "\n"; break;
        case 1: watches += "g_pos" + std::to_string(i * 11) + ".y\n"; break;
        case 2: watches += "::missing" + std::to_string(i) + "\n"; break;
        default: watches += "$g_name" + std::to_string(i * 5) + "\n"; break;
        }
    }
    for (int32_t count : {1000, 10000, 100000}) {
        Array<String> globals;
        for (int32_t i = 0; i < count; i++) {
            switch (i % 3) {
            case 0: globals.Add(Text("g_value" + std::to_string(i) + " = " + std::to_string(i * 3))); break;
            case 1: globals.Add(Text("g_pos" + std::to_string(i) + " = { x = 1, y = 2, z = 3 }")); break;
            default: globals.Add(Text("g_name" + std::to_string(i) + " = [3] { 97, 98, 99 }")); break;
            }
        }
        app->globalsPanel->SetLines(globals);
        app->watchInput->SetText(Text(watches));
        std::vector<double> times;
        for (int32_t round = 0; round < kWatchRounds; round++) {
            double start = NowUs();
            app->RefreshWatches();
            times.push_back(NowUs() - start);
        }
        // Microseconds over lines: a median of 1,000 us at 10,000 lines prints as 1.00 ms and
        // 0.100 us per line.
        double median = Percentile(times, 0.5);
        std::printf("RefreshWatches, 20 watches over %d globals lines: %.2f ms, %.3f us per line\n", count,
                    median / 1000.0, median / count);
    }
}

// A nonzero result stops the nftw walk and becomes its return value, which makes the program exit
// with 1.
static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

int main()
{
    PrintLoadAverage();
    // Must be a writable array: mkdtemp fills in the X's in place, and folder points into it.
    char pattern[] = "/tmp/lintrel_debugger_bench_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    std::string project = std::string(folder) + "/game";
    std::string scripts = project + "/scripts";
    LintrelBenchWindow bench(folder, false);
    bench.shutDown = true;
    CreateFolder(Text(project));
    CreateFolder(Text(scripts));
    Net::Init();
    FakeGame game;
    game.SetProjectFolder(project);
    if (FILE* f = std::fopen(game.ScriptPath().c_str(), "wb")) {
        for (int32_t i = 0; i < FakeGame::kScriptLines; i++)
            std::fputs("count = count + 1;\n", f);
        std::fclose(f);
    }
    cv_debug_ip.value = String::StringFromCStr("127.0.0.1");
    cv_debug_compress.value = 0;
    // The port is known only once the game listens. If it can't start, just the latency part is
    // skipped; the other two call the application directly.
    if (game.Start(false)) {
        cv_debug_port.value = game.Port();
        TimeBreaks(bench, game);
    }
    TimeOutput(bench);
    TimeWatches(bench);
    // Comes before the game and the network stop, so the goodbye is sent while both are still up.
    bench.app->OnShutdown();
    game.Stop();
    Net::Shutdown();
    PrintLoadAverage();
    // FTW_DEPTH visits a folder's contents before the folder, which remove can delete only when
    // empty. FTW_PHYS keeps the walk from following symbolic links.
    return nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}
