// The editor's toolbar row built on a map without a window: its 44 elements
// in order with their widths and bindings, the six toggles on the current
// map's switches, the extrude depth, the brush-class box, the play buttons
// and the map-name label; and "Change actor class" through the 3D view's
// class menu.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/ActionTableFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/Menu.h"
#include "Gui/ToolButton.h"
#include "Zembra2/app/ToolbarRow.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/map/MapInfo.h"
#include "Core/IO/FileSystem.h"
#include "tests/Support/TempFolder.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Font.h"
#include "Render/Font.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class EditorToolbarTest : public ActionTableTest {
protected:
    static constexpr int32_t kRowWidth = 1400;

    void SetUp() override
    {
        ActionTableTest::SetUp();
        row = new ToolbarRow();
        app->gui->GetRoot()->AddChild(row, -24.0f, -1);
        row->SetSize(kRowWidth, 24);
        app->toolbar = row;
        app->BuildToolbar();
    }
    void TearDown() override
    {
        app->toolbar = nullptr;
        app->brushClassBox = nullptr;
        app->mapNameLabel = nullptr;
        app->extrudeDepthBox = nullptr;
        ActionTableTest::TearDown();
    }
    ToolButton* ButtonWithIcon(const char* icon)
    {
        for (int32_t i = 0; i < row->GetChildCount(); i++)
            if (ToolButton* button = dynamic_cast<ToolButton*>(row->GetChild(i)))
                if (button->iconName == String::StringFromCStr(icon))
                    return button;
        return nullptr;
    }
    static void Click(ToolButton* button)
    {
        if (!button->actionName.IsEmpty())
            button->FindAction(button->actionName)->OnTrigger.Invoke();
        button->OnClick.Invoke();
    }

    ToolbarRow* row = nullptr;
};

TEST_F(EditorToolbarTest, RowHoldsItsElementsInOrderWithTheirWidths)
{
    // Kind: B an action's tool button, T a tool button of its own icon, C a
    // combo box, S a spacer, L the label. Width 0: the rest of the row.
    struct Element {
        char kind;
        int32_t width;
        const char* binding;
    };
    const Element expected[] = {
        {'B', 24, "Undo"}, {'B', 24, "Redo"}, {'S', 24, ""}, {'B', 24, "Brush mode"}, {'S', 4, ""},
        {'C', 48, ""}, {'S', 24, ""}, {'B', 24, "Create faces"}, {'B', 24, "Edit faces"},
        {'B', 24, "Edit vertices"}, {'B', 24, "Clip manifold"}, {'S', 24, ""}, {'B', 24, "Flip X"},
        {'B', 24, "Flip Y"}, {'B', 24, "Flip Z"}, {'B', 24, "Swap XY"}, {'B', 24, "Swap XZ"},
        {'B', 24, "Swap YZ"}, {'S', 24, ""}, {'T', 24, "vertex_chain"}, {'T', 24, "tex_lock"},
        {'T', 24, "ignore_groups"}, {'T', 24, "show_backfaces"}, {'T', 24, "structural"},
        {'T', 24, "show_struct"}, {'B', 24, "Show navmesh"}, {'S', 24, ""}, {'B', 24, "CSG Add Brush"},
        {'B', 24, "CSG Subtract Brush"}, {'B', 24, "CSG Add Semisolid Brush"},
        {'B', 24, "CSG Add Nonsolid Brush"}, {'S', 8, ""}, {'B', 24, "CSG Intersect"},
        {'B', 24, "CSG Deintersect"}, {'S', 24, ""}, {'B', 24, "CSG Add Mover Brush"}, {'C', 192, ""},
        {'S', 24, ""}, {'T', 24, "playtest"}, {'S', 8, ""}, {'T', 24, "playtest_debug"}, {'S', 0, ""},
        {'L', -1, ""}, {'S', 16, ""},
    };
    ASSERT_EQ(row->GetChildCount(), int32_t(std::size(expected)));
    int32_t fixed = 0;
    for (int32_t i = 0; i < row->GetChildCount(); i++) {
        const Element& e = expected[i];
        Widget* child = row->GetChild(i);
        ToolButton* button = dynamic_cast<ToolButton*>(child);
        char kind = button ? (button->actionName.IsEmpty() ? 'T' : 'B')
                           : dynamic_cast<ComboBox*>(child) ? 'C' : dynamic_cast<Label*>(child) ? 'L' : 'S';
        ASSERT_EQ(kind, e.kind) << "element " << i + 1;
        if (e.kind == 'B') {
            EXPECT_STREQ(button->actionName.CStr(), e.binding) << "element " << i + 1;
            EXPECT_NE(button->FindAction(button->actionName), nullptr) << e.binding;
        }
        if (e.kind == 'T') {
            EXPECT_STREQ(button->iconName.CStr(), e.binding) << "element " << i + 1;
        }
        if (e.width > 0) {
            EXPECT_EQ(child->rect.width, e.width) << "element " << i + 1;
            fixed += e.width;
        }
    }
    Label* label = app->mapNameLabel;
    ASSERT_EQ(row->GetChild(42), label);
    EXPECT_EQ(label->color, 0xff000000u);
    EXPECT_EQ(label->rect.width, label->GetMinSize().width);
    EXPECT_EQ(row->GetChild(41)->rect.width, kRowWidth - fixed - label->rect.width);
    EXPECT_EQ(app->brushClassBox, row->GetChild(36));

    // The label names the current map, with "*" while it has unsaved changes;
    // before any map is named it shows the first map's "*new".
    EXPECT_STREQ(label->text.CStr(), "*new");
    app->SetMapPath(String::StringFromCStr("/maps/room.xmap"));
    EXPECT_STREQ(label->text.CStr(), "room.xmap");
    AddSquares(0, 1, 1.0f);
    app->SetMapPath(String::StringFromCStr("/maps/room.xmap"));
    EXPECT_STREQ(label->text.CStr(), "room.xmap*");
}

