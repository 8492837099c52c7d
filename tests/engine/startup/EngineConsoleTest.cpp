// The console's log ring and its commands: lines split at CR and LF, the
// ring keeping the last lines, the view following the newest line, and
// "help" listing the variables and commands in byte order.
#include "Core/Config/CVar.h"
#include "Core/Text/Name.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "engine/startup/EngineConsole.h"
#include "engine/map/MapInfo.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/Runtime.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

// The stored lines without the log's "hh:mm:ss.000  " time at the start of
// each message.
std::vector<std::string> Lines(Console& console)
{
    // Anchored to the start, so only a leading time goes: "12:34:56.000  one" becomes "one". The
    // later parts of a split message carry no time and pass unchanged.
    static const std::regex time("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  ");
    std::vector<std::string> out;
    for (const String& line : console.GetLines())
        out.push_back(std::regex_replace(std::string(line.CStr(), size_t(line.Length())), time, ""));
    return out;
}

class EngineConsoleTest : public ::testing::Test {
protected:
    // The tests compare the whole list of lines, so whatever was stored before they begin is
    // dropped.
    void SetUp() override
    {
        console = Console::Create();
        ASSERT_NE(console, nullptr);
        console->ClearLines();
    }
    void TearDown() override { Console::Destroy(); }
    // Calls a command without arguments. When the name is unknown, the ASSERT leaves only this
    // helper; the test itself goes on with a failure recorded.
    void Run(const char* name)
    {
        Console::Command command = console->FindCommand(String::StringFromCStr(name));
        ASSERT_NE(command, nullptr) << name;
        command(*console, Array<String>());
    }
    Console* console = nullptr;
};

TEST_F(EngineConsoleTest, LoggedTextIsSplitAtEveryLineBreakKeepingEmptyParts)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // Each CR and each LF ends a line by itself, so n of them give n + 1 lines. In "one\r\ntwo"
    // the empty part lies between the CR and the LF, and an empty text is still one line.
    const Case cases[] = {
        {"one\r\ntwo", {"one", "", "two"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"tail\n", {"tail", ""}},
        {"", {""}},
        {"\n\n", {"", "", ""}},
    };
    for (const Case& c : cases) {
        console->ClearLines();
        // The text goes in as an argument, so it is never read as a format.
        Log::Printf("%s", c.text);
        EXPECT_EQ(Lines(*console), c.lines) << c.text;
    }
}

TEST_F(EngineConsoleTest, RingKeepsTheLastTenThousandLinesAndTheViewFollowsTheEnd)
{
    for (int32_t i = 0; i <= Console::kMaxLines; i++)
        console->AddLog(Log::LevelInfo, String::Printf("line %d", i));
    std::vector<std::string> lines = Lines(*console);
    ASSERT_EQ(lines.size(), size_t(Console::kMaxLines));
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 10000");
    for (size_t i = 0; i < lines.size(); i++)
        ASSERT_EQ(lines[i], "line " + std::to_string(i + 1));
    // While the view is on the last line it follows every new line.
    EXPECT_EQ(console->GetViewPosition(), console->GetStoredCount());

    // A view moved back stays where it is while lines arrive, and drifts
    // back by one line for every line the full ring drops.
    console->viewPosition = 100;
    console->AddLog(Log::LevelInfo, String::StringFromCStr("more"));
    // The ring was full, so "more" pushed out the oldest line and the rest moved down by one: the
    // text seen at 100 is now at 99.
    EXPECT_EQ(console->GetViewPosition(), 99);
    EXPECT_EQ(Lines(*console).back(), "more");

    Run("clear");
    EXPECT_TRUE(Lines(*console).empty());
    // The view has to go back with the lines, or it would point past the end of an empty ring.
    EXPECT_EQ(console->GetViewPosition(), 0);
    // Logging works again from the empty state, and nothing from before the clear comes back.
    console->AddLog(Log::LevelInfo, String::StringFromCStr("after"));
    EXPECT_EQ(Lines(*console), std::vector<std::string>{"after"});
}

