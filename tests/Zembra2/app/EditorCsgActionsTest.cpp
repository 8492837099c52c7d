// The edit-mode and CSG rows of the action table, and the class and tag
// lists, on a map without a window: actions are found by name on the GUI of
// the recording device and fired; the map's brushes, selection, settings and
// undo labels are the oracle.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Reflect/ClassInfo.h"
#include "Gui/Action.h"
#include "Gui/ComboBox.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/TreeView.h"
#include "Zembra2/views/MapView2D.h"
#include "Render/CommandBuffer.h"
#include "tests/Zembra2/app/AppGuiFixture.h"
#include "tests/editor/map/EdMapFixture.h"
#include "tests/editor/map/ShapeTestHelpers.h"

#include <string>
#include <vector>

namespace {

// Runs the editor's action rows and list fillers against a small in-memory map and reads the
// results back from that map. SetUp creates the application, builds the action table and makes the
// base fixture's map the current one, so the app and the tests work on the same object. A test
// then looks up an action, refreshes or fires it, or calls the application directly, and compares
// polygon counts, settings and undo labels. Class descriptors made along the way are kept in a
// list that TearDown frees after the application is gone.
class EditorCsgActionsTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        app = testApp.Create();
        // Find searches the GUI root for actions by name, so the table has to be built before a
        // test looks one up.
        app->BuildActionTable();
        app->currentMap = map;
        app->maps.Add(map);
    }
    void TearDown() override
    {
        // The application's link to the box goes first, then the fixture's own reference, then the
        // application. The made descriptors are freed after that, because lists and trees the
        // application filled were given pointers to them.
        app->brushClassBox = nullptr;
        box = nullptr;
        testApp.Destroy();
        for (ClassInfo* info : made)
            ClassInfo::DeleteUnregistered(info);
        EdMapTest::TearDown();
    }

    // The result is null when no action has that name. Trigger dereferences it unchecked, so a
    // renamed row crashes the test unless the test asserts on Find first.
    Action* Find(const char* name) { return app->gui->GetRoot()->FindAction(String::StringFromCStr(name)); }
    void Update(Action* action) { action->UpdateState(); }
    // Invokes the delegate directly, without a key press or a menu. Neither the enabled nor the
    // checked state is refreshed by the helper; a test that reads those calls Update first.
    void Trigger(const char* name) { Find(name)->OnTrigger.Invoke(); }
    // Counts the slots that still have vertices. A deleted polygon can leave an empty slot behind,
    // so polys.Count() alone could be too high after a deletion or an undo.
    int32_t LivePolyCount(int32_t brush)
    {
        int32_t count = 0;
        for (int32_t p = 0; p < map->Brush(brush).polys.Count(); p++)
            count += map->Brush(brush).polys[p].verts.Count() > 0;
        return count;
    }
    // A class descriptor that the registry does not hold; freed at the end.
    ClassInfo* MakeClass(const char* name, const char* base, uint32_t flags, bool script)
    {
        // In the flags the tests pass, 0x1 makes a class placeable and 0x2 makes it a state class;
        // the tooltips checked in the class tree test show both.
        ClassInfo* info = new ClassInfo(name, base, 64, 8, flags);
        // This object flag is what makes a class read as "script class" in its tooltip; without it
        // the text starts with "native class".
        if (script)
            info->SetObjectFlagMask(0x40000000u);
        made.push_back(info);
        return info;
    }
    static ClassInfo* Registered(const char* name) { return ClassRegistry::FindClass(Name::FromCStr(name)); }
    // Not part of SetUp, because the mover test first needs an application without a box. The
    // fixture's reference keeps the box alive while the application points at it.
    void UseBrushClassBox()
    {
        box = new ComboBox();
        app->brushClassBox = box.Get();
    }

    TestEditorApp testApp;
    RefPtr<ComboBox> box;
    EditorApp* app = nullptr;
    std::vector<ClassInfo*> made;
};

