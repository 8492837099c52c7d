// libFuzzer entry of the engine console's commands: each input is one typed
// line, split into words at spaces and tabs; the first word is looked up in
// the console's table and the command is run with the others, on a runtime
// whose map package holds a player (so that "spawn" and the map commands
// reach their work). The package is made anew for every line.
#include "Core/Core.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/map/MapInfo.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/startup/EngineConsole.h"
#include "engine/world/Runtime.h"

#include <cstddef>
#include <cstdint>

namespace {

Console* g_console = nullptr;
Engine::Runtime* g_runtime = nullptr;
// Made after Core is up: the record holds names.
Engine::MapInfo* g_info = nullptr;

Array<String> Words(const uint8_t* data, size_t size)
{
    Array<String> words;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != ' ' && data[i] != '\t')
            continue;
        if (i > start)
            words.Add(String::StringFromChars(reinterpret_cast<const char*>(data + start), int32_t(i - start)));
        start = i + 1;
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    Engine::MapInfo::RegisterClass(false);
    RegisterNativeClasses();
    g_console = Console::Create();
    g_runtime = Engine::Runtime::Create();
    g_info = new Engine::MapInfo();
    g_info->playerClass = Name::FromCStr("Engine::PhysActor");
    g_runtime->map.mapInfo = g_info;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Array<String> words = Words(data, size);
    if (words.Count() == 0)
        return 0;
    ObjectPtr<Core::Package> package(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    if (!package || !package->CreateObject(Name::FromCStr("Engine::PhysActor"), false))
        __builtin_trap();
    g_runtime->map.mapPackage = package;
    Console::Command command = g_console->FindCommand(words[0]);
    words.RemoveAt(0);
    if (command)
        command(*g_console, words);
    g_runtime->map.mapPackage = ObjectPtr<Core::Package>();
    g_console->ClearLines();
    return 0;
}
