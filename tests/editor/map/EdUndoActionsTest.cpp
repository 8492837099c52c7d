// The map's undo actions: each one's Do and Undo, checked against copies of
// the state before and after.
#include "tests/editor/map/EdMapFixture.h"

// Runs undo actions on the fixture's map and checks that undoing restores the earlier state, often
// bit for bit, and for many of them that redoing applies the change again. Record wraps one action
// in a group; adding it to the history carries it out at once, and the history keeps the object,
// so a test can still look into it afterwards. Tests that go through several actions undo each
// before the next, because the later ones expect the same starting state. Some setup is written
// straight into the map, and undo does not take that part back.
class EdUndoActionsTest : public EdMapTest {
protected:
    // Runs the action in a group of its own that validation leaves alone.
    void Record(EdUndoAction* action)
    {
        // The history's own group calls are used instead of the map's BeginUndoGroup and
        // EndUndoGroup. The map's versions validate on closing, which could purge polys or
        // renumber groups and so mix other changes into the step under test.
        map->UndoHistory::BeginGroup(String::StringFromCStr("test"));
        map->Add(action);
        map->UndoHistory::EndGroup();
    }
};

TEST_F(EdUndoActionsTest, AddPolyUndoRestoresTheBoundsExactly)
{
    AddSquares(0, 1, 0);
    // A copy, not a reference, since the brush's box grows from here to x 5 + 3 = 8.
    Geom::Box3 before = map->Brush(0).bounds;
    map->AddPoly(0, MakeSquare(5, 5, 2, 3), true);
    // The poly is selected so that the undo also has to drop its key from the selection; a key
    // left behind would point past the end of the brush.
    map->SelectPoly(0, 1, false);
    EXPECT_EQ(map->Brush(0).bounds.maxv.x, 8.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    // A bytewise comparison accepts no rounding: the box must hold the very same floats as before.
    EXPECT_EQ(std::memcmp(&map->Brush(0).bounds, &before, sizeof before), 0);
    EXPECT_FALSE(map->selection.Contains(PolyKey{0, 1}));
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(map->Brush(0).bounds.maxv.x, 8.0f);
}

// Undoing a step that added selected polys shrinks the selection bounds once,
// at the end of the step, to what the remaining selection covers.
TEST_F(EdUndoActionsTest, UndoOfAddedSelectedPolysLeavesTheBoundsOfTheRest)
{
    AddSquares(0, 1, 0);
    map->SelectPoly(0, 0, false);
    Geom::Box3 kept = map->GetSelectionBounds();
    map->BeginUndoGroup(String::StringFromCStr("Paste"));
    for (int i = 0; i < 3; i++)
        map->AddPoly(0, MakeSquare(10.0f + float(i) * 4, 0, 0, 1), false);
    // The three polys were added within this one group, so a single Undo removes them together.
    map->EndUndoGroup();
    for (int32_t p = 1; p < 4; p++)
        map->SelectPoly(0, p, false);
    // The squares start at x 10, 14 and 18 and are one unit wide, so the last one ends at 19.
    EXPECT_EQ(map->GetSelectionBounds().maxv.x, 19.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->selection.Count(), 1);
    EXPECT_EQ(std::memcmp(&map->GetSelectionBounds(), &kept, sizeof kept), 0);
    ASSERT_TRUE(map->Redo());
    // Redo brings the polys back but does not select them, so the bounds still cover the first
    // square alone.
    EXPECT_EQ(std::memcmp(&map->GetSelectionBounds(), &kept, sizeof kept), 0);
}

TEST_F(EdUndoActionsTest, RemovePolyOfTheLastPolyAndBack)
{
    AddSquares(0, 2, 2);
    map->Poly(0, 1).verts[2].flags |= EdPolyVertex::VertexSelected;
    EdPoly original = map->Poly(0, 1);
    // Undo brings the poly back without its vertex marks, so the expected copy is stripped of them
    // as well.
    original.ClearVertexSelection();
    Record(new RemovePolyAction(0, 1));
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_TRUE(SamePoly(map->Poly(0, 1), original));
}

TEST_F(EdUndoActionsTest, RemovePolysKeepsThePolysWithVerticesAndUndoPutsTheRestBack)
{
    AddSquares(0, 5, 2);
    EdPoly kept[5];
    for (int i = 0; i < 5; i++)
        kept[i] = map->Poly(0, i);
    // The polys are emptied directly, outside the history. Undo therefore puts back empty polys at
    // indices 1 and 3, not the original squares.
    map->Poly(0, 1).Clear();
    map->Poly(0, 3).Clear();
    Array<int32_t> list;
    list.Add(1);
    list.Add(3);
    Record(new RemovePolysAction(0, list));
    // The action takes over the contents of the list, and the caller is left with an empty one.
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(map->Brush(0).polys.Count(), 3);
    // Two polys below it are gone, so the former poly 4 now sits at index 2.
    EXPECT_TRUE(SamePoly(map->Poly(0, 2), kept[4]));
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 5);
    for (int i : { 0, 2, 4 })
        EXPECT_TRUE(SamePoly(map->Poly(0, i), kept[i])) << i;
    EXPECT_EQ(map->Poly(0, 1).verts.Count(), 0);
}