TEST_F(EditorCsgActionsTest, RowsCarryTheirShortcutsIconsAndTooltips)
{
    struct Row {
        const char* name;
        const char* text;
        const char* icon;
        const char* tooltip;
    };
    // An empty string is an expectation too: a row with an empty text must show no text, and one
    // with an empty icon must have none.
    for (const Row& row : {Row{"Brush mode", "", "brush_mode", "Toggle brush mode"},
                           {"Room extrude mode", "", "", "Toggle room extrude"},
                           {"Create faces", "", "create_face", "Set create face mode"},
                           {"Clip manifold", "", "clipper", "Set clip manifold mode"},
                           {"Force keep selection after CSG", "Force keep selection after CSG", "", ""},
                           {"CSG Add Brush", "CSG Add Brush", "csg_add", "CSG Add selected polys as brush"},
                           {"CSG Deintersect", "CSG Deintersect", "csg_deintersect", "CSG deintersect selected polys with world"},
                           {"CSG Add Mover Brush", "CSG Add Mover Brush", "csg_add_mover",
                            "CSG Add selected polys as mover brush"}}) {
        Action* action = Find(row.name);
        ASSERT_NE(action, nullptr) << row.name;
        EXPECT_STREQ(action->text.CStr(), row.text) << row.name;
        EXPECT_STREQ(action->icon.CStr(), row.icon) << row.name;
        EXPECT_STREQ(action->tooltip.CStr(), row.tooltip) << row.name;
    }
    // The character \x01 separates two alternative shortcuts in one string, so this row answers to
    // NumPlus and to Shift-NumPlus.
    EXPECT_STREQ(Find("CSG Add Brush")->shortcut.CStr(), "NumPlus\x01Shift-NumPlus");
    EXPECT_STREQ(Find("CSG Subtract Brush")->shortcut.CStr(), "NumMinus\x01Shift-NumMinus");
}

TEST_F(EditorCsgActionsTest, ModesNeedPolysOnlyForVerticesAndClippingAndTheSameModeKeepsTheClipStep)
{
    for (const char* name : {"Create faces", "Edit faces", "Edit vertices", "Clip manifold", "CSG Add Brush"}) {
        Action* action = Find(name);
        Update(action);
        // Converted to std::string so that != compares the characters; on two const char pointers
        // it would compare addresses. With nothing selected, the two face modes come out enabled
        // and the other three rows disabled.
        bool needsPolys = std::string(name) != "Create faces" && std::string(name) != "Edit faces";
        EXPECT_EQ(action->enabled, !needsPolys) << name;
    }
    AddAndSelect({MakeSquare(0, 0, 0, 1)});
    Action* vertices = Find("Edit vertices");
    Update(vertices);
    EXPECT_TRUE(vertices->enabled);

    Trigger("Clip manifold");
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeClipManifold);
    // Stands for a clip with two points already placed. Firing the active mode again must leave
    // the 2 alone, so a mode change that reset the count unconditionally would fail here.
    map->settings.clipPointCount = 2;
    Trigger("Clip manifold");
    EXPECT_EQ(map->settings.clipPointCount, 2);
    Action* clip = Find("Clip manifold");
    Update(clip);
    EXPECT_TRUE(clip->checked);
    Trigger("Edit faces");
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);
    // The checked flag is a snapshot taken by Update, so it has to be refreshed after the mode
    // change before it is read again.
    Update(clip);
    EXPECT_FALSE(clip->checked);
}

TEST_F(EditorCsgActionsTest, SwitchesInvertTheirSettingsAndShowAsChecked)
{
    struct Case {
        const char* name;
        // A pointer to member lets one loop body read and compare a different setting for each
        // row.
        bool EdMapSettings::*flag;
    };
    for (const Case& c : {Case{"Brush mode", &EdMapSettings::brushMode},
                          {"Room extrude mode", &EdMapSettings::roomExtrudeMode},
                          {"Force keep selection after CSG", &EdMapSettings::keepSelectionAfterCsg}}) {
        // The start value is read instead of assumed, so the test holds for either default. The
        // second trigger has to bring back exactly this value.
        bool before = map->settings.*c.flag;
        Trigger(c.name);
        EXPECT_EQ(map->settings.*c.flag, !before) << c.name;
        Action* action = Find(c.name);
        Update(action);
        EXPECT_EQ(action->checked, !before) << c.name;
        Trigger(c.name);
        EXPECT_EQ(map->settings.*c.flag, before) << c.name;
    }
}

