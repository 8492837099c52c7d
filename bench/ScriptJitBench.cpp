// The script JIT beside LuaJIT, and the interpreter beside Lua 5.4, on the
// same five programs, each written once in Orlim and once in Lua (the files
// in bench/ScriptJitBenchPrograms/): recursive fib(35), an integer loop of
// 10^8 rounds of xor, multiply, shift, add and mask, nbody (5 bodies, 10^6
// steps in doubles), a sieve over 10^7 flags and a 300 x 300 double matrix
// product. Our programs go through the script compiler: for the JIT
// compiled as a JIT target (VM mode 0) and translated, for the interpreter
// as a release program (mode 1); a context calls main, as a game would. The
// Lua sides run as child programs ("luajit" and "lua5.4" found on the PATH,
// started with an argument vector) that warm up once and then time five
// runs each with os.clock. The benchmark pins itself, and so its children,
// to the first core it may use (start it under `taskset -c N` to choose).
// Every column is the fastest of its runs, since load only ever slows a
// run; the ratios are ours / theirs (below 1: ours is faster), with their
// geometric mean. Last, the JIT's translation speed in bytecode words per
// millisecond and its code bytes per word on the large generated source the
// compile benchmark uses.
//
// The JIT runs twice: as shipped ("jit ms"), and compiled without the step
// check of calls and backward branches ("no check"), so the check's cost
// outside a step budget shows as their ratio ("check"). The two alternate
// for kCheckRuns runs each, so that a change in the machine's load falls on
// both; "spread" is how much slower the median run of the shipped JIT was
// than its fastest, a measure of the noise the ratio is judged against.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "bench/CorePinning.h"
#include "bench/LoadAverage.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 5;
constexpr int kCheckRuns = 15;

// The process's CPU seconds: the benchmark runs on one thread.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// The middle of an odd number of values.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    auto middle = values.begin() + ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The fastest run.
double Fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

std::string ReadProgram(const std::string& file)
{
    std::string path = std::string(SOURCE_DIR) + "/bench/ScriptJitBenchPrograms/" + file;
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::printf("cannot read %s\n", path.c_str());
        return text;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

struct Case {
    const char* name;
    const char* orlim;  // each stores its answer in the int global "result"
    const char* lua;    // each defines work() returning the same answer
    const char* luajit; // LuaJIT's own spelling where Lua 5.4's differs
};

const Case kCases[] = {
    {"fib(35)", "fib.orl", "fib.lua", "fib.lua"},
    {"int loop 10^8", "intloop.orl", "intloop.lua", "intloop.luajit.lua"},
    {"nbody 5 x 10^6", "nbody.orl", "nbody.lua", "nbody.lua"},
    {"sieve 10^7", "sieve.orl", "sieve.lua", "sieve.lua"},
    {"matrix 300^2", "matrix.orl", "matrix.lua", "matrix.lua"},
};

// Compiles Orlim text for the JIT (jitted) or the release interpreter; false
// with the first error printed when it does not compile.
bool CompileOrlim(const std::string& text, const char* name, ScriptProgram& program)
{
    ScriptCompiler compiler;
    std::string firstError;
    compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
        [&firstError](const String& message, const SourcePosition& position) {
            if (firstError.empty())
                firstError = std::string(message.CStr()) + " at line " + std::to_string(position.line);
        });
    RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
    AstNode* file = compiler.AddSource(*stream, String::StringFromCStr(name), nullptr);
    bool compiled = file && compiler.AppendToRoot(file) && compiler.Resolve(false) && compiler.GenerateCode(program);
    if (!compiled)
        std::printf("%s does not compile: %s\n", name, firstError.c_str());
    return compiled;
}

struct Ours {
    ScriptProgram program;
    VmJitX86 jit;
    RefPtr<ScriptContext> context;
    bool ready = false;

