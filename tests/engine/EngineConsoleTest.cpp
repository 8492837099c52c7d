// The console's log ring and its commands: lines split at CR and LF, the
// ring keeping the last lines, the view following the newest line, and
// "help" listing the variables and commands in byte order.
#include "Core/Config/CVar.h"
#include "Core/Text/Name.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "engine/EngineConsole.h"
#include "engine/MapInfo.h"
#include "engine/Runtime.h"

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
    // Turns "12:34:56.789  one" into "one". The anchor limits the match to the start of a line, so
    // lines without a time, such as the later parts of a split message, pass through unchanged.
    static const std::regex time("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  ");
    std::vector<std::string> out;
    for (const String& line : console.GetLines())
        out.push_back(std::regex_replace(std::string(line.CStr(), size_t(line.Length())), time, ""));
    return out;
}

// Gives each test a newly created console with no stored lines, so a test can compare the whole
// log with an exact list.
class EngineConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        console = Console::Create();
        ASSERT_NE(console, nullptr);
        console->ClearLines();
    }
    void TearDown() override { Console::Destroy(); }
    // Calls the command's function directly with no arguments. A missing command fails the test,
    // but the assertion leaves only this helper and the caller carries on.
    void Run(const char* name)
    {
        Console::Command command = console->FindCommand(String::StringFromCStr(name));
        ASSERT_NE(command, nullptr) << name;
        command(*console, Array<String>());
    }
    // Not owned by the fixture: Create hands it out and Destroy ends it.
    Console* console = nullptr;
};

// CR and LF each count as a break, even side by side, so "one\r\ntwo" has an empty line in the
// middle. A text with n breaks always gives n + 1 lines: two for "tail\n", three for "\n\n" and
// one for the empty text.
TEST_F(EngineConsoleTest, LoggedTextIsSplitAtEveryLineBreakKeepingEmptyParts)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one\r\ntwo", {"one", "", "two"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"tail\n", {"tail", ""}},
        {"", {""}},
        {"\n\n", {"", "", ""}},
    };
    for (const Case& c : cases) {
        console->ClearLines();
        // Goes through the global log rather than AddLog, so this also shows that the console
        // receives logged messages. The "%s" keeps the text from being read as a format.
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
    // The ring is full, so this line pushes out the oldest one. Stored lines shift down by one,
    // and view position 100 becomes 99 to stay on the same text.
    console->AddLog(Log::LevelInfo, String::StringFromCStr("more"));
    EXPECT_EQ(console->GetViewPosition(), 99);
    EXPECT_EQ(Lines(*console).back(), "more");

    // Clearing must reset the view along with the lines, since the old position would point past
    // the end of an empty ring. The line added next shows that storing works again from the start.
    Run("clear");
    EXPECT_TRUE(Lines(*console).empty());
    EXPECT_EQ(console->GetViewPosition(), 0);
    console->AddLog(Log::LevelInfo, String::StringFromCStr("after"));
    EXPECT_EQ(Lines(*console), std::vector<std::string>{"after"});
}

