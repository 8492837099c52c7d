/*
 * Tests MapInfo as a plain object and through its reflection data: defaults, property tables, a
 * save and load round trip, and decal storage. The reflection tests look the class up by name or
 * through StaticClass, so MapInfo must be registered before they run. The decal tests build
 * MapInfo directly and use two stores, a ring of reusable slots filled by AllocDecal and a
 * permanent list filled by AddPermanentDecal. Both stores refer to their materials by index into
 * decalMaterials.
 */
#include "engine/map/MapInfo.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

// Keeps the registration order, so comparing the result with a list catches moved properties as
// well as missing or extra ones. The structure must not be null.
std::vector<std::string> PropertyNames(const StructInfo* structure)
{
    std::vector<std::string> names;
    // The characters are copied into a std::string before the temporary String dies at the end of
    // the statement.
    for (int32_t i = 0; i < structure->GetPropertyCount(); i++)
        names.push_back(structure->GetProperty(i)->name.ToString().CStr());
    return names;
}

// Returns null for an unknown name as well as for a type that has no structure.
const StructInfo* Nested(const char* name)
{
    TypeInfo* type = MapInfo::StaticClass()->FindType(Name::FromCStr(name));
    return type ? type->structure : nullptr;
}

String S(const char* text) { return String::StringFromCStr(text); }

} // namespace

TEST(MapInfo, Defaults)
{
    // Created by name through the registry, so this also shows that the class is registered and
    // can be built without naming its type.
    ObjectPtr<MapInfo> info(static_cast<MapInfo*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::MapInfo"))));
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->playerClass.ToString().CStr(), "PlayerFPS");
    EXPECT_EQ(info->farClip, 4096.0f);
    EXPECT_EQ(info->nearClip, 0.05f);
    EXPECT_EQ(info->maxDecals, 4096);
    EXPECT_EQ(info->numNavHulls, 1);
    EXPECT_EQ(info->permanentDecalsBackdrop, -1);
    // Goes over the whole array although numNavHulls is 1: hulls not in use yet must hold usable
    // defaults too.
    for (const MapInfo::NavAgentHull& hull : info->navHulls) {
        EXPECT_EQ(hull.voxelSize, 0.25f);
        EXPECT_EQ(hull.maxSlope, 45.0f);
        EXPECT_EQ(hull.extraSpaceVoxels, 1);
    }
    // The editor settings live in an object of their own behind a reference, which the constructor
    // has to create.
    ASSERT_NE(info->editor.target, nullptr);
    EXPECT_EQ(info->editor.target->autosaveTimeSeconds, 300.0f);
    EXPECT_EQ(info->editor.target->portalizeParams.coplanarBonus, 8.0f);
    // Index 7 is the last of the 8 overrides, so the default must reach the end of the array.
    EXPECT_EQ(info->lightmapping.splitGroupOverride[7].indirectSamples, -1);
    EXPECT_EQ(info->renderPolyMergeRange, (Geom::Vec3{ 8, 8, 8 }));
    // A fresh decal has a point box at the origin, not the inverted box that ComputeBox leaves for
    // a decal without vertices.
    MapInfo::Decal decal;
    EXPECT_EQ(decal.smi, -1);
    EXPECT_EQ(decal.box.maxv, (Geom::Vec3{ 0, 0, 0 }));
}

