// The editor's action table: every command that menus, tool buttons and
// shortcuts reach, registered once on the GUI at start-up. This file holds
// what the rows share (registration, the enable predicates, the toggles of
// settings), the generated families (slopes, grid sizes, UI scales, mover
// keyframes) and the rows of the file, new-document, import and help
// commands. The other groups of rows add their own Add...Actions step to
// BuildActionTable.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Gui/Action.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "editor/map/EdMap.h"

#include <cmath>
#include <cstdio>

// Turns tables and loops of constants into actions held by the GUI. Each row passes through
// AddEditorAction, which fills an Action and registers it, so gui must exist before
// BuildActionTable runs. The callbacks keep the application object and their row's constants, but
// look up currentMap, the settings and the scale variable only when they run. One set of rows
// therefore serves whichever map is current at that time, and the predicates and family callbacks
// that read currentMap need one to be set.
extern IntCVar cv_resolution_scale_percent;

// An unbound delegate means "no condition": AddEditorAction sees that it is not bound and leaves
// the action's own IsEnabled alone.
static Delegate<bool()> AlwaysEnabled()
{
    return Delegate<bool()>();
}

// The name is the key under which the row is found again, so it has to differ from the names of
// the other rows; text is what the user sees.
Action* EditorApp::AddEditorAction(const char* name, const char* text, const char* shortcut,
                                   const Delegate<bool()>& isEnabled, const Delegate<void()>& onTrigger)
{
    Action action;
    action.name = String::StringFromCStr(name);
    action.text = String::StringFromCStr(text);
    action.shortcut = String::StringFromCStr(shortcut);
    if (isEnabled.IsBound())
        action.IsEnabled = isEnabled;
    action.OnTrigger = onTrigger;
    gui->AddAction(action);
    // The local Action ends with this call, so callers get the registered one. The families below
    // use it to attach IsChecked after registration.
    return gui->GetRoot()->FindAction(action.name);
}

void EditorApp::BuildActionTable()
{
    AddActionFamilies();
    AddFileActions();
    AddEditModeActions();
    AddEditActions();
    AddBuildActions();
    AddViewActions();
    AddPolyActions();
}

// Enable predicates ---------------------------------------------------------------------------

bool EditorApp::HasSelectionBounds()
{
    return !gui->HasModal() && !currentMap->selectionBounds.IsEmpty();
}

// Unlike HasSelectionBounds, this does not look at modal dialogs, so an open one does not turn it
// off.
bool EditorApp::HasSelectionBox()
{
    // While a map tool runs in the background its selection is the copy
    // frozen when it started.
    const Geom::Box3& box = currentMap->IsBusy() ? currentMap->frozenSelectionBounds : currentMap->selectionBounds;
    return !box.IsEmpty();
}

// Points of a face still being drawn count as something to undo although they are not history
// steps: with two points placed and an empty history this is true.
bool EditorApp::CanUndoEdit()
{
    return currentMap->faceBuildPoints.Count() > 0 || currentMap->CanUndo();
}

bool EditorApp::CanRedoEdit()
{
    return currentMap->CanRedo();
}

bool EditorApp::HasPolySelection()
{
    return !gui->HasModal() && currentMap->selection.Count() > 0;
}

// Builds on HasPolySelection, so an open modal dialog or an empty selection also turns it off,
// whatever the edit mode.
bool EditorApp::HasVertexSelection()
{
    return HasPolySelection() && currentMap->settings.editMode == EdMapSettings::ModeEditVertices;
}

bool EditorApp::IsUiScaleFractional()
{
    int32_t percent = cv_resolution_scale_percent.value;
    // Integer division drops the part below a whole hundred: 125 / 100 * 100 is 100, which differs
    // from 125, so the scale is fractional; 200 gives 200 again and is not.
    return percent != percent / 100 * 100;
}

// The "Undo" and "Redo" rows name the step they would take, in their menu
// entry and their tool button alike.
static void SetStepLabel(Action* action, const char* word, const String& label)
{
    String text = String::StringFromCStr(word);
    text.AppendCStr(" ");
    text.Append(label);
    action->text = text;
    action->tooltip = text;
}

// The label is rebuilt from the current map on each call, so it follows both new history steps and
// a switch to another map.
void EditorApp::UpdateUndoLabel(Action* action)
{
    SetStepLabel(action, "Undo", currentMap->GetUndoName());
}

void EditorApp::UpdateRedoLabel(Action* action)
{
    SetStepLabel(action, "Redo", currentMap->GetRedoName());
}

// Call this after storing the new value: it only notifies the listeners and arms the save. Several
// toggles in quick succession share one delayed write, because a countdown already running is not
// restarted.
void EditorApp::OnSettingChanged(CVar* variable)
{
    variable->onChange.Invoke();
    ScheduleConfigSave();
}

