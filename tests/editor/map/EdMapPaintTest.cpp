// Vertex painting (every mode on a small floor, the brush edge, pins, the
// brush image, pending records committed as one step) and planting against a
// Python model of the planting generator.
#include "Core/Reflect/ClassInfo.h"
#include "tests/Support/OracleProcess.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sstream>

namespace {

uint32_t s_clock = 1000;
uint32_t TestClock() { return s_clock; }

class EdMapPaintTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        map->paintClock = &TestClock;
        s_clock = 1000;
        EdMap::PlantingGenerator() = PlantGenerator();
        map->settings.paintRadius = 2.0f;
        map->settings.paintStrength = 0.5f;
        map->settings.paintFalloff = 1.0f;
    }
    // The floor square (0, 0)..(2, 2) at z 0, selected. With the brush at
    // the origin and radius 2: vertex 0 at the centre, vertices 1 and 3 at
    // exactly the radius, vertex 2 outside.
    EdPoly& Floor()
    {
        AddAndSelect({ MakeSquare(0, 0, 0, 2) });
        return map->Poly(0, 0);
    }
    EdPolyVertex& At(float x, float y)
    {
        for (EdPolyVertex& v : map->Poly(0, 0).verts)
            if (v.pos.x == x && v.pos.y == y)
                return v;
        ADD_FAILURE() << "no vertex at " << x << " " << y;
        return map->Poly(0, 0).verts[0];
    }
    void Paint(int32_t mode, bool erase = false, Geom::Vec3 centre = { 0, 0, 0 })
    {
        map->settings.paintMode = mode;
        map->PaintAt(centre, erase);
    }
};

} // namespace

TEST_F(EdMapPaintTest, HeightAndFlagModesAtTheBrushEdge)
{
    Floor();
    EdPoly before = map->Poly(0, 0);
    Paint(0);
    EXPECT_FLOAT_EQ(At(0, 0).pos.z, 0.5f);
    EXPECT_FLOAT_EQ(At(2, 0).pos.z, 0.0f);   // at the radius: intensity 0
    EXPECT_FLOAT_EQ(At(2, 2).pos.z, 0.0f);   // outside
    ASSERT_EQ(map->pendingPolyEdits.Count(), 1);
    EXPECT_TRUE(SamePoly(map->pendingPolyEdits.ValueAt(0), before));
    ASSERT_EQ(map->pendingBrushBounds.Count(), 1);
    // The plane follows the moved vertex.
    EXPECT_GT(map->Poly(0, 0).plane.n.z, 0.0f);
    EXPECT_LT(map->Poly(0, 0).plane.n.z, 1.0f);

    Paint(0, true, { 0, 0, 0.5f });
    EXPECT_FLOAT_EQ(At(0, 0).pos.z, 0.0f);
    // The record keeps the state from before the stroke's first change.
    EXPECT_TRUE(SamePoly(map->pendingPolyEdits.ValueAt(0), before));

    struct Case { int32_t mode; uint16_t flag; };
    for (const Case& c : { Case{ 7, EdPolyVertex::VertexHole }, { 8, EdPolyVertex::VertexZigzag },
                           { 9, EdPolyVertex::VertexFlipTess }, { 11, EdPolyVertex::VertexPinned } }) {
        Paint(c.mode);
        EXPECT_TRUE(At(0, 0).flags & c.flag) << c.mode;
        EXPECT_TRUE(At(2, 0).flags & c.flag) << c.mode;   // intensity 0 still sets the flag
        EXPECT_TRUE(At(0, 2).flags & c.flag) << c.mode;
        EXPECT_FALSE(At(2, 2).flags & c.flag) << c.mode;
        Paint(c.mode, true);
        for (const EdPolyVertex& v : map->Poly(0, 0).verts)
            EXPECT_FALSE(v.flags & c.flag) << c.mode;
    }
}