    Ours(const Case& c, bool jitted, bool stepChecks = true) : program(jitted), context(new ScriptContext(65536))
    {
        program.release = true;
        jit.stepChecks = stepChecks;
        if (!CompileOrlim(ReadProgram(c.orlim), c.orlim, program))
            return;
        if (jitted && !jit.Compile(&program)) {
            std::printf("%s: the JIT cannot translate it\n", c.name);
            return;
        }
        context->Bind(&program, jitted ? 0 : 1, &jit);
        ready = context->RunGlobalConstructors() == 0;
    }

    // One run's CPU seconds; result gets the global "result", or a negative
    // code below -10^6 when the run failed.
    double Time(int64_t* result)
    {
        if (!ready) {
            *result = -1000000;
            return 0.0;
        }
        double begin = CpuSeconds();
        int32_t status = context->Call(String::StringFromCStr("main"));
        double seconds = CpuSeconds() - begin;
        const NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr("result"));
        int32_t value = 0;
        if (global && global->offset >= 0 && global->offset + 4 <= program.data.globals.count)
            std::memcpy(&value, program.data.globals.data + global->offset, 4);
        *result = status == 0 ? value : -1000000 - status;
        return seconds;
    }
};

// Runs the Lua program with the given interpreter as a child and reads the
// five "seconds result" lines it prints; false when it cannot run.
bool RunLua(const char* program, const std::string& work, std::vector<double>* seconds, int64_t* result)
{
    char path[] = "/tmp/script_jit_bench_XXXXXX";
    int file = mkstemp(path);
    if (file < 0)
        return false;
    std::string script = work + "work()\nfor r = 1, 5 do\n local t = os.clock()\n local v = work()\n"
                                "io.write(string.format('%.6f %d\\n', os.clock() - t, v))\nend\n";
    bool written = write(file, script.data(), script.size()) == ssize_t(script.size());
    close(file);
    int pipes[2];
    if (!written || pipe(pipes) != 0) {
        unlink(path);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    char* argv[] = {const_cast<char*>(program), path, nullptr};
    pid_t child = 0;
    int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipes[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = read(pipes[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(pipes[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(child, &status, 0);
    unlink(path);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    double s = 0;
    long long v = 0;
    for (const char* at = output.c_str(); std::sscanf(at, "%lf %lld", &s, &v) == 2;) {
        seconds->push_back(s);
        *result = v;
        at = std::strchr(at, '\n');
        if (!at)
            break;
        at++;
    }
    return seconds->size() == size_t(kRuns);
}

// The compile benchmark's large source: function i has locals, arithmetic,
// a counted loop, if/else, a while loop, a global store and a call of the
// function before it.
std::string LargeSource(int functions)
{
    std::string out;
    char text[512];
    for (int i = 0; i < functions; i++) {
        std::snprintf(text, sizeof text,
                      "int g%d;\nint f%d(int a, int b) {\n"
                      "    int x = a * %d + b;\n    int y = x - %d;\n    int s = 0;\n"
                      "    for (int j = 0; j < 10; j++) {\n        s += j * x;\n    }\n"
                      "    if (s > y) {\n        s = s - y;\n    } else {\n        s = s + y;\n    }\n"
                      "    while (y > 0) {\n        y = y / 2;\n    }\n"
                      "    g%d = s;\n",
                      i, i, i % 13 + 1, i % 7, i);
        out += text;
        if (i > 0)
            std::snprintf(text, sizeof text, "    return f%d(s %% 100, y) + x;\n}\n", i - 1);
        else
            std::snprintf(text, sizeof text, "    return x;\n}\n");
        out += text;
    }
    return out;
}

// Words per millisecond of translation and code bytes per word.
void TranslationSpeed()
{
    ScriptProgram program(true);
    program.release = true;
    if (!CompileOrlim(LargeSource(5300), "large source", program))
        return;
    std::vector<double> times;
    int32_t bytes = 0;
    for (int32_t run = 0; run < kRuns; run++) {
        VmJitX86 jit;
        double begin = CpuSeconds();
        bool done = jit.Compile(&program);
        times.push_back(CpuSeconds() - begin);
        void* start = nullptr;
        jit.GetMachineCode(&start, &bytes);
        if (!done) {
            std::printf("translation failed\n");
            return;
        }
    }
    int32_t words = program.CodeLength();
    std::printf("\ntranslation of the compile benchmark's source: %d words, %.0f words/ms, %.1f code bytes per word\n",
                words, words / (Fastest(times) * 1e3), double(bytes) / words);
}

} // namespace

int main()
{
    PrintLoadAverage();
    Core::Init(nullptr);
    if (!PinWorkers(nullptr, 1))
        std::printf("cannot pin the benchmark to one core\n");
    std::printf("pinned to core %d\n", sched_getcpu());
    std::printf("%-20s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "program", "jit ms", "no check", "check", "spread",
                "luajit", "jit/lj", "interp", "lua5.4", "int/lua");
    double logJit = 0, logInterp = 0, logCheck = 0;
    int countJit = 0, countInterp = 0;
    for (const Case& c : kCases) {
        std::vector<double> jitTimes, uncheckedTimes, interpTimes;
        int64_t jitResult = 0, uncheckedResult = 0, interpResult = 0, ljResult = 0, luaResult = 0;
        {
            Ours jitted(c, true);
            Ours unchecked(c, true, false);
            jitted.Time(&jitResult);
            unchecked.Time(&uncheckedResult);
            for (int run = 0; run < kCheckRuns; run++) {
                jitTimes.push_back(jitted.Time(&jitResult));
                uncheckedTimes.push_back(unchecked.Time(&uncheckedResult));
            }
        }
        {
            Ours interpreted(c, false);
            for (int run = 0; run < kRuns; run++)
                interpTimes.push_back(interpreted.Time(&interpResult));
        }
        std::vector<double> ljTimes, luaTimes;
        bool lj = RunLua("luajit", ReadProgram(c.luajit), &ljTimes, &ljResult);
        bool lua = RunLua("lua5.4", ReadProgram(c.lua), &luaTimes, &luaResult);
        double jit = Fastest(jitTimes), unchecked = Fastest(uncheckedTimes), interp = Fastest(interpTimes);
        double jitRatio = lj ? jit / Fastest(ljTimes) : 0;
        double interpRatio = lua ? interp / Fastest(luaTimes) : 0;
        if (lj) {
            logJit += std::log(jitRatio);
            countJit++;
        }
        if (lua) {
            logInterp += std::log(interpRatio);
            countInterp++;
        }
        double checkRatio = jit / unchecked;
        logCheck += std::log(checkRatio);
        bool same = jitResult == interpResult && uncheckedResult == jitResult && (!lj || ljResult == jitResult) &&
                    (!lua || luaResult == jitResult);
        std::printf("%-20s %9.1f %9.1f %9.3f %8.1f%% %9.1f %9.2f %9.1f %9.1f %9.2f%s\n", c.name, jit * 1e3,
                    unchecked * 1e3, checkRatio, (Median(jitTimes) / jit - 1) * 100, Fastest(ljTimes) * 1e3, jitRatio,
                    interp * 1e3, Fastest(luaTimes) * 1e3, interpRatio, same ? "" : "  (results differ)");
        if (!same)
            std::printf("  results: jit %lld, interpreter %lld, luajit %lld, lua5.4 %lld\n", (long long)jitResult,
                        (long long)interpResult, (long long)ljResult, (long long)luaResult);
        if (!lj || !lua)
            std::printf("  (peer missing: %s)\n", !lj ? "luajit" : "lua5.4");
        std::fflush(stdout);
    }
    std::printf("%-20s %29.3f %29.2f %29.2f\n", "geometric mean",
                std::exp(logCheck / double(sizeof kCases / sizeof kCases[0])), countJit ? std::exp(logJit / countJit) : 0.0,
                countInterp ? std::exp(logInterp / countInterp) : 0.0);
    TranslationSpeed();
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