// Shift or the keep switch keep the source polygons of a new CSG brush;
// otherwise they go. One undo takes the map back either way.
TEST_F(EditorCsgActionsTest, CsgBrushDeletesTheSourcesUnlessShiftOrTheKeepSwitch)
{
    struct Case {
        bool shift, keep, sourcesKept;
    };
    for (const Case& c : {Case{false, false, false}, {true, false, true}, {false, true, true}}) {
        // A fresh map per case keeps polygons and undo groups of the previous case out of the
        // counts. It must also become currentMap, since the application builds the brush there and
        // not on the fixture's pointer.
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        app->currentMap = map;
        AddAndSelect(BoxFaces({0, 0, 0}, {64, 64, 64}));
        map->settings.keepSelectionAfterCsg = c.keep;
        int32_t brushes = map->brushes.Count();
        app->MakeCsgBrushFromSelection(2, c.shift);
        EXPECT_EQ(map->brushes.Count(), brushes + 1);
        // The box has six faces, so 6 means that all sources stayed and 0 that all went. Only the
        // case with neither shift nor the keep switch expects 0.
        EXPECT_EQ(LivePolyCount(0), c.sourcesKept ? 6 : 0) << c.shift << c.keep;
        // The brush and the deletion of its sources are one step.
        EXPECT_STREQ(map->GetUndoName().CStr(), "CSG brush");
        map->Undo();
        EXPECT_EQ(map->brushes.Count(), brushes);
        EXPECT_EQ(LivePolyCount(0), 6);
    }
}

// Subtract works on the world selection only: polygons of an existing CSG
// brush leave the selection before the new brush is made.
TEST_F(EditorCsgActionsTest, SubtractDropsPolysOfOtherBrushesFromTheSelection)
{
    AddAndSelect(BoxFaces({0, 0, 0}, {64, 64, 64}));
    // Passing true for shift keeps the source faces in brush 0, and the new brush is appended, so
    // its index is the count minus one.
    app->MakeCsgBrushFromSelection(2, true);
    int32_t csgBrush = map->brushes.Count() - 1;
    // Takes the first key until none is left, since indices into the selection would shift as
    // entries leave it.
    while (map->selection.Count() > 0)
        map->DeselectPoly(map->selection.KeyAt(0).first, map->selection.KeyAt(0).second, false);
    AddAndSelect(BoxFaces({16, 16, 16}, {48, 48, 48}));
    // Puts a seventh polygon, owned by the earlier CSG brush, beside the six faces of the inner
    // box. The new brush must end up with 6.
    map->SelectPoly(csgBrush, 0, false);
    int32_t brushes = map->brushes.Count();
    app->MakeCsgBrushFromSelection(5, true);
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    EXPECT_EQ(LivePolyCount(brushes), 6);
    for (int32_t i = 0; i < map->selection.Count(); i++)
        EXPECT_NE(map->selection.KeyAt(i).first, csgBrush);
}

TEST_F(EditorCsgActionsTest, MoverBrushUsesTheChosenClassAndIgnoresTheKeepSwitch)
{
    // No box, or a box with nothing chosen: nothing happens and no undo
    // group is recorded.
    AddAndSelect(BoxFaces({0, 0, 0}, {64, 64, 64}));
    Trigger("CSG Add Mover Brush");
    UseBrushClassBox();
    Trigger("CSG Add Mover Brush");
    // "Add poly" is the label left by adding the box, so neither trigger has put a group on top of
    // it.
    EXPECT_STREQ(map->GetUndoName().CStr(), "Add poly");

    box->AddItem("Engine::Mover", "", "", 0);
    box->SelectItem(0, true);
    map->settings.keepSelectionAfterCsg = true;
    int32_t brushes = map->brushes.Count();
    app->MakeMoverBrushFromSelection(false);
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    EXPECT_EQ(LivePolyCount(0), 0);
    EXPECT_EQ(map->Brush(brushes).actor->GetClass()->classId, Name::FromCStr("Engine::Mover"));
    // Unlike a CSG brush, a mover takes two undo groups: one adds the brush, the next deletes the
    // sources. One Undo therefore brings back the six faces and leaves "Add Engine::Mover" as the
    // next step.
    EXPECT_STREQ(map->GetUndoName().CStr(), "Delete selected polys");
    map->Undo();
    EXPECT_EQ(LivePolyCount(0), 6);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Add Engine::Mover");
}

