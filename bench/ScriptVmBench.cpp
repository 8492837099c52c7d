// The script interpreter beside Lua 5.4 on the same algorithms: recursive
// fib(30), an int loop with division and remainder, a 600 x 600 mandelbrot in
// doubles, a sieve over a 10^7-byte global array, int-to-text with an append
// and a compare, calls of a two-argument native, and 64-bit arithmetic
// (through the builtins here, Lua integers there).
// Our programs are assembled with the tests' assembler and run in the fast
// loop; Lua's chunks are compiled before timing and run with lua_pcall. Each
// side runs 5 times in turns; the table shows median thread CPU times, the
// median ratio (below 1: ours is faster) and their geometric mean. A second
// table compares our own variants with the fast loop: the debug and checked
// loops, code emitted without the combiner, and a loop without null tests.
// A third table times calls from native code into script code: 10^6 calls
// of a small function through ScriptContext::CallFunctionIndex and of a
// method through ScriptContext::CallMethodByIndex, beside lua_call of a Lua
// function from C.
// A fourth table times the array and string intrinsics as a script module
// runs them (release mode): 10^6 pushes, a sort of 10^6 ints, 10^5 sorted
// searches, and find, split and replace on a 1 MB text, beside Lua's
// table.insert, table.sort, a binary search in Lua, string.find, string.gmatch
// and string.gsub.
#include "Core/Core.h"
#include "bench/LoadAverage.h"
#include "script/vm/InterpreterLoop.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptObject.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptPrograms.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <time.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The run count of every table here. Being odd, it makes Median return a time or ratio that was
// really measured, not a mean of two.
constexpr int kRuns = 5;

// CPU time of the calling thread, so waits and time given to other processes do not count, and
// neither would work done on another thread. The clock's zero has no meaning here; callers
// subtract two readings.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes its values by copy, so sorting leaves the caller's run order alone. Five values give the
// one at index 2, four the mean of indices 1 and 2. There must be at least one value, as an empty
// vector has no middle to index.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// ---- Our programs ----

void VM_CALL NativeAdd(NativeFrame* frame) { frame->SetInt(2, (frame->ArgInt(1) + frame->ArgInt(0)) & 0xFFFF); }

// Both arguments are indices into the program's int constants, not the numbers themselves. Stack
// slots count from the top: between statements i is slot 0 and the sum is slot 1. With the new sum
// pushed above them the old one is slot 2, hence `lstore32 2`: a store counts its own operand.
std::string IntLoopProgram(int32_t limitIndex, int32_t modulusIndex)
{
    return "func main\npush_iconst 0\npush_iconst 1\nloop:\nlpush32 0\npushc_iconst " + std::to_string(limitIndex) +
           "\nibgt done\nlpush32 1\nlpush32 1\npush_iconst 7\nidiv\niadd\nlpush32 1\npush_iconst 13\nimod\niadd\n"
           "pushc_iconst " + std::to_string(modulusIndex) +
           "\nimod\nlstore32 2\nliadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\ngstore32 0\nret 0\n";
}

// Nine zeroed slots hold, from the top: count, y, x, iteration, ci, cr, zr, zi and a temporary.
// Each value already pushed shifts the numbers by one, so `lpush64d 6` followed by `lpush64d 7`
// reads zr twice, and `lstore64d 5` writes slot 4, ci. The temporary keeps the new zr until zi is
// computed, because zi needs the old one. The arguments are indices of double constants.
std::string MandelbrotProgram(int32_t yStep, int32_t xStep)
{
    return "func main\npushz_raw 9\n"
           "yloop:\nlpush32 1\npush_iconst 600\nibge ydone\n"
           "lpush32 1\nconv_itod\npushc_dconst " + std::to_string(yStep) + "\ndmul\npush_dconst -1\ndadd\nlstore64d 5\n"
           "push_iconst 0\nlstore32 3\n"
           "xloop:\nlpush32 2\npush_iconst 600\nibge xdone\n"
           "lpush32 2\nconv_itod\npushc_dconst " + std::to_string(xStep) + "\ndmul\npush_dconst -2\ndadd\nlstore64d 6\n"
           "push_dconst 0\nlstore64d 7\npush_dconst 0\nlstore64d 8\npush_iconst 0\nlstore32 4\n"
           "iloop:\nlpush32 3\npush_iconst 50\nibge idone\n"
           "lpush64d 6\nlpush64d 7\ndmul\nlpush64d 8\nlpush64d 9\ndmul\ndadd\npush_dconst 4\ndbgt idone\n"
           "lpush64d 6\nlpush64d 7\ndmul\nlpush64d 8\nlpush64d 9\ndmul\ndsub\nlpush64d 6\ndadd\nlstore64d 9\n"
           "push_dconst 2\nlpush64d 7\ndmul\nlpush64d 8\ndmul\nlpush64d 5\ndadd\nlstore64d 8\n"
           "lpush64d 8\nlstore64d 7\nliadd_iconst 3, 3, 1\nbr iloop\n"
           "idone:\nlpush32 3\npush_iconst 50\nibne notin\nliadd_iconst 0, 0, 1\nnotin:\n"
           "liadd_iconst 2, 2, 1\nbr xloop\n"
           "xdone:\nliadd_iconst 1, 1, 1\nbr yloop\n"
           "ydone:\nlpush32 0\ngstore32 0\npop 9\nret 0\n";
}

