// A stand-in game for the engine's tests: starts Core with job workers,
// mounts a game folder by its real path, optionally asks for the debugger
// link, starts the engine and calls a script function every 10 ms until
// stdin closes; then shuts the engine down. Log lines go to stdout.
//
//   EngineHost GAME_FOLDER [--debug] [--port N] [--compress] [--reload-variable]
//              [--call FUNCTION] [--workers N] [--vm MODE]
#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/startup/Engine.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "engine/scripthost/ScriptHost.h"
#include "script/vm/ScriptModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The pointers refer straight into argv or to the literal default, so nothing here owns memory;
// argv lives as long as main does.
struct Options {
    const char* game = nullptr;
    bool debug = false;
    bool compress = false;
    bool reloadVariable = false;
    const char* port = nullptr;
    const char* vm = nullptr;
    const char* function = "DoorTick";
    int32_t workers = 4;
};

// An option that takes a value consumes the next argument through ++i. When that argument is
// missing, hasValue is false, the name matches no branch and parsing fails, as with "--port" in
// last place. A second folder fails too, because game is already set.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; i++) {
        bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--debug") == 0)
            options.debug = true;
        else if (strcmp(argv[i], "--compress") == 0)
            options.compress = true;
        else if (strcmp(argv[i], "--reload-variable") == 0)
            options.reloadVariable = true;
        else if (strcmp(argv[i], "--port") == 0 && hasValue)
            options.port = argv[++i];
        else if (strcmp(argv[i], "--vm") == 0 && hasValue)
            options.vm = argv[++i];
        else if (strcmp(argv[i], "--call") == 0 && hasValue)
            options.function = argv[++i];
        else if (strcmp(argv[i], "--workers") == 0 && hasValue)
            options.workers = atoi(argv[++i]);
        else if (argv[i][0] != '-' && !options.game)
            options.game = argv[i];
        else
            return false;
    }
    // Options without a folder are refused as well.
    return options.game != nullptr;
}

// Flushing after the line matters when stdout is a pipe: it is then block buffered, and a reader
// waiting for a certain line would get it late.
void PrintLine(int32_t, const String& message)
{
    fprintf(stdout, "%s\n", message.CStr());
    fflush(stdout);
}

void SetVariable(const char* name, const char* text)
{
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr(name)), text);
}

// True while stdin stays open; waits up to the given time for it to close.
bool StdinOpen(int32_t milliseconds)
{
    // Descriptor 0 is stdin.
    pollfd input = {0, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both count as open, so an interrupted wait does not end
    // the program.
    if (poll(&input, 1, milliseconds) <= 0)
        return true;
    // End of input also makes poll report the descriptor, so read has to tell the cases apart: 0
    // bytes means closed, while data is thrown away and the loop goes on.
    char buffer[256];
    return read(0, buffer, sizeof buffer) > 0;
}

// reload is null unless --reload-variable was given, and then the reload check is skipped.
void RunTicks(const Options& options, CVar* reload)
{
    String function = String::StringFromCStr(options.function);
    while (StdinOpen(10)) {
        EngineRoot* root = GetEngineRoot();
        if (reload && static_cast<DoubleCVar*>(reload)->value != 0.0) {
            // Cleared before reloading, so one setting gives one reload, and a value set while the
            // reload runs is still there for the next round.
            static_cast<DoubleCVar*>(reload)->value = 0.0;
            Log::Printf("reloading scripts: %s", ReloadScripts() ? "true" : "false");
        }
        // Without a root, a module or a good compile the tick is skipped, but the loop keeps
        // polling, so a reload request is still served.
        if (root && root->module && GetScriptsCompiled())
            GetThreadScriptContext(*root)->Call(function);
    }
}

} // namespace

// Returns 2 for a bad command line, 1 when the folder cannot be mounted and 0 after a normal run.
int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: EngineHost GAME_FOLDER [--debug] [--port N] [--compress] [--reload-variable] "
                        "[--call FUNCTION] [--workers N] [--vm MODE]\n");
        return 2;
    }
    Core::Init(nullptr);
    Log::Callback print = Log::Callback::FromFunctionPointer(&PrintLine);
    // Added before the mount and InitEngine so that their log lines reach stdout.
    Log::AddCallback(print);
    GetJobSystem()->Start(options.workers);
    String game = String::StringFromCStr(options.game);
    if (!GetVfs()->Mount(game, String(), String(), nullptr, false)) {
        fprintf(stderr, "EngineHost: cannot mount %s\n", options.game);
        Core::Shutdown();
        return 1;
    }
    // The debugger request and the variables below are set before InitEngine, so start-up runs
    // with them in place.
    ScriptDebugServer::SetDebugRequest(options.debug);
    if (options.port)
        SetVariable("debug_port", options.port);
    if (options.compress)
        SetVariable("debug_compress", "1");
    if (options.vm)
        SetVariable("script_vm", options.vm);
    CVar* reload = options.reloadVariable
                       ? CVarManager::Get()->RegisterDouble(String::StringFromCStr("reload_scripts"), 0, 0.0)
                       : nullptr;
    InitEngine();
    Log::Printf("scripts compiled: %s", GetScriptsCompiled() ? "true" : "false");
    RunTicks(options, reload);
    ShutdownEngine();
    // Removed after ShutdownEngine, so shutdown lines are still printed, and while Core is still
    // up.
    Log::RemoveCallback(print);
    print.Reset();
    Core::Shutdown();
    return 0;
}