// Class lists ---------------------------------------------------------------------------------

TEST_F(EditorCsgActionsTest, ClassTreeNestsScriptClassesUnderTheirBasesWithTooltipsAndColours)
{
    ClassInfo* door = MakeClass("Game::Door", "Engine::Mover", 0x1, true);
    door->SetSourceInfo(ClassSourceInfo{1, 12, String::StringFromCStr("scripts/door.script")});
    // The registry does not hold the door, so its subclass is linked here.
    ClassInfo* state = MakeClass("Game::Open", "Game::Door", 0x2, true);
    state->baseClass = door;
    Array<ClassInfo*> classes = EditorApp::RegisteredClasses();
    for (ClassInfo* info : made)
        classes.Add(info);
    app->classTree = new TreeView();
    app->gui->GetRoot()->AddChild(app->classTree, 0.0f, -1);
    app->FillClassTree(classes);
    TreeView* tree = app->classTree;
    ASSERT_EQ(tree->GetItemCount(), classes.Count());
    // Both return statements of the lambda must deduce the same type, hence the cast on the null
    // pointer. A missing item yields null and is caught by the assert that follows the lookups.
    auto find = [&](const char* text) {
        for (int32_t i = 0; i < tree->GetItemCount(); i++)
            if (tree->GetItem(i)->text == text)
                return tree->GetItem(i);
        return static_cast<TreeViewItem*>(nullptr);
    };
    TreeViewItem* mover = find("Engine::Mover");
    TreeViewItem* doorItem = find("Game::Door");
    TreeViewItem* openItem = find("Game::Open");
    ASSERT_TRUE(mover && doorItem && openItem);
    EXPECT_EQ(doorItem->parentIndex, mover->index);
    EXPECT_EQ(openItem->parentIndex, doorItem->index);
    // The second line is built from the source info, with a colour code before each piece:
    // "#202080" followed by "12" is the line number 12 given to the door. Game::Open has no source
    // info, so its tooltip ends after the first line.
    EXPECT_STREQ(doorItem->label->tooltip.CStr(),
                 "script class, placeable: yes state: no\n#808010scripts/door.script #000000line #20208012");
    EXPECT_EQ(doorItem->label->color, 0xff208020u);
    EXPECT_EQ(openItem->label->color, 0x80c02020u);
    EXPECT_STREQ(openItem->label->tooltip.CStr(), "script class, placeable: no state: yes");
    EXPECT_EQ(mover->label->color, 0xff2020c0u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the text depends on the registered class and is left open.
    EXPECT_EQ(std::string(mover->label->tooltip.CStr()).rfind("native class, placeable: ", 0), 0u);
    app->classTree = nullptr;
}

TEST_F(EditorCsgActionsTest, BrushClassBoxListsPlaceableBrushClassesAndPrefersTheMover)
{
    ClassInfo* brush = Registered("Engine::Brush");
    ASSERT_NE(brush, nullptr);
    ClassInfo* lift = MakeClass("Game::Lift", "Engine::Brush", 0x1, true);
    ClassInfo* hidden = MakeClass("Game::Hidden", "Engine::Brush", 0x0, true);
    ClassInfo* mover = MakeClass("Engine::Mover", "Engine::Brush", 0x1, false);
    ClassInfo* light = Registered("Engine::Light");
    UseBrushClassBox();
    Array<ClassInfo*> withMover;
    // Two of these five qualify: the brush class itself is left out, Game::Hidden lacks the
    // placeable flag, and the light does not derive from the brush.
    for (ClassInfo* info : {brush, lift, hidden, mover, light})
        withMover.Add(info);
    app->FillBrushClassBox(box.Get(), withMover);
    ASSERT_EQ(box->GetItemCount(), 2);
    EXPECT_STREQ(box->list->GetItemText(0).CStr(), "Game::Lift");
    // The mover is chosen although Game::Lift comes first. The items keep the order of the input;
    // sorted by name, Engine::Mover would be at index 0.
    EXPECT_EQ(box->list->GetSelected(), 1);
    Array<ClassInfo*> withoutMover;
    for (ClassInfo* info : {brush, hidden, lift})
        withoutMover.Add(info);
    // Filling the same box again replaces its old items, so the count drops from 2 to 1. With no
    // mover in the list the choice falls back to the first item.
    app->FillBrushClassBox(box.Get(), withoutMover);
    ASSERT_EQ(box->GetItemCount(), 1);
    EXPECT_EQ(box->list->GetSelected(), 0);
}

TEST_F(EditorCsgActionsTest, ClassBrowserLeavesOutBrushAndStateClassesSorted)
{
    Array<ClassInfo*> classes;
    classes.Add(Registered("Engine::Light"));
    classes.Add(Registered("Engine::Brush"));
    classes.Add(MakeClass("Game::Lift", "Engine::Brush", 0x1, true));
    classes.Add(MakeClass("Game::Open", "Engine::Light", 0x2, true));
    classes.Add(MakeClass("Game::Aura", "Engine::Light", 0x1, true));
    ListBox list;
    app->FillClassBrowser(&list, classes);
    // Of the five classes, Engine::Brush and its subclass Game::Lift are dropped as brushes and
    // Game::Open for its state flag 0x2, which leaves two.
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_STREQ(list.GetItemText(0).CStr(), "Engine::Light");
    EXPECT_STREQ(list.GetItemText(1).CStr(), "Game::Aura");
}

// Planting adds actors: the class browser that picks the plant class keeps
// only the placeable actor classes of the list it shows otherwise.
TEST_F(EditorCsgActionsTest, ClassBrowserForPlantingListsOnlyPlaceableActorClasses)
{
    Array<ClassInfo*> classes;
    for (const char* name : {"Core::Object", "Engine::Actor", "Engine::Game", "Engine::Render2D", "Engine::Light",
                             "Engine::Brush"}) {
        ClassInfo* info = Registered(name);
        ASSERT_NE(info, nullptr) << name;
        classes.Add(info);
    }
    classes.Add(MakeClass("Game::Lift", "Engine::Brush", 0x1, true));
    classes.Add(MakeClass("Game::Aura", "Engine::Light", 0x1, true));
    classes.Add(MakeClass("Game::Base", "Engine::Actor", 0x0, true));
    classes.Add(MakeClass("Game::Open", "Engine::Light", 0x2, true));
    classes.Add(MakeClass("Game::Loose", "Core::Object", 0x1, true));
    struct Case {
        bool planting;
        std::vector<std::string> names;
    };
    // Without planting, 11 classes shrink to 8: the two brush classes and the state class go.
    // Planting also drops Game::Base, which is not placeable, and Game::Loose, which is placeable
    // but derives from Core::Object and not from the actor class.
    for (const Case& c : {Case{false, {"Core::Object", "Engine::Actor", "Engine::Game", "Engine::Light",
                                       "Engine::Render2D", "Game::Aura", "Game::Base", "Game::Loose"}},
                          Case{true, {"Engine::Light", "Game::Aura"}}}) {
        ListBox list;
        app->FillClassBrowser(&list, classes, c.planting);
        std::vector<std::string> shown;
        for (int32_t i = 0; i < list.GetItemCount(); i++)
            shown.push_back(list.GetItemText(i).CStr());
        // Comparing whole vectors checks the order as well: Engine::Render2D was added before
        // Engine::Light but must be shown after it.
        EXPECT_EQ(shown, c.names) << (c.planting ? "planting" : "class property");
    }
}

TEST_F(EditorCsgActionsTest, TagBrowserCountsListedActorsPerTagInOrder)
{
    ListBox list;
    app->FillTagBrowser(&list);
    EXPECT_EQ(list.GetItemCount(), 0);
    struct Tagged {
        const char* tag;
        bool listed;
    };
    for (const Tagged& t : {Tagged{"zeta", true}, {"alpha", true}, {"zeta", true}, {"zeta", true}, {"", true},
                            {"beta", false}}) {
        Core::Object* actor = map->AddActor(Name::FromCStr("Engine::Light"), {0, 0, 0}, false);
        ASSERT_NE(actor, nullptr);
        MapActors::SetName(actor, "tag", Name::FromCStr(t.tag));
        // Bit 0 of the flags decides whether an actor is counted. It is set or cleared explicitly,
        // so the result does not depend on what AddActor left there.
        if (t.listed)
            actor->flags |= 1u;
        else
            actor->flags &= ~1u;
    }
    app->FillTagBrowser(&list);
    // Six actors give two rows: the three "zeta" are grouped, the empty tag gets no row, and
    // "beta" is not listed. The count text has no singular form, hence "1 actors".
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_STREQ(list.GetItemText(0).CStr(), "alpha");
    EXPECT_STREQ(list.items[0].rightText.CStr(), "1 actors");
    EXPECT_STREQ(list.GetItemText(1).CStr(), "zeta");
    EXPECT_STREQ(list.items[1].rightText.CStr(), "3 actors");
}

}  // namespace

