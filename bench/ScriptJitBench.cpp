// The script JIT beside LuaJIT, and the interpreter beside Lua 5.4, on the
// same algorithms: recursive fib(32), an integer loop of 10^8 rounds of
// xor, multiply, shift, add and mask, a sieve over a 10^7-byte global array,
// and a double loop of 5 * 10^7 multiply-adds. Our programs are bytecode
// written with the tests' assembler (the script compiler does not yet emit
// them); the JIT runs them through VmJitX86::CallFunction, the interpreter
// through its fast loop. The Lua sides run as child programs ("luajit" and
// "lua5.4" found on the PATH, started with an argument vector) that warm up
// once and then time five runs each with os.clock. Every column is the
// median of five runs; the ratios are ours / theirs (below 1: ours is
// faster), with their geometric mean. Last, the JIT's translation speed in
// bytecode words per millisecond and its code bytes per word over a large
// program made of many copies of the four.
#include "Core/Core.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/InterpreterLoop.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptPrograms.h"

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

const char* kFib = "func fib\nfib:\nlpush32 {K}\npush_iconst 2\nibge rec\nlpush32 {K}\nlstore32 {K2}\nret 0\n"
                   "rec:\npush_raw 1\nlpush32 {K1}\niadd_iconst -1\ncall fib\npop 1\npush_raw 1\nlpush32 {K2}\n"
                   "iadd_iconst -2\ncall fib\npop 1\niadd\nlstore32 {K2}\nret 0\n"
                   "func main\npush_raw 1\nlpush32 {K1}\ncall fib\npop 1\ngstore32 0\nret 0\n";

// acc = ((acc ^ i) * 3 + (i >> 2)) & 0x7FFFFF for i below the limit (int
// pool entry 0).
const char* kIntLoop = "func main\npush_iconst 0\npush_iconst 0\nloop:\nlpush32 0\npushc_iconst 0\nibge done\n"
                       "lpush32 1\nlpush32 1\nixor\nimul_iconst 3\nlpush32 1\nishr_iconst 2\niadd\n"
                       "iand_iconst 8388607\nlstore32 2\nliadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\ngstore32 0\n"
                       "ret 0\n";

// s = (s + i * 0.5) * 0.999 for i below the limit; the result is the int
// part of s / 10^6.
const char* kDoubleLoop = "func main\npush_dconst 0\npush_iconst 0\nloop:\nlpush32 0\npushc_iconst 0\nibge done\n"
                          "lpush64d 1\nlpush32 1\nconv_itod\npushc_dconst 0\ndmul\ndadd\npushc_dconst 1\ndmul\n"
                          "lstore64d 2\nliadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\npush_dconst 1000000\nddiv\nconv_dtoi\ngstore32 0\nret 0\n";

struct Case {
    const char* name;
    std::string text;
    int32_t limit;      // int pool entry 0
    int32_t argument;   // pushed for main when not negative
    int32_t globalsSize;
    const char* luaWork; // a Lua function body returning the result
    const char* luajitWork;
};

std::vector<Case> Cases()
{
    const char* fib = "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
                      "local function work() return fib(32) end\n";
    const char* sieve = "local function work()\n local n = 10000000\n local marks = {}\n local count = 0\n"
                        " for i = 2, n - 1 do\n  if not marks[i] then\n   count = count + 1\n"
                        "   for j = i + i, n - 1, i do marks[j] = true end\n  end\n end\n return count\nend\n";
    const char* doubles = "local function work()\n local s = 0.0\n for i = 0, 50000000 - 1 do s = (s + i * 0.5) * 0.999 end\n"
                          " return math.floor(s / 1000000)\nend\n";
    return {
        {"fib(32)", kFib, 0, 32, 8, fib, fib},
        {"int loop 10^8", kIntLoop, 100000000, -1, 8,
         "local function work()\n local acc = 0\n for i = 0, 100000000 - 1 do acc = ((acc ~ i) * 3 + (i >> 2)) & 0x7FFFFF end\n"
         " return acc\nend\n",
         "local bit = require('bit')\nlocal bxor, rshift, band = bit.bxor, bit.rshift, bit.band\n"
         "local function work()\n local acc = 0\n for i = 0, 100000000 - 1 do acc = band(bxor(acc, i) * 3 + rshift(i, 2), 0x7FFFFF) end\n"
         " return acc\nend\n"},
        {"sieve 10^7", SieveProgram(0), 10000000, -1, 8 + 10000000, sieve, sieve},
        {"double loop 5*10^7", kDoubleLoop, 50000000, -1, 8, doubles, doubles},
    };
}

struct Ours {
    ScriptProgram program;
    VmJitX86 jit;
    const Case& c;

    Ours(const Case& which, bool jitted) : program(jitted), c(which)
    {
        program.AddIntConstant(c.limit);
        program.AddDoubleConstant(0.5);
        program.AddDoubleConstant(0.999);
        std::string text = WithArgumentDepths(c.text, jitted);
        ScriptAssembler assembler(program);
        assembler.Assemble(text.c_str());
        assembler.Finish();
        program.data.globals.Resize(c.globalsSize);
        memset(program.data.globals.data, 0, size_t(c.globalsSize));
        if (jitted && !jit.Compile(&program))
            std::printf("%s: the JIT cannot translate it\n", c.name);
    }

