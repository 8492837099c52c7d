// Automatic light hints: hint quads at the planned heights with the hint
// flags and quality, in one non-solid CSG brush that a second run replaces.
#include "engine/map/MapInfo.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>
#include <vector>

namespace {

class EdMapLightHintsTest : public EdMapTest {
protected:
    Engine::MapInfo& Info() { return *static_cast<Engine::MapInfo*>(map->FindMapInfo()); }
    void SetHints(float height, float offset, int32_t quality)
    {
        Info().editor.target->autoLightHintHeight = height;
        Info().editor.target->autoLightHintOffset = offset;
        Info().editor.target->autoLightHintQuality = quality;
    }
    // Floors of the level as loose polys of brush 0.
    void AddFloors(std::initializer_list<float> heights)
    {
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (float z : heights)
            map->AddPoly(0, MakeSquare(-2, -3, z, 5), false);
        map->EndUndoGroup();
    }
    // The brushes whose actor carries the hint group.
    std::vector<int32_t> HintBrushes()
    {
        std::vector<int32_t> found;
        for (const ObjectPtr<Core::Object>& object : map->mapContainer->children)
            if (MapActors::IsBrushActor(object.Get()) &&
                MapActors::GetEditorGroup(object.Get()) == Name::FromCStr("__auto_lighthint__"))
                found.push_back(MapActors::GetBrushIndex(object.Get()));
        return found;
    }
    std::vector<float> HintHeights(int32_t brush)
    {
        std::vector<float> heights;
        for (const EdPoly& poly : map->Brush(brush).polys)
            heights.push_back(poly.verts[0].pos.z);
        std::sort(heights.begin(), heights.end());
        return heights;
    }
};

} // namespace

TEST_F(EdMapLightHintsTest, PlanesThroughTheLevelInOneNonsolidBrush)
{
    AddFloors({ 0, 10 });
    SetHints(4, 0, 0);
    map->RebuildAutoLightHints();
    std::vector<int32_t> hints = HintBrushes();
    ASSERT_EQ(hints.size(), 1u);
    int32_t b = hints[0];
    EXPECT_TRUE(map->Brush(b).IsCsgBrush());
    EXPECT_EQ(map->Brush(b).GetCsgOperation(), 4);
    EXPECT_EQ(HintHeights(b), (std::vector<float>{ 4, 8 }));
    for (const EdPoly& poly : map->Brush(b).polys) {
        EXPECT_EQ(poly.flags & 0x0000910004002012ull, 0x0000910004002010ull);
        EXPECT_EQ((poly.flags & EdPoly::LightmapQuality) >> EdPoly::LightmapQualityShift, 12u);
        EXPECT_EQ(map->materials.KeyAt(poly.materialIndex), String::StringFromCStr("default"));
        EXPECT_EQ(poly.verts.Count(), 4);
        EXPECT_EQ(poly.bounds.minv.x, -2.0f);
        EXPECT_EQ(poly.bounds.maxv.y, 2.0f);
    }
    // The floors stay where they are.
    EXPECT_EQ(map->Brush(0).polys.Count(), 2);

    // A second run replaces the brush.
    SetHints(3, 0, 0);
    map->RebuildAutoLightHints();
    hints = HintBrushes();
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(HintHeights(hints[0]), (std::vector<float>{ 3, 6, 9 }));
}

TEST_F(EdMapLightHintsTest, OffsetQualityAndNoPlanes)
{
    AddFloors({ -3, 6 });
    struct Case { float height, offset; int32_t quality; std::vector<float> planes; uint64_t field; };
    const Case cases[] = {
        { 4, 1, 2, { 1, 5 }, 12 },     // d starts at -3, not above the floor
        { 4, 1, -7, { 1, 5 }, 8 },
        { 4, 1, -2, { 1, 5 }, 10 },
        { 0, 0, 0, {}, 0 },            // no spacing: no planes
        { -4, 0, 0, {}, 0 },
    };
    for (const Case& c : cases) {
        SetHints(c.height, c.offset, c.quality);
        map->RebuildAutoLightHints();
        std::vector<int32_t> hints = HintBrushes();
        if (c.planes.empty()) {
            EXPECT_TRUE(hints.empty()) << c.height;
            continue;
        }
        ASSERT_EQ(hints.size(), 1u) << c.quality;
        EXPECT_EQ(HintHeights(hints[0]), c.planes) << c.quality;
        EXPECT_EQ((map->Brush(hints[0]).polys[0].flags & EdPoly::LightmapQuality) >> EdPoly::LightmapQualityShift,
                  c.field)
            << c.quality;
    }

    // Lightmapping off: the old brush still goes, no new one comes.
    SetHints(4, 0, 0);
    map->RebuildAutoLightHints();
    ASSERT_EQ(HintBrushes().size(), 1u);
    Info().lightmapping.disable = true;
    map->RebuildAutoLightHints();
    EXPECT_TRUE(HintBrushes().empty());
}
