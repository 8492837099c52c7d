/*
 * Exercises the console panel from both ends: messages coming in and command lines going out. Log
 * text, possibly from another thread, is split into lines that the panel keeps, and OnUpdate
 * carries them into the output view while the panel is visible. Tests therefore read GetLines for
 * what was stored and the output view, after an OnUpdate, for what is shown. Commands go through
 * the command edit and ExecuteCommand, and the fixture collects what OnCommand passes on.
 */
#include "Zembra2/views/ConsolePanel.h"

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Edit.h"
#include "engine/startup/EngineConsole.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <string>
#include <thread>
#include <vector>

namespace {

// Lines that came through the log start with its time stamp
// "hh:mm:ss.mmm  "; tests compare what follows it.
std::string Unstamped(const std::string& line)
{
    // The stamp takes 12 characters and two spaces, so text starts at index 14. The length is
    // tested first, which keeps the index tests inside the string. A line of exactly 14 characters
    // is a bare stamp and becomes empty, which the help test relies on for its last line.
    const bool stamped = line.size() >= 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                         line.compare(12, 2, "  ") == 0;
    return stamped ? line.substr(14) : line;
}

std::vector<std::string> Texts(const Array<String>& lines)
{
    std::vector<std::string> out;
    for (const String& line : lines)
        out.push_back(Unstamped(line.CStr()));
    return out;
}

std::vector<std::string> OutputLines(CodeEdit* output)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < output->GetLineCount(); i++)
        out.push_back(output->GetLine(i).CStr());
    return out;
}

bool EndsWith(const std::string& line, const std::string& tail)
{
    // The size test must come first: with a tail longer than the line, the unsigned subtraction
    // would wrap and compare would throw.
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts whole-line matches only, so a message that is stored twice or merely contained in a
// longer line makes a test fail.
int Count(const std::vector<std::string>& lines, const std::string& text)
{
    int count = 0;
    for (const std::string& line : lines)
        count += line == text ? 1 : 0;
    return count;
}

class ConsolePanelTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        panel = AddDialog(new ConsolePanel());
        panel->OnCommand =
            Delegate<void(const String&)>::FromLambda([this](const String& text) { commands.push_back(text.CStr()); });
        // A new panel can start with lines already in it, as the history test shows, so each test
        // begins from a cleared one.
        panel->Clear();
    }
    void Run(const char* command)
    {
        // Fills the edit and runs the command directly, without key events.
        panel->commandEdit->SetText(String::StringFromCStr(command));
        panel->ExecuteCommand();
    }

    ConsolePanel* panel = nullptr;
    std::vector<std::string> commands;
};

TEST_F(ConsolePanelTest, SplitsMessagesAtLineBreaksAndDropsEmptyParts)
{
    struct Case {
        const char* message;
        std::vector<std::string> lines;
    };
    // Carriage return and line feed each end a part. "a\r\n\r\nb" has four breaks and so three
    // empty parts between its letters, all dropped; a message made of breaks alone adds no line.
    const Case cases[] = {
        {"a\r\n\r\nb", {"a", "b"}},
        {"one", {"one"}},
        {"x\ry\nz", {"x", "y", "z"}},
        {"\n\r\n", {}},
        {"trailing\n", {"trailing"}},
    };
    for (const Case& c : cases) {
        panel->Clear();
        panel->OnLogMessage(0, String::StringFromCStr(c.message));
        EXPECT_EQ(Texts(panel->GetLines()), c.lines) << c.message;
    }
}

TEST_F(ConsolePanelTest, TakesLinesLoggedOnAnotherThread)
{
    std::thread writer([] {
        for (int i = 0; i < 500; i++)
            Log::Printf("worker line %d", i);
    });
    // Updates run here while the worker may still be logging. The loop can finish before the
    // worker does, so nothing is checked until the thread is joined and one more update has
    // fetched the rest.
    for (int frame = 0; frame < 50; frame++)
        panel->OnUpdate(0.016f);
    writer.join();
    panel->OnUpdate(0.016f);

    std::vector<std::string> lines = OutputLines(panel->output);
    std::vector<std::string> worker;
    // Other messages may reach the panel too, so only the worker's lines are kept. Their number
    // and order must both be right: none lost, none doubled, none swapped.
    for (const std::string& line : lines)
        if (line.find("worker line ") != std::string::npos)
            worker.push_back(line);
    ASSERT_EQ(worker.size(), 500u);
    for (int i = 0; i < 500; i++)
        EXPECT_TRUE(EndsWith(worker[size_t(i)], "worker line " + std::to_string(i))) << worker[size_t(i)];
}

