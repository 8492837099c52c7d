// The natives as plug-ins call them: pending polygons and patches, brushes,
// groups, queued actors and map operations (after the main-thread queue
// drained), selection queries, files, the PNG writer, maths and the settings
// rows. Each test plug-in prints what it got back; the map is inspected
// directly.
#include "tests/Zembra2/builders/BrushBuilderFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "engine/classes/EngineClasses.h"
#include "tests/Support/PythonOracle.h"

#include <cstdlib>

// Runs small named test plug-ins through the builder host and checks two things: the text each one
// printed, read by key with Printed, and what it left in the map, the undo list, the log or the
// folder. SetUp scans the plug-ins before each test, so Build can run them by name. Effects that a
// plug-in queues show only after DrainMainThreadQueue, while polygons and brushes are there as
// soon as Build returns. A second scan inside a test resets what plug-ins share between Builds,
// such as the group counter and the file handles.
class BrushBuilderNativesTest : public BrushBuilderTest {
protected:
    void SetUp() override
    {
        BrushBuilderTest::SetUp();
        ASSERT_TRUE(ScanTestPlugins()) << LogText();
    }

    // Collects the heights in vertex order, so that one comparison covers both the values and the
    // winding of a patch.
    static std::vector<float> Zs(const EdPoly& poly)
    {
        std::vector<float> z;
        for (const EdPolyVertex& v : poly.verts)
            z.push_back(v.pos.z);
        return z;
    }
};

TEST_P(BrushBuilderNativesTest, PendingPolygonsKeepTheirPatchRowsTextureDataAndFlip)
{
    Build("Patches");
    EXPECT_EQ(CountLogged("bad patch dims, doesn't correspond to verts"), 1);
    ASSERT_EQ(PolyCount(), 3) << "the refused patch adds nothing";

    const EdPoly& patch = map->Brush(0).polys[0];
    EXPECT_EQ(patch.patchWidth, 3);
    // Six vertices at width 3 are two rows, 2 1 0 and 5 4 3. Reversing the whole list instead of
    // each row would give 5 4 3 2 1 0, which this comparison tells apart.
    EXPECT_EQ(Zs(patch), (std::vector<float>{ 2, 1, 0, 5, 4, 3 })) << "each row runs backwards";

    const EdPoly& uv = map->Brush(0).polys[1];
    // The loop below reads four corners by index, so a wrong count has to end the test here.
    ASSERT_EQ(uv.verts.Count(), 4);
    EXPECT_EQ(uv.patchWidth, 0);
    EXPECT_EQ(map->materials.KeyAt(uv.materialIndex), String::StringFromCStr("patch/uv"));
    struct Corner { float u, v; uint16_t weight; };
    // 65535 is the largest uint16_t and 32767 is half of it rounded down (32767.5). The
    // coordinates are binary fractions that a float holds exactly, so plain equality works on
    // them.
    const Corner want[4] = { { 0.25f, 0.5f, 32767 }, { 1.0f, 0.75f, 65535 }, { 0, 0, 0 }, { 0, 0, 0 } };
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(uv.verts[i].uv.x, want[i].u) << "corner " << i;
        EXPECT_EQ(uv.verts[i].uv.y, want[i].v) << "corner " << i;
        EXPECT_EQ(uv.verts[i].weightA, want[i].weight) << "corner " << i;
    }

    // Bit 0 makes the coordinates follow the texture axes from the origin.
    const EdPoly& axes = map->Brush(0).polys[2];
    ASSERT_EQ(axes.verts.Count(), 4);
    EXPECT_EQ(axes.texOrigin.x, 1.0f);
    EXPECT_EQ(axes.verts[0].uv.x, -0.5f);
    EXPECT_EQ(axes.verts[0].uv.y, -0.5f);
    EXPECT_EQ(axes.verts[1].uv.y, 1.5f);
}