// Flip, mirror and swap undo exactly, texture mapping included, also where
// repeating the operation would not give the same floats back.
TEST_F(EdUndoActionsTest, GeometricActionsUndoToTheSamePoly)
{
    map->AddPoly(0, MakeSquare(0.1f, 0.37f, 0.3f, 0.71f), true);
    EdPoly& live = map->Poly(0, 0);
    live.flags |= EdPoly::UvMatrix;
    live.ResetTexAxes(0, 1.0f);
    live.texOrigin = { 0.25f, 0.5f, 0 };
    // The texture coordinates are recomputed after the axes and origin are set and before the copy
    // is taken, so that the copy holds a consistent mapping to compare against.
    live.UpdateTexCoords();
    EdPoly original = live;
    struct Case { const char* name; EdUndoAction* action; };
    // All the actions are created up front for the same poly. That works because each one is
    // undone before the next one runs.
    Case cases[] = {
        { "flip", new FlipPolyAction(0, 0) },
        { "mirror", new MirrorPolyAction(0, 0, 0, 0.3f, true) },
        { "mirror unlocked", new MirrorPolyAction(0, 0, 1, -2.0f, false) },
        { "swap", new SwapAxesAction(0, 0, 0, 2, { 1, 2, 3 }, true) },
        { "mirror far", new MirrorPolyAction(0, 0, 0, 12345.67f, false) },
        { "swap far", new SwapAxesAction(0, 0, 0, 1, { 9876.54f, 0.3f, 0 }, false) },
    };
    // Mirroring back does not give the same floats, so undo restores the
    // polygon it saved.
    EdPoly twice = original;
    twice.Mirror(0, 12345.67f, false);
    twice.Mirror(0, 12345.67f, false);
    // Guards the premise of the far cases. Near 12345 neighbouring floats are about 0.001 apart,
    // so a coordinate such as 0.1 loses its low digits on the way out and back.
    ASSERT_FALSE(SamePoly(twice, original));
    for (const Case& c : cases) {
        Record(c.action);
        // Without this check, an action that did nothing would pass the undo test.
        EXPECT_FALSE(SamePoly(map->Poly(0, 0), original)) << c.name;
        ASSERT_TRUE(map->Undo());
        EXPECT_TRUE(SamePoly(map->Poly(0, 0), original)) << c.name;
    }
}

TEST_F(EdUndoActionsTest, AttributeActionsSaveAndRestore)
{
    AddSquares(0, 1, 0);
    EdPoly original = map->Poly(0, 0);
    EdUndoAction* actions[] = {
        new SetPolyGroupAction(0, 0, 7),
        new SetPolyMaterialAction(0, 0, 3),
        new SetPolyItemAction(0, 0, Name::FromCStr("ladder")),
        new TexMappingAction(0, 0, { 1, 1, 1 }, { 0.5f, 0, 0 }, { 0, 0.5f, 0 }),
        new TexOpAction(0, 0, EdPoly::TexOpRotate, 90, 0),
    };
    // Each round ends with a second undo, so the next action starts from the original poly again.
    for (EdUndoAction* action : actions) {
        Record(action);
        ASSERT_TRUE(map->Undo());
        EXPECT_TRUE(SamePoly(map->Poly(0, 0), original));
        ASSERT_TRUE(map->Redo());
        EXPECT_FALSE(SamePoly(map->Poly(0, 0), original));
        ASSERT_TRUE(map->Undo());
    }
}

