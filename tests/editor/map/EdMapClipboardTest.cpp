// Deleting, duplicating, copying and pasting the selection, the autosave
// copy, changing actor classes and reordering actors.
#include "tests/editor/map/EdMapFixture.h"

namespace {

// A snapshot held by value, so it can still be compared after duplicating, pasting or undoing has
// changed the brush array.
struct BrushState {
    uint32_t flags;
    Geom::Vec3 pivot;
    int32_t records;
};

// Of the records only their number is kept: two brushes whose records differ in content but not in
// count have the same state.
BrushState StateOf(const EdBrush& brush) { return { brush.flags, brush.pivot, brush.records.Count() }; }

// The pivot is compared exactly, with no tolerance, because a copied or redone brush is expected
// to keep its pivot unchanged, not merely close.
bool SameState(const BrushState& a, const BrushState& b)
{
    return a.flags == b.flags && a.pivot.x == b.pivot.x && a.pivot.y == b.pivot.y && a.pivot.z == b.pivot.z &&
           a.records == b.records;
}

} // namespace

class EdMapClipboardTest : public EdMapTest {
protected:
    // Face mode is what lets DeleteSelection work; DeleteOnlyInFaceMode shows it refusing vertex
    // mode. Maps that a test creates itself do not get these settings and must set their own.
    void SetUp() override
    {
        EdMapTest::SetUp();
        map->settings.editMode = EdMapSettings::ModeEditFaces;
        map->settings.ignoreGroups = true;
    }

    // A CSG brush of two squares at height z with its brush actor: the
    // brush gets the operation's flags, a pivot and one record.
    Core::Object* AddCsgBrush(EdMap& into, int32_t csgType, float z, const char* target = nullptr)
    {
        Core::Object* actor = into.AddActor(Name::FromCStr("Engine::Brush"), { 0, 0, z }, false);
        // The tests build their selection explicitly, so the actor must start without the selected
        // bit or it would be deleted or copied along with what they chose.
        actor->flags &= ~EdMap::kSelectedBit;
        int32_t b = into.AddBrush();
        EdBrush& brush = into.Brush(b);
        brush.SetCsgOperation(csgType);
        brush.pivot = { 1, 2, z };
        brush.records.Add(EdBrushRecord{ 1, 2, 3, { 4, 5, 6 } });
        // The actor refers to its brush by index, not by pointer. That is why duplicating and
        // pasting have to rewrite this value when the brush lands at another index.
        MapActors::SetInt(actor, "mapBrush", b);
        MapActors::SetInt(actor, "csgType", csgType);
        if (target)
            MapActors::SetName(actor, "csgTarget", Name::FromCStr(target));
        // Both squares go into one undo group, so they count as a single step.
        into.BeginUndoGroup(String::StringFromCStr("Add poly"));
        into.AddPoly(b, MakeSquare(0, 0, z, 1), false);
        into.AddPoly(b, MakeSquare(2, 0, z, 1), false);
        into.EndUndoGroup();
        return actor;
    }

    // Compares the exact class name, so an actor of a derived class is not counted under its base.
    // The class-change test relies on this to tell Engine::Actor from Engine::Light.
    int32_t CountActors(const char* className)
    {
        int32_t n = 0;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            n += child->GetClass()->name == Name::FromCStr(className) ? 1 : 0;
        return n;
    }
};

TEST_F(EdMapClipboardTest, DeleteOnlyInFaceMode)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    // Taken after the setup, whose own steps have already moved the position, so any difference
    // later comes from DeleteSelection alone.
    int32_t position = map->GetState()->position;
    map->DeleteSelection(false);
    EXPECT_EQ(CountLogged("unsupported mode for deletion"), 1);
    EXPECT_EQ(map->GetState()->position, position);
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
}

