// The editor's menu bar: fourteen menus whose entries name actions of the
// action table, the "Recent maps" submenu rebuilt from the recent_files
// setting, and the "Window" menu that lists the open maps.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// One string holds all the stored paths, with a NUL character between them; RebuildRecentMapsMenu
// splits it.
extern StringCVar cv_recent_files;

// Fills a menu from entry texts: "-" is a separator, "label|action" a
// labelled action entry, "label>" a submenu entry opening the next menu of
// submenus, any other text an action entry naming that action.
static void FillMenu(Menu* menu, std::initializer_list<const char*> entries,
                     std::initializer_list<Menu*> submenus = {})
{
    // Submenus are handed out by position, not by label: the caller passes one menu for each entry
    // ending in ">", in the order of those entries. The pointer is not compared with the end of
    // the list, so the two counts must agree.
    const Menu* const* nextSubmenu = submenus.begin();
    for (const char* entry : entries) {
        size_t length = strlen(entry);
        const char* bar = strchr(entry, '|');
        // The order of the tests decides the form. A bar is looked for before a trailing ">", so a
        // text holding both becomes a labelled action, and its ">" stays part of the action name.
        if (strcmp(entry, "-") == 0) {
            menu->AddSeparator();
        } else if (bar) {
            // Splits at the first bar: "Load clipboard (prefab)|Load clipboard" has it at offset
            // 23, so the label is the 23 characters before it and the action name is the rest.
            menu->AddItem(String::StringFromChars(entry, int32_t(bar - entry)), String::StringFromCStr(bar + 1),
                          String(), nullptr);
        } else if (length > 1 && entry[length - 1] == '>') {
            // The cast only removes the const that the type of nextSubmenu added; the caller
            // passed plain Menu pointers. The increment moves on to the menu for the next ">"
            // entry.
            Menu* submenu = const_cast<Menu*>(*nextSubmenu++);
            // The label loses its last character, so "New file>" shows as "New file". The action
            // name is empty because the entry opens a menu instead of running something.
            menu->AddItem(String::StringFromChars(entry, int32_t(length - 1)), String(), String(), submenu);
        } else {
            // A lone ">" also ends up here, since the length test above keeps it from becoming a
            // submenu entry with an empty label.
            menu->AddItem(entry);
        }
    }
}

// A labelled action entry whose label is the action's name.
static void AddNamedEntries(Menu* menu, std::initializer_list<const char*> names)
{
    // Only "-" is special here. A bar or a trailing ">" would stay in both the label and the
    // action name, so submenu entries have to go through FillMenu.
    for (const char* name : names) {
        if (strcmp(name, "-") == 0)
            menu->AddSeparator();
        else
            menu->AddItem(name, name);
    }
}

