// The Orlim compiler beside luac5.4 -p and Python's compile() on one large
// generated program: about 100 000 lines of functions with locals,
// arithmetic, if/else, for and while loops, calls and globals, written once
// in Orlim, once in Lua and once in Python by the same generator.
//
// Ours runs ScriptCompiler (parse, resolve, code generation) in a child
// process, so that its peak resident size is its own; luac5.4 runs as a
// child with -p (parse and compile, no output); Python runs compile() on
// the text it has read, timed inside the interpreter. Each runs 3 times;
// the table shows the median seconds, lines per second, the peak RSS of the
// process and the ratio of our time to the peer's (below 1: ours is faster).
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "bench/LoadAverage.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/ScriptProgram.h"
#include "bench/ScriptSourceGenerator.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// About 100 000 Orlim lines; a count on the command line overrides it.
int kFunctions = 5300;
constexpr int kRuns = 3;

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

int CountLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

struct Measure {
    double seconds = 0.0;
    long peakKiB = 0;
    bool ok = false;
    double phases[3] = {0.0, 0.0, 0.0}; // parse, resolve, code generation
};

// Our compiler in a child; the phase times come back through a pipe.
Measure RunOurs(const std::string& source)
{
    Measure m;
    int fds[2];
    if (pipe(fds) != 0)
        return m;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        double times[4] = {0, 0, 0, 0};
        double start = Now();
        ScriptCompiler compiler;
        ScriptProgram program(false);
        RefPtr<MemoryStream> stream(new MemoryStream(source.data(), int32_t(source.size())));
        AstNode* file = compiler.AddSource(*stream, String::StringFromCStr("bench.orl"), nullptr);
        double parsed = Now();
        bool ok = file && compiler.AppendToRoot(file) && compiler.Resolve(true);
        double resolved = Now();
        ok = ok && compiler.GenerateCode(program);
        double generated = Now();
        times[0] = parsed - start;
        times[1] = resolved - parsed;
        times[2] = generated - resolved;
        times[3] = ok ? 1.0 : 0.0;
        ssize_t written = write(fds[1], times, sizeof(times));
        _exit(written == ssize_t(sizeof(times)) ? 0 : 1);
    }
    close(fds[1]);
    double times[4] = {0, 0, 0, 0};
    ssize_t got = read(fds[0], times, sizeof(times));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.ok = got == ssize_t(sizeof(times)) && times[3] == 1.0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (int i = 0; i < 3; i++)
        m.phases[i] = times[i];
    m.seconds = times[0] + times[1] + times[2];
    m.peakKiB = usage.ru_maxrss;
    return m;
}

// A peer program as a child; its peak RSS from wait4. When timeFromOutput
// is set, the child prints its own seconds.
Measure RunPeer(const std::vector<std::string>& arguments, bool timeFromOutput)
{
    Measure m;
    int fds[2];
    if (pipe(fds) != 0)
        return m;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    double start = Now();
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
        output.append(chunk, size_t(n));
    close(fds[0]);
    if (spawned != 0)
        return m;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.seconds = Now() - start;
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timeFromOutput)
        m.ok = m.ok && sscanf(output.c_str(), "%lf", &m.seconds) == 1;
    return m;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

void Report(const char* name, int lines, const std::vector<Measure>& runs, double ours)
{
    std::vector<double> seconds;
    long peak = 0;
    for (const Measure& m : runs) {
        if (!m.ok) {
            std::printf("%-24s failed\n", name);
            return;
        }
        seconds.push_back(m.seconds);
        peak = std::max(peak, m.peakKiB);
    }
    double median = Median(seconds);
    std::printf("%-24s %9.3f s %12.0f lines/s %9.1f MiB", name, median, lines / median, peak / 1024.0);
    if (ours > 0.0)
        std::printf("   ours/peer %.2f", ours / median);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    PrintLoadAverage();
    if (argc > 1)
        kFunctions = std::max(1, atoi(argv[1]));
    Core::Init(nullptr);
    std::string orlim = ScriptSource::Generate(ScriptSource::kOrlim, 0, kFunctions);
    std::string lua = ScriptSource::Generate(ScriptSource::kLua, 0, kFunctions);
    std::string python = ScriptSource::Generate(ScriptSource::kPython, 0, kFunctions);
    char folder[] = "/tmp/script-compile-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string luaPath = std::string(folder) + "/bench.lua";
    std::string pyPath = std::string(folder) + "/bench.py";
    if (!WriteFile(luaPath, lua) || !WriteFile(pyPath, python))
        return 1;
    std::printf("generated: %d functions; Orlim %d lines, Lua %d lines, Python %d lines\n", kFunctions,
                CountLines(orlim), CountLines(lua), CountLines(python));

    std::vector<Measure> ours, luac, py;
    for (int run = 0; run < kRuns; run++) {
        ours.push_back(RunOurs(orlim));
        luac.push_back(RunPeer({"/usr/bin/luac5.4", "-p", luaPath}, false));
        py.push_back(RunPeer({"/usr/bin/python3", "-c",
                              "import sys, time\n"
                              "text = open(sys.argv[1]).read()\n"
                              "t = time.perf_counter()\n"
                              "compile(text, sys.argv[1], 'exec')\n"
                              "print(time.perf_counter() - t)\n",
                              pyPath},
                             true));
    }
    std::vector<double> ourSeconds;
    for (const Measure& m : ours)
        ourSeconds.push_back(m.seconds);
    double median = Median(ourSeconds);
    std::printf("\n%-24s %11s %18s %13s\n", "compiler", "time", "rate", "peak RSS");
    Report("ScriptCompiler", CountLines(orlim), ours, 0.0);
    Report("luac5.4 -p", CountLines(lua), luac, median);
    Report("python3 compile()", CountLines(python), py, median);
    if (ours[0].ok) {
        std::vector<double> parse, resolve, generate;
        for (const Measure& m : ours) {
            parse.push_back(m.phases[0]);
            resolve.push_back(m.phases[1]);
            generate.push_back(m.phases[2]);
        }
        std::printf("\nour phases (median s): parse %.3f, resolve %.3f, code generation %.3f\n", Median(parse),
                    Median(resolve), Median(generate));
    }
    unlink(luaPath.c_str());
    unlink(pyPath.c_str());
    rmdir(folder);
    PrintLoadAverage();
    return 0;
}
