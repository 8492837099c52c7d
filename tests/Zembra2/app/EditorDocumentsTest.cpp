// The editor's action table, menus and map documents without a window: the
// GUI on the recording device, maps saved to and read from a temporary
// folder, with the writers themselves (called directly) and Python's
// standard library as the oracles of the files.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Gui/Action.h"
#include "Gui/FileDialog.h"
#include "Gui/ComboBox.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Gui/Label.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Gui/MessageBox.h"
#include "Render/CommandBuffer.h"
#include "tests/Zembra2/app/ActionTableFixture.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

// Both variables are process-wide and outlive a single test, so the fixture below saves them
// before each test writes to them and puts them back afterwards.
extern IntCVar cv_resolution_scale_percent;
extern StringCVar cv_recent_files;

namespace {

// Fixture shared by all tests here. It adds to the action table fixture a menu bar, a temporary
// folder and helpers that stand in for the user: they find the open message box or file dialog
// among the root's children, answer it, and read menus and files back as plain strings that can be
// compared.
class EditorDocumentsTest : public ActionTableTest {
protected:
    // The folder member is already constructed when this hook runs, so the configuration can be
    // pointed at it. The recent files are emptied after their value is kept, which lets every test
    // begin with an empty list whatever was there before.
    void BeforeCreatingApp() override
    {
        SetConfigFolder(folder.FolderString());
        savedPercent = cv_resolution_scale_percent.value;
        savedRecent = cv_recent_files.value;
        cv_recent_files.value = String();
    }
    // The base class runs first because it provides the app, the gui and the map used here. The
    // bar has to be in place before its entries are built, the recent maps are filled in next, and
    // the current map is bound last.
    void SetUp() override
    {
        ActionTableTest::SetUp();
        app->menuBar = new MenuBar();
        app->gui->GetRoot()->AddChild(app->menuBar, 0.0f, -1);
        app->BuildMenuBar();
        app->RebuildRecentMapsMenu();
        app->BindCurrentMap();
    }
    // The variables are restored before the base class tears down, so nothing a test wrote to them
    // reaches the next one.
    void TearDown() override
    {
        cv_resolution_scale_percent.value = savedPercent;
        cv_recent_files.value = savedRecent;
        ActionTableTest::TearDown();
    }

    // The top modal's message box, or null.
    MessageBox* Question()
    {
        Widget* root = app->gui->GetRoot();
        // Children are walked from the last to the first, so when several boxes are open the one
        // added latest is found. Only direct children of the root are looked at.
        for (int32_t i = root->GetChildCount() - 1; i >= 0; i--)
            if (MessageBox* box = dynamic_cast<MessageBox*>(root->GetChild(i)))
                return box;
        return nullptr;
    }
    // Plays a button press: the result callback runs first, then the box leaves the modal list,
    // then the queue is drained, because closing a map is queued instead of done inside the
    // callback. The box must not be null.
    void Answer(MessageBox* box, int32_t button)
    {
        box->OnResult.Invoke(button);
        app->gui->RemoveModal(box);
        app->DrainMainThreadQueue();
    }
    // The same backward search as Question(), for file dialogs. It returns null when none is open,
    // which the tests check before they use the result.
    FileDialog* Dialog()
    {
        Widget* root = app->gui->GetRoot();
        for (int32_t i = root->GetChildCount() - 1; i >= 0; i--)
            if (FileDialog* dialog = dynamic_cast<FileDialog*>(root->GetChild(i)))
                return dialog;
        return nullptr;
    }
    // A map of its own on the application's caches with two squares.
    RefPtr<EdMap> MakeMap(const char* path)
    {
        // The map gets one square in brush 0, added as a named undo step. It is not put into the
        // application's list; a test that wants it open adds it to app->maps itself.
        RefPtr<EdMap> other = new EdMap(nullptr, nullptr);
        other->filePath = String::StringFromCStr(path);
        other->BeginUndoGroup(String::StringFromCStr("Add poly"));
        other->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
        other->EndUndoGroup();
        // Moves the save point past the step just made, so the map counts as unmodified and
        // closing it raises no question.
        other->MarkSaved();
        return other;
    }
    // Flattens a menu to one string per entry, with "-" for a separator, so that order, separators
    // and texts are all checked in a single comparison.
    std::vector<std::string> Labels(Menu* menu)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < menu->items.Count(); i++) {
            const MenuItem& item = *menu->items[i];
            out.push_back(item.separator ? "-" : item.label.CStr());
        }
        return out;
    }
    std::string Read(const std::string& path) { return TempFolder::ReadText(path); }
    // Takes the length from the stream and not from a terminator, so binary output containing zero
    // bytes is compared in full.
    static std::string Bytes(MemoryStream& stream)
    {
        return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
    }

    TempFolder folder;
    int32_t savedPercent = 0;
    String savedRecent;
};

// The action table ------------------------------------------------------------------------------

TEST_F(EditorDocumentsTest, SelectionPredicatesFollowTheMapAndTheModalDialogs)
{
    EXPECT_FALSE(app->HasSelectionBounds());
    EXPECT_FALSE(app->HasSelectionBox());
    EXPECT_FALSE(app->HasPolySelection());
    AddAndSelect({MakeSquare(0, 0, 0, 1)});
    // Refreshes the bounds by hand after the selection has changed, before the predicates about
    // them are read.
    map->UpdateSelectionBounds();
    EXPECT_TRUE(app->HasSelectionBounds());
    EXPECT_TRUE(app->HasSelectionBox());
    EXPECT_TRUE(app->HasPolySelection());
    EXPECT_FALSE(app->HasVertexSelection());
    // Only the edit mode changes here; the selected square stays. That alone turns the vertex
    // predicate from false to true.
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    EXPECT_TRUE(app->HasVertexSelection());

    // A modal dialog disables all but the selection box.
    MessageBox* box = new MessageBox(kMessageBoxOk);
    app->gui->GetRoot()->AddChild(box, 0.0f, -1);
    app->gui->AddModal(box);
    EXPECT_FALSE(app->HasSelectionBounds());
    EXPECT_FALSE(app->HasPolySelection());
    EXPECT_FALSE(app->HasVertexSelection());
    EXPECT_TRUE(app->HasSelectionBox());
    app->gui->RemoveModal(box);
}