TEST_P(BrushBuilderNativesTest, BrushesTakeThePendingPolygonsByCsgType)
{
    // The counts are taken relative to what the fixture already made. The old count is also the
    // index of the next new brush, which is how the box and later the mover are found.
    int32_t brushes = map->brushes.Count();
    int32_t steps = map->GetState()->position;
    Build("DroppedBrush");
    EXPECT_EQ(map->brushes.Count(), brushes) << "type 1 drops the polygons";
    EXPECT_EQ(PolyCount(), 0);
    // The undo position has not moved, so a dropped brush leaves no empty step behind.
    EXPECT_EQ(map->GetState()->position, steps);

    Build("AddBox");
    ASSERT_EQ(map->brushes.Count(), brushes + 1);
    const EdBrush& box = map->Brush(brushes);
    EXPECT_EQ(box.polys.Count(), 7) << "the six faces and the doubled top";
    ASSERT_TRUE(box.actor);
    EXPECT_EQ(MapActors::GetCsgType(box.actor.Get()), 2);
    EXPECT_EQ(MapActors::GetBrushIndex(box.actor.Get()), brushes);
    // The world copies went; the quad added after the brush is the Build's
    // own polygon, without the reset group.
    ASSERT_EQ(PolyCount(), 1);
    EXPECT_EQ(map->Brush(0).polys[0].bounds.minv.x, 100.0f);
    EXPECT_EQ(map->Brush(0).polys[0].groupId, -1);
    EXPECT_GT(map->Brush(1).polys.Count(), 0) << "the CSG world holds the box";

    Build("MoverBox");
    ASSERT_EQ(map->brushes.Count(), brushes + 2);
    const EdBrush& mover = map->Brush(brushes + 1);
    ASSERT_TRUE(mover.actor);
    EXPECT_TRUE(mover.actor->IsA(Engine::Mover::StaticClass()));
    EXPECT_EQ(mover.polys.Count(), 7);
    EXPECT_EQ(PolyCount(), 0) << "the mover's world copies and the old selection are deleted";

    // Every step undoes: the mover, the box's brush and its polygons.
    while (map->CanUndo())
        map->Undo();
    EXPECT_EQ(PolyCount(), 0);
    EXPECT_TRUE(ActorsOf("Engine::Mover").empty());
    EXPECT_TRUE(ActorsOf("Engine::Brush").empty());
}

TEST_P(BrushBuilderNativesTest, FlushPolysCommitsAtOnceAndKeepsGroupAndItem)
{
    Build("FlushedQuad");
    EXPECT_EQ(Printed("selected"), "0");
    ASSERT_EQ(PolyCount(), 2);
    // The map renumbers groups when a step closes; each keeps one.
    for (const EdPoly& poly : map->Brush(0).polys) {
        EXPECT_GE(poly.groupId, 0);
        EXPECT_EQ(poly.item.value, 99u);
    }
    EXPECT_STREQ(map->GetUndoName().CStr(), "Build geometry");
    // Build left two steps on the undo list, one polygon in each. Undoing "Build geometry" takes
    // two polygons to one and uncovers "Add polys", the step the flush closed by itself.
    ASSERT_TRUE(map->Undo());
    EXPECT_STREQ(map->GetUndoName().CStr(), "Add polys");
    EXPECT_EQ(PolyCount(), 1);
}

TEST_P(BrushBuilderNativesTest, AllocPolyGroupCountsOnFromTheMapsFirstFreeGroup)
{
    Build("Groups");
    EXPECT_EQ(Printed("groups"), "1 2");

    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    map->Brush(0).polys[0].groupId = 4;
    // The scan restarts the counter. Without it this Build would count on from the first one's
    // numbers, as the third Build does from the second's. With group 4 in the map the plug-in then
    // gets 6 and 7.
    ASSERT_TRUE(host->ScanPlugins(GetParam()));
    Build("Groups");
    EXPECT_EQ(Printed("groups"), "6 7");
    Build("Groups");
    EXPECT_EQ(Printed("groups"), "8 9") << "the counter lives until the next scan";
}