// The hit count is slot 1 and i is slot 0. Each round turns i into text, appends the suffix
// constant and compares with the target constant. With "x" and "777x" just i = 777 matches, so the
// expected result is 1.
std::string TextProgram(int32_t suffix, int32_t target)
{
    return "func main\npush_iconst 0\npush_iconst 1\nloop:\nlpush32 0\npush_iconst 1000000\nibgt done\n"
           "lpush32 0\nbcall *CONV_ITOS\npush_iconst " + std::to_string(suffix) + "\nbcall *LPUSHSTR_CONST\nbcall *LSTRADD\n"
           "push_iconst " + std::to_string(target) + "\nbcall *LPUSHSTR_CONST\nbcall *SCMPEQ\nibz_p skip\n"
           "liadd_iconst 1, 1, 1\nskip:\nliadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\ngstore32 0\nret 0\n";
}

// `push_raw 1` reserves the return slot below the two arguments, which is the slot NativeAdd
// writes with SetInt(2). The two equal `lpush32 2` read different variables: the first reads the
// sum, and since it pushes a slot itself, the second reads i. After `pop 2` the return value is on
// top and replaces the sum.
std::string NativeProgram(int32_t limitIndex, int32_t native)
{
    return "func main\npush_iconst 0\npush_iconst 1\nloop:\nlpush32 0\npushc_iconst " + std::to_string(limitIndex) +
           "\nibgt done\npush_raw 1\nlpush32 2\nlpush32 2\nncall " + std::to_string(native) +
           "\npop 2\nlstore32 2\nliadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\ngstore32 0\nret 0\n";
}

// From the top the slots are i, x and acc. The 64-bit builtins take their slot or constant index
// from the stack, so an index is pushed before each of them. LSTORE64_NP leaves the new x on the
// stack, where the shift and xor go on with it; it is stored to slot 2 because that copy lies
// above i and x.
std::string LongProgram(int32_t multiplier, int32_t increment)
{
    return "func main\npushz_raw 2\npush_iconst 0\nloop:\nlpush32 0\npush_iconst 1000000\nibge done\n"
           "push_iconst 1\nbcall *LPUSH64\npush_iconst " + std::to_string(multiplier) + "\nbcall *PUSHC_LCONST\nbcall *LMUL\n"
           "push_iconst " + std::to_string(increment) + "\nbcall *PUSHC_LCONST\nbcall *LADD\n"
           "push_iconst 2\nbcall *LSTORE64_NP\npush_iconst 33\nbcall *CONV_ITOL\nbcall *LSHR\n"
           "push_iconst 3\nbcall *LPUSH64\nbcall *LXOR\npush_iconst 3\nbcall *LSTORE64\n"
           "liadd_iconst 0, 0, 1\nbr loop\ndone:\npop 1\npush_iconst 1\nbcall *LPUSH64\npush_iconst 0\nbcall *GSTORE64\n"
           "pop 2\nret 0\n";
}

// One of our programs, assembled into its own program image.
struct OurProgram {
    ScriptProgram program{false};
    // Size of the globals in bytes. The result lies at offset 0, and a size of exactly 8 also
    // tells Time that the result is a 32-bit int.
    int32_t globalsSize = 8;
    int32_t argument = -1; // pushed below the return address when not negative

    // The text callback must run first and on this same program: it adds the constants and natives
    // whose indices it writes into the code. Text made for one image therefore cannot be assembled
    // into another. The globals are sized here once and only cleared between runs.
    void Build(const std::function<std::string(ScriptProgram&)>& text, bool fusion)
    {
        std::string code = text(program);
        ScriptAssembler assembler(program);
        assembler.fusion = fusion;
        assembler.Assemble(code.c_str());
        assembler.Finish();
        program.data.globals.Resize(globalsSize);
    }

    // One run in the given loop; returns its CPU seconds and the int result.
    double Time(int32_t (*loop)(VmState*, const uint32_t*), int64_t* result)
    {
        // The runs share one globals block, so the result and the sieve's flags of the run before
        // have to be cleared. This happens outside the timed span.
        memset(program.data.globals.data, 0, size_t(globalsSize));
        VmStack stack(65536);
        VmState state;
        state.BindStack(&stack);
        state.BindProgram(&program);
        if (argument >= 0)
            stack.PushInt(argument);
        // Pushed after the argument, so that the return address is on top when main starts and
        // main's `ret` continues at the first word of the code.
        stack.PushPointer(program.code.data);
        // The program must define `main`, since the lookup's result is used without a test. The
        // entry is an offset in 32-bit code words from the start of the code.
        const uint32_t* start = program.code.data + program.FindFunction(String::StringFromCStr("main"))->entry;
        double begin = ThreadSeconds();
        // A nonzero status is turned into a result of -1000000 - status, for example -1000003 for
        // status 3, so that a failed run shows up as a difference from Lua's result.
        int32_t status = loop(&state, start);
        double seconds = ThreadSeconds() - begin;
        *result = status == 0 ? LoadAt<int64_t>(program.data.globals.data) : -1000000 - status;
        // `gstore32` writes four bytes and the other four stay zero from the memset, so a negative
        // int would read as a large positive number without this cast. The 64-bit case also passes
        // through here: Lua's x >> 33 leaves at most 31 bits, so the xor of such values fits an
        // int.
        if (globalsSize == 8)
            *result = int32_t(*result);
        return seconds;
    }
};