// A derived poly in brush 0 names its source through linkBrush and linkPoly. Deleting it must also
// empty the linked CSG brush and remove that brush's actor. Types 2 and 5 leave a BSP rebuild
// pending, type 3 does not.
TEST_F(EdMapClipboardTest, DeletingADerivedPolyTakesItsCsgBrushAlong)
{
    struct Case {
        int32_t csgType;
        bool rebuild;
    };
    for (const Case& c : { Case{ 2, true }, Case{ 5, true }, Case{ 3, false } }) {
        map->Clear();
        // Set again after Clear, so that each case runs in face mode whatever Clear does to the
        // settings.
        map->settings.editMode = EdMapSettings::ModeEditFaces;
        Core::Object* actor = AddCsgBrush(*map, c.csgType, 4);
        int32_t b = MapActors::GetBrushIndex(actor);
        EdPoly derived = MakeSquare(0, 0, 4, 1);
        derived.linkBrush = b;
        derived.linkPoly = 0;
        AddAndSelect({ MakeSquare(5, 5, 0, 1), derived });
        map->RefreshSelection();
        // Poly 1, the derived one, must be the only poly selected here: the check below expects
        // brush 0 to go from two polys to one, with the unrelated square surviving.
        map->SelectPoly(0, 1, false);
        // Counted after the CSG actor was added, so the expected drop of one is that actor,
        // however many others the container holds.
        int32_t actors = map->mapContainer->children.Count();
        map->DeleteSelection(false);
        EXPECT_EQ(map->settings.bspRebuildPending, c.rebuild) << c.csgType;
        // The brush loses its polys but keeps its place in the array, so index b is still valid
        // here and after the undo.
        EXPECT_EQ(map->Brush(b).polys.Count(), 0);
        EXPECT_EQ(map->Brush(0).polys.Count(), 1);
        EXPECT_EQ(map->mapContainer->children.Count(), actors - 1);
        EXPECT_EQ(map->selection.Count(), 0);
        // A single undo must bring back the polys of both brushes and the actor, which shows that
        // the whole deletion is one step.
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(map->Brush(b).polys.Count(), 2);
        EXPECT_EQ(map->Brush(0).polys.Count(), 2);
        EXPECT_EQ(map->mapContainer->children.Count(), actors);
    }
}

TEST_F(EdMapClipboardTest, DeleteIgnoresABrushIndexPastTheBrushArray)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    Core::Object* actor = AddActor("Engine::Brush");
    // An index far beyond the array: following it without a range check would read outside the
    // brushes.
    MapActors::SetInt(actor, "mapBrush", map->brushes.Count() + 1000);
    MapActors::SetInt(actor, "csgType", 2);
    map->SelectActor(actor, false, true);
    // The bad index must not stop the rest: the selected poly and the actor still go. No rebuild
    // is left pending although type 2 asks for one when its brush exists.
    map->DeleteSelection(false);
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(CountActors("Engine::Brush"), 0);
    EXPECT_FALSE(map->settings.bspRebuildPending);
}

TEST_F(EdMapClipboardTest, DuplicateGivesCopiesNewGroupsAndOneChain)
{
    EdPoly a = MakeSquare(0, 0, 0, 1), b = MakeSquare(2, 0, 0, 1), c = MakeSquare(4, 0, 0, 1);
    a.groupId = 7;
    b.groupId = 7;
    c.groupId = 9;
    AddAndSelect({ a, b, c });
    // Closing the group made the ids dense: 0, 0, 1.
    ASSERT_EQ(map->NextGroupId(), 2);
    // Copies are appended behind the originals in the same order, so poly 3 is the copy of 0, 4 of
    // 1 and 5 of 2. With two groups in use, the copies of groups 0, 0, 1 get 2, 2, 3: grouping
    // among the copies is kept without joining the originals' groups. All copies share one new
    // chain even across groups.
    map->DuplicateSelection(true, true);
    ASSERT_EQ(map->Brush(0).polys.Count(), 6);
    EXPECT_EQ(map->Poly(0, 3).groupId, 2);
    EXPECT_EQ(map->Poly(0, 4).groupId, 2);
    EXPECT_EQ(map->Poly(0, 5).groupId, 3);
    EXPECT_EQ(map->Poly(0, 3).chainId, map->Poly(0, 5).chainId);
    EXPECT_NE(map->Poly(0, 3).chainId, map->Poly(0, 0).chainId);
    // Three keys and not six, with a copy among them: the originals do not just stay selected
    // beside their copies.
    ASSERT_EQ(map->selection.Count(), 3);
    EXPECT_TRUE(map->selection.Contains(PolyKey{ 0, 5 }));
}