TEST_P(BrushBuilderNativesTest, QueuedActorsAndLightsArriveAfterTheQueueDrains)
{
    Build("Actors");
    EXPECT_TRUE(ActorsOf("Engine::PlayerStart").empty()) << "nothing before the queue runs";
    app->DrainMainThreadQueue();

    ASSERT_EQ(ActorsOf("Engine::PlayerStart").size(), 1u);
    Core::Object* start = ActorsOf("Engine::PlayerStart")[0];
    EXPECT_EQ(MapActors::GetVec3(start, "origin").y, 2.0f);
    EXPECT_EQ(MapActors::GetVec3(start, "angles").x, 90.0f);

    std::vector<Core::Object*> lights = ActorsOf("Engine::Light");
    // The two lights are told apart by position only: the first was made from a property list, the
    // second with its type, colour and cone given. The checks depend on that order.
    ASSERT_EQ(lights.size(), 2u);
    auto* withProps = static_cast<Engine::Light*>(lights[0]);
    EXPECT_EQ(withProps->lightIntensity, 7.5f);
    EXPECT_EQ(withProps->lightRadius, 0.0f) << "the name without a value is left out";

    auto* light = static_cast<Engine::Light*>(lights[1]);
    EXPECT_EQ(light->lightType, Engine::Light::LT_SPOT);
    EXPECT_EQ(light->lightIntensity, 3.0f);
    EXPECT_EQ(light->lightColor.r, 255);
    EXPECT_EQ(light->lightColor.g, 128);
    EXPECT_EQ(light->lightColor.b, 0);
    EXPECT_EQ(light->lightColor.a, 255);
    EXPECT_EQ(light->lightRadius, 128.0f);
    EXPECT_TRUE(light->linearFalloff);
    EXPECT_EQ(light->lightDirection.z, -1.0f);
    EXPECT_EQ(light->spotInnerAngle, 20.0f);
    EXPECT_EQ(light->spotOuterAngle, 40.0f);

    EXPECT_STREQ(map->GetUndoName().CStr(), "Add Engine::Light");
    // Each light is a step of its own, so one Undo takes two lights to one.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(ActorsOf("Engine::Light").size(), 1u);
}

TEST_P(BrushBuilderNativesTest, QueuedMapOperationsRunInOrderOnTheCommittedPolygons)
{
    Build("SelectionOps");
    ASSERT_EQ(PolyCount(), 1);
    // Build has returned but the queued operations have not run: the quad is still whole and
    // selected.
    ASSERT_EQ(map->selection.Count(), 1);
    app->DrainMainThreadQueue();
    // Unselect, select all, then triangulate what is selected.
    int32_t triangles = 0;
    for (const EdPoly& poly : map->Brush(0).polys)
        triangles += poly.verts.Count() == 3 ? 1 : 0;
    // One quad gives two triangles. Were the unselect to run after the select all, triangulation
    // would find nothing selected and the count would stay 0.
    EXPECT_EQ(triangles, 2);

    // Without a running Build nothing is queued.
    host->map = nullptr;
    // No expectation follows; this part passes when both the Build and the drain return normally
    // with no map set on the host.
    Build("Nothing");
    app->DrainMainThreadQueue();
}

TEST_P(BrushBuilderNativesTest, QueriesReadTheSelectedPolygons)
{
    EdPoly square = MakeSquare(2, 3, 4, 5);
    square.flags = EdPoly::BothSided;
    AddAndSelect({ square });
    Build("Queries");
    EXPECT_EQ(Printed("count"), "1");
    // Four vertices, then one corner of the square that starts at 2, 3, 4 with side 5: x is 2, y
    // is 3 + 5 = 8, z is 4.
    EXPECT_EQ(Printed("verts"), "4 2 8 4");
    EXPECT_EQ(Printed("flags"), "8");
    EXPECT_EQ(Printed("outside"), "0 0");
    EXPECT_EQ(Printed("grid"), "0.5");
}

