// Selection commands: select all, rubber bands in each mode, vertex picks
// with patch row and column cycling, linked vertex marks, connected rings,
// polys inside the selection box, matching actors and same material.
#include "tests/editor/edpoly/EdPolyFixtures.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>

namespace {

using Geom::Vec3;

// A selection is kept in three places, and each helper reads one: poly keys in map->selection,
// kSelectedBit in an actor's flags, and VertexSelected in the flags of a poly's vertices. A test
// that checks just one of them can miss a change in the others.
class EdMapSelectTest : public EdMapTest {
protected:
    void Add(int32_t brush, const EdPoly& poly) { map->AddPoly(brush, poly, true); }
    bool Selected(int32_t b, int32_t p) const { return map->selection.Contains(PolyKey{ b, p }); }
    static bool Marked(const Core::Object* actor) { return (actor->flags & EdMap::kSelectedBit) != 0; }
    // The selection as "b,p" texts, sorted.
    std::vector<std::string> SelectionText() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < map->selection.Count(); i++)
            out.push_back(std::to_string(map->selection.KeyAt(i).first) + "," +
                          std::to_string(map->selection.KeyAt(i).second));
        // The order is that of text, not numbers, so "0,17" comes before "0,7". Expected lists
        // have to be written in the same order.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns indices into poly.verts in ascending order. In edge mode a marked index stands for
    // the edge that starts at that vertex, so { 1 } then means the edge from vertex 1 to vertex 2.
    static std::vector<int32_t> MarkedVertices(const EdPoly& poly)
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < poly.verts.Count(); i++)
            if (poly.verts[i].flags & EdPolyVertex::VertexSelected)
                out.push_back(i);
        return out;
    }
};

using Ints = std::vector<int32_t>;
using Texts = std::vector<std::string>;

} // namespace

TEST_F(EdMapSelectTest, SelectAllSkipsHiddenThingsTheWorldBoxAndBrushTwo)
{
    EdPoly hidden = MakeSquare(2, 0, 0, 1);
    hidden.flags |= EdPoly::Hidden;
    Add(0, MakeSquare(0, 0, 0, 1));
    Add(0, hidden);
    Add(1, MakeSquare(0, 0, 5, 1));
    Add(2, MakeSquare(0, 0, 9, 1));
    Core::Object* shown = AddActor("Engine::Light", { 1, 2, 3 });
    Core::Object* secret = AddActor("Engine::Light");
    MapActors::SetEditorFlags(secret, MapActors::kEditorHidden);
    // Clears the selection state left by the setup. The assertion after it makes sure that a mark
    // on the light found later comes from SelectAll.
    map->RefreshSelection();
    ASSERT_FALSE(Marked(shown));

    map->SelectAll();
    // The poly added to brush 1 is its last one. Index 6 means six polys were there before it, and
    // since the expected selection holds "1,6" but none of "1,0" to "1,5", those six must be
    // skipped.
    int32_t world = map->Brush(1).polys.Count() - 1;
    ASSERT_EQ(world, 6);
    EXPECT_EQ(SelectionText(), (Texts{ "0,0", "1,6" }));
    EXPECT_TRUE(Marked(shown));
    EXPECT_FALSE(Marked(secret));
    // The expected box is (0, 0, 0)-(1, 2, 5): the polys give x 0..1, y 0..1 and z 0..5, and the
    // light at (1, 2, 3) stretches y to 2. Leaving actors out of the bounds would therefore show
    // up in maxv.y.
    Geom::Box3 want = map->Poly(0, 0).bounds;
    want.Add(map->Poly(1, 6).bounds);
    want.AddPoint({ 1, 2, 3 });   // the light's origin
    EXPECT_EQ(map->selectionBounds.minv, want.minv);
    EXPECT_EQ(map->selectionBounds.maxv, want.maxv);

    // Vertex mode: all vertices of the selected polys, then none.
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    map->SelectAll();
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 0, 1, 2, 3 }));
    // Poly 0,1 is the hidden one. It was not selected by the first call, so the vertex pass has no
    // reason to mark it.
    EXPECT_TRUE(MarkedVertices(map->Poly(0, 1)).empty());
    map->SelectAll();
    EXPECT_TRUE(MarkedVertices(map->Poly(0, 0)).empty());
}