namespace {

// Edit and selection rows --------------------------------------------------------------------

// Undo takes back a placed face point per press first, then commits edits
// still pending from the views without undoing, then steps the history.
TEST_F(EditorCsgActionsTest, UndoRemovesFacePointsThenCommitsPendingEditsThenStepsBack)
{
    AddSquares(0, 1, 1.0f);
    map->faceBuildPoints.Add(Geom::Vec3{0, 0, 0});
    map->faceBuildPoints.Add(Geom::Vec3{1, 0, 0});
    Trigger("Undo");
    EXPECT_EQ(map->faceBuildPoints.Count(), 1);
    // The polygon is still there, which shows that the press was spent on the face point and did
    // not reach the history.
    EXPECT_EQ(LivePolyCount(0), 1);
    Trigger("Undo");
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);
    EXPECT_EQ(LivePolyCount(0), 1);

    map->SelectPoly(0, 0, false);
    ASSERT_TRUE(map->BeginPendingEdits());
    map->MoveSelection(Geom::Vec3{0, 0, 4});
    // Cleared first, so that the 1 read afterwards can come only from the Undo that commits the
    // move.
    app->entityListDirty = 0;
    Trigger("Undo");
    EXPECT_FALSE(map->HasPendingEdits());
    EXPECT_EQ(LivePolyCount(0), 1);
    EXPECT_EQ(app->entityListDirty.load(), 1);
    // The history steps back from here, one group per press.
    for (int32_t press = 0; press < 3 && LivePolyCount(0) > 0; press++)
        Trigger("Undo");
    EXPECT_EQ(LivePolyCount(0), 0);
    Trigger("Redo");
    EXPECT_EQ(LivePolyCount(0), 1);
    // A new edit drops the redo steps: Redo then does nothing.
    Trigger("Undo");
    AddSquares(0, 2, 2.0f);
    Trigger("Redo");
    // Two squares come from the new edit. A redo step that had survived would bring back the
    // earlier square and make it three.
    EXPECT_EQ(LivePolyCount(0), 2);
    Action* undo = Find("Undo");
    // The label is composed when the action updates: "Undo " followed by the name of the group
    // that would be undone next.
    undo->OnUpdate.Invoke(undo);
    EXPECT_STREQ(undo->text.CStr(), "Undo Add poly");
}