// With only a CSG-linked poly selected there is nothing to copy, and then no undo step may be
// recorded either.
TEST_F(EdMapClipboardTest, DuplicatePolysSkipsCsgLinkedPolys)
{
    EdPoly linked = MakeSquare(0, 0, 0, 1);
    linked.flags |= EdPoly::CsgLinked;
    AddAndSelect({ linked });
    int32_t position = map->GetState()->position;
    map->DuplicateSelection(true, true);
    EXPECT_EQ(map->GetState()->position, position);
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
}

TEST_F(EdMapClipboardTest, DuplicateCopiesWholeBrushesAndRetargetsTheirActors)
{
    Core::Object* room = AddActor("Engine::Brush", { 0, 0, 9 });
    room->flags &= ~EdMap::kSelectedBit;
    room->name = Name::FromCStr("M");
    Core::Object* cutter = AddCsgBrush(*map, 5, 4, "M");
    int32_t b = MapActors::GetBrushIndex(cutter);
    // Only one of the brush's two polys is selected, and its actor is not selected directly, yet
    // the copy is expected to hold both polys and have an actor of its own.
    map->SelectPoly(b, 0, false);
    map->SelectActor(room, false, true);
    BrushState before = StateOf(map->Brush(b));
    int32_t brushes = map->brushes.Count();
    map->DuplicateSelection(false, true);
    // The new brush is appended, so the old count is its index in the checks below.
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    EXPECT_TRUE(SameState(StateOf(map->Brush(brushes)), before));
    EXPECT_EQ(map->Brush(brushes).polys.Count(), 2);
    Core::Object* copy = map->Brush(brushes).actor.Get();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, cutter);
    EXPECT_EQ(MapActors::GetBrushIndex(copy), brushes);
    Name copiedRoom = MapActors::GetCsgTarget(copy);
    EXPECT_NE(copiedRoom, Name::FromCStr("M"));
    // The copied cutter's target must be the name of an actor really in the map and other than the
    // original room. Checking only that it differs from "M" would let a dangling name pass.
    bool found = false;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        found = found || (child->name == copiedRoom && child.Get() != room);
    EXPECT_TRUE(found);
    // Retargeting applies to the copy alone; the original cutter still points at the original
    // room.
    EXPECT_EQ(MapActors::GetCsgTarget(cutter), Name::FromCStr("M"));

    // The brush copy undoes and redoes with its fields.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->brushes.Count(), brushes);
    ASSERT_TRUE(map->Redo());
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    EXPECT_TRUE(SameState(StateOf(map->Brush(brushes)), before));
    // Compares pointers: redo has to bring back the very same actor object, not an equal new one.
    EXPECT_EQ(map->Brush(brushes).actor.Get(), copy);
}

