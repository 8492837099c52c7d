// The finished action table as one list: every row the editor documents is
// registered once under its name, no other name is, every shortcut parses
// and no two rows share a key combination; the menu bar and the toolbar
// only name registered rows.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/ActionTableFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Gui/ToolButton.h"
#include "Zembra2/app/ToolbarRow.h"

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every row of the table by group: files and help, edit and selection,
// views and display (with the four generated families), edit modes and
// CSG, polygon operations, builds, reloads and play.
std::vector<std::string> DocumentedRows()
{
    // The names are the lookup keys, so they must match the registered ones letter for letter,
    // including units and brackets. A row added to the editor has to be added here too, or the
    // tests below report it as undocumented.
    std::vector<std::string> rows = {
        "New map", "Open map", "Save map", "Save map as", "Save clipboard", "Load clipboard", "Close map",
        "Close all maps", "Close all other maps", "New script", "New material def", "New model def", "New sound def",
        "New particle def", "New vertex shader", "New fragment shader", "Exit", "Import font", "Import audio",
        "Import texture", "Import wavefront obj", "Check map for errors", "Log keyboard state", "Keyboard shortcuts",
        "Modding", "About",

        "Undo", "Redo", "Copy", "Paste", "Paste to camera", "Duplicate", "Duplicate polys",
        "Duplicate polys within brush", "Delete selection", "Delete polys only", "Assign polys to brush",
        "Change actor class", "Hide selection", "Hide unselected", "Unhide all", "Select all",
        "Select matching class actors", "Select matching tag actors", "Select matching CSG brush type",
        "Select matching brush polys", "Select connected polys", "Select connected polys with similar slope",
        "Select connected polys with same material", "Select connected polys with same item",
        "Select polys with same material", "Select selbox-inside polys", "Center on selection",

        "4-view layout", "Maximize 3D view", "Maximize Top view", "Maximize Front view", "Maximize Side view",
        "Material browser", "Model browser", "Particle browser", "Sound browser", "Reverb browser", "Polygon flags",
        "Map info", "Console", "Redraw each frame", "Enable lighting", "Show navmesh", "Show zones", "Portal debug",
        "Zone portal debug", "Show wireframe", "Show backfaces", "Show CSG brushes", "Show CSG brushes in top view",
        "Show models in 2d views", "Show generated autolighthint polys", "Slope 22.5 deg", "Slope 45.0 deg",
        "Slope 67.5 deg", "Slope 89.5 deg", "Grid 1.5625cm", "Grid 3.125cm", "Grid 6.25cm", "Grid 12.5cm",
        "Grid 25cm", "Grid 50cm", "Grid 1m", "Grid 2m", "Grid 4m", "Grid 8m", "Grid 16m", "Grid 32m", "Smaller grid",
        "Larger grid", "100%", "125%", "150%", "175%", "200%", "225%", "250%", "300%", "350%", "400%",
        "ui_scale_sharpen",

        "Brush mode", "Room extrude mode", "Create faces", "Edit faces", "Edit vertices", "Clip manifold",
        "Force keep selection after CSG", "CSG Add Brush", "CSG Subtract Brush", "CSG Add Semisolid Brush",
        "CSG Add Nonsolid Brush", "CSG Intersect", "CSG Deintersect", "CSG Add Mover Brush",

        "Flip X", "Flip Y", "Flip Z", "Swap XY", "Swap XZ", "Swap YZ", "Snap to grid", "Convex hull",
        "Convex hull chain", "Oriented box", "Curve 3x1", "Patch 3x3", "Patch 3x3 quads", "Patch 5x5", "Patch 7x7",
        "Cylinder patch", "Bevel patch", "End cap patch", "Smooth cylinder patch", "Cap patch", "Transpose patch",
        "Subdivide X", "Subdivide Y", "Subdivide", "Bake into polys", "Bake curve into waypoints",
        "Triangulate selection", "Tesselate selection", "Split edges", "Split polys at vertices", "Flip normals",
        "Extrude", "Extrude capped", "Merge convex polygons", "Group/ungroup polygons", "Weld vertices",
        "Weld vertices (last selected)", "Sew polys/patches",

        "Reduce CPU workload", "JIT Plugin scripts", "Rebuild CSG world (clears undo)", "Rebuild Navmesh",
        "Cleanup geometry", "Portalize only (realtime PVS)", "Full rebuild PVS (release)",
        "Fast rebuild everything + realtime PVS", "Full rebuild everything + PVS (release)", "Rebuild lighting",
        "Fast rebuild lighting", "Ultra-fast rebuild lighting (ambient)", "Reimport models",
        "Reimport all models (force)", "Reload materials", "Rescan mod folders", "Reload models", "Reload particles",
        "Reload sounds", "Reload scripts (clears undo)", "Reload plugin scripts", "Place coronas inside polys",
        "Rebuild auto light hint", "Rebuild auto vis seeds (clears undo)", "Play from camera", "Debug from camera",
    };
    // Eleven generated rows, mover_keyframe_-1 to mover_keyframe_9. With the 185 names written out
    // above they make the 196 that the table test expects.
    for (int32_t keyframe = -1; keyframe <= 9; keyframe++)
        rows.push_back("mover_keyframe_" + std::to_string(keyframe));
    return rows;
}

