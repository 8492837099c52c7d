// Opening documents in Lintrel, measured absolutely (there is no peer that
// loads into the same widget): LintrelApp::OpenFile on scripts of 1,000,
// 10,000 and 100,000 lines, each opened into a fresh tab and closed again,
// and the peak memory of opening one large file, as a multiple of its size.
// The application runs with its main window on a render device without
// OpenGL, so the tab, the decode and the line array are all real.
//
// Printed: median wall-clock milliseconds of the rounds per size with the
// microseconds per line; then the growth of the peak resident set while a
// child process opens the large file (64 MiB by default, 1 GiB with --gib),
// divided by the file's size (the aim is 2 or less), once with script lines
// and once with 1 KiB lines, which shows what the line array itself costs.
#include "Core/IO/FileSystem.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "bench/LintrelBenchWindow.h"
#include "Lintrel/LintrelConfig.h"
#include "bench/LoadAverage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static constexpr int32_t kRounds = 7;

static double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Script-like lines of varied length until the file holds the line count or
// the byte count, whichever comes first. wide: each line's text repeated to
// about 1 KiB, so that the per-line bookkeeping weighs little.
static bool WriteScript(const std::string& path, int64_t lines, int64_t bytes, bool wide = false)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    static const char* const kLines[] = {
        "void Think(float dt)\n", "{\n", "    local speed = velocity.Length() * 0.5; // half speed\n",
        "    if (speed > 10) { PlaySound(\"step\"); }\n", "}\n", "\n",
    };
    int64_t written = 0;
    for (int64_t i = 0; i < lines && written < bytes; i++) {
        std::string line = kLines[i % 6];
        if (wide) {
            line.pop_back();
            std::string one = line.empty() ? std::string("x") : line;
            while (line.size() < 1000)
                line += one;
            line += "\n";
        }
        size_t length = line.size();
        // Never past the size asked for: a file one line over the editor's
        // 1 GiB limit would be refused instead of measured.
        if (written + int64_t(length) > bytes)
            break;
        if (std::fwrite(line.data(), 1, length, f) != length)
            break;
        written += int64_t(length);
    }
    return std::fclose(f) == 0;
}

// VmHWM of this process in KiB, -1 when unknown.
static int64_t PeakKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atoll(line + 6);
    std::fclose(f);
    return kib;
}

static void TimeOpens(const std::string& folder)
{
    LintrelBenchWindow window(folder, true);
    LintrelApp* app = window.app;
    // A second tab stays open, so the opened one never replaces a lone tab.
    app->CreateTab(String::StringFromCStr("*other"))->Paste(String::StringFromCStr("x"));
    for (int64_t lines : {1000, 10000, 100000}) {
        std::string path = folder + "/lines_" + std::to_string(lines) + ".script";
        if (!WriteScript(path, lines, INT64_MAX)) {
            std::printf("cannot write %s\n", path.c_str());
            return;
        }
        String name = String::StringFromCStr(path.c_str());
        std::vector<double> times;
        for (int32_t round = 0; round < kRounds; round++) {
            double start = NowMs();
            app->OpenFile(name, false);
            times.push_back(NowMs() - start);
            if (app->currentDocument->GetLineCount() != lines + 1)
                std::printf("unexpected line count %d\n", app->currentDocument->GetLineCount());
            app->RemoveTab(app->currentDocument);
            app->DrainMainThreadQueue();
        }
        double ms = Median(times);
        std::printf("OpenFile %6lld lines: %8.2f ms  (%.3f us per line)\n", (long long)lines, ms, ms * 1000.0 / double(lines));
    }
}

// In a child, so that the peak belongs to this one open alone.
static void MeasurePeak(const std::string& folder, int64_t bytes, bool wide)
{
    std::string path = folder + "/large.script";
    if (!WriteScript(path, INT64_MAX, bytes, wide)) {
        std::printf("cannot write %s\n", path.c_str());
        return;
    }
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        int64_t grown = -1;
        {
            LintrelBenchWindow window(folder, true);
            int64_t before = PeakKiB();
            window.app->OpenFile(String::StringFromCStr(path.c_str()), false);
            grown = PeakKiB() - before;
        }
        ssize_t sent = write(pipeEnds[1], &grown, sizeof grown);
        _exit(sent == sizeof grown ? 0 : 1);
    }
    close(pipeEnds[1]);
    int64_t grown = -1;
    ssize_t got = read(pipeEnds[0], &grown, sizeof grown);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(path.c_str());
    if (got != sizeof grown || grown < 0) {
        std::printf("peak memory: not measured\n");
        return;
    }
    double mib = double(bytes) / (1024.0 * 1024.0);
    std::printf("OpenFile %.0f MiB file, %s lines: peak grew by %.0f MiB, %.2f x the file\n", mib,
                wide ? "1 KiB" : "script", double(grown) / 1024.0,
                double(grown) * 1024.0 / double(bytes));
}

static void RemoveFolder(const std::string& folder)
{
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                std::remove((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder.c_str());
}

int main(int argc, char** argv)
{
    PrintLoadAverage();
    int64_t largeBytes = int64_t(64) << 20;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--gib") == 0)
            largeBytes = int64_t(1) << 30;
    char pattern[] = "/tmp/lintrel_open_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    TimeOpens(folder);
    MeasurePeak(folder, largeBytes, false);
    MeasurePeak(folder, largeBytes, true);
    RemoveFolder(folder);
    PrintLoadAverage();
    return 0;
}
