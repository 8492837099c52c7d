/*
 * Keeps the one console: a table of named commands and a ring of recent log lines. Create
 * registers the commands and then hooks into the log; from there text runs through LogToConsole to
 * the script debuggers and into AddLog, which cuts it into lines for StoreLine. The commands print
 * through the log, so their output comes back as console lines by the same path. One mutex guards
 * the command table, the ring and the view position, and FindCommand hands out a function that the
 * caller runs after the lock is released.
 */
#include "engine/startup/EngineConsole.h"

#include "Core/Config/CVar.h"
#include "Core/Containers/Pool.h"
#include "Core/Memory/Heap.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Text/Name.h"
#include "Core/Threads/TempStorage.h"
#include "Core/Vfs/Vfs.h"
#include "Audio/HighLevelAudio.h"
#include "Geom/Matrix.h"
#include "Geom/Quat.h"
#include "Render/RenderDevice.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapInfo.h"
#include "engine/world/Runtime.h"
#include "engine/scripthost/ScriptDebugServer.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <new>

// Set once the console is fully built and cleared before it is torn down; LogToConsole skips the
// console while this is null.
static Console* g_console = nullptr;

static bool NoHostCommand() { return false; }
static Array<String> NoHostCommandNames() { return {}; }

static void SortByteOrder(Array<String>& names)
{
    std::sort(names.begin(), names.end(), [](const String& a, const String& b) { return a.Less(b); });
}

static void LogToConsole(int32_t level, const String& text)
{
    // The debuggers get the text before the console's lock is taken, so no
    // lock is held while calling out.
    ScriptDebugServer::BroadcastOutput(text);
    if (Console* console = g_console)
        console->AddLog(level, text);
}

// --- commands ---------------------------------------------------------------

static void CommandClear(Console& console, const Array<String>&) { console.ClearLines(); }

static void CommandClasses(Console&, const Array<String>&)
{
    ClassRegistry* registry = ClassRegistry::Get();
    if (!registry)
        return;
    Array<ClassInfo*> classes;
    {
        // The list is copied under the registry's lock and printed after its release, because
        // printing calls out to the log callbacks.
        MutexLock lock(&registry->mutex);
        classes = registry->classes;
    }
    for (ClassInfo* info : classes)
        Log::Printf("class %s is %d bytes", info->classId.ToString().CStr(), int32_t(info->size));
}

static void CommandNames(Console&, const Array<String>&)
{
    NameTable* table = NameTable::Global();
    if (!table)
        return;
    // The count is read once, so names added while the loop prints are not listed.
    int32_t count = table->GetCount();
    for (int32_t i = 0; i < count; i++)
        Log::Printf("#%d: %s", i, table->GetText(Name(uint64_t(uint32_t(i)))).CStr());
}

static void CommandList(Console&, const Array<String>&)
{
    Vfs* vfs = GetVfs();
    if (!vfs)
        return;
    Array<String> maps = vfs->ListFiles(String::StringFromCStr("*.cmap"), true);
    SortByteOrder(maps);
    for (const String& map : maps)
        Log::Printf("%s", map.CStr());
}

static void CommandHelp(Console& console, const Array<String>&)
{
    Log::Printf("config vars:");
    if (CVarManager* manager = CVarManager::Get()) {
        Array<String> names;
        for (CVar* variable : manager->ListVisible())
            names.Add(variable->GetName());
        SortByteOrder(names);
        for (const String& name : names)
            Log::Printf("    %s", name.CStr());
    }
    Log::Printf("---------------------");
    Log::Printf("commands:");
    // These names arrive sorted and include the ones the host's provider supplies.
    for (const String& name : console.GetCommandNames())
        Log::Printf("    %s", name.CStr());
}

static void CommandSamples(Console&, const Array<String>&)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    if (runtime && runtime->audio)
        runtime->audio->PrintSampleStats();
}

static void CommandDecals(Console&, const Array<String>&)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    Engine::MapInfo* info = runtime ? runtime->map.mapInfo : nullptr;
    if (!info)
        return;
    Log::Printf("decals=%d", info->decals.Count());
    Log::Printf("decalIndex=%d", info->decalIndex);
    Log::Printf("maxDecals=%d", info->maxDecals);
    Log::Printf("permanentDecals=%d", info->permanentDecals.Count());
}