TEST_F(ConsolePanelTest, UpdatesTheOutputOnlyWhileVisibleAndChanged)
{
    // Brings the output in line with the cleared panel first, so the change made while hidden is
    // the only one pending.
    panel->OnUpdate(0.016f);
    panel->SetVisible(false);
    panel->OnLogMessage(0, String::StringFromCStr("first\nsecond"));
    panel->OnUpdate(0.016f);
    // The hidden panel stored the message but left the view alone. An empty document still counts
    // as one empty line.
    EXPECT_EQ(OutputLines(panel->output), std::vector<std::string>({""}));

    panel->SetVisible(true);
    panel->OnUpdate(0.016f);
    EXPECT_EQ(OutputLines(panel->output), std::vector<std::string>({"first", "second"}));

    // Nothing new: the output view keeps its document (an edit made to it
    // would be overwritten by a second SetLines).
    panel->output->AppendLine(String::StringFromCStr("kept"));
    panel->OnUpdate(0.016f);
    EXPECT_EQ(OutputLines(panel->output), std::vector<std::string>({"first", "second", "kept"}));

    // The clear and the new message reach the view in a single update, which must drop the old
    // lines and the "kept" one added by hand.
    panel->Clear();
    panel->OnLogMessage(0, String::StringFromCStr("after clear"));
    panel->OnUpdate(0.016f);
    EXPECT_EQ(OutputLines(panel->output), std::vector<std::string>({"after clear"}));
}

// Shown after many lines arrived, the console is scrolled to the newest.
TEST_F(ConsolePanelTest, OpensAtTheNewestLine)
{
    // Hidden and laid out at a height of 200 first, so that all 300 lines arrive while the view
    // cannot follow them.
    panel->SetVisible(false);
    panel->SetSize(400, 200);
    panel->Layout();
    for (int i = 0; i < 300; i++)
        panel->OnLogMessage(0, String::Printf("line %d", i));
    panel->SetVisible(true);
    panel->OnUpdate(0.016f);
    panel->OnUpdate(0.016f);
    CodeEdit* output = panel->output;
    ASSERT_GT(output->rect.height, 0);
    int32_t lineHeight = output->GetLineHeight();
    ASSERT_GT(lineHeight, 0);
    // The last line's bottom lies within the view: scrolled by at least the
    // text that does not fit above it.
    EXPECT_GE(output->GetScrollY() + output->rect.height, 300 * lineHeight);
    EXPECT_GT(output->GetScrollY(), 0);
}

// Two presses on one line within half a second hand that line on; presses
// on two lines, or one press, do not.
TEST_F(ConsolePanelTest, DoubleClickOnALineActivatesIt)
{
    std::vector<std::string> activated;
    panel->OnLineActivated =
        Delegate<void(const String&)>::FromLambda([&](const String& text) { activated.push_back(text.CStr()); });
    for (const char* text : { "first", "door.script(5): unresolved symbol Missing", "third" })
        panel->OnLogMessage(0, String::StringFromCStr(text));
    panel->SetVisible(true);
    panel->OnUpdate(0.016f);
    CodeEdit* output = panel->output;
    ASSERT_EQ(output->GetLineCount(), 3);
    // The press has placed the cursor on the line clicked when the view
    // reports it.
    auto press = [&](int32_t line) {
        output->cursor.line = line;
        output->OnMouseButtonEvent(output, 1);
    };
    press(0);
    press(1);
    EXPECT_TRUE(activated.empty());
    press(1);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(Unstamped(activated[0]), "door.script(5): unresolved symbol Missing");
    // A third press starts a new pair; the right button is no click.
    press(1);
    EXPECT_EQ(activated.size(), 1u);
    // Both presses use button 2 on a line not pressed before, so the count stays at one only if
    // that button never completes a pair.
    output->cursor.line = 2;
    output->OnMouseButtonEvent(output, 2);
    output->OnMouseButtonEvent(output, 2);
    EXPECT_EQ(activated.size(), 1u);
}