TEST_F(EdMapClipboardTest, CopyAndPasteGiveTheSelectionBackWithRemappedIndices)
{
    // A separate map as the source, so that brush indices, material indices and actor names have
    // to be translated when they arrive in the fixture's map.
    RefPtr<EdMap> source(new EdMap(nullptr, nullptr));
    source->settings.editMode = EdMapSettings::ModeEditFaces;
    source->settings.ignoreGroups = true;
    EdPoly loose = MakeSquare(7, 7, 0, 1);
    loose.materialIndex = source->FindOrAddMaterial(String::StringFromCStr("stone"));
    loose.lightmapIndex = 3;
    loose.tag = 12;
    source->AddPoly(0, loose, true);
    source->AddPoly(0, MakeSquare(9, 9, 0, 1), true);
    Core::Object* room = source->AddActor(Name::FromCStr("Engine::Brush"), { 0, 0, 9 }, false);
    room->name = Name::FromCStr("M");
    room->flags &= ~EdMap::kSelectedBit;
    Core::Object* cutter = AddCsgBrush(*source, 5, 4, "M");
    // The square at 9, 9 stays unselected, which is why the clipboard's brush 0 ends up with one
    // poly and not two.
    source->SelectPoly(0, 0, false);
    source->SelectPoly(MapActors::GetBrushIndex(cutter), 0, false);
    source->SelectActor(room, false, true);

    RefPtr<EdMap> clip(new EdMap(nullptr, nullptr));
    source->CopySelectionTo(*clip);
    // The clipboard keeps the marked actors and the selected polys; the
    // lightmap and tag are reset.
    ASSERT_EQ(clip->mapContainer->children.Count(), 2);
    ASSERT_EQ(clip->Brush(0).polys.Count(), 1);
    EXPECT_EQ(clip->Poly(0, 0).lightmapIndex, -1);
    EXPECT_EQ(clip->Poly(0, 0).tag, -1);
    // The index comes from the source's cutter but is used on the clipboard: copying keeps brush
    // indices as they are, and only pasting renumbers them.
    int32_t cb = MapActors::GetBrushIndex(cutter);
    EXPECT_EQ(clip->Brush(cb).polys.Count(), 2);
    EXPECT_EQ(clip->Brush(1).polys.Count(), 0);

    // Into a map that has one brush more, so the brush index moves.
    map->AddBrush();
    // Gives the target another material first, so the pasted poly's material cannot be checked by
    // index; it is looked up by name below.
    map->FindOrAddMaterial(String::StringFromCStr("grass"));
    int32_t brushes = map->brushes.Count();
    for (int pass = 0; pass < 2; pass++)
        map->Paste(*clip, nullptr);
    // The first three brushes of the clipboard add none to the target; only those from index 3 on
    // are appended. A clipboard of four brushes thus adds one per paste, and its brush 3 lands at
    // the old count, brushes + (3 - 3).
    ASSERT_EQ(map->brushes.Count(), brushes + 2 * (clip->brushes.Count() - 3));
    int32_t pasted = brushes + (cb - 3);
    ASSERT_EQ(map->Brush(pasted).polys.Count(), 2);
    // Compared bit for bit: a paste without a camera must not shift the vertices at all, not even
    // by rounding.
    for (int32_t p = 0; p < 2; p++)
        for (int32_t v = 0; v < 4; v++)
            EXPECT_EQ(std::memcmp(&map->Poly(pasted, p).verts[v].pos, &clip->Poly(cb, p).verts[v].pos,
                                  sizeof(Geom::Vec3)), 0);
    // Each paste adds the loose poly to the target's own brush 0, so two pastes give two polys
    // there.
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_EQ(map->materials.KeyAt(map->Poly(0, 0).materialIndex), String::StringFromCStr("stone"));
    Core::Object* pastedCutter = map->Brush(pasted).actor.Get();
    ASSERT_NE(pastedCutter, nullptr);
    EXPECT_EQ(MapActors::GetBrushIndex(pastedCutter), pasted);
    EXPECT_TRUE(SameState(StateOf(map->Brush(pasted)), StateOf(source->Brush(cb))));
    // Two pastes, four actors, every name different; each cutter targets
    // its own pasted room.
    ASSERT_EQ(map->mapContainer->children.Count(), 4);
    Name names[4];
    for (int i = 0; i < 4; i++)
        names[i] = map->mapContainer->children[i]->name;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            EXPECT_NE(names[i], names[j]);
    // The brush at index pasted belongs to the first paste, whose two actors come first in the
    // container, so its target must be one of names 0 and 1. A name from the second paste would
    // mean the pastes got mixed up.
    Name target = MapActors::GetCsgTarget(pastedCutter);
    EXPECT_TRUE(target == names[0] || target == names[1]);
    EXPECT_NE(target, Name::FromCStr("M"));

    // Undoing the second paste, then the first, removes their own brushes;
    // redoing the first gives its brush back with its fields.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->brushes.Count(), brushes + clip->brushes.Count() - 3);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->brushes.Count(), brushes);
    ASSERT_TRUE(map->Redo());
    // Only the first paste is redone, and its brush returns to the same index with flags, pivot
    // and record count restored, not just its polys.
    EXPECT_TRUE(SameState(StateOf(map->Brush(pasted)), StateOf(source->Brush(cb))));
    EXPECT_EQ(map->Brush(pasted).polys.Count(), 2);
}

