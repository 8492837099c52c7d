// Ticking 10 000 actors per frame through the actor frame driver, beside
// LuaJIT running the same logic. Three forms: actors whose class leaves
// Tick to the native code (no Lua counterpart), a script Tick override that
// adds dt to a field (LuaJIT: a Tick method called on 10 000 tables), and a
// state thread per actor that waits one frame in a latent call each frame
// (LuaJIT: 10 000 coroutines resumed once per frame, one yield each). The
// script forms run in VM mode 0 (JIT) and 1 (release interpreter). Every
// figure is the median of 5 runs of 100 frames in CPU seconds per frame;
// the ratios are ours / LuaJIT's (below 1: ours is faster). The load
// average is printed first.
//
//   ActorTickBench [actors] [frames]     (defaults: 10000, 100)
#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/actors/ActorFrameDriver.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/startup/Engine.h"
#include "engine/classes/EngineClasses.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace Engine;

namespace {

constexpr int kRuns = 5;
constexpr float kDt = 1.0f / 60.0f;
int g_actors = 10000;
int g_frames = 100;

// std::clock counts the CPU time of the whole process, so work done on other threads is included
// and time spent waiting is not.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Takes a copy because sorting reorders the values. Five values give the one at index 2; an even
// count would give the upper of the two middle ones.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string LoadAverage()
{
    char text[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string average = text;
    // Cuts at the third space: "0.52 0.58 0.59 1/467 1234" becomes "0.52 0.58 0.59". With no space
    // at all, as in the "?" fallback, find returns npos, npos + 1 wraps to 0, and the whole text
    // is returned.
    return average.substr(0, average.find(' ', average.find(' ', average.find(' ') + 1) + 1));
}

const char* const kViews = "int[] __global_prof_level;\nfloat[] __sin_table_64k;\n";

// NextFrame flips waited from 0 to 1 and returns false, then from 1 to 0 and returns true, so each
// wait takes two evaluations. That keeps Loop at one addition to scale per frame, the same work as
// one resume of a Lua waiter.
const char* const kClasses =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Engine { native class Actor : Core::Object {\n"
    "    native float scale;\n"
    "    void Tick(float dt) { }\n"
    "    void end_state(...) { }\n"
    "} }\n"
    "class Ticker : Engine::Actor { override void Tick(float dt) { scale = scale + dt; } }\n"
    "class Waiter : Engine::Actor {\n"
    "    int waited;\n"
    "    latent bool NextFrame() { waited = 1 - waited; return waited == 0; }\n"
    "    state void Loop() { while (true) { scale = scale + 1.0; NextFrame(); } }\n"
    "}\n";

// setup fills both tables before anything is timed. Each waiter does one addition and yields, so a
// single resume is one actor's frame.
const char* const kLua =
    "local Ticker = {}\n"
    "Ticker.__index = Ticker\n"
    "function Ticker:Tick(dt) self.scale = self.scale + dt end\n"
    "local tickers, waiters = {}, {}\n"
    "function setup(n)\n"
    "  for i = 1, n do tickers[i] = setmetatable({ scale = 1 }, Ticker) end\n"
    "  for i = 1, n do\n"
    "    local state = { scale = 1 }\n"
    "    waiters[i] = coroutine.create(function()\n"
    "      while true do state.scale = state.scale + 1; coroutine.yield() end\n"
    "    end)\n"
    "  end\n"
    "end\n"
    "function tick_frames(frames, dt)\n"
    "  local n = #tickers\n"
    "  for f = 1, frames do for i = 1, n do tickers[i]:Tick(dt) end end\n"
    "end\n"
    "function resume_frames(frames)\n"
    "  local n, resume = #waiters, coroutine.resume\n"
    "  for f = 1, frames do for i = 1, n do resume(waiters[i]) end end\n"
    "end\n";

bool WriteFile(const std::string& path, const char* text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    size_t size = std::strlen(text);
    // The close runs whether or not the write was complete, and its result counts too, because
    // buffered bytes may fail to reach the disk only then.
    bool ok = std::fwrite(text, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

ObjectPtr<Actor> Create(const char* className)
{
    return ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

// CPU seconds per frame of `frames` frames over the actors of one class.
double TimeActors(const char* className, bool thread)
{
    // Declared before the driver and so destroyed after it: the driver is handed raw pointers, and
    // this list holds the references for the whole measurement.
    std::vector<ObjectPtr<Actor>> actors;
    ActorFrameDriver driver(1);
    for (int i = 0; i < g_actors; i++) {
        ObjectPtr<Actor> actor = Create(className);
        // Zero stands for a failed measurement; RunOurs accepts only figures above zero.
        if (!actor)
            return 0.0;
        if (thread) {
            // Gives the actor one state thread by hand: the delegate for Loop is both its identity
            // and its current state, and the count is set to match the single entry.
            Actor::StateThread entry;
            if (!ActorScript::MakeMethodDelegate(className, "Loop", actor.Get(), entry.id))
                return 0.0;
            entry.current = entry.id;
            actor->state_threads->Add(entry);
            actor->num_state_threads = 1;
        }
        driver.Add(actor.Get());
        actors.push_back(actor);
    }
    // One untimed frame first, so that first-use costs and the entry of each state thread into
    // Loop stay out of the figures.
    driver.RunFrame(kDt);
    std::vector<double> runs;
    for (int run = 0; run < kRuns; run++) {
        double begin = CpuSeconds();
        for (int frame = 0; frame < g_frames; frame++)
            driver.RunFrame(kDt);
        runs.push_back((CpuSeconds() - begin) / g_frames);
    }
    // The driver lets go of the actors before the list that holds them is destroyed.
    driver.Clear();
    return Median(runs);
}

// A figure left at zero was not measured; ok says that all three were.
struct OurFigures {
    double native = 0, tick = 0, thread = 0;
    bool ok = false;
};

OurFigures RunOurs(const std::string& game, const char* vm)
{
    OurFigures figures;
    // Each call brings the engine up and takes it down again, so one VM mode leaves nothing to the
    // next. The script folder is mounted and script_vm set before InitEngine, and
    // GetScriptsCompiled is asked right after it. The shutdown steps run in reverse order, also
    // when the scripts did not compile.
    Core::Init(nullptr);
    GetJobSystem()->Start(1);
    GetVfs()->Mount(String::StringFromCStr(game.c_str()), String(), String(), nullptr, false);
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_vm")), vm);
    InitEngine();
    if (GetScriptsCompiled()) {
        figures.native = TimeActors("Engine::Actor", false);
        figures.tick = TimeActors("Ticker", false);
        figures.thread = TimeActors("Waiter", true);
        figures.ok = figures.native > 0 && figures.tick > 0 && figures.thread > 0;
    }
    ShutdownEngine();
    GetVfs()->Unmount(String::StringFromCStr(game.c_str()));
    Core::Shutdown();
    return figures;
}

// CPU seconds per frame of a Lua function run over `frames` frames.
double TimeLua(lua_State* lua, const char* function, bool passDt)
{
    std::vector<double> runs;
    // Makes kRuns + 1 calls: run 0 covers a single frame as a warm-up and is not recorded, which
    // leaves five figures for the median.
    for (int run = 0; run <= kRuns; run++) {
        lua_getglobal(lua, function);
        lua_pushinteger(lua, run == 0 ? 1 : g_frames);
        if (passDt)
            lua_pushnumber(lua, kDt);
        double begin = CpuSeconds();
        // The call pops the function with its arguments and asks for no results, so the stack is
        // level again for the next run. On an error the message is on top instead.
        if (lua_pcall(lua, passDt ? 2 : 1, 0, 0) != 0) {
            std::printf("luajit: %s\n", lua_tostring(lua, -1));
            return 0.0;
        }
        if (run > 0)
            runs.push_back((CpuSeconds() - begin) / g_frames);
    }
    return Median(runs);
}

void PrintRow(const char* form, double ours, double theirs)
{
    // Zero means there is no Lua figure, either by design for the native form or because Lua
    // failed, and dashes avoid a division by zero. With 0.002 s against 0.004 s the row shows
    // 2.000, 4.000 and 0.50.
    if (theirs > 0)
        std::printf("%-34s %10.3f %10.3f %8.2f\n", form, ours * 1e3, theirs * 1e3, ours / theirs);
    else
        std::printf("%-34s %10.3f %10s %8s\n", form, ours * 1e3, "-", "-");
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number; the lower bound of 1 here and for the frames
    // keeps the per-frame division valid.
    if (argc > 1)
        g_actors = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        g_frames = std::max(1, std::atoi(argv[2]));
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/actor-tick-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string game = folder;
    mkdir((game + "/scripts").c_str(), 0755);
    if (!WriteFile(game + "/scripts/views.script", kViews) || !WriteFile(game + "/scripts/classes.script", kClasses))
        return 1;
    std::printf("%d actors, %d frames per run, median of %d runs; load average %s\n", g_actors, g_frames, kRuns,
                LoadAverage().c_str());

    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    // These stay zero if the Lua chunk or setup fails, and the table then shows dashes while our
    // own figures are still measured.
    double luaTick = 0, luaThread = 0;
    if (luaL_dostring(lua, kLua) == 0) {
        lua_getglobal(lua, "setup");
        lua_pushinteger(lua, g_actors);
        if (lua_pcall(lua, 1, 0, 0) == 0) {
            luaTick = TimeLua(lua, "tick_frames", true);
            luaThread = TimeLua(lua, "resume_frames", false);
        }
    } else {
        std::printf("luajit: %s\n", lua_tostring(lua, -1));
    }
    lua_close(lua);

    std::printf("\n%-34s %10s %10s %8s\n", "form (ms per frame)", "ours", "luajit", "ratio");
    bool ok = true;
    for (const char* vm : { "jit", "release" }) {
        OurFigures ours = RunOurs(game, vm);
        // A failure in one mode is remembered but does not stop the other from being measured and
        // printed.
        ok = ok && ours.ok;
        std::string mode = std::string(vm) == "jit" ? "mode 0" : "mode 1";
        PrintRow(("native Tick, " + mode).c_str(), ours.native, 0.0);
        PrintRow(("script Tick, " + mode).c_str(), ours.tick, luaTick);
        PrintRow(("state thread, one-frame wait, " + mode).c_str(), ours.thread, luaThread);
    }
    if (!ok)
        std::printf("our scripts did not compile or an actor class is missing\n");
    std::printf("load average after: %s\n", LoadAverage().c_str());
    // rmdir removes only empty folders, so the files go first, then the inner folder, then the
    // outer one.
    unlink((game + "/scripts/views.script").c_str());
    unlink((game + "/scripts/classes.script").c_str());
    rmdir((game + "/scripts").c_str());
    rmdir(folder);
    return ok ? 0 : 1;
}