TEST_F(EditorCsgActionsTest, CopyFillsANewClipboardAndPasteAddsTheCopy)
{
    Action* paste = Find("Paste");
    Update(paste);
    EXPECT_FALSE(paste->enabled);
    AddAndSelect({MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1)});
    Trigger("Copy");
    ASSERT_NE(app->clipboardMap.Get(), nullptr);
    // Copying fills the clipboard map and leaves the source at two polygons. Pasting then makes 2
    // + 2 = 4, and a single Undo removes both copies.
    EXPECT_EQ(LivePolyCount(0), 2);
    Update(paste);
    EXPECT_TRUE(paste->enabled);
    Trigger("Paste");
    EXPECT_EQ(LivePolyCount(0), 4);
    map->Undo();
    EXPECT_EQ(LivePolyCount(0), 2);
}

TEST_F(EditorCsgActionsTest, MapRowsRunTheirOperationsWithTheirUndoLabels)
{
    AddAndSelect({MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1)});
    Trigger("Duplicate polys");
    EXPECT_STREQ(map->GetUndoName().CStr(), "Duplicate polys");
    EXPECT_EQ(LivePolyCount(0), 4);
    map->Undo();
    EXPECT_EQ(LivePolyCount(0), 2);
    // Selects the two remaining squares by hand, passing over the empty slots that undoing the
    // duplicates can leave in the array.
    for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
        if (map->Brush(0).polys[p].verts.Count() > 0)
            map->SelectPoly(0, p, false);
    // Deleting works on faces.
    map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    Trigger("Delete selection");
    EXPECT_STREQ(map->GetUndoName().CStr(), "Delete");
    EXPECT_EQ(LivePolyCount(0), 0);
    map->Undo();
    EXPECT_EQ(LivePolyCount(0), 2);
    // The literal is split because a hex escape takes in all hex digits that follow: in
    // "\x01Backspace" the letters B, a and c would become part of the number.
    EXPECT_STREQ(Find("Delete selection")->shortcut.CStr(), "Delete\x01" "Backspace");

    // Hiding the selection hides the two squares, hiding the rest the
    // others; Unhide all shows whatever was hidden.
    for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
        if (map->Brush(0).polys[p].verts.Count() > 0)
            map->SelectPoly(0, p, false);
    int32_t hiddenActors = 0, hiddenPolys = 0, baseline = 0;
    // Polygons may already be hidden before the test hides its own, so the next check is relative:
    // the baseline plus the two squares. After the last Unhide all the count must be 0, not merely
    // back at the baseline.
    map->CountHidden(hiddenActors, baseline);
    Trigger("Hide selection");
    map->CountHidden(hiddenActors, hiddenPolys);
    EXPECT_EQ(hiddenPolys, baseline + 2);
    Trigger("Unhide all");
    Trigger("Hide unselected");
    map->CountHidden(hiddenActors, hiddenPolys);
    EXPECT_GE(hiddenPolys, baseline);
    Trigger("Unhide all");
    map->CountHidden(hiddenActors, hiddenPolys);
    EXPECT_EQ(hiddenPolys, 0);
}

