// The selection model: groups and brush links, actor marks, bounds and the
// selection-changed report.
#include "tests/editor/map/EdMapFixture.h"

// Checks which polys and actors end up selected after a call, and what follows for actor flags,
// bounds and the selectionChanged delegate. A selected poly is a (brush, poly) key in
// map->selection, while a selected actor carries kSelectedBit in its own flags, so the tests read
// the two apart. Polys, links, groups and actors are set up on the fixture's map first and the
// selecting call comes after. Selected() copies the keys into a sorted list, so comparisons with
// it do not depend on insertion order; the test about order reads KeyAt instead.
static std::vector<std::pair<int, int>> Selected(EdMap& map)
{
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < map.selection.Count(); i++)
        out.push_back({ map.selection.KeyAt(i).first, map.selection.KeyAt(i).second });
    std::sort(out.begin(), out.end());
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(EdMapTest, SelectPolyRefusesInvalidIndices)
{
    AddSquares(0, 1, 0);
    // A new map has brushes 0 to 2 and brush 0 holds one square here, so the pairs step just
    // outside each range: brush -1 and 3, poly 1 and -1.
    for (auto [b, p] : Pairs{ { -1, 0 }, { 3, 0 }, { 0, 1 }, { 0, -1 } }) {
        EXPECT_FALSE(map->SelectPoly(b, p, false)) << b << "," << p;
        EXPECT_FALSE(map->DeselectPoly(b, p, false)) << b << "," << p;
    }
    EXPECT_EQ(map->selection.Count(), 0);
    EXPECT_FALSE(map->DeselectPoly(0, 0, false));   // valid but not selected
}

TEST_F(EdMapTest, GroupsSelectTogetherUnlessIgnored)
{
    AddSquares(0, 4, 2);
    // Polys 0 and 2 share a group id; polys 1 and 3 are tied by their links instead.
    map->Poly(0, 0).groupId = 1;
    map->Poly(0, 2).groupId = 1;
    map->Poly(0, 3).linkBrush = 1;   // link siblings of poly 1
    map->Poly(0, 3).linkPoly = 0;
    // Polys 1 and 3 both name (1, 0), the first face of the world box. Sharing a target is what
    // makes them siblings.
    map->Poly(0, 1).linkBrush = 1;
    map->Poly(0, 1).linkPoly = 0;
    int announced = 0;
    map->polySelected = Delegate<void(int32_t, EdPoly*)>::FromLambda([&announced](int32_t, EdPoly*) { announced++; });

    EXPECT_TRUE(map->SelectPoly(0, 0, false));
    EXPECT_EQ(Selected(*map), (Pairs{ { 0, 0 }, { 0, 2 } }));
    // polySelected fires once per poly that joins the selection, so one call on a group of two
    // counts 2.
    EXPECT_EQ(announced, 2);
    // With the last argument true a selected poly is toggled off, and its group goes with it,
    // whichever member was hit.
    EXPECT_TRUE(map->SelectPoly(0, 2, true));
    EXPECT_EQ(Selected(*map), Pairs{});

    map->settings.ignoreGroups = true;
    map->SelectPoly(0, 0, false);
    EXPECT_EQ(Selected(*map), (Pairs{ { 0, 0 } }));
    // Link siblings come along even with groups ignored, then the link
    // is followed to the world box poly it names.
    map->SelectPoly(0, 1, false);
    EXPECT_EQ(Selected(*map), (Pairs{ { 0, 0 }, { 0, 1 }, { 0, 3 }, { 1, 0 } }));
}

TEST_F(EdMapTest, LinksAreFollowedUpToACsgBrushAndCyclesEnd)
{
    AddSquares(0, 2, 2);
    map->brushes.Add(RefPtr<EdBrush>(new EdBrush));
    map->Brush(3).SetCsgOperation(2);
    map->Brush(3).polys.Add(MakeSquare(0, 0, 0, 1));
    map->Brush(3).polys[0].linkBrush = 0;   // never followed: a CSG brush
    map->Brush(3).polys[0].linkPoly = 1;
    map->Poly(1, 0).linkBrush = 3;
    map->Poly(1, 0).linkPoly = 0;
    // The walk goes 1,0 -> 3,0 and ends there: 3,0 is selected itself, but its own link to 0,1 is
    // not taken.
    map->SelectPoly(1, 0, false);
    EXPECT_EQ(Selected(*map), (Pairs{ { 1, 0 }, { 3, 0 } }));

    // RefreshSelection empties the selection; otherwise 1,0 and 3,0 would still show up in the
    // next comparison.
    map->RefreshSelection();
    map->Poly(0, 0).linkBrush = 0;   // 0,0 -> 0,1 -> 0,0
    map->Poly(0, 0).linkPoly = 1;
    map->Poly(0, 1).linkBrush = 0;
    map->Poly(0, 1).linkPoly = 0;
    EXPECT_TRUE(map->SelectPoly(0, 0, false));
    EXPECT_EQ(Selected(*map), (Pairs{ { 0, 0 }, { 0, 1 } }));
    // Toggling through the cycle deselects both and ends too.
    EXPECT_TRUE(map->SelectPoly(0, 0, true));
    EXPECT_EQ(Selected(*map), Pairs{});
}