TEST_F(EdMapPaintTest, PullsAndFlattenMoveUnpinnedVertices)
{
    Floor();
    At(0, 2).flags |= EdPolyVertex::VertexPinned;
    // Both pulls go along the floor's normal, up by the intensity.
    for (int32_t mode : { 1, 2 }) {
        Paint(mode);
        EXPECT_EQ(At(0, 0).pos, (Geom::Vec3{ 0, 0, 0.5f })) << mode;
        EXPECT_EQ(At(2, 0).pos, (Geom::Vec3{ 2, 0, 0 })) << mode;
        map->FlushPendingEdits();
        EXPECT_EQ(At(0, 0).pos, (Geom::Vec3{ 0, 0, 0 })) << mode;
    }
    // Flatten: toward the average height of the vertices in the brush, the
    // same when erasing. A wider brush takes in all four.
    map->settings.paintRadius = 4.0f;
    map->settings.paintStrength = 1.0f;
    At(0, 0).pos.z = 1.0f;
    At(2, 0).pos.z = -1.0f;
    At(2, 2).pos.z = 2.0f;
    for (bool erase : { false, true }) {
        float z0 = At(0, 0).pos.z, z1 = At(2, 0).pos.z, z2 = At(2, 2).pos.z;
        float average = (z0 + z1 + z2 + At(0, 2).pos.z) / 4.0f;
        Paint(3, erase);
        auto expected = [&](float x, float y, float z) {
            float d = std::sqrt(x * x + y * y + z * z);
            return z + (average - z) * (1.0f - d / 4.0f);
        };
        EXPECT_NEAR(At(0, 0).pos.z, expected(0, 0, z0), 1e-5f);
        EXPECT_NEAR(At(2, 0).pos.z, expected(2, 0, z1), 1e-5f);
        EXPECT_NEAR(At(2, 2).pos.z, expected(2, 2, z2), 1e-5f);
        EXPECT_EQ(At(0, 2).pos.z, 0.0f);   // pinned
    }
    // Every vertex pinned: the height modes change nothing and record nothing.
    map->CommitPendingEdits(String::StringFromCStr("Paint"));
    for (EdPolyVertex& v : map->Poly(0, 0).verts)
        v.flags |= EdPolyVertex::VertexPinned;
    for (int32_t mode : { 0, 1, 2, 3, 4 })
        Paint(mode);
    EXPECT_EQ(map->pendingPolyEdits.Count(), 0);
}

TEST_F(EdMapPaintTest, AlphaWeightsStepClampAndIgnorePins)
{
    Floor();
    map->settings.paintStrength = 1.0f;
    map->settings.paintChannel = 3;
    At(0, 0).flags |= EdPolyVertex::VertexPinned;
    Paint(5);
    EXPECT_EQ(At(0, 0).weightA, 8192);
    Paint(5, true);
    EXPECT_EQ(At(0, 0).weightA, 0);
    Paint(5, true);
    EXPECT_EQ(At(0, 0).weightA, 0);
    At(0, 0).weightA = 65000;
    Paint(5);
    EXPECT_EQ(At(0, 0).weightA, 65535);
    // Only the two low bits of the channel count: 4 is red.
    map->settings.paintChannel = 4;
    Paint(5);
    EXPECT_EQ(At(0, 0).weightR, 8192);
    EXPECT_EQ(At(0, 0).weightG, 0);

    // Normalising rescales the four weights to sum 65535.
    map->settings.normalizeWeights = true;
    map->settings.paintChannel = 1;
    Paint(5);
    const EdPolyVertex& v = At(0, 0);
    EXPECT_NEAR(int(v.weightR) + v.weightG + v.weightB + v.weightA, 65535, 4);
}

