// The polygon and patch rows of the editor's action table: mirroring and
// swapping axes, snapping, hulls and boxes, curved patches, triangulation,
// splitting, extrusion, merging, grouping, welding and sewing of the
// selected polygons. Each handler is a thin step: commit the views' pending
// edits where the row says so, run one operation of the current map (which
// checks the selection, records its own undo group and logs its own
// messages) and refresh the views.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Gui/Action.h"
#include "Gui/GuiContext.h"
#include "editor/map/EdMap.h"

namespace {

// The values are used as indexes into the predicates array in AddPolyActions. A new entry needs a
// larger array and a bound method there, or its rows would read past the end.
enum class PolyEnable { SelectionBounds, PolysSelected, VertexModeSelection };

// One action as plain constant data. AddPolyActions turns each row into an Action, so a new
// polygon command normally needs one more row and no other code.
struct PolyRow {
    const char* name;
    const char* text;
    // The tooltip and the icon are not arguments of AddEditorAction; they are set on the action it
    // returns.
    const char* tooltip;
    const char* icon;
    const char* shortcut;
    // Selects which of the three shared predicates decides whether the action is available. It
    // guards the action, while the map operation still checks the selection for itself.
    PolyEnable enabled;
    // True makes the handler commit the views' pending edits before the operation runs. In the
    // table it is true for the rows from Flip X to the curve bake, and false from Triangulate
    // selection onwards, which are also the rows with a shortcut.
    bool flush;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Whatever an
    // operation needs besides the map, such as an axis or a patch size, is written as a constant
    // in its row.
    void (*operation)(EdMap* map);
};

// Short names keep the table rows readable. This one serves the six mirror and swap rows, which
// need selection bounds rather than selected polygons.
constexpr PolyEnable kBounds = PolyEnable::SelectionBounds;
constexpr PolyEnable kPolys = PolyEnable::PolysSelected;
// Used by the rows that work on picked vertices: splitting polygons at vertices and the two welds.
constexpr PolyEnable kVertices = PolyEnable::VertexModeSelection;

// Patch sizes are control points across and down; subdivision takes 1
// along the rows, 2 along the columns, 3 both.
const PolyRow kPolyRows[] = {
    {"Flip X", "Mirror x (polys)", "Mirror x vertex coordinate of selected polys", "flip_x", "", kBounds, true,
     [](EdMap* map) { map->FlipAxis(0); }},
    {"Flip Y", "Mirror y (polys)", "Mirror y vertex coordinate of selected polys", "flip_y", "", kBounds, true,
     [](EdMap* map) { map->FlipAxis(1); }},
    {"Flip Z", "Mirror z (polys)", "Mirror z vertex coordinate of selected polys", "flip_z", "", kBounds, true,
     [](EdMap* map) { map->FlipAxis(2); }},
    {"Swap XY", "Swap x y (polys)", "Swap x y vertex coordinates of selected polys", "swap_xy", "", kBounds, true,
     [](EdMap* map) { map->SwapAxes(0, 1); }},
    {"Swap XZ", "Swap x z (polys)", "Swap x z vertex coordinates of selected polys", "swap_xz", "", kBounds, true,
     [](EdMap* map) { map->SwapAxes(0, 2); }},
    {"Swap YZ", "Swap y z (polys)", "Swap y z vertex coordinates of selected polys", "swap_yz", "", kBounds, true,
     [](EdMap* map) { map->SwapAxes(1, 2); }},
    {"Snap to grid", "Snap to grid", "Snap selection to grid", "", "", kPolys, true,
     [](EdMap* map) { map->SnapSelectionToGrid(); }},
    {"Convex hull", "Build convex hull (selected polys)", "Build convex hull from selected polys", "", "", kPolys, true,
     [](EdMap* map) { map->ConvexHull(false); }},
    {"Convex hull chain", "Build convex hull chain (selected polys)", "Build convex hull chain from selected polys", "",
     "", kPolys, true, [](EdMap* map) { map->ConvexHullChain(false); }},
    {"Oriented box", "Build oriented box (selected polys)", "Build oriented box from selected polys", "", "", kPolys,
     true, [](EdMap* map) { map->BuildOrientedBox(); }},
    {"Curve 3x1", "Build 3x1 curve", "Build 3x1 curve from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildSimplePatch(3, 1); }},
    {"Patch 3x3", "Build 3x3 patch (poly)", "Build 3x3 patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildSimplePatch(3, 3); }},
    {"Patch 3x3 quads", "Build 3x3 patch (from quads)", "Build 3x3 patch from selected quads", "", "", kPolys, true,
     [](EdMap* map) { map->BuildPatchFromQuads(3, 3); }},
    {"Patch 5x5", "Build 5x5 patch (poly)", "Build 5x5 patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildSimplePatch(5, 5); }},
    {"Patch 7x7", "Build 7x7 patch (poly)", "Build 7x7 patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildSimplePatch(7, 7); }},
    {"Cylinder patch", "Build cylinder patch (poly)", "Build cylinder patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildCylinderPatch(); }},
    {"Bevel patch", "Build bevel patch (poly)", "Build bevel patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildBevelPatch(); }},
    {"End cap patch", "Build end cap patch (poly)", "Build end cap patch from selected poly", "", "", kPolys, true,
     [](EdMap* map) { map->BuildEndCapPatch(); }},
    {"Smooth cylinder patch", "Build smooth cylinder patch (poly)", "Build smooth cylinder patch from selected poly", "",
     "", kPolys, true, [](EdMap* map) { map->BuildSmoothCylinderPatch(); }},
    {"Cap patch", "Cap selected patch", "Cap selected patch", "", "", kPolys, true, [](EdMap* map) { map->CapPatches(); }},
    {"Transpose patch", "Transpose selected patch", "Transpose selected patch", "", "", kPolys, true,
     [](EdMap* map) { map->TransposePatch(); }},
    {"Subdivide X", "Subdivide horizontally", "Subdivide selected patch horizontally", "", "", kPolys, true,
     [](EdMap* map) { map->SubdividePatches(1); }},
    {"Subdivide Y", "Subdivide vertically", "Subdivide selected patch vertically", "", "", kPolys, true,
     [](EdMap* map) { map->SubdividePatches(2); }},
    {"Subdivide", "Subdivide", "Subdivide selected patch", "", "", kPolys, true,
     [](EdMap* map) { map->SubdividePatches(3); }},
    {"Bake into polys", "Bake into polys", "Bake selected patches into polygons", "", "", kPolys, true,
     [](EdMap* map) { map->BakePatchesToPolys(); }},
    {"Bake curve into waypoints", "Bake curve into waypoints", "Bake selected patch curve into waypoints", "", "",
     kPolys, true, [](EdMap* map) { map->BakeCurveToWaypoints(); }},
    {"Triangulate selection", "Triangulate selection", "", "", "T", kPolys, false,
     [](EdMap* map) { map->Triangulate(false, false); }},
    {"Tesselate selection", "Tesselate selection", "", "", "Shift+T", kPolys, false,
     [](EdMap* map) { map->Triangulate(true, false); }},
    {"Split edges", "Split edges", "", "", "Shift+S", kPolys, false, [](EdMap* map) { map->SplitEdges(); }},
    {"Split polys at vertices", "Split polys at vertices", "", "", "K", kVertices, false,
     [](EdMap* map) { map->SplitPolys(); }},
    {"Flip normals", "Flip normals", "", "", "N", kPolys, false, [](EdMap* map) { map->FlipNormals(); }},
    {"Extrude", "Extrude", "", "", "X", kPolys, false, [](EdMap* map) { map->Extrude(false); }},
    {"Extrude capped", "Extrude capped", "", "", "Shift+X", kPolys, false, [](EdMap* map) { map->Extrude(true); }},
    {"Merge convex polygons", "Merge convex polygons", "", "", "Ctrl+M", kPolys, false, [](EdMap* map) { map->Merge(); }},
    {"Group/ungroup polygons", "Group/ungroup polygons", "", "", "Ctrl+G", kPolys, false,
     [](EdMap* map) { map->GroupSelection(); }},
    {"Weld vertices", "Weld vertices", "", "", "W", kVertices, false, [](EdMap* map) { map->WeldVertices(false); }},
    {"Weld vertices (last selected)", "Weld vertices (last selected)", "", "", "Ctrl+W", kVertices, false,
     [](EdMap* map) { map->WeldVertices(true); }},
    {"Sew polys/patches", "Sew polys/patches", "", "", "Shift+W", kPolys, false, [](EdMap* map) { map->SewVertices(); }},
};

}  // namespace

// Registers the rows in table order. The predicates and handlers keep a pointer to this editor, so
// it must outlive the actions made here.
void EditorApp::AddPolyActions()
{
    // One delegate for each PolyEnable value, shared by the rows that name it. The size must stay
    // equal to the number of enum values.
    Delegate<bool()> predicates[3];
    // Indexing by the enum value rather than by a bare number ties each method to its meaning. For
    // example, Weld vertices has kVertices, which is 2, so it gets the delegate bound to
    // HasVertexSelection.
    predicates[int(kBounds)].BindMethod(this, &EditorApp::HasSelectionBounds);
    predicates[int(kPolys)].BindMethod(this, &EditorApp::HasPolySelection);
    predicates[int(kVertices)].BindMethod(this, &EditorApp::HasVertexSelection);
    for (const PolyRow& row : kPolyRows) {
        // The handler runs long after this loop has ended. It copies a pointer to the table row,
        // which stays valid because the table has static storage.
        const PolyRow* bound = &row;
        Action* action = AddEditorAction(row.name, row.text, row.shortcut, predicates[int(row.enabled)],
                                         Delegate<void()>::FromLambda([this, bound]() {
                                             // The map is fetched when the action is triggered,
                                             // not when it is registered, so the handler works on
                                             // whichever map is current at that moment. A pointer
                                             // captured at registration would go stale once
                                             // another map took its place.
                                             EdMap* map = currentMap.Get();
                                             // The flush has to come before the operation, which
                                             // would otherwise work on geometry without the edits
                                             // still pending. Flip X, for instance, flushes, then
                                             // calls FlipAxis(0), then refreshes; Extrude goes
                                             // straight to its operation.
                                             if (bound->flush)
                                                 map->FlushPendingEdits();
                                             bound->operation(map);
                                             // The refresh comes last so that the views draw the
                                             // result. It runs whether or not the operation
                                             // changed anything, since operations return nothing
                                             // to the handler.
                                             RefreshViews();
                                         }));
        // Set for every row, including those whose text is empty, so the action's tooltip and icon
        // come from the table alone.
        action->tooltip = String::StringFromCStr(row.tooltip);
        action->icon = String::StringFromCStr(row.icon);
    }
}