// On a row too narrow for every element, the seven gaps of 24 between the
// groups narrow evenly (to no less than 8) so that the map's name keeps its
// whole width left of the end spacer; the other elements keep theirs. What
// the narrowest gaps cannot save flows into a second row, and a row with
// room again is one row with every gap at 24.
TEST_F(EditorToolbarTest, GapsGiveWayBeforeTheMapNameIsCut)
{
    const std::vector<int32_t> gapIndices = {2, 6, 11, 18, 26, 34, 37};
    auto gapWidths = [&] {
        std::vector<int32_t> widths;
        for (int32_t i : gapIndices)
            widths.push_back(row->GetChild(i)->rect.width);
        return widths;
    };
    // The shipped label font measures the name.
    std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
    std::vector<char> fontBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryStream stream(fontBytes.data(), int32_t(fontBytes.size()));
    RefPtr<Image::Font> glyphs(new Image::Font());
    ASSERT_TRUE(glyphs->Load(&stream));
    RefPtr<Font> font(new Font());
    ASSERT_TRUE(font->Init(glyphs.Get(), &testApp.device, 0));
    app->gui->defaultFont = font.Get();

    Label* label = app->mapNameLabel;
    app->SetMapPath(String::StringFromCStr("/maps/the_castle_courtyard.xmap"));
    const int32_t name = label->GetMinSize().width;
    ASSERT_GT(name, 100);
    // 1,140 pixels of elements and full gaps besides the name.
    const int32_t fixed = 1140;

    struct Case {
        int32_t width;
        int32_t gap;  // every gap's width; 0: the name wraps
    };
    const int32_t shortBy = fixed + name - 1200;
    for (const Case& c : {Case{fixed + name + 40, 24}, Case{fixed + name, 24}, Case{1200, 24 - (shortBy + 6) / 7},
                          Case{fixed + name - 7 * 16, 8}, Case{900, 0}, Case{kRowWidth, 24},
                          Case{fixed + name - 7 * 16, 8}}) {
        SCOPED_TRACE(c.width);
        app->gui->relayoutRequested = false;
        row->SetSize(c.width, -row->layoutWeight > 24 ? 48 : 24);
        row->Layout();
        if (c.gap == 0) {
            EXPECT_EQ(label->rect.y, 24);
            EXPECT_LE(label->rect.x + label->rect.width, c.width);
            EXPECT_EQ(row->layoutWeight, -48.0f);
            EXPECT_TRUE(app->gui->relayoutRequested);
            EXPECT_EQ(gapWidths(), std::vector<int32_t>(7, 8));
        } else {
            EXPECT_EQ(label->rect.y, 0);
            EXPECT_EQ(row->layoutWeight, -24.0f);
            // Back from two rows to one, the window's column is asked for
            // the lower height.
            EXPECT_TRUE(row->rect.height == 24 || app->gui->relayoutRequested);
            EXPECT_EQ(gapWidths(), std::vector<int32_t>(7, c.gap));
            EXPECT_LE(label->rect.x + label->rect.width, c.width - 16);
            // Right of the debug play button, with the weighted spacer's
            // share between them.
            EXPECT_EQ(row->GetChild(40)->rect.x + 24 + row->GetChild(41)->rect.width, label->rect.x);
        }
        EXPECT_EQ(label->rect.width, name);
        EXPECT_EQ(app->brushClassBox->rect.width, 192);
    }
    app->gui->defaultFont = nullptr;
}