TEST_F(EditorCsgActionsTest, SelectionRowsNeedASelectionAndSkipWithoutAMap)
{
    for (const char* name : {"Duplicate", "Delete selection", "Hide selection", "Select connected polys", "Copy",
                             "Center on selection", "Select selbox-inside polys"}) {
        Action* action = Find(name);
        ASSERT_NE(action, nullptr) << name;
        Update(action);
        EXPECT_FALSE(action->enabled) << name;
    }
    for (const char* name : {"Select all", "Unhide all"}) {
        Action* action = Find(name);
        Update(action);
        EXPECT_TRUE(action->enabled) << name;
    }
    // With no map set, these two rows must return without touching one; the check is that the test
    // gets past both calls. The map is put back for the teardown.
    app->currentMap = nullptr;
    Trigger("Select all");
    Trigger("Unhide all");
    app->currentMap = map;
}

}  // namespace

namespace {

// Every shortcut of the table names keys the key table knows.
TEST_F(EditorCsgActionsTest, EveryShortcutKeyIsKnown)
{
    // SetUp has already built the table, so messages about unknown keys would be in the log by
    // now. The loop below covers what the log cannot show, a row whose shortcut is missing
    // altogether.
    EXPECT_EQ(CountLogged("Couldn't find key code"), 0);
    for (const char* name : {"Undo", "Delete selection", "CSG Add Brush", "CSG Subtract Brush", "Brush mode",
                             "Center on selection", "Select selbox-inside polys"})
        EXPECT_FALSE(Find(name)->shortcut.IsEmpty()) << name;
}

}  // namespace