// A poly without tessellation bits keeps no copy; one with any of them is
// copied on every flag change, whatever the mask, and undo restores it.
TEST_F(EdUndoActionsTest, SetPolyFlagsCopiesOnlyWhenTessellationBitsAreInvolved)
{
    AddSquares(0, 1, 0);
    // The value is NoShadow, while the mask also covers Portal; neither is a tessellation bit.
    auto* plain = new SetPolyFlagsAction(0, 0, EdPoly::NoShadow, EdPoly::NoShadow | EdPoly::Portal);
    Record(plain);
    EXPECT_EQ(plain->saved.verts.Count(), 0);
    EXPECT_EQ(map->Poly(0, 0).flags & EdPoly::NoShadow, EdPoly::NoShadow);

    // The bit is set before the copy is taken, so the state to return to includes it. The action
    // itself changes only Ladder.
    map->Poly(0, 0).flags |= EdPoly::PatchNotCurved;
    EdPoly original = map->Poly(0, 0);
    auto* patchy = new SetPolyFlagsAction(0, 0, EdPoly::Ladder, EdPoly::Ladder);
    Record(patchy);
    EXPECT_GT(patchy->saved.verts.Count(), 0);
    // The copy must be taken before the flags change, or undo would restore the new flags.
    EXPECT_EQ(patchy->saved.flags, original.flags);
    ASSERT_TRUE(map->Undo());
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), original));
}

TEST_F(EdUndoActionsTest, BrushActionsAppendAndDrop)
{
    RefPtr<EdBrush> brush(new EdBrush);
    // The fixture's map has three brushes, so this one lands at index 3 and the empty one at index
    // 4.
    Record(new AddBrushAction(brush.Get()));
    Record(new AddEmptyBrushAction);
    ASSERT_EQ(map->brushes.Count(), 5);
    EXPECT_EQ(map->brushes[3].Get(), brush.Get());
    ASSERT_TRUE(map->Undo());
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->brushes.Count(), 3);
    // The undone step can still be redone, so its action has to hold on to the brush.
    EXPECT_EQ(brush->counts.strong, 2);   // ours and the action's
}

// Copies the names as strings in the container's order, so a list taken earlier can be compared
// after actors have moved or left.
static std::vector<std::string> ActorNames(EdMap& map)
{
    std::vector<std::string> names;
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children)
        names.push_back(child->name.ToString().CStr());
    return names;
}

TEST_F(EdUndoActionsTest, ActorsAreAddedRemovedAndReordered)
{
    for (int i = 0; i < 3; i++)
        AddActor("Engine::Actor");
    std::vector<std::string> start = ActorNames(*map);
    ASSERT_EQ(start.size(), 3u);
    EXPECT_NE(start[0], start[1]);

    // Moves the actor at index 2 to index 0, and the two before it shift down by one place.
    Record(new ReorderActorAction(2, 0));
    EXPECT_EQ(ActorNames(*map), (std::vector<std::string>{ start[2], start[0], start[1] }));
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(ActorNames(*map), start);

    Core::Object* middle = map->mapContainer->children[1].Get();
    // The bit is set by hand to show that removal clears it; an actor outside the map must not
    // count as selected.
    middle->flags |= EdMap::kSelectedBit;
    Record(new RemoveActorAction(middle));
    EXPECT_EQ(ActorNames(*map), (std::vector<std::string>{ start[0], start[2] }));
    // The pointer stays usable after the removal because the step keeps the actor for undo, which
    // puts the same object back.
    EXPECT_EQ(middle->outer, nullptr);
    EXPECT_EQ(middle->flags & EdMap::kSelectedBit, 0u);
    // Its numbered name is free again until the removal is undone.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(ActorNames(*map), start);
    EXPECT_EQ(middle->outer, map->mapContainer.Get());
    Core::Object* fourth = AddActor("Engine::Actor");
    // The restored actor has its name back, so the new one must get a name that none of the first
    // three uses.
    EXPECT_EQ(std::count(start.begin(), start.end(), std::string(fourth->name.ToString().CStr())), 0);

    // Adding an actor is a step of its own. The reorder and the removal were already undone, and a
    // new step replaces what could be redone, so these two undos reach the fourth and third
    // additions.
    ASSERT_TRUE(map->Undo());   // the fourth
    ASSERT_TRUE(map->Undo());   // the third
    EXPECT_EQ(ActorNames(*map), (std::vector<std::string>{ start[0], start[1] }));
}