// The expected offset along x is 8.5, a multiple of 0.5, for a camera at 10.3. The square's left
// edge goes from 1.5 to 10, its right edge from 2.5 to 11 and the light from 2 to 10.5. One offset
// for everything keeps the clipboard's layout intact, and the texture origin moves by it too, so
// the texture stays in place on the face.
TEST_F(EdMapClipboardTest, PasteToCameraMovesTheClipboardByTheSnappedOffset)
{
    RefPtr<EdMap> clip(new EdMap(nullptr, nullptr));
    clip->AddPoly(0, MakeSquare(1.5f, -0.5f, 0, 1), true);
    Core::Object* light = clip->AddActor(Name::FromCStr("Engine::Light"), { 2, 0, 0 }, false);
    ASSERT_NE(light, nullptr);
    Geom::Vec3 camera = { 10.3f, 0, 0 };
    map->Paste(*clip, &camera);
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(map->Poly(0, 0).bounds.minv.x, 10.0f);
    EXPECT_EQ(map->Poly(0, 0).bounds.maxv.x, 11.0f);
    EXPECT_EQ(map->Poly(0, 0).texOrigin.x, clip->Poly(0, 0).texOrigin.x + 8.5f);
    ASSERT_EQ(map->mapContainer->children.Count(), 1);
    EXPECT_EQ(MapActors::GetVec3(map->mapContainer->children[0].Get(), "origin").x, 10.5f);
}

// Neither index survives the paste: 40 names no brush of the clipboard, and 1 lies among the first
// three, which are not appended. Both actors are still pasted and end unlinked at -1, but only one
// message is logged for the two.
TEST_F(EdMapClipboardTest, PasteReportsABrushActorItCannotRemap)
{
    RefPtr<EdMap> clip(new EdMap(nullptr, nullptr));
    Core::Object* lost = clip->AddActor(Name::FromCStr("Engine::Brush"), { 0, 0, 0 }, false);
    MapActors::SetInt(lost, "mapBrush", 40);
    Core::Object* world = clip->AddActor(Name::FromCStr("Engine::Brush"), { 0, 0, 0 }, false);
    MapActors::SetInt(world, "mapBrush", 1);
    map->Paste(*clip, nullptr);
    EXPECT_EQ(CountLogged("failed to remap to map brush!"), 1);
    ASSERT_EQ(map->mapContainer->children.Count(), 2);
    EXPECT_EQ(MapActors::GetBrushIndex(map->mapContainer->children[0].Get()), -1);
    EXPECT_EQ(MapActors::GetBrushIndex(map->mapContainer->children[1].Get()), -1);
}