// These wrappers give the template instances one plain signature, so that OurProgram::Time can
// take any of them as a pointer. The last template argument turns the null tests on.
int32_t FastLoop(VmState* state, const uint32_t* start) { return VmLoop::Run<false, false, true>(state, start); }
// The second flag is on here as well as in CheckedLoop, so the debug column includes the cost of
// the checks.
int32_t DebugLoop(VmState* state, const uint32_t* start) { return VmLoop::Run<true, true, true>(state, start); }
int32_t CheckedLoop(VmState* state, const uint32_t* start) { return VmLoop::Run<false, true, true>(state, start); }
// The fast loop without null tests: what the tests cost.
int32_t UncheckedLoop(VmState* state, const uint32_t* start) { return VmLoop::Run<false, false, false>(state, start); }

// ---- Lua ----

int LuaAdd(lua_State* lua)
{
    lua_Integer a = lua_tointeger(lua, 1);
    lua_Integer b = lua_tointeger(lua, 2);
    // The same 16-bit mask as in NativeAdd keeps the running sum small and makes both sides end
    // with the same number.
    lua_pushinteger(lua, (a + b) & 0xFFFF);
    return 1;
}

// A Lua state with one compiled chunk that Time can run again and again. The object owns the state
// and closes it in its destructor, so it must not be copied.
struct LuaProgram {
    lua_State* lua = nullptr;
    // Registry reference of the compiled function. The reference keeps it from being collected
    // between runs.
    int chunk = LUA_NOREF;
    // Lua code run before each timed run, outside the measured span; empty for none.
    std::string setup;

    // Compiles the chunk without running it; luaL_ref then pops the function into the registry,
    // leaving the stack empty. After a compile error the state stays open until the destructor
    // closes it.
    bool Load(const char* code)
    {
        lua = luaL_newstate();
        luaL_openlibs(lua);
        // The chunk looks up `add` when it runs, so the registration has to be done by then.
        lua_register(lua, "add", &LuaAdd);
        if (luaL_loadstring(lua, code) != LUA_OK) {
            std::printf("lua: %s\n", lua_tostring(lua, -1));
            return false;
        }
        chunk = luaL_ref(lua, LUA_REGISTRYINDEX);
        return true;
    }

    double Time(int64_t* result)
    {
        if (!setup.empty())
            luaL_dostring(lua, setup.c_str());
        // A full collection before the clock starts, so that garbage from the set-up or from an
        // earlier run is not charged to this one.
        lua_gc(lua, LUA_GCCOLLECT);
        // lua_pcall removes the function it calls, so it is fetched from the registry afresh for
        // each run.
        lua_rawgeti(lua, LUA_REGISTRYINDEX, chunk);
        double begin = ThreadSeconds();
        int status = lua_pcall(lua, 0, 0, 0);
        double seconds = ThreadSeconds() - begin;
        if (status != LUA_OK) {
            std::printf("lua: %s\n", lua_tostring(lua, -1));
            // lua_pcall leaves the error message in place of results. Popping it keeps the stack
            // level over repeated runs.
            lua_pop(lua, 1);
        }
        // Each chunk hands its answer over in the global `result`, read after the clock has
        // stopped.
        lua_getglobal(lua, "result");
        *result = lua_tointeger(lua, -1);
        lua_pop(lua, 1);
        return seconds;
    }

    ~LuaProgram()
    {
        if (lua)
            lua_close(lua);
    }
};

// One algorithm written for both sides. `ours` is called once per program image, with and without
// fusion, so it must add its constants to the program it is given and keep no state between calls.
// An argument of -1 means that main takes none.
struct Case {
    const char* name;
    std::function<std::string(ScriptProgram&)> ours;
    int32_t globalsSize;
    int32_t argument;
    const char* lua;
    const char* luaSetup;
};

