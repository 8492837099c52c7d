// The light actors: the dynamic effect scales against a model written with
// Python's math module, map lights pushing their intensity into the map's
// lightmap cells (and a damaged map light index), the bake-only light that
// removes itself, the effect clock, and the dynamic light's load-time
// settings, fade-out, cone cosines and spot frustum (against numpy).
#include "engine/classes/EngineClasses.h"
#include "engine/actors/Lights.h"

#include "engine/world/Runtime.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/natives/NativeTestFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// Each test gets its own Runtime, so the map tables one test fills can't leak into the next. Tests
// that need map lights build them with MakeMapLights; the others run against an empty map.
class LightsTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up before the runtime and goes down after it; TearDown mirrors
        // this order.
        EngineClassesFixture::SetUp();
        runtime = Runtime::Create();
        // A fatal assertion, because the tests dereference runtime without checking it again.
        ASSERT_NE(runtime, nullptr);
    }
    void TearDown() override
    {
        // The runtime goes first, while what the base fixture set up still exists. The raw pointer
        // in the fixture dangles from here on and must not be used.
        Runtime::Destroy();
        EngineClassesFixture::TearDown();
    }

    // A map with `lights` map lights over `cells` lightmap cells; light i
    // touches cells 2i and 2i + 1.
    void MakeMapLights(int32_t lights, int32_t cells)
    {
        // The caller must pass at least 2 * lights cells, or the table entries written below name
        // cells that don't exist.
        MapFile& map = runtime->map;
        map.lightmapCells.Resize(cells);
        // The queued mark is what keeps a cell from entering dirtyCells twice, so it has to start
        // at 0 for the first push to be seen.
        for (MapLightmapCell& cell : map.lightmapCells)
            cell.queued = 0;
        map.lightCells.Resize(2 * lights);
        // The indirection table is the identity here: entry 3 names cell 3. Expected cell numbers
        // can therefore be read straight from a light's entry range.
        for (int32_t i = 0; i < 2 * lights; i++)
            map.lightCells[i].cell = uint32_t(i);
        map.mapLights.Resize(lights);
        // The fields are first entry, entry count and brightness. Light 1 gets entries 2 and 3,
        // and the brightness of 1.0 lets a test tell a pushed value from an untouched one.
        for (int32_t i = 0; i < lights; i++)
            map.mapLights[i] = MapLight{ uint32_t(2 * i), 2, 1.0f };
    }

    std::vector<uint32_t> DirtyCells() const
    {
        // Copies the queue, in queue order, so that a test can compare it with a plain vector and
        // go on changing the map.
        const MapFile& map = runtime->map;
        return std::vector<uint32_t>(map.dirtyCells.data, map.dirtyCells.data + map.dirtyCells.count);
    }

    // Removal is only a flag at this point. The tests hold an ObjectPtr and can still read the
    // object after it has been marked.
    static bool PendingDestroy(const Core::Object* object) { return (object->flags & ObjectFlagPendingDestroy) != 0; }

    Runtime* runtime = nullptr;
};

std::string ModelScript()
{
    // The script path is taken relative to the test data directory. One script serves both oracle
    // tests; the first word of the input, "bake" or "frustum", tells it which model to run.
    return "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/actors/lights_model.py').read())\n";
}

float Bake(Light& light, uint16_t a0, uint16_t a1)
{
    // Bakes a single direction. a0 is the azimuth and a1 the angle from straight down, both as
    // 16-bit fractions: a0 spans a full turn, a1 half a turn.
    const uint16_t directions[2] = { a0, a1 };
    // Starts at -7, well outside the 0 to 1 the scales run over, so an output that was never
    // written can't pass for a result.
    float out = -7.0f;
    EXPECT_TRUE(light.BakeDynamicScale(1, directions, &out));
    return out;
}

// The unit vector of a direction "deg" degrees off straight down, at azimuth 0.
uint16_t HalfAngleFromDown(float degrees) { return uint16_t(std::lround(degrees / 360.0 * 65536.0 * 2.0)); }

} // namespace