namespace {

// The 2D views centre on the selection at their own zoom; without a
// selection they centre on the 3D camera's position.
TEST_F(EditorCsgActionsTest, CenterOnSelectionKeepsTheZoomOfThe2DViews)
{
    for (int32_t index = 1; index <= 3; index++) {
        MapView2D* view = new MapView2D(nullptr, nullptr);
        view->viewType = index;
        view->SetMap(map.Get());
        app->gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(400, 300);
        // The zooms 1, 2 and 3 differ, so a zoom that was reset or shared between the views would
        // show up in the last check.
        view->camera.zoom = float(index);
        app->views[index] = view;
    }
    map->settings.cameraPosition = Geom::Vec3{7, 8, 9};
    app->CenterViewsOnSelection();
    for (int32_t index = 1; index <= 3; index++) {
        MapView2D* view = static_cast<MapView2D*>(app->views[index]);
        EXPECT_EQ(view->camera.centre.x, 7.0f);
        EXPECT_EQ(view->camera.centre.z, 9.0f);
    }
    // The centre of this box is (32, 16, 8). Its three sides differ, so swapped axes would be
    // noticed.
    AddAndSelect(BoxFaces({0, 0, 0}, {64, 32, 16}));
    app->CenterViewsOnSelection();
    for (int32_t index = 1; index <= 3; index++) {
        MapView2D* view = static_cast<MapView2D*>(app->views[index]);
        EXPECT_EQ(view->camera.centre.x, 32.0f) << index;
        EXPECT_EQ(view->camera.centre.y, 16.0f) << index;
        EXPECT_EQ(view->camera.centre.z, 8.0f) << index;
        EXPECT_EQ(view->camera.zoom, float(index)) << index;
    }
    // Iterates by reference to a pointer so that the array's own entries are cleared; a copy would
    // leave the application pointing at the views.
    for (MapView*& view : app->views)
        view = nullptr;
}

// A CSG world rebuilt outside an undo step (a brush builder's script, a
// .map import) reaches the editor's hook on the current map: the polygons
// get their bounds again, the face being drawn is dropped, and the
// selection stays unless it held polygons of the rebuilt world.
TEST_F(EditorCsgActionsTest, RebuiltCsgWorldReachesTheEditorsHook)
{
    // SetUp merely assigns currentMap. Binding is what connects the editor's hook to the map, and
    // without it the rebuild below would go unnoticed.
    app->BindCurrentMap(false);
    AddAndSelect(BoxFaces({0, 0, 0}, {64, 64, 64}));
    Trigger("CSG Add Brush");
    ASSERT_GT(LivePolyCount(1), 0);
    struct Case {
        int32_t brush;
        int32_t selectedAfter;
    };
    // In the first case the selected square lies in brush 0 and stays selected, giving 1. In the
    // second the selected polygon belongs to brush 1, whose polygons the rebuild replaces, giving
    // 0.
    for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.brush);
        map->RefreshSelection();
        if (c.brush == 0) {
            AddAndSelect({MakeSquare(200, 0, 0, 8)});
        } else {
            int32_t live = 0;
            // Has no bound of its own: it ends because brush 1 was asserted to hold at least one
            // live polygon.
            while (map->Brush(1).polys[live].verts.Count() == 0)
                live++;
            map->SelectPoly(1, live, false);
        }
        ASSERT_EQ(map->selection.Count(), 1);
        EdPoly& square = map->Brush(0).polys[map->Brush(0).polys.Count() - 1];
        // Emptied on purpose, so that bounds found after the rebuild must have been computed by
        // the hook.
        square.bounds = Geom::Box3::Empty();
        map->faceBuildPoints.Add({1, 2, 3});
        map->faceBuildPoints.Add({4, 5, 6});

        map->RebuildCsgWorld();
        EXPECT_EQ(map->faceBuildPoints.Count(), 0);
        EXPECT_EQ(map->selection.Count(), c.selectedAfter);
        // Looks the polygon up again instead of using the reference taken earlier, which would
        // dangle if the rebuild had moved the array.
        EXPECT_FALSE(map->Brush(0).polys[map->Brush(0).polys.Count() - 1].bounds.IsEmpty());
    }
}

}  // namespace