TEST_F(EdMapSelectTest, SelectInBoxByMode)
{
    struct Case {
        const char* name;
        int32_t mode;
        bool polysOnly;
        Texts selection;
        bool actor;
    };
    // The box reaches over the shared corner (0, 0) of the first two squares and over the lamp at
    // x = 0.25, but ends far short of the square at (5, 5).
    Geom::Box3 box = { { -0.5f, -0.5f, -1 }, { 0.5f, 0.5f, 1 } };
    // The band adds to the selection (poly 0,2 was selected before).
    for (const Case& c : { Case{ "faces", EdMapSettings::ModeEditFaces, false, { "0,0", "0,1", "0,2" }, true },
                           { "faces, polys only", EdMapSettings::ModeEditFaces, true, { "0,0", "0,1", "0,2" }, false },
                           { "edges: nothing", EdMapSettings::ModeEditEdges, false, { "0,2" }, false },
                           { "vertices: marks only", EdMapSettings::ModeEditVertices, false, { "0,2" }, false } }) {
        // The band adds to what is selected, so each case rebuilds the map; otherwise the polys
        // and the lamp taken by the first case would still be selected in the next.
        map->Clear();
        Add(0, MakeSquare(0, 0, 0, 1));     // corner (0, 0) inside
        Add(0, MakeSquare(-1, -1, 0, 1));   // corner (0, 0) inside
        Add(0, MakeSquare(5, 5, 0, 1));     // far away, selected beforehand
        Core::Object* lamp = AddActor("Engine::Light", { 0.25f, 0, 0 });
        map->RefreshSelection();
        map->SelectPoly(0, 2, false);
        map->settings.SetEditMode(c.mode);
        map->SelectInBox(box, false, c.polysOnly);
        EXPECT_EQ(SelectionText(), c.selection) << c.name;
        EXPECT_EQ(Marked(lamp), c.actor) << c.name;
        // Poly 0,0 has a corner inside the box, but no case selects it before the band is drawn.
        // In the vertex case it therefore stays unmarked, and in the faces cases selecting the
        // poly does not mark its vertices.
        EXPECT_TRUE(MarkedVertices(map->Poly(0, 0)).empty()) << c.name;
    }
    // In vertex mode the box marks the selected polys' vertices inside it.
    map->Clear();
    Add(0, MakeSquare(0, 0, 0, 1));
    Add(0, MakeSquare(-1, -1, 0, 1));
    map->SelectPoly(0, 0, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    // Both squares have a corner at (0, 0) inside the box, but just poly 0,0 is selected, so the
    // mark appears there and not on poly 0,1.
    map->SelectInBox(box, false, false);
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 0 }));
    EXPECT_TRUE(MarkedVertices(map->Poly(0, 1)).empty());
}

TEST_F(EdMapSelectTest, SelectInBoxWithEdgesBringsTheWorldCopiesOfACsgBrush)
{
    AddBrushesUpTo(3);
    map->Brush(3).flags |= EdBrush::CsgBrush;
    Add(3, MakeSquare(0, 0, 0, 2));
    EdPoly copy = MakeSquare(10, 10, 0, 2);   // far from the box: only the link brings it
    copy.linkBrush = 3;
    copy.linkPoly = 0;
    Add(1, copy);
    EdPoly linked = MakeSquare(0, 0, 0, 2);   // crossing the box, but CSG-linked
    linked.flags |= EdPoly::CsgLinked;
    Add(0, linked);
    // With the edge test on, the box x 1.5..3, y -1..1 is crossed by the edges of the square 0..2,
    // which selects 3,0. Its copy 1,6 follows through linkBrush and linkPoly although it lies at
    // (10, 10), while 0,0 is passed over for its CsgLinked flag.
    map->SelectInBox({ { 1.5f, -1, -1 }, { 3, 1, 1 } }, true, true);
    EXPECT_EQ(SelectionText(), (Texts{ "1,6", "3,0" }));

    // Without the edge test the bounds decide, and the CSG-linked poly comes.
    map->RefreshSelection();
    // This box covers x and y 0.5..1, inside the square 0..2 and clear of its edges, so it can hit
    // by bounds alone. The copy 1,6 is not brought along this time.
    map->SelectInBox({ { 0.5f, 0.5f, -1 }, { 1, 1, 1 } }, false, true);
    EXPECT_EQ(SelectionText(), (Texts{ "0,0", "3,0" }));
}