TEST_P(BrushBuilderNativesTest, FilesOpenReadWriteAndReuseTheirHandles)
{
    Build("Files");
    EXPECT_EQ(Printed("written"), "3");
    EXPECT_EQ(Printed("told"), "3");
    EXPECT_EQ(Printed("handles"), "1 1") << "a closed handle is handed out again";
    // 105 is the character code of "i", the second character of the "hi!" checked on disk below.
    EXPECT_EQ(Printed("read"), "2 105");
    EXPECT_EQ(Printed("bad"), "0 0") << "handles never opened are ignored";
    EXPECT_EQ(Printed("readfile"), "1 3");
    EXPECT_EQ(Printed("missing"), "0 0");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("note.txt")), "hi!");

    // Files written must stay inside the game folder.
    EXPECT_EQ(Printed("escape"), "0 0 0");
    EXPECT_EQ(CountLogged("\"../escape.txt\" is outside the game folder"), 1);
    EXPECT_EQ(CountLogged("\"/tmp/brush_builder_abs.txt\" is outside the game folder"), 1);
    // The returned zeros alone would not show that nothing was created, so the disk is checked for
    // both the climbing and the absolute path.
    EXPECT_FALSE(TempFolder::Exists(folder.Path("../escape.txt")));
    EXPECT_FALSE(TempFolder::Exists("/tmp/brush_builder_abs.txt"));
}

TEST_P(BrushBuilderNativesTest, AScanClosesTheFilesPluginsLeftOpenAndHandlesStartAgain)
{
    Build("LeftOpen");
    EXPECT_EQ(Printed("open"), "1 2");
    // Handles start at 1, so two open files make three entries, slot 0 included.
    EXPECT_EQ(host->files.Count(), 3);
    ASSERT_TRUE(host->ScanPlugins(GetParam()));
    EXPECT_EQ(host->files.Count(), 0);
    Build("LeftOpen");
    EXPECT_EQ(Printed("open"), "1 2");
}

TEST_P(BrushBuilderNativesTest, WritePngDilatesIntoTransparentPixelsAndRefusesBadSizes)
{
    Build("Png");
    EXPECT_EQ(Printed("png"), "1");
    EXPECT_EQ(Printed("short"), "0");
    EXPECT_EQ(Printed("size"), "0 0");
    EXPECT_EQ(Printed("outside"), "0");
    // A refused picture must not leave an empty or partial file behind.
    EXPECT_FALSE(TempFolder::Exists(folder.Path("short.png")));
    EXPECT_FALSE(TempFolder::Exists(folder.Path("../outside.png")));

    // Python's zlib reads the file back: RGBA rows, every filter undone.
    const char* script = R"PY(
import struct, sys, zlib
data = open(open(sys.argv[1]).read().strip(), 'rb').read()
pos, idat, ihdr, palette, alphas = 8, b'', None, [], []
while pos < len(data):
    n, tag = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if tag == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if tag == b'IDAT': idat += body
    if tag == b'PLTE': palette = [tuple(body[i:i + 3]) + (255,) for i in range(0, n, 3)]
    if tag == b'tRNS': alphas = list(body)
    pos += 12 + n
w, h, depth, colour = ihdr[:4]
raw = zlib.decompress(idat)
bpp = {6: 4, 2: 3, 3: 1}[colour]
stride = w * bpp
prev = bytearray(stride)
out = []
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            line[i] = (line[i] + pr) & 255
    if colour == 3:
        rgba = [palette[i][:3] + ((alphas[i] if i < len(alphas) else 255),) for i in line]
        out.append(' '.join('%d %d %d %d' % p for p in rgba))
    else:
        out.append(' '.join('%d' % v for v in line))
    prev = line
print(depth, '/'.join(out))
)PY";
    // The script's argument is a file holding the path, hence its two nested opens. It accepts
    // RGBA, RGB or palette pictures, so the writer may pick its colour type, but it takes one byte
    // per sample, which the leading 8 confirms. Rows are parted by "/". The transparent pixel has
    // three neighbours, blue, green and red; each channel sums to 255, and 255 / 3 = 85. Its alpha
    // stays 0.
    std::string decoded = RunPython(script, folder.Path("pixels.png"));
    // Blue, the transparent pixel with its neighbours' mean colour, green,
    // and half-transparent red.
    EXPECT_EQ(decoded, "8 0 0 255 255 85 85 85 0/0 255 0 255 255 0 0 128\n");
}

