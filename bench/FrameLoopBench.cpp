// The X11 application's frame loop at 60 frames per second, normal and
// precise pacing, beside a GLFW 3 loop that paces the same rate with
// glfwWaitEventsTimeout. Each run draws a cleared 64 x 48 window for a fixed
// number of frames and reports the frame-start jitter (|interval - 1/60 s|,
// mean and 99th percentile) and the CPU time the process spent, scaled to
// seconds per minute. Needs an X server; without DISPLAY the program runs
// itself again under xvfb-run.
#include "bench/BenchMain.h"

#include "Platform/Linux/X11Application.h"
#include "Render/OpenGLWrapper.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures how evenly and at what CPU cost two frame loops hold the same rate. RunOurs and RunGlfw
// each collect one time stamp per frame plus the CPU time spent over the run, and Summarise turns
// both into the same LoopFigures, so the cases differ only in the loop that produced the stamps.
// Report hands the figures to the benchmark library as counters, LoopReporter keeps them per case
// and repetition, and PrintRatios reduces them to medians once every case has run. The case names
// given in main are the keys PrintRatios looks up, so the two must stay equal.
constexpr int32_t kFps = 60;
constexpr double kPeriod = 1.0 / kFps;  // seconds
// Counts intervals, not stamps: both loops collect kFrames + 1 = 181 frame starts to get 180
// intervals.
constexpr int32_t kFrames = 180;        // three seconds a run
// Lintrel's window without redraw on demand, so that every frame draws.
constexpr uint32_t kWindowFlags = 0x1E96 & ~0x200u;

using Clock = std::chrono::steady_clock;

// User plus system time of the whole process since it started, all threads included. The total
// also holds earlier runs, so only the difference of two readings means anything.
double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Stays all zero when a run has fewer than two frame starts.
struct LoopFigures {
    double jitterMeanUs = 0;
    double jitterP99Us = 0;
    double cpuPerMinute = 0;  // CPU seconds per minute of running
    double seconds = 0;       // wall time of the frames
};

// Figures from the frame-start times and the CPU time spent over them.
LoopFigures Summarise(const std::vector<Clock::time_point>& starts, double cpuSeconds)
{
    LoopFigures figures;
    std::vector<double> jitter;
    for (size_t i = 1; i < starts.size(); i++) {
        double interval = std::chrono::duration<double>(starts[i] - starts[i - 1]).count();
        // The absolute value keeps early and late frames from cancelling out: an interval of
        // 17.000 ms against 16.667 ms counts as about 333 us, and so does one of 16.333 ms.
        jitter.push_back(std::fabs(interval - kPeriod) * 1e6);
    }
    // Without an interval the mean would divide by zero and the index below would wrap around.
    if (jitter.empty())
        return figures;
    double sum = 0;
    for (double j : jitter)
        sum += j;
    figures.jitterMeanUs = sum / double(jitter.size());
    std::sort(jitter.begin(), jitter.end());
    // Nearest-rank percentile: for 180 intervals ceil(178.2) = 179, so index 178, the second
    // largest jitter. The min keeps the index inside the array.
    figures.jitterP99Us = jitter[std::min(jitter.size() - 1, size_t(std::ceil(0.99 * double(jitter.size()))) - 1)];
    figures.seconds = std::chrono::duration<double>(starts.back() - starts.front()).count();
    // 0.15 CPU seconds over 3 seconds of frames gives 3 seconds per minute.
    figures.cpuPerMinute = figures.seconds > 0 ? cpuSeconds / figures.seconds * 60.0 : 0;
    return figures;
}

// Our loop: Tick records the frame start, clears the window and ends the
// loop after kFrames frames.
class LoopApp : public X11Application {
public:
    void Tick(float dt) override
    {
        X11Application::Tick(dt);
        starts.push_back(Clock::now());
        // The first reading waits for the first frame, which leaves window creation out of the CPU
        // figure.
        if (starts.size() == 1)
            cpuStart = CpuSeconds();
        g_gl.glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        g_gl.glClear(GL_COLOR_BUFFER_BIT);
        // Equality, not >=, so that a tick arriving after the close request cannot move cpuEnd
        // past the measured frames.
        if (int32_t(starts.size()) == kFrames + 1) {
            cpuEnd = CpuSeconds();
            RequestClose();
        }
    }

    std::vector<Clock::time_point> starts;
    double cpuStart = 0, cpuEnd = 0;
};

bool RunOurs(bool precise, LoopFigures* figures)
{
    LoopApp app;
    if (!app.OpenWindow(64, 48, kWindowFlags, "frame loop", 0))
        return false;
    app.SetTargetFrameRate(kFps);
    app.SetPrecisePacing(precise);
    // Room for every stamp up front, so that no reallocation falls inside a timed frame.
    app.starts.reserve(kFrames + 2);
    app.RunMainLoop();
    // Drops stamps of ticks that ran after RequestClose; cpuEnd was read at stamp kFrames + 1.
    app.starts.resize(std::min(app.starts.size(), size_t(kFrames + 1)));
    *figures = Summarise(app.starts, app.cpuEnd - app.cpuStart);
    return true;
}