TEST_F(EdMapSelectTest, SelectVerticesInVolume)
{
    Add(0, MakeSquare(0, 0, 0, 2));
    map->SelectPoly(0, 0, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    // Corners in ring order: (0,0) (0,2) (2,2) (2,0).
    struct Case { const char* name; int32_t planes; float radiusSquared; Ints marked; };
    for (const Case& c : { Case{ "box only", 0, 0, { 0, 1, 2, 3 } },
                           { "plane x <= 1", 1, 0, { 0, 1 } },
                           { "planes x <= 1 and y <= 1", 2, 0, { 0 } },
                           { "sphere about (2,2)", 0, 1, { 2 } } }) {
        map->ClearVertexSelection();
        EdSelectionVolume volume;
        volume.box = { { -1, -1, -1 }, { 3, 3, 1 } };
        // A plane is a normal and an offset, and a point is kept where n·p + d <= 0. For x <= 1
        // that gives 0 - 1 = -1 at the corners with x = 0, which stay, and 2 - 1 = 1 at those with
        // x = 2, which drop out.
        volume.planes[0] = { { 1, 0, 0 }, -1 };
        volume.planes[1] = { { 0, 1, 0 }, -1 };
        // Both planes are filled in for each case, but planeCount decides how many count, so "box
        // only" ignores them. In the same way a radiusSquared of 0 means no sphere. With 1, the
        // corner (2, 2) is kept and its nearest neighbours, at squared distance 4, are not.
        volume.planeCount = c.planes;
        volume.radiusSquared = c.radiusSquared;
        volume.centre = { 2, 2, 0 };
        map->SelectVerticesInVolume(volume);
        EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), c.marked) << c.name;
    }
    // Only in vertex mode.
    map->ClearVertexSelection();
    map->settings.SetEditMode(EdMapSettings::ModeEditEdges);
    EdSelectionVolume all;
    all.box = { { -1, -1, -1 }, { 3, 3, 1 } };
    map->SelectVerticesInVolume(all);
    EXPECT_TRUE(MarkedVertices(map->Poly(0, 0)).empty());
}

TEST_F(EdMapSelectTest, PickVerticesAlongTheLine)
{
    Add(0, MakeSquare(0, 0, 0, 2));
    map->SelectPoly(0, 0, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    // A ray starting at z = 10 and pointing straight down, so a vertex in the plane z = 0 is met
    // at t = 10. The arguments after the ray are the range of t and the pick radius.
    auto down = [](float x, float y) { return Geom::Ray3{ { x, y, 10 }, { 0, 0, -1 } }; };
    // The ray passes 0.05 from the corner (0, 2), within the radius of 0.1, so a near miss still
    // picks vertex 1.
    map->PickVertices(down(0, 2.05f), 0, 100, 0.1f, false, false);
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 1 }));
    map->PickVertices(down(2, 2), 0, 100, 0.1f, false, false);   // a plain click replaces
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 2 }));
    map->PickVertices(down(0, 0), 0, 100, 0.1f, false, true);    // toggle adds
    map->PickVertices(down(2, 2), 0, 100, 0.1f, false, true);    // and removes
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 0 }));
    // The range ends at t = 5, before the vertex is reached. A plain click that hits nothing
    // clears the marks, so vertex 0 from the toggles above is lost too.
    map->PickVertices(down(2, 0), 0, 5, 0.1f, false, false);     // the vertex lies at t = 10
    EXPECT_TRUE(MarkedVertices(map->Poly(0, 0)).empty());

    // Nothing is marked at this point, so the last argument decides the result: true accepts an
    // unmarked vertex, false asks for a marked one.
    EXPECT_TRUE(map->HitTestSelectedVertices(down(2, 0), 0, 100, 0.1f, true));
    EXPECT_FALSE(map->HitTestSelectedVertices(down(2, 0), 0, 100, 0.1f, false));
    // Edge mode aims at edge midpoints: edge 1 runs from (0,2) to (2,2).
    map->settings.SetEditMode(EdMapSettings::ModeEditEdges);
    // The ray hits the midpoint (1, 2) of edge 1, a full unit from either end, so no corner is
    // within the radius. The edge is recorded as a mark on its first vertex, and the hit test
    // below finds it again at the midpoint.
    map->PickVertices(down(1, 2), 0, 100, 0.1f, false, false);
    EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), (Ints{ 1 }));
    EXPECT_TRUE(map->HitTestSelectedVertices(down(1, 2), 0, 100, 0.1f, false));
}

