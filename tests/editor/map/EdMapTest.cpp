// The editor map document: construction, the world box, materials, AddPoly,
// undo grouping hooks, settings and the busy flag.
#include "tests/editor/map/EdMapFixture.h"

// Pins down what a new or cleared EdMap contains and how edits enter its undo history, then covers
// the settings object and the EdBrush record by themselves. Added polys go to brush 0, while
// brushes 1 and 2 are the world box and the special brush, so 3 is the first index out of range.
// An edit runs inside an undo group, and closing the outermost group validates the polys before
// the step is complete. The settings and brush tests use no map; the brush tests start the core
// themselves.
TEST_F(EdMapTest, NewMapHasThreeBrushesAndOneMapInfo)
{
    // An ASSERT, because the lines below index brushes 0 to 2 and must not run if one is absent.
    ASSERT_EQ(map->brushes.Count(), 3);
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(map->Brush(1).flags, EdBrush::WorldBrush);
    EXPECT_EQ(map->Brush(2).flags, EdBrush::SpecialBrush);
    EXPECT_EQ(map->Brush(1).polys.Count(), 6);
    EXPECT_EQ(map->mapContainer->children.Count(), 0);
    ASSERT_EQ(map->metaContainer->children.Count(), 1);
    EXPECT_TRUE(MapActors::IsMapInfo(map->FindMapInfo()));
    // The -1 is the fallback for a property that is not there, so a value never written cannot
    // pass for 1.
    EXPECT_EQ(MapActors::GetInt(map->FindMapInfo(), "lightmapping.indirectModel", -1), 1);
}

#include "Core/Config/CVar.h"
#include "engine/resources/MaterialCache.h"

// Read while an EdMap is being constructed. It is shared by the whole process, so a test that sets
// it must reset it, or maps built by later tests pick the value up.
extern StringCVar cv_ed_default_player_class;
#include "tests/Support/PythonOracle.h"

TEST_F(EdMapTest, WorldBoxFacesPointOutwardUnlessTheWorldIsHollow)
{
    for (int hollow = 0; hollow < 2; hollow++) {
        if (hollow) {
            MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", 1);
            // The property has no effect on the existing box until the world brush is built again.
            map->ResetCsgWorld();
        }
        // Fetched in each pass, after the reset has rebuilt the brush.
        const EdBrush& world = map->Brush(1);
        ASSERT_EQ(world.polys.Count(), 6);
        EXPECT_EQ(world.bounds.minv.x, -EdMap::kWorldBoxHalfSize);
        EXPECT_EQ(world.bounds.maxv.z, EdMap::kWorldBoxHalfSize);
        for (const EdPoly& poly : world.polys) {
            EXPECT_EQ(poly.flags, EdMap::kWorldBoxFlags | EdPoly::UvMatrix);
            EXPECT_EQ(poly.verts.Count(), 4);
            // The centre of a face lies on its plane 9984 from the origin.
            float away = Geom::Dot(poly.plane.n, poly.GetCenter());
            EXPECT_FLOAT_EQ(away, hollow ? -EdMap::kWorldBoxHalfSize : EdMap::kWorldBoxHalfSize) << hollow;
            // The same fact seen from the origin, with the opposite sign: the origin lies behind
            // an outward face and in front of an inward one.
            EXPECT_NEAR(poly.plane.Distance({ 0, 0, 0 }), hollow ? EdMap::kWorldBoxHalfSize : -EdMap::kWorldBoxHalfSize,
                        0.01f);
        }
    }
}