// The peer: a GLFW loop that waits for events until the next frame is due.
bool RunGlfw(LoopFigures* figures)
{
    if (!glfwInit())
        return false;
    // With a single buffer the clear goes straight to the window, and the glFinish in the loop
    // waits until it is done.
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    GLFWwindow* window = glfwCreateWindow(64, 48, "frame loop", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    // GLFW looks these up for the current context, so this must follow glfwMakeContextCurrent.
    auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(glfwGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned int)>(glfwGetProcAddress("glClear"));
    auto finish = reinterpret_cast<void (*)()>(glfwGetProcAddress("glFinish"));
    std::vector<Clock::time_point> starts;
    starts.reserve(kFrames + 2);
    double cpuStart = 0;
    double next = glfwGetTime();
    while (int32_t(starts.size()) <= kFrames && !glfwWindowShouldClose(window)) {
        double now = glfwGetTime();
        if (now < next) {
            glfwWaitEventsTimeout(next - now);
            // The wait also returns early when an event arrives, so the clock is checked again
            // before a frame is drawn.
            continue;
        }
        // Steps from the due time, not from now, so a late wake-up does not add up: a frame due at
        // 1.0000 s that starts at 1.0002 s leaves the next one due at 1.0167 s.
        next += kPeriod;
        // More than a whole period late: restart the schedule from now instead of drawing the
        // missed frames in a burst.
        if (next < now)
            next = now + kPeriod;
        starts.push_back(Clock::now());
        if (starts.size() == 1)
            cpuStart = CpuSeconds();
        glfwPollEvents();
        clearColor(0.2f, 0.3f, 0.4f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        finish();
        glfwSwapBuffers(window);
    }
    double cpuEnd = CpuSeconds();
    glfwDestroyWindow(window);
    glfwTerminate();
    *figures = Summarise(starts, cpuEnd - cpuStart);
    return true;
}

void Report(benchmark::State& state, const LoopFigures& figures)
{
    // The cases are registered with UseManualTime, so the library takes its time from here, and
    // window set-up and tear-down stay out of it.
    state.SetIterationTime(figures.seconds);
    state.counters["jitter_mean_us"] = figures.jitterMeanUs;
    state.counters["jitter_p99_us"] = figures.jitterP99Us;
    state.counters["cpu_s_per_min"] = figures.cpuPerMinute;
}

void BenchOurs(benchmark::State& state, bool precise)
{
    for (auto _ : state) {
        LoopFigures figures;
        if (!RunOurs(precise, &figures)) {
            state.SkipWithError("no window");
            return;
        }
        Report(state, figures);
    }
}

void BenchGlfw(benchmark::State& state)
{
    for (auto _ : state) {
        LoopFigures figures;
        if (!RunGlfw(&figures)) {
            state.SkipWithError("no GLFW window");
            return;
        }
        Report(state, figures);
    }
}

// Keeps every repetition's counters per case.
class LoopReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows are skipped because they are computed from the repetitions and would be
    // counted as extra samples. The key is the bare function name, without the suffixes the
    // library adds for iterations and manual time.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type != Run::RT_Aggregate)
                for (const auto& [name, counter] : run.counters)
                    values[run.run_name.function_name][name].push_back(counter.value);
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> values;
};

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRatios(LoopReporter& reporter)
{
    static const char* const kFigures[] = {"jitter_mean_us", "jitter_p99_us", "cpu_s_per_min"};
    std::printf("\nmedians of the rounds at %d fps; ratio = ours / GLFW (below 1: ours is steadier or cheaper)\n",
                kFps);
    std::printf("%-22s %16s %16s %16s\n", "loop", "jitter mean us", "jitter p99 us", "cpu s per min");
    for (const char* loop : {"frame_loop/glfw", "frame_loop/ours_normal", "frame_loop/ours_precise"}) {
        std::printf("%-22s", loop);
        // A case that did not run has no entry; the lookup creates an empty one, which prints as
        // 0.0.
        for (const char* figure : kFigures)
            std::printf(" %16.1f", Median(reporter.values[loop][figure]));
        std::printf("\n");
    }
    for (const char* loop : {"frame_loop/ours_normal", "frame_loop/ours_precise"}) {
        std::printf("%-22s", (std::string("ratio ") + (loop + std::strlen("frame_loop/"))).c_str());
        for (const char* figure : kFigures) {
            double peer = Median(reporter.values["frame_loop/glfw"][figure]);
            double ours = Median(reporter.values[loop][figure]);
            std::printf(" %16.2f", peer > 0 ? ours / peer : 0.0);
        }
        std::printf("\n");
    }
}

// Runs this program again under a virtual X server.
int RunUnderXvfb(int argc, char** argv)
{
    std::vector<char*> args;
    static char xvfbRun[] = "xvfb-run", automatic[] = "-a", server[] = "-s",
                serverArgs[] = "-screen 0 1024x768x24 -noreset";
    // The program's own argv follows, its name first, so the second run gets the same arguments.
    // execvp needs the closing null pointer.
    args = {xvfbRun, automatic, server, serverArgs};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    // Replaces this process on success, so the lines below run only when xvfb-run could not be
    // started.
    execvp(xvfbRun, args.data());
    std::fprintf(stderr, "no DISPLAY and xvfb-run could not be started\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0])
        return RunUnderXvfb(argc, argv);
    // One iteration is one full run of the loop, so each repetition yields its own set of
    // counters.
    benchmark::RegisterBenchmark("frame_loop/ours_normal", BenchOurs, false)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("frame_loop/ours_precise", BenchOurs, true)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("frame_loop/glfw", BenchGlfw)->Iterations(1)->UseManualTime();
    LoopReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 3, "0.01", reporter))
        return 1;
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
