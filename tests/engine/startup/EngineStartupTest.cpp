// Engine start-up and shutdown on a generated game: the order of the log,
// the reference count, failed compiles, the statistics block and the root's
// life.
#include "Core/Diag/Profile.h"
#include "Core/Threads/ParallelFor.h"
#include "engine/scripthost/ScriptHost.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/scripthost/EngineTestGame.h"

#include <regex>

namespace {

// The text of a log line without its time stamp.
std::string Text(const std::string& line)
{
    // Static, so the pattern is compiled once. It takes off a stamp such as "12:34:56.789" with
    // its two spaces; a line without a stamp comes back unchanged.
    static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ");
    return std::regex_replace(line, stamp, "");
}

// Compares the whole text after the stamp and returns the first match, or -1 when there is none.
int32_t IndexOf(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); i++)
        if (Text(lines[i]) == text)
            return int32_t(i);
    return -1;
}

} // namespace

// Start-up is checked in three steps: the order of its log lines, a nested InitEngine and
// ShutdownEngine pair that must change nothing, and a script call that shows the engine still
// works after that pair.
TEST(EngineStartup, LogsInOrderAndSecondInitOnlyCounts)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.AddScript("tick.script", "int ticks;\nvoid Tick() { ticks = ticks + 1; }\n");
    game.Start();
    ASSERT_TRUE(GetScriptsCompiled());
    std::vector<std::string> lines = game.LinesFrom("mod init took");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(game.log->Count("total mods found"), 0);
    int32_t vm = IndexOf(lines, "Script VM mode: debug");
    int32_t found = IndexOf(lines, "2 scripts found");
    int32_t done = IndexOf(lines, "Engine initialized");
    // Index 0 is the "mod init took" line and -1 means not found, so vm > 0 rules out both. The
    // chain of comparisons then rules out -1 for the other two.
    EXPECT_TRUE(vm > 0 && found > vm && done > found) << vm << " " << found << " " << done;
    EXPECT_EQ(game.log->Count("Script runtime checks"), 0);

    EngineRoot* root = GetEngineRoot();
    ASSERT_NE(root, nullptr);
    // The nested calls must not log, so the line count taken here has to hold after both of them.
    size_t logged = game.log->lines.size();
    InitEngine();
    EXPECT_EQ(game.log->lines.size(), logged);
    EXPECT_EQ(GetEngineRoot(), root);
    // Balances the second InitEngine. The reference taken by Start is still held, so the root
    // stays until game.Stop() below, after which GetEngineRoot() gives null.
    ShutdownEngine();
    EXPECT_EQ(game.log->lines.size(), logged);
    EXPECT_EQ(GetEngineRoot(), root);

    // Call returns 0 on success. One Tick takes ticks from 0 to 1.
    ASSERT_EQ(root->mainContext->Call(String::StringFromCStr("Tick")), 0);
    EXPECT_EQ(*static_cast<int32_t*>(root->module->FindGlobalAddress(String::StringFromCStr("ticks"))), 1);
    game.Stop();
    EXPECT_EQ(GetEngineRoot(), nullptr);
}

// The syntax error sits on the second line of broken.script. A failed compile has to leave
// GetScriptsCompiled() false and yet let start-up run through to its last log line.
TEST(EngineStartup, FailedCompileStillFinishes)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.AddScript("broken.script", "int x;\nvoid F() { x = ; }\n");
    game.Start();
    EXPECT_FALSE(GetScriptsCompiled());
    EXPECT_EQ(game.log->Count("Engine initialized"), 1);
    // Errors name the file without its folder, then line and column.
    EXPECT_EQ(game.log->Count("broken.script 2("), 1);
    // The count of 1 above would also accept a name with its folder in front, so the longer form
    // is checked to be absent.
    EXPECT_EQ(game.log->Count("scripts/broken.script 2("), 0);
    game.Stop();
}