TEST_F(LightsTest, StripesAndSpotlightEdgeCases)
{
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    Light::DynamicEffect& e = *light->dynamicEffect;
    e.stripes = 8;
    e.period = 10.0f;
    e.timer = 0.0f;

    light->dynamicEffectType = Light::DE_STRIPES_HORIZONTAL;
    // With the timer at 0 the sine starts at phase 0, which gives the middle value 0.5. The odd
    // second angle shows that horizontal stripes depend on the azimuth alone.
    EXPECT_NEAR(Bake(*light.Get(), 0, 12345), 0.5f, 1e-6f);
    // One of 8 stripes is 65536 / 8 = 8192 steps wide, so 2048 is a quarter wave and the sine is
    // at its peak.
    EXPECT_NEAR(Bake(*light.Get(), 2048, 0), 1.0f, 1e-6f);  // a quarter of one of the 8 stripes
    e.invertDirection = true;                          // t = 1, phase 65536 wraps to 0
    EXPECT_NEAR(Bake(*light.Get(), 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(Bake(*light.Get(), 2048, 0), 1.0f, 1e-6f);
    e.invertDirection = false;

    // The spotlight with the axis straight down: 45 inner, 60 outer.
    light->dynamicEffectType = Light::DE_SPOTLIGHT;
    e.direction = { 0, 0, -1 };
    // 50 degrees becomes 50 / 360 * 65536 * 2, rounded to 18204. It lies between the inner and
    // outer angles, so the scale must be strictly between 0 and 1.
    float between = Bake(*light.Get(), 0, HalfAngleFromDown(50));
    EXPECT_GT(between, 0.0f);
    EXPECT_LT(between, 1.0f);
    EXPECT_FLOAT_EQ(Bake(*light.Get(), 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(Bake(*light.Get(), 0, HalfAngleFromDown(90)), 0.0f);
    // 65535 is the largest second angle, practically straight up.
    EXPECT_FLOAT_EQ(Bake(*light.Get(), 0, 65535), 0.0f);  // against the axis
    e.doubleSpotlight = true;
    // The double spotlight also shines along the opposite axis, so the direction that was dark a
    // moment ago is now fully lit.
    EXPECT_NEAR(Bake(*light.Get(), 0, 65535), 1.0f, 1e-6f);

    // No effect, or a script's own effect: false and nothing written.
    for (Light::DynamicEffectType type : { Light::DE_NONE, Light::DE_CUSTOM }) {
        light->dynamicEffectType = type;
        const uint16_t directions[2] = { 0, 0 };
        float out = -7.0f;
        EXPECT_FALSE(light->BakeDynamicScale(1, directions, &out));
        EXPECT_EQ(out, -7.0f);
    }
}

// Every computed effect over a grid of directions against the Python model.
TEST_F(LightsTest, DynamicScalesMatchMathModel)
{
    // One effect setup. The spot angles and the period are the same for all rows and are set
    // outside the table.
    struct Case {
        Light::DynamicEffectType type;
        int32_t stripes;
        float timer;
        bool invert;
        bool twoWay;
        Vec3 direction;
    };
    // Scaled to unit length by hand, since the test writes the effect's direction directly and no
    // Tick normalizes it. One horizontal spotlight row uses a direction that isn't of unit length
    // on purpose.
    const Vec3 slanted = Vec3{ 0.3f, -0.5f, -0.8f } * (1.0f / Vec3{ 0.3f, -0.5f, -0.8f }.Length());
    const Case cases[] = {
        { Light::DE_STRIPES_HORIZONTAL, 8, 2.7f, false, false, slanted },
        { Light::DE_STRIPES_HORIZONTAL, 3, 7.31f, true, false, slanted },
        { Light::DE_STRIPES_VERTICAL, 5, 4.4f, false, false, slanted },
        { Light::DE_STRIPES_DIRECTIONAL, 8, 1.3f, false, false, slanted },
        { Light::DE_STRIPES_DIRECTIONAL, 2, 9.9f, true, false, { 0, 0, -1 } },
        { Light::DE_SPOTLIGHT, 8, 0.0f, false, false, slanted },
        { Light::DE_SPOTLIGHT, 8, 0.0f, false, true, slanted },
        { Light::DE_SPOTLIGHT_HORIZONTAL, 8, 0.0f, false, false, { 0.6f, 0.8f, 0 } },
        { Light::DE_SPOTLIGHT_HORIZONTAL, 8, 0.0f, false, true, { 2.0f, -1.0f, 0.5f } },
        { Light::DE_SPOTLIGHT_HORIZONTAL, 8, 0.0f, false, false, { 0, 0, -1 } },  // no horizontal part
    };
    // The odd steps give 24 azimuths times 28 second angles, 672 pairs, and avoid landing only on
    // round fractions of the circle. The pair of largest values added below makes it 673.
    std::vector<uint16_t> directions;
    for (uint32_t a0 = 0; a0 < 65536; a0 += 2731)
        for (uint32_t a1 = 0; a1 < 65536; a1 += 2341)
            directions.insert(directions.end(), { uint16_t(a0), uint16_t(a1) });
    directions.insert(directions.end(), { 65535, 65535 });
    // Directions are stored flat, two values each, so the count is half the vector's size.
    int32_t n = int32_t(directions.size() / 2);

    ObjectPtr<Light> light = CreateEngineObject<Light>();
    // Set away from the 45 and 60 degrees of the edge case test, so the model comparison also
    // proves that the light's own angles are used.
    light->spotInnerAngle = 30.0f;
    light->spotOuterAngle = 50.0f;
    for (const Case& c : cases) {
        Light::DynamicEffect& e = *light->dynamicEffect;
        light->dynamicEffectType = c.type;
        e.stripes = c.stripes;
        e.period = 10.0f;
        e.timer = c.timer;
        e.invertDirection = c.invert;
        e.doubleSpotlight = c.twoWay;
        e.direction = c.direction;
        // Any entry the bake skips keeps its -7 and fails the comparison below.
        std::vector<float> got(size_t(n), -7.0f);
        ASSERT_TRUE(light->BakeDynamicScale(n, directions.data(), got.data()));

        // The model's input is one header line with the effect's settings, then one line per
        // direction. The order of the values is a contract with the Python script, so change both
        // together.
        std::ostringstream in;
        in << "bake\n" << int(c.type) << " " << c.stripes << " ";
        for (float v : { e.timer, e.period })
            PutFloat(in, v);
        in << int(c.invert) << " " << int(c.twoWay) << " ";
        for (float v : { light->spotInnerAngle, light->spotOuterAngle, c.direction.x, c.direction.y, c.direction.z })
            PutFloat(in, v);
        in << "\n";
        for (int32_t i = 0; i < n; i++)
            in << directions[2 * i] << " " << directions[2 * i + 1] << "\n";
        std::istringstream out(OracleProcess::RunPythonOnInput("lights_bake", ModelScript(), in.str()));
        std::string line;
        int32_t i = 0;
        int32_t strict = 0;
        // Stops at whichever ends first, the model's output or the directions. Output that is too
        // short is caught by the count check after the loop.
        while (std::getline(out, line) && i < n) {
            // Each line holds the expected scale and a flag that is nonzero where rounding could
            // go either way.
            std::vector<double> want = OracleNumbers(line);
            ASSERT_EQ(want.size(), 2u) << line;
            // Where the directional rounding sits on a half, single and
            // double precision may pick neighbouring table steps.
            double tolerance = want[1] != 0 ? c.stripes * 2.0 * M_PI / 65536.0 + 1e-5 : 2e-5;
            // Counts the directions held to the tight 2e-5. A flagged one is allowed a whole table
            // step: with 8 stripes, 8 * 2 * pi / 65536 + 1e-5, or about 7.8e-4.
            strict += want[1] == 0;
            EXPECT_NEAR(got[size_t(i)], want[0], tolerance)
                << "type " << c.type << " a0 " << directions[2 * i] << " a1 " << directions[2 * i + 1];
            i++;
        }
        EXPECT_EQ(i, n) << "type " << c.type;
        // Keeps the loose tolerance an exception: of 673 directions at least 606 must have passed
        // under the strict one, or the comparison would prove little.
        EXPECT_GT(strict, n * 9 / 10) << "type " << c.type;
    }
}

// Follows one intensity from the actor through the map light's brightness to the queue of dirty
// cells, first at load and then through the setter and the trigger.
TEST_F(LightsTest, MapLightPushesIntensityToItsCells)
{
    MakeMapLights(3, 6);
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    light->mapLight = 1;
    light->dynamicIntensity = 0.3f;
    light->Loaded();
    EXPECT_FALSE(PendingDestroy(light.Get()));
    // The actor table grows only as far as the index needs, to 2 entries for index 1, though the
    // map has three lights.
    ASSERT_EQ(runtime->map.lightActors.count, 2);
    EXPECT_EQ(runtime->map.lightActors[1].Get(), light.Get());
    EXPECT_FLOAT_EQ(runtime->map.mapLights[1].brightness, 0.3f);
    // Light 1 owns entries 2 and 3, which name cells 2 and 3.
    EXPECT_EQ(DirtyCells(), (std::vector<uint32_t>{ 2, 3 }));

    // Cells already queued are not queued twice; the same value pushes nothing.
    light->SetDynamicIntensity(0.3f);
    // This call pushes even when the intensity hasn't changed, so here it is the cells' queued
    // marks that keep the count at 2.
    light->UpdateDynamicCells();
    EXPECT_EQ(DirtyCells().size(), 2u);

    // Trigger toggles 0.3 -> 0 -> 1.
    light->Trigger(nullptr);
    EXPECT_EQ(light->dynamicIntensity, 0.0f);
    EXPECT_EQ(runtime->map.mapLights[1].brightness, 0.0f);
    // Switching back on goes to full intensity 1, not to the 0.3 the light had before it was
    // switched off.
    light->Trigger(nullptr);
    EXPECT_EQ(light->dynamicIntensity, 1.0f);
    EXPECT_EQ(runtime->map.mapLights[1].brightness, 1.0f);

    light->SetDynamicIntensity(0.5f);
    EXPECT_EQ(runtime->map.mapLights[1].brightness, 0.5f);
    // Light 0 still has its initial brightness: a push touches only the light's own map entry.
    EXPECT_EQ(runtime->map.mapLights[0].brightness, 1.0f);
}

// A negative intensity means no value was ever set. The light still registers as an actor of its
// map light, but the baked brightness stays and no cell is queued.
TEST_F(LightsTest, NeverPushedIntensityStaysUnpushedAtLoad)
{
    MakeMapLights(1, 2);
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    light->mapLight = 0;
    light->dynamicIntensity = -1.0f;
    light->Loaded();
    EXPECT_EQ(runtime->map.lightActors.count, 1);
    EXPECT_EQ(runtime->map.mapLights[0].brightness, 1.0f);
    EXPECT_TRUE(DirtyCells().empty());
}

// A saved index past the map's light table (a stale or damaged map) is
// reported once and cleared; it never sizes the light-actor table.
TEST_F(LightsTest, MapLightIndexOutOfRangeIsReportedAndCleared)
{
    MakeMapLights(2, 4);
    // The first index past a table of two, a huge one, and the largest int32, for which index + 1
    // would overflow.
    for (int32_t index : { 2, 1 << 30, int32_t(0x7fffffff) }) {
        LogLines log;
        ObjectPtr<Light> light = CreateEngineObject<Light>();
        light->mapLight = index;
        light->Loaded();
        EXPECT_EQ(light->mapLight, -1) << index;
        EXPECT_EQ(runtime->map.lightActors.count, 0) << index;
        EXPECT_EQ(log.Count("mapLight index out of range for"), 1) << index;
        // With the index cleared to -1, later intensity changes have no map light to reach, so
        // they must neither queue cells nor log again.
        light->SetDynamicIntensity(0.2f);
        light->Trigger(nullptr);
        EXPECT_EQ(log.Count("mapLight index out of range for"), 1) << index;
    }
    EXPECT_TRUE(DirtyCells().empty());
    // Entries that point past the cell tables are passed over.
    runtime->map.mapLights[0] = MapLight{ 3, 100, 1.0f };
    // The light now asks for entries 3 to 102 of a table of 4, and the one entry that exists names
    // cell 1000 of 4, so nothing in its range leads to a real cell.
    runtime->map.lightCells[3].cell = 1000;
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    light->mapLight = 0;
    light->Loaded();
    EXPECT_TRUE(DirtyCells().empty());
    EXPECT_FLOAT_EQ(runtime->map.mapLights[0].brightness, 1.0f);
}

// A light with nothing to do at run time is marked for removal by Loaded. Each row after the first
// sets a single property, and that one alone must be enough to keep the light.
TEST_F(LightsTest, BakeOnlyLightRemovesItselfAtLoad)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*set)(Light&);
        bool removed;
    };
    const Case cases[] = {
        { "plain", [](Light&) {}, true },
        { "tag", [](Light& l) { l.tag = Name::FromCStr("flicker"); }, false },
        { "model", [](Light& l) { l.renderInfo->modelName = String::StringFromCStr("lamp"); }, false },
        { "particles", [](Light& l) { l.renderInfo->particleEffectName = String::StringFromCStr("dust"); }, false },
        { "corona", [](Light& l) { l.corona->material = String::StringFromCStr("glow"); }, false },
        { "sound", [](Light& l) { l.ambientSound->sound = String::StringFromCStr("hum"); }, false },
        { "effect", [](Light& l) { l.dynamicEffectType = Light::DE_STRIPES_VERTICAL; }, false },
    };
    for (const Case& c : cases) {
        ObjectPtr<Light> light = CreateEngineObject<Light>();
        // The property has to be in place before Loaded, which is where the light decides whether
        // to stay.
        c.set(*light.Get());
        light->Loaded();
        EXPECT_EQ(PendingDestroy(light.Get()), c.removed) << c.what;
    }
}

TEST_F(LightsTest, EffectClockStartsAtPhaseAndWraps)
{
    MakeMapLights(1, 2);
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    light->tag = Name::FromCStr("stripes");
    light->mapLight = 0;
    light->dynamicEffectType = Light::DE_STRIPES_DIRECTIONAL;
    // Deliberately of length 2, so the direction checked after the Tick also shows the scaling to
    // unit length.
    light->lightDirection = { 0, 0, -2 };
    Light::DynamicEffect& e = *light->dynamicEffect;
    e.period = 4.0f;
    e.phase = 0.25f;
    e.rotation = { 90, 0, 0 };
    light->Loaded();
    // The clock starts at phase * period = 0.25 * 4 = 1.
    EXPECT_FLOAT_EQ(e.timer, 1.0f);
    // The queue and the cells' marks are reset together. A cell whose mark stayed set would not be
    // queued again, and the count after the Tick would come out short.
    runtime->map.dirtyCells.Clear();
    for (MapLightmapCell& cell : runtime->map.lightmapCells)
        cell.queued = 0;

    light->Tick(3.5f);  // 4.5 wraps once
    EXPECT_FLOAT_EQ(e.timer, 0.5f);
    // The rotation is in degrees per second: 90 * 3.5 = 315.
    EXPECT_FLOAT_EQ(light->angles.x, 315.0f);
    EXPECT_NEAR(e.direction.x, 0, 1e-6f);
    EXPECT_NEAR(e.direction.z, -1.0f, 1e-6f);
    EXPECT_EQ(DirtyCells().size(), 2u);  // the stripes mark the light's cells each tick

    light->Tick(9.0f);  // 9.5: past two periods at once
    // 0.5 + 9 = 9.5, and taking off the period of 4 twice leaves 1.5. Subtracting it just once
    // would leave 5.5, beyond the period.
    EXPECT_FLOAT_EQ(e.timer, std::fmod(5.5f, 4.0f));

    // A zero direction stays zero instead of dividing by zero.
    light->lightDirection = { 0, 0, 0 };
    light->Tick(0.1f);
    EXPECT_EQ(e.direction.x, 0.0f);
    EXPECT_EQ(e.direction.z, 0.0f);

    // Render bit 0x4 stops the effect, as does a period of 0.
    light->flags |= 0x4;
    // Compared exactly below, since a stopped clock must not be touched at all.
    float before = e.timer;
    light->Tick(0.1f);
    EXPECT_EQ(e.timer, before);
}

TEST_F(LightsTest, DynamicLightLoadedSettings)
{
    struct Case {
        int32_t dims;
        int32_t want;
    };
    // The size goes up to the next power of two and is held between 16 and 4096: 100 becomes 128,
    // 129 becomes 256, 5000 is capped, and -3 is raised to 16. Zero is the exception and stays 0.
    for (const Case& c : { Case{ 5, 16 }, { 16, 16 }, { 100, 128 }, { 128, 128 }, { 129, 256 }, { 5000, 4096 },
                           { 0, 0 }, { -3, 16 } }) {
        ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
        light->shadowmapDims = c.dims;
        light->Loaded();
        EXPECT_EQ(light->shadowmapDims, c.want) << c.dims;
    }

    struct Fog {
        DynamicLight::VFogType type;
        const char* material;
    };
    // Each fog type brings its own default material, and without fog the name stays empty.
    for (const Fog& f : { Fog{ DynamicLight::VFOG_NONE, "" }, { DynamicLight::VFOG_BOX, "volumetric_fog" },
                          { DynamicLight::VFOG_SPHERE, "volumetric_fog_sphere" },
                          { DynamicLight::VFOG_DISTANCE, "volumetric_fog_distance" } }) {
        ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
        light->fogType = f.type;
        light->radius = 7.0f;
        light->fogExtent = { 1, 2, 3 };
        light->Loaded();
        EXPECT_STREQ(light->projectedMaterialName.CStr(), f.material) << f.type;
        // Without fog the box reaches the radius in every direction. With any fog type, the sphere
        // included, it is the fog extent that counts, even though the radius is set too.
        Vec3 want = f.type == DynamicLight::VFOG_NONE ? Vec3{ 7, 7, 7 } : Vec3{ 1, 2, 3 };
        EXPECT_EQ(light->renderInfo->localBox.maxv.x, want.x);
        EXPECT_EQ(light->renderInfo->localBox.maxv.z, want.z);
        EXPECT_EQ(light->renderInfo->localBox.minv.y, -want.y);
    }
    // A material of its own is kept.
    ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
    light->fogType = DynamicLight::VFOG_SPHERE;
    light->projectedMaterialName = String::StringFromCStr("smoke");
    light->Loaded();
    EXPECT_STREQ(light->projectedMaterialName.CStr(), "smoke");
}

// The times are all sums of powers of two, so the remaining life is exact and the threshold is met
// on a known step.
TEST_F(LightsTest, DynamicLightFadesOutOverItsLastSeconds)
{
    ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
    light->lifeTime = 1.0f;
    light->fadeOutThreshold = 0.25f;
    light->color = { 0.8f, 0.4f, 0.2f, 1.0f };
    for (int32_t step = 0; step < 3; step++) {
        light->Tick(0.25f);
        EXPECT_FLOAT_EQ(light->color.x, 0.8f) << step;
        EXPECT_FALSE(PendingDestroy(light.Get()));
    }
    // Three steps of 0.25 leave 0.25 seconds, exactly the threshold. The fade has begun, but its
    // factor is still 0.25 / 0.25 = 1, which is why the color was unchanged in the loop.
    EXPECT_TRUE(light->fadingOut);
    light->Tick(0.125f);
    // 0.125 of the last 0.25 seconds remain, a factor of 0.5. It applies to the alpha as well as
    // to the color.
    EXPECT_FLOAT_EQ(light->color.x, 0.4f);
    EXPECT_FLOAT_EQ(light->color.w, 0.5f);
    EXPECT_FALSE(PendingDestroy(light.Get()));
    light->Tick(0.5f);
    // The step was longer than the remaining life, so the life stops at 0 instead of going
    // negative, and the light is marked for removal in the same Tick.
    EXPECT_EQ(light->lifeTime, 0.0f);
    EXPECT_EQ(light->color.x, 0.0f);
    EXPECT_TRUE(PendingDestroy(light.Get()));
}

TEST_F(LightsTest, ConeCosinesFollowTheSpotAngles)
{
    ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
    light->innerConeAngle = 20.0f;
    light->outerConeAngle = 40.0f;
    light->Tick(0.0f);
    // Both angles are measured from the cone's axis, so they go into the cosine without being
    // halved.
    EXPECT_NEAR(light->cosInnerCone, std::cos(20.0 * M_PI / 180.0), 1e-6);
    EXPECT_NEAR(light->cosOuterCone, std::cos(40.0 * M_PI / 180.0), 1e-6);
    EXPECT_EQ(light->renderData.load(), nullptr);  // radius 0: no frustum
    light->outerConeAngle = 180.0f;
    light->Tick(0.0f);
    // An outer angle of 180 means there is no cone. The inner cosine becomes -1 too, although
    // innerConeAngle is still 20.
    EXPECT_EQ(light->cosInnerCone, -1.0f);
    EXPECT_EQ(light->cosOuterCone, -1.0f);

    // A reflection probe's render brings the frustum up to date as well.
    light->radius = 10.0f;
    light->OnRenderReflectionProbe(nullptr);
    EXPECT_EQ(light->renderData.load(), nullptr);  // no spot, no ortho: nothing to frame
    light->orthoSize = 32;
    light->OnRenderReflectionProbe(nullptr);
    ASSERT_NE(light->renderData.load(), nullptr);
    // An orthographic width of 32 units maps onto the range -1 to 1, hence the scale 2 / 32.
    EXPECT_FLOAT_EQ(light->renderData.load()->projection[0][0].x, 2.0f / 32.0f);
}

// The spot frustum's planes against numpy planes built from the cone: the
// near and far planes by position, the four sides as a set.
TEST_F(LightsTest, SpotFrustumMatchesConeGeometry)
{
    struct Case {
        Vec3 cone;
        float outer;
        int32_t ortho;
        Vec3 origin;
        Vec3 angles;
    };
    const Case cases[] = {
        { { 0, 0, -1 }, 30.0f, 0, { 0, 0, 0 }, { 0, 0, 0 } },  // straight down: up becomes x
        { { 1, 0.5f, -0.3f }, 45.0f, 0, { 10, -20, 30 }, { 30, 15, 0 } },
        { { 0, 1, 0 }, 60.0f, 0, { -5, 3, 2 }, { 0, 0, 20 } },
        { { 1, 1, -1 }, 180.0f, 64, { 1, 2, 3 }, { 45, -30, 10 } },  // orthographic
    };
    for (const Case& c : cases) {
        ObjectPtr<DynamicLight> light = CreateEngineObject<DynamicLight>();
        light->coneDirection = c.cone;
        light->outerConeAngle = c.outer;
        light->innerConeAngle = c.outer * 0.5f;
        light->orthoSize = c.ortho;
        light->radius = 200.0f;
        light->origin = c.origin;
        light->angles = c.angles;
        // Must come after the origin and angles are set and before the Tick that builds the
        // frustum, so the frustum and the matrix given to the model describe the same placement.
        light->UpdateRenderTransform();
        light->Tick(0.0f);
        DynamicLightRenderData* data = light->renderData.load();
        ASSERT_NE(data, nullptr);

        std::ostringstream in;
        in << "frustum\n" << c.cone.x << " " << c.cone.y << " " << c.cone.z << " " << c.outer << " 200 " << c.ortho;
        // The model receives the light's own matrix instead of the origin and angles, so what is
        // compared is the building of the planes and not that of the matrix.
        const Geom::Mat4& m = *light->localToWorld;
        for (int r = 0; r < 4; r++)
            in << " " << m[r].x << " " << m[r].y << " " << m[r].z << " " << m[r].w;
        in.precision(9);
        in << "\n";
        std::istringstream out(OracleProcess::RunPythonOnInput("lights_frustum", ModelScript(), in.str()));
        std::vector<std::vector<double>> want;
        std::string line;
        while (std::getline(out, line))
            want.push_back(OracleNumbers(line));
        // Six lines are expected: near, far, then the four sides.
        ASSERT_EQ(want.size(), 6u);

        // Scales the light's plane to a unit normal before comparing. The distance tolerance grows
        // with the distance: 2e-3 up to 1, and 0.4 at 200. The sign counts, so a plane facing the
        // wrong way doesn't match.
        auto matches = [](const Geom::Plane3& p, const std::vector<double>& w) {
            double scale = 1.0 / p.n.Length();
            double tolerance = 2e-3 * std::fmax(1.0, std::fabs(w[3]));
            return std::fabs(p.n.x * scale - w[0]) < 2e-4 && std::fabs(p.n.y * scale - w[1]) < 2e-4 &&
                   std::fabs(p.n.z * scale - w[2]) < 2e-4 && std::fabs(p.d * scale - w[3]) < tolerance;
        };
        const Geom::Frustum& frustum = data->lightFrustum;
        EXPECT_TRUE(matches(frustum.planes[0], want[0])) << "near, outer " << c.outer;
        EXPECT_TRUE(matches(frustum.planes[5], want[1])) << "far, outer " << c.outer;
        // The light keeps near in slot 0, the sides in 1 to 4 and far in 5, while the model lists
        // its sides from 2 on. Each expected side may match any of the four slots, so their order
        // is free.
        for (int32_t side = 2; side < 6; side++) {
            bool found = false;
            for (int32_t k = 1; k <= 4; k++)
                found = found || matches(frustum.planes[k], want[size_t(side)]);
            EXPECT_TRUE(found) << "side plane " << side - 2 << ", outer " << c.outer;
        }
    }
}

// The type description is the editor's property sheet and the save format:
// names in order with the constructor's defaults.
TEST_F(LightsTest, ReflectedPropertiesInOrder)
{
    struct Case {
        ClassInfo* classInfo;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        { Light::StaticClass(),
          { "mapLight", "lightDirection", "lightColor", "lightType", "lightIntensity", "spotInnerAngle",
            "spotOuterAngle", "spotOffset", "lightRadius", "linearFalloff", "indirectOnly", "bakedDynamic",
            "bakedDynamicIndirect", "dynamicIntensity", "dynamicEffectType", "dynamicEffect" } },
        { DynamicLight::StaticClass(),
          { "radius", "innerRadius", "innerConeAngle", "outerConeAngle", "coneDirection", "color", "intensity",
            "fogType", "fogExtent", "fogDensity", "fogFalloff", "lifeTime", "fadeOutThreshold", "preFadeColor",
            "fadingOut", "castShadows", "castShadowsOptional", "globalFlashlight", "projectedMaterialName",
            "shadowmapDims", "orthoSize", "numCascades", "cascadeData", "visibleInBackdrop", "waterFog",
            "sunLight", "shadowmapCulling" } },
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.classInfo, nullptr);
        // Fatal, so the loop can't index past the properties. It also means that a new property
        // fails this test until its name is added to the list in the right place.
        ASSERT_EQ(c.classInfo->properties.Count(), int32_t(c.names.size()));
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_STREQ(c.classInfo->properties[int32_t(i)]->name.ToString().CStr(), c.names[i]);
    }
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    EXPECT_EQ(light->editor->icon, Name::FromCStr("Light"));
    EXPECT_EQ(light->dynamicEffect->stripes, 8);
    EXPECT_EQ(light->dynamicEffect->timer, -1.0f);
    ObjectPtr<DynamicLight> dynamic = CreateEngineObject<DynamicLight>();
    EXPECT_TRUE(dynamic->HasKind(Actor::kKindDynamicLight));
}