std::vector<Case> Cases()
{
    // Both versions of a case must compute the same number, since the table compares them. The
    // sieve's globals are 8 bytes for the result and then one byte per flag. Its Lua set-up keeps
    // the `flags` table from run to run and refills it with false, so the table's growth is not
    // timed.
    return {
        {"fib(30)", [](ScriptProgram&) { return std::string(FibProgram()); }, 8, 30,
         "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end result = fib(30)", ""},
        {"int div/mod 1e7",
         [](ScriptProgram& p) { return IntLoopProgram(p.AddIntConstant(10000000), p.AddIntConstant(1000003)); }, 8, -1,
         "local s = 0 for i = 1, 10000000 do s = (s + i // 7 + i % 13) % 1000003 end result = s", ""},
        {"mandelbrot 600",
         [](ScriptProgram& p) { return MandelbrotProgram(p.AddDoubleConstant(2.0 / 600), p.AddDoubleConstant(3.0 / 600)); }, 8, -1,
         "local count = 0\n"
         "for y = 0, 599 do\n"
         "  local ci = y * (2.0 / 600) - 1.0\n"
         "  for x = 0, 599 do\n"
         "    local cr = x * (3.0 / 600) - 2.0\n"
         "    local zr, zi, it = 0.0, 0.0, 0\n"
         "    while it < 50 and not (zr * zr + zi * zi > 4.0) do\n"
         "      local t = zr * zr - zi * zi + cr\n"
         "      zi = 2.0 * zr * zi + ci\n"
         "      zr = t\n"
         "      it = it + 1\n"
         "    end\n"
         "    if it == 50 then count = count + 1 end\n"
         "  end\n"
         "end\n"
         "result = count",
         ""},
        {"sieve 1e7", [](ScriptProgram& p) { return SieveProgram(p.AddIntConstant(10000000)); }, 8 + 10000000, -1,
         "local flags, count = flags, 0\n"
         "for i = 2, 10000000 - 1 do\n"
         "  if not flags[i] then\n"
         "    count = count + 1\n"
         "    for j = i + i, 10000000 - 1, i do flags[j] = true end\n"
         "  end\n"
         "end\n"
         "result = count",
         "flags = flags or {} for i = 1, 10000000 do flags[i] = false end"},
        {"itos+append+cmp 1e6",
         [](ScriptProgram& p) {
             // C++ leaves open which of the two constants is added first. Either way each returned
             // index reaches its own parameter.
             return TextProgram(p.AddStringConstant(String::StringFromCStr("x")), p.AddStringConstant(String::StringFromCStr("777x")));
         },
         8, -1,
         "local hits = 0 for i = 1, 1000000 do local s = tostring(i) .. 'x' if s == '777x' then hits = hits + 1 end end result = hits",
         ""},
        {"native call 1e7",
         [](ScriptProgram& p) {
             // The index of the registered native goes straight into the `ncall` instruction. The
             // Lua chunk copies `add` into a local first, which keeps a global lookup out of its
             // loop.
             return NativeProgram(p.AddIntConstant(10000000), p.RegisterNative(String::StringFromCStr("add"), &NativeAdd));
         },
         8, -1, "local add, s = add, 0 for i = 1, 10000000 do s = add(s, i) end result = s", ""},
        {"64-bit LCG 1e6",
         [](ScriptProgram& p) {
             // The products overflow 64 bits almost at once. Lua integers wrap modulo 2^64, and
             // the two results agree only if the builtins do the same.
             return LongProgram(p.AddLongConstant(6364136223846793005ull), p.AddLongConstant(1442695040888963407ull));
         },
         8, -1,
         "local x, acc = 0, 0 for i = 1, 1000000 do x = x * 6364136223846793005 + 1442695040888963407 "
         "acc = acc ~ (x >> 33) end result = acc",
         ""},
    };
}

// ---- Calls from native code ----

constexpr int32_t kNativeCalls = 1000000;

// Inc(x) adds x to the int global 0; Obj::Inc adds 1 to it.
const char* kCallProgram = "func Inc\nlpush32 1\ngload32 0\niadd\ngstore32 0\nret 0\n"
                           "func Obj::Inc\ngload32 0\niadd_iconst 1\ngstore32 0\nret 0\n";

struct NativeCallTimes {
    double function, method, lua;
    // The answers of the latest run. The function and Lua sums add i & 7 over 10^6 calls: 125000
    // rounds of 0 to 7 at 28 each, or 3500000. The method adds 1 per call and ends at 1000000.
    int64_t functionResult, methodResult, luaResult;
};

double TimeOurCalls(ScriptContext* context, ScriptProgram& program, bool method, int64_t* result)
{
    memset(program.data.globals.data, 0, 8);
    // The entry is looked up once, before the clock starts, so the loop measures calls by index
    // and no name lookups.
    int32_t entry = program.FindFunction(String::StringFromCStr(method ? "Obj::Inc" : "Inc"))->entry;
    // A bare object header on the C++ stack is enough here, because Obj::Inc works on global 0 and
    // reads no field of the object.
    alignas(8) ScriptObjectHeader object = {kScriptObjectBaseTable, nullptr, 1, 1};
    VmStack& stack = context->Stack();
    double start = ThreadSeconds();
    for (int32_t i = 0; i < kNativeCalls; i++) {
        if (method) {
            context->CallMethodByIndex(entry, &object);
        } else {
            // The caller owns the argument slot. Inc finds the argument in slot 1, under the
            // return address, and returns without removing it, so without the Pop below the stack
            // would grow by one slot per call.
            stack.PushInt(i & 7);
            context->CallFunctionIndex(entry);
            stack.Pop(1);
        }
    }
    double seconds = ThreadSeconds() - start;
    *result = LoadAt<int32_t>(program.data.globals.data);
    return seconds;
}