TEST_F(EngineConsoleTest, HelpListsVisibleVariablesThenCommandsInByteOrder)
{
    // The variables are taken from the manager, because the set depends on what is linked into the
    // test.
    std::vector<std::string> variables;
    for (CVar* variable : CVarManager::Get()->ListVisible())
        variables.emplace_back(variable->GetName().CStr());
    // std::string compares by byte value, which puts capitals before small letters; that is the
    // order expected of the command.
    std::sort(variables.begin(), variables.end());

    std::vector<std::string> expected = {"config vars:"};
    for (const std::string& name : variables)
        expected.push_back("    " + name);
    expected.push_back("---------------------");
    expected.push_back("commands:");
    // Written out in sorted order and compared exactly, so a command added to the console's table
    // needs its place here too.
    for (const char* name : {"classes", "clear", "decals", "entities", "help", "list", "memory", "names", "resources", "samples", "spawn"})
        expected.push_back(std::string("    ") + name);
    Run("help");
    EXPECT_EQ(Lines(*console), expected);

    // A host's own command names are sorted in among the table's.
    console->commandListProvider = Delegate<Array<String>()>::FromLambda([] {
        Array<String> names;
        names.Add(String::StringFromCStr("quit"));
        names.Add(String::StringFromCStr("Zoom"));
        return names;
    });
    std::vector<std::string> names;
    for (const String& name : console->GetCommandNames())
        names.emplace_back(name.CStr());
    // Byte order again: "Z" comes before the small "c" of "classes", while an order that ignores
    // case would put "Zoom" last.
    EXPECT_EQ(names.front(), "Zoom");
    EXPECT_NE(std::find(names.begin(), names.end(), "quit"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The provider adds names to the listing only. The console has no function for them, so
    // looking one up gives null.
    EXPECT_EQ(console->FindCommand(String::StringFromCStr("quit")), nullptr);
}

TEST_F(EngineConsoleTest, NamesAndClassesDescribeTheRegistries)
{
    // Made before the command runs, so that the name is registered by then. Its index depends on
    // the names made earlier and is therefore asked for, not written down.
    Name probe = Name::FromCStr("console probe name");
    Run("names");
    std::vector<std::string> lines = Lines(*console);
    std::string wanted = "#" + std::to_string(probe.Index()) + ": console probe name";
    EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end());
    // Index 0 belongs to the empty name, so nothing follows the colon and the space.
    EXPECT_EQ(lines.front(), "#0: ");

    console->ClearLines();
    Run("classes");
    lines = Lines(*console);
    // The size in the class registry must agree with the C++ type, hence sizeof and not a fixed
    // number.
    std::string mapInfo = "class Engine::MapInfo is " + std::to_string(sizeof(Engine::MapInfo)) + " bytes";
    EXPECT_NE(std::find(lines.begin(), lines.end(), mapInfo), lines.end());
    // A search backwards from position 0 can match only there, so this asks whether the line
    // starts with "class ".
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("class ", 0), 0u) << line;
}

