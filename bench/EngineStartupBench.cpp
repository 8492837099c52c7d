// Engine start-up over a generated game beside luac5.4 -p on the same
// program in Lua. The script compiler benchmark's generator writes about
// 100 000 lines, split here into 200 script files of the game (plus the
// file that declares the engine's two views). Each run starts Core and the
// engine in a child process on that folder and reads the engine's own
// statistics from its log; the single-source figure compiles the same
// program as one source in a fresh module of the same mode. Each runs 3
// times; the medians are printed with the ratios and the load average.
//
//   EngineStartupBench [functions] [mode]     (defaults: 5300, "release")
#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "bench/ScriptSourceGenerator.h"
#include "engine/startup/Engine.h"
#include "engine/scripthost/ScriptHost.h"
#include "script/vm/ScriptModule.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes one generated program to disk as many script files and keeps the same text in memory as a
// single source, then times both forms. For each run RunEngine forks a child, where MeasureInChild
// starts the engine, compiles the single source and sends a StartupFigures back through a pipe.
// Part of that struct is filled by ReadStatistic, a log callback that reaches it through
// g_figures. The parent also times luac on the Lua version in each round, and main reduces the
// rounds to medians. The script tree must exist before the first child starts and stay until the
// last has ended.
extern char** environ;

namespace {

// Also the smallest number of functions main accepts, so that no file is left without one.
constexpr int kFiles = 200;
constexpr int kRuns = 3;
int g_functions = 5300;
const char* g_mode = "release";

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sorts its own copy, so the caller's order is kept. Three values give the one at index 1, an even
// count gives the upper of the middle two, and an empty list gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// Goes both into views.script and to the front of the single source, so that both forms declare
// the same views.
const char* const kViews = "int[] __global_prof_level;\nfloat[] __sin_table_64k;\n";

// What one start-up reports: wall seconds of InitEngine and the figures of
// the statistics block (milliseconds).
struct StartupFigures {
    double seconds = 0.0;
    double processedMs = 0.0;
    double scanMs = 0.0;
    double diskMs = 0.0;
    double compileTotalMs = 0.0;
    double singleSourceSeconds = 0.0;
    // 1.0 means that both compiles succeeded. It starts at 0, so a run that breaks off early
    // counts as failed. The struct crosses the pipe as raw bytes and must therefore hold plain
    // values only, no pointers or strings.
    double ok = 0.0;
};

// The log callback is a plain function without a context argument, so it finds its target here. It
// points at a local of MeasureInChild and must be set before the callback is added.
StartupFigures* g_figures = nullptr;

void ReadStatistic(int32_t, const String& message)
{
    const char* text = message.CStr();
    const char* at;
    int value = 0;
    double real = 0.0;
    // The label may stand anywhere in the message, and the number is read from where the label
    // starts: "scripts processed in 840" stores 840. Messages with none of the four labels change
    // nothing.
    if ((at = strstr(text, "scripts processed in ")) && sscanf(at, "scripts processed in %d", &value) == 1)
        g_figures->processedMs = value;
    else if ((at = strstr(text, "IO (scan files): ")) && sscanf(at, "IO (scan files): %d", &value) == 1)
        g_figures->scanMs = value;
    else if ((at = strstr(text, "IO (disk+decompress): ")) && sscanf(at, "IO (disk+decompress): %d", &value) == 1)
        g_figures->diskMs = value;
    else if ((at = strstr(text, "total script compile time (+IO): ")) &&
             sscanf(at, "total script compile time (+IO): %lf", &real) == 1)
        g_figures->compileTotalMs = real;
}

// In the child: the engine on the game folder, then the same program as one
// source in a fresh module.
StartupFigures MeasureInChild(const std::string& game, const std::string& whole)
{
    StartupFigures figures;
    g_figures = &figures;
    Core::Init(nullptr);
    GetJobSystem()->Start(0);
    GetVfs()->Mount(String::StringFromCStr(game.c_str()), String(), String(), nullptr, false);
    // Set before InitEngine, so that start-up compiles in the mode that the single-source module
    // is given below.
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_vm")), g_mode);
    // Kept in a variable because the same callback is needed again to remove it.
    Log::Callback statistics = Log::Callback::FromFunctionPointer(&ReadStatistic);
    Log::AddCallback(statistics);
    double start = Now();
    InitEngine();
    figures.seconds = Now() - start;
    figures.ok = GetScriptsCompiled() ? 1.0 : 0.0;
    // Removed before the second compile, so that nothing logged there can overwrite the start-up
    // figures.
    Log::RemoveCallback(statistics);
    statistics.Reset();

    // Made inside the timing, as start-up makes its module: the module
    // parses the prelude when it is made.
    start = Now();
    RefPtr<ScriptModule> module(new ScriptModule(ScriptVmModeFromName(String::StringFromCStr(g_mode))));
    MemoryStream source(whole.data(), int32_t(whole.size()));
    bool compiled = module->AddSource(source, String::StringFromCStr("scripts/whole.script")) && module->Compile(0);
    figures.singleSourceSeconds = Now() - start;
    if (!compiled)
        figures.ok = 0.0;
    // Drops this reference to the module while the engine and Core are still up.
    module = RefPtr<ScriptModule>();
    ShutdownEngine();
    Core::Shutdown();
    return figures;
}

StartupFigures RunEngine(const std::string& game, const std::string& whole)
{
    StartupFigures figures;
    int fds[2];
    if (pipe(fds) != 0)
        return figures;
    pid_t child = fork();
    if (child == 0) {
        // The child only writes to the pipe.
        close(fds[0]);
        // The engine's log lines stay out of the table.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        StartupFigures measured = MeasureInChild(game, whole);
        // Seven doubles are 56 bytes, well under the size a pipe takes in one piece, so the
        // parent's single read gets the whole struct.
        ssize_t written = write(fds[1], &measured, sizeof measured);
        // _exit skips the flushing of stdio buffers copied by the fork; a normal exit could print
        // the parent's pending output a second time.
        _exit(written == ssize_t(sizeof measured) ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies without writing, where
    // it would otherwise wait for good.
    close(fds[1]);
    ssize_t got = read(fds[0], &figures, sizeof figures);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A short read, a signal or a non-zero exit all mark the run as failed, whatever figures
    // arrived.
    if (got != ssize_t(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        figures.ok = 0.0;
    return figures;
}

// The time runs from before the spawn until the process has been waited for, so it includes luac's
// own start-up. A failed spawn or a non-zero exit gives -1.
double RunLuac(const std::string& path)
{
    char* argv[] = {const_cast<char*>(LUAC54), const_cast<char*>("-p"), const_cast<char*>(path.c_str()), nullptr};
    double start = Now();
    pid_t child = 0;
    if (posix_spawn(&child, LUAC54, nullptr, nullptr, argv, environ) != 0)
        return -1.0;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return Now() - start;
}

std::string LoadAverage()
{
    FILE* f = fopen("/proc/loadavg", "r");
    char text[128] = "?";
    if (f) {
        if (!fgets(text, sizeof text, f))
            text[0] = 0;
        fclose(f);
    }
    std::string average = text;
    // Cuts at the third space: "0.52 0.58 0.59 1/467 12345" becomes "0.52 0.58 0.59". Text without
    // spaces, such as the "?" default, comes back whole, because npos + 1 wraps to 0 and each
    // search finds nothing.
    return average.substr(0, average.find(' ', average.find(' ', average.find(' ') + 1) + 1));
}

} // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 200.
    if (argc > 1)
        g_functions = std::max(kFiles, atoi(argv[1]));
    if (argc > 2)
        g_mode = argv[2];
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/engine-startup-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string game = std::string(folder) + "/game";
    mkdir(game.c_str(), 0755);
    mkdir((game + "/scripts").c_str(), 0755);
    std::string whole = kViews;
    long lines = 0;
    int perFile = g_functions / kFiles;
    for (int file = 0; file < kFiles; file++) {
        int first = file * perFile;
        // The last file takes the remainder: 5300 functions make 26 per file, and file 199 starts
        // at 5174 and holds 126.
        int count = file == kFiles - 1 ? g_functions - first : perFile;
        std::string text = ScriptSource::Generate(ScriptSource::kOrlim, first, count);
        lines += std::count(text.begin(), text.end(), '\n');
        whole += text;
        char name[64];
        snprintf(name, sizeof name, "/scripts/part%03d.script", file);
        if (!WriteFile(game + name, text))
            return 1;
    }
    WriteFile(game + "/scripts/views.script", kViews);
    // Covers the same function range as all the script files together.
    std::string lua = ScriptSource::Generate(ScriptSource::kLua, 0, g_functions);
    std::string luaPath = std::string(folder) + "/bench.lua";
    WriteFile(luaPath, lua);
    printf("generated: %d functions in %d files, %ld Orlim lines; VM mode %s; load average %s\n", g_functions, kFiles,
           lines, g_mode, LoadAverage().c_str());

    std::vector<double> startup, processed, io, total, single, luac;
    bool ok = true;
    for (int run = 0; run < kRuns; run++) {
        StartupFigures figures = RunEngine(game, whole);
        ok = ok && figures.ok == 1.0;
        startup.push_back(figures.seconds);
        processed.push_back(figures.processedMs / 1000.0);
        io.push_back((figures.scanMs + figures.diskMs) / 1000.0);
        total.push_back(figures.compileTotalMs / 1000.0);
        single.push_back(figures.singleSourceSeconds);
        // Running luac in the same round as the engine spreads a change in machine load over both.
        luac.push_back(RunLuac(luaPath));
    }
    if (!ok)
        printf("the engine did not compile the generated game\n");
    double ourStartup = Median(startup);
    // The ratio of two medians, which may come from different runs.
    double ioShare = Median(io) / Median(total);
    printf("\n%-44s %9s\n", "figure (median of 3)", "seconds");
    printf("%-44s %9.3f\n", "InitEngine (wall)", ourStartup);
    printf("%-44s %9.3f\n", "logged: scripts processed", Median(processed));
    printf("%-44s %9.3f\n", "logged: total script compile time (+IO)", Median(total));
    printf("%-44s %9.3f   %.1f%% of the logged total\n", "logged: IO (scan files + disk)", Median(io), 100.0 * ioShare);
    printf("%-44s %9.3f\n", "single-source compile, same mode", Median(single));
    printf("%-44s %9.3f\n", "luac5.4 -p, same program in Lua", Median(luac));
    printf("\nstart-up / single-source compile %.2f (goal 1.2 at most)\n", ourStartup / Median(single));
    printf("start-up / luac5.4 -p              %.2f\n", ourStartup / Median(luac));
    printf("scan and disk I/O share            %.1f%% (goal under 10%%)\n", 100.0 * ioShare);
    printf("load average after the runs %s\n", LoadAverage().c_str());
    // The files go first, since rmdir removes only empty folders.
    unlink(luaPath.c_str());
    for (int file = 0; file < kFiles; file++) {
        char name[64];
        snprintf(name, sizeof name, "/scripts/part%03d.script", file);
        unlink((game + name).c_str());
    }
    unlink((game + "/scripts/views.script").c_str());
    rmdir((game + "/scripts").c_str());
    rmdir(game.c_str());
    rmdir(folder);
    // The exit status reflects whether the engine runs succeeded; missing a printed goal doesn't
    // change it.
    return ok ? 0 : 1;
}
