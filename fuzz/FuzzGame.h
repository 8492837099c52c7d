// A game for the fuzz entries that need the engine up: a temporary folder
// with two scripts (the special globals and a small class with methods),
// mounted, and the engine started on it with the job workers, optionally
// with the debugger link on (on a free port). Made once per process, and
// never shut down: at exit the process leaves without the static teardown,
// which would free the containers that hold the running engine and leave
// its script trees to the leak check as lost.
#pragma once

#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "engine/startup/Engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FuzzGame {

inline String g_folder;

inline String Path(const char* relative)
{
    String path = g_folder;
    path.AppendPathCStr(relative);
    return path;
}

inline bool WriteBytes(const String& path, const void* data, int32_t size)
{
    File file;
    int32_t written = 0;
    bool ok = file.Create(path, 0) && (size == 0 || file.Write(data, size, written)) && written == size;
    return file.Close() && ok;
}

inline void WriteText(const char* relative, const char* text)
{
    String path = Path(relative);
    if (!WriteBytes(path, text, int32_t(strlen(text))))
        abort();
}

// A new temporary folder from a mkdtemp pattern becomes the game folder.
inline void MakeFolder(const char* pattern)
{
    char folder[64];
    snprintf(folder, sizeof folder, "%s", pattern);
    if (!mkdtemp(folder))
        abort();
    g_folder = String::StringFromCStr(folder);
}

inline void LeaveWithoutTeardown()
{
    std::_Exit(0);
}

inline EngineRoot* Start(bool debugLink)
{
    Core::Init(nullptr);
    GetJobSystem()->Start(2);
    MakeFolder("/tmp/fuzz-game-XXXXXX");
    CreateFolder(Path("scripts"));
    WriteText("scripts/globals.script", "int[] __global_prof_level;\nfloat[] __sin_table_64k;\n");
    WriteText("scripts/game.script",
              "int ticks;\nclass Door { int open; void Tick() { open = open + 1; } }\n"
              "int Add(int a, int b) { return a + b; }\nvoid Tick() { ticks = Add(ticks, 1); }\n");
    SetBaseFolder(g_folder);
    if (!GetVfs()->Mount(g_folder, String(), String(), nullptr, false))
        abort();
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("debug_port")), "0");
    ScriptDebugServer::SetDebugRequest(debugLink);
    InitEngine();
    EngineRoot* root = GetEngineRoot();
    if (!root)
        abort();
    // Registered after the sanitizer's exit-time leak check, so it runs first.
    std::atexit(LeaveWithoutTeardown);
    return root;
}

} // namespace FuzzGame