TEST_F(EdUndoActionsTest, MoveActorAndVectorActions)
{
    Core::Object* actor = AddActor("Engine::Actor", { 1, 2, 3 });
    Record(new MoveActorAction(actor, { 4, 5, 6 }, { 90, 0, 0 }));
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").y, 5.0f);
    EXPECT_EQ(map->selectionBounds.minv.x, 4.0f);   // the actor is selected
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").y, 2.0f);
    // The action set the origin and the angles together, and one undo has to restore both.
    EXPECT_EQ(MapActors::GetVec3(actor, "angles").x, 0.0f);
    EXPECT_EQ(map->selectionBounds.minv.x, 1.0f);

    Record(new SetActorVectorAction(actor, Name::FromCStr("velocity"), { 7, 8, 9 }));
    EXPECT_EQ(MapActors::GetVec3(actor, "velocity").z, 9.0f);
    ASSERT_TRUE(map->Undo());
    // The actor started with no velocity, so undo leads back to zero.
    EXPECT_EQ(MapActors::GetVec3(actor, "velocity").z, 0.0f);
}

TEST_F(EdUndoActionsTest, PropertyEditsUndoAndFollowCsgType)
{
    Core::Object* actor = AddActor("Engine::Actor", { 1, 2, 3 });
    // Both edits share one group, so a single Undo or Redo covers them.
    map->UndoHistory::BeginGroup(String::StringFromCStr("edit"));
    map->RecordPropertyChange(actor, Name::FromCStr("origin.x"), String::StringFromCStr("10"));
    map->RecordPropertyChange(actor, Name::FromCStr("origin.z"), String::StringFromCStr("30"));
    map->UndoHistory::EndGroup();
    Geom::Vec3 edited = MapActors::GetVec3(actor, "origin");
    EXPECT_EQ(edited.x, 10.0f);
    EXPECT_EQ(edited.z, 30.0f);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").x, 1.0f);
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(MapActors::GetVec3(actor, "origin").x, edited.x);

    // A linked brush actor's operation drives its brush's flags; an
    // unlinked one (-1) touches no brush.
    Core::Object* linked = AddActor("Engine::Brush");
    Core::Object* unlinked = AddActor("Engine::Brush");
    Record(new AddEmptyBrushAction);
    MapActors::SetInt(linked, "mapBrush", 3);
    MapActors::SetInt(unlinked, "mapBrush", -1);
    // The brush flags and the actor's csgType are set to the same operation by hand. They have to
    // agree at the start, because undo is expected to restore exactly these flags.
    map->Brush(3).SetCsgOperation(2);
    MapActors::SetInt(linked, "csgType", 2);
    uint32_t flagsBefore[4];
    for (int b = 0; b < 4; b++)
        flagsBefore[b] = map->Brush(b).flags;
    Record(new SetPropertyAction(linked, Name::FromCStr("csgType"), String::StringFromCStr("CSG_NONE")));
    // Choosing CSG_NONE through the property has to clear the CSG bit on the brush as well.
    EXPECT_EQ(map->Brush(3).flags & EdBrush::CsgBrush, 0u);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(3).flags, flagsBefore[3]);
    // A mapBrush of -1 must not be used as an index, so the flags of all four brushes stay as they
    // were.
    Record(new SetPropertyAction(unlinked, Name::FromCStr("csgType"), String::StringFromCStr("CSG_SUBTRACT")));
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(map->Brush(b).flags, flagsBefore[b]) << b;
}

TEST_F(EdUndoActionsTest, ChangeActorClassKeepsTheSharedPropertiesAndItsPlace)
{
    // Neighbours on both sides put the changed actor at index 1, so a replacement appended at the
    // end would be noticed.
    AddActor("Engine::Actor");
    Core::Object* actor = AddActor("Engine::Actor", { 4, 5, 6 });
    AddActor("Engine::Actor");
    Record(new ChangeActorClassAction(actor, Name::FromCStr("Engine::Brush")));
    Core::Object* changed = map->mapContainer->children[1].Get();
    // The class change creates a new object and does not alter the old one. The old actor is kept
    // and returns on undo as the same object.
    ASSERT_NE(changed, actor);
    EXPECT_TRUE(MapActors::IsBrushActor(changed));
    EXPECT_EQ(MapActors::GetVec3(changed, "origin").y, 5.0f);
    EXPECT_EQ(changed->outer, map->mapContainer.Get());
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children[1].Get(), actor);
    EXPECT_EQ(actor->outer, map->mapContainer.Get());
    EXPECT_EQ(map->mapContainer->children.Count(), 3);
    // Redo brings back the same object, which later steps may refer to.
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(map->mapContainer->children[1].Get(), changed);
    // Puts the original actor back in the map, since the next case starts from it.
    ASSERT_TRUE(map->Undo());

    // A class the registry does not know: nothing comes back from the load,
    // and the old actor stays in its place.
    Record(new ChangeActorClassAction(actor, Name::FromCStr("No::Such")));
    EXPECT_EQ(CountLogged("fatal error: couldn't save instance!"), 0);
    // Saving the old actor works and only loading it as the unknown class fails, so just the
    // second message appears.
    EXPECT_EQ(CountLogged("fatal error: couldn't load instance!"), 1);
    EXPECT_EQ(map->mapContainer->children[1].Get(), actor);
    EXPECT_EQ(map->mapContainer->children.Count(), 3);
    // The failed change still counts as a step. Undoing it must not put the actor in twice or take
    // it out.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children[1].Get(), actor);
}