TEST_F(EditorToolbarTest, TogglesInvertTheCurrentMapsSwitches)
{
    struct Case {
        const char* icon;
        const char* tooltip;
        bool EdMapSettings::*flag;
    };
    for (const Case& c : {Case{"vertex_chain", "Chain vertices when moving", &EdMapSettings::chainVertices},
                          Case{"tex_lock", "Lock texture uvs when moving", &EdMapSettings::textureLock},
                          Case{"ignore_groups", "Ignore groups when selecting polygons", &EdMapSettings::ignoreGroups},
                          Case{"show_backfaces", "Show backfaces", &EdMapSettings::showBackfaces},
                          Case{"structural", "Hide CSG outside polys", &EdMapSettings::hideCsgOutside},
                          Case{"show_struct", "Show structural geometry only", &EdMapSettings::showStructuralOnly}}) {
        ToolButton* button = ButtonWithIcon(c.icon);
        ASSERT_NE(button, nullptr) << c.icon;
        EXPECT_STREQ(button->tooltip.CStr(), c.tooltip);
        bool before = map->settings.*c.flag;
        EXPECT_EQ(button->IsChecked(), before) << c.icon;
        Click(button);
        EXPECT_EQ(map->settings.*c.flag, !before) << c.icon;
        EXPECT_EQ(button->IsChecked(), !before) << c.icon;
        RefPtr<EdMap> other(new EdMap(nullptr, nullptr));
        other->settings.*c.flag = before;
        app->currentMap = other;
        EXPECT_EQ(button->IsChecked(), before) << c.icon;
        app->currentMap = map;
    }
    // The backfaces button and the menu's row share one switch.
    ToolButton* backfaces = ButtonWithIcon("show_backfaces");
    bool shown = map->settings.showBackfaces;
    ASSERT_TRUE(Fire("Show backfaces"));
    EXPECT_EQ(backfaces->IsChecked(), !shown);
    Click(backfaces);
    EXPECT_EQ(Checked("Show backfaces"), shown);
}

TEST_F(EditorToolbarTest, StructuralToggleNeedsAHollowWorldWithoutOutside)
{
    ToolButton* structural = ButtonWithIcon("structural");
    ASSERT_NE(structural, nullptr);
    auto* info = dynamic_cast<Engine::MapInfo*>(map->FindMapInfo());
    ASSERT_NE(info, nullptr);
    using Init = Engine::MapInfo::CSGWorldInit;
    struct Case {
        Init init;
        bool enabled;
    };
    for (const Case& c : {Case{Init::Solid, false}, Case{Init::Hollow, false}, Case{Init::HollowRemoveOutside, true}}) {
        info->csgWorldInit = c.init;
        EXPECT_EQ(structural->IsEnabled(), c.enabled) << int(c.init);
    }
    RefPtr<EdMap> bare(new EdMap(nullptr, nullptr));
    bare->metaContainer->children.Clear();
    app->currentMap = bare;
    EXPECT_FALSE(structural->IsEnabled());
    app->currentMap = map;
    // The other toggles are always enabled.
    EXPECT_TRUE(ButtonWithIcon("show_struct")->IsEnabled());
}