TEST_F(EdMapTest, MaterialsAreEnteredOnceAndResolvedThroughTheCache)
{
    Engine::MaterialCache cache;
    RefPtr<EdMap> withCache(new EdMap(&cache, nullptr));
    int32_t base = withCache->materials.Count();   // the world box's "" entry
    int32_t first = withCache->FindOrAddMaterial(String::StringFromCStr("walls/brick"));
    int32_t again = withCache->FindOrAddMaterial(String::StringFromCStr("walls/brick"));
    int32_t other = withCache->FindOrAddMaterial(String::StringFromCStr("floor"));
    // New names go to the end of the table and a repeated one returns its old index, so three
    // calls add two entries.
    EXPECT_EQ(first, base);
    EXPECT_EQ(again, first);
    EXPECT_EQ(other, base + 1);
    EXPECT_EQ(withCache->materials.Count(), base + 2);
    EXPECT_EQ(withCache->materials.ValueAt(first).material,
              cache.FindMaterialExact(String::StringFromCStr("walls/brick")));
    // Two nulls would satisfy the comparison above, so the material is also checked to exist.
    EXPECT_NE(withCache->materials.ValueAt(first).material, nullptr);
}

TEST_F(EdMapTest, AddPolyRefusesBrushesOutOfRange)
{
    for (int32_t brush : { 3, -1 }) {
        EXPECT_FALSE(map->AddPoly(brush, MakeSquare(0, 0, 0, 1), true)) << brush;
        // The last argument asks AddPoly for an undo step of its own; a refused call must not
        // leave one.
        EXPECT_FALSE(map->CanUndo());
    }
    EXPECT_TRUE(map->AddPoly(0, MakeSquare(0, 0, 0, 1), true));
    EXPECT_EQ(map->GetUndoName(), String::StringFromCStr("Add poly"));
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    // Four corners of the new square and 6 * 4 of the world box make 28, so the special brush adds
    // none.
    EXPECT_EQ(map->CountVertices(), 4 + 6 * 4);
}

TEST_F(EdMapTest, EveryGroupOpeningIsAnnouncedAndOnlyTheOutermostCloseValidates)
{
    std::vector<std::string> labels;
    map->editBegins = Delegate<void(String)>::FromLambda([&labels](String label) { labels.push_back(label.CStr()); });
    map->BeginNestedGroup(String::StringFromCStr("outer"));
    map->BeginUndoGroup(String::StringFromCStr("inner"));
    // A poly without vertices, which the validation throws out.
    EdPoly empty;
    map->AddPoly(0, empty, false);
    map->EndUndoGroup();
    // The inner close joined its parent: the empty poly is still there.
    EXPECT_EQ(map->Brush(0).polys.Count(), 1);
    map->EndNestedGroup();
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{ "outer", "inner" }));
    // The purge undoes with the edit; redo brings the purge back.
    ASSERT_TRUE(map->Undo());
    // Were the purge a step of its own, this Undo would bring the empty poly back and the count
    // would be 1.
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    ASSERT_TRUE(map->Redo());
    // A redo that replayed the add without the purge would leave 1 here.
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
}

TEST_F(EdMapTest, BusyFreezesTheSelectionBoundsUntilTheTaskFinishes)
{
    AddSquares(0, 1, 0);
    map->SelectPoly(0, 0, false);
    // Comes after the select, because the bounds held at this moment are the ones that get frozen.
    map->SetBusy();
    EXPECT_TRUE(map->IsBusy());
    map->RefreshSelection();
    EXPECT_TRUE(map->selectionBounds.IsEmpty());
    // The live box is already empty, but the getter still answers with the frozen one, which ends
    // at x = 1.
    EXPECT_EQ(map->GetSelectionBounds().maxv.x, 1.0f);
    // Called directly, as no task runs here; it ends the busy state and the getter returns to the
    // live box.
    map->taskFinished();
    EXPECT_FALSE(map->IsBusy());
    EXPECT_TRUE(map->GetSelectionBounds().IsEmpty());
}