static void CommandEntities(Console&, const Array<String>&)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    Core::Package* package = runtime ? runtime->map.mapPackage.Get() : nullptr;
    if (!package)
        return;
    // Counts only children that are still set, so the numbers have no gaps and are not positions
    // in the child list: children A, null, B print as 0 and 1.
    int32_t index = 0;
    for (const ObjectPtr<Core::Object>& child : package->children)
        if (child.Get())
            Log::Printf("entity %d: %s", index++, child->name.ToString().CStr());
}

static void CommandMemory(Console&, const Array<String>&)
{
    Heap::Process().PrintStats();
    TempStorage::PrintStats();
    Pool::PrintStats(false);
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->map.PrintMemoryUsage();
}

// The host object is the host's render device.
static void CommandResources(Console& console, const Array<String>&)
{
    // The cast is unchecked: hostObject must be null or point to a RenderDevice.
    if (RenderDevice* device = static_cast<RenderDevice*>(console.hostObject))
        device->PrintResourceStats();
}

// The first actor of the map that is of the player class.
static Engine::Actor* FindPlayer(Engine::Runtime& runtime, Core::Package& package)
{
    Name playerClass = runtime.GetPlayerClassName();
    for (const ObjectPtr<Core::Object>& child : package.children) {
        Core::Object* object = child.Get();
        // The kind bit is tested before the class name, and it is what permits the cast to Actor
        // below.
        if (object && (object->reserved16 & Engine::Actor::kKindActor) && object->IsAByName(playerClass))
            return static_cast<Engine::Actor*>(object);
    }
    return nullptr;
}

// A rotation as physics actors with quaternion angles store it: the unit
// quaternion's x, y and z with w kept non-negative.
static Geom::Vec3 QuaternionAngles(const Geom::Vec3& angles)
{
    Geom::Quat q = Geom::Quat::FromMat3(Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z));
    // q and -q are the same rotation, and w is not stored, so its sign has to be fixed for a
    // reader to recover it. For example (0, 0, 0.6, -0.8) becomes (0, 0, -0.6, 0.8), and w follows
    // as sqrt(1 - 0.36) = 0.8.
    if (q.w < 0)
        q = Geom::Quat{ -q.x, -q.y, -q.z, -q.w };
    return Geom::Vec3{ q.x, q.y, q.z };
}

static void PlaceSpawned(Engine::PhysActor& actor, const Geom::Vec3& point, const Geom::Vec3& rotation)
{
    Geom::Vec3 angles = (actor.flags & Engine::Actor::kFlagQuaternionAngles) ? QuaternionAngles(rotation) : rotation;
    actor.movement->origin = point;
    // The previous position and angles equal the current ones, so a new actor shows no movement
    // from wherever it was created. Loaded runs last, when everything is in place.
    actor.movement->prevOrigin = point;
    actor.movement->angles = angles;
    actor.movement->prevAngles = angles;
    actor.origin = point;
    actor.angles = angles;
    actor.Loaded();
}

// The most actors one "spawn" line makes.
static constexpr int32_t kMaxSpawnCount = 1000;