// The script natives hand the arrays' storage to the light: a result only
// when both arrays are long enough, and the intensity natives reach the map.
TEST_F(LightsTest, NativesPassScriptArraysAndIntensity)
{
    MakeMapLights(1, 2);
    ObjectPtr<Light> light = CreateEngineObject<Light>();
    light->mapLight = 0;
    light->dynamicEffectType = Light::DE_STRIPES_HORIZONTAL;
    // At time 0 the two directions give 0.5 and 1, the same values as in the stripes test: the
    // default is 8 stripes, and 2048 is a quarter of one.
    light->dynamicEffect->timer = 0.0f;
    uint16_t directions[4] = { 0, 0, 2048, 0 };
    float scales[2] = { -7.0f, -7.0f };
    struct Case {
        int32_t directionCount;
        int32_t scaleCount;
        bool answered;
    };
    // Two directions need 4 angle values and 2 scales; the first two rows are each one short. They
    // must run before the good row, because that one overwrites the scales they expect to find
    // untouched.
    for (const Case& c : { Case{ 3, 2, false }, { 4, 1, false }, { 4, 2, true } }) {
        TestFrame frame(light.Get());
        frame.Set(1, int32_t(2));
        // An array reference takes two slots, so the arrays sit at 2 and 4 and the result at 6.
        frame.Set(2, ScriptArrayRef{ reinterpret_cast<uint8_t*>(directions), c.directionCount, 0 });
        frame.Set(4, ScriptArrayRef{ reinterpret_cast<uint8_t*>(scales), c.scaleCount, 0 });
        frame.Call("Engine::Light::BakeDynamicScale");
        if (!c.answered) {
            // A refused call leaves the result slot as it was, marker included, rather than
            // writing false.
            EXPECT_EQ(frame.slots[6], TestFrame::kMarker) << c.directionCount << " " << c.scaleCount;
            EXPECT_EQ(scales[0], -7.0f);
            continue;
        }
        EXPECT_EQ(frame.Get<uint8_t>(6), 1);
        EXPECT_NEAR(scales[0], 0.5f, 1e-6f);
        EXPECT_NEAR(scales[1], 1.0f, 1e-6f);
    }

    TestFrame intensity(light.Get());
    intensity.Set(1, 0.25f);
    intensity.Call("Engine::Light::SetDynamicIntensity");
    EXPECT_EQ(light->dynamicIntensity, 0.25f);
    EXPECT_EQ(runtime->map.mapLights[0].brightness, 0.25f);
    // Puts the map out of step with the light on purpose. The intensity itself hasn't changed, so
    // only a real push by UpdateDynamicCells can bring 0.25 back.
    runtime->map.mapLights[0].brightness = 3.0f;
    TestFrame update(light.Get());
    update.Call("Engine::Light::UpdateDynamicCells");
    EXPECT_EQ(runtime->map.mapLights[0].brightness, 0.25f);
}