// The function stays at the bottom of the Lua stack for the whole loop and is popped at the end.
// Resetting `acc` first makes each run's sum start from zero.
double TimeLuaCalls(lua_State* lua, int64_t* result)
{
    luaL_dostring(lua, "acc = 0");
    lua_getglobal(lua, "inc");
    double start = ThreadSeconds();
    for (int32_t i = 0; i < kNativeCalls; i++) {
        // lua_call consumes the function and its argument, so it gets a copy. The call is
        // unprotected: an error inside it would not return here but end in Lua's panic handler.
        lua_pushvalue(lua, -1);
        lua_pushinteger(lua, i & 7);
        lua_call(lua, 1, 0);
    }
    double seconds = ThreadSeconds() - start;
    lua_pop(lua, 1);
    lua_getglobal(lua, "acc");
    *result = lua_tointeger(lua, -1);
    lua_pop(lua, 1);
    return seconds;
}

// Times function, method and Lua calls in turns within each run, and forms the ratios per run, so
// that a slow spell of the machine affects both sides of a ratio. The program is declared before
// the context and outlives it, since the context is bound to it.
void RunNativeCalls()
{
    ScriptProgram program(false);
    ScriptAssembler assembler(program);
    assembler.Assemble(kCallProgram);
    assembler.Finish();
    program.data.globals.Resize(8);
    ScriptContext* context = new ScriptContext(2048);
    // The context is reference counted. This reference is given back by the Release at the end of
    // the function.
    context->AddRef();
    context->Bind(&program, 1, nullptr);
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    luaL_dostring(lua, "function inc(x) acc = acc + x end");
    std::vector<double> function, method, luaTimes, functionRatios, methodRatios;
    NativeCallTimes last = {};
    for (int run = 0; run < kRuns; run++) {
        function.push_back(TimeOurCalls(context, program, false, &last.functionResult));
        method.push_back(TimeOurCalls(context, program, true, &last.methodResult));
        luaTimes.push_back(TimeLuaCalls(lua, &last.luaResult));
        functionRatios.push_back(function.back() / luaTimes.back());
        // The method has no Lua counterpart of its own: it is set against the same one-argument
        // Lua function, although it takes the object and no argument.
        methodRatios.push_back(method.back() / luaTimes.back());
    }
    std::printf("\n%-22s %10s %10s %12s\n", "native to script", "ms", "lua ms", "ours / lua");
    std::printf("%-22s %10.1f %10.1f %12.2f%s\n", "CallFunctionIndex", Median(function) * 1e3, Median(luaTimes) * 1e3,
                Median(functionRatios), last.functionResult == last.luaResult ? "" : "  (results differ)");
    // Checked against the number of calls, not against Lua, because the method adds 1 each time
    // while the Lua function adds i & 7.
    std::printf("%-22s %10.1f %10.1f %12.2f%s\n", "CallMethodByIndex", Median(method) * 1e3, Median(luaTimes) * 1e3,
                Median(methodRatios), last.methodResult == kNativeCalls ? "" : "  (wrong count)");
    std::printf("%d calls each; lua_call of a Lua function from C\n", kNativeCalls);
    lua_close(lua);
    context->Release();
}

// ---- Array and string intrinsics ----

// Global layout of the intrinsics module.
struct IntrinsicGlobals {
    // Byte offsets into the program's globals, filled in by IntrinsicProgram while the module
    // compiles and meaningful only after that. `numbers` is a 16-byte array header with its
    // element count at offset 8.
    int32_t numbers, text, work, word, with, separator, result;
};

// Looked up in the program being generated, whose natives must therefore be registered before the
// text is built.
std::string NativeIndex(const ScriptProgram& program, const char* name)
{
    return std::to_string(program.FindNativeCStr(name));
}