// The scripts leave out kGlobalsScript on purpose. The first declares neither global and gets the
// profiler message; the second declares the profiler level, so the lookup gets as far as the sine
// table. GetScriptsCompiled() stays true in both cases, because a failed binding is not a failed
// compile.
TEST(EngineStartup, MissingSpecialGlobalsFailTheBinding)
{
    struct Case { const char* script; const char* message; };
    for (const Case& c : {Case{"int x;\n", "Error: couldn't find profiler level script variable!"},
                          {"int[] __global_prof_level;\n", "Error: couldn't find 64k sine table script variable!"}}) {
        EngineTestGame game;
        game.AddScript("only.script", c.script);
        game.Start();
        EXPECT_TRUE(GetScriptsCompiled()) << c.script;
        EXPECT_EQ(game.log->Count(c.message), 1) << c.script;
    }
}

// The two views point at the engine's profiler level and sine table.
TEST(EngineStartup, SpecialGlobalsHoldTheEngineViews)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.Start();
    ScriptModule& module = *GetEngineRoot()->module;
    // Mirrors how a script array lies in memory, a pointer followed by a 32-bit count, so its
    // fields must keep this order and these sizes.
    struct View {
        void* data;
        int32_t count;
    };
    View level, sine;
    // FindGlobalAddress gives the storage of the array variable itself, not of its elements, so
    // the pointer and count are copied out from there.
    memcpy(&level, module.FindGlobalAddress(String::StringFromCStr("__global_prof_level")), sizeof level);
    memcpy(&sine, module.FindGlobalAddress(String::StringFromCStr("__sin_table_64k")), sizeof sine);
    EXPECT_EQ(level.data, GetProfileLevelAddress());
    EXPECT_EQ(level.count, 1);
    EXPECT_EQ(sine.data, GetSineTable());
    EXPECT_EQ(sine.count, 65536);
    // Python computes the same entries in double precision, rounds them to float and prints the
    // bits as an integer. Entry i holds the sine of i/65536 of a turn: 16384 is a quarter turn, so
    // its value is 1.0 and the line reads 1065353216.
    std::string probe = OracleProcess::RunPython("sine.py",
        "import math, struct\n"
        "for i in (0, 1, 8192, 16384, 40000, 65535):\n"
        "    print(struct.unpack('<I', struct.pack('<f', math.sin(2 * math.pi * i / 65536)))[0])\n");
    std::string ours;
    // Must list the same indices in the same order as the Python loop, since the two outputs are
    // compared as one string.
    for (int32_t i : {0, 1, 8192, 16384, 40000, 65535}) {
        // Comparing bits instead of values demands the exact float; memcpy reads them without
        // breaking the aliasing rules.
        uint32_t bits;
        memcpy(&bits, &GetSineTable()[i], 4);
        ours += std::to_string(bits) + "\n";
    }
    EXPECT_EQ(ours, probe);
}

// The statistics block, line by line, in the mode that logs every line.
TEST(EngineStartup, StatisticsBlock)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    // Mixes the three kinds of line end: "\\r\\n" counts as one break, the lone "\\r" as one and
    // the two "\\n" as one each, which makes four. The last line has no break. The 6 in the
    // pattern below covers this file and the globals script together.
    game.AddScript("lines.script", "int a;\r\nint b;\rint c;\n\nint d;");
    // Jit mode is needed for the JIT time and machine code lines that the patterns expect.
    game.Set("script_vm", "Jit");
    game.Start();
    ASSERT_TRUE(GetScriptsCompiled());
    std::vector<std::string> lines = game.LinesFrom("----------------------------------------");
    // One pattern per log line, in order and without gaps. Times vary from run to run, so just
    // their format is fixed, and the speed may also print as inf.
    const char* const patterns[] = {
        "----------------------------------------",
        "scripts processed in \\d+ msec; 6 lines \\(including comments/blanks\\)",
        "effective compile speed: (\\d+\\.\\d|inf) klines per second",
        "IO \\(scan files\\): \\d+ msec",
        "IO \\(disk\\+decompress\\): \\d+ msec",
        "IO \\(memory\\): \\d+\\.\\d msec",
        "parse: \\d+\\.\\d msec",
        "resolve: \\d+\\.\\d msec",
        "codegen: \\d+\\.\\d msec",
        "JIT: \\d+\\.\\d msec",
        "cleanup: \\d+\\.\\d msec",
        "total script compile time \\(\\+IO\\): \\d+\\.\\d msec",
        "native binding: \\d+ msec",
        "----------------------------------------",
        "JIT machine code size: \\d+kB",
        "bytecode size: \\d+ instructions, \\d+kB",
        "----------------------------------------",
        "Engine initialized",
    };
    // An assert, not an expect, because the loop below indexes lines by the pattern number and
    // would read past the end of a shorter log.
    ASSERT_GE(lines.size(), std::size(patterns));
    for (size_t i = 0; i < std::size(patterns); i++)
        EXPECT_TRUE(std::regex_match(Text(lines[i]), std::regex(patterns[i]))) << i << ": " << lines[i];
    EXPECT_EQ(game.log->Count("Script VM mode: jit"), 1);
    EXPECT_EQ(game.log->Count("Script runtime checks: on"), 1);
    // The size is taken as 4 bytes per instruction and rounded up to whole kB: 300 instructions
    // are 1200 bytes, and (1200 + 1023) / 1024 gives 2.
    int32_t instructions = GetEngineRoot()->module->GetCodeSize();
    EXPECT_EQ(game.log->Count("bytecode size: " + std::to_string(instructions) + " instructions, " +
                              std::to_string((4 * instructions + 1023) / 1024) + "kB"),
              1);
}