TEST_F(EdMapTest, ClearRestoresAnEmptyMap)
{
    AddSquares(0, 2, 2);
    // The values set here differ from those expected after Clear, such as mode 3 against 1 and
    // grid 4 against 0.5, so a setting that Clear skipped would show.
    map->settings.SetEditMode(3);
    map->settings.textureLock = true;
    map->gridSize = 4;
    map->dragOffset = { 1, 2, 3 };
    map->lightmapAtlases[0].Add(Image::Bitmap(4, 4));
    map->lightmapBaseCount = 1;
    map->AddActor(Name::FromCStr("Engine::Actor"), { 1, 2, 3 }, true);
    map->Clear();
    // The history goes along with the contents, so no Undo can lead back into the old map.
    EXPECT_FALSE(map->CanUndo());
    EXPECT_EQ(map->brushes.Count(), 3);
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(map->Brush(1).polys.Count(), 6);
    EXPECT_EQ(map->mapContainer->children.Count(), 0);
    // The one child is the map info that a new map has as well.
    EXPECT_EQ(map->metaContainer->children.Count(), 1);
    EXPECT_EQ(map->settings.editMode, 1);
    EXPECT_FALSE(map->settings.textureLock);
    EXPECT_EQ(map->gridSize, 0.5f);
    EXPECT_EQ(map->dragOffset.x, 0.0f);
    EXPECT_EQ(map->lightmapAtlases[0].Count(), 0);
    EXPECT_EQ(map->lightmapBaseCount, 0);
}

TEST_F(EdMapTest, NewMapTakesTheDefaultPlayerClass)
{
    cv_ed_default_player_class.value = String::StringFromCStr("Game::Hero");
    RefPtr<EdMap> other(new EdMap(nullptr, nullptr));
    cv_ed_default_player_class.value = String();
    EXPECT_EQ(MapActors::GetName(other->FindMapInfo(), "playerClass"), Name::FromCStr("Game::Hero"));
    // The fixture's map was built before the variable was set and must not follow it afterwards.
    EXPECT_NE(MapActors::GetName(map->FindMapInfo(), "playerClass"), Name::FromCStr("Game::Hero"));
}

TEST(EdMapSettings, EditModeAndClipTool)
{
    EdMapSettings settings;
    int raised = 0;
    settings.editModeChanged = Delegate<void(int32_t)>::FromLambda([&raised](int32_t) { raised++; });
    settings.clipPointCount = 2;
    settings.clipDragMask = 3;
    // Mode 1 is already the current one, so nothing is raised and the clip points placed so far
    // survive.
    settings.SetEditMode(1);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(settings.clipPointCount, 2);
    settings.SetEditMode(5);
    EXPECT_EQ(raised, 1);
    // A real change of mode resets the clip tool; its count becomes -1, not 0.
    EXPECT_EQ(settings.clipPointCount, -1);
    EXPECT_EQ(settings.clipDragMask, 0);

    // Without three points there is no plane, and the result is all zero.
    Geom::Plane3 none = settings.GetClipPlane();
    EXPECT_EQ(none.n.x, 0.0f);
    EXPECT_EQ(none.d, 0.0f);
    settings.clipPointCount = 3;
    settings.clipPoints[0] = { 0, 0, 0 };
    settings.clipPoints[1] = { 1, 1, 1 };
    settings.clipPoints[2] = { 2, 2, 2 };
    // Points on one line have a zero cross product, and dividing by its length would give NaN; the
    // zero plane is returned instead.
    Geom::Plane3 collinear = settings.GetClipPlane();
    EXPECT_EQ(collinear.n.Length(), 0.0f);
    EXPECT_EQ(collinear.d, 0.0f);
    settings.clipPoints[0] = { 0, 0, 5 };
    settings.clipPoints[1] = { 0, 1, 5 };
    settings.clipPoints[2] = { 1, 0, 5 };
    // From the first point the edges run along y and x, and this order gives the normal +z. d is
    // minus the normal times a point, so z = 5 gives -5.
    Geom::Plane3 plane = settings.GetClipPlane();
    EXPECT_EQ(plane.n.z, 1.0f);
    EXPECT_EQ(plane.d, -5.0f);
    settings.SwapClipPoints();
    // Swapping reverses the winding, which turns the plane to face the other way.
    EXPECT_EQ(settings.GetClipPlane().n.z, -1.0f);
}

