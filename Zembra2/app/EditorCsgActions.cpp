// The edit-mode and CSG rows of the editor's action table: the switches that
// choose how the views edit the current map (brush mode, room extrusion, the
// edit mode) and the commands that turn the selected polygons into CSG
// brushes, intersect them with the world or make a mover brush of them.
// Every operation records its own undo group; these handlers only choose its
// arguments from the map's switches and the Shift key.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Gui/Action.h"
#include "Gui/ComboBox.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "editor/map/EdMap.h"

namespace {

// Operations of EdMap::MakeCsgBrush.
constexpr int32_t kCsgAdd = 2;
constexpr int32_t kCsgAddSemisolid = 3;
constexpr int32_t kCsgAddNonsolid = 4;
constexpr int32_t kCsgSubtract = 5;
// The brush that holds the polygons not yet made into CSG brushes.
constexpr int32_t kPolyBrush = 0;
// The world brush MakeCsgBrush applies new brushes to.
constexpr int32_t kWorldBrush = 1;

}  // namespace

void EditorApp::KeepWorldPolySelection()
{
    EdMap* map = currentMap.Get();
    HashSet<PolyKey> kept;
    bool removed = false;
    for (int32_t i = 0; i < map->selection.Count(); i++) {
        const PolyKey& key = map->selection.KeyAt(i);
        if (key.first == kPolyBrush)
            kept.Insert(key);
        else
            removed = true;
    }
    if (!removed)
        return;
    map->selection = kept;
    map->UpdateSelectionBounds();
    map->NotifySelectionChanged();
}

void EditorApp::MakeCsgBrushFromSelection(int32_t operation, bool shift)
{
    EdMap* map = currentMap.Get();
    bool deleteSource = !shift && !map->settings.keepSelectionAfterCsg;
    if (operation != kCsgAdd)
        KeepWorldPolySelection();
    map->MakeCsgBrush(deleteSource, operation, map->selection, -1, false, kWorldBrush, false, false);
    RefreshViews();
}

void EditorApp::IntersectSelectionWithWorld(bool deintersect)
{
    EdMap* map = currentMap.Get();
    KeepWorldPolySelection();
    map->ApplyCsg(deintersect ? EdMap::CsgMode::Deintersect : EdMap::CsgMode::Intersect, map->selection, kPolyBrush,
                  true, false);
    RefreshViews();
}

void EditorApp::MakeMoverBrushFromSelection(bool shift)
{
    // Without a chosen brush class there is nothing to make.
    if (!brushClassBox || brushClassBox->list->GetSelected() < 0)
        return;
    String className = brushClassBox->list->GetItemText(brushClassBox->list->GetSelected());
    KeepWorldPolySelection();
    // The keep-selection switch is not consulted here: only Shift keeps
    // the source polygons.
    currentMap->AddBrushActor(!shift, Name::FromCStr(className.CStr()));
    RefreshViews();
}