// spawn <class> [count]: actors of the class twice the player's collision
// height in front of the player, facing its yaw.
static void CommandSpawn(Console& console, const Array<String>& arguments)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    Core::Package* package = runtime ? runtime->map.mapPackage.Get() : nullptr;
    if (arguments.Count() == 0 || package == nullptr)
        return;
    Engine::Actor* player = FindPlayer(*runtime, *package);
    if (player == nullptr)
        return;
    // Stays 0 for a player that is not a PhysActor, which puts the spawn point at the player's own
    // origin.
    float height = 0;
    if (player->IsA(Engine::PhysActor::StaticClass()))
        height = static_cast<Engine::PhysActor*>(player)->collision->height;
    // The direction includes the player's pitch, so looking up or down moves the spawn point
    // vertically, while the spawned actors take only the yaw. A height of 50 gives a point 100
    // units ahead.
    Geom::Vec3 forward = Geom::Mat3::FromYawPitchRoll(player->angles.x, player->angles.y, player->angles.z).rows[0];
    Geom::Vec3 point = player->origin + forward * (2.0f * height);
    Geom::Vec3 rotation = { player->angles.x, 0, 0 };
    int32_t count = 1;
    if (arguments.Count() > 1) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not reset it on success, so an older error would
        // otherwise be taken for this one.
        errno = 0;
        long parsed = std::strtol(arguments[1].CStr(), &end, 10);
        // Only an argument that is a number to its last character sets the count: "5" gives 5,
        // while "5x" leaves it at 1.
        if (end != arguments[1].CStr() && *end == 0) {
            // Every spawned actor stays in the map: a typed count must not
            // exhaust memory.
            if (errno != 0 || parsed < 1 || parsed > kMaxSpawnCount) {
                Log::PrintLevel(Log::LevelError, "spawn: count %s is out of range (1 to %d)", arguments[1].CStr(),
                                kMaxSpawnCount);
                return;
            }
            count = int32_t(parsed);
        }
    }
    // Each line is capped, but lines repeat: the console's actors in one map
    // have a total too.
    if (console.spawnedInto != package) {
        // The total belongs to one map package; spawning into a different one starts it again from
        // 0.
        console.spawnedInto = package;
        console.spawnedCount = 0;
    }
    int32_t left = Console::kMaxSpawnedTotal - console.spawnedCount;
    // All or nothing: with 10 left, a request for 20 makes none.
    if (count > left) {
        Log::PrintLevel(Log::LevelError, "spawn: the console may spawn %d actors in a map, %d are left",
                        Console::kMaxSpawnedTotal, left);
        return;
    }
    const String& className = arguments[0];
    for (int32_t i = 0; i < count; i++) {
        Core::Object* object = package->CreateObject(Name::FromCStr(className.CStr()), false);
        // Actors made earlier in the loop stay in the map and stay counted.
        if (object == nullptr) {
            Log::PrintLevel(Log::LevelError, "unable to spawn %s", className.CStr());
            return;
        }
        // Counted right after creation, so objects that turn out not to be physics actors use up
        // the total too.
        console.spawnedCount++;
        // PlaceSpawned needs a PhysActor. Another kind of actor gets just its origin and angles,
        // and the command ends after that one object.
        if (!object->IsA(Engine::PhysActor::StaticClass())) {
            if (object->reserved16 & Engine::Actor::kKindActor) {
                static_cast<Engine::Actor*>(object)->origin = point;
                static_cast<Engine::Actor*>(object)->angles = rotation;
            }
            return;
        }
        PlaceSpawned(*static_cast<Engine::PhysActor*>(object), point, rotation);
    }
}

// --- the console ------------------------------------------------------------

Console* Console::Create()
{
    // A repeated call returns the existing console and registers nothing twice.
    if (g_console)
        return g_console;
    Console* console = new (std::nothrow) Console();
    if (!console)
        return nullptr;
    console->commandHook = Delegate<bool()>::FromFunctionPointer(&NoHostCommand);
    console->commandListProvider = Delegate<Array<String>()>::FromFunctionPointer(&NoHostCommandNames);
    // Has to come before the first Register, which locks this mutex.
    console->mutex.Init(true);
    console->Register("resources", &CommandResources);
    console->Register("samples", &CommandSamples);
    console->Register("clear", &CommandClear);
    console->Register("decals", &CommandDecals);
    console->Register("memory", &CommandMemory);
    console->Register("classes", &CommandClasses);
    console->Register("names", &CommandNames);
    console->Register("entities", &CommandEntities);
    console->Register("spawn", &CommandSpawn);
    console->Register("list", &CommandList);
    console->Register("help", &CommandHelp);
    console->logCallback = Log::Callback::FromFunctionPointer(&LogToConsole);
    // Published before the callback is added, since LogToConsole finds the console through this
    // pointer and would drop the text otherwise.
    g_console = console;
    Log::AddCallback(console->logCallback);
    return console;
}

void Console::Destroy()
{
    Console* console = g_console;
    if (!console)
        return;
    // Unhooked first, so new log text stops arriving before the pointer, the mutex and the object
    // go away. The callback is kept in the console so that the one removed here is the one Create
    // added.
    Log::RemoveCallback(console->logCallback);
    g_console = nullptr;
    console->logCallback.Reset();
    console->mutex.Destroy();
    delete console;
}

Console* Console::Get() { return g_console; }