TEST_F(EditorToolbarTest, ExtrudeDepthStartsAtEightAndStoresPowersOfTwo)
{
    ComboBox* box = app->extrudeDepthBox;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(map->settings.brushDepth, 8.0f);
    EXPECT_STREQ(box->edit->text.CStr(), "8");
    ASSERT_EQ(box->GetItemCount(), 8);
    for (int32_t index : {7, 0, 4}) {
        ASSERT_TRUE(box->SelectItem(index, false));
        EXPECT_EQ(map->settings.brushDepth, float(1 << index)) << index;
        EXPECT_STREQ(box->edit->text.CStr(), std::to_string(1 << index).c_str());
    }
    // Another map keeps its own depth; the box does not follow it.
    RefPtr<EdMap> other(new EdMap(nullptr, nullptr));
    other->settings.brushDepth = 2.0f;
    app->currentMap = other;
    EXPECT_STREQ(box->edit->text.CStr(), "16");
    EXPECT_EQ(other->settings.brushDepth, 2.0f);
    app->currentMap = map;
}

TEST_F(EditorToolbarTest, BrushClassBoxIsFilledAndTheMoverRowUsesIt)
{
    ComboBox* box = app->brushClassBox;
    ASSERT_NE(box, nullptr);
    ASSERT_GT(box->GetItemCount(), 0);
    int32_t mover = box->FindItem(String::StringFromCStr("Engine::Mover"));
    ASSERT_GE(mover, 0);
    EXPECT_EQ(box->list->GetSelected(), mover);

    AddAndSelect({MakeSquare(0, 0, 0, 1)});
    int32_t brushes = map->brushes.Count();
    ASSERT_TRUE(Fire("CSG Add Mover Brush"));
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    EXPECT_EQ(map->Brush(brushes).actor->GetClass()->classId, Name::FromCStr("Engine::Mover"));
}

// The play buttons run the game (and, for debugging, the debugger) on the
// map from its own start: stand-ins record the game's arguments.
TEST_F(EditorToolbarTest, PlayButtonsPlayWithoutTheCamera)
{
    TempFolder programs, user;
    String savedBase = GetBaseFolder(), savedUser = GetUserFolder();
    SetBaseFolder(programs.FolderString());
    SetUserFolder(user.FolderString());
    const char* const game = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/game.args\"\n";
    for (auto [name, script] : {std::pair<const char*, const char*>{"Gantry", game}, {"Lintrel", "#!/bin/sh\n"}}) {
        ASSERT_TRUE(TempFolder::WriteText(programs.Path(name), script));
        ASSERT_EQ(chmod(programs.Path(name).c_str(), 0755), 0);
    }
    map->filePath = String::StringFromCStr("maps/Yard.xmap");

    ToolButton* play = ButtonWithIcon("playtest");
    ToolButton* debug = ButtonWithIcon("playtest_debug");
    ASSERT_NE(play, nullptr);
    ASSERT_NE(debug, nullptr);
    EXPECT_STREQ(play->tooltip.CStr(), "Playtest map");
    EXPECT_STREQ(debug->tooltip.CStr(), "Debug map");
    struct Case {
        ToolButton* button;
        bool debugged;
    };
    for (const Case& c : {Case{play, false}, Case{debug, true}}) {
        remove(programs.Path("game.args").c_str());
        Click(c.button);
        std::string args = TempFolder::ReadText(programs.Path("game.args"));
        EXPECT_NE(args.find("____play_test____.cmap"), std::string::npos) << args;
        EXPECT_EQ(args.find("--playfrom"), std::string::npos) << args;
        EXPECT_EQ(args.find("--debug") != std::string::npos, c.debugged) << args;
    }
    app->FlushMainThreadWork();
    SetBaseFolder(savedBase);
    SetUserFolder(savedUser);
}