TEST_F(EdMapSelectTest, ClickingAMarkedPatchVertexCyclesColumnAndRow)
{
    Add(0, MakePatch(3, 3, [](int32_t r, int32_t c) { return Vec3{ float(c), float(r), 0 }; }));
    map->SelectPoly(0, 0, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    Geom::Ray3 atCentre = { { 1, 1, 10 }, { 0, 0, -1 } };
    // Vertex 4 is the centre of the 3 x 3 patch. The first click finds it unmarked and marks it
    // alone; later clicks find it marked and switch between the column 1, 4, 7 and the row 3, 4,
    // 5, without going back to the single vertex.
    const Ints steps[] = { { 4 }, { 1, 4, 7 }, { 3, 4, 5 }, { 1, 4, 7 } };
    for (const Ints& want : steps) {
        map->PickVertices(atCentre, 0, 100, 0.1f, true, false);
        EXPECT_EQ(MarkedVertices(map->Poly(0, 0)), want);
    }
}

TEST_F(EdMapSelectTest, LinkedCopiesFollowTheVertexMarksOfTheirBrush)
{
    AddBrushesUpTo(3);
    Add(3, MakeSquare(0, 0, 0, 2));
    EdPoly copy = MakeSquare(0, 0, 0, 2);
    copy.flags |= EdPoly::CsgLinked;
    // A stale mark that the brush poly does not have. Afterwards the copy has mark 1 and no longer
    // mark 3, which shows that the marks are replaced and not merged.
    copy.verts[3].flags |= EdPolyVertex::VertexSelected;
    Add(1, copy);
    // The keys go straight into the set, so both polys count as selected while their vertex marks
    // stay exactly as set up here.
    map->selection.Insert(PolyKey{ 3, 0 });
    map->selection.Insert(PolyKey{ 1, 6 });
    map->Poly(3, 0).verts[1].flags |= EdPolyVertex::VertexSelected;
    map->SyncLinkedVertexSelection();
    EXPECT_EQ(MarkedVertices(map->Poly(1, 6)), (Ints{ 1 }));
    // A pick on the brush poly carries over as well; the copy itself is
    // never picked.
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    map->PickVertices(Geom::Ray3{ { 2, 0, 5 }, { 0, 0, -1 } }, 0, 100, 0.1f, false, false);
    EXPECT_EQ(MarkedVertices(map->Poly(3, 0)), (Ints{ 3 }));
    EXPECT_EQ(MarkedVertices(map->Poly(1, 6)), (Ints{ 3 }));
}

TEST_F(EdMapSelectTest, SelectConnectedPolysAddsOneRingPerCall)
{
    // A 5 x 5 floor of unit squares; square (i, j) is poly 5 i + j.
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    // The squares are added with false as the last argument, inside one undo group opened around
    // the loop, where Add() passes true.
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            map->AddPoly(0, MakeSquare(float(i), float(j), 0, 1), false);
    map->EndUndoGroup();
    EXPECT_FALSE(map->SelectConnectedPolys(false, false, false));
    map->SelectPoly(0, 12, false);
    ASSERT_TRUE(map->SelectConnectedPolys(false, false, false));
    // Poly 12 is square (2, 2), and its edge neighbours are 12 - 5, 12 - 1, 12 + 1 and 12 + 5.
    // Poly 6 touches it at a corner only and has to wait for the second call.
    EXPECT_EQ(SelectionText(), (Texts{ "0,11", "0,12", "0,13", "0,17", "0,7" }));
    ASSERT_TRUE(map->SelectConnectedPolys(false, false, false));
    EXPECT_EQ(map->selection.Count(), 13);   // the diamond of distance two
    for (int32_t p : { 2, 6, 8, 10, 14, 16, 18, 22 })
        EXPECT_TRUE(Selected(0, p)) << p;
    // The count of 13 is 1 + 4 + 8. Poly 0 is square (0, 0), four steps from the centre, so two
    // calls cannot reach it.
    EXPECT_FALSE(Selected(0, 0));
    Geom::Box3 want;
    for (int32_t i = 0; i < map->selection.Count(); i++)
        want.Add(map->Poly(0, map->selection.KeyAt(i).second).bounds);
    EXPECT_EQ(map->selectionBounds.minv, want.minv);
    EXPECT_EQ(map->selectionBounds.maxv, want.maxv);
}

TEST_F(EdMapSelectTest, SelectConnectedPolysFilters)
{
    struct Case { const char* name; bool slope, material, item; Texts selection; };
    // The polys are numbered in the order they are added: floor 0, east 1, wall 2, west 3. Each
    // filter drops the one neighbour that differs from the floor in that property: slope the wall,
    // material the east square, item the west one.
    for (const Case& c : { Case{ "all", false, false, false, { "0,0", "0,1", "0,2", "0,3" } },
                           { "slope", true, false, false, { "0,0", "0,1", "0,3" } },
                           { "material", false, true, false, { "0,0", "0,2", "0,3" } },
                           { "item", false, false, true, { "0,0", "0,1", "0,2" } } }) {
        map->Clear();
        AddBrushesUpTo(3);
        EdPoly floor = MakeSquare(0, 0, 0, 1);
        EdPoly east = MakeSquare(1, 0, 0, 1);   // coplanar, other material
        east.materialIndex = 5;
        // A wall standing on the floor's edge y = 0, facing -y.
        Vec3 wallPoints[4] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 1 }, { 0, 0, 1 } };
        EdPoly wall;
        wall.Build(4, wallPoints, EdPoly::kPlaneEpsilon);
        wall.UpdateBounds();
        EdPoly west = MakeSquare(-1, 0, 0, 1);   // coplanar, other item
        west.item = Name::FromCStr("ladder");
        for (const EdPoly& poly : { floor, east, wall, west })
            Add(0, poly);
        // This square shares the floor's edge y = 1, but no case expects "3,0": the search stays
        // within the brush of the selected poly.
        Add(3, MakeSquare(0, 1, 0, 1));   // adjacent, but another brush
        map->SelectPoly(0, 0, false);
        map->SelectConnectedPolys(c.slope, c.material, c.item);
        EXPECT_EQ(SelectionText(), c.selection) << c.name;
    }
}