// Puts names in quotes with commas between them for failure messages, so that names containing
// spaces or commas stay readable. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& names)
{
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "\"" : ", \"") + name + "\"";
    return all;
}

// Adds the list of registered names to the fixture, whose SetUp has already built the table when a
// test body starts.
class EditorActionTableTest : public ActionTableTest {
protected:
    std::vector<std::string> Registered()
    {
        std::vector<std::string> names;
        // The table is keyed by name, so its keys are the names that Find looks up.
        const auto& actions = app->gui->GetRoot()->actions;
        for (int32_t i = 0; i < actions.Count(); i++)
            names.push_back(actions.KeyAt(i).CStr());
        return names;
    }
};

// Checks one direction, from the registered rows to the documented list. The other direction,
// documented rows that are not registered, is left to TableHoldsEveryDocumentedRow.
TEST_F(EditorActionTableTest, DocumentedRowsAreDistinctAndEveryRegisteredNameIsOne)
{
    std::vector<std::string> documented = DocumentedRows();
    std::set<std::string> known(documented.begin(), documented.end());
    // The set drops repeated names, so a smaller size means that the list above names a row twice.
    EXPECT_EQ(known.size(), documented.size());
    std::vector<std::string> unknown;
    for (const std::string& name : Registered())
        if (!known.count(name))
            unknown.push_back(name);
    EXPECT_TRUE(unknown.empty()) << "registered but not documented: " << Joined(unknown);
}

// Each shortcut record is one key combination; no two rows may share one,
// and every key name the rows use is in the key table.
TEST_F(EditorActionTableTest, ShortcutsParseAndNoKeyCombinationIsBoundTwice)
{
    // The shortcuts were parsed while SetUp built the table, so an unknown key name has already
    // been logged by now.
    EXPECT_EQ(CountLogged("Couldn't find key code"), 0);
    // Maps a key combination to the row that took it first. The modifiers are part of the key, so
    // the same key with and without a modifier counts as two combinations.
    std::map<std::pair<std::vector<int32_t>, uint32_t>, std::string> owners;
    std::set<std::string> withShortcut;
    for (const Shortcut& record : app->gui->GetRoot()->shortcuts) {
        // The keys are copied into a std::vector because it has the ordering that the map needs
        // for its key.
        std::vector<int32_t> keys;
        for (int32_t key : record.keys)
            keys.push_back(key);
        std::string name = record.actionName.CStr();
        withShortcut.insert(name);
        // On a clash emplace leaves the map unchanged and returns the entry already there, which
        // lets the message name both rows. A row that lists the same combination twice fails here
        // as well.
        auto [at, added] = owners.emplace(std::make_pair(keys, record.modifierMask), name);
        EXPECT_TRUE(added) << "\"" << name << "\" shares its keys with \"" << at->second << "\"";
    }
    // Every row whose shortcut text is set got records.
    for (const std::string& name : Registered()) {
        // Compares both ways: a row with shortcut text but no record fails, and so does a row with
        // a record but no text.
        Action* action = Find(name.c_str());
        EXPECT_EQ(!action->shortcut.IsEmpty(), withShortcut.count(name) == 1) << name;
    }
    // Two rows fire from either of two combinations.
    int32_t deleteRecords = 0, addRecords = 0;
    // Each comparison adds 0 or 1, so these are counts of records per row, not of rows.
    for (const Shortcut& record : app->gui->GetRoot()->shortcuts) {
        deleteRecords += record.actionName == String::StringFromCStr("Delete selection");
        addRecords += record.actionName == String::StringFromCStr("CSG Add Brush");
    }
    EXPECT_EQ(deleteRecords, 2);
    EXPECT_EQ(addRecords, 2);
}

// The whole table: 196 rows, 63 of them with a shortcut. Until every group
// of rows is built this names the rows still missing.
TEST_F(EditorActionTableTest, TableHoldsEveryDocumentedRow)
{
    // Looks up the documented names among the registered ones and lists all that are absent in one
    // message, instead of stopping at the first.
    std::vector<std::string> registered = Registered();
    std::set<std::string> present(registered.begin(), registered.end());
    std::vector<std::string> missing;
    for (const std::string& name : DocumentedRows())
        if (!present.count(name))
            missing.push_back(name);
    EXPECT_TRUE(missing.empty()) << missing.size() << " rows missing: " << Joined(missing);
    // With no documented row missing and 196 distinct documented names, this exact count leaves no
    // room for an extra row. It has to be changed together with DocumentedRows.
    EXPECT_EQ(registered.size(), 196u);
    int32_t withShortcut = 0;
    // Counts rows, not key combinations: "Delete selection" has two records but adds one here.
    for (const std::string& name : registered)
        withShortcut += !Find(name.c_str())->shortcut.IsEmpty();
    EXPECT_EQ(withShortcut, 63);
}