// Families --------------------------------------------------------------------------------------

void EditorApp::AddActionFamilies()
{
    char text[64];
    static const float kSlopes[] = {22.5f, 45.0f, 67.5f, 89.5f};
    for (float slope : kSlopes) {
        snprintf(text, sizeof text, "Slope %0.1f deg", double(slope));
        Action* action = AddEditorAction(text, text, "", AlwaysEnabled(), Delegate<void()>::FromLambda([this, slope]() {
            currentMap->settings.maxSlope = slope;
            RefreshViews();
        }));
        // Neighbouring floats at these angles lie further apart than 1e-6, so only the exact
        // preset is checked; a slope of 30 leaves all four rows unchecked.
        action->IsChecked = Delegate<bool()>::FromLambda(
            [this, slope]() { return std::fabs(currentMap->settings.maxSlope - slope) <= 1e-6f; });
    }
    // Twelve sizes, each twice the one before, from 2^-6 = 0.015625 (shown as "Grid 1.5625cm")
    // through 2^0 ("Grid 1m") to 2^5 ("Grid 32m"). Powers of two are exact in a float. A grid
    // scaled beyond this range still works but checks no row.
    for (int32_t power = -6; power <= 5; power++) {
        float size = std::ldexp(1.0f, power);
        if (size >= 1.0f)
            snprintf(text, sizeof text, "Grid %gm", double(size));
        else
            snprintf(text, sizeof text, "Grid %gcm", double(size * 100.0f));
        Action* action = AddEditorAction(text, text, "", AlwaysEnabled(), Delegate<void()>::FromLambda([this, size]() {
            currentMap->gridSize = size;
            RefreshViews();
        }));
        action->IsChecked = Delegate<bool()>::FromLambda(
            [this, size]() { return std::fabs(currentMap->gridSize - size) <= 1e-6f; });
    }
    static const int32_t kScales[] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400};
    for (int32_t percent : kScales) {
        snprintf(text, sizeof text, "%d%%", percent);
        Action* action = AddEditorAction(text, text, "", AlwaysEnabled(),
                                         Delegate<void()>::FromLambda([this, percent]() { SetUiScale(percent); }));
        // Compares with the variable itself and not with the last row chosen, so a scale set by
        // other means is shown too; one missing from the list, such as 110, checks nothing.
        action->IsChecked =
            Delegate<bool()>::FromLambda([percent]() { return cv_resolution_scale_percent.value == percent; });
    }
    // Here the key and the visible text differ: -1, which stands for all keyframes, registers
    // "mover_keyframe_-1" and shows "all", while 3 registers "mover_keyframe_3" and shows
    // "keyframe 3".
    for (int32_t keyframe = -1; keyframe <= 9; keyframe++) {
        char name[32];
        snprintf(name, sizeof name, "mover_keyframe_%d", keyframe);
        if (keyframe < 0)
            snprintf(text, sizeof text, "all");
        else
            snprintf(text, sizeof text, "keyframe %d", keyframe);
        Action* action = AddEditorAction(name, text, "", AlwaysEnabled(), Delegate<void()>::FromLambda([this, keyframe]() {
            currentMap->settings.shownMoverKeyframe = keyframe;
            RefreshViews();
        }));
        action->IsChecked = Delegate<bool()>::FromLambda(
            [this, keyframe]() { return currentMap->settings.shownMoverKeyframe == keyframe; });
    }
}

// Files, new documents, imports and help ----------------------------------------------------

void EditorApp::LogKeyboardState()
{
    // Only keys held at this moment are logged. The two loops ask separate key tables, so one held
    // key can appear in both, under different numbers.
    for (int32_t key = 0; key < 192; key++)
        if (IsKeyDown(key))
            Log::Printf("key down: %d", key);
    for (int32_t code = 0; code < 256; code++)
        if (IsRawKeyDown(code))
            Log::Printf("system key down: %d", code);
}