TEST_F(EdMapSelectTest, SelectPolysInsideBounds)
{
    Add(0, MakeSquare(0, 0, 0, 4));
    Add(0, MakeSquare(0, 0, 2, 4));
    Add(0, MakeSquare(1, 1, 1, 1));
    Add(0, MakeSquare(3.95f, 1, 1, 1));   // pokes out of the shrunk box
    map->SelectPoly(0, 0, false);
    // A flat selection shrinks to nothing: the selection stays.
    EXPECT_FALSE(map->SelectPolysInsideBounds());
    EXPECT_EQ(SelectionText(), (Texts{ "0,0" }));
    map->SelectPoly(0, 1, false);
    // Polys 0,0 and 0,1 together span (0, 0, 0)-(4, 4, 2). The result replaces the selection: the
    // two polys that made the box lie on its faces, outside the shrunk box, so only the square at
    // z = 1 remains.
    EXPECT_TRUE(map->SelectPolysInsideBounds());
    EXPECT_EQ(SelectionText(), (Texts{ "0,2" }));
    EXPECT_EQ(map->selectionBounds.minv, map->Poly(0, 2).bounds.minv);
    // Empties the selection, so the last call has no box to work with and reports failure.
    map->RefreshSelection();
    EXPECT_FALSE(map->SelectPolysInsideBounds());
}

