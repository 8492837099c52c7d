// The view, panel and display rows of the action table: view layouts over
// four views and their splitters, panels shown and brought to the front,
// "Map info", the display switches of the current map, the grid steps and
// families, and the UI-scale steps with their configuration save.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/ActionTableFixture.h"

#include "Core/Config/CVar.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/MessageBox.h"
#include "Gui/PropertyView.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"

#include <cmath>

// Fires action rows by name through the fixture's Fire, then compares what changed in the current
// map, the widgets or the configuration variables with what Checked, Enabled and Find report for
// the same row. The tests build the widgets they need, hang them under the GUI root and store raw
// pointers to them in the app's fields, so those widgets must be in place before the first Fire.
// State an action should touch is first set to a known idle value, which ties the later check to
// that one action. Process-wide variables and several app pointers are put back by hand at the end
// of a test.
extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_resolution_scale_sharpen;

namespace {

// Adds to the action table fixture the views that the layout, display and grid tests need. Tests
// that don't call MakeViews run without them.
class EditorViewActionsTest : public ActionTableTest {
protected:
    // The four views as the start-up makes them: slot 2 shows the yz plane
    // ("Front"), slot 3 the xz plane ("Side").
    void MakeViews()
    {
        for (int32_t slot = 0; slot < 4; slot++) {
            MapView* view = nullptr;
            if (slot == 0) {
                view = new MapView3D(nullptr, nullptr);
            } else {
                MapView2D* flat = new MapView2D(nullptr, nullptr);
                // Types 2 and 3 are crossed against the slots: slot 1 gets type 1, slot 2 gets
                // type 3 and slot 3 gets type 2. Code that goes by slot can't use the slot number
                // as the view type.
                flat->viewType = slot == 1 ? 1 : (slot == 2 ? 3 : 2);
                view = flat;
            }
            view->SetMap(map.Get());
            app->gui->GetRoot()->AddChild(view, 0.0f, -1);
            app->views[slot] = view;
        }
        // The loop variable is a reference to the pointer, so assigning it fills the app's own
        // array. Plain spacers are enough because the layout test looks only at their visibility.
        for (Widget*& splitter : app->viewSplitters) {
            splitter = MessageBox::MakeSpacer();
            app->gui->GetRoot()->AddChild(splitter, 0.0f, -1);
        }
    }
};

// Runs through the four maximized layouts and then back to the four-view one, so the last case has
// to bring back views and splitters that the earlier cases hid.
TEST_F(EditorViewActionsTest, LayoutsShowTheirViewsAndCheckTheirRow)
{
    MakeViews();
    struct Case {
        const char* action;
        // For the flat views the layout number is the view type plus one: Top has type 1 and
        // layout 2, Side has 2 and 3, Front has 3 and 4. Layout 0 is the four-view arrangement.
        int32_t layout;
        const char* shown;  // the one view shown; null for all four
    };
    const char* const layoutRows[] = {"4-view layout", "Maximize 3D view", "Maximize Top view", "Maximize Front view",
                                      "Maximize Side view"};
    for (const Case& c : {Case{"Maximize 3D view", 1, "Perspective (3D)"}, Case{"Maximize Top view", 2, "Top (xy)"},
                          Case{"Maximize Front view", 4, "Front (yz)"}, Case{"Maximize Side view", 3, "Side (xz)"},
                          Case{"4-view layout", 0, nullptr}}) {
        // Zeroed before each action, so a positive countdown afterwards shows that this action
        // asked for the rebuild, in hidden views as well as shown ones.
        for (MapView* view : app->views)
            view->rebuildCountdown = 0.0f;
        ASSERT_TRUE(Fire(c.action)) << c.action;
        EXPECT_EQ(map->settings.viewLayout, c.layout) << c.action;
        for (MapView* view : app->views) {
            // Views are matched by display name instead of slot, which keeps the table independent
            // of the crossed types in slots 2 and 3.
            bool expected = !c.shown || std::string(GetMapViewName(view->viewType)) == c.shown;
            EXPECT_EQ(view->IsVisible(), expected) << c.action << " " << GetMapViewName(view->viewType);
            EXPECT_GT(view->rebuildCountdown, 0.0f) << c.action;
        }
        for (Widget* splitter : app->viewSplitters)
            EXPECT_EQ(splitter->IsVisible(), c.layout == 0) << c.action;
        // The rows act as a radio group: after "Maximize Top view" that row is checked and the
        // other four are not.
        for (const char* row : layoutRows)
            EXPECT_EQ(Checked(row), std::string(row) == c.action) << c.action << " / " << row;
    }

    // The layout is the map's: another map's layout shows on switching.
    RefPtr<EdMap> other(new EdMap(nullptr, nullptr));
    // Written directly, with no action fired, so the check mark can only be right if it is read
    // from whichever map is current.
    other->settings.viewLayout = 2;
    app->currentMap = other;
    EXPECT_TRUE(Checked("Maximize Top view"));
    EXPECT_FALSE(Checked("4-view layout"));
    app->currentMap = map;
}

// Each panel starts hidden, and its row is fired twice: the first shows and raises it, the second
// hides it.
TEST_F(EditorViewActionsTest, PanelTogglesShowAndRaiseThenHide)
{
    Widget* root = app->gui->GetRoot();
    Widget* polygonFlags = MessageBox::MakeSpacer();
    root->AddChild(polygonFlags, 0.0f, -1);
    polygonFlags->SetVisible(false);
    // The "Polygon flags" row works on the field named mapInfoWindow. The "Map info" row is a
    // different action that goes through propertyView.
    app->mapInfoWindow = polygonFlags;
    ConsolePanel* console = new ConsolePanel();
    root->AddChild(console, 0.0f, -1);
    console->SetVisible(false);
    app->console = console;
    // Something drawn above both.
    root->AddChild(MessageBox::MakeSpacer(), 0.0f, -1);

    for (auto [name, panel] : {std::pair<const char*, Widget*>{"Polygon flags", polygonFlags}, {"Console", console}}) {
        EXPECT_FALSE(Checked(name)) << name;
        ASSERT_TRUE(Fire(name));
        EXPECT_TRUE(panel->IsVisible()) << name;
        EXPECT_TRUE(Checked(name)) << name;
        // The last child of the root is drawn on top. The spacer added after both panels held that
        // place, so a panel that was merely made visible would fail here.
        EXPECT_EQ(root->GetChild(root->GetChildCount() - 1), panel) << name;
        ASSERT_TRUE(Fire(name));
        EXPECT_FALSE(panel->IsVisible()) << name;
        EXPECT_FALSE(Checked(name)) << name;
    }
    // Browsers the start-up could not make stay unchecked and do nothing.
    for (const char* name : {"Material browser", "Model browser", "Particle browser", "Sound browser", "Reverb browser"}) {
        // Fire still returns true for a browser that doesn't exist, unlike a disabled row, for
        // which it returns false.
        EXPECT_TRUE(Fire(name)) << name;
        EXPECT_FALSE(Checked(name)) << name;
    }
    EXPECT_STREQ(Find("Material browser")->shortcut.CStr(), "M");
    EXPECT_STREQ(Find("Polygon flags")->shortcut.CStr(), "P");
    EXPECT_STREQ(Find("Console")->shortcut.CStr(), "F5");
    app->console = nullptr;
    app->mapInfoWindow = nullptr;
}

TEST_F(EditorViewActionsTest, MapInfoShowsTheActorOnThePropertiesPage)
{
    Widget* root = app->gui->GetRoot();
    PropertyView* view = new PropertyView();
    root->AddChild(view, 0.0f, -1);
    app->propertyView = view;
    Edit* filter = new Edit();
    root->AddChild(filter, 0.0f, -1);
    // Some text must be in the filter beforehand, or the check that the action empties it would
    // prove nothing.
    filter->SetText(String::StringFromCStr("light"));
    app->propertyFilter = filter;
    int32_t propertiesClicks = 0;
    for (const char* caption : {"Properties", "Classes"}) {
        Button* tab = new Button();
        tab->SetText(caption);
        // The comparison adds 1 for "Properties" and 0 for "Classes", so a click on the wrong tab
        // alone leaves the count unchanged. The counter is captured by reference and must outlive
        // any click.
        tab->OnClick = Delegate<void(Button*)>::FromLambda(
            [&propertiesClicks, caption](Button*) { propertiesClicks += std::string(caption) == "Properties"; });
        root->AddChild(tab, 0.0f, -1);
        app->tabButtons.Add(tab);
    }

    Core::Object* info = map->FindMapInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(Fire("Map info"));
    ASSERT_EQ(view->GetObjects().Count(), 1);
    EXPECT_EQ(view->GetObjects()[0].Get(), info);
    EXPECT_TRUE(filter->text.IsEmpty());
    EXPECT_EQ(propertiesClicks, 1);
    EXPECT_STREQ(Find("Map info")->shortcut.CStr(), "F1");

    // Without the actor the view empties and the page is still shown.
    RefPtr<EdMap> bare(new EdMap(nullptr, nullptr));
    // Emptied explicitly so that FindMapInfo has nothing to return, which the next line confirms
    // before the action relies on it.
    bare->metaContainer->children.Clear();
    ASSERT_EQ(bare->FindMapInfo(), nullptr);
    app->currentMap = bare;
    ASSERT_TRUE(Fire("Map info"));
    EXPECT_EQ(view->GetObjects().Count(), 0);
    // The count goes from 1 to 2: the page is brought up even though there is no object to show.
    EXPECT_EQ(propertiesClicks, 2);
    app->currentMap = map;
    app->tabButtons.Clear();
    app->propertyView = nullptr;
    app->propertyFilter = nullptr;
}

TEST_F(EditorViewActionsTest, DisplaySwitchesInvertTheMapsFlagsAndRedraw)
{
    MakeViews();
    struct Case {
        const char* action;
        // A pointer to member lets one loop body read and write a different flag of any map's
        // settings for each row.
        bool EdMapSettings::*flag;
    };
    for (const Case& c : {Case{"Enable lighting", &EdMapSettings::enableLighting},
                          Case{"Show navmesh", &EdMapSettings::showNavmesh},
                          Case{"Show zones", &EdMapSettings::showZones},
                          Case{"Portal debug", &EdMapSettings::portalDebug},
                          Case{"Zone portal debug", &EdMapSettings::zonePortalDebug},
                          Case{"Show wireframe", &EdMapSettings::showWireframe},
                          Case{"Show backfaces", &EdMapSettings::showBackfaces},
                          Case{"Show CSG brushes", &EdMapSettings::showCsgBrushes},
                          Case{"Show CSG brushes in top view", &EdMapSettings::showCsgBrushesTop},
                          Case{"Show models in 2d views", &EdMapSettings::showModels2d},
                          Case{"Show generated autolighthint polys", &EdMapSettings::showAutoLightHints}}) {
        // The starting value is read, not assumed, so the test holds whatever default a flag has.
        bool before = map->settings.*c.flag;
        for (MapView* view : app->views)
            view->renderRequested = false;
        ASSERT_TRUE(Fire(c.action)) << c.action;
        EXPECT_EQ(map->settings.*c.flag, !before) << c.action;
        EXPECT_EQ(Checked(c.action), !before) << c.action;
        for (MapView* view : app->views)
            EXPECT_TRUE(view->renderRequested) << c.action;
        // Another map keeps its own switch.
        RefPtr<EdMap> other(new EdMap(nullptr, nullptr));
        // Given the opposite of what the first map now holds. If the flag began false, the first
        // map is now true and this one false, so the row must turn unchecked on switching.
        other->settings.*c.flag = before;
        app->currentMap = other;
        EXPECT_EQ(Checked(c.action), before) << c.action;
        app->currentMap = map;
        // The second firing checks the way back and leaves the flag as it was for the next case.
        ASSERT_TRUE(Fire(c.action));
        EXPECT_EQ(map->settings.*c.flag, before) << c.action;
    }
    EXPECT_STREQ(Find("Show navmesh")->icon.CStr(), "show_navmesh");
    EXPECT_STREQ(Find("Show navmesh")->tooltip.CStr(), "Show navmesh");

    // This switch belongs to the app and not to a map, so it is restored separately.
    bool redraw = app->redrawEachFrame;
    ASSERT_TRUE(Fire("Redraw each frame"));
    EXPECT_EQ(app->redrawEachFrame, !redraw);
    EXPECT_EQ(Checked("Redraw each frame"), !redraw);
    app->redrawEachFrame = redraw;
}

TEST_F(EditorViewActionsTest, GridStepsStayInRangeAndCheckOnlyMatchingMembers)
{
    MakeViews();
    const char* const gridRows[] = {"Grid 1.5625cm", "Grid 3.125cm", "Grid 6.25cm", "Grid 12.5cm",
                                    "Grid 25cm",     "Grid 50cm",    "Grid 1m",     "Grid 2m",
                                    "Grid 4m",       "Grid 8m",      "Grid 16m",    "Grid 32m"};
    // Collects the checked rows in table order. Comparing the whole list with a single name shows
    // both that this row is checked and that no other is.
    auto checkedRows = [&]() {
        std::vector<std::string> rows;
        for (const char* row : gridRows)
            if (Checked(row))
                rows.push_back(row);
        return rows;
    };
    ASSERT_TRUE(Fire("Grid 1m"));
    EXPECT_EQ(map->gridSize, 1.0f);
    for (int32_t press = 0; press < 3; press++) {
        for (MapView* view : app->views)
            view->renderRequested = false;
        ASSERT_TRUE(Fire("Smaller grid"));
        // Only the three flat views redraw for a grid step.
        EXPECT_FALSE(app->views[0]->renderRequested);
        for (int32_t slot = 1; slot < 4; slot++)
            EXPECT_TRUE(app->views[slot]->renderRequested) << slot;
    }
    // Three halvings from 1: 0.5, 0.25, 0.125. Powers of two are exact in a float, so plain
    // equality is enough.
    EXPECT_EQ(map->gridSize, 0.125f);
    EXPECT_EQ(checkedRows(), std::vector<std::string>{"Grid 12.5cm"});

    struct Case {
        float from;
        const char* action;
        float to;
    };
    // The steps stop at 2^-10 and 1024, and a press at either end changes nothing. That range is
    // wider than the named rows, which run from 1.5625cm to 32m. The case ending at 64 must stay
    // last, because the check after the loop uses the size it leaves.
    for (const Case& c : {Case{std::ldexp(1.0f, -10), "Smaller grid", std::ldexp(1.0f, -10)},
                          Case{std::ldexp(1.0f, -9), "Smaller grid", std::ldexp(1.0f, -10)},
                          Case{1024.0f, "Larger grid", 1024.0f}, Case{512.0f, "Larger grid", 1024.0f},
                          Case{32.0f, "Larger grid", 64.0f}}) {
        map->gridSize = c.from;
        ASSERT_TRUE(Fire(c.action));
        EXPECT_EQ(map->gridSize, c.to) << c.action << " from " << c.from;
    }
    // 64 is no member of the family.
    EXPECT_TRUE(checkedRows().empty());
    // A row matches within a small tolerance: 2e-6 away from 0.5 is too far, 5e-7 is still "Grid
    // 50cm". Floats near 0.5 are about 6e-8 apart, so both offsets survive rounding.
    map->gridSize = 0.5f + 2e-6f;
    EXPECT_TRUE(checkedRows().empty());
    map->gridSize = 0.5f + 5e-7f;
    EXPECT_EQ(checkedRows(), std::vector<std::string>{"Grid 50cm"});
    EXPECT_STREQ(Find("Smaller grid")->shortcut.CStr(), "[");
    EXPECT_STREQ(Find("Larger grid")->shortcut.CStr(), "]");
}

TEST_F(EditorViewActionsTest, SlopeAndKeyframeMembersSetTheMapsValue)
{
    struct SlopeCase {
        const char* action;
        float slope;
    };
    for (const SlopeCase& c : {SlopeCase{"Slope 22.5 deg", 22.5f}, SlopeCase{"Slope 45.0 deg", 45.0f},
                               SlopeCase{"Slope 67.5 deg", 67.5f}, SlopeCase{"Slope 89.5 deg", 89.5f}}) {
        ASSERT_TRUE(Fire(c.action));
        EXPECT_EQ(map->settings.maxSlope, c.slope);
        EXPECT_TRUE(Checked(c.action));
    }
    // The last slope fired was 89.5, so the first row must have lost its check.
    EXPECT_FALSE(Checked("Slope 22.5 deg"));
    // -1 stands for all keyframes and is part of the row's name, giving "mover_keyframe_-1" with
    // the text "all".
    for (int32_t keyframe = -1; keyframe <= 9; keyframe++) {
        std::string name = "mover_keyframe_" + std::to_string(keyframe);
        ASSERT_TRUE(Fire(name.c_str()));
        EXPECT_EQ(map->settings.shownMoverKeyframe, keyframe);
        EXPECT_TRUE(Checked(name.c_str()));
        EXPECT_STREQ(Find(name.c_str())->text.CStr(), keyframe < 0 ? "all" : ("keyframe " + std::to_string(keyframe)).c_str());
    }
    EXPECT_FALSE(Checked("mover_keyframe_-1"));
}

TEST_F(EditorViewActionsTest, UiScaleStepsRelayoutNotifyAndArmTheSave)
{
    // These variables are global to the process, so their values and the change handler are saved
    // here and put back at the end.
    int32_t savedPercent = cv_resolution_scale_percent.value, savedSharpen = cv_resolution_scale_sharpen.value;
    auto savedChange = cv_resolution_scale_percent.onChange;
    int32_t changes = 0;
    // The replacement handler counts notifications in a local variable, so it must be removed
    // before this function returns.
    cv_resolution_scale_percent.onChange = decltype(savedChange)::FromLambda([&changes]() { changes++; });
    // The relayout gives the root layout the GUI's size again.
    VertLayout* layout = new VertLayout(0, 0);
    app->gui->GetRoot()->AddChild(layout, 0.0f, -1);
    app->rootLayout = layout;

    struct Case {
        const char* action;
        int32_t percent;
        bool sharpenEnabled;
    };
    // Sharpening can be chosen only at scales that are not a whole multiple of 100 percent: 125
    // enables the row, 200 disables it.
    for (const Case& c : {Case{"125%", 125, true}, Case{"150%", 150, true}, Case{"175%", 175, true},
                          Case{"225%", 225, true}, Case{"250%", 250, true}, Case{"350%", 350, true},
                          Case{"100%", 100, false}, Case{"200%", 200, false}, Case{"300%", 300, false},
                          Case{"400%", 400, false}}) {
        // A deliberately wrong size, so the width equals guiWidth again only if the action laid
        // the GUI out.
        layout->SetSize(10, 10);
        app->configSaveCountdown = 0.0f;
        int32_t before = changes;
        ASSERT_TRUE(Fire(c.action));
        EXPECT_EQ(cv_resolution_scale_percent.value, c.percent);
        EXPECT_EQ(changes, before + 1) << c.action;
        EXPECT_EQ(layout->rect.width, app->guiWidth) << c.action;
        EXPECT_EQ(app->configSaveCountdown, EditorApp::kConfigSaveDelay) << c.action;
        EXPECT_TRUE(Checked(c.action));
        EXPECT_EQ(Enabled("ui_scale_sharpen"), c.sharpenEnabled) << c.action;
    }
    // A running countdown is left alone.
    app->configSaveCountdown = 5.0f;
    // Also leaves the scale at a fractional value, which the sharpening steps below need for their
    // row to be enabled.
    ASSERT_TRUE(Fire("125%"));
    EXPECT_EQ(app->configSaveCountdown, 5.0f);

    // Sharpening toggles at a fractional scale and keeps its state at a
    // whole one, where it cannot be chosen.
    cv_resolution_scale_sharpen.value = 1;
    app->configSaveCountdown = 0.0f;
    ASSERT_TRUE(Fire("ui_scale_sharpen"));
    EXPECT_EQ(cv_resolution_scale_sharpen.value, 0);
    EXPECT_FALSE(Checked("ui_scale_sharpen"));
    EXPECT_EQ(app->configSaveCountdown, EditorApp::kConfigSaveDelay);
    // Turns sharpening back on, from 0 to 1, so that the check at 200% can tell a kept state from
    // a cleared one.
    ASSERT_TRUE(Fire("ui_scale_sharpen"));
    ASSERT_TRUE(Fire("200%"));
    // A disabled row refuses to fire but still shows its check mark.
    EXPECT_FALSE(Fire("ui_scale_sharpen"));
    EXPECT_TRUE(Checked("ui_scale_sharpen"));
    EXPECT_STREQ(Find("ui_scale_sharpen")->text.CStr(), "Sharpen");

    app->rootLayout = nullptr;
    cv_resolution_scale_percent.onChange = savedChange;
    cv_resolution_scale_percent.value = savedPercent;
    cv_resolution_scale_sharpen.value = savedSharpen;
}

}  // namespace