TEST_F(EditorDocumentsTest, UndoIsPossibleWhileAFaceIsDrawn)
{
    EXPECT_FALSE(app->CanUndoEdit());
    // One point of an unfinished face is enough to make undo available, although the map has no
    // undo step yet. The points are cleared again below so that the next check can only pass
    // because of the squares added.
    map->faceBuildPoints.Add(Geom::Vec3{1, 2, 3});
    EXPECT_TRUE(app->CanUndoEdit());
    map->faceBuildPoints.Clear();
    AddSquares(0, 1, 1.0f);
    EXPECT_TRUE(app->CanUndoEdit());
    EXPECT_FALSE(app->CanRedoEdit());
    map->Undo();
    EXPECT_TRUE(app->CanRedoEdit());
}

TEST_F(EditorDocumentsTest, UndoAndRedoLabelsNameTheNextStep)
{
    // Two free-standing actions take the place of the table's own, so the label functions are
    // tested on their own. With no step to name, the text is the bare verb with its trailing
    // space.
    Action undo, redo;
    app->UpdateUndoLabel(&undo);
    EXPECT_STREQ(undo.text.CStr(), "Undo ");
    AddSquares(0, 1, 1.0f);
    app->UpdateUndoLabel(&undo);
    app->UpdateRedoLabel(&redo);
    EXPECT_STREQ(undo.text.CStr(), "Undo Add poly");
    EXPECT_STREQ(undo.tooltip.CStr(), "Undo Add poly");
    EXPECT_STREQ(redo.text.CStr(), "Redo ");
    // Undoing moves the step's name from the undo side to the redo side.
    map->Undo();
    app->UpdateRedoLabel(&redo);
    EXPECT_STREQ(redo.tooltip.CStr(), "Redo Add poly");
}

TEST_F(EditorDocumentsTest, FractionalUiScalesAreThoseOffTheHundreds)
{
    // A scale is fractional when it is not a whole multiple of 100: 200 is not, while 350 leaves
    // 50 over and is.
    struct Case {
        int32_t percent;
        bool fractional;
    } cases[] = {{100, false}, {125, true}, {150, true}, {175, true}, {200, false},
                 {225, true},  {250, true}, {300, false}, {350, true}, {400, false}};
    for (const Case& c : cases) {
        // The variable is written directly, without firing the action, so the check mark has to be
        // derived from its current value.
        cv_resolution_scale_percent.value = c.percent;
        EXPECT_EQ(app->IsUiScaleFractional(), c.fractional) << c.percent;
        char name[16];
        // The doubled percent sign prints a single one, giving for example "125%", which is the
        // name the action is looked up by.
        snprintf(name, sizeof name, "%d%%", c.percent);
        EXPECT_TRUE(Checked(name)) << name;
    }
}

TEST_F(EditorDocumentsTest, FamiliesHaveTheirNamesTextsAndCheckMarks)
{
    // The sizes are powers of two in ascending order, so entry i stands for 2^(i-6) metres: entry
    // 0 is 1/64 m or 1.5625 cm, entry 6 is 1 m and entry 11 is 32 m. The loop below relies on this
    // order.
    const char* grids[] = {"Grid 1.5625cm", "Grid 3.125cm", "Grid 6.25cm", "Grid 12.5cm", "Grid 25cm", "Grid 50cm",
                           "Grid 1m",       "Grid 2m",      "Grid 4m",     "Grid 8m",     "Grid 16m",  "Grid 32m"};
    for (int32_t i = 0; i < 12; i++) {
        ASSERT_NE(Find(grids[i]), nullptr) << grids[i];
        map->gridSize = std::ldexp(1.0f, i - 6);
        // Each size is tested against all twelve actions, which shows that exactly one carries the
        // mark and not merely that the right one does.
        for (int32_t j = 0; j < 12; j++)
            EXPECT_EQ(Checked(grids[j]), i == j) << grids[j];
    }
    // A size set by other means checks nothing unless it is within 1e-6.
    map->gridSize = 0.75f;
    for (const char* grid : grids)
        EXPECT_FALSE(Checked(grid));
    // Floats near 2 are about 2.4e-7 apart, so this sum really is stored as a value slightly above
    // 2 (by about 4.8e-7) and still lies inside the tolerance of 1e-6.
    map->gridSize = 2.0f + 5e-7f;
    EXPECT_TRUE(Checked("Grid 2m"));

    map->settings.maxSlope = 67.5f;
    EXPECT_TRUE(Checked("Slope 67.5 deg"));
    EXPECT_FALSE(Checked("Slope 45.0 deg"));
    EXPECT_NE(Find("Slope 22.5 deg"), nullptr);
    EXPECT_NE(Find("Slope 89.5 deg"), nullptr);

    // These actions are found by a name that carries the number, while the text shown to the user
    // differs: -1 reads "all".
    EXPECT_STREQ(Find("mover_keyframe_-1")->text.CStr(), "all");
    EXPECT_STREQ(Find("mover_keyframe_9")->text.CStr(), "keyframe 9");
    map->settings.shownMoverKeyframe = 3;
    EXPECT_TRUE(Checked("mover_keyframe_3"));
    EXPECT_FALSE(Checked("mover_keyframe_-1"));

    // The check marks follow the current map.
    RefPtr<EdMap> other = MakeMap("b.xmap");
    // The second map differs from the first in both grid size and shown keyframe, so marks left
    // over from the first map would be noticed after the switch.
    other->gridSize = 32.0f;
    app->maps.Add(other);
    app->SwitchToMap(other.Get());
    EXPECT_TRUE(Checked("Grid 32m"));
    EXPECT_FALSE(Checked("mover_keyframe_3"));
}