// "Change actor class" waits for the main-thread queue, then opens the 3D
// view's class menu at 64, 64; the chosen class replaces the selected
// actor's as one undo step. The brush classes are offered in their own
// submenu; a brush class changes only the selected brush actors and an
// actor class only the others.
TEST_F(EditorToolbarTest, ChangeActorClassOpensTheClassMenuAndChangesTheSelection)
{
    MapView3D* view = new MapView3D(nullptr, nullptr);
    view->SetMap(map.Get());
    app->gui->GetRoot()->AddChild(view, 0.0f, -1);
    view->SetSize(400, 300);
    view->SetPosition(100, 50);
    app->views[0] = view;

    Core::Object* actor = AddActor("Engine::PathNode", {1, 2, 3});
    ASSERT_NE(actor, nullptr);
    Core::Object* brush = AddActor("Engine::Brush", {4, 5, 6});
    ASSERT_NE(brush, nullptr);
    auto classCount = [this](const char* className) {
        int32_t n = 0;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            n += child && child->GetClass()->classId == Name::FromCStr(className);
        return n;
    };
    auto selectBoth = [&]() {
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            if (child && (child->GetClass()->classId != Name::FromCStr("Engine::MapInfo")))
                child->flags |= EdMap::kSelectedBit;
        map->UpdateSelectionBounds();
    };
    selectBoth();
    ASSERT_TRUE(Fire("Change actor class"));
    app->DrainMainThreadQueue();
    ASSERT_GT(view->contextMenus.Count(), 0);
    Menu* classes = view->contextMenus[0].Get();
    const MenuItem& brushes = *classes->items[classes->items.Count() - 1];
    ASSERT_STREQ(brushes.label.CStr(), "[[ Brushes ]]");
    ASSERT_TRUE(brushes.submenu);
    int32_t mover = -1;
    for (int32_t i = 0; i < brushes.submenu->items.Count(); i++) {
        ClassInfo* info = ClassRegistry::FindClass(Name::FromCStr(brushes.submenu->items[i]->label.CStr()));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->IsAByName(Name::FromCStr("Engine::Brush"))) << brushes.submenu->items[i]->label.CStr();
        if (brushes.submenu->items[i]->label == String::StringFromCStr("Engine::Mover"))
            mover = i;
    }
    ASSERT_GE(mover, 0);
    // The other items name no brush class.
    for (int32_t i = 0; i + 1 < classes->items.Count(); i++) {
        const MenuItem& item = *classes->items[i];
        if (item.separator || item.submenu)
            continue;
        Name name = Name::FromCStr(item.label.CStr());
        ClassInfo* info = ClassRegistry::FindClass(name);
        EXPECT_FALSE(info && info->IsAByName(Name::FromCStr("Engine::Brush"))) << item.label.CStr();
    }
    brushes.submenu->items[mover]->OnSelect.Invoke(brushes.submenu.Get());
    EXPECT_EQ(classCount("Engine::Mover"), 1);
    EXPECT_EQ(classCount("Engine::Brush"), 0);
    EXPECT_EQ(classCount("Engine::PathNode"), 1);
    map->Undo();
    EXPECT_EQ(classCount("Engine::Brush"), 1);
    view->ReleaseContextMenus();
    s_log.clear();

    selectBoth();
    ASSERT_TRUE(Fire("Change actor class"));
    EXPECT_TRUE(view->contextMenus.Count() == 0);
    app->DrainMainThreadQueue();
    ASSERT_GT(view->contextMenus.Count(), 0);
    Menu* menu = view->contextMenus[0].Get();
    // 64, 64 inside the view, unless that would leave the window.
    EXPECT_EQ(menu->rect.x, 164);
    EXPECT_EQ(menu->rect.y, std::min(114, 600 - MapView::kMenuEdgeInset - menu->rect.height));
    int32_t choice = -1;
    for (int32_t i = 0; i < menu->items.Count(); i++)
        if (menu->items[i]->label == String::StringFromCStr("PlayerStart"))
            choice = i;
    ASSERT_GE(choice, 0);
    menu->items[choice]->OnSelect.Invoke(menu);

    EXPECT_EQ(CountLogged("changing class to Engine::PlayerStart"), 1);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Change class");
    int32_t players = 0, nodes = 0;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        if (!child)
            continue;
        players += child->GetClass()->classId == Name::FromCStr("Engine::PlayerStart");
        nodes += child->GetClass()->classId == Name::FromCStr("Engine::PathNode");
    }
    EXPECT_EQ(players, 1);
    EXPECT_EQ(nodes, 0);
    EXPECT_EQ(classCount("Engine::Brush"), 1);
    map->Undo();
    view->ReleaseContextMenus();
}

}  // namespace