// The plant-model pick against a Python model of the generator.
TEST(EdMapSettings, PickPlantModelStepsItsOwnGenerator)
{
    EdMapSettings settings;
    // An empty list gives an empty string and must not step the generator: the script starts from
    // the initial state, so a step used up here would shift the picks below.
    EXPECT_TRUE(settings.PickPlantModel().IsEmpty());
    const char* names[] = { "a", "b", "c", "d", "e", "f", "g" };
    for (const char* name : names)
        settings.plantModels.Add(String::StringFromCStr(name));
    std::string picked;
    for (int i = 0; i < 40; i++)
        picked += settings.PickPlantModel().CStr();
    // Python integers do not wrap, so the script masks to 64 bits. Both words are updated from the
    // old values, t0 keeping the old s0, and the pick is the new s1 modulo the 7 names.
    std::string expected = RunPython(R"(
M = (1 << 64) - 1
def rotr(v, n): return ((v >> n) | (v << (64 - n))) & M
s0, s1 = 0x4D6CF99CC6D9B25D, 0x358A3079BEA50886
out = ''
for i in range(40):
    t0 = s0
    s0 = (rotr(s1 ^ 0xCF14F4EBC5462216, 1) + t0) & M
    s1 = (s1 + rotr(t0 ^ 0x9576080C75ECFC58, 9)) & M
    out += 'abcdefg'[s1 % 7]
print(out, end='')
)");
    EXPECT_EQ(picked, expected);
}

TEST(EdBrush, BoundsAndCsgFlags)
{
    // Declared first so that the core is up before the brush is created and, as locals go in
    // reverse order, still up when it is released.
    CoreStartup core;
    RefPtr<EdBrush> brush(new EdBrush);
    brush->UpdateBounds();
    EXPECT_TRUE(brush->bounds.IsEmpty());
    EdPoly poly;
    Geom::Vec3 points[3] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } };
    poly.Build(3, points, EdPoly::kPlaneEpsilon);
    // Adding to the array directly does not mark the bounds, so whoever changes polys this way
    // must call MarkBoundsDirty.
    brush->polys.Add(poly);
    brush->UpdateBoundsIfDirty();
    EXPECT_TRUE(brush->bounds.IsEmpty());   // clean: unchanged
    brush->MarkBoundsDirty();
    brush->UpdateBoundsIfDirty();
    EXPECT_EQ(brush->bounds.maxv.x, 1.0f);
    // Recomputing clears the mark, so the next call has nothing to do.
    EXPECT_EQ(brush->flags & EdBrush::BoundsDirty, 0u);

    struct Case { uint32_t before; int32_t operation; uint32_t after; };
    // The operation sits in the bits from 5 up, and 0x2 is set for the nonzero ones: 5 << 5 | 0x2
    // = 0xA2. Operation 0 clears both. Going from 3 to 2 turns 0x62 into 0x42, so the old
    // operation is removed first, and unrelated bits such as 0x4 and 0x1 stay.
    for (const Case& c : { Case{ 0, 5, 0xA2 }, { 0xA2, 0, 0 }, { 0x62 | 0x4, 2, 0x42 | 0x4 }, { 0x1, 3, 0x63 } }) {
        brush->flags = c.before;
        brush->SetCsgOperation(c.operation);
        EXPECT_EQ(brush->flags, c.after) << c.operation;
    }
}

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"