TEST_F(EditorDocumentsTest, FileRowsHaveTheirShortcutsAndSaveClipboardNeedsAClipboard)
{
    EXPECT_STREQ(Find("Open map")->shortcut.CStr(), "Ctrl+O");
    EXPECT_STREQ(Find("Save map")->shortcut.CStr(), "Ctrl+S");
    EXPECT_STREQ(Find("Import wavefront obj")->shortcut.CStr(), "Ctrl+I");
    EXPECT_STREQ(Find("Close map")->text.CStr(), "Close map");
    // The action itself has no text here, unlike "Close map". The words seen in the File menu are
    // the label of the menu item, which is stored separately.
    EXPECT_STREQ(Find("Open map")->text.CStr(), "");
    EXPECT_FALSE(Enabled("Save clipboard"));
    // An empty map is enough: the action depends on there being a clipboard map, not on what it
    // holds.
    app->clipboardMap = new EdMap(nullptr, nullptr);
    EXPECT_TRUE(Enabled("Save clipboard"));

    EXPECT_TRUE(Fire("Open map"));
    FileDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "Open map:");
    EXPECT_EQ(dialog->mode, int32_t(FileDialog::kModeMustExist));
    EXPECT_EQ(dialog->rect.x, 200);
    EXPECT_EQ(dialog->rect.width, 400);
}

TEST_F(EditorDocumentsTest, ImportDialogsUseTheirFiltersAndTitles)
{
    // Each row pairs an action with the title of its dialog and the number of filter patterns
    // offered. The font import is the one with two.
    struct Case {
        const char* action;
        const char* title;
        int32_t filters;
    } cases[] = {{"Import font", "Import TTF:", 2},
                 {"Import audio", "Import wav:", 1},
                 {"Import texture", "Import png:", 1},
                 {"Import wavefront obj", "Import obj:", 1}};
    for (const Case& c : cases) {
        EXPECT_TRUE(Fire(c.action));
        FileDialog* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(dialog->titleBar->title.CStr(), c.title);
        EXPECT_EQ(dialog->mode, int32_t(FileDialog::kModeMustExist));
        EXPECT_EQ(dialog->filterPatterns.Count(), c.filters) << c.action;
        // The dialog is taken down before the next round, so each action starts without the
        // previous one's dialog open.
        app->gui->RemoveModal(dialog);
    }
}

TEST_F(EditorDocumentsTest, LogKeyboardStateWithNothingHeldLogsNothing)
{
    // Must exist before the action fires, since it is what gathers the lines that are counted
    // afterwards.
    LogLines log;
    EXPECT_TRUE(Fire("Log keyboard state"));
    EXPECT_EQ(log.Count("key down"), 0);
}

// Menus ---------------------------------------------------------------------------------------

TEST_F(EditorDocumentsTest, MenuBarHasItsMenusAndEntries)
{
    // The titles are compared as one ordered list, because the checks below reach single menus by
    // their index: 0 is File, 3 is View and 7 is Patch.
    std::vector<std::string> titles;
    for (int32_t i = 0; i < app->menuBar->menus.Count(); i++)
        titles.push_back(app->menuBar->menus[i].label.CStr());
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "UI Scale", "View", "Grid", "Modify", "Mode", "Patch",
                                                "Build", "Reload", "Tools", "Debug", "Window", "Help"}));
    Menu* file = app->menuBar->menus[0].menu.Get();
    EXPECT_EQ(Labels(file), (std::vector<std::string>{"New file", "-", "New map", "Open map", "Save map",
                                                      "Save map as", "-", "Close map", "-",
                                                      "Load clipboard (prefab)", "Save clipboard (prefab)", "-",
                                                      "Recent maps", "-", "Exit"}));
    // Entry 10 in the list above is "Save clipboard (prefab)". Its label is longer than the name
    // of the action it fires, so the two are checked separately.
    EXPECT_STREQ(file->items[10]->actionName.CStr(), "Save clipboard");
    // With the list emptied by the fixture, the submenu shows a placeholder entry instead of
    // having none.
    EXPECT_EQ(Labels(app->recentMapsMenu), (std::vector<std::string>{"*none*"}));

    // The rows of this table resolve; the rest come with their groups.
    for (const char* name : {"New map", "Open map", "Save map", "Save map as", "Load clipboard", "Save clipboard",
                             "Exit", "Close all maps", "Keyboard shortcuts", "About", "Log keyboard state"})
        EXPECT_NE(Find(name), nullptr) << name;

    Menu* patch = app->menuBar->menus[7].menu.Get();
    EXPECT_STREQ(patch->items[2]->label.CStr(), "Patch 3x3 (from quads)");
    EXPECT_STREQ(patch->items[2]->actionName.CStr(), "Patch 3x3 quads");
    Menu* smooth = patch->items[8]->submenu.Get();
    ASSERT_NE(smooth, nullptr);
    EXPECT_STREQ(smooth->items[0]->actionName.CStr(), "Smooth cylinder patch");
    Menu* view = app->menuBar->menus[3].menu.Get();
    // The keyframe submenu is the last entry of View. Its eleven items are -1, shown as "all",
    // followed by keyframes 0 to 9.
    Menu* keyframes = view->items[view->items.Count() - 1]->submenu.Get();
    ASSERT_NE(keyframes, nullptr);
    EXPECT_EQ(keyframes->items.Count(), 11);
    EXPECT_STREQ(keyframes->items[0]->actionName.CStr(), "mover_keyframe_-1");
}