TEST_F(EdMapSelectTest, SelectMatchingActors)
{
    AddBrushesUpTo(4);
    Add(3, MakeSquare(0, 0, 0, 1));
    Add(3, MakeSquare(1, 0, 0, 1));
    EdPoly copy = MakeSquare(0, 0, 0, 1);
    copy.linkBrush = 3;
    copy.linkPoly = 0;
    Add(1, copy);
    Add(4, MakeSquare(5, 0, 0, 1));
    struct Setup { const char* className; const char* tag; int32_t mapBrush, csgType; };
    // The rows are numbered 0 to 6, and both start and the marked lists below refer to these
    // numbers. Rows 4 and 6 are linked to brushes 3 and 4; a mapBrush of -1 means no link.
    const Setup setups[] = { { "Engine::Light", "red", -1, 0 }, { "Engine::Light", "red", -1, 0 },
                             { "Engine::Light", nullptr, -1, 0 }, { "Engine::Actor", "red", -1, 0 },
                             { "Engine::Brush", nullptr, 3, 1 },  { "Engine::Brush", nullptr, -1, 1 },
                             { "Engine::Brush", nullptr, 4, 2 } };
    std::vector<Core::Object*> actors;
    for (const Setup& s : setups) {
        Core::Object* actor = AddActor(s.className);
        if (s.tag)
            MapActors::SetName(actor, "tag", Name::FromCStr(s.tag));
        MapActors::SetInt(actor, "mapBrush", s.mapBrush);
        MapActors::SetInt(actor, "csgType", s.csgType);
        actors.push_back(actor);
    }
    struct Case {
        const char* name;
        int start;
        bool byTag, byCsgType;
        std::vector<bool> marked;
        Texts polys;
    };
    for (const Case& c : {
             Case{ "class", 0, false, false, { 1, 1, 1, 0, 0, 0, 0 }, {} },
             { "tag", 0, true, false, { 1, 1, 0, 1, 0, 0, 0 }, {} },
             { "no tag", 2, true, false, { 0, 0, 1, 0, 0, 0, 0 }, {} },
             // The unlinked brush actor (-1) matches but brings no polys.
             { "csg type", 4, false, true, { 0, 0, 0, 0, 1, 1, 0 }, {} },
             { "brush class", 6, false, false, { 0, 0, 0, 0, 1, 1, 1 }, { "1,6", "3,0", "3,1" } } }) {
        map->RefreshSelection();
        // The starting actor is marked by its flag alone, which selects no polys of its brush.
        // That is why "brush class", starting from the actor of brush 4, expects the polys of
        // brush 3 and their world copy 1,6 but not "4,0", and why "csg type", starting from the
        // actor of brush 3, expects none.
        actors[c.start]->flags |= EdMap::kSelectedBit;
        // By tag the class does not matter, so "red" also finds the plain actor in row 3. An actor
        // without a tag matches no other, although the brush actors have none either.
        map->SelectMatchingActors(c.byTag, c.byCsgType);
        for (size_t i = 0; i < actors.size(); i++)
            EXPECT_EQ(Marked(actors[i]), c.marked[i]) << c.name << " actor " << i;
        EXPECT_EQ(SelectionText(), c.polys) << c.name;
    }
}

TEST_F(EdMapSelectTest, SelectPolysWithSameMaterialAndUnhideAll)
{
    const int32_t materials[] = { 1, 2, 1, 1, 3 };
    for (int i = 0; i < 5; i++) {
        EdPoly poly = MakeSquare(float(i) * 2, 0, 0, 1);
        poly.materialIndex = materials[i];
        if (i == 3)
            poly.flags |= EdPoly::Hidden;
        Add(0, poly);
    }
    EXPECT_FALSE(map->SelectPolysWithSameMaterial());
    // Two materials are in play, 1 from poly 0 and 3 from poly 4, and matches for either are
    // taken. That adds poly 2; poly 1 has material 2, and poly 3 has material 1 but is hidden.
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 4, false);
    EXPECT_TRUE(map->SelectPolysWithSameMaterial());
    EXPECT_EQ(SelectionText(), (Texts{ "0,0", "0,2", "0,4" }));
    // Polys 0 and 4 are enough for the expected box: they span x 0..9, and poly 2 at x 4..5 lies
    // between them.
    Geom::Box3 want = map->Poly(0, 0).bounds;
    want.Add(map->Poly(0, 4).bounds);
    EXPECT_EQ(map->selectionBounds.maxv, want.maxv);

    Core::Object* lamp = AddActor("Engine::Light");
    MapActors::SetEditorFlags(lamp, MapActors::kEditorHidden);
    map->UnhideAll();
    EXPECT_EQ(map->Poly(0, 3).flags & EdPoly::Hidden, 0u);
    EXPECT_EQ(MapActors::GetEditorFlags(lamp) & MapActors::kEditorHidden, 0u);
}
