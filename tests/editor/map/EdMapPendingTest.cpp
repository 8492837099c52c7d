// Pending edits: drags committed as one undo group or flushed back, vertex
// chaining, collapsed polys, Escape and the edit modes.
#include "tests/editor/map/EdMapFixture.h"

// Two squares sharing the edge x = 1 and a third far away; every poly of
// chain 0.
class EdMapPendingTest : public EdMapTest {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it provides the map that the squares go into.
        EdMapTest::SetUp();
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        map->AddPoly(0, MakeSquare(0, 0, 0, 1), false);
        map->AddPoly(0, MakeSquare(1, 0, 0, 1), false);
        map->AddPoly(0, MakeSquare(10, 10, 0, 1), false);
        map->EndUndoGroup();
        // The copies are taken from the map, not from MakeSquare, so they include whatever adding
        // did to the polys.
        for (int i = 0; i < 3; i++)
            before[i] = map->Poly(0, i);
        brushBounds = map->Brush(0).bounds;
    }
    EdPoly before[3];
    // Bounds of brush 0 before any drag, for checking that a flush restores them and how far a
    // drag grows them.
    Geom::Box3 brushBounds;
};

TEST_F(EdMapPendingTest, CommitChainsNeighboursAndUndoesAsOneStep)
{
    map->SelectPoly(0, 0, false);
    map->BeginPendingEdits();
    // Two moves in one drag add up to (0.5, 0, 0.25). The x offset must still read 0.5 after the
    // second move, so dragOffset is a running sum and not the last step.
    map->MoveSelection({ 0.5f, 0, 0 });
    map->MoveSelection({ 0, 0, 0.25f });
    EXPECT_EQ(map->dragOffset.x, 0.5f);
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    EXPECT_FALSE(map->HasPendingEdits());
    EXPECT_EQ(map->GetUndoName(), String::StringFromCStr("Move selection"));
    // The neighbour's two vertices on the shared edge followed; the far
    // square did not.
    int moved = 0;
    // Both shared vertices go from x = 1, z = 0 to x = 1.5, z = 0.25. These values are exact in
    // binary, so == is enough.
    for (const EdPolyVertex& v : map->Poly(0, 1).verts)
        moved += v.pos.x == 1.5f && v.pos.z == 0.25f;
    EXPECT_EQ(moved, 2);
    EXPECT_TRUE(SamePoly(map->Poly(0, 2), before[2]));
    // The left edge moved from 0 to 0.5 and nothing else reaches further left, so the bounds have
    // to shrink as well as grow.
    EXPECT_EQ(map->Brush(0).bounds.minv.x, 0.5f);
    // A single undo must restore the neighbour too, though it was never selected.
    ASSERT_TRUE(map->Undo());
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(SamePoly(map->Poly(0, i), before[i])) << i;
}

TEST_F(EdMapPendingTest, WithoutChainingOnlyTheSelectionChanges)
{
    // With chaining off the neighbour keeps its edge at x = 1 while the moved square reaches 1.5;
    // the overlap is accepted.
    map->settings.chainVertices = false;
    map->SelectPoly(0, 0, false);
    map->BeginPendingEdits();
    map->MoveSelection({ 0.5f, 0, 0 });
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    EXPECT_TRUE(SamePoly(map->Poly(0, 1), before[1]));
}

TEST_F(EdMapPendingTest, ANeighbourOffByAnyAmountStays)
{
    EdPolyVertex& near = map->Poly(0, 1).verts[0];
    // The smallest float step towards 2: from 1 it gives about 1.00000012. Chaining must therefore
    // match positions exactly, with no tolerance.
    near.pos.x = std::nextafter(near.pos.x, 2.0f);
    // Copied after the nudge, since before[1] still has the old position.
    EdPoly neighbour = map->Poly(0, 1);
    map->SelectPoly(0, 0, false);
    map->BeginPendingEdits();
    map->MoveSelection({ 0.5f, 0, 0 });
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    EXPECT_EQ(map->Poly(0, 1).verts[0].pos.x, neighbour.verts[0].pos.x);
}

TEST_F(EdMapPendingTest, FlushPutsEverythingBackAndRecordsNothing)
{
    Core::Object* actor = AddActor("Engine::Actor", { 1, 2, 3 });
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 2, false);
    map->BeginPendingEdits();
    // The actor moves with the polys without a call to select it here, from x = 1 to x = 4.
    map->MoveSelection({ 3, 4, 5 });
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").x, 4.0f);
    // While a drag is pending, cancelling flushes it and does nothing more; the other steps of
    // Escape are left for later presses.
    map->CancelEdit();
    EXPECT_FALSE(map->HasPendingEdits());
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(SamePoly(map->Poly(0, i), before[i])) << i;
    // Compared byte by byte: the old bounds must come back exactly, not merely close.
    EXPECT_EQ(std::memcmp(&map->Brush(0).bounds, &brushBounds, sizeof brushBounds), 0);
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").x, 1.0f);
    // The newest undo entry is still the one from AddActor, so neither the drag nor its cancel
    // left a step.
    EXPECT_EQ(map->GetUndoName(), String::StringFromCStr("Add Engine::Actor"));
    EXPECT_EQ(map->selection.Count(), 2);   // Escape during a drag keeps the selection
}