// fill: numbers = (i * 1103) % 1000003 for i < 10^6; order: sort numbers;
// search: hits of 10^5 keys (i * 7919) % 1000003 through __da_find_sorted;
// find: occurrences of `word` in `text`; split: the parts of `text` at
// `separator`; replace: `word` by `with` in `work`.
std::string IntrinsicProgram(ScriptProgram& program, IntrinsicGlobals& g)
{
    DataType* arrayType = DataType::New();
    arrayType->kind = Kind_DynamicArray;
    arrayType->size = 16;
    arrayType->alignment = 8;
    arrayType->element = TypeRef(program.BuiltinType(Kind_Int));
    // The pointer returned by AddType is the one to use from here on; it need not be the object
    // passed in.
    arrayType = program.AddType(arrayType);
    TypeRef text(program.BuiltinType(Kind_String));
    g.numbers = program.AllocNamedGlobal(TypeRef(arrayType), String::StringFromCStr("numbers"));
    g.text = program.AllocNamedGlobal(text, String::StringFromCStr("text"));
    g.work = program.AllocNamedGlobal(text, String::StringFromCStr("work"));
    g.word = program.AllocNamedGlobal(text, String::StringFromCStr("word"));
    g.with = program.AllocNamedGlobal(text, String::StringFromCStr("with"));
    g.separator = program.AllocNamedGlobal(text, String::StringFromCStr("separator"));
    g.result = program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_Int)), String::StringFromCStr("result"));
    for (int32_t offset : {g.text, g.work, g.word, g.with, g.separator})
        program.AddStringGlobal(offset);
    std::string intType = std::to_string(program.BuiltinType(Kind_Int)->typeIndex);
    std::string stringType = std::to_string(program.BuiltinType(Kind_String)->typeIndex);
    std::string numbers = std::to_string(g.numbers);
    std::string result = std::to_string(g.result);
    // The common start of a call to an array native: the array address on the stack becomes
    // `this`, then the element type's index is pushed as the last argument. Hence each use ends
    // with `pop 1` for that index and `popthis`. The string natives take no type index and are
    // called without this prefix.
    std::string call = "loadthis\npush_iconst " + intType + "\nnmcall ";
    // Return slots are pushed first, then arguments, and what is left after the pops is the
    // result. `fill` resets the array first, so it can be run repeatedly. `search` counts a hit
    // when the returned index is not negative. `split` gets its array in two stack slots, reads
    // the count from the second, and must reset the array before dropping the slots, as that
    // releases the parts. i * 1103 stays below 2^31: 999999 * 1103 is 1102998897.
    return "func fill\n"
           "gloadadr " + numbers + "\n" + call + NativeIndex(program, "__da_reset") + "\npop 1\npopthis\n"
           "push_iconst 0\n"
           "fill_loop:\n"
           "lpush32 0\nimul_iconst 1103\npush_iconst 1000003\nimod\n"
           "gloadadr " + numbers + "\n" + call + NativeIndex(program, "__da_push") + "\npop 1\npopthis\npop 1\n"
           "liadd_iconst 0, 0, 1\nlpush32 0\npush_iconst 1000000\niblt fill_loop\n"
           "gload32 " + std::to_string(g.numbers + 8) + "\ngstore32 " + result + "\npop 1\nret 0\n"
           "func order\n"
           "gloadadr " + numbers + "\n" + call + NativeIndex(program, "__da_sort") + "\npop 1\npopthis\n"
           "gload32 " + std::to_string(g.numbers + 8) + "\ngstore32 " + result + "\nret 0\n"
           "func search\n"
           "push_iconst 0\npush_iconst 0\n"
           "search_loop:\n"
           "pushz_raw 1\nlpush32 1\nimul_iconst 7919\npush_iconst 1000003\nimod\n"
           "gloadadr " + numbers + "\n" + call + NativeIndex(program, "__da_find_sorted") + "\npop 1\npopthis\npop 1\n"
           "push_iconst 0\niblt search_miss\nliadd_iconst 1, 1, 1\n"
           "search_miss:\n"
           "liadd_iconst 0, 0, 1\nlpush32 0\npush_iconst 100000\niblt search_loop\n"
           "pop 1\ngstore32 " + result + "\nret 0\n"
           "func find\n"
           "push_iconst 0\npush_iconst 0\n"
           "find_loop:\n"
           "pushz_raw 1\nlpush32 1\ngloadptr " + std::to_string(g.word) + "\ngloadadr " + std::to_string(g.text) +
           "\nloadthis\nnmcall " + NativeIndex(program, "__str_find") + "\npopthis\npop 2\n"
           "lpush32 0\npush_iconst 0\niblt find_done\n"
           "lpush32 0\niadd_iconst 3\nlstore32 2\npop 1\nliadd_iconst 1, 1, 1\nbr find_loop\n"
           "find_done:\n"
           "pop 2\ngstore32 " + result + "\nret 0\n"
           "func split\n"
           "pushz_raw 2\npush_iconst 0\ngloadptr " + std::to_string(g.separator) + "\ngloadadr " +
           std::to_string(g.text) + "\nloadthis\nnmcall " + NativeIndex(program, "__str_split") + "\npopthis\npop 2\n"
           "lpush32 1\ngstore32 " + result + "\n"
           "lpushadr 0\nloadthis\npush_iconst " + stringType + "\nnmcall " + NativeIndex(program, "__da_reset") +
           "\npop 1\npopthis\npop 2\nret 0\n"
           "func replace\n"
           "pushz_raw 1\ngloadptr " + std::to_string(g.with) + "\ngloadptr " + std::to_string(g.word) + "\ngloadadr " +
           std::to_string(g.work) + "\nloadthis\nnmcall " + NativeIndex(program, "__str_replace") +
           "\npopthis\npop 3\nret 0\n";
}

// About 1 MB of words separated by single spaces.
std::string MakeText()
{
    static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "there",
                                         "other", "script", "array", "mother", "then", "a", "of"};
    std::string text;
    // A fixed seed gives the same text in each run of the program. The state wraps modulo 2^32,
    // and the word is chosen by bits 16 to 19 because the lowest bits of such a generator repeat
    // after a few steps. The first state is 3554416254, which gives 54236 after the shift and
    // picks word 12, "mother".
    uint32_t state = 12345;
    while (text.size() < 1000000) {
        state = state * 1103515245u + 12345u;
        // No space comes first, last or twice in a row. The split in `split` would produce empty
        // parts there, while Lua's pattern '[^ ]+' skips them, and the counts would differ.
        if (!text.empty())
            text += ' ';
        text += kWords[(state >> 16) % 16];
    }
    return text;
}

// `function` names the script function to call. RunIntrinsics also compares it with "order" and
// "replace" to give those two special treatment, so a rename has to be made there and in
// IntrinsicProgram too.
struct IntrinsicCase {
    const char* name;
    const char* function;
    const char* lua;
    const char* luaSetup;
};