// The actors are copied as children, yet no brush of the copy points to one, and every poly loses
// its lightmap index, here 2, to -1.
TEST_F(EdMapClipboardTest, CopyToCopiesTheWholeMapWithoutLightmapsOrActorLinks)
{
    EdPoly lit = MakeSquare(0, 0, 0, 1);
    lit.lightmapIndex = 2;
    map->AddPoly(0, lit, true);
    AddCsgBrush(*map, 2, 3);
    map->filePath = String::StringFromCStr("maps/test.xmap");
    RefPtr<EdMap> copy(new EdMap(nullptr, nullptr));
    map->CopyTo(*copy);
    ASSERT_EQ(copy->brushes.Count(), map->brushes.Count());
    EXPECT_EQ(copy->filePath, map->filePath);
    for (int32_t b = 0; b < map->brushes.Count(); b++) {
        ASSERT_EQ(copy->Brush(b).polys.Count(), map->Brush(b).polys.Count());
        EXPECT_EQ(copy->Brush(b).actor.Get(), nullptr);
        for (const EdPoly& poly : copy->Brush(b).polys)
            EXPECT_EQ(poly.lightmapIndex, -1);
    }
    EXPECT_EQ(copy->mapContainer->children.Count(), map->mapContainer->children.Count());
    EXPECT_NE(copy->FindMapInfo(), nullptr);
}

// Changing to a class that is not a brush class alters only the plain actor; the selected brush
// actor keeps its class. Afterwards nothing is selected, neither polys nor actors.
TEST_F(EdMapClipboardTest, ChangeClassKeepsBrushActorsApartFromOthers)
{
    Core::Object* brush = AddActor("Engine::Brush");
    Core::Object* actor = AddActor("Engine::Actor");
    map->SelectActor(brush, false, true);
    map->SelectActor(actor, false, true);
    // A selected poly is needed for the later check that the poly selection is emptied; without it
    // that check would hold from the start.
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    map->ChangeClass(Name::FromCStr("Engine::Light"));
    EXPECT_EQ(CountActors("Engine::Brush"), 1);
    EXPECT_EQ(CountActors("Engine::Light"), 1);
    EXPECT_EQ(CountActors("Engine::Actor"), 0);
    EXPECT_EQ(map->selection.Count(), 0);
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        EXPECT_FALSE(child->flags & EdMap::kSelectedBit);
}

TEST_F(EdMapClipboardTest, ReorderActorMovesAndAlwaysRecordsAStep)
{
    for (const char* className : { "Engine::Actor", "Engine::Light", "Engine::Actor" })
        AddActor(className);
    // Reads the container anew at each call, so it shows the order at that moment.
    auto order = [this]() {
        std::string text;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            text += std::string(child->name.ToString().CStr()) + " ";
        return text;
    };
    // The original order, kept as strings. ReorderActor finds its actor by name, so the two actors
    // of the same class must have different names.
    std::vector<std::string> names;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        names.push_back(child->name.ToString().CStr());
    struct Case {
        int index;
        int where;
        std::vector<int> after;
    };
    // The second number is a kind of move, not a target index: 1 moves one place later, 2 to the
    // front and 3 to the end. Index 0 with 1 gives 1, 0, 2, and index 2 with 2 gives 2, 0, 1. The
    // first actor with 0, the last with 1 and any actor with the unknown kind 9 stay where they
    // are.
    for (const Case& c : { Case{ 0, 0, { 0, 1, 2 } }, Case{ 0, 1, { 1, 0, 2 } }, Case{ 2, 2, { 2, 0, 1 } },
                           Case{ 0, 3, { 1, 2, 0 } }, Case{ 2, 1, { 0, 1, 2 } }, Case{ 1, 9, { 0, 1, 2 } } }) {
        int32_t position = map->GetState()->position;
        map->ReorderActor(String::StringFromCStr(names[size_t(c.index)].c_str()), c.where);
        // The step is recorded even when the order stays the same, so the undo below always takes
        // back this very call and each case starts from 0, 1, 2.
        EXPECT_EQ(map->GetState()->position, position + 1);
        std::string expected;
        for (int i : c.after)
            expected += names[size_t(i)] + " ";
        EXPECT_EQ(order(), expected) << c.index << " " << c.where;
        ASSERT_TRUE(map->Undo());
    }
    // An empty or unknown name is the exception: with no actor found, no step is recorded.
    int32_t position = map->GetState()->position;
    map->ReorderActor(String(), 0);
    map->ReorderActor(String::StringFromCStr("nobody"), 0);
    EXPECT_EQ(map->GetState()->position, position);
}