TEST_F(EditorDocumentsTest, RecentMapsKeepOneEntryPerPathMostRecentFirstAndAtMost24)
{
    // Thirty paths go into a list that holds 24, so m0 to m5 fall out and m29 to m6 remain, newest
    // first.
    for (int32_t i = 0; i < 30; i++) {
        char path[32];
        snprintf(path, sizeof path, "/maps/m%d.xmap", i);
        app->AddRecentMap(String::StringFromCStr(path));
    }
    // m10 is still in the list, so it moves to the front and nothing is dropped: m10, then m29
    // down to m11, then m9 down to m6, again 24 entries. Were it added as a second entry, m6 would
    // have been pushed out of the last place.
    app->AddRecentMap(String::StringFromCStr("/maps/m10.xmap"));
    std::vector<std::string> labels = Labels(app->recentMapsMenu);
    ASSERT_EQ(labels.size(), 24u);
    EXPECT_EQ(labels[0], "m10.xmap");
    EXPECT_EQ(labels[1], "m29.xmap");
    EXPECT_EQ(labels[23], "m6.xmap");
    // Adding a path also starts the countdown to saving the configuration.
    EXPECT_GT(app->configSaveCountdown, 0.0f);

    // The code-0 separators survive the user configuration file.
    String saved = cv_recent_files.value;
    ASSERT_TRUE(CVarManager::Get()->SaveConfig(String::StringFromCStr(EditorApp::kUserConfigFile), 1));
    // Emptied between saving and loading, so the value compared below can only have come from the
    // file.
    cv_recent_files.value = String();
    ASSERT_TRUE(CVarManager::Get()->LoadConfig(String::StringFromCStr(EditorApp::kUserConfigFile)));
    // Length and Equals are used because the value contains zero characters; a comparison of C
    // strings would stop at the first separator and see only one path.
    EXPECT_EQ(cv_recent_files.value.Length(), saved.Length());
    EXPECT_TRUE(cv_recent_files.value.Equals(saved));
    app->RebuildRecentMapsMenu();
    EXPECT_EQ(Labels(app->recentMapsMenu), labels);

    // A recent path that no longer exists logs the open failure only.
    LogLines log;
    // Calls the entry's handler directly, as a click would. The first entry is m10, whose file
    // does not exist, so the current map has to stay as it was.
    app->recentMapsMenu->items[0]->OnSelect.Invoke(app->recentMapsMenu);
    EXPECT_EQ(log.Count("OpenMapFrom: failed to open /maps/m10.xmap"), 1);
    EXPECT_EQ(app->currentMap.Get(), map.Get());
}

// Open maps ---------------------------------------------------------------------------------------

TEST_F(EditorDocumentsTest, WindowMenuListsTheOpenMapsAndSwitchesBetweenThem)
{
    // The working directory belongs to the whole process, so the old one is remembered here and
    // put back at the end of the test. getcwd returns null if the path does not fit the buffer,
    // and the test then stops.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.Path("").c_str()), 0);
    map->filePath = folder.PathString("a.xmap");
    RefPtr<EdMap> other = MakeMap("*new7");
    other->settings.cameraPosition = {5, 6, 7};
    app->maps.Add(other);
    app->ShowCurrentMap();
    // Maps start at entry 2, after "Close map" and a separator. The current one has "=> " in front
    // and the others three spaces, which keeps the names aligned.
    EXPECT_EQ(Labels(app->windowMenu), (std::vector<std::string>{"Close map", "-", "=> a.xmap", "   *new7"}));

    // Both maps are given a selection, so the checks after the switch show that the map left and
    // the map entered are both cleared.
    AddAndSelect({MakeSquare(0, 0, 0, 1)});
    other->SelectPoly(0, 0, false);
    app->windowMenu->items[3]->OnSelect.Invoke(app->windowMenu);
    EXPECT_EQ(app->currentMap.Get(), other.Get());
    EXPECT_EQ(map->selection.Count(), 0);
    EXPECT_EQ(other->selection.Count(), 0);
    // a.xmap has unsaved polygons: it keeps its mark.
    EXPECT_EQ(Labels(app->windowMenu)[2], "   a.xmap*");
    // The leading star belongs to the name of a map without a file, while a trailing star marks
    // unsaved changes. This map was marked as saved, so it has only the first.
    EXPECT_EQ(Labels(app->windowMenu)[3], "=> *new7");
    ASSERT_EQ(chdir(here), 0);
}

// The first map of a run has no path: its line names it as its title does
// and still switches to it.
TEST_F(EditorDocumentsTest, WindowMenuNamesTheFirstMapBeforeItHasAPath)
{
    map->filePath = String();
    RefPtr<EdMap> other = MakeMap("*new1");
    app->maps.Add(other);
    // Made current by plain assignment, without SwitchToMap; ShowCurrentMap then rebuilds the
    // menu. The switch itself is tested further down through the menu entry.
    app->currentMap = other;
    app->ShowCurrentMap();
    EXPECT_EQ(Labels(app->windowMenu), (std::vector<std::string>{"Close map", "-", "   *new", "=> *new1"}));
    app->windowMenu->items[2]->OnSelect.Invoke(app->windowMenu);
    EXPECT_EQ(app->currentMap.Get(), map.Get());
}