void RunIntrinsics()
{
    RefPtr<ScriptModule> module(new ScriptModule(1));
    IntrinsicGlobals g{};
    // The generator holds `g` by reference and fills it during Compile, so the offsets must not be
    // used before Compile has succeeded.
    module->codeGenerator = ScriptModule::CodeGenerator::FromLambda([&g](ScriptProgram& program) {
        std::string code = IntrinsicProgram(program, g);
        ScriptAssembler assembler(program);
        assembler.Assemble(code.c_str());
        assembler.Finish();
        program.ThreadJumps();
        return true;
    });
    if (!module->Compile(0)) {
        std::printf("intrinsics: the module did not compile\n");
        return;
    }
    ScriptProgram& program = *module->Program();
    ScriptContext* context = module->GetMainContext();
    std::string text = MakeText();
    auto global = [&](int32_t offset) { return reinterpret_cast<String*>(program.data.globals.data + offset); };
    global(g.text)->Assign(String::StringFromChars(text.data(), int32_t(text.size())));
    // This has to stay three characters long, because `find` in IntrinsicProgram moves on by a
    // literal 3: a match at 0 continues at 3. The word also occurs inside "there", "other",
    // "mother" and "then", and those matches count on both sides.
    global(g.word)->Assign(String::StringFromCStr("the"));
    global(g.with)->Assign(String::StringFromCStr("THE"));
    global(g.separator)->Assign(String::StringFromCStr(" "));

    // The order matters: `search` needs the sorted numbers that `order` leaves behind, in the
    // script and in Lua alike. Since 1000003 is prime, the 10^6 numbers are distinct and leave out
    // just three values below it, so at least 99997 of the 100000 distinct keys are found.
    const IntrinsicCase kCases[] = {
        {"da push 1e6", "fill", "local t = {} for i = 0, 999999 do table.insert(t, (i * 1103) % 1000003) end numbers = t result = #t", ""},
        {"da sort 1e6", "order", "table.sort(numbers) result = #numbers",
         "local t = {} for i = 0, 999999 do t[i + 1] = (i * 1103) % 1000003 end numbers = t"},
        {"da find_sorted 1e5", "search",
         "local t, n, hits = numbers, #numbers, 0\n"
         "for i = 0, 99999 do\n"
         "  local key = (i * 7919) % 1000003\n"
         "  local lo, hi = 1, n + 1\n"
         "  while lo < hi do local mid = (lo + hi) // 2 if t[mid] < key then lo = mid + 1 else hi = mid end end\n"
         "  if lo <= n and t[lo] == key then hits = hits + 1 end\n"
         "end\n"
         "result = hits",
         ""},
        {"str find 1 MB", "find",
         "local n, pos = 0, 1 while true do local s, e = string.find(text, 'the', pos, true) if not s then break end "
         "n = n + 1 pos = e + 1 end result = n",
         ""},
        {"str split 1 MB", "split", "local n = 0 for w in string.gmatch(text, '[^ ]+') do n = n + 1 end result = n", ""},
        {"str replace 1 MB", "replace", "local r = string.gsub(text, 'the', 'THE') result = #r", ""},
    };
    std::printf("\n%-22s %10s %10s %12s %12s\n", "intrinsics", "ours ms", "lua ms", "result", "ours / lua");
    LuaProgram lua;
    // This chunk serves to create the state. The loop below compiles each case's chunk into that
    // same state, so `text` and `numbers` live on from case to case.
    lua.Load("result = 0");
    lua_pushlstring(lua.lua, text.data(), text.size());
    lua_setglobal(lua.lua, "text");
    double logSum = 0;
    int logCount = 0;
    for (const IntrinsicCase& c : kCases) {
        int chunk = LUA_NOREF;
        if (luaL_loadstring(lua.lua, c.lua) != LUA_OK) {
            std::printf("lua: %s\n", lua_tostring(lua.lua, -1));
            lua_pop(lua.lua, 1);
            // A case whose Lua does not compile is left out of the mean as well, since logCount
            // has not been raised yet.
            continue;
        }
        chunk = luaL_ref(lua.lua, LUA_REGISTRYINDEX);
        lua.chunk = chunk;
        lua.setup = c.luaSetup;
        String name = String::StringFromCStr(c.function);
        std::vector<double> ours, theirs, ratios;
        int64_t ourResult = 0, luaResult = 0;
        for (int run = 0; run < kRuns; run++) {
            // Untimed set-up: fresh unsorted numbers to sort, a fresh text to change.
            if (std::strcmp(c.function, "order") == 0)
                context->Call(String::StringFromCStr("fill"));
            // `replace` changes `work` in place, so it gets the original text back before each
            // run. The other cases do not read it.
            global(g.work)->Assign(*global(g.text));
            double begin = ThreadSeconds();
            int32_t status = context->Call(name);
            ours.push_back(ThreadSeconds() - begin);
            // `replace` stores nothing in the result global, so the length of the changed text is
            // taken instead, matching `#r` in Lua. A failed call yields -1.
            ourResult = status != 0 ? -1 : std::strcmp(c.function, "replace") == 0 ? global(g.work)->Length()
                                                                                       : LoadAt<int32_t>(program.data.globals.data + g.result);
            theirs.push_back(lua.Time(&luaResult));
            ratios.push_back(ours.back() / theirs.back());
        }
        luaL_unref(lua.lua, LUA_REGISTRYINDEX, chunk);
        double ratio = Median(ratios);
        // Summing logarithms gives the geometric mean, in which opposite ratios cancel: 0.5 and 2
        // give 1.00. The divisor is at least 1, so the mean is still defined when no case ran.
        logSum += std::log(ratio);
        logCount++;
        std::printf("%-22s %10.1f %10.1f %12lld %12.2f%s\n", c.name, Median(ours) * 1e3, Median(theirs) * 1e3,
                    (long long)ourResult, ratio, ourResult == luaResult ? "" : "  (results differ)");
        std::fflush(stdout);
    }
    std::printf("geometric mean of ours / lua: %.2f\n", std::exp(logSum / std::max(logCount, 1)));
    // The last chunk's reference has already been given back, so the object must not go on holding
    // it.
    lua.chunk = LUA_NOREF;
    ScriptArray* numbers = reinterpret_cast<ScriptArray*>(program.data.globals.data + g.numbers);
    // The element buffer is released by hand while the context and the program still exist.
    // Dropping the module on the next line gives up our hold on both.
    ArrayElements(program.BuiltinType(Kind_Int), context).SetCapacity(*numbers, 0);
    module = nullptr;
}

} // namespace