TEST_F(EngineConsoleTest, HelpListsVisibleVariablesThenCommandsInByteOrder)
{
    // Built from the live registry instead of a fixed list, because the visible variables depend
    // on what the test binary contains.
    std::vector<std::string> variables;
    for (CVar* variable : CVarManager::Get()->ListVisible())
        variables.emplace_back(variable->GetName().CStr());
    // std::string compares byte by byte, which puts capitals before small letters, the same order
    // the console must use.
    std::sort(variables.begin(), variables.end());

    std::vector<std::string> expected = {"config vars:"};
    for (const std::string& name : variables)
        expected.push_back("    " + name);
    expected.push_back("---------------------");
    expected.push_back("commands:");
    // Already in byte order. A new console command needs its name added here at its sorted place,
    // because the whole output is compared.
    for (const char* name : {"classes", "clear", "decals", "entities", "help", "list", "memory", "names", "resources", "samples", "spawn"})
        expected.push_back(std::string("    ") + name);
    Run("help");
    EXPECT_EQ(Lines(*console), expected);

    // A host's own command names are sorted in among the table's.
    console->commandListProvider = Delegate<Array<String>()>::FromLambda([] {
        // Added out of order on purpose: "quit" comes first here but must be listed after "Zoom".
        Array<String> names;
        names.Add(String::StringFromCStr("quit"));
        names.Add(String::StringFromCStr("Zoom"));
        return names;
    });
    std::vector<std::string> names;
    for (const String& name : console->GetCommandNames())
        names.emplace_back(name.CStr());
    // 'Z' is 90 in ASCII and 'c' is 99, so "Zoom" precedes even "classes"; an order that ignored
    // case would put it last.
    EXPECT_EQ(names.front(), "Zoom");
    EXPECT_NE(std::find(names.begin(), names.end(), "quit"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The provider only adds names to the listing; it does not make them commands the console can
    // find.
    EXPECT_EQ(console->FindCommand(String::StringFromCStr("quit")), nullptr);
}

TEST_F(EngineConsoleTest, NamesAndClassesDescribeTheRegistries)
{
    // Created before the command runs, so the name table is sure to hold it. Its index depends on
    // the names made earlier, so the expected line is built from Index().
    Name probe = Name::FromCStr("console probe name");
    Run("names");
    std::vector<std::string> lines = Lines(*console);
    std::string wanted = "#" + std::to_string(probe.Index()) + ": console probe name";
    EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end());
    EXPECT_EQ(lines.front(), "#0: ");

    console->ClearLines();
    Run("classes");
    lines = Lines(*console);
    // The size is taken from the compiler, so the check holds whatever the layout of the class.
    std::string mapInfo = "class Engine::MapInfo is " + std::to_string(sizeof(Engine::MapInfo)) + " bytes";
    EXPECT_NE(std::find(lines.begin(), lines.end(), mapInfo), lines.end());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("class ", 0), 0u) << line;
}

TEST_F(EngineConsoleTest, MapCommandsReportTheLoadedMapAndNothingWithoutOne)
{
    // No runtime exists yet, so the map commands must cope with that and print nothing. A runtime
    // without map info, checked further down, must be just as quiet.
    Run("decals");
    EXPECT_TRUE(Lines(*console).empty());
    Run("samples");
    EXPECT_TRUE(Lines(*console).empty());

    Engine::Runtime* runtime = Engine::Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    Run("decals");
    EXPECT_TRUE(Lines(*console).empty());
    Engine::MapInfo info;
    // The four reported values, 7, 3, 2 and 1, all differ, so a command that mixed up two fields
    // would fail the comparison.
    info.maxDecals = 7;
    info.decals.Resize(3);
    info.decalIndex = 2;
    info.AddPermanentDecal(String::StringFromCStr("decals/scorch"), 0);
    runtime->map.mapInfo = &info;
    Run("decals");
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{"decals=3", "decalIndex=2", "maxDecals=7", "permanentDecals=1"}));
    // The map info is a local of this test, so it is detached before later commands and
    // Runtime::Destroy could reach it through the map.
    runtime->map.mapInfo = nullptr;

    // The map package's objects, counted from 0 in package order.
    console->ClearLines();
    Run("entities");
    EXPECT_TRUE(Lines(*console).empty());
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    ASSERT_NE(package.Get(), nullptr);
    for (const char* name : {"door_1", "lamp_2"}) {
        // This pointer lets go at the end of each pass, so the listing below depends on the
        // package keeping its children alive.
        ObjectPtr<Core::Object> child(ClassRegistry::CreateObject(Name::FromCStr("Core::Package")));
        child->name = Name::FromCStr(name);
        ASSERT_TRUE(package->AddChild(child.Get()));
    }
    runtime->map.mapPackage = package;
    Run("entities");
    EXPECT_EQ(Lines(*console), (std::vector<std::string>{"entity 0: door_1", "entity 1: lamp_2"}));
    // Drops the runtime's reference; the local pointer keeps the package until the test ends.
    runtime->map.mapPackage = ObjectPtr<Core::Package>();

    console->ClearLines();
    Run("memory");
    // The figures vary from run to run, so only the presence of output is checked.
    EXPECT_FALSE(Lines(*console).empty());
    Engine::Runtime::Destroy();
}

// Uses no fixture, because the test itself has to end the console and create it again.
TEST(EngineConsoleLifetime, LinesLoggedAfterDestroyAreNotStored)
{
    Console* console = Console::Create();
    ASSERT_NE(console, nullptr);
    Console::Destroy();
    EXPECT_EQ(Console::Get(), nullptr);
    Log::Printf("nobody keeps this");
    Console* again = Console::Create();
    ASSERT_NE(again, nullptr);
    for (const String& line : again->GetLines())
        EXPECT_STRNE(line.CStr(), "nobody keeps this");
    Console::Destroy();
}

} // namespace