TEST_F(EdMapPendingTest, CommitOfActorMovesRecordsMoveActions)
{
    Core::Object* actor = AddActor("Engine::Actor", { 1, 2, 3 });
    // No poly is selected, so the drag and its commit have to work with an actor alone.
    map->BeginPendingEdits();
    map->MoveSelection({ 1, 1, 1 });
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").z, 4.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").z, 3.0f);
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").z, 4.0f);
}

// Two polys of one brush collapse: the higher index goes first and the
// selection entries behind them move down.
TEST_F(EdMapPendingTest, CollapsedPolysAreDeletedWithTheSelectionShifted)
{
    map->AddPoly(0, MakeSquare(20, 0, 0, 1), true);   // poly 3
    map->AddPoly(0, MakeSquare(30, 0, 0, 1), true);   // poly 4
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->settings.chainVertices = false;
    // Selected out of index order, so the deletion can't rely on the selection being sorted.
    for (int p : { 0, 2, 4, 3 })
        map->SelectPoly(0, p, false);
    // Polys 0 and 2 lose all but one distinct point.
    for (int p : { 0, 2 })
        for (int j = 1; j < 4; j++)
            map->Poly(0, p).verts[j].flags |= EdPolyVertex::VertexSelected;
    // One flagged vertex is enough to make poly 4 part of the edit. It survives, because its
    // points stay distinct.
    map->Poly(0, 4).verts[0].flags |= EdPolyVertex::VertexSelected;
    map->BeginPendingEdits();
    EXPECT_EQ(map->pendingPolyEdits.Count(), 3);   // poly 3 has no selected vertex
    // The live polys are written directly, in place of a MoveSelection call, between the begin and
    // the commit.
    for (int p : { 0, 2 }) {
        EdPoly& poly = map->Poly(0, p);
        for (int j = 1; j < 4; j++)
            poly.verts[j].pos = poly.verts[0].pos;
    }
    // Deleting poly 2 turns 3 and 4 into 2 and 3; deleting poly 0 then turns them into 1 and 2.
    // Going from the low end first would shift poly 2 before its turn.
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    ASSERT_EQ(map->Brush(0).polys.Count(), 3);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), before[1]));
    // The old poly 3, which starts at x = 20, now sits at index 1.
    EXPECT_EQ(map->Poly(0, 1).bounds.minv.x, 20.0f);
    EXPECT_EQ(map->selection.Count(), 2);
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, 1}));
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, 2}));
    // Both deletions belong to the one committed step, so a single undo brings back all five polys
    // at their old indices.
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 5);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), before[0]));
    EXPECT_TRUE(SamePoly(map->Poly(0, 2), before[2]));
}

TEST_F(EdMapPendingTest, VertexAndEdgeModesMoveOnlyTheirVertices)
{
    map->SelectPoly(0, 0, false);
    // The same single flag is read differently by each mode: one vertex, the two ends of one edge,
    // or no matter at all when whole faces move.
    map->Poly(0, 0).verts[1].flags |= EdPolyVertex::VertexSelected;
    struct Case { int32_t mode; int moved; };
    for (const Case& c : { Case{ EdMapSettings::ModeEditVertices, 1 }, Case{ EdMapSettings::ModeEditEdges, 2 },
                           Case{ EdMapSettings::ModeEditFaces, 4 } }) {
        map->settings.editMode = c.mode;
        map->BeginPendingEdits();
        map->MoveSelection({ 0, 0, 1 });
        int moved = 0;
        for (const EdPolyVertex& v : map->Poly(0, 0).verts)
            moved += v.pos.z == 1.0f;
        EXPECT_EQ(moved, c.moved) << c.mode;
        // Puts z back to 0 for the next case. Otherwise a vertex moved twice would be at 2 and
        // drop out of the count.
        map->FlushPendingEdits();
    }
}