TEST_F(EditorDocumentsTest, SamePathTwiceSwitchesToTheFirst)
{
    RefPtr<EdMap> first = MakeMap("/x/same.xmap");
    RefPtr<EdMap> second = MakeMap("/x/same.xmap");
    app->maps.Add(first);
    app->maps.Add(second);
    app->ShowCurrentMap();
    // Two fixed entries, then the fixture's map and the two that share a path, which makes entry 4
    // the second of the pair.
    ASSERT_EQ(app->windowMenu->items.Count(), 5);
    // The entry finds its map by path, so choosing the second one arrives at the first map in the
    // list with that path.
    app->windowMenu->items[4]->OnSelect.Invoke(app->windowMenu);
    EXPECT_EQ(app->currentMap.Get(), first.Get());
}

TEST_F(EditorDocumentsTest, UndoChangesReachTheLabelThroughTheMainThreadQueue)
{
    Label label;
    // The app keeps only a pointer to this label on the stack, so the pointer is reset to null at
    // the end, before the label is destroyed.
    app->mapNameLabel = &label;
    app->SetMapPath(String::StringFromCStr("/maps/room.xmap"));
    EXPECT_STREQ(label.text.CStr(), "room.xmap");
    EXPECT_STREQ(label.tooltip.CStr(), "/maps/room.xmap");
    // The edit alone leaves the label as it was; the star appears only once the queue is drained.
    // Undoing returns the map to its save point, and after another drain the star is gone.
    AddSquares(0, 1, 1.0f);
    EXPECT_STREQ(label.text.CStr(), "room.xmap");
    app->DrainMainThreadQueue();
    EXPECT_STREQ(label.text.CStr(), "room.xmap*");
    map->Undo();
    app->DrainMainThreadQueue();
    EXPECT_STREQ(label.text.CStr(), "room.xmap");
    app->mapNameLabel = nullptr;
}

// New, open, reopen and save ------------------------------------------------------------------------

TEST_F(EditorDocumentsTest, NewMapsCountForTheWholeRun)
{
    // The counter is static and other tests may have advanced it, so the expected names are
    // computed from its value at this point. With 4 here, the two maps are "*new5" and "*new6":
    // closing the first does not free its number.
    uint32_t before = EditorApp::newMapCounter;
    app->NewMap();
    // Copied into a string of its own, because the map is closed before the name is compared.
    std::string first = app->currentMap->filePath.CStr();
    app->CloseMap();
    app->DrainMainThreadQueue();
    app->NewMap();
    EXPECT_EQ(first, "*new" + std::to_string(before + 1));
    EXPECT_EQ(std::string(app->currentMap->filePath.CStr()), "*new" + std::to_string(before + 2));

    // Saving a map without a file asks for a name instead.
    EXPECT_TRUE(Fire("Save map"));
    FileDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "Save map as:");
    EXPECT_EQ(dialog->filterPatterns.Count(), 8);
}

TEST_F(EditorDocumentsTest, SaveReopenAndSaveAgainGiveTheSameBytes)
{
    AddSquares(0, 3, 2.0f);
    std::string path = folder.Path("room.xmap");
    // The last argument is the compression level for compiled maps. An .xmap is written in the
    // editable format, whose bytes match a plain Save.
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    EXPECT_TRUE(map->IsAtSavePoint());
    EXPECT_STREQ(map->filePath.CStr(), path.c_str());
    std::string first = Read(path);
    // Saving the same map straight to memory gives the expected content, so the test needs no
    // reference file.
    MemoryStream direct;
    ASSERT_TRUE(map->Save(&direct));
    EXPECT_EQ(first, Bytes(direct));

    // The file is loaded as a second map even though the first is still open under the same path.
    app->OpenMapFrom(String::StringFromCStr(path.c_str()), true);
    ASSERT_NE(app->currentMap.Get(), map.Get());
    EXPECT_EQ(app->maps.Count(), 2);
    std::string again = folder.Path("again.xmap");
    // The reloaded copy is saved under another name. Equal bytes show that loading and saving lose
    // nothing, and the copy's new path leaves the first map as the only one called room.xmap,
    // which the reopen below depends on.
    ASSERT_TRUE(app->SaveMapAs(app->currentMap.Get(), String::StringFromCStr(again.c_str()), 9));
    EXPECT_EQ(Read(again), first);
    // The latest path comes first, and room.xmap appears once although it was both saved and
    // opened.
    EXPECT_EQ(Labels(app->recentMapsMenu), (std::vector<std::string>{"again.xmap", "room.xmap"}));

    // Reopening an unmodified open map only switches to it.
    app->ReopenMap(String::StringFromCStr(path.c_str()));
    EXPECT_EQ(app->currentMap.Get(), map.Get());
    EXPECT_EQ(Question(), nullptr);

    // A new map joins the open maps.
    app->NewMap();
    EXPECT_EQ(app->maps.Count(), 3);
    EXPECT_EQ(Labels(app->windowMenu).size(), 5u);
}

// Temporaries that an earlier save cut short are removed by the next save of
// the same map; other files beside it stay.
TEST_F(EditorDocumentsTest, SavingRemovesTheTemporariesOfAnInterruptedSave)
{
    AddSquares(0, 3, 2.0f);
    std::string path = folder.Path("room.xmap");
    // Only names made of the map's own file name, the "_#temp_" part and a number count as its
    // leftovers. The one ending in x and the one of another map must survive.
    for (const char* name : {"room.xmap_#temp_0", "room.xmap_#temp_7", "room.xmap_#temp_x", "other.xmap_#temp_0"})
        ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), "cut short"));
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("room.xmap_#temp_0")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("room.xmap_#temp_7")));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("room.xmap_#temp_x")));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("other.xmap_#temp_0")));
    // Comparing the whole file shows that the clean-up did not disturb the save itself.
    MemoryStream direct;
    ASSERT_TRUE(map->Save(&direct));
    EXPECT_EQ(Read(path), Bytes(direct));
}