TEST_F(EngineConsoleTest, MapCommandsReportTheLoadedMapAndNothingWithoutOne)
{
    // No runtime exists yet. The same command runs again below with a runtime that has no map;
    // both cases print nothing.
    Run("decals");
    EXPECT_TRUE(Lines(*console).empty());
    Run("samples");
    EXPECT_TRUE(Lines(*console).empty());

    Engine::Runtime* runtime = Engine::Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    Run("decals");
    EXPECT_TRUE(Lines(*console).empty());
    Engine::MapInfo info;
    // The four values reported, 3, 2, 7 and 1, all differ, so two of them swapped in the output
    // would show.
    info.maxDecals = 7;
    info.decals.Resize(3);
    info.decalIndex = 2;
    info.AddPermanentDecal(String::StringFromCStr("decals/scorch"), 0);
    runtime->map.mapInfo = &info;
    Run("decals");
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{"decals=3", "decalIndex=2", "maxDecals=7", "permanentDecals=1"}));
    // The map info is a local of this test, so the runtime gives it up before it is destroyed.
    runtime->map.mapInfo = nullptr;

    // The map package's objects, counted from 0 in package order.
    console->ClearLines();
    Run("entities");
    EXPECT_TRUE(Lines(*console).empty());
    // The listing needs only children with names, so plain package objects serve as entities.
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    ASSERT_NE(package.Get(), nullptr);
    for (const char* name : {"door_1", "lamp_2"}) {
        ObjectPtr<Core::Object> child(ClassRegistry::CreateObject(Name::FromCStr("Core::Package")));
        child->name = Name::FromCStr(name);
        // The package holds its own reference, which keeps the child alive after the local pointer
        // ends with this round.
        ASSERT_TRUE(package->AddChild(child.Get()));
    }
    runtime->map.mapPackage = package;
    Run("entities");
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{"entity 0: door_1", "entity 1: lamp_2"}));
    // Releases the runtime's reference to the map package before the runtime goes.
    runtime->map.mapPackage = ObjectPtr<Core::Package>();

    console->ClearLines();
    Run("memory");
    // The heap, the temporary storage and the pool totals, without a line
    // per pool.
    std::vector<std::string> memory = Lines(*console);
    // Looks for a part of a line, since the amounts behind these labels change from run to run.
    auto has = [&](const char* text) {
        return std::any_of(memory.begin(), memory.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_FALSE(memory.empty());
    EXPECT_TRUE(has("temp storage total memory footprint:"));
    EXPECT_TRUE(has("pool total memory footprint:"));
    EXPECT_TRUE(has("pool bucket set size/capacity:"));
    EXPECT_FALSE(has("stats for pool "));
    Engine::Runtime::Destroy();
}

TEST_F(EngineConsoleTest, ResourcesCountsTheHostDeviceResourcesPerKind)
{
    Run("resources");
    EXPECT_TRUE(Lines(*console).empty()) << "no host device";
    // Declared before the buffers, so it outlives them: locals are destroyed in reverse order.
    RecordingDevice device;
    VertexLayout layout(12);
    RefPtr<RenderVertexBuffer> a(device.CreateVertexBuffer(4, 0, layout));
    RefPtr<RenderIndexBuffer> b(device.CreateIndexBuffer(6, 0, false));
    RefPtr<RenderVertexBuffer> c(device.CreateVertexBuffer(4, 0, layout));
    // Sizes are shown in units of 1048576 bytes. The vertex buffers make 1048576 + 524288 =
    // 1572864, or 1.50; the index buffer's 1024 round to 0.00, and so the total stays at 1.50.
    a->SetMemorySize(1048576);
    b->SetMemorySize(1024);
    c->SetMemorySize(524288);
    console->hostObject = &device;
    Run("resources");
    // The device is a local, so the console lets go of it as soon as the command has run.
    console->hostObject = nullptr;
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{ "vertex buffer: 2, 1.50Mb", "index buffer: 1, 0.00Mb",
                                                          "resources: 3, 1.50Mb" }));
}

// "spawn" with the classes registered: a map package holding the player.
class EngineConsoleSpawnTest : public EngineClassesFixture {
protected:
    // The classes are registered by the base fixture first, as the package and the spawned actors
    // are created by class name.
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        console = Console::Create();
        ASSERT_NE(console, nullptr);
        runtime = Engine::Runtime::Create();
        package = ObjectPtr<Core::Package>(
            static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
        info.playerClass = Name::FromCStr("Engine::PhysActor");
        // The package is not yet given to the runtime; each test does that itself, which lets the
        // first one try "spawn" without a map.
        runtime->map.mapInfo = &info;
    }
    // Undone in the opposite order: the runtime drops the map, the package with its actors is
    // released, and the base fixture goes last.
    void TearDown() override
    {
        runtime->map.mapInfo = nullptr;
        runtime->map.mapPackage = ObjectPtr<Core::Package>();
        package = ObjectPtr<Core::Package>();
        Engine::Runtime::Destroy();
        Console::Destroy();
        EngineClassesFixture::TearDown();
    }
    // The words are what would follow "spawn" on the console line: the class name, then an
    // optional count.
    void Spawn(std::vector<const char*> words)
    {
        Array<String> arguments;
        for (const char* word : words)
            arguments.Add(String::StringFromCStr(word));
        console->FindCommand(String::StringFromCStr("spawn"))(*console, arguments);
    }
    // The package's objects of the class other than the player.
    std::vector<Engine::Actor*> Spawned(const char* className, Engine::Actor* player)
    {
        std::vector<Engine::Actor*> out;
        // The class test accepts derived classes, so asking for Engine::Actor also finds the
        // physics actors.
        for (const ObjectPtr<Core::Object>& child : package->children)
            if (child.Get() != player && child->IsAByName(Name::FromCStr(className)))
                out.push_back(static_cast<Engine::Actor*>(child.Get()));
        return out;
    }
    Console* console = nullptr;
    Engine::Runtime* runtime = nullptr;
    ObjectPtr<Core::Package> package;
    Engine::MapInfo info;
};