TEST(MapInfo, PropertiesInRegistrationOrder)
{
    ClassInfo* c = MapInfo::StaticClass();
    ASSERT_NE(c, nullptr);
    // A registered size that differs from the real one would make objects created through
    // reflection too small or too large.
    EXPECT_EQ(c->size, sizeof(MapInfo));
    std::vector<std::string> expected = {
        "warmupPhysics", "editor", "stats", "csgWorldInit", "mergeFinalCsgPolys", "title", "author", "description",
        "musicFile", "playerClass", "totalKills", "totalSecrets", "timeScale", "targetTimeScale", "timeScaleStep",
        "cameraShakeAmount", "cameraShakeTimer", "nearClip", "farClip", "fogNear", "fogFar", "fogPower", "fogColor",
        "precipitationEffect", "lightmapping", "renderPolyMergeRange", "visLeafReduceFactor", "disablePVS",
        "semisolidsBlockVis", "editorDrawHullIndex", "numNavHulls", "navHulls", "decals", "permanentDecals",
        "decalIndex", "maxDecals", "decalMaterials", "permanentDecalsBackdrop", "numDecalsBeforeLight", "polySeen",
        "precachePoints", "procTexGlobalTime", "procTexGlobalFrame", "insidePoints",
    };
    EXPECT_EQ(PropertyNames(c), expected);
    EXPECT_EQ(PropertyNames(Nested("Engine::MapInfo::EditorVars")),
              (std::vector<std::string>{ "waypointTag", "waypointIndex", "autosaveTimeSeconds", "autoLightHintHeight",
                                         "autoLightHintOffset", "autoLightHintQuality", "autoVisSeedSpacing",
                                         "autoVisSeedHeightSnap", "portalizeParams" }));
    // The type is the reflected spelling, including the ref or Array wrapper and a fixed array's
    // length. Flags are compared as a whole, so one extra bit fails the case.
    struct Case { const char* property; const char* type; int32_t flags; const char* description; };
    const Case cases[] = {
        { "editor", "ref<Engine::MapInfo::EditorVars>", 1, "" },
        { "stats", "Engine::MapInfo::Stats", 0, "" },
        { "csgWorldInit", "Engine::MapInfo::CSGWorldInit", 1, "" },
        { "mergeFinalCsgPolys", "Bool", 1,
          "merge final CSG polys before export\nto be used for final maps as it can be expensive during development" },
        { "musicFile", "String", 0x801, "" },
        { "playerClass", "Name", 0x101, "player class name to spawn when first loading this map" },
        { "precipitationEffect", "String", 0x2001, "" },
        { "fogColor", "Image::Color", 1, "" },
        { "navHulls", "Engine::MapInfo::NavAgentHull[16]", 1, "" },
        { "decals", "Array<Engine::MapInfo::Decal>", 0, "" },
        { "decalMaterials", "Array<String>", 0, "" },
        { "polySeen", "Array<Byte>", 0, "" },
        { "precachePoints", "Array<Engine::MapInfo::PrecachePoint>", 0, "" },
        { "procTexGlobalFrame", "UInt", 0, "" },
    };
    for (const Case& k : cases) {
        const PropertyInfo* property = c->FindProperty(Name::FromCStr(k.property), false);
        // Ends the test on a missing property, since the checks after it dereference the pointer.
        // The streamed name tells which case failed.
        ASSERT_NE(property, nullptr) << k.property;
        EXPECT_STREQ(property->type->name.ToString().CStr(), k.type) << k.property;
        EXPECT_EQ(property->flags, k.flags) << k.property;
        EXPECT_STREQ(property->description.CStr(), k.description) << k.property;
    }
    const TypeInfo* csg = c->FindType(Name::FromCStr("Engine::MapInfo::CSGWorldInit"));
    ASSERT_NE(csg, nullptr);
    EXPECT_EQ(csg->size, 4u);
    // An ASSERT, because the next line reads items[2].
    ASSERT_EQ(csg->items.count, 3);
    EXPECT_STREQ(csg->items[2].name.ToString().CStr(), "CSG_WORLD_HOLLOW_REMOVE_OUTSIDE");
    const StructInfo* lightmapping = Nested("Engine::MapInfo::Lightmapping");
    ASSERT_NE(lightmapping, nullptr);
    EXPECT_STREQ(lightmapping->FindProperty(Name::FromCStr("splitGroupOverride"), false)->type->name.ToString().CStr(),
                 "Engine::MapInfo::LightmapQuality[8]");
}

// A map information object saved through reflection and loaded again keeps
// its settings, the editor settings behind their reference included.
TEST(MapInfo, SavesAndLoadsThroughReflection)
{
    ObjectPtr<MapInfo> info(static_cast<MapInfo*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::MapInfo"))));
    // The values sit in different kinds of storage: a plain string, an object behind a reference,
    // one element of a fixed array and one of a growing array.
    info->title = S("Dam");
    info->editor.target->autoLightHintQuality = -3;
    info->navHulls[4].agentRadius = 1.5f;
    info->AddPermanentDecal(S("blood"), 1)->vertexCount = 3;
    MemoryStream stream;
    SerializeContext writer;
    stream.serializeContext = &writer;
    ASSERT_TRUE(ClassInfo::SaveInstance(MapInfo::StaticClass(), info.Get(), &stream, nullptr));
    // Saving leaves the position at the end of the data, so the load has to go back to the start.
    stream.Rewind();
    // The reader gets a context of its own, so nothing the writer recorded can help the load.
    SerializeContext reader;
    stream.serializeContext = &reader;
    // Starts null; LoadInstance creates the object and hands it back through this pointer.
    Core::Object* loaded = nullptr;
    ASSERT_TRUE(ClassInfo::LoadInstance(loaded, &stream, false));
    ObjectPtr<MapInfo> copy(static_cast<MapInfo*>(loaded));
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->title.CStr(), "Dam");
    EXPECT_EQ(copy->editor.target->autoLightHintQuality, -3);
    EXPECT_EQ(copy->navHulls[4].agentRadius, 1.5f);
    ASSERT_EQ(copy->permanentDecals.count, 1);
    EXPECT_EQ(copy->permanentDecals[0].vertexCount, 3);
    // A decal stores only an index into this table, so the names must survive together with the
    // decals.
    EXPECT_STREQ(copy->decalMaterials[0].CStr(), "blood");
}

