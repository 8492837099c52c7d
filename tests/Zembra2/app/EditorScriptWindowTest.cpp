// Script windows over the script code assistance: the completion list at a
// resting cursor and go to definition, both after an unsaved edit, with a
// script file in a temporary current folder.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Render/CommandBuffer.h"
#include "script/vm/ScriptCodeAssist.h"
#include "Zembra2/app/ScriptSourceSet.h"
#include "tests/Zembra2/app/TestEditorApp.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/TempFolder.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kDoorScript = "class Door {\n"          // 1
                                "    int width;\n"        // 2
                                "    int weight;\n"       // 3
                                "}\n"                     // 4
                                "void Use() {\n"          // 5
                                "    Door d = new Door;\n" // 6
                                "}\n";                    // 7

class ScriptWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
        std::ofstream(folder.Path("door.script"), std::ios::binary) << kDoorScript;
        app = testApp.Create();
        // What a finished script check leaves: the saved file resolved.
        RefPtr<ScriptCodeAssist> assist = new ScriptCodeAssist();
        assist->SetFileText(path, String::StringFromCStr(kDoorScript));
        ASSERT_TRUE(assist->Rebuild());
        app->SetScriptAssist(assist.Get());
        FileLocation location;
        location.path = path;
        edit = app->OpenTextWindow(location, false, false);
        ASSERT_NE(edit, nullptr);
    }
    void TearDown() override
    {
        app->DeleteTextWindows();
        testApp.Destroy();
        SetCurrentFolder(savedFolder);
    }

    CoreStartup core;
    TempFolder folder;
    String savedFolder;
    TestEditorApp testApp;
    EditorApp* app = nullptr;
    CodeEdit* edit = nullptr;
    const String path = String::StringFromCStr("door.script");
};

TEST_F(ScriptWindowTest, RestingCursorListsNamesInScopeOfTheSnapshotLine)
{
    // A line typed since the check has no snapshot number: the one above
    // it gives the scope.
    edit->InsertLineAt(6, String::StringFromCStr("    d.we"));
    ListBox* list = static_cast<ListBox*>(edit->completionList);
    ASSERT_NE(list, nullptr);
    // A list never shown has no size: it takes what its one row needs.
    app->ShowCompletion(edit, 9, 7);
    ASSERT_TRUE(list->IsVisible());
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_STREQ(list->GetItemText(0).CStr(), "weight");
    EXPECT_EQ(list->rect.width, 400);
    EXPECT_EQ(list->rect.height, list->GetItemHeight() + 2);

    // Nothing matches: the list stays hidden.
    edit->InsertLineAt(7, String::StringFromCStr("    d.zz"));
    app->ShowCompletion(edit, 9, 8);
    EXPECT_FALSE(list->IsVisible());
}

TEST_F(ScriptWindowTest, RestTimerFiresOnceWhileFocused)
{
    int32_t rests = 0;
    edit->OnCursorRest = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda(
        [&](CodeEdit*, int32_t, int32_t) { rests++; });
    edit->SetFocus();
    edit->OnChar('x');
    edit->OnUpdate(0.5f);
    EXPECT_EQ(rests, 0);
    edit->OnUpdate(0.3f);
    EXPECT_EQ(rests, 1);
    edit->OnUpdate(1.0f);
    EXPECT_EQ(rests, 1);
    // While the list shows, the next rest comes a frame later.
    edit->completionList->SetVisible(true);
    edit->OnChar('y');
    edit->OnUpdate(1.0f / 30 + 0.001f);
    EXPECT_EQ(rests, 2);
}