// Mode names ignore case, and an unknown name such as "turbo" falls back to debug. In debug mode
// no runtime checks line is logged whatever the setting, which the null checksLine stands for.
TEST(EngineStartup, ModesAndRuntimeChecks)
{
    struct Case { const char* vm; const char* checks; const char* modeLine; const char* checksLine; bool jitLine; };
    for (const Case& c : {Case{"RELEASE", "0", "Script VM mode: release", "Script runtime checks: off", false},
                          {"jit", "1", "Script VM mode: jit", "Script runtime checks: on", true},
                          {"turbo", "0", "Script VM mode: debug", nullptr, false}}) {
        EngineTestGame game;
        game.AddScript("globals.script", kGlobalsScript);
        game.Set("script_vm", c.vm);
        game.Set("script_runtime_checks", c.checks);
        game.Start();
        EXPECT_EQ(game.log->Count(c.modeLine), 1) << c.vm;
        // Counts the part common to the "on" and "off" lines, so a log holding both would fail
        // here even though the exact line is found below.
        EXPECT_EQ(game.log->Count("Script runtime checks"), c.checksLine ? 1 : 0) << c.vm;
        if (c.checksLine) {
            EXPECT_EQ(game.log->Count(c.checksLine), 1) << c.vm;
        }
        // The JIT time belongs to the statistics of jit mode alone.
        EXPECT_EQ(game.log->Count("JIT: "), c.jitLine ? 1 : 0) << c.vm;
    }
}

// An empty scripts folder is not an error for the compile step. What gets reported is the missing
// profiler global, and start-up still reaches its last line.
TEST(EngineStartup, NoScriptsStillCompiles)
{
    EngineTestGame game;
    game.Start();
    EXPECT_EQ(game.log->Count("0 scripts found"), 1);
    EXPECT_EQ(game.log->Count("Engine initialized"), 1);
    EXPECT_EQ(game.log->Count("Error: couldn't find profiler level script variable!"), 1);
}

// Sources are added in byte order of their virtual paths.
TEST(EngineStartup, SourcesCompileInByteOrder)
{
    EngineTestGame game;
    // Added in an order that differs from the expected one, so the result cannot come from the
    // order of creation.
    for (const char* name : {"b.script", "B.script", "_x.script", "a.script"})
        game.AddScript(name, "\n");
    game.AddScript("Globals.script", kGlobalsScript);
    game.Start();
    std::vector<std::string> order;
    // "compiling scripts/" is 18 characters long, so substr(18) leaves the file name. rfind with
    // position 0 tests for a prefix without searching the rest of the line.
    for (const std::string& line : game.log->lines)
        if (Text(line).rfind("compiling scripts/", 0) == 0)
            order.push_back(Text(line).substr(18));
    // Capitals come before the underscore, and the underscore before small letters: B is 0x42, G
    // 0x47, _ 0x5F and a 0x61. A sort that ignored case would put a.script first.
    EXPECT_EQ(order, (std::vector<std::string>{"B.script", "Globals.script", "_x.script", "a.script", "b.script"}));
}