void EditorApp::AddEditModeActions()
{
    using Trigger = Delegate<void()>;
    using Predicate = Delegate<bool()>;
    Predicate polys;
    polys.BindMethod(this, &EditorApp::HasPolySelection);

    struct SwitchRow {
        const char* name;
        const char* text;
        const char* shortcut;
        const char* icon;
        const char* tooltip;
        bool EdMapSettings::*flag;
        bool refresh;
    };
    static const SwitchRow kSwitches[] = {
        {"Brush mode", "", "/", "brush_mode", "Toggle brush mode", &EdMapSettings::brushMode, true},
        {"Room extrude mode", "", "", "", "Toggle room extrude", &EdMapSettings::roomExtrudeMode, true},
    };
    for (const SwitchRow& row : kSwitches) {
        Action* action = AddEditorAction(row.name, row.text, row.shortcut, Predicate(), Trigger::FromLambda([this, row]() {
            bool& flag = currentMap->settings.*row.flag;
            flag = !flag;
            if (row.refresh)
                RefreshViews();
        }));
        action->icon = String::StringFromCStr(row.icon);
        action->tooltip = String::StringFromCStr(row.tooltip);
        action->IsChecked = Predicate::FromLambda([this, row]() { return currentMap->settings.*row.flag; });
    }

    struct ModeRow {
        const char* name;
        const char* shortcut;
        const char* icon;
        const char* tooltip;
        int32_t mode;
        bool needsPolys;
    };
    static const ModeRow kModes[] = {
        {"Create faces", "C", "create_face", "Set create face mode", EdMapSettings::ModeCreateFaces, false},
        {"Edit faces", "F", "edit_face", "Set edit face mode", EdMapSettings::ModeEditFaces, false},
        {"Edit vertices", "V", "edit_vertex", "Set edit vertex mode", EdMapSettings::ModeEditVertices, true},
        {"Clip manifold", "L", "clipper", "Set clip manifold mode", EdMapSettings::ModeClipManifold, true},
    };
    for (const ModeRow& row : kModes) {
        Action* action = AddEditorAction(row.name, "", row.shortcut, row.needsPolys ? polys : Predicate(),
                                         Trigger::FromLambda([this, row]() {
                                             currentMap->settings.SetEditMode(row.mode);
                                             RefreshViews();
                                         }));
        action->icon = String::StringFromCStr(row.icon);
        action->tooltip = String::StringFromCStr(row.tooltip);
        action->IsChecked = Predicate::FromLambda([this, row]() { return currentMap->settings.editMode == row.mode; });
    }

    Action* keep = AddEditorAction("Force keep selection after CSG", "Force keep selection after CSG", "", Predicate(),
                                   Trigger::FromLambda([this]() {
                                       bool& flag = currentMap->settings.keepSelectionAfterCsg;
                                       flag = !flag;
                                   }));
    keep->IsChecked = Predicate::FromLambda([this]() { return currentMap->settings.keepSelectionAfterCsg; });

    // The add and subtract rows fire from the key alone or with Shift (the
    // byte 0x01 separates the two alternatives); Shift keeps the sources.
    struct CsgRow {
        const char* name;
        const char* shortcut;
        const char* icon;
        const char* tooltip;
        int32_t operation;
    };
    static const CsgRow kCsgRows[] = {
        {"CSG Add Brush", "NumPlus\x01Shift-NumPlus", "csg_add", "CSG Add selected polys as brush", kCsgAdd},
        {"CSG Subtract Brush", "NumMinus\x01Shift-NumMinus", "csg_sub", "CSG Subtract selected polys as brush",
         kCsgSubtract},
        {"CSG Add Semisolid Brush", "", "csg_add_semisolid", "CSG Add (semisolid) selected polys as brush",
         kCsgAddSemisolid},
        {"CSG Add Nonsolid Brush", "", "csg_add_nonsolid", "CSG Add (nonsolid) selected polys as brush",
         kCsgAddNonsolid},
    };
    for (const CsgRow& row : kCsgRows) {
        Action* action = AddEditorAction(row.name, row.name, row.shortcut, polys, Trigger::FromLambda([this, row]() {
            // Shift is read before anything else can change the key state.
            bool shift = IsKeyDown(kEditorKeyShift);
            MakeCsgBrushFromSelection(row.operation, shift);
        }));
        action->icon = String::StringFromCStr(row.icon);
        action->tooltip = String::StringFromCStr(row.tooltip);
    }

    struct IntersectRow {
        const char* name;
        const char* icon;
        const char* tooltip;
        bool deintersect;
    };
    static const IntersectRow kIntersectRows[] = {
        {"CSG Intersect", "csg_intersect", "CSG intersect selected polys with world", false},
        {"CSG Deintersect", "csg_deintersect", "CSG deintersect selected polys with world", true},
    };
    for (const IntersectRow& row : kIntersectRows) {
        Action* action = AddEditorAction(row.name, row.name, "", polys, Trigger::FromLambda([this, row]() {
            IntersectSelectionWithWorld(row.deintersect);
        }));
        action->icon = String::StringFromCStr(row.icon);
        action->tooltip = String::StringFromCStr(row.tooltip);
    }

    Action* mover = AddEditorAction("CSG Add Mover Brush", "CSG Add Mover Brush", "", polys, Trigger::FromLambda([this]() {
        if (!brushClassBox || brushClassBox->list->GetSelected() < 0)
            return;
        MakeMoverBrushFromSelection(IsKeyDown(kEditorKeyShift));
    }));
    mover->icon = String::StringFromCStr("csg_add_mover");
    mover->tooltip = String::StringFromCStr("CSG Add selected polys as mover brush");
}