// Go to definition compiles what the windows hold at that moment: a class
// that exists only in unsaved lines is found where the window has it, and
// the compile becomes the editor's current one, so the window's lines carry
// the numbers of the text it compiled.
TEST_F(ScriptWindowTest, GoToDefinitionCompilesTheWindowsAsTheyAre)
{
    bool ownVfs = !GetVfs();
    if (ownVfs)
        InitVfs();
    ASSERT_EQ(mkdir(folder.Path("scripts").c_str(), 0700), 0);
    std::ofstream(folder.Path("scripts/hall.script"), std::ios::binary) << kDoorScript;
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    FileLocation location;
    location.path = String::StringFromCStr("scripts/hall.script");
    CodeEdit* hall = app->OpenTextWindow(location, false, false);
    ASSERT_NE(hall, nullptr);

    // Typed, not saved: a class above everything, and a use of it.
    hall->InsertLineAt(0, String::StringFromCStr("class Gate {"));
    hall->InsertLineAt(1, String::StringFromCStr("}"));
    hall->InsertLineAt(8, String::StringFromCStr("    Gate g = new Gate;"));
    ASSERT_EQ(hall->Line(0).tag, -1);
    const ScriptSourceSet* before = app->compiledScripts.Get();
    // "Gate" on line 9: the class on line 1.
    hall->GotoLine(9, 6);
    app->OnTextWindowGotoDefinition(hall, 6, 9);
    EXPECT_EQ(hall->cursor.line, 0);
    EXPECT_EQ(app->textWindows.Count(), 2);
    EXPECT_NE(app->compiledScripts.Get(), before);
    EXPECT_EQ(hall->Line(0).tag, 1);
    EXPECT_EQ(hall->Line(8).tag, 9);

    // "Door" of the declaration in Use(), now on line 8: the class on line 3.
    app->OnTextWindowGotoDefinition(hall, 6, 8);
    EXPECT_EQ(hall->cursor.line, 2);

    app->DeleteTextWindows();
    edit = nullptr;
    GetVfs()->Unmount(folder.FolderString());
    if (ownVfs)
        ShutdownVfs();
}

// The background check's snapshot takes the open script window's text with
// its unsaved lines; a note window is not a script and stays out.
TEST_F(ScriptWindowTest, CheckSnapshotTakesTheUnsavedWindowText)
{
    std::ofstream(folder.Path("notes.txt"), std::ios::binary) << "not a script\n";
    FileLocation notes;
    notes.path = String::StringFromCStr("notes.txt");
    ASSERT_NE(app->OpenTextWindow(notes, false, false), nullptr);
    edit->InsertLineAt(0, String::StringFromCStr("int typed = ;"));
    app->SnapshotScriptTabs();
    ASSERT_EQ(app->scriptSnapshotPaths.Count(), 1);
    EXPECT_STREQ(app->scriptSnapshotPaths[0].CStr(), "door.script");
    std::string text = app->scriptSnapshotTexts[0].CStr();
    EXPECT_EQ(text.rfind("int typed = ;\nclass Door {\n", 0), 0u) << text;
}