// A "\\r" followed directly by "\\n" is one break; on its own either counts as one. So
// "\\r\\r\\n\\n" splits into "\\r", "\\r\\n" and "\\n", which is 3, while "\\n\\r" is in the wrong
// order for a pair and gives 2.
TEST(ScriptHost, CountLineBreaks)
{
    struct Case { const char* text; int64_t lines; };
    for (const Case& c : {Case{"", 0}, {"abc", 0}, {"a\nb", 1}, {"a\r\nb\r\n", 2}, {"a\rb\r", 2}, {"\r\r\n\n", 3},
                          {"\n\r", 2}, {"x\r\n\r\n", 2}})
        EXPECT_EQ(CountLineBreaks(reinterpret_cast<const uint8_t*>(c.text), int32_t(strlen(c.text))), c.lines)
            << c.text;
}

// 0 is jit, 1 release and 2 debug. Case does not matter, and an empty or unknown name gives 2.
TEST(ScriptHost, VmModeFromName)
{
    struct Case { const char* name; int32_t mode; };
    for (const Case& c : {Case{"jit", 0}, {"JIT", 0}, {"Jit", 0}, {"release", 1}, {"RELEASE", 1}, {"debug", 2},
                          {"", 2}, {"fast", 2}})
        EXPECT_EQ(ScriptVmModeFromName(String::StringFromCStr(c.name)), c.mode) << c.name;
}

// One context per job worker; a worker's calls reach its own context.
TEST(ScriptHost, ContextPerWorker)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.Start(4);
    EngineRoot& root = *GetEngineRoot();
    ASSERT_EQ(root.workerContexts.Count(), 4);
    // Slot 0 is the main context itself, not a further one, which is why the loop over the worker
    // names starts at 1.
    EXPECT_EQ(root.workerContexts[0].Get(), root.mainContext.Get());
    EXPECT_EQ(std::string(root.mainContext->GetDisplayName().CStr()).rfind("main (0x", 0), 0u);
    for (int32_t i = 1; i < 4; i++)
        EXPECT_EQ(std::string(root.workerContexts[i]->GetDisplayName().CStr()).rfind("worker" + std::to_string(i) + " (0x", 0), 0u);
    // The test's own thread is no exception: it gets the main context.
    EXPECT_EQ(GetThreadScriptContext(root), root.mainContext.Get());
    // An index writes to its own slot in both vectors, so the workers need no lock.
    std::vector<ScriptContext*> seen(64, nullptr);
    std::vector<int32_t> workers(64, -1);
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t index, int32_t worker) {
                         seen[index] = GetThreadScriptContext(root);
                         workers[index] = worker;
                     }),
                     64, 1);
    // Which worker takes which index is not fixed, so the context seen is compared with the slot
    // of the worker that reported the index.
    for (int32_t i = 0; i < 64; i++)
        EXPECT_EQ(seen[i], root.workerContexts[workers[i]].Get()) << i;
}

// Callers may hold the root across a reload, while the module has to be read through it again, as
// is done below.
TEST(ScriptHost, ReloadKeepsTheRoot)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.AddScript("value.script", "int value = 1;\n");
    game.Start();
    EngineRoot* root = GetEngineRoot();
    // The same name replaces the first version of the file. The global "more" exists just in the
    // new source, and value = 2 shows that the new initializer has run.
    game.AddScript("value.script", "int value = 2;\nint more = 3;\n");
    ASSERT_TRUE(ReloadScripts());
    EXPECT_EQ(GetEngineRoot(), root);
    EXPECT_NE(root->module->FindGlobalAddress(String::StringFromCStr("more")), nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(root->module->FindGlobalAddress(String::StringFromCStr("value"))), 2);
    EXPECT_EQ(root->workerContexts[0].Get(), root->mainContext.Get());
    // The mode is logged once by start-up and once by the reload.
    EXPECT_EQ(game.log->Count("Script VM mode: debug"), 2);
}

