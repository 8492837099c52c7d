// Actors, coronas, hiding and poly visibility.
#include "tests/editor/map/EdMapFixture.h"

TEST_F(EdMapTest, AddActorNamesUniquelyAndRecordsOneStepEach)
{
    // An unknown class gives null and must not leave an undo step behind.
    EXPECT_EQ(map->AddActor(Name::FromCStr("No::Such"), { 0, 0, 0 }, true), nullptr);
    EXPECT_FALSE(map->CanUndo());
    Core::Object* first = map->AddActor(Name::FromCStr("Engine::Light"), { 1, 2, 3 }, true);
    Core::Object* second = map->AddActor(Name::FromCStr("Engine::Light"), { 4, 5, 6 }, true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->name, second->name);
    EXPECT_EQ(first->flags & EdMap::kSelectedBit, 0u);   // deselected by the second
    EXPECT_NE(second->flags & EdMap::kSelectedBit, 0u);
    EXPECT_EQ(MapActors::GetVec3(second, "origin").y, 5.0f);
    EXPECT_EQ(map->GetUndoName(), String::StringFromCStr("Add Engine::Light"));
    ASSERT_TRUE(map->Undo());
    // The name is the same after the first undo because it now belongs to the step of the first
    // actor. Had the selection change been a step of its own, two undos would not empty the map.
    EXPECT_EQ(map->GetUndoName(), String::StringFromCStr("Add Engine::Light"));
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children.Count(), 0);
}

TEST_F(EdMapTest, CoronasGoInFrontOfPlainPolysOnly)
{
    // The three polys form one undo step, apart from those of the lights, so they are still there
    // after the two undos at the end.
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, MakeSquare(0, 0, 0, 2), false);
    EdPoly patch = MakeSquare(5, 5, 0, 2);
    patch.patchWidth = 2;
    patch.verts.Resize(4);
    map->AddPoly(0, patch, false);
    map->AddPoly(0, MakeSquare(10, 0, 4, 2), false);
    map->EndUndoGroup();
    for (int p = 0; p < 3; p++)
        map->SelectPoly(0, p, false);
    map->PlaceCoronas();
    // Three polys are selected but the patch gets no light. The second child therefore belongs to
    // poly 2.
    ASSERT_EQ(map->mapContainer->children.Count(), 2);
    Core::Object* light = map->mapContainer->children[1].Get();
    // The light sits 0.01 along the normal from the poly's centre. The memcmp asks for the same
    // bits, so the expected value is formed in one expression and not typed in as decimals.
    Geom::Vec3 expected = map->Poly(0, 2).GetCenter() + map->Poly(0, 2).plane.n * 0.01f;
    Geom::Vec3 origin = MapActors::GetVec3(light, "origin");
    EXPECT_EQ(std::memcmp(&origin, &expected, sizeof origin), 0);
    EXPECT_TRUE(light->IsAByName(Name::FromCStr("Engine::Light")));
    // A corona gives no light, unlike a light as created.
    TypeInfo* type = nullptr;
    // The lookup returns an untyped address, so the cast relies on the property being a float, and
    // the pointer is checked before it is read.
    auto* intensity = static_cast<float*>(
        ClassInfo::FindPropertyByPath(light->GetClass(), light, Name::FromCStr("lightIntensity"), &type));
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(*intensity, 0.0f);
    ObjectPtr<Core::Object> fresh(ClassRegistry::CreateObject(Name::FromCStr("Engine::Light")));
    EXPECT_NE(*static_cast<float*>(ClassInfo::FindPropertyByPath(fresh->GetClass(), fresh.Get(),
                                                                 Name::FromCStr("lightIntensity"), &type)),
              0.0f);
    // The lights replace the polys as the selection, and all of them stay selected, whereas
    // AddActor above deselects the actor added before.
    EXPECT_EQ(map->selection.Count(), 0);
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        EXPECT_NE(child->flags & EdMap::kSelectedBit, 0u);
    // One undo step per light.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children.Count(), 1);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children.Count(), 0);
    EXPECT_EQ(map->Brush(0).polys.Count(), 3);
}

TEST_F(EdMapTest, HidingSelectedOrUnselectedObjects)
{
    AddSquares(0, 3, 2);
    Core::Object* a = AddActor("Engine::Actor");
    Core::Object* b = AddActor("Engine::Actor");
    map->RefreshSelection();
    String lastStep = map->GetUndoName();
    map->HideSelection(true);   // nothing selected: everything hides
    int32_t actors = 0, polys = 0;
    map->CountHidden(actors, polys);
    EXPECT_EQ(actors, 2);
    // The three squares are all that brush 0 holds; the other six polys belong to the rest of the
    // map.
    EXPECT_EQ(polys, 3 + 6);
    EXPECT_EQ(map->GetUndoName(), lastStep);   // hiding records nothing

    // Hiding leaves no undo step, so the flags are cleared by hand before the second half of the
    // test.
    for (const RefPtr<EdBrush>& brush : map->brushes)
        for (EdPoly& poly : brush->polys)
            poly.flags &= ~EdPoly::Hidden;
    MapActors::SetEditorFlags(a, 0);
    MapActors::SetEditorFlags(b, 0);
    map->SelectPoly(0, 1, false);
    map->SelectActor(b, false, true);
    // With false the selected objects are hidden: poly 1 and actor b. They also leave the
    // selection, so that no later command acts on something hidden.
    map->HideSelection(false);
    map->CountHidden(actors, polys);
    EXPECT_EQ(actors, 1);
    EXPECT_EQ(polys, 1);
    EXPECT_NE(map->Poly(0, 1).flags & EdPoly::Hidden, 0u);
    EXPECT_NE(MapActors::GetEditorFlags(b) & MapActors::kEditorHidden, 0u);
    EXPECT_EQ(map->selection.Count(), 0);
}

TEST_F(EdMapTest, PolyVisibilityUnderTheViewFilters)
{
    // A poly counts as a light hint when it has this whole set of flags. The last row drops
    // NoShadow, and the poly is visible again with hints switched off.
    const uint64_t hint = EdPoly::NoCollision | EdPoly::NoShadow | EdPoly::NoRaycast | EdPoly::NoVisRaycast |
                          EdPoly::NoRender | EdPoly::AllowLightRaycast;
    struct Case { uint64_t flags; bool structuralOnly, showHints, visible; };
    // Hidden wins over the switch for hints. Invisible matters when just structural polys are
    // shown, and NoRender alone stays out in that mode even with hints on, because it is not the
    // full set.
    const Case cases[] = {
        { 0, false, false, true },
        { EdPoly::Hidden, false, true, false },
        { EdPoly::Invisible, false, false, true },
        { EdPoly::Invisible, true, false, false },
        { EdPoly::NoRender, true, true, false },
        { hint, false, false, false },
        { hint, false, true, true },
        { hint & ~EdPoly::NoShadow, false, false, true },
    };
    for (const Case& c : cases) {
        EdPoly poly;
        poly.flags = c.flags;
        // Both switches are set for each row, so no row depends on the one before it.
        map->settings.showStructuralOnly = c.structuralOnly;
        map->settings.showAutoLightHints = c.showHints;
        EXPECT_EQ(map->IsPolyVisible(poly), c.visible) << std::hex << c.flags;
    }
}