// A check's errors mark their lines in the open window and in a window
// opened later; a console line naming a script position opens it there.
TEST_F(ScriptWindowTest, CheckErrorsMarkLinesAndConsoleLinesOpenThem)
{
    RefPtr<ScriptSourceSet> checked(new ScriptSourceSet());
    checked->AddSource(path, String::StringFromCStr("class Door {\n    int width;\n}\nvoid Use() {\n    Missing(1);\n}\n"));
    ASSERT_FALSE(checked->Compile());
    ASSERT_EQ(checked->GetErrors().Count(), 1);
    EXPECT_EQ(checked->GetErrors()[0].line, 5);
    app->ShowScriptCheckResult(checked.Get(), false);
    ASSERT_EQ(edit->GetMarkerCount(), 1);
    EXPECT_EQ(edit->GetMarker(0).line, 4);
    EXPECT_LT(edit->GetMarker(0).kind, 0);

    // As the log shows it: time stamp, file, line, message.
    app->OpenConsoleLineSource(String::StringFromCStr("12:00:01.250  door.script(6): unresolved symbol Missing"));
    EXPECT_EQ(edit->cursor.line, 5);
    EXPECT_EQ(app->textWindows.Count(), 1);

    // Closed and opened from the console again: the new window has the
    // marker too.
    app->CloseTextWindow(app->FindTextWindow(edit)->window);
    ASSERT_EQ(app->textWindows.Count(), 0);
    app->OpenConsoleLineSource(String::StringFromCStr("12:00:01.250  door.script(5): unresolved symbol Missing"));
    ASSERT_EQ(app->textWindows.Count(), 1);
    CodeEdit* reopened = app->textWindows.ValueAt(0).edit;
    EXPECT_EQ(reopened->cursor.line, 4);
    ASSERT_EQ(reopened->GetMarkerCount(), 1);
    EXPECT_EQ(reopened->GetMarker(0).line, 4);
    edit = reopened;
    // The engine's compile writes the line before the column.
    app->OpenConsoleLineSource(String::StringFromCStr("12:00:01.250  door.script 3(5): unresolved symbol Missing"));
    EXPECT_EQ(reopened->cursor.line, 2);
    EXPECT_EQ(app->textWindows.Count(), 1);

    // A clean check takes the markers away; lines that name no script
    // position open nothing.
    RefPtr<ScriptSourceSet> clean(new ScriptSourceSet());
    clean->AddSource(path, String::StringFromCStr(kDoorScript));
    ASSERT_TRUE(clean->Compile());
    app->ShowScriptCheckResult(clean.Get(), true);
    EXPECT_EQ(reopened->GetMarkerCount(), 0);
    for (const char* line : { "door.script(x): no line", "door.script: fixed", "saved in 3 msec", "a.script(0): zero",
                              "door.script 7: no column", "door.script x(1): no line" })
        app->OpenConsoleLineSource(String::StringFromCStr(line));
    EXPECT_EQ(app->textWindows.Count(), 1);
}

// The background check generates the code of what it resolved: an error
// that only code generation finds (a call to a void function used as an
// operand) reaches the log, which the console shows, and marks its line in
// the open script window; the mended text clears the marker.
std::vector<std::string> g_logged;

void CollectLogged(int32_t, const String& message)
{
    g_logged.push_back(message.CStr());
}

TEST_F(ScriptWindowTest, BackgroundCheckReportsCodeGenerationErrors)
{
    bool ownVfs = !GetVfs();
    if (ownVfs)
        InitVfs();
    ASSERT_EQ(mkdir(folder.Path("scripts").c_str(), 0700), 0);
    const char* good = "void Nothing() {\n}\nint Sum(int w) {\n    return w + w;\n}\n";
    std::ofstream(folder.Path("scripts/gate.script"), std::ios::binary) << good;
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    Log::Callback collect = Log::Callback::FromFunctionPointer(&CollectLogged);
    Log::AddCallback(collect);
    g_logged.clear();

    FileLocation location;
    location.path = String::StringFromCStr("scripts/gate.script");
    CodeEdit* gate = app->OpenTextWindow(location, false, false);
    ASSERT_NE(gate, nullptr);
    // Typed, not saved: line 4 names the value of a function that has none.
    gate->LineText(3) = String::StringFromCStr("    return Nothing() + w;");
    app->SnapshotScriptTabs();
    EXPECT_FALSE(app->CompileScripts(false));
    app->DrainMainThreadQueue();
    int logged = 0;
    for (const std::string& line : g_logged)
        logged += line.find("scripts/gate.script(4): ") != std::string::npos;
    EXPECT_EQ(logged, 1);
    ASSERT_EQ(gate->GetMarkerCount(), 1);
    EXPECT_EQ(gate->GetMarker(0).line, 3);
    EXPECT_EQ(app->compiledScripts.Get(), nullptr);

    // Mended in the window: the check passes and the marker goes.
    gate->LineText(3) = String::StringFromCStr("    Nothing(); return w;");
    app->SnapshotScriptTabs();
    EXPECT_TRUE(app->CompileScripts(false));
    app->DrainMainThreadQueue();
    EXPECT_EQ(gate->GetMarkerCount(), 0);
    EXPECT_NE(app->compiledScripts.Get(), nullptr);

    Log::RemoveCallback(collect);
    GetVfs()->Unmount(folder.FolderString());
    if (ownVfs)
        ShutdownVfs();
}

} // namespace