// A save that cannot be written (a file-size limit stands in for a full
// disk; a missing folder for a place that cannot hold the file) keeps the
// old file, leaves no temporary file and says so in a message box that
// names the file and the reason.
TEST_F(EditorDocumentsTest, AFailedSaveKeepsTheOldFileAndShowsWhy)
{
    AddSquares(0, 3, 2.0f);
    std::string path = folder.Path("room.xmap");
    ASSERT_TRUE(TempFolder::WriteText(path, "the old map"));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 64;
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with EFBIG, which the save can report.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved_ok = app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9);
    // The limit is lifted before any check runs, since it applies to every file the process
    // writes, not just the map.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(Read(path), "the old map");
    EXPECT_FALSE(std::filesystem::exists(path + "_#temp_0"));
    MessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    // Copied out of the label, because the box is removed when it is answered.
    std::string text = box->textLabel->text.CStr();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(strerror(EFBIG)), std::string::npos) << text;
    Answer(box, kMessageBoxOk);

    // The folder "missing" is never created, so this save fails with ENOENT, a different reason
    // from the size limit above.
    std::string nowhere = folder.Path("missing/room.xmap");
    EXPECT_FALSE(app->SaveMapAs(map.Get(), String::StringFromCStr(nowhere.c_str()), 9));
    box = Question();
    ASSERT_NE(box, nullptr);
    text = box->textLabel->text.CStr();
    EXPECT_NE(text.find(nowhere), std::string::npos) << text;
    EXPECT_NE(text.find(strerror(ENOENT)), std::string::npos) << text;
    Answer(box, kMessageBoxOk);
}

TEST_F(EditorDocumentsTest, ReopeningAModifiedMapAsksAndNoKeepsTheEdits)
{
    std::string path = folder.Path("room.xmap");
    // The map is saved while empty and edited only afterwards, so the file holds no polygons. The
    // counts below tell the two answers apart: 2 means the edits were kept, 0 that the file was
    // read again.
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    AddSquares(0, 2, 2.0f);
    app->ReopenMap(String::StringFromCStr(path.c_str()));
    MessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->textLabel->text.CStr(), "You have unsaved changes. Really reopen?");
    Answer(box, kMessageBoxNo);
    EXPECT_EQ(map->Brush(0).polys.Count(), 2);

    app->ReopenMap(String::StringFromCStr(path.c_str()));
    Answer(Question(), kMessageBoxYes);
    // The reload happens in the same map object, so pointers to it stay valid and only its content
    // is replaced.
    EXPECT_EQ(app->currentMap.Get(), map.Get());
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_TRUE(map->IsAtSavePoint());
}

TEST_F(EditorDocumentsTest, FailedReloadDropsTheMapAndANewOneBecomesCurrent)
{
    std::string path = folder.Path("room.xmap");
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    // The edit is needed for the question to appear at all; an unmodified open map would merely be
    // switched to.
    AddSquares(0, 1, 2.0f);
    // The file is spoiled behind the editor's back, so the reload agreed to below has nothing it
    // can read.
    ASSERT_TRUE(TempFolder::WriteText(path, "not a map"));
    LogLines log;
    app->ReopenMap(String::StringFromCStr(path.c_str()));
    Answer(Question(), kMessageBoxYes);
    EXPECT_EQ(log.Count("EdMap::Load failed"), 1);
    ASSERT_EQ(app->maps.Count(), 1);
    EXPECT_NE(app->maps[0].Get(), map.Get());
    EXPECT_EQ(app->currentMap.Get(), app->maps[0].Get());
    // A name beginning with a star is that of a new map without a file. It takes the place of the
    // dropped one, so there is still a current map.
    EXPECT_EQ(app->currentMap->filePath.CStr()[0], '*');
    EXPECT_EQ(Labels(app->windowMenu).size(), 3u);
}

TEST_F(EditorDocumentsTest, ExportsAreTheirWritersBytesChosenByExactExtension)
{
    AddSquares(0, 3, 2.0f);
    // Each row names a file and the writer that should have produced it. The OBJ arguments have to
    // equal those SaveMapAs passes, or the bytes would differ. "m.OBJ" does not match the
    // lower-case extension and therefore gets the editable format.
    struct Case {
        const char* name;
        std::function<bool(MemoryStream&)> write;
    } cases[] = {
        {"m.prev", [this](MemoryStream& s) { return map->ExportPreview(s); }},
        {"m.t3d", [this](MemoryStream& s) { return map->ExportT3d(s); }},
        {"m.nobj", [this](MemoryStream& s) { return map->ExportObj(s, true, 1.0f, 33, 0.0f); }},
        {"m.OBJ", [this](MemoryStream& s) { return map->Save(&s); }},
        {"m.pfab", [this](MemoryStream& s) { return map->Save(&s); }},
    };
    for (const Case& c : cases) {
        std::string path = folder.Path(c.name);
        ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9)) << c.name;
        MemoryStream direct;
        ASSERT_TRUE(c.write(direct));
        EXPECT_EQ(Read(path), Bytes(direct)) << c.name;
    }
    // Only the editable formats enter the recent maps.
    EXPECT_EQ(Labels(app->recentMapsMenu), (std::vector<std::string>{"m.pfab", "m.OBJ"}));
}

