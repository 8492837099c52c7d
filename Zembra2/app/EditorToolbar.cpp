// The editor's toolbar: the row of tool buttons, the extrude-depth and
// brush-class boxes and the map-name label under the menu bar. Most buttons
// name actions of the action table and behave as their menu entries; the
// six toggles of editing switches, the two play buttons and the depth box
// carry handlers of their own. Everything the toolbar reads and writes lives
// in the current map, so switching maps switches it.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Gui/BoxLayout.h"
#include "Gui/ComboBox.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "Gui/ToolButton.h"
#include "Zembra2/app/ToolbarRow.h"
#include "editor/map/EdMap.h"
#include "engine/map/MapInfo.h"

namespace {

constexpr int32_t kButtonWidth = 24;
// The depth box starts on "8" grid units.
constexpr int32_t kStartDepthItem = 3;

struct ToggleRow {
    const char* icon;
    const char* tooltip;
    bool EdMapSettings::*flag;
    bool refresh;
};

const ToggleRow kToggles[] = {
    {"vertex_chain", "Chain vertices when moving", &EdMapSettings::chainVertices, false},
    {"tex_lock", "Lock texture uvs when moving", &EdMapSettings::textureLock, false},
    {"ignore_groups", "Ignore groups when selecting polygons", &EdMapSettings::ignoreGroups, false},
    {"show_backfaces", "Show backfaces", &EdMapSettings::showBackfaces, true},
    {"structural", "Hide CSG outside polys", &EdMapSettings::hideCsgOutside, true},
    {"show_struct", "Show structural geometry only", &EdMapSettings::showStructuralOnly, true},
};

void AddSpacer(HorzLayout* row, float width)
{
    row->AddChild(MessageBox::MakeSpacer(), width, -1);
}

void AddActionButton(HorzLayout* row, const char* action)
{
    ToolButton* button = new ToolButton();
    button->SetActionName(String::StringFromCStr(action));
    row->AddChild(button, -float(kButtonWidth), -1);
}

void AddActionButtons(HorzLayout* row, std::initializer_list<const char*> actions)
{
    for (const char* action : actions)
        AddActionButton(row, action);
}

}  // namespace

bool EditorApp::IsHollowWorldWithoutOutside()
{
    if (!currentMap)
        return false;
    Core::Object* object = currentMap->FindMapInfo();
    auto* info = dynamic_cast<Engine::MapInfo*>(object);
    return info && info->csgWorldInit == Engine::MapInfo::CSGWorldInit::HollowRemoveOutside;
}

ComboBox* EditorApp::AddExtrudeDepthBox(HorzLayout* row)
{
    ComboBox* box = new ComboBox();
    for (const char* item : {"1", "2", "4", "8", "16", "32", "64", "128"})
        box->AddItem(item, "", "", 0);
    box->SetTooltip(String::StringFromCStr("Brush mode/extrude depth in grid units"));
    box->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t index) {
        if (currentMap && uint32_t(index) < 8u)
            currentMap->settings.brushDepth = float(1 << index);
    });
    row->AddChild(box, -48.0f, -1);
    box->SelectItem(kStartDepthItem, false);
    return box;
}

void EditorApp::AddToggleButtons(HorzLayout* row)
{
    for (const ToggleRow& toggle : kToggles) {
        ToolButton* button = new ToolButton();
        button->SetIcon(String::StringFromCStr(toggle.icon));
        button->SetTooltip(String::StringFromCStr(toggle.tooltip));
        bool EdMapSettings::*flag = toggle.flag;
        button->IsChecked = Delegate<bool()>::FromLambda([this, flag]() { return currentMap && currentMap->settings.*flag; });
        bool refresh = toggle.refresh;
        button->OnClick = Delegate<void()>::FromLambda([this, flag, refresh]() {
            if (!currentMap)
                return;
            bool& value = currentMap->settings.*flag;
            value = !value;
            if (refresh)
                RefreshViews();
        });
        if (flag == &EdMapSettings::hideCsgOutside)
            button->IsEnabled.BindMethod(this, &EditorApp::IsHollowWorldWithoutOutside);
        row->AddChild(button, -float(kButtonWidth), -1);
    }
}

void EditorApp::BuildToolbar()
{
    ToolbarRow* row = toolbar;
    if (!row)
        return;
    AddActionButtons(row, {"Undo", "Redo"});
    row->AddGap(24);
    AddActionButton(row, "Brush mode");
    AddSpacer(row, -4.0f);
    extrudeDepthBox = AddExtrudeDepthBox(row);
    row->AddGap(24);
    AddActionButtons(row, {"Create faces", "Edit faces", "Edit vertices", "Clip manifold"});
    row->AddGap(24);
    AddActionButtons(row, {"Flip X", "Flip Y", "Flip Z", "Swap XY", "Swap XZ", "Swap YZ"});
    row->AddGap(24);
    AddToggleButtons(row);
    AddActionButton(row, "Show navmesh");
    row->AddGap(24);
    AddActionButtons(row, {"CSG Add Brush", "CSG Subtract Brush", "CSG Add Semisolid Brush", "CSG Add Nonsolid Brush"});
    AddSpacer(row, -8.0f);
    AddActionButtons(row, {"CSG Intersect", "CSG Deintersect"});
    row->AddGap(24);
    AddActionButton(row, "CSG Add Mover Brush");
    brushClassBox = new ComboBox();
    row->AddChild(brushClassBox, -192.0f, -1);
    FillBrushClassBox();
    row->AddGap(24);

    struct PlayButton {
        const char* icon;
        const char* tooltip;
        bool debug;
    };
    for (const PlayButton& play : {PlayButton{"playtest", "Playtest map", false}, PlayButton{"playtest_debug", "Debug map", true}}) {
        ToolButton* button = new ToolButton();
        button->SetIcon(String::StringFromCStr(play.icon));
        button->SetTooltip(String::StringFromCStr(play.tooltip));
        // The play buttons start the map from its player start, not from
        // the camera.
        bool debug = play.debug;
        button->OnClick = Delegate<void()>::FromLambda([this, debug]() {
            if (debug)
                DebugPlayTest(false);
            else
                PlayTest(false);
        });
        row->AddChild(button, -float(kButtonWidth), -1);
        if (!debug)
            AddSpacer(row, -8.0f);
    }
    AddSpacer(row, 1.0f);
    mapNameLabel = new Label();
    mapNameLabel->SetColor(0xff000000u);
    // The first map of a run has no path yet; later names come from SetMapPath.
    mapNameLabel->SetText(String::StringFromCStr("*new"));
    row->AddChild(mapNameLabel, 0.0f, -1);
    AddSpacer(row, -16.0f);
    row->Layout();
}