TEST_F(EdMapPendingTest, EscapeFollowsTheMode)
{
    int changes = 0;
    // Counts the mode changes that are announced. The direct write to editMode below goes past
    // SetEditMode and isn't one of them.
    map->settings.editModeChanged = Delegate<void(int32_t)>::FromLambda([&changes](int32_t) { changes++; });
    map->SelectPoly(0, 0, false);
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->Poly(0, 0).verts[0].flags |= EdPolyVertex::VertexSelected;
    // Each press undoes one layer: first the vertex flags, then the mode, then the poly selection.
    map->CancelEdit();
    EXPECT_TRUE(map->NoSelectedVertices());
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditVertices);
    map->CancelEdit();
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);
    EXPECT_EQ(map->selection.Count(), 1);
    map->CancelEdit();
    EXPECT_EQ(map->selection.Count(), 0);

    map->settings.SetEditMode(EdMapSettings::ModeClipManifold);
    map->settings.clipPointCount = 2;
    // Clip points go first, with -1 as the cleared count; the mode is left by the next press.
    map->CancelEdit();
    EXPECT_EQ(map->settings.clipPointCount, -1);
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeClipManifold);
    map->CancelEdit();
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);

    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    map->faceBuildPoints.Add({ 1, 2, 3 });
    // A selected poly beside the build point shows that the first press drops only the points.
    map->SelectPoly(0, 1, false);
    map->CancelEdit();
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);
    EXPECT_EQ(map->selection.Count(), 1);
    map->CancelEdit();
    EXPECT_EQ(map->selection.Count(), 0);
    // The four are the press leaving vertex mode, SetEditMode to clipping, the press leaving
    // clipping, and SetEditMode to face creation. The last two presses announce no change.
    EXPECT_EQ(changes, 4);
}

TEST_F(EdMapPendingTest, ShorterLivePolysAreLoggedAndStillCommitted)
{
    map->settings.chainVertices = true;
    map->SelectPoly(0, 0, false);
    map->BeginPendingEdits();
    map->MoveSelection({ 0.5f, 0, 0 });
    // Shortens the live poly during the drag. The state saved at the start has four vertices and
    // the live one three, so they no longer pair up.
    map->Poly(0, 0).verts.Resize(3);
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    // The mismatch is reported once and doesn't stop the commit: the three-vertex poly stays, and
    // undo restores the four-vertex one.
    EXPECT_EQ(CountLogged("error: vertex size doesn't match for poly!"), 1);
    EXPECT_EQ(map->Poly(0, 0).verts.Count(), 3);
    ASSERT_TRUE(map->Undo());
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), before[0]));
}

TEST_F(EdMapPendingTest, TextureLockAndBrushActorsFollowTheDrag)
{
    map->Poly(0, 0).flags |= EdPoly::UvMatrix;
    map->Poly(0, 0).ResetTexAxes(0, 1.0f);
    // Read after ResetTexAxes, which sets up the axes the drag is going to carry along.
    Geom::Vec3 origin = map->Poly(0, 0).texOrigin;
    map->settings.textureLock = true;
    Core::Object* actor = AddActor("Engine::Brush", { 1, 1, 1 });
    // Ties the actor to brush 0, the brush that also holds the selected poly, so one drag reaches
    // it by two routes.
    MapActors::SetInt(actor, "mapBrush", 0);
    Geom::Box3 box;
    box.minv = { 0, 0, 0 };
    box.maxv = { 2, 2, 2 };
    ASSERT_TRUE(MapActors::SetBox(actor, "renderInfo.box", box));
    map->SelectPoly(0, 0, false);
    map->BeginPendingEdits();
    map->MoveSelection({ 0, 0, 3 });
    EXPECT_EQ(map->Poly(0, 0).texOrigin.z, origin.z + 3);
    // The origin goes from z = 1 to 4, and the top of the box from 2 to 5.
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").z, 4.0f);
    EXPECT_EQ(MapActors::GetBox(actor, "renderInfo.box").maxv.z, 5.0f);
    // The drag grew brush 0 by the moved poly, then moved it with the actor.
    EXPECT_EQ(map->Brush(0).bounds.maxv.z, brushBounds.maxv.z + 6);
    map->FlushPendingEdits();
    // Single fields are compared because before[0] predates the texture changes above and no
    // longer matches the poly.
    EXPECT_EQ(map->Poly(0, 0).texOrigin.z, origin.z);
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").z, 1.0f);
}

TEST_F(EdMapTest, ActorContainersAreRecreatedWithOrWithoutMapInfo)
{
    AddActor("Engine::Actor");
    Core::Package* oldMap = map->mapContainer.Get();
    // Passing true gives empty containers without map info; passing false, further down, creates
    // one.
    map->RecreateActorContainers(true);
    EXPECT_NE(map->mapContainer.Get(), oldMap);
    EXPECT_EQ(map->mapContainer->name, Name::FromCStr("*map"));
    EXPECT_EQ(map->metaContainer->name, Name::FromCStr("*meta"));
    EXPECT_EQ(map->mapContainer->children.Count(), 0);
    EXPECT_EQ(map->FindMapInfo(), nullptr);
    // Both containers have to be rebuilt together, as they share one context hook.
    EXPECT_TRUE(map->metaContainer->contextHook == map->mapContainer->contextHook);
    map->RecreateActorContainers(false);
    EXPECT_NE(map->FindMapInfo(), nullptr);
}