TEST_F(EngineConsoleSpawnTest, SpawnsInFrontOfThePlayerFacingItsYaw)
{
    // Without a map package, or without a player in it, nothing happens.
    Spawn({ "Engine::PhysActor" });
    runtime->map.mapPackage = package;
    Spawn({ "Engine::PhysActor" });
    EXPECT_EQ(package->children.Count(), 0);

    // The class is the one in playerClass, which is how "spawn" recognises the player in the
    // package.
    auto* player = static_cast<Engine::PhysActor*>(package->CreateObject(Name::FromCStr("Engine::PhysActor"), false));
    ASSERT_NE(player, nullptr);
    player->origin = Geom::Vec3{ 1, 2, 3 };
    // Pitch and roll are set besides the yaw, to tell the direction of the spawn point from the
    // facing of the actor.
    player->angles = Geom::Vec3{ 90, 30, 10 };
    player->collision->height = 1.5f;
    Spawn({});
    EXPECT_EQ(package->children.Count(), 1) << "no class name";

    Spawn({ "Engine::PhysActor", "3" });
    std::vector<Engine::Actor*> spawned = Spawned("Engine::PhysActor", player);
    ASSERT_EQ(spawned.size(), 3u);
    // The forward axis comes from the three angles together, so the pitch moves the spawn point;
    // the actors themselves take over only the yaw of 90.
    Geom::Vec3 forward = Geom::Mat3::FromYawPitchRoll(90, 30, 10).rows[0];
    for (Engine::Actor* actor : spawned) {
        auto* phys = static_cast<Engine::PhysActor*>(actor);
        // The spot is the player's origin plus 3 units forward, and the three actors of one
        // command share it.
        EXPECT_NEAR(phys->origin.x, 1 + forward.x * 3, 1e-5);
        EXPECT_NEAR(phys->origin.y, 2 + forward.y * 3, 1e-5);
        EXPECT_NEAR(phys->origin.z, 3 + forward.z * 3, 1e-5);
        EXPECT_EQ(phys->angles.x, 90.0f);
        EXPECT_EQ(phys->angles.y, 0.0f);
        // The movement part keeps its own current and previous position and angles, and the spawn
        // has to set both pairs.
        EXPECT_EQ(phys->movement->origin.x, phys->origin.x);
        EXPECT_EQ(phys->movement->prevOrigin.y, phys->origin.y);
        EXPECT_EQ(phys->movement->angles.x, 90.0f);
        EXPECT_EQ(phys->movement->prevAngles.x, 90.0f);
    }
    // An actor that is no physics actor: one, whatever the count; a count
    // that is no number counts as one.
    Spawn({ "Engine::Actor", "5" });
    // The count by base class takes in the three physics actors, so they are subtracted: 4 - 3 =
    // 1.
    EXPECT_EQ(Spawned("Engine::Actor", player).size() - spawned.size(), 1u);
    Spawn({ "Engine::PhysActor", "many" });
    // The three from before and one more.
    EXPECT_EQ(Spawned("Engine::PhysActor", player).size(), 4u);

    console->ClearLines();
    int32_t before = package->children.Count();
    Spawn({ "NoSuchClass", "2" });
    // An unknown class changes nothing in the package and gives a single message, although two
    // were asked for.
    EXPECT_EQ(package->children.Count(), before);
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{ "unable to spawn NoSuchClass" }));
}