TEST_F(EdMapPaintTest, AlphaFromSlopeSeparatesFloorFromWall)
{
    // A wall in the plane x = 0 beside a floor; the brush at (1, 1, 0) with
    // radius 1.5 reaches the floor's corner (1, 1, 0) and the wall's bottom
    // corners (0, 0, 0) and (0, 2, 0).
    Geom::Vec3 wall[4] = { { 0, 0, 0 }, { 0, 0, 2 }, { 0, 2, 2 }, { 0, 2, 0 } };
    EdPoly side;
    side.Build(4, wall, EdPoly::kPlaneEpsilon);
    side.UpdateBounds();
    AddAndSelect({ MakeSquare(1, 1, 0, 2), side });
    for (int32_t p = 0; p < 2; p++)
        for (EdPolyVertex& v : map->Poly(0, p).verts)
            v.weightG = 123;
    map->settings.paintChannel = 1;
    map->settings.paintRadius = 1.5f;
    Paint(6, false, { 1, 1, 0 });
    for (int32_t p = 0; p < 2; p++)
        for (const EdPolyVertex& v : map->Poly(0, p).verts) {
            uint16_t expected = 123;
            if (v.pos == Geom::Vec3{ 1, 1, 0 })
                expected = 0;
            else if (v.pos == Geom::Vec3{ 0, 0, 0 } || v.pos == Geom::Vec3{ 0, 2, 0 })
                expected = 65535;
            EXPECT_EQ(v.weightG, expected) << v.pos.x << " " << v.pos.y << " " << v.pos.z;
        }
}

TEST_F(EdMapPaintTest, SelectedVerticesOnlyAndBrushImage)
{
    Floor();
    map->settings.paintSelectedVerticesOnly = true;
    Paint(0);
    EXPECT_EQ(map->pendingPolyEdits.Count(), 0);
    EXPECT_EQ(At(0, 0).pos.z, 0.0f);
    At(2, 0).flags |= EdPolyVertex::VertexSelected;
    Paint(7);
    EXPECT_TRUE(At(2, 0).flags & EdPolyVertex::VertexHole);
    EXPECT_FALSE(At(0, 0).flags & EdPolyVertex::VertexHole);
    map->FlushPendingEdits();
    map->settings.paintSelectedVerticesOnly = false;

    // With an image the intensity is its first channel scaled by the
    // distance from the centre: a uniform image of red 51 (0.2) gives 0.2 d.
    Image::Bitmap& image = map->settings.paintBrushImage;
    image.Resize(4, 4, 0xFF000033);
    map->settings.paintStrength = 1.0f;
    map->settings.paintRadius = 3.0f;
    Paint(0);
    EXPECT_FLOAT_EQ(At(0, 0).pos.z, 0.0f);
    EXPECT_NEAR(At(2, 0).pos.z, 0.4f, 1e-6f);
    EXPECT_NEAR(At(2, 2).pos.z, 0.2f * std::sqrt(8.0f), 1e-6f);

    // A brush that cannot be loaded leaves the image empty.
    EXPECT_FALSE(map->LoadPaintBrushImage(String::StringFromCStr("missing.png")));
    EXPECT_TRUE(image.IsEmpty());
}

TEST_F(EdMapPaintTest, StrokeCommitsAsOneUndoStepAndAppliesMaterial)
{
    Floor();
    EdPoly before = map->Poly(0, 0);
    map->settings.paintAppliesMaterial = true;
    map->SetCurrentMaterial(String::StringFromCStr("rock"));
    int32_t position = map->GetState()->position;
    Paint(0);
    Paint(5, false, { 0.5f, 0, 0 });
    Paint(0, false, { 0, 0.5f, 0 });
    map->CommitPendingEdits(String::StringFromCStr("Paint"));
    EXPECT_EQ(map->GetState()->position, position + 1);
    EdPoly after = map->Poly(0, 0);
    EXPECT_EQ(after.materialIndex, map->FindOrAddMaterial(String::StringFromCStr("rock")));
    ASSERT_TRUE(map->Undo());
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), before));
    ASSERT_TRUE(map->Redo());
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), after));
}