TEST_F(EditorDocumentsTest, ObjExportNamesItsMaterialLibraryWrittenBeside)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    // Four squares use three materials, with stone repeated, so a library that listed one entry
    // per polygon would show up as a duplicate.
    const char* materials[] = {"stone", "wood", "stone", "metal"};
    for (int32_t i = 0; i < 4; i++) {
        EdPoly poly = MakeSquare(float(i) * 2.0f, 0, 0, 1);
        poly.materialIndex = map->FindOrAddMaterial(String::StringFromCStr(materials[i]));
        map->AddPoly(0, poly, false);
    }
    map->EndUndoGroup();
    std::string path = folder.Path("level.obj");
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    MemoryStream direct;
    ASSERT_TRUE(map->ExportObj(direct, false, 1.0f, 33, 0.0f));
    // The file is the writer's output with one line in front that names the library by its file
    // name alone, which keeps the pair usable when both are moved together.
    EXPECT_EQ(Read(path), "mtllib level.mtl\n" + Bytes(direct));
    // An export is not a save: the map still counts as modified, because the editable content has
    // not been stored.
    EXPECT_FALSE(map->IsAtSavePoint());

    // Python reads both files: every "usemtl" of the OBJ is defined in the
    // library, which lists the names in the order of first use.
    std::string script = folder.Path("check.py");
    // The script takes the path of the OBJ and finds the library through its first line. A failed
    // assert gives a non-zero exit status, and the printed names go back to the test.
    ASSERT_TRUE(TempFolder::WriteText(script, R"(import sys, os
obj, = sys.argv[1:]
lines = open(obj).read().splitlines()
assert lines[0].startswith('mtllib '), lines[0]
lib = os.path.join(os.path.dirname(obj), lines[0].split(' ', 1)[1])
used = [l.split(' ', 1)[1] for l in lines if l.startswith('usemtl ')]
names, current = [], None
for l in open(lib).read().splitlines():
    if l.startswith('newmtl '):
        current = l.split(' ', 1)[1]; names.append(current)
    elif l.startswith('map_Kd '):
        assert l == 'map_Kd %s.png' % current, l
print(' '.join(names))
assert set(used) <= set(names), (used, names)
)"));
    // PYTHON3 is a macro with the interpreter's path, supplied from outside this code.
    std::string command = std::string(PYTHON3) + " " + script + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char output[256] = {};
    size_t got = fread(output, 1, sizeof output - 1, pipe);
    // pclose waits for the script and returns its status, so 0 means that every assert in it held.
    EXPECT_EQ(pclose(pipe), 0);
    // The world box's polys, in the brush after, carry no material name and
    // get no library entry.
    EXPECT_EQ(std::string(output, got), "stone wood metal\n");

    // An independent reader follows the "mtllib" line to the library. It
    // reads without post-processing, which would merge materials that differ
    // only by name.
    std::string info = "assimp info " + path + " -r 2>&1";
    pipe = popen(info.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[4096];
    // Reads until the end of the output, because the report may be longer than one buffer and the
    // program could block on a full pipe.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        report.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << report;
    for (const char* name : {"'stone'", "'wood'", "'metal'"})
        EXPECT_NE(report.find(name), std::string::npos) << name << report;
}

TEST_F(EditorDocumentsTest, SaveAsDialogPicksTheCompressionByFilterAndTheFormatByName)
{
    AddSquares(0, 3, 2.0f);
    AddBrushesUpTo(2);
    // In the first two rows the filter decides the level of a compiled map: 3 gives 11 and 2 gives
    // 9. In the last one the typed .xmap extension wins, although the filter is the one for level
    // 11.
    struct Case {
        int32_t filter;
        const char* name;
        int32_t level;  // -1: the editable format
    } cases[] = {{3, "ultra.cmap", 11}, {2, "plain.cmap", 9}, {3, "typed.xmap", -1}};
    for (const Case& c : cases) {
        EXPECT_TRUE(Fire("Save map as"));
        FileDialog* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        dialog->filterBox->list->SetSelected(c.filter, true);
        ASSERT_EQ(dialog->GetFilterIndex(), c.filter);
        std::string path = folder.Path(c.name);
        // The chosen files are set directly and OK is invoked by hand, so nothing has to be typed
        // or clicked in the dialog.
        dialog->selection.Clear();
        dialog->selection.Add(String::StringFromCStr(path.c_str()));
        dialog->OnOk.Invoke(dialog);
        app->gui->RemoveModal(dialog);
        MemoryStream direct;
        if (c.level < 0)
            ASSERT_TRUE(map->Save(&direct));
        else
            ASSERT_TRUE(map->ExportCompiledMap(&direct, uint8_t(c.level)));
        EXPECT_EQ(Read(path), Bytes(direct)) << c.name;
    }
    // The two levels give different files, so the filter's choice shows.
    EXPECT_NE(Read(folder.Path("ultra.cmap")), Read(folder.Path("plain.cmap")));
    // The map takes the path of the last case, the only one in the editable format.
    EXPECT_STREQ(map->filePath.CStr(), folder.Path("typed.xmap").c_str());
}

TEST_F(EditorDocumentsTest, CompiledPrefabRebuildsTheBspOfTheMapWritten)
{
    // This map is never added to the open maps, so it differs from the current one. Both have a
    // rebuild pending, and only the flag of the map being written may be cleared.
    RefPtr<EdMap> prefab = MakeMap("");
    prefab->settings.bspRebuildPending = true;
    map->settings.bspRebuildPending = true;
    std::string path = folder.Path("prefab.cmap");
    ASSERT_TRUE(app->SaveMapAs(prefab.Get(), String::StringFromCStr(path.c_str()), 9));
    EXPECT_FALSE(prefab->settings.bspRebuildPending);
    EXPECT_TRUE(map->settings.bspRebuildPending);
    // Exported after the save, when the rebuild is already done, so both outputs come from the
    // same tree.
    MemoryStream direct;
    ASSERT_TRUE(prefab->ExportCompiledMap(&direct, 9));
    EXPECT_EQ(Read(path), Bytes(direct));
}

TEST_F(EditorDocumentsTest, FailedSavesKeepTheOldFileAndTheMapModified)
{
    AddSquares(0, 2, 2.0f);
    std::string path = folder.Path("room.xmap");
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    std::string old = Read(path);
    // Forty more squares make the map clearly larger than the file already on disk, whose size
    // becomes the limit below. Writing starts normally and fails before the end.
    AddSquares(0, 40, 2.0f);
    // Created after the first, successful save, so the count of "saved in" further down covers
    // only the failing attempts.
    LogLines log;

    // A file-size limit below the new map: the write fails part way.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = rlim_t(old.size());
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool saved1 = app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved1);
    EXPECT_EQ(log.Count("EdMap::Save failed"), 1);

    // A folder that cannot be written.
    if (geteuid() != 0) {
        // Without write permission on the folder no new file can be created in it. The superuser
        // is not held back by this, which is why the step is skipped for root.
        ASSERT_EQ(chmod(folder.Path("").c_str(), 0555), 0);
        EXPECT_FALSE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
        // Permission is restored before the checks, so the folder can be written to again whatever
        // they find.
        chmod(folder.Path("").c_str(), 0755);
        EXPECT_EQ(log.Count("SaveMapAs: failed to create"), 1);
    }
    EXPECT_EQ(Read(path), old);
    EXPECT_FALSE(map->IsAtSavePoint());
    EXPECT_EQ(log.Count("saved in"), 0);
    // The listing holds just the map, which shows that neither failed attempt left a temporary
    // file behind.
    EXPECT_EQ(TempFolder::Names(folder.path), "room.xmap");
    // Quitting still asks.
    EXPECT_TRUE(app->HasUnsavedChanges());
}