TEST_F(EdMapTest, DeselectingTheLastPolyOfABrushUnmarksItsActor)
{
    AddSquares(0, 1, 0);
    Core::Object* actor = AddActor("Engine::Brush");
    // The mark travels from poly to actor through EdBrush::actor, so the world box is given one
    // here.
    map->Brush(1).actor = actor;
    map->SelectPoly(1, 0, false);
    map->SelectPoly(1, 1, false);
    int reports = 0;
    // Bound after the two selects, so the count covers the deselects alone.
    map->selectionChanged = Delegate<void(Array<ObjectPtr<Core::Object>>)>::FromLambda(
        [&reports](Array<ObjectPtr<Core::Object>>) { reports++; });
    map->DeselectPoly(1, 0, false);
    // Face 1,1 is still selected, so the actor keeps its mark and nothing is reported.
    EXPECT_NE(actor->flags & EdMap::kSelectedBit, 0u);
    EXPECT_EQ(reports, 0);
    map->DeselectPoly(1, 1, false);
    // With no selected face left the mark goes, and that change of actor selection is reported
    // once.
    EXPECT_EQ(actor->flags & EdMap::kSelectedBit, 0u);
    EXPECT_EQ(reports, 1);
}

TEST_F(EdMapTest, ActorSelectionAndItsReport)
{
    Core::Object* a = AddActor("Engine::Actor", { 1, 1, 1 });
    Core::Object* b = AddActor("Engine::Actor", { 5, -2, 0 });
    Core::Object* brush = AddActor("Engine::Brush", { 100, 100, 100 });
    MapActors::SetName(brush, "csgTarget", Name::FromCStr("World"));
    map->RefreshSelection();
    std::vector<Core::Object*> reported;
    int reports = 0;
    map->selectionChanged = Delegate<void(Array<ObjectPtr<Core::Object>>)>::FromLambda(
        [&](Array<ObjectPtr<Core::Object>> objects) {
            reports++;
            // Each report replaces the list, so it holds what the latest one carried.
            reported.clear();
            for (const ObjectPtr<Core::Object>& object : objects)
                reported.push_back(object.Get());
        });
    map->SelectActor(brush, false, false);
    EXPECT_EQ(reported, (std::vector<Core::Object*>{ brush }));   // alone it is reported
    map->SelectActor(brush, false, false);
    EXPECT_EQ(reports, 1);   // already marked: nothing
    map->SelectActor(a, false, false);
    map->SelectActor(b, false, false);
    // The brush is still marked but left out: with showCsgBrushes off it is dropped from the
    // report once other actors are selected.
    EXPECT_EQ(reported, (std::vector<Core::Object*>{ a, b }));
    // Brush actors do not grow the bounds; the others grow them by origin.
    EXPECT_EQ(map->selectionBounds.minv.y, -2.0f);
    // The 5 comes from b; had the brush at 100 counted, the maximum would be 100.
    EXPECT_EQ(map->selectionBounds.maxv.x, 5.0f);
    map->settings.showCsgBrushes = true;
    map->NotifySelectionChanged();
    // The marks have not changed since the last report; the setting alone brings the brush back
    // into the list.
    EXPECT_EQ(reported.size(), 3u);
    // The second argument toggles, so an actor already marked loses its mark.
    map->SelectActor(a, true, false);
    EXPECT_EQ(a->flags & EdMap::kSelectedBit, 0u);
}