int main()
{
    // Printed here and again at the end, so that a reader can tell whether the machine was busy
    // during the measurement.
    PrintLoadAverage();
    Core::Init(nullptr);
    std::vector<Case> cases = Cases();
    std::printf("%-22s %10s %10s %12s %12s\n", "program", "ours ms", "lua ms", "result", "ours / lua");
    double logSum = 0;
    int logCount = 0;
    // Median times in seconds for one case; the second table divides the other four by `fast`.
    struct Variants {
        const char* name;
        double fast, debug, checked, unfused, unchecked;
    };
    std::vector<Variants> variants;
    for (const Case& c : cases) {
        OurProgram ours;
        ours.globalsSize = c.globalsSize;
        ours.argument = c.argument;
        ours.Build(c.ours, true);
        LuaProgram lua;
        lua.setup = c.luaSetup;
        // A case whose Lua chunk does not compile appears in neither table.
        if (!lua.Load(c.lua))
            continue;
        std::vector<double> ourTimes, luaTimes, ratios;
        int64_t ourResult = 0, luaResult = 0;
        for (int run = 0; run < kRuns; run++) {
            ourTimes.push_back(ours.Time(&FastLoop, &ourResult));
            luaTimes.push_back(lua.Time(&luaResult));
            ratios.push_back(ourTimes.back() / luaTimes.back());
        }
        double ratio = Median(ratios);
        logSum += std::log(ratio);
        logCount++;
        std::printf("%-22s %10.1f %10.1f %12lld %12.2f%s\n", c.name, Median(ourTimes) * 1e3, Median(luaTimes) * 1e3,
                    (long long)ourResult, ratio, ourResult == luaResult ? "" : "  (results differ)");
        // Shows each finished row at once, even when the output is a pipe and later cases take
        // long.
        std::fflush(stdout);

        // Fusion is decided when the code is emitted, so this variant needs an image of its own.
        // The other variants run the image already built, in different loops.
        OurProgram unfused;
        unfused.globalsSize = c.globalsSize;
        unfused.argument = c.argument;
        unfused.Build(c.ours, false);
        std::vector<double> fast, debug, checked, plain, unchecked;
        int64_t ignored = 0;
        for (int run = 0; run < kRuns; run++) {
            // The fast loop is timed again here, not taken from the runs above, so that the
            // variants are compared with runs made in the same turns.
            fast.push_back(ours.Time(&FastLoop, &ignored));
            debug.push_back(ours.Time(&DebugLoop, &ignored));
            checked.push_back(ours.Time(&CheckedLoop, &ignored));
            plain.push_back(unfused.Time(&FastLoop, &ignored));
            unchecked.push_back(ours.Time(&UncheckedLoop, &ignored));
        }
        // The initialiser goes by position: `plain` lands in `unfused`, and the order must match
        // the fields of Variants.
        variants.push_back({c.name, Median(fast), Median(debug), Median(checked), Median(plain), Median(unchecked)});
    }
    std::printf("geometric mean of ours / lua: %.2f\n\n", std::exp(logSum / std::max(logCount, 1)));
    std::printf("%-22s %10s %10s %10s %10s %12s\n", "program", "fast ms", "debug", "checked", "no fusion", "no null tests");
    for (const Variants& v : variants)
        std::printf("%-22s %10.1f %9.2fx %9.2fx %9.2fx %11.2fx\n", v.name, v.fast * 1e3, v.debug / v.fast, v.checked / v.fast,
                    v.unfused / v.fast, v.unchecked / v.fast);
    std::printf("\nmedian thread CPU times of %d runs; the variant columns are times relative to the fast loop\n", kRuns);
    RunNativeCalls();
    RunIntrinsics();
    // The programs, contexts and modules were local to the loop and the two functions above and
    // are gone by now, so nothing of theirs is destroyed after the shutdown.
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