TEST(MapInfo, AllocDecalWalksTheRing)
{
    MapInfo info;
    info.maxDecals = 2;
    MapInfo::Decal* first = info.AllocDecal(S("scorch"), 0);
    ASSERT_NE(first, nullptr);
    // Written before the next AllocDecal, because that call grows the array and could move its
    // entries.
    first->vertexCount = 3;
    first->lifetime = 5;  // still alive, but reusable
    ASSERT_NE(info.AllocDecal(S("scorch"), 0), nullptr);
    EXPECT_EQ(info.decals.count, 2);
    // Two slots are taken, so the third call wraps round to slot 0 and reuses it.
    MapInfo::Decal* third = info.AllocDecal(S("bullet"), 0);
    EXPECT_EQ(third, &info.decals[0]);
    // "scorch" was stored once for both earlier calls, which makes "bullet" the second name, index
    // 1.
    EXPECT_EQ(info.decals[0].mi, 1);
    EXPECT_EQ(info.decalMaterials.count, 2);

    // Without slots nothing changes.
    MapInfo none;
    none.maxDecals = 0;
    EXPECT_EQ(none.AllocDecal(S("scorch"), 0), nullptr);
    // The call has to give up before it adds the material name, or a map without decals would
    // still collect names.
    EXPECT_EQ(none.decalMaterials.count, 0);

    // Every slot holds a decal that must stay: one pass, then null.
    MapInfo full;
    full.maxDecals = 3;
    // These decals have vertices but keep the default lifetime, unlike the reusable one above with
    // lifetime 5.
    for (int32_t i = 0; i < 3; i++)
        full.AllocDecal(S("stain"), 0)->vertexCount = 4;
    EXPECT_EQ(full.AllocDecal(S("stain"), 0), nullptr);

    // A saved or scripted index outside the ring starts over at slot 0
    // instead of growing the ring.
    for (int32_t index : { -7, 3, 1 << 30 }) {
        // With 3 slots, -7 lies below the ring, 3 is one past the last slot and 1 << 30 is far
        // beyond it. Each call must use slot 0 and step decalIndex to 1.
        MapInfo odd;
        odd.maxDecals = 3;
        odd.decalIndex = index;
        MapInfo::Decal* slot = odd.AllocDecal(S("stain"), 0);
        EXPECT_EQ(slot, odd.decals.data) << index;
        EXPECT_EQ(odd.decals.count, 1) << index;
        EXPECT_EQ(odd.decalIndex, 1) << index;
    }
}

TEST(MapInfo, DecalsBeforeLight)
{
    MapInfo info;
    info.AddPermanentDecal(S("a"), 1);
    info.AddPermanentDecal(S("a"), 1);
    info.AddPermanentDecal(S("b"), 0);
    // The second argument decides whether a decal is counted here: 1 + 1 + 0 = 2.
    EXPECT_EQ(info.numDecalsBeforeLight, 2);
    EXPECT_EQ(info.permanentDecals.count, 3);
    EXPECT_EQ(info.permanentDecals[2].mi, 1);
    // The same two calls made through the ring give 1 instead of 2, so the two methods do not keep
    // this number in the same way.
    MapInfo ring;
    ring.AllocDecal(S("a"), 1);
    ring.AllocDecal(S("a"), 1);
    EXPECT_EQ(ring.numDecalsBeforeLight, 1);
}

TEST(MapInfo, ComputeBoxUsesTheUsedVerticesOnly)
{
    MapInfo::Decal decal;
    // Coordinates grow with the index, so the box shows which vertices went in: the largest x is
    // the index of the last one used.
    for (int32_t i = 0; i < MapInfo::kDecalVertices; i++)
        decal.vertex[i].pos = { float(i), float(-i), float(2 * i) };
    struct Case { int32_t count; float maxX; };
    // A count of 3 takes vertices 0 to 2, so x ends at 2 and y starts at -2. A count of 50 is cut
    // to the 10 vertices that exist and gives the same box as 10.
    for (const Case& c : { Case{ 1, 0 }, { 3, 2 }, { 10, 9 }, { 50, 9 } }) {
        decal.vertexCount = c.count;
        decal.ComputeBox();
        EXPECT_EQ(decal.box.minv.x, 0) << c.count;
        EXPECT_EQ(decal.box.maxv.x, c.maxX) << c.count;
        EXPECT_EQ(decal.box.minv.y, -c.maxX) << c.count;
    }
    // Without vertices the box stays inverted, minimum above maximum, which marks it as empty. A
    // negative count is treated like 0.
    for (int32_t count : { 0, -4 }) {
        decal.vertexCount = count;
        decal.ComputeBox();
        EXPECT_EQ(decal.box.minv.x, 1e37f) << count;
        EXPECT_EQ(decal.box.maxv.x, -1e37f) << count;
    }
}