// Counts outside 1..1000 are refused with a message and spawn nothing (the
// first is the line of the hostile-input report); the limit itself works.
TEST_F(EngineConsoleSpawnTest, CountsOutOfRangeAreRefusedWithAMessage)
{
    runtime->map.mapPackage = package;
    // The player has to be there: without one the command does nothing and would print no message
    // either.
    ASSERT_NE(package->CreateObject(Name::FromCStr("Engine::PhysActor"), false), nullptr);
    // The largest 32-bit number, the first value above the limit, zero, a negative one, and one
    // too large even for 64 bits. The message repeats each as it was typed, so the last may not
    // turn into some other number or count as text.
    for (const char* count : {"2147483647", "1001", "0", "-5", "99999999999999999999"}) {
        console->ClearLines();
        Spawn({ "Engine::PhysActor", count });
        // Only the player is in the package.
        EXPECT_EQ(package->children.Count(), 1) << count;
        EXPECT_EQ(Lines(*console),
                  (std::vector<std::string>{ std::string("spawn: count ") + count + " is out of range (1 to 1000)" }));
    }
    Spawn({ "Engine::PhysActor", "1000" });
    // The player and 1000 spawned actors.
    EXPECT_EQ(package->children.Count(), 1001);
}

// Repeated lines, each within its cap, stop at the console's total for the
// map with a message (the line of the hostile-input report at the allowed
// count, repeated); another map package counts from nothing again.
TEST_F(EngineConsoleSpawnTest, RepeatedLinesStopAtTheConsolesTotal)
{
    runtime->map.mapPackage = package;
    ASSERT_NE(package->CreateObject(Name::FromCStr("Engine::PhysActor"), false), nullptr);
    // 12 lines ask for 12000 actors. The first ten reach the total of 10000 and the last two add
    // nothing, so the package ends at 10001 with the player.
    for (int32_t line = 0; line < 12; line++)
        Spawn({ "Engine::PhysActor", "1000" });
    EXPECT_EQ(package->children.Count(), 1 + Console::kMaxSpawnedTotal);
    console->ClearLines();
    // Once the total is used up, even a single actor is refused.
    Spawn({ "Engine::PhysActor", "1" });
    EXPECT_EQ(package->children.Count(), 1 + Console::kMaxSpawnedTotal);
    EXPECT_EQ(Lines(*console),
              (std::vector<std::string>{ "spawn: the console may spawn 10000 actors in a map, 0 are left" }));

    ObjectPtr<Core::Package> other(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    // The new package needs its own player, as the command looks for one in the current map
    // package.
    ASSERT_NE(other->CreateObject(Name::FromCStr("Engine::PhysActor"), false), nullptr);
    runtime->map.mapPackage = other;
    Spawn({ "Engine::PhysActor", "3" });
    // The player and three actors: the total used up in the first package does not count here.
    EXPECT_EQ(other->children.Count(), 4);
    runtime->map.mapPackage = package;
}

TEST(EngineConsoleLifetime, LinesLoggedAfterDestroyAreNotStored)
{
    Console* console = Console::Create();
    ASSERT_NE(console, nullptr);
    Console::Destroy();
    EXPECT_EQ(Console::Get(), nullptr);
    // Logged while no console exists, so Destroy must already have taken the old one off the log.
    Log::Printf("nobody keeps this");
    Console* again = Console::Create();
    ASSERT_NE(again, nullptr);
    // The new console may hold lines of its own from being created, so the check looks for this
    // text and does not ask for an empty list.
    for (const String& line : again->GetLines())
        EXPECT_STRNE(line.CStr(), "nobody keeps this");
    Console::Destroy();
}

} // namespace