// Builds each submenu before its parent, because FillMenu needs the finished pointers. Entries
// find their actions by name, so an action renamed in the table, such as "Duplicate polys" in
// AddEditActions, must be renamed here too. Two menus are kept in members so that they can still
// be changed after this method returns; nothing here removes menus added by an earlier call.
void EditorApp::BuildMenuBar()
{
    if (!menuBar)
        return;
    auto add = [this](const char* title, Menu* menu) { menuBar->AddMenu(String::StringFromCStr(title), menu); };

    Menu* newFile = new Menu();
    FillMenu(newFile, {"New script", "New material def", "New model def", "New sound def", "New particle def",
                       "New vertex shader", "New fragment shader"});
    Menu* close = new Menu();
    FillMenu(close, {"Close map", "Close all maps", "Close all other maps"});
    // Kept in a member because RebuildRecentMapsMenu refills this same object; the parent entry
    // goes on pointing to it. The placeholder has an empty action name and shows until the first
    // refill.
    recentMapsMenu = new Menu();
    recentMapsMenu->AddItem("*none*", "");
    Menu* file = new Menu();
    // The three ">" entries, "New file", "Close map" and "Recent maps", take the three menus at
    // the end in that order. A new submenu entry needs its menu inserted at the matching position,
    // or the later labels open the wrong menus.
    FillMenu(file,
             {"New file>", "-", "New map|New map", "Open map|Open map", "Save map|Save map", "Save map as|Save map as",
              "-", "Close map>", "-", "Load clipboard (prefab)|Load clipboard",
              "Save clipboard (prefab)|Save clipboard", "-", "Recent maps>", "-", "Exit|Exit"},
             {newFile, close, recentMapsMenu});
    add("File", file);

    Menu* select = new Menu();
    FillMenu(select, {"Select matching class actors", "Select matching tag actors", "-",
                      "Select matching CSG brush type"});
    Menu* selectPolys = new Menu();
    FillMenu(selectPolys, {"Select matching brush polys", "Select connected polys",
                           "Select connected polys with same material", "Select connected polys with same item",
                           "Select connected polys with similar slope", "-", "Select polys with same material"});
    Menu* maxSlope = new Menu();
    FillMenu(maxSlope, {"Slope 22.5 deg", "Slope 45.0 deg", "Slope 67.5 deg", "Slope 89.5 deg"});
    Menu* edit = new Menu();
    // "Select>", "Select polys>" and "Max slope>" pair with select, selectPolys and maxSlope.
    // Moving one of these entries past another means moving its menu as well.
    FillMenu(edit,
             {"Undo", "Redo", "Copy", "Paste", "Paste to camera", "Duplicate", "Duplicate polys",
              "Duplicate polys within brush", "-", "Delete selection", "-", "Hide selection", "Hide unselected",
              "Unhide all", "-", "Center on selection", "-", "Select all", "Select selbox-inside polys", "-",
              "Group/ungroup polygons", "-", "Delete polys only", "Assign polys to brush", "-", "Select>", "-",
              "Select polys>", "Max slope>", "-", "Change actor class"},
             {select, selectPolys, maxSlope});
    add("Edit", edit);

    Menu* uiScale = new Menu();
    FillMenu(uiScale, {"100%", "125%", "150%", "175%", "200%", "225%", "250%", "300%", "350%", "400%",
                       "ui_scale_sharpen"});
    add("UI Scale", uiScale);

    Menu* maximize = new Menu();
    FillMenu(maximize, {"4-view layout", "Maximize 3D view", "Maximize Top view", "Maximize Front view",
                        "Maximize Side view"});
    Menu* keyframes = new Menu();
    // Makes eleven entries, from "mover_keyframe_-1" to "mover_keyframe_9". The number is part of
    // the action name, so a wider range needs actions of the matching names.
    for (int32_t keyframe = -1; keyframe <= 9; keyframe++) {
        // The longest name, "mover_keyframe_-1", takes 17 characters and the terminating NUL, well
        // within the buffer.
        char name[32];
        snprintf(name, sizeof name, "mover_keyframe_%d", keyframe);
        keyframes->AddItem(name);
    }
    Menu* view = new Menu();
    // The list ends with a separator because the FillMenu call below appends to the same menu, and
    // its submenu entries follow directly.
    AddNamedEntries(view, {"Material browser", "Model browser", "Particle browser", "Sound browser",
                           "Reverb browser", "-", "Polygon flags", "Map info", "Console", "-", "Redraw each frame",
                           "-", "Show backfaces", "Show CSG brushes", "-", "Show CSG brushes in top view",
                           "Show generated autolighthint polys", "-", "Show models in 2d views", "-",
                           "Enable lighting", "Show zones", "-", "Show navmesh", "-", "Portal debug",
                           "Zone portal debug", "Show wireframe", "-"});
    FillMenu(view, {"Maximize views>", "-", "Show mover keyframe>"}, {maximize, keyframes});
    add("View", view);

    Menu* grid = new Menu();
    // Each step doubles the one before, from 1.5625cm through 50cm and 1m up to 32m.
    FillMenu(grid, {"Grid 1.5625cm", "Grid 3.125cm", "Grid 6.25cm", "Grid 12.5cm", "Grid 25cm", "Grid 50cm",
                    "Grid 1m", "Grid 2m", "Grid 4m", "Grid 8m", "Grid 16m", "Grid 32m", "-", "Smaller grid",
                    "Larger grid"});
    add("Grid", grid);

    Menu* polygons = new Menu();
    FillMenu(polygons, {"Flip normals", "-", "Triangulate selection", "Tesselate selection", "-",
                        "Merge convex polygons", "-", "Extrude", "Extrude capped", "-", "Split edges",
                        "Split polys at vertices", "-", "Weld vertices", "Weld vertices (last selected)",
                        "Sew polys/patches"});
    Menu* modify = new Menu();
    FillMenu(modify, {"Polygons>", "-", "Flip X", "Flip Y", "Flip Z", "Swap XY", "Swap XZ", "Swap YZ", "-",
                      "Snap to grid", "-", "Convex hull", "Convex hull chain", "Oriented box"},
             {polygons});
    add("Modify", modify);

    Menu* mode = new Menu();
    // The last entry has no bar, unlike the modes above it: its whole text is the action name and
    // no label is passed.
    FillMenu(mode, {"Brush mode|Brush mode", "Room extrude mode|Room extrude mode", "-", "Create faces|Create faces",
                    "Edit faces|Edit faces", "Edit vertices|Edit vertices", "Clip manifold|Clip manifold", "-",
                    "Force keep selection after CSG"});
    add("Mode", mode);

    Menu* smooth = new Menu();
    // The label may be short because the action name after the bar tells entries apart: "Cylinder"
    // here runs "Smooth cylinder patch", while "Cylinder" in the Patch menu runs "Cylinder patch".
    FillMenu(smooth, {"Cylinder|Smooth cylinder patch"});
    Menu* patch = new Menu();
    FillMenu(patch,
             {"Curve 3x1|Curve 3x1", "Patch 3x3|Patch 3x3", "Patch 3x3 (from quads)|Patch 3x3 quads",
              "Patch 5x5|Patch 5x5", "Patch 7x7|Patch 7x7", "Cylinder|Cylinder patch", "Bevel|Bevel patch",
              "End cap|End cap patch", "Smooth>", "Cap patch|Cap patch", "-", "Subdivide X|Subdivide X",
              "Subdivide Y|Subdivide Y", "Subdivide|Subdivide", "-", "Transpose patch|Transpose patch", "-",
              "Bake into polys|Bake into polys", "-", "Bake curve into waypoints|Bake curve into waypoints"},
             {smooth});
    add("Patch", patch);

    Menu* build = new Menu();
    FillMenu(build, {"Reduce CPU workload", "-", "Full rebuild everything + PVS (release)",
                     "Fast rebuild everything + realtime PVS", "-", "Rebuild CSG world (clears undo)",
                     "Cleanup geometry", "Rebuild Navmesh", "Full rebuild PVS (release)",
                     "Portalize only (realtime PVS)", "Rebuild lighting", "Fast rebuild lighting", "-",
                     "Reimport models", "-", "Reimport all models (force)"});
    add("Build", build);

    Menu* reload = new Menu();
    FillMenu(reload, {"Rescan mod folders", "-", "Reload materials", "Reload models", "Reload particles",
                      "Reload sounds", "-", "Reload scripts (clears undo)", "Reload plugin scripts", "-",
                      "JIT Plugin scripts"});
    add("Reload", reload);

    Menu* tools = new Menu();
    FillMenu(tools, {"Check map for errors", "-", "Import wavefront obj", "-", "Place coronas inside polys", "-",
                     "Rebuild auto light hint", "-", "Rebuild auto vis seeds (clears undo)", "-", "Import font",
                     "Import audio", "Import texture"});
    add("Tools", tools);

    Menu* debug = new Menu();
    FillMenu(debug, {"Play from camera", "Debug from camera", "-", "Log keyboard state"});
    add("Debug", debug);

    // Goes onto the bar with no entries; the member keeps it reachable for filling later.
    windowMenu = new Menu();
    add("Window", windowMenu);

    Menu* help = new Menu();
    FillMenu(help, {"Keyboard shortcuts", "Modding", "-", "About"});
    add("Help", help);
}