void Console::Register(const char* name, Command function)
{
    MutexLock lock(&mutex);
    // Duplicates are not rejected: FindCommand returns the first match, so the earlier
    // registration wins, and GetCommandNames lists both.
    commands.Add(Entry{String::StringFromCStr(name), function});
}

Console::Command Console::FindCommand(const String& name)
{
    MutexLock lock(&mutex);
    for (const Entry& entry : commands)
        if (String::Compare(entry.name, name) == 0)
            return entry.function;
    return nullptr;
}

Array<String> Console::GetCommandNames()
{
    // The host's provider is called before the lock is taken, so host code does not run under the
    // console's mutex.
    Array<String> names = commandListProvider.IsBound() ? commandListProvider() : Array<String>();
    {
        MutexLock lock(&mutex);
        for (const Entry& entry : commands)
            names.Add(entry.name);
    }
    SortByteOrder(names);
    return names;
}

Array<String> Console::GetLines()
{
    MutexLock lock(&mutex);
    Array<String> lines;
    lines.Reserve(stored);
    // Walks from the oldest line and wraps: with 6 slots, oldest 4 and 4 lines stored it reads
    // slots 4, 5, 0, 1. An empty ring skips the loop, so the modulo by zero is not reached.
    for (int32_t i = 0; i < stored; i++)
        lines.Add(ring[(oldest + i) % ring.Count()].text);
    return lines;
}

int32_t Console::GetStoredCount()
{
    MutexLock lock(&mutex);
    return stored;
}

int32_t Console::GetViewPosition()
{
    MutexLock lock(&mutex);
    return viewPosition;
}

void Console::ClearLines()
{
    MutexLock lock(&mutex);
    // Drops the slots as well as the lines, so the next StoreLine grows the ring from nothing.
    ring.Clear();
    stored = 0;
    oldest = 0;
    newest = 0;
    viewPosition = 0;
}

void Console::AddLog(int32_t level, const String& text)
{
    // Held for the whole text, so its lines stay together when several threads log.
    MutexLock lock(&mutex);
    const char* begin = text.CStr();
    const char* end = begin + text.Length();
    const char* part = begin;
    for (const char* at = begin; at < end; at++) {
        // CR and LF each end a line, so "a\r\nb" is stored as "a", an empty line and "b".
        if (*at == '\r' || *at == '\n') {
            StoreLine(level, String::StringFromRange(part, at));
            part = at + 1;
        }
    }
    // The rest is stored even when empty: a text ending in a line break adds an empty line, and so
    // does an empty text.
    StoreLine(level, String::StringFromRange(part, end));
}

// The caller must hold the mutex. The line is added first and the oldest one dropped afterwards,
// so the ring briefly holds one line more than kMaxLines.
void Console::StoreLine(int32_t level, const String& text)
{
    // A view at the last line or beyond follows new output, while one scrolled further back stays
    // put. After ClearLines the first line moves it from 0 to 1.
    if (viewPosition >= stored - 1)
        viewPosition++;
    int32_t capacity = ring.Count();
    if (stored >= capacity) {
        // Put the oldest line first, then grow by half.
        Array<Line> grown;
        // The target exceeds stored in each case, which leaves a free slot: 0 grows to 1, 1 to 2,
        // 2 to 3, 4 to 6. Once the capacity is above kMaxLines the ring stops growing.
        int32_t target = stored > 1 ? stored * 3 / 2 : stored + 1;
        grown.Resize(target);
        for (int32_t i = 0; i < stored; i++)
            grown[i] = ring[(oldest + i) % capacity];
        ring = static_cast<Array<Line>&&>(grown);
        oldest = 0;
        newest = stored > 0 ? stored - 1 : 0;
        capacity = target;
    }
    // The first line goes into the slot at oldest; later ones take the slot after newest, wrapping
    // at the end.
    newest = stored == 0 ? oldest : (newest + 1) % capacity;
    ring[newest].level = level;
    ring[newest].text = text;
    stored++;
    if (stored > kMaxLines) {
        // Replaced with an empty string so that the dropped text is not kept until the slot is
        // reused.
        ring[oldest].text = String();
        oldest = (oldest + 1) % capacity;
        stored--;
        // Line positions count from the oldest line, so dropping it shifts them down by one and
        // the view moves along to stay on the same line.
        viewPosition--;
    }
}