TEST_P(BrushBuilderNativesTest, MathsNativesAndTheConvexHull)
{
    Build("Maths");
    // The number counts indices: 12 triangles of 3 corners make 36.
    EXPECT_EQ(Printed("hull"), "36") << "a cube: twelve triangles, the welded point adds none";
    EXPECT_EQ(Printed("flat"), "0");
    EXPECT_EQ(Printed("pow"), "1024");
    std::vector<double> trig = OracleNumbers(Printed("trig"));
    ASSERT_EQ(trig.size(), 3u);
    EXPECT_NEAR(trig[0], 0.5, 1e-6);
    EXPECT_NEAR(trig[1], 0.5, 1e-6);
    // The tolerance is wider because floats near 60 lie about 4e-6 apart, so 1e-6 would demand an
    // exact match.
    EXPECT_NEAR(trig[2], 60.0, 1e-4);
    EXPECT_EQ(Printed("text"), "5") << "printf drops one line end";
}

TEST_P(BrushBuilderNativesTest, SettingsRowsWriteIntoThePluginsVariables)
{
    RefPtr<VertLayout> panel(new VertLayout(4, 4));
    // The parent has to be set before InitGui, which puts the rows into it.
    host->SetGuiParent(panel.Get());
    std::string chosenFilter;
    // Takes the place of a file dialog: it records the filter and fills in a path at once. It
    // holds chosenFilter by reference, so it may only be called while this test runs.
    host->selectFile = Delegate<void(Edit*, String)>::FromLambda([&chosenFilter](Edit* edit, String filter) {
        chosenFilter = filter.CStr();
        edit->SetText(String::StringFromCStr("maps/x.map"));
    });
    host->InitGui(IndexOf("Settings"));
    ASSERT_EQ(panel->GetChildCount(), 5);
    // In the text rows child 0 is the label and child 1 the edit; the check box row has its box as
    // child 0.
    auto rowEdit = [&](int row) { return static_cast<Edit*>(panel->GetChild(row)->GetChild(1)); };
    EXPECT_STREQ(rowEdit(0)->text.CStr(), "start");
    EXPECT_STREQ(rowEdit(2)->text.CStr(), "3");
    EXPECT_STREQ(rowEdit(3)->text.CStr(), "1.5");

    rowEdit(0)->SetText(String::StringFromCStr("typed"));
    auto* fileLabel = static_cast<Label*>(panel->GetChild(1)->GetChild(0));
    fileLabel->OnClick(fileLabel);
    EXPECT_EQ(chosenFilter, "*.map");
    rowEdit(2)->SetText(String::StringFromCStr("12"));
    // Text that is no number leaves the variable alone: the Build below still prints 12.
    rowEdit(2)->SetText(String::StringFromCStr("twelve"));
    rowEdit(3)->SetText(String::StringFromCStr("2.5"));
    auto* box = static_cast<CheckBox*>(panel->GetChild(4)->GetChild(0));
    // The handler is called directly with the new state, as a click on the box would end up doing;
    // the plug-in prints it as 1.
    box->OnChange(box, true);

    Build("Settings");
    EXPECT_EQ(Printed("settings"), "typed maps/x.map 12 2.5 1");
    panel->DeleteChildren();
}

// Every test runs twice, with false and with true; tests that scan again pass the same value to
// ScanPlugins, so they stay in their mode.
INSTANTIATE_TEST_SUITE_P(Modes, BrushBuilderNativesTest, ::testing::Bool(), ModeName);