// Needs the menu that BuildMenuBar creates; a call before that returns without effect. Afterwards
// it can be called whenever the setting changes, since it starts from an empty menu each time.
void EditorApp::RebuildRecentMapsMenu()
{
    if (!recentMapsMenu)
        return;
    // The explicit length of 1 matters: read as a C string, "\0" would end at once and give an
    // empty separator. Two paths with one NUL between them split into two elements.
    Array<String> paths = cv_recent_files.value.Split(String::StringFromChars("\0", 1), false);
    recentMapsMenu->Clear();
    if (paths.Count() == 0) {
        // Puts the placeholder back, because Clear has just removed it along with the old entries.
        recentMapsMenu->AddItem("*none*", "");
        return;
    }
    for (int32_t i = 0; i < paths.Count(); i++) {
        // Labelled by file name; the entry reopens the path as stored, which
        // is the text the open maps are matched against.
        String path = paths[i];
        // A stored "maps/a/test.map" shows as "test.map". Two maps with the same file name in
        // different folders get the same label, but each entry still opens its own path. The
        // action name stays empty, as the delegate set below does the work.
        int32_t item = recentMapsMenu->AddItem(path.GetNormalizedPath().GetFileName(), String(), String(), nullptr);
        // The path is captured by value because the loop variable is gone by the time the entry is
        // chosen. The index that AddItem returned ties the delegate to the entry just added.
        recentMapsMenu->SetItemDelegate(item, Delegate<void(Menu*)>::FromLambda([this, path](Menu*) {
            ReopenMap(path);
        }));
    }
}
