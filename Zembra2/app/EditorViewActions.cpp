// The view, panel and display rows of the editor's action table: the layout
// of the four map views, the floating panels, the display switches of the
// current map, the grid steps and the sharpening of a scaled GUI. None of
// them records undo; the layout and the display switches live in the map,
// so they follow the current map. The generated families (slopes, grid
// sizes, UI scales, mover keyframes) call the steps defined here.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Gui/Action.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/PropertyView.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Zembra2/views/MapView.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/ModelBrowser.h"
#include "Zembra2/views/SoundBrowser.h"

#include <algorithm>

extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_resolution_scale_sharpen;

namespace {

// The grid never gets finer or coarser than these steps. [map units]
constexpr float kSmallestGrid = 0.0009765625f;  // 2^-10
constexpr float kLargestGrid = 1024.0f;

}  // namespace

// Layouts ---------------------------------------------------------------------------------------

void EditorApp::ApplyViewLayout()
{
    for (Widget* splitter : viewSplitters)
        if (splitter)
            splitter->SetVisible(false);
    // Which views each layout shows, by view index (3D, Top, Front, Side).
    static const bool kShown[5][4] = {
        {true, true, true, true},   // four views
        {true, false, false, false},
        {false, true, false, false},
        {false, false, false, true},  // the Side view alone
        {false, false, true, false},  // the Front view alone
    };
    int32_t layout = currentMap ? currentMap->settings.viewLayout : -1;
    if (uint32_t(layout) < 5u) {
        for (int32_t index = 0; index < 4; index++)
            if (views[index])
                views[index]->SetVisible(kShown[layout][index]);
        if (layout == 0)
            for (Widget* splitter : viewSplitters)
                if (splitter)
                    splitter->SetVisible(true);
    }
    if (gui)
        gui->GetRoot()->Layout();
    for (MapView* view : views)
        if (view)
            view->ScheduleFramebufferRebuild();
}

void EditorApp::SetViewLayout(int32_t layout)
{
    currentMap->settings.viewLayout = layout;
    ApplyViewLayout();
}

// Display settings -------------------------------------------------------------------------------

void EditorApp::RefreshFlatViews()
{
    for (int32_t index = 1; index < 4; index++) {
        if (!views[index])
            continue;
        views[index]->RequestRender();
        views[index]->Invalidate();
    }
}

void EditorApp::ScaleGrid(float factor)
{
    float size = currentMap->gridSize * factor;
    currentMap->gridSize = std::clamp(size, kSmallestGrid, kLargestGrid);
    RefreshFlatViews();
}

void EditorApp::SetUiScale(int32_t percent)
{
    cv_resolution_scale_percent.value = percent;
    cv_resolution_scale_percent.onChange.Invoke();
    // The GUI's frame buffer and layout follow the new scale at once.
    OnResize(GetWidth(), GetHeight());
    ScheduleConfigSave();
}

void EditorApp::OnViewSelectionChanged(Core::Object* object)
{
    if (propertyView) {
        if (object) {
            PropertyView::ObjectList objects;
            objects.Add(ObjectPtr<Core::Object>(object));
            propertyView->SetObjects(objects);
        } else {
            propertyView->RefreshValues();
        }
    }
    entityListDirty.exchange(1);
}

void EditorApp::ShowMapInfo()
{
    PropertyView::ObjectList objects;
    if (Core::Object* info = currentMap->FindMapInfo())
        objects.Add(ObjectPtr<Core::Object>(info));
    if (propertyFilter)
        propertyFilter->SetText(String());
    if (propertyView)
        propertyView->SetObjects(objects);
    if (tabButtons.Count() > 0)
        tabButtons[0]->OnClick.Invoke(tabButtons[0]);
}

// A shown panel comes to the front; a hidden one may sit behind another.
static void TogglePanel(Widget* panel)
{
    if (!panel)
        return;
    panel->SetVisible(!panel->IsVisible());
    panel->BringToFront();
}

// Rows ------------------------------------------------------------------------------------------