TEST_F(EditorDocumentsTest, ClipboardLoadsPastesAndSavesAsAPrefab)
{
    std::string path = folder.Path("piece.pfab");
    RefPtr<EdMap> piece = MakeMap("");
    ASSERT_TRUE(app->SaveMapAs(piece.Get(), String::StringFromCStr(path.c_str()), 9));
    app->LoadClipboardFrom(String::StringFromCStr(path.c_str()));
    ASSERT_NE(app->clipboardMap.Get(), nullptr);
    app->Paste();
    // The pasted polygon is the one square MakeMap put into the prefab, and the paste is a single
    // undo step with its own name.
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Paste");

    LogLines log;
    // The two failures differ: a file that cannot be opened leaves the old clipboard in place,
    // while one that opens but cannot be read leaves none, which disables the save action again.
    app->LoadClipboardFrom(folder.PathString("missing.pfab"));
    EXPECT_EQ(log.Count("LoadClipboardFrom: failed to open"), 1);
    EXPECT_NE(app->clipboardMap.Get(), nullptr);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("bad.pfab"), "junk"));
    app->LoadClipboardFrom(folder.PathString("bad.pfab"));
    EXPECT_EQ(app->clipboardMap.Get(), nullptr);
    EXPECT_FALSE(Enabled("Save clipboard"));
}

// Closing -----------------------------------------------------------------------------------------

TEST_F(EditorDocumentsTest, ClosingPicksTheNextMapByItsPlaceInTheList)
{
    // The list is the fixture's map, b, c, with b current. Closing b goes to the one before it,
    // the fixture's map; closing that, now first in the list, goes on to c; closing c leaves
    // nothing, so a new map is made.
    RefPtr<EdMap> b = MakeMap("b.xmap");
    RefPtr<EdMap> c = MakeMap("c.xmap");
    app->maps.Add(b);
    app->maps.Add(c);
    app->SwitchToMap(b.Get());
    EXPECT_TRUE(Fire("Close map"));
    EXPECT_EQ(app->currentMap.Get(), b.Get());  // deferred to the queue
    app->DrainMainThreadQueue();
    EXPECT_EQ(app->currentMap.Get(), map.Get());
    EXPECT_TRUE(Fire("Close map"));
    app->DrainMainThreadQueue();
    EXPECT_EQ(app->currentMap.Get(), c.Get());
    ASSERT_EQ(app->maps.Count(), 1);
    EXPECT_TRUE(Fire("Close map"));
    app->DrainMainThreadQueue();
    ASSERT_EQ(app->maps.Count(), 1);
    EXPECT_EQ(app->currentMap->filePath.CStr()[0], '*');
}

TEST_F(EditorDocumentsTest, ClosingAsksOnlyAboutMapsItWouldDrop)
{
    // This map is unmodified and the current one is not. Closing the others drops only b, so no
    // question is due even though there are unsaved changes in the map that stays.
    RefPtr<EdMap> b = MakeMap("b.xmap");
    app->maps.Add(b);
    AddSquares(0, 1, 1.0f);  // the current map is modified
    EXPECT_TRUE(Fire("Close all other maps"));
    EXPECT_EQ(Question(), nullptr);
    app->DrainMainThreadQueue();
    ASSERT_EQ(app->maps.Count(), 1);
    EXPECT_EQ(app->maps[0].Get(), map.Get());

    EXPECT_TRUE(Fire("Close map"));
    MessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->textLabel->text.CStr(), "You have unsaved changes. Really close?");
    Answer(box, kMessageBoxNo);
    EXPECT_EQ(app->currentMap.Get(), map.Get());

    EXPECT_TRUE(Fire("Close all maps"));
    // Yes lets all maps go, including the modified one, and Answer drains the queue so the closing
    // has happened by the next line. One fresh, unmodified map remains.
    Answer(Question(), kMessageBoxYes);
    ASSERT_EQ(app->maps.Count(), 1);
    EXPECT_NE(app->currentMap.Get(), map.Get());
    EXPECT_TRUE(app->currentMap->IsAtSavePoint());
}

}  // namespace