// Planting over a floor 3 units above the brush centre, several steps with
// the clock moving on, against the Python model of the generators.
TEST_F(EdMapPaintTest, PlantingMatchesTheGeneratorModel)
{
    AddAndSelect({ MakeSquare(-20, -20, 3, 40) });
    EdMapSettings& s = map->settings;
    s.paintMode = 10;
    s.paintRadius = 6.0f;
    s.paintStrength = 0.3f;
    s.plantClass = String::StringFromCStr("Engine::Actor");
    s.plantHeightOffset = 0.25f;
    s.plantModels.Add(String::StringFromCStr("m0"));
    s.plantModels.Add(String::StringFromCStr("m1"));
    s.plantModels.Add(String::StringFromCStr("m2"));
    s.plantYawRange = 180;
    s.plantPitchRange = 5;
    s.plantRollRange = 7;
    s.plantScaleMin = 0.5f;
    s.plantScaleMax = 1.5f;
    const int kSteps = 3;
    int32_t start = map->mapContainer->children.Count();
    for (int step = 0; step < kSteps; step++) {
        s_clock += 50;
        map->PaintAt({ 1, 2, 0 }, false);
    }
    std::string model = OracleProcess::Run(std::string(PYTHON3) + " " + TEST_DATA_DIR +
                                           "/../editor/map/plant_model.py 6 0.3 1 2 0 3 0.25 3 180 5 7 0.5 1.5 " +
                                           std::to_string(kSteps));
    ASSERT_FALSE(model.empty());
    std::istringstream lines(model);
    int32_t k = start;
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_LT(k, map->mapContainer->children.Count());
        Core::Object* actor = map->mapContainer->children[k++].Get();
        std::istringstream fields(line);
        float x, y, z, yaw, pitch, roll, scale;
        std::string name;
        fields >> x >> y >> z >> name >> yaw >> pitch >> roll >> scale;
        Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
        Geom::Vec3 angles = MapActors::GetVec3(actor, "angles");
        EXPECT_FLOAT_EQ(origin.x, x) << line;
        EXPECT_FLOAT_EQ(origin.y, y) << line;
        EXPECT_NEAR(origin.z, z, 1e-5f) << line;
        EXPECT_FLOAT_EQ(angles.x, yaw) << line;
        EXPECT_FLOAT_EQ(angles.y, pitch) << line;
        EXPECT_FLOAT_EQ(angles.z, roll) << line;
        TypeInfo* type = nullptr;
        float* actorScale = static_cast<float*>(
            ClassInfo::FindPropertyByPath(actor->GetClass(), actor, Name::FromCStr("scale"), &type));
        ASSERT_NE(actorScale, nullptr);
        EXPECT_FLOAT_EQ(*actorScale, scale) << line;
        String* modelName = static_cast<String*>(ClassInfo::FindPropertyByPath(
            actor->GetClass(), actor, Name::FromCStr("renderInfo.modelName"), &type));
        ASSERT_NE(modelName, nullptr);
        EXPECT_EQ(std::string(modelName->CStr()), name) << line;
        EXPECT_TRUE(actor->flags & EdMap::kSelectedBit);
    }
    // n = sqrt(4 x 36) x 0.3 = 3.6: four actors a step, all of them checked.
    EXPECT_EQ(k, start + 4 * kSteps);
    EXPECT_EQ(map->mapContainer->children.Count(), start + 4 * kSteps);
}

TEST_F(EdMapPaintTest, PlantingGateAndCount)
{
    AddAndSelect({ MakeSquare(-20, -20, 1, 40) });
    EdMapSettings& s = map->settings;
    s.paintMode = 10;
    s.paintRadius = 4.0f;
    s.paintStrength = 0.05f;   // n = 0.4: one actor a step
    s.plantClass = String::StringFromCStr("Engine::Actor");
    int32_t start = map->mapContainer->children.Count();
    s_clock = 5000;
    map->PaintAt({ 0, 0, 0 }, false);
    EXPECT_EQ(map->mapContainer->children.Count(), start + 1);
    s_clock += 49;
    map->PaintAt({ 0, 0, 0 }, false);
    EXPECT_EQ(map->mapContainer->children.Count(), start + 1);
    s_clock += 1;
    map->PaintAt({ 0, 0, 0 }, false);
    EXPECT_EQ(map->mapContainer->children.Count(), start + 2);
    // Nothing under the brush: nothing planted.
    s_clock += 100;
    map->PaintAt({ 100, 100, 0 }, false);
    EXPECT_EQ(map->mapContainer->children.Count(), start + 2);
    // Each planted actor is its own undo step.
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->mapContainer->children.Count(), start + 1);
}