void EditorApp::AddFileActions()
{
    using Trigger = Delegate<void()>;
    // Wraps a member function without arguments as a trigger bound to this object; rows that must
    // pass something use a lambda instead.
    auto method = [this](void (EditorApp::*operation)()) {
        Trigger trigger;
        trigger.BindMethod(this, operation);
        return trigger;
    };
    Delegate<bool()> clipboard;
    clipboard.BindMethod(this, &EditorApp::HasClipboard);

    AddEditorAction("New map", "", "", AlwaysEnabled(), method(&EditorApp::NewMap));
    AddEditorAction("Open map", "", "Ctrl+O", AlwaysEnabled(), method(&EditorApp::ShowOpenMapDialog));
    AddEditorAction("Save map", "", "Ctrl+S", AlwaysEnabled(), method(&EditorApp::SaveMap));
    AddEditorAction("Save map as", "", "", AlwaysEnabled(), method(&EditorApp::ShowSaveMapAsDialog));
    AddEditorAction("Save clipboard", "", "", clipboard, method(&EditorApp::ShowSavePrefabDialog));
    AddEditorAction("Load clipboard", "", "", AlwaysEnabled(), method(&EditorApp::ShowLoadPrefabDialog));
    AddEditorAction("Close map", "Close map", "", AlwaysEnabled(), method(&EditorApp::CloseMap));
    AddEditorAction("Close all maps", "Close all maps", "", AlwaysEnabled(), method(&EditorApp::CloseAllMaps));
    AddEditorAction("Close all other maps", "Close all other maps", "", AlwaysEnabled(), method(&EditorApp::CloseOtherMaps));

    // New files start in a folder below the process's current folder.
    struct NewFileRow {
        const char* name;
        const char* folder;
        const char* filter;
    };
    static const NewFileRow kNewFiles[] = {
        {"New script", "/scripts", "script files|*.script"},
        {"New material def", "/materials", "material defs|*.mat"},
        {"New model def", "/models", "model defs|*.mdef"},
        {"New sound def", "/sounds", "sound defs|*.sdef"},
        {"New particle def", "/particles", "particle defs|*.pdef"},
        {"New vertex shader", "/shaders", "vertex shader|*.vert"},
        {"New fragment shader", "/shaders", "fragment shader|*.frag"},
    };
    for (const NewFileRow& row : kNewFiles) {
        // The row is captured by value because the trigger outlives the loop; its pointers stay
        // valid since they refer to string literals.
        AddEditorAction(row.name, row.name, "", AlwaysEnabled(), Trigger::FromLambda([this, row]() {
            // The current folder is read when the action fires, not at registration: with
            // "/work/game" current, "New script" starts in "/work/game/scripts".
            String folder = GetCurrentFolder();
            folder.AppendCStr(row.folder);
            ShowNewFileDialog(folder, String::StringFromCStr(row.filter));
        }));
    }
    // This asks for a close and does not end the process itself, so CanQuit can still refuse and
    // put the question about unsaved changes.
    AddEditorAction("Exit", "", "", AlwaysEnabled(), Trigger::FromLambda([this]() { RequestClose(); }));

    struct ImportRow {
        const char* name;
        const char* shortcut;
        const char* filter;
        const char* title;
        // The parameter type also selects the overload: ImportObjFrom exists for a path and for
        // ObjImportSettings, and only the path form fits this pointer.
        void (EditorApp::*handler)(const String&);
    };
    static const ImportRow kImports[] = {
        {"Import font", "", "TTF files|*.ttf|Bit font files (16x16)|*.f16", "Import TTF:", &EditorApp::ImportFont},
        {"Import audio", "", "Wave files|*.wav", "Import wav:", &EditorApp::ImportAudio},
        {"Import texture", "", "Image files|*.png", "Import png:", &EditorApp::ImportTexture},
        {"Import wavefront obj", "Ctrl+I", "obj files|*.obj", "Import obj:", &EditorApp::ImportObjFrom},
    };
    for (const ImportRow& row : kImports) {
        AddEditorAction(row.name, row.name, row.shortcut, AlwaysEnabled(), Trigger::FromLambda([this, row]() {
            // Firing the row only opens the file dialog. The handler runs later with the chosen
            // name, so the inner lambda holds its own copy of the row, the outer call having
            // returned by then.
            ShowFileDialog(FileDialog::kModeMustExist, row.filter, row.title, String(),
                           Delegate<void(FileDialog*)>::FromLambda([this, row](FileDialog* dialog) {
                               (this->*row.handler)(dialog->GetFileName());
                           }));
        }));
    }

    // RunConsoleCommand matches its text exactly and ignores anything else, so a changed spelling
    // here would make the row do nothing without a message.
    AddEditorAction("Check map for errors", "Check map for errors", "", AlwaysEnabled(),
                    Trigger::FromLambda([this]() { RunConsoleCommand(String::StringFromCStr("check")); }));
    AddEditorAction("Log keyboard state", "Log keyboard state", "", AlwaysEnabled(), method(&EditorApp::LogKeyboardState));

    struct DocumentRow {
        const char* name;
        const char* path;
    };
    static const DocumentRow kDocuments[] = {
        {"Keyboard shortcuts", "doc/cheatsheet.txt"},
        {"Modding", "doc/modding.txt"},
        {"About", "doc/about.txt"},
    };
    for (const DocumentRow& row : kDocuments) {
        // The name serves as both key and label, so rewording a document's label also changes the
        // name by which the action is found.
        AddEditorAction(row.name, row.name, "", AlwaysEnabled(), Trigger::FromLambda([this, row]() {
            OpenDocumentForReading(String::StringFromCStr(row.path));
        }));
    }
}