TEST_F(EdMapTest, ActorGroupsSelectTogether)
{
    Core::Object* a = AddActor("Engine::Actor");
    Core::Object* b = AddActor("Engine::Actor");
    Core::Object* c = AddActor("Engine::Actor");
    map->RefreshSelection();
    MapActors::SetName(a, "editor.group", Name::FromCStr("trees"));
    MapActors::SetName(b, "editor.group", Name::FromCStr("trees"));
    // The group is matched by the editor.group name: b has the same one as a and comes along, c
    // was given none.
    map->SelectActor(a, false, true);
    EXPECT_NE(b->flags & EdMap::kSelectedBit, 0u);
    EXPECT_EQ(c->flags & EdMap::kSelectedBit, 0u);
}

TEST_F(EdMapTest, SelectionBoundsUnhideAndCentreFollowsTheMode)
{
    AddSquares(0, 2, 4);
    map->Poly(0, 1).flags |= EdPoly::Hidden;
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 1, false);
    EXPECT_EQ(map->Poly(0, 1).flags & EdPoly::Hidden, 0u);
    // Squares of side 1 placed 4 apart span x from 0 to 5, which puts the centre at 2.5.
    EXPECT_EQ(map->selectionBounds.maxv.x, 5.0f);
    EXPECT_EQ(map->GetSelectionCenter().x, 2.5f);
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    // In vertex mode the centre comes from marked vertices, and with none marked it is zero even
    // though two polys are selected.
    EXPECT_EQ(map->GetSelectionCenter().x, 0.0f);
    map->Poly(0, 1).verts[0].flags |= EdPolyVertex::VertexSelected;
    map->Poly(0, 1).verts[1].flags |= EdPolyVertex::VertexSelected;
    Geom::Vec3 centre = map->GetSelectionCenter();
    // For two points the mean and the middle of their box agree, so either way of computing the
    // centre gives this value.
    EXPECT_EQ(centre.x, (map->Poly(0, 1).verts[0].pos.x + map->Poly(0, 1).verts[1].pos.x) / 2);
}

TEST_F(EdMapTest, RestrictToBrushZeroKeepsOrder)
{
    AddSquares(0, 3, 2);
    map->SelectPoly(0, 2, false);
    map->SelectPoly(1, 3, false);
    map->SelectPoly(0, 0, false);
    map->RestrictSelectionToBrushZero();
    ASSERT_EQ(map->selection.Count(), 2);
    // Keys went in as 0,2 then 1,3 then 0,0. Dropping the middle one must leave 2 ahead of 0,
    // which a sorted copy would hide.
    EXPECT_EQ(map->selection.KeyAt(0).second, 2);
    EXPECT_EQ(map->selection.KeyAt(1).second, 0);
}

TEST_F(EdMapTest, WholeBrushesComeAlongWithTheirCsgTargets)
{
    for (int i = 0; i < 3; i++) {
        map->brushes.Add(RefPtr<EdBrush>(new EdBrush));
        map->Brush(3 + i).polys.Add(MakeSquare(float(i), 0, 0, 1));
        map->Brush(3 + i).polys.Add(MakeSquare(float(i), 2, 0, 1));
    }
    Core::Object* feeder = AddActor("Engine::Brush");
    Core::Object* other = AddActor("Engine::Brush");
    Core::Object* target = AddActor("Engine::Brush");
    MapActors::SetInt(feeder, "mapBrush", 3);
    MapActors::SetInt(other, "mapBrush", 4);
    MapActors::SetInt(target, "mapBrush", 5);
    MapActors::SetName(feeder, "csgTarget", target->name);
    MapActors::SetName(other, "csgTarget", target->name);
    // Has to follow the mapBrush numbers, as it ties brushes 3 to 5 to their actors by them.
    map->RelinkBrushActors();
    map->RefreshSelection();
    EXPECT_FALSE(map->SelectWholeBrushes());
    // Inserted directly, so SelectPoly does not run and the actor marks checked below come from
    // SelectWholeBrushes.
    map->selection.Insert(PolyKey{3, 0});
    EXPECT_TRUE(map->SelectWholeBrushes());
    // From 3,0 the selection grows to the rest of brush 3, to its target brush 5, and to brush 4,
    // which feeds the same target.
    EXPECT_EQ(Selected(*map), (Pairs{ { 3, 0 }, { 3, 1 }, { 4, 0 }, { 4, 1 }, { 5, 0 }, { 5, 1 } }));
    for (Core::Object* actor : { feeder, other, target })
        EXPECT_NE(actor->flags & EdMap::kSelectedBit, 0u);
}