TEST_F(EdUndoActionsTest, ArrayElementsAppendInsertAndRemove)
{
    Core::Object* info = map->FindMapInfo();
    TypeInfo* type = nullptr;
    Name path = Name::FromCStr("decalMaterials");
    // This points at the array inside the map info object itself, so every later change through
    // the history shows up here without another lookup.
    auto* names = static_cast<Array<String>*>(ClassInfo::FindPropertyByPath(info->GetClass(), info, path, &type));
    ASSERT_NE(names, nullptr);
    for (const char* text : { "a", "b", "c" })
        names->Add(String::StringFromCStr(text));
    // Brackets around each element make an empty string visible, as in [a][][b][c].
    auto joined = [names]() {
        std::string out;
        for (const String& name : *names)
            out += std::string("[") + name.CStr() + "]";
        return out;
    };
    struct Case { int32_t kind; int32_t index; const char* after; };
    // Appending ignores the index, so 0 still adds at the end. Kind 5 is none of the known kinds
    // and must leave the array alone.
    for (const Case& c : { Case{ EdMap::kArrayAppend, 0, "[a][b][c][]" },
                           Case{ EdMap::kArrayInsert, 1, "[a][][b][c]" },
                           Case{ EdMap::kArrayDelete, 1, "[a][c]" }, Case{ 5, 1, "[a][b][c]" } }) {
        map->UndoHistory::BeginGroup(String::StringFromCStr("array"));
        map->RecordArrayChange(info, path, c.kind, c.index);
        map->UndoHistory::EndGroup();
        EXPECT_EQ(joined(), c.after) << c.kind;
        // The unknown kind changed nothing, so there is no edit to take back.
        if (c.kind == 5)
            continue;
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(joined(), "[a][b][c]") << c.kind;
    }
}

// The property view names an array element "[i]" in the dotted path: the
// edit reaches that element only, and an index at or past the count or
// text that is no index reaches nothing.
TEST_F(EdUndoActionsTest, PropertyEditOfAnArrayElementUndoes)
{
    Core::Object* info = map->FindMapInfo();
    TypeInfo* type = nullptr;
    auto* names = static_cast<Array<String>*>(
        ClassInfo::FindPropertyByPath(info->GetClass(), info, Name::FromCStr("decalMaterials"), &type));
    ASSERT_NE(names, nullptr);
    for (const char* text : { "a", "b", "c" })
        names->Add(String::StringFromCStr(text));
    // Comparing addresses shows that the path leads to the element itself and not to a copy, so a
    // write through it reaches the array.
    EXPECT_EQ(ClassInfo::FindPropertyByPath(info->GetClass(), info, Name::FromCStr("decalMaterials.[1]"), &type),
              &(*names)[1]);
    // With three elements, index 3 is the first one out of range. The last two paths lack the
    // brackets or the array's name.
    for (const char* bad : { "decalMaterials.[3]", "decalMaterials.[-1]", "decalMaterials.[1x]", "decalMaterials.[]",
                             "decalMaterials.1", "[0]" })
        EXPECT_EQ(ClassInfo::FindPropertyByPath(info->GetClass(), info, Name::FromCStr(bad), &type), nullptr) << bad;
    map->UndoHistory::BeginGroup(String::StringFromCStr("Set property"));
    map->RecordPropertyChange(info, Name::FromCStr("decalMaterials.[1]"), String::StringFromCStr("rock"));
    map->UndoHistory::EndGroup();
    EXPECT_STREQ((*names)[1].CStr(), "rock");
    EXPECT_STREQ((*names)[0].CStr(), "a");
    // A property edit must count as a change since the last save.
    EXPECT_FALSE(map->IsAtSavePoint());
    ASSERT_TRUE(map->Undo());
    EXPECT_STREQ((*names)[1].CStr(), "b");
}