    // One run's CPU seconds; result gets the int global at offset 0.
    double Time(bool jitted, int64_t* result)
    {
        memset(program.data.globals.data, 0, size_t(c.globalsSize));
        VmStack stack(65536);
        VmState state;
        state.BindStack(&stack);
        state.BindProgram(&program);
        if (c.argument >= 0)
            stack.PushInt(c.argument);
        int32_t entry = program.FindFunction(String::StringFromCStr("main"))->entry;
        double begin = CpuSeconds();
        int32_t status;
        if (jitted) {
            status = jit.CallFunction(&state, entry);
        } else {
            stack.PushPointer(program.code.data);
            status = VmLoop::Run<false, false, true>(&state, program.code.data + entry);
        }
        double seconds = CpuSeconds() - begin;
        *result = status == 0 ? LoadAt<int32_t>(program.data.globals.data) : -1000000 - status;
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

// Many renamed copies of the four programs in one image: words per
// millisecond of translation and code bytes per word.
void TranslationSpeed(const std::vector<Case>& cases)
{
    ScriptProgram program(true);
    program.AddIntConstant(1000);
    program.AddDoubleConstant(0.5);
    program.AddDoubleConstant(0.999);
    std::string text;
    for (int32_t copy = 0; copy < 400; copy++)
        for (const Case& c : cases) {
            std::string one = WithArgumentDepths(c.text, true);
            for (size_t at; (at = one.find("func main\n")) != std::string::npos;)
                one.replace(at, 10, "func m" + std::to_string(copy) + "_" + std::to_string(&c - cases.data()) + "\n");
            for (size_t at = 0; (at = one.find("fib", at)) != std::string::npos; at += 3)
                one.insert(at + 3, std::to_string(copy));
            text += one;
        }
    ScriptAssembler assembler(program);
    assembler.Assemble(text.c_str());
    assembler.Finish();
    program.data.globals.Resize(8 + 10000000);
    std::vector<double> times;
    int32_t bytes = 0;
    for (int32_t run = 0; run < kRuns; run++) {
        VmJitX86 jit;
        double begin = CpuSeconds();
        bool done = jit.Compile(&program);
        times.push_back(CpuSeconds() - begin);
        void* start = nullptr;
        jit.GetMachineCode(&start, &bytes);
        if (!done)
            std::printf("translation failed\n");
    }
    int32_t words = program.CodeLength();
    std::printf("\ntranslation: %d words, %.0f words/ms, %.1f code bytes per word\n", words,
                words / (Median(times) * 1e3), double(bytes) / words);
}

} // namespace

int main()
{
    Core::Init(nullptr);
    std::vector<Case> cases = Cases();
    std::printf("%-20s %9s %9s %9s %9s %9s %9s\n", "program", "jit ms", "luajit", "jit/lj", "interp", "lua5.4",
                "int/lua");
    double logJit = 0, logInterp = 0;
    int countJit = 0, countInterp = 0;
    for (const Case& c : cases) {
        Ours jitted(c, true);
        Ours interpreted(c, false);
        std::vector<double> jitTimes, interpTimes;
        int64_t jitResult = 0, interpResult = 0, ljResult = 0, luaResult = 0;
        jitted.Time(true, &jitResult);
        for (int run = 0; run < kRuns; run++) {
            jitTimes.push_back(jitted.Time(true, &jitResult));
            interpTimes.push_back(interpreted.Time(false, &interpResult));
        }
        std::vector<double> ljTimes, luaTimes;
        bool lj = RunLua("luajit", c.luajitWork, &ljTimes, &ljResult);
        bool lua = RunLua("lua5.4", c.luaWork, &luaTimes, &luaResult);
        double jitRatio = lj ? Median(jitTimes) / Median(ljTimes) : 0;
        double interpRatio = lua ? Median(interpTimes) / Median(luaTimes) : 0;
        if (lj) {
            logJit += std::log(jitRatio);
            countJit++;
        }
        if (lua) {
            logInterp += std::log(interpRatio);
            countInterp++;
        }
        bool same = jitResult == interpResult && (!lj || ljResult == jitResult) && (!lua || luaResult == jitResult);
        std::printf("%-20s %9.1f %9.1f %9.2f %9.1f %9.1f %9.2f%s\n", c.name, Median(jitTimes) * 1e3,
                    Median(ljTimes) * 1e3, jitRatio, Median(interpTimes) * 1e3, Median(luaTimes) * 1e3, interpRatio,
                    same ? "" : "  (results differ)");
        if (!lj || !lua)
            std::printf("  (peer missing: %s)\n", !lj ? "luajit" : "lua5.4");
        std::fflush(stdout);
    }
    std::printf("%-20s %29.2f %29.2f\n", "geometric mean", countJit ? std::exp(logJit / countJit) : 0.0,
                countInterp ? std::exp(logInterp / countInterp) : 0.0);
    TranslationSpeed(cases);
    Core::Shutdown();
    return 0;
}