void EditorApp::AddViewActions()
{
    using Trigger = Delegate<void()>;
    using Predicate = Delegate<bool()>;

    struct LayoutRow {
        const char* name;
        const char* shortcut;
        int32_t layout;
    };
    static const LayoutRow kLayouts[] = {
        {"4-view layout", "Ctrl+0", 0},      {"Maximize 3D view", "Ctrl+1", 1},
        {"Maximize Top view", "Ctrl+2", 2},  {"Maximize Front view", "Ctrl+3", 4},
        {"Maximize Side view", "Ctrl+4", 3},
    };
    for (const LayoutRow& row : kLayouts) {
        int32_t layout = row.layout;
        Action* action = AddEditorAction(row.name, row.name, row.shortcut, Predicate(),
                                         Trigger::FromLambda([this, layout]() { SetViewLayout(layout); }));
        action->IsChecked =
            Predicate::FromLambda([this, layout]() { return currentMap->settings.viewLayout == layout; });
    }

    // The panels exist only once the start-up made them; the rows look
    // them up when they fire.
    struct PanelGetter {
        const char* name;
        const char* shortcut;
        Widget* (*get)(EditorApp*);
    };
    static const PanelGetter kPanelRows[] = {
        {"Material browser", "M", [](EditorApp* app) -> Widget* { return app->materialBrowser; }},
        {"Model browser", "", [](EditorApp* app) -> Widget* { return app->modelBrowser; }},
        {"Particle browser", "", [](EditorApp* app) -> Widget* { return app->particleBrowser; }},
        {"Sound browser", "", [](EditorApp* app) -> Widget* { return app->soundBrowser; }},
        {"Reverb browser", "", [](EditorApp* app) -> Widget* { return app->reverbBrowser; }},
        {"Polygon flags", "P", [](EditorApp* app) -> Widget* { return app->mapInfoWindow; }},
    };
    auto addPanel = [this](const PanelGetter& row) {
        Action* action = AddEditorAction(row.name, "", row.shortcut, Predicate(),
                                         Trigger::FromLambda([this, row]() { TogglePanel(row.get(this)); }));
        action->IsChecked = Predicate::FromLambda([this, row]() {
            Widget* panel = row.get(this);
            return panel && panel->IsVisible();
        });
    };
    for (const PanelGetter& row : kPanelRows)
        addPanel(row);
    Trigger mapInfo;
    mapInfo.BindMethod(this, &EditorApp::ShowMapInfo);
    AddEditorAction("Map info", "", "F1", Predicate(), mapInfo);
    addPanel(PanelGetter{"Console", "F5", [](EditorApp* app) -> Widget* { return app->console; }});

    Action* redraw = AddEditorAction("Redraw each frame", "", "", Predicate(), Trigger::FromLambda([this]() {
        redrawEachFrame = !redrawEachFrame;
        RefreshViews();
    }));
    redraw->IsChecked = Predicate::FromLambda([this]() { return redrawEachFrame; });

    struct DisplayRow {
        const char* name;
        bool EdMapSettings::*flag;
    };
    static const DisplayRow kDisplay[] = {
        {"Enable lighting", &EdMapSettings::enableLighting},
        {"Show navmesh", &EdMapSettings::showNavmesh},
        {"Show zones", &EdMapSettings::showZones},
        {"Portal debug", &EdMapSettings::portalDebug},
        {"Zone portal debug", &EdMapSettings::zonePortalDebug},
        {"Show wireframe", &EdMapSettings::showWireframe},
        {"Show backfaces", &EdMapSettings::showBackfaces},
        {"Show CSG brushes", &EdMapSettings::showCsgBrushes},
        {"Show CSG brushes in top view", &EdMapSettings::showCsgBrushesTop},
        {"Show models in 2d views", &EdMapSettings::showModels2d},
        {"Show generated autolighthint polys", &EdMapSettings::showAutoLightHints},
    };
    for (const DisplayRow& row : kDisplay) {
        bool EdMapSettings::*flag = row.flag;
        Action* action = AddEditorAction(row.name, "", "", Predicate(), Trigger::FromLambda([this, flag]() {
            bool& value = currentMap->settings.*flag;
            value = !value;
            RefreshViews();
        }));
        action->IsChecked = Predicate::FromLambda([this, flag]() { return currentMap->settings.*flag; });
    }
    Action* navmesh = gui->GetRoot()->FindAction(String::StringFromCStr("Show navmesh"));
    navmesh->icon = String::StringFromCStr("show_navmesh");
    navmesh->tooltip = String::StringFromCStr("Show navmesh");

    AddEditorAction("Smaller grid", "Smaller grid", "[", Predicate(),
                    Trigger::FromLambda([this]() { ScaleGrid(0.5f); }));
    AddEditorAction("Larger grid", "Larger grid", "]", Predicate(),
                    Trigger::FromLambda([this]() { ScaleGrid(2.0f); }));

    Predicate fractional;
    fractional.BindMethod(this, &EditorApp::IsUiScaleFractional);
    Action* sharpen = AddEditorAction("ui_scale_sharpen", "Sharpen", "", fractional, Trigger::FromLambda([this]() {
        cv_resolution_scale_sharpen.value = cv_resolution_scale_sharpen.value ? 0 : 1;
        OnSettingChanged(&cv_resolution_scale_sharpen);
    }));
    sharpen->IsChecked = Predicate::FromLambda([]() { return cv_resolution_scale_sharpen.value != 0; });
}