// Menu entries and tool buttons find their rows by name when drawn and
// clicked: each name must be registered.
TEST_F(EditorActionTableTest, MenusAndToolbarNameRegisteredRows)
{
    // The menu bar and the toolbar are made by hand because the application runs without a window
    // here. The build methods take no arguments, so the new widgets are first hed over through the
    // application's fields.
    MenuBar* bar = new MenuBar();
    app->gui->GetRoot()->AddChild(bar, 0.0f, -1);
    app->menuBar = bar;
    app->BuildMenuBar();
    ToolbarRow* row = new ToolbarRow();
    app->gui->GetRoot()->AddChild(row, -24.0f, -1);
    app->toolbar = row;
    app->BuildToolbar();

    std::vector<std::string> unknown;
    // Menus still to be visited. The walk uses this list instead of recursion, so submenus are
    // reached at any depth. Plain pointers are enough, since the bar and the items hold references
    // to the menus while the loop runs.
    std::vector<Menu*> pending;
    for (const MenuBarEntry& entry : bar->menus)
        pending.push_back(entry.menu.Get());
    int32_t entries = 0;
    while (!pending.empty()) {
        Menu* menu = pending.back();
        pending.pop_back();
        for (const RefPtr<MenuItem>& item : menu->items) {
            // Comes before the test for an action name, because an item that opens a submenu may
            // have no action of its own and would otherwise hide everything below it.
            if (item->submenu)
                pending.push_back(item->submenu.Get());
            // Items without an action name have no row to find and are not counted either.
            if (item->actionName.IsEmpty())
                continue;
            entries++;
            if (!Find(item->actionName.CStr()))
                unknown.push_back(std::string("menu: ") + item->actionName.CStr());
        }
    }
    // Guards against a pass on empty menus, where no unknown name could turn up. The limit is a
    // rough lower bound, not the exact number of entries.
    EXPECT_GT(entries, 100);
    // The row also holds children that are not tool buttons; the cast gives null for those and
    // they are passed over. A button without an action name is accepted.
    for (int32_t i = 0; i < row->GetChildCount(); i++)
        if (ToolButton* button = dynamic_cast<ToolButton*>(row->GetChild(i)))
            if (!button->actionName.IsEmpty() && !Find(button->actionName.CStr()))
                unknown.push_back(std::string("tool button: ") + button->actionName.CStr());
    EXPECT_TRUE(unknown.empty()) << Joined(unknown);
    // The fixture's TearDown resets the views and splitters but not these pointers, so the test
    // clears them itself before the application and its GUI are taken down. A further widget
    // pointer filled in by the build methods would need the same.
    app->menuBar = nullptr;
    app->toolbar = nullptr;
    app->brushClassBox = nullptr;
    app->mapNameLabel = nullptr;
    app->extrudeDepthBox = nullptr;
}

// Every icon a row or a tool button names is drawn in the shipped skin.
TEST_F(EditorActionTableTest, IconsOfRowsAndToolButtonsAreInTheSkin)
{
    // Only the toolbar is built, since the icons checked here come from the action rows and the
    // tool buttons.
    ToolbarRow* row = new ToolbarRow();
    app->gui->GetRoot()->AddChild(row, -24.0f, -1);
    app->toolbar = row;
    app->BuildToolbar();

    std::set<std::string> skinIcons;
    std::ifstream skin(GAME_SKIN_FILE);
    // Collects the second word of each line that starts with "icon ". In "icon save 0 0" the next
    // space is at 9, so 9 - 5 = 4 characters are taken, giving "save". If no space follows, the
    // count is huge and substr takes the rest of the line.
    for (std::string line; std::getline(skin, line);)
        if (line.rfind("icon ", 0) == 0)
            skinIcons.insert(line.substr(5, line.find(' ', 5) - 5));
    // A skin file that could not be opened gives no lines and so an empty set. Stopping here
    // reports that, instead of calling each icon missing.
    ASSERT_FALSE(skinIcons.empty());
    std::vector<std::string> missingIcons;
    for (const std::string& name : Registered()) {
        std::string icon = Find(name.c_str())->icon.CStr();
        // A row may have no icon. An icon used by several rows is listed once for each of them
        // when it is missing.
        if (!icon.empty() && !skinIcons.count(icon))
            missingIcons.push_back(icon);
    }
    // Tool buttons carry an icon name of their own, apart from their row's, so they need a
    // separate pass.
    for (int32_t i = 0; i < row->GetChildCount(); i++)
        if (ToolButton* button = dynamic_cast<ToolButton*>(row->GetChild(i)))
            if (!button->iconName.IsEmpty() && !skinIcons.count(button->iconName.CStr()))
                missingIcons.push_back(button->iconName.CStr());
    EXPECT_TRUE(missingIcons.empty()) << Joined(missingIcons);
    // The same clearing as in the menu test, without the menu bar, which was not built here.
    app->toolbar = nullptr;
    app->brushClassBox = nullptr;
    app->mapNameLabel = nullptr;
    app->extrudeDepthBox = nullptr;
}

}  // namespace
