// The polygon and patch rows of the action table on small generated maps:
// when each row is enabled, and that each operation reaches the map with its
// undo label, names it in "Undo %s" and is taken back by Undo.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/ActionTableFixture.h"

#include "Gui/MessageBox.h"
#include "tests/editor/map/ShapeTestHelpers.h"

namespace {

using EditorPolyActionsTest = ActionTableTest;

// Kind of selection a row asks for. The enable test singles out kVertexRow alone, so kBoundsRow
// and kPolysRow expect the same answer there; moving a row between those two changes no result.
enum Needs { kBoundsRow, kPolysRow, kVertexRow };

struct RowNeed {
    const char* name;
    Needs needs;
};

const RowNeed kRows[] = {
    {"Flip X", kBoundsRow}, {"Flip Y", kBoundsRow}, {"Flip Z", kBoundsRow},
    {"Swap XY", kBoundsRow}, {"Swap XZ", kBoundsRow}, {"Swap YZ", kBoundsRow},
    {"Snap to grid", kPolysRow}, {"Convex hull", kPolysRow}, {"Convex hull chain", kPolysRow},
    {"Oriented box", kPolysRow}, {"Curve 3x1", kPolysRow}, {"Patch 3x3", kPolysRow},
    {"Patch 3x3 quads", kPolysRow}, {"Patch 5x5", kPolysRow}, {"Patch 7x7", kPolysRow},
    {"Cylinder patch", kPolysRow}, {"Bevel patch", kPolysRow}, {"End cap patch", kPolysRow},
    {"Smooth cylinder patch", kPolysRow}, {"Cap patch", kPolysRow}, {"Transpose patch", kPolysRow},
    {"Subdivide X", kPolysRow}, {"Subdivide Y", kPolysRow}, {"Subdivide", kPolysRow},
    {"Bake into polys", kPolysRow}, {"Bake curve into waypoints", kPolysRow},
    {"Triangulate selection", kPolysRow}, {"Tesselate selection", kPolysRow}, {"Split edges", kPolysRow},
    {"Split polys at vertices", kVertexRow}, {"Flip normals", kPolysRow}, {"Extrude", kPolysRow},
    {"Extrude capped", kPolysRow}, {"Merge convex polygons", kPolysRow}, {"Group/ungroup polygons", kPolysRow},
    {"Weld vertices", kVertexRow}, {"Weld vertices (last selected)", kVertexRow}, {"Sew polys/patches", kPolysRow},
};

TEST_F(EditorPolyActionsTest, RowsAreEnabledOnlyWithTheirSelectionAndNoModal)
{
    struct State {
        const char* what;
        bool selected;
        int32_t mode;
        bool modal;
    };
    // The spacer goes into the widget tree once and is made modal only around the last state, so
    // the earlier states run without a modal.
    Widget* dialog = MessageBox::MakeSpacer();
    app->gui->GetRoot()->AddChild(dialog, 0.0f, -1);
    bool selectedYet = false;
    // Order matters: the selection is made once and never cleared, so the state without one has to
    // come first. That state already uses ModeEditVertices, which leaves the missing selection as
    // the sole reason for the vertex rows to be disabled.
    for (const State& s : {State{"nothing selected", false, EdMapSettings::ModeEditVertices, false},
                           State{"faces", true, EdMapSettings::ModeEditFaces, false},
                           State{"create faces", true, EdMapSettings::ModeCreateFaces, false},
                           State{"clip manifold", true, EdMapSettings::ModeClipManifold, false},
                           State{"vertices", true, EdMapSettings::ModeEditVertices, false},
                           State{"vertices under a modal", true, EdMapSettings::ModeEditVertices, true}}) {
        if (s.selected && !selectedYet) {
            AddAndSelect(BoxFaces({0, 0, 0}, {2, 2, 2}));
            selectedYet = true;
        }
        map->settings.editMode = s.mode;
        if (s.modal)
            app->gui->AddModal(dialog);
        for (const RowNeed& row : kRows) {
            // In ModeEditFaces with the box selected, "Extrude" is expected enabled and "Weld
            // vertices" disabled; in ModeEditVertices both are enabled, and under the modal both
            // are disabled again.
            bool expected = s.selected && !s.modal &&
                            (row.needs != kVertexRow || s.mode == EdMapSettings::ModeEditVertices);
            EXPECT_EQ(Enabled(row.name), expected) << row.name << " with " << s.what;
        }
        if (s.modal)
            app->gui->RemoveModal(dialog);
    }
}

TEST_F(EditorPolyActionsTest, RowsCarryTheirTextsTooltipsIconsAndShortcuts)
{
    struct Case {
        const char* name;
        const char* text;
        const char* tooltip;
        const char* icon;
        const char* shortcut;
    };
    // An empty string is an expectation too: the row must have no tooltip, icon or shortcut there,
    // so adding one to the table fails here until the case is updated.
    for (const Case& c : {Case{"Flip X", "Mirror x (polys)", "Mirror x vertex coordinate of selected polys", "flip_x", ""},
                          Case{"Swap YZ", "Swap y z (polys)", "Swap y z vertex coordinates of selected polys", "swap_yz", ""},
                          Case{"Patch 3x3 quads", "Build 3x3 patch (from quads)", "Build 3x3 patch from selected quads", "", ""},
                          Case{"Bake curve into waypoints", "Bake curve into waypoints",
                               "Bake selected patch curve into waypoints", "", ""},
                          Case{"Tesselate selection", "Tesselate selection", "", "", "Shift+T"},
                          Case{"Split polys at vertices", "Split polys at vertices", "", "", "K"},
                          Case{"Merge convex polygons", "Merge convex polygons", "", "", "Ctrl+M"},
                          Case{"Weld vertices (last selected)", "Weld vertices (last selected)", "", "", "Ctrl+W"},
                          Case{"Sew polys/patches", "Sew polys/patches", "", "", "Shift+W"}}) {
        Action* action = Find(c.name);
        ASSERT_NE(action, nullptr) << c.name;
        EXPECT_STREQ(action->text.CStr(), c.text) << c.name;
        EXPECT_STREQ(action->tooltip.CStr(), c.tooltip) << c.name;
        EXPECT_STREQ(action->icon.CStr(), c.icon) << c.name;
        EXPECT_STREQ(action->shortcut.CStr(), c.shortcut) << c.name;
    }
}

// Each operation on its own fresh selection: the label it records shows in
// the Undo row, and Undo gives back the map as it was.
TEST_F(EditorPolyActionsTest, OperationsRecordTheirLabelAndUndoRestoresTheMap)
{
    struct Case {
        const char* action;
        const char* label;  // null: the map model's own label, whatever it is
        int32_t shape = 0;  // 0 box, 1 two coplanar squares, 2 one off-grid quad
    };
    // The box measures 4 by 2 by 1, so swapping x and y gives 2 by 4 by 1, a visible change; a
    // cube could come out looking the same. The off-grid quad gives "Snap to grid" something to
    // move, as 0.3, 0.2 and 0.4 miss the grid of 1. Merge and group get two polygons to work on.
    for (const Case& c : {Case{"Flip X", "Flip axis"}, Case{"Flip Z", "Flip axis"}, Case{"Swap XY", "Swap axes"},
                          Case{"Swap YZ", "Swap axes"}, Case{"Snap to grid", "Snap to grid", 2},
                          Case{"Convex hull", "Convex hull"}, Case{"Oriented box", nullptr},
                          Case{"Patch 3x3", nullptr, 2}, Case{"Cylinder patch", nullptr, 2},
                          Case{"Triangulate selection", "Triangulate"},
                          Case{"Split edges", "Split edges"}, Case{"Flip normals", "Flip normals"},
                          Case{"Extrude", "Extrude", 2}, Case{"Extrude capped", "Extrude", 2},
                          Case{"Merge convex polygons", "Merge", 1},
                          Case{"Group/ungroup polygons", "Group selection", 1}}) {
        SCOPED_TRACE(c.action);
        // A new map for each case keeps the geometry and undo steps of the previous one out.
        // currentMap has to follow, or the app would still hold the old map while the checks read
        // the new one.
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        app->currentMap = map;
        map->gridSize = 1.0f;
        map->settings.brushDepth = 2.0f;
        if (c.shape == 0)
            AddAndSelect(BoxFaces({0, 0, 0}, {4, 2, 1}));
        else if (c.shape == 1)
            AddAndSelect({MakeSquare(0, 0, 0, 1), MakeSquare(1, 0, 0, 1)});
        else
            AddAndSelect({MakeSquare(0.3f, 0.2f, 0.4f, 2)});
        // Both are taken after AddAndSelect, so adding the shape does not count as a change made
        // by the operation.
        std::string before = Geometry();
        String labelBefore = map->GetUndoName();
        ASSERT_TRUE(Fire(c.action));
        // Edits may still be pending after the action fires; they are flushed before geometry and
        // undo name are compared.
        map->FlushPendingEdits();
        EXPECT_NE(Geometry(), before);
        // Without a fixed label the check is only that the name differs from the one before the
        // operation, which shows that a step was recorded.
        if (c.label)
            EXPECT_STREQ(map->GetUndoName().CStr(), c.label);
        else
            EXPECT_STRNE(map->GetUndoName().CStr(), labelBefore.CStr());
        Action* undo = Find("Undo");
        // The row's text is refreshed by invoking its OnUpdate by hand. After "Extrude capped" it
        // must read "Undo Extrude", built from the recorded label and not from the row's own name.
        undo->OnUpdate.Invoke(undo);
        EXPECT_EQ(std::string(undo->text.CStr()), "Undo " + std::string(map->GetUndoName().CStr()));
        ASSERT_TRUE(Fire("Undo"));
        EXPECT_EQ(Geometry(), before);
    }
}

// Undo and Redo deselect everything before they step (undo steps record
// no selections): polygons, actors and the selection box, and the panels
// hear of the empty selection.
TEST_F(EditorPolyActionsTest, UndoAndRedoLeaveNothingSelected)
{
    map->gridSize = 1.0f;
    map->settings.brushDepth = 2.0f;
    AddAndSelect({MakeSquare(0.3f, 0.2f, 0.4f, 2)});
    Core::Object* light = map->AddActor(Name::FromCStr("Engine::Light"), {1, 1, 3}, false);
    ASSERT_NE(light, nullptr);
    // No selection has a negative count, so -1 means the delegate has not been called; a 0 later
    // proves that it was told of an empty selection.
    int32_t heard = -1;
    map->selectionChanged = Delegate<void(Array<ObjectPtr<Core::Object>>)>::FromLambda(
        [&](Array<ObjectPtr<Core::Object>> selected) { heard = selected.Count(); });
    // The four checks look at different records of the selection: the polygon list, the light's
    // flag bit, the selection box and the count last announced. Clearing one and not the others
    // fails.
    auto nothingSelected = [&](const char* after) {
        EXPECT_EQ(map->selection.Count(), 0) << after;
        EXPECT_EQ(light->flags & EdMap::kSelectedBit, 0u) << after;
        EXPECT_TRUE(map->GetSelectionBounds().IsEmpty()) << after;
        EXPECT_EQ(heard, 0) << after;
    };
    ASSERT_TRUE(Fire("Extrude"));
    map->FlushPendingEdits();
    const std::string extruded = Geometry();
    ASSERT_GT(map->selection.Count(), 0);
    // The light stays selected through the extrusion.
    ASSERT_NE(light->flags & EdMap::kSelectedBit, 0u);
    // Reset, because extruding may have called the delegate already; the 0 must come from Undo.
    heard = -1;
    ASSERT_TRUE(Fire("Undo"));
    nothingSelected("Undo");

    // Undo has just cleared the selection, so a polygon and the light are selected again to give
    // Redo something to clear.
    map->SelectPoly(0, 0, false);
    light->flags |= EdMap::kSelectedBit;
    heard = -1;
    ASSERT_TRUE(Fire("Redo"));
    EXPECT_EQ(Geometry(), extruded);
    nothingSelected("Redo");

    // A deleted actor comes back unselected.
    map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    light->flags |= EdMap::kSelectedBit;
    map->UpdateSelectionBounds();
    ASSERT_TRUE(Fire("Delete selection"));
    // A deleted actor is recognized by its missing outer. The same pointer is read after the Undo,
    // so the test expects this very object back in the map, not a copy.
    ASSERT_EQ(light->outer, nullptr);
    heard = -1;
    ASSERT_TRUE(Fire("Undo"));
    EXPECT_NE(light->outer, nullptr);
    nothingSelected("Undo of Delete");
}

// An operation that finds nothing to work on leaves the map alone; the
// views are redrawn all the same.
TEST_F(EditorPolyActionsTest, PatchFromQuadsOnATriangleChangesNothing)
{
    Geom::Vec3 corners[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    EdPoly triangle;
    triangle.Build(3, corners, EdPoly::kPlaneEpsilon);
    triangle.UpdateBounds();
    AddAndSelect({triangle});
    std::string before = Geometry();
    String label = map->GetUndoName();
    // Fire reports true here although the map stays as it was, so its result does not tell whether
    // an operation changed anything.
    ASSERT_TRUE(Fire("Patch 3x3 quads"));
    EXPECT_EQ(Geometry(), before);
    EXPECT_STREQ(map->GetUndoName().CStr(), label.CStr());
    EXPECT_EQ(CountLogged("skipping non-quad poly"), 1);
}

}  // namespace