TEST_F(ConsolePanelTest, KeepsTheNewestTenThousandLines)
{
    std::string message;
    for (int i = 0; i < ConsolePanel::kMaxLines + 50; i++)
        message += "line " + std::to_string(i) + "\n";
    panel->OnLogMessage(0, String::StringFromCStr(message.c_str()));
    panel->OnLogMessage(0, String::StringFromCStr("last"));
    std::vector<std::string> lines = Texts(panel->GetLines());
    ASSERT_EQ(lines.size(), size_t(ConsolePanel::kMaxLines));
    EXPECT_EQ(lines.front(), "line 51");
    EXPECT_EQ(lines[lines.size() - 2], "line 10049");
    EXPECT_EQ(lines.back(), "last");
}

TEST_F(ConsolePanelTest, StartsWithTheEngineConsoleHistory)
{
    // The engine console has to exist before the message is logged, since the second panel, made
    // afterwards, gets the line from its history. A count of one also rules out taking it twice.
    ASSERT_NE(Console::Create(), nullptr);
    Log::Printf("before the panel");
    ConsolePanel* later = AddDialog(new ConsolePanel());
    std::vector<std::string> lines = Texts(later->GetLines());
    EXPECT_EQ(Count(lines, "before the panel"), 1);
    // Clearing the panel leaves the engine console's history alone.
    later->Clear();
    EXPECT_EQ(Count(Texts(Console::Get()->GetLines()), "before the panel"), 1);
    Console::Destroy();
}

TEST_F(ConsolePanelTest, RunsBuiltInCommandsExactlyAndPassesEveryLineOn)
{
    // Built-in names match by case: "Heap" prints no heap line, yet it is still passed to
    // OnCommand, as is "navmesh". The empty command is the one that is not passed on. Running a
    // command also empties the edit.
    Run("Heap");
    EXPECT_EQ(Count(Texts(panel->GetLines()), "Heap valid: 1"), 0);
    Run("heap");
    EXPECT_EQ(Count(Texts(panel->GetLines()), "Heap valid: 1"), 1);
    Run("");
    Run("navmesh");
    EXPECT_EQ(commands, std::vector<std::string>({"Heap", "heap", "navmesh"}));
    EXPECT_TRUE(panel->commandEdit->text.IsEmpty());
}

TEST_F(ConsolePanelTest, HelpAndListPrintTheSameText)
{
    Run("help");
    std::vector<std::string> help = Texts(panel->GetLines());
    // Cleared between the two runs, so that the second holds the text of "list" alone and can be
    // compared as a whole.
    panel->Clear();
    Run("list");
    EXPECT_EQ(Texts(panel->GetLines()), help);
    ASSERT_EQ(help.size(), 15u);
    EXPECT_EQ(help[0], "help:");
    EXPECT_EQ(help[1], std::string(36, '-'));
    // Command names are right-aligned in a column 20 wide: "help or list" has 12 characters and
    // gets 8 spaces in front.
    EXPECT_EQ(help[2], "        help or list | this help");
    EXPECT_EQ(help[11], "      save_old_lmaps | debug export lightmaps as png (plain diffuse only)");
    EXPECT_EQ(help[13], "             brushes | show map brush info");
    EXPECT_EQ(help[14], "");  // the closing empty line, only its time stamp
    EXPECT_EQ(commands, std::vector<std::string>({"help", "list"}));
}

TEST_F(ConsolePanelTest, ResourcesCountsTheGuiDevicesResources)
{
    // The expected number is read from the registry after the command has run, so nothing that
    // makes or frees a device resource may come between the two.
    Run("resources");
    EXPECT_EQ(Count(Texts(panel->GetLines()),
                              "number of resources: " + std::to_string(device.registry->GetCount())),
              1);
}

} // namespace
