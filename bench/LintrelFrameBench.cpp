// Lintrel's window, measured absolutely (no other program draws this GUI):
// - start to first frame: the window opened, the main window built on a
//   script of 100,000 lines named on the command line, and the first frame
//   drawn and finished on the GPU;
// - the frame at 100 % and at 150 %: a forced redraw of the whole GUI with
//   the plain stretch and with the supersampling blit, median milliseconds;
// - CPU seconds per minute of an idle window, through the real main loop,
//   with the window unfocused (nothing changes, nothing is drawn) and with
//   the document focused (its cursor blinks, so a redraw every 0.75 s).
// Needs an X server; without DISPLAY the program runs itself again under
// xvfb-run. Usage: LintrelFrameBench [idle seconds, default 10]
#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Lintrel/LintrelConfig.h"
#include "Lintrel/LintrelStartup.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "bench/LoadAverage.h"
#include "bench/XvfbRelaunch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kWindowWidth = 960;
constexpr int32_t kWindowHeight = 672;
constexpr int32_t kScriptLines = 100000;
constexpr int32_t kFrameRounds = 31;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

bool WriteScript(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    for (int32_t i = 0; i < kScriptLines; i++)
        std::fprintf(file, "    float speed%d = Clamp(velocity * 0.5, 0.0, 10.0); // line %d\n", i, i);
    return std::fclose(file) == 0;
}

// Lintrel whose loop ends after a given time, for the idle measurement.
class TimedLintrel : public LintrelApp {
public:
    explicit TimedLintrel(const Array<String>& arguments) : LintrelApp(arguments) {}
    void Tick(float dt) override
    {
        LintrelApp::Tick(dt);
        if (ending && Since(start) >= seconds)
            RequestClose();
    }
    bool CanQuit() override { return true; }
    Clock::time_point start;
    double seconds = 0.0;
    bool ending = false;
};

// One forced frame, drawn and finished. [result: ms]
double DrawFrame(LintrelApp* app)
{
    Clock::time_point start = Clock::now();
    app->RequestRedraw();
    app->BeginFrame();
    app->Tick(0.0f);
    app->device->Finish(true);
    return Since(start) * 1000.0;
}

double MedianFrameMs(LintrelApp* app, int32_t percent)
{
    cv_resolution_scale_percent.value = percent;
    app->OnResize(app->GetWidth(), app->GetHeight());
    std::vector<double> times;
    for (int32_t i = 0; i < kFrameRounds; i++)
        times.push_back(DrawFrame(app));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// CPU seconds per minute of the main loop left alone for the given time.
double IdleCpuPerMinute(TimedLintrel* app, bool focused, double seconds)
{
    if (!focused)
        app->OnActiveChanged(false);
    app->seconds = seconds;
    app->ending = true;
    app->start = Clock::now();
    double cpu = CpuSeconds();
    app->RunMainLoop();
    return (CpuSeconds() - cpu) / Since(app->start) * 60.0;
}

// A fresh application on the script, its window open and the main window
// built; null when the window cannot be made.
TimedLintrel* StartLintrel(const std::string& folder, const std::string& script)
{
    Array<String> arguments;
    arguments.Add(String::StringFromCStr(script.c_str()));
    TimedLintrel* app = new TimedLintrel(arguments);
    app->AddRef();
    SetConfigFolder(String::StringFromCStr(folder.c_str()));
    cv_resolution_scale_percent.value = 100;
    if (!app->OpenWindow(kWindowWidth, kWindowHeight, kLintrelWindowFlags, "Lintrel", 0)) {
        app->Release();
        return nullptr;
    }
    GetVfs()->Mount(String::StringFromCStr(LINTREL_DAT), String(), String(), nullptr, false);
    app->CreateMainWindow();
    return app;
}

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    double idleSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    char folderTemplate[] = "/tmp/lintrel_frame_bench_XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    std::string folder = folderTemplate;
    std::string script = folder + "/big.script";
    if (!WriteScript(script))
        return 1;

    Clock::time_point start = Clock::now();
    TimedLintrel* app = StartLintrel(folder, script);
    if (!app) {
        std::fprintf(stderr, "the window could not be opened\n");
        return 1;
    }
    DrawFrame(app);
    double firstFrame = Since(start);
    std::printf("start to first frame, %d lines: %.3f s\n", kScriptLines, firstFrame);

    double plain = MedianFrameMs(app, 100);
    double scaled = MedianFrameMs(app, 150);
    std::printf("frame at 100 %%: %.2f ms   at 150 %% (supersampling blit): %.2f ms   ratio %.2f\n", plain, scaled,
                scaled / plain);
    PrintLoadAverage();
    cv_resolution_scale_percent.value = 100;
    app->OnResize(app->GetWidth(), app->GetHeight());

    double unfocused = IdleCpuPerMinute(app, false, idleSeconds);
    app->Release();
    app = StartLintrel(folder, script);
    double focused = app ? IdleCpuPerMinute(app, true, idleSeconds) : 0.0;
    if (app)
        app->Release();
    std::printf("idle CPU seconds per minute: unfocused %.2f, focused with a blinking cursor %.2f\n", unfocused,
                focused);

    for (const char* name : {"big.script", "Lintrel_user.cfg", "Lintrel_user_global.cfg"})
        std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
    return 0;
}