// Global constructors that never end on their own: a recursion without end
// stops on the stack overflow, a loop without end on the step budget; both
// are reported as script errors naming the function, and start-up finishes
// in every VM mode (no debugger is attached, so nothing waits for one). The
// files are the ones the hostile-input report shipped.
TEST(EngineStartup, EndlessGlobalConstructorsAreStoppedAndStartupGoesOn)
{
    // The error is the log text to look for, and the function is the name that must show up in the
    // logged call stack.
    struct Case { const char* script; const char* error; const char* function; };
    const Case cases[] = {
        {"int Deep(int n) { return Deep(n + 1) + 1; }\nint deep = Deep(0);\n", "VM Error: stack overflow", "Deep"},
        {"int Spin() { int i = 0; while (true) { i = i + 1; } return i; }\nint spun = Spin();\n",
         "VM Error: script step budget exceeded in Spin", "Spin"},
    };
    // Debug last: the setting outlives the test, and debug is the default.
    for (const char* vm : {"release", "jit", "debug"})
        for (const Case& c : cases) {
            // A new game for each pair of mode and script, six starts in all, so that log counts
            // and contexts do not carry over.
            EngineTestGame game;
            game.AddScript("globals.script", kGlobalsScript);
            game.AddScript("hostile.script", c.script);
            game.AddScript("later.script", "int later = 7;\n");
            game.Set("script_vm", vm);
            game.Start();
            EXPECT_EQ(game.log->Count(c.error), 1) << vm << " " << c.function;
            // At least one, not exactly one: in the endless recursion many frames on the stack
            // carry the same name.
            EXPECT_GE(game.log->Count(std::string(c.function) + " ["), 1) << vm << " the call stack names it";
            EXPECT_EQ(game.log->Count("Engine initialized"), 1) << vm << " " << c.function;
            // Being stopped is a runtime error, so the compile result stays true.
            EXPECT_TRUE(GetScriptsCompiled()) << vm;
            // The context stays usable: a later call runs normally.
            EngineRoot* root = GetEngineRoot();
            ASSERT_NE(root, nullptr);
            // A context left paused by the stop would not be ready for further calls.
            EXPECT_EQ(root->mainContext->Stack().pauseFlag, 0) << vm;
            game.Stop();
        }
}

// A reload runs the new global constructors under the same budget, and the
// budget is a setting: a small one stops a long but finite loop too.
TEST(ScriptHost, ReloadStopsAnEndlessConstructorAndTheBudgetIsASetting)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.AddScript("count.script", "int Count() { int i = 0; while (i < 100000) { i = i + 1; } return i; }\n"
                                   "int counted = Count();\n");
    // The loop makes 100000 rounds, so 1000 steps run out long before it ends.
    game.Set("script_init_steps", "1000");
    game.Start();
    EXPECT_EQ(game.log->Count("VM Error: script step budget exceeded in Count"), 1);
    game.AddScript("count.script", "int Spin() { int i = 0; while (true) { i = i + 1; } return i; }\n"
                                   "int spun = Spin();\n");
    // Even with the limit raised to 200 million steps the endless loop is cut off. ReloadScripts()
    // still returns true, since a stopped constructor does not make the reload fail.
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_init_steps")), "200000000");
    EXPECT_TRUE(ReloadScripts());
    EXPECT_EQ(game.log->Count("VM Error: script step budget exceeded in Spin"), 1);
    // Outside set-up the budget is off: the same context runs long loops.
    game.AddScript("count.script", "int Count() { int i = 0; while (i < 100000) { i = i + 1; } return i; }\n");
    // This version has no global that calls Count, so the reload itself does not run the loop; the
    // direct call below does.
    EXPECT_TRUE(ReloadScripts());
    EngineRoot* root = GetEngineRoot();
    ASSERT_EQ(root->mainContext->Call(String::StringFromCStr("Count")), 0);
}