// A brush with two polys and two records, saved and loaded back; Python's
// struct reads the record head as the file layout says.
TEST(EdBrush, RecordRoundTripAndDamage)
{
    CoreStartup core;
    RefPtr<EdBrush> brush(new EdBrush);
    brush->flags = 0xA3;
    brush->pivot = { 1, 2, 3 };
    brush->uniformValue = 0.5f;
    brush->extraVector = { -1, -2, -3 };
    for (int i = 0; i < 2; i++) {
        Geom::Vec3 points[3] = { { float(i), 0, 0 }, { float(i), 1, 0 }, { float(i) + 1, 0, 0 } };
        EdPoly poly;
        poly.Build(3, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        // Different group ids let the comparison after loading tell the two polys apart.
        poly.groupId = i;
        brush->polys.Add(poly);
    }
    brush->UpdateBounds();
    brush->records.Add(EdBrushRecord{ 1, 2, 3, { 4, 5, 6 } });
    brush->records.Add(EdBrushRecord{ -7, 8, 9, { 0.25f, 0, 0 } });

    MemoryStream stream;
    SerializeContext saving;
    stream.serializeContext = &saving;
    ASSERT_TRUE(brush->Save(&stream));
    // Detached because saving is declared after the stream and is destroyed before it.
    stream.serializeContext = nullptr;
    std::string bytes(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.DataSize()));

    std::string hex;
    // The head takes 76 bytes, so 80 are enough. unsigned char matters for the hex text: a
    // negative char would be widened and print as ffffff.. instead of two digits.
    for (unsigned char c : bytes.substr(0, 80)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    std::string head = RunPython(R"(
import struct, sys
data = bytes.fromhex(open(sys.argv[1]).read())
f = struct.unpack('<I3f2I3f3f6fI', data[:76])
print(hex(f[0]), f[1:4], f[6:9], f[9:12], f[12:15], f[18], end='')
)", hex);
    // The single uniformValue is stored three times, hence 0.5 in each place. The zeros are the
    // lower corner of the bounds and the 2 is the poly count; the two integers after the pivot are
    // not compared.
    EXPECT_EQ(head, "0xa3 (1.0, 2.0, 3.0) (0.5, 0.5, 0.5) (-1.0, -2.0, -3.0) (0.0, 0.0, 0.0) 2");

    RefPtr<EdBrush> loaded(new EdBrush);
    MemoryStream input(bytes.data(), int32_t(bytes.size()));
    SerializeContext loading;
    input.serializeContext = &loading;
    ASSERT_TRUE(loaded->Load(&input, EdPoly::kRecordVersion));
    // Loading has to consume exactly what Save wrote, or whatever follows the brush in a stream
    // would be read from the wrong place.
    EXPECT_TRUE(input.AtEnd());
    EXPECT_EQ(loaded->flags, 0xA3u);
    EXPECT_EQ(loaded->pivot.z, 3.0f);
    EXPECT_EQ(loaded->uniformValue, 0.5f);
    EXPECT_EQ(loaded->bounds.maxv.x, 2.0f);
    ASSERT_EQ(loaded->polys.Count(), 2);
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(SamePoly(loaded->polys[i], brush->polys[i])) << i;
    ASSERT_EQ(loaded->records.Count(), 2);
    EXPECT_EQ(loaded->records[1].a, -7);
    EXPECT_EQ(loaded->records[0].v.z, 6.0f);

    // Every truncation fails; a huge poly count in a short stream fails
    // without allocating for it.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        // A new brush and context each time, so that nothing left by one failed load can affect
        // the next.
        RefPtr<EdBrush> partial(new EdBrush);
        MemoryStream shorter(bytes.data(), int32_t(cut));
        SerializeContext context;
        shorter.serializeContext = &context;
        EXPECT_FALSE(partial->Load(&shorter, EdPoly::kRecordVersion)) << cut;
    }
    std::string huge = bytes;
    // The poly count lies at offset 72: 4 bytes of flags, 12 of pivot, 8 for two integers, then
    // 12, 12 and 24 of floats. All four bytes are set, so the count reads as 0xFFFFFFFF.
    huge[72] = huge[73] = huge[74] = huge[75] = char(0xFF);
    RefPtr<EdBrush> damaged(new EdBrush);
    MemoryStream hugeInput(huge.data(), int32_t(huge.size()));
    SerializeContext context;
    hugeInput.serializeContext = &context;
    EXPECT_FALSE(damaged->Load(&hugeInput, EdPoly::kRecordVersion));
    // The stream holds data for two polys, so at most a third can have been started before reading
    // failed.
    EXPECT_LE(damaged->polys.Count(), 3);
}
