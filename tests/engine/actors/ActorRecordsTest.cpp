// The reflected fields of the model, particle effect and navigation agent
// actors: the property view lists them in order with their flags, and a
// package written and read again brings every field and nested record back.
#include "engine/classes/EngineClasses.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/TypeInfo.h"
#include "engine/actors/ParticleEffect.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Engine;
using Geom::Vec3;
using Geom::Vec4;

namespace {

using ActorRecordsTest = EngineClassesFixture;

// "name:flags" of the class's own properties, in order.
std::string Describe(ClassInfo* c)
{
    // Each entry ends with a space, the last one too, so the expected strings below need that
    // trailing space. Flags print as one decimal number, so combined bits appear as their sum:
    // 4097 is 4096 + 1 and 8193 is 8192 + 1.
    std::string text;
    for (int32_t i = 0; i < c->properties.Count(); i++) {
        const PropertyInfo* p = c->properties[i];
        text += std::string(p->name.ToString().CStr()) + ":" + std::to_string(p->flags) + " ";
    }
    return text;
}

// The package's objects written and read back into a new package.
ObjectPtr<Core::Package> RoundTrip(Core::Package* package)
{
    MemoryStream stream;
    // Save and load are checked with EXPECT because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns one. A failure here therefore lets the test go
    // on, and each caller asserts the child count before it touches children[0].
    EXPECT_TRUE(Core::Package::Save(package, &stream, false, false));
    ObjectPtr<Core::Package> loaded(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
    // Reading goes through a second stream built over the bytes and size of the first, so the load
    // sees just what the save produced.
    MemoryStream input(stream.GetData(), int32_t(stream.DataSize()));
    EXPECT_TRUE(Core::Package::Load(loaded.Get(), &input));
    return loaded;
}

ObjectPtr<Core::Package> NewPackage()
{
    return ObjectPtr<Core::Package>(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
}

} // namespace

// The whole string is compared, so adding, removing, renaming, reordering or reflagging a
// reflected field of these classes means updating the text here.
TEST_F(ActorRecordsTest, PropertiesInOrderWithTheirFlags)
{
    EXPECT_EQ(Describe(Model::StaticClass()),
              "actualModelName:0 modelName:4097 modelMaterialOverride:1 modelRenderFlags:1 modelSortPriority:1 "
              "blendInfo:1 animSpeed:0 targetAnimSpeed:0 targetAnimFadeSpeed:0 animAlpha:1 boneTransforms:1 "
              "dynamicLightmapCells:0 ");
    EXPECT_EQ(Describe(ParticleEffect::StaticClass()),
              "oldOrigin:0 oldOriginValid:0 particleEffectName:8193 emitters:0 lightningTargetPoint:0 "
              "lightningTargetEntity:0 lightningTarget:32769 activeParticles:0 maxParticles:0 "
              "precipitationAmbient:0 simulateAlways:1 simulateIfInvisible:1 paused:1 autoDelete:1 ");
    // The navigation record counts as one property, so its inner fields do not show here; the last
    // test checks them one by one.
    EXPECT_EQ(Describe(NavAgent::StaticClass()), "navigation:1 ");
}

TEST_F(ActorRecordsTest, ModelSurvivesAPackageRoundTrip)
{
    ObjectPtr<Core::Package> package = NewPackage();
    // Creating the model through the package makes it the package's child, which is how the loaded
    // side finds it again as the single entry of children.
    auto* model = static_cast<Model*>(package->CreateObject(Name::FromCStr(Model::kClassName), false));
    ASSERT_NE(model, nullptr);
    model->modelName = String::StringFromCStr("crate");
    model->modelMaterialOverride = String::StringFromCStr("metal");
    model->modelRenderFlags = 5;
    model->modelSortPriority = 3;
    model->animAlpha = 12.5;
    // animSpeed is listed with flags 0 above, as is dynamicLightmapCells, and both are still
    // expected back: a zero flag value does not keep a field out of the package.
    model->animSpeed = 0.5f;
    Model::AnimBlendInfo blend;
    blend.animName = Name::FromCStr("walk");
    blend.animWeight = 0.25f;
    blend.localAnimAlpha = 2.0;
    model->blendInfo->Add(blend);
    Model::BoneTransformInfo bone;
    bone.bone = 4;
    // Four values in the last row let the check of y == 2 notice a matrix whose components or rows
    // come back in the wrong place.
    bone.mat.rows[3] = Vec4{ 1, 2, 3, 1 };
    model->boneTransforms->Add(bone);
    model->dynamicLightmapCells.Add(7);
    model->dynamicLightmapCells.Add(9);

    ObjectPtr<Core::Package> loaded = RoundTrip(package.Get());
    ASSERT_EQ(loaded->children.Count(), 1);
    auto* m = static_cast<Model*>(loaded->children[0].Get());
    // The static_cast above does not check the class, so this must pass before any Model field is
    // read.
    ASSERT_TRUE(m->IsA(Model::StaticClass()));
    EXPECT_STREQ(m->modelName.CStr(), "crate");
    EXPECT_STREQ(m->modelMaterialOverride.CStr(), "metal");
    EXPECT_EQ(m->modelRenderFlags, 5u);
    EXPECT_EQ(m->modelSortPriority, 3);
    // Exact comparison works because 12.5, like the other fractions used in these tests, has an
    // exact binary form.
    EXPECT_EQ(m->animAlpha, 12.5);
    EXPECT_EQ(m->animSpeed, 0.5f);
    // The count is asserted first, since indexing an array that came back empty would read past
    // its end.
    ASSERT_EQ(m->blendInfo->Count(), 1);
    EXPECT_EQ((*m->blendInfo)[0].animName, Name::FromCStr("walk"));
    EXPECT_EQ((*m->blendInfo)[0].animWeight, 0.25f);
    EXPECT_EQ((*m->blendInfo)[0].localAnimAlpha, 2.0);
    ASSERT_EQ(m->boneTransforms->Count(), 1);
    EXPECT_EQ((*m->boneTransforms)[0].bone, 4);
    EXPECT_EQ((*m->boneTransforms)[0].mat.rows[3].y, 2.0f);
    ASSERT_EQ(m->dynamicLightmapCells.Count(), 2);
    EXPECT_EQ(m->dynamicLightmapCells[1], 9);
}

TEST_F(ActorRecordsTest, ParticleEffectSurvivesAPackageRoundTrip)
{
    ObjectPtr<Core::Package> package = NewPackage();
    auto* effect =
        static_cast<ParticleEffect*>(package->CreateObject(Name::FromCStr(ParticleEffect::kClassName), false));
    ASSERT_NE(effect, nullptr);
    effect->particleEffectName = String::StringFromCStr("sparks");
    effect->lightningTarget = Name::FromCStr("rod");
    effect->lightningTargetPoint = { 1, 2, 3 };
    effect->simulateAlways = true;
    effect->autoDelete = true;
    effect->maxParticles = 40;
    // Add returns the new element's index, and the reference then edits the emitter in place. No
    // second emitter is added while the reference is in use.
    ParticleEffect::Emitter& emitter = effect->emitters[effect->emitters.Add(ParticleEffect::Emitter())];
    emitter.material = String::StringFromCStr("fx/spark");
    emitter.toDie = -1;
    emitter.trail = 1;
    // Value initialisation zeroes the fields the test leaves unset, so no indeterminate bytes get
    // written to the package.
    ParticleEffect::Particle particle = {};
    particle.position = { 4, 5, 6 };
    particle.life = 0.75f;
    particle.uv1 = { 1, 0.5f };
    // The value fills all 32 bits, so a narrower read or a detour through float would change it.
    particle.randomHash = 0xDEADBEEF;
    emitter.particles.Add(particle);

    ObjectPtr<Core::Package> loaded = RoundTrip(package.Get());
    ASSERT_EQ(loaded->children.Count(), 1);
    auto* e = static_cast<ParticleEffect*>(loaded->children[0].Get());
    ASSERT_TRUE(e->IsA(ParticleEffect::StaticClass()));
    EXPECT_STREQ(e->particleEffectName.CStr(), "sparks");
    EXPECT_EQ(e->lightningTarget, Name::FromCStr("rod"));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(e->lightningTargetPoint, (Vec3{ 1, 2, 3 }));
    EXPECT_TRUE(e->simulateAlways);
    EXPECT_TRUE(e->autoDelete);
    // paused sits between simulateIfInvisible and autoDelete in the property order and is not set
    // here, so a flag read into the wrong neighbour would show up.
    EXPECT_FALSE(e->paused);
    EXPECT_EQ(e->maxParticles, 40);
    ASSERT_EQ(e->emitters.Count(), 1);
    EXPECT_STREQ(e->emitters[0].material.CStr(), "fx/spark");
    EXPECT_EQ(e->emitters[0].toDie, -1.0f);
    EXPECT_EQ(e->emitters[0].trail, 1);
    // Particles are an array inside a record that is itself in an array, so this covers two levels
    // of nesting.
    ASSERT_EQ(e->emitters[0].particles.Count(), 1);
    EXPECT_EQ(e->emitters[0].particles[0].position, (Vec3{ 4, 5, 6 }));
    EXPECT_EQ(e->emitters[0].particles[0].life, 0.75f);
    EXPECT_EQ(e->emitters[0].particles[0].uv1.y, 0.5f);
    EXPECT_EQ(e->emitters[0].particles[0].randomHash, 0xDEADBEEFu);
}

TEST_F(ActorRecordsTest, NavAgentNavigationSurvivesAPackageRoundTrip)
{
    ObjectPtr<Core::Package> package = NewPackage();
    auto* agent = static_cast<NavAgent*>(package->CreateObject(Name::FromCStr(NavAgent::kClassName), false));
    ASSERT_NE(agent, nullptr);
    // The reference points into the agent's own record, so the assignments below change what gets
    // saved.
    NavAgent::Navigation& n = *agent->navigation;
    n.turnSpeed = 90;
    n.goal = { 10, 20, 1 };
    n.path.Add(Vec4{ 1, 2, 3, 0 });
    n.path.Add(Vec4{ 4, 5, 6, 129 });
    // Index 1 is the second of the two path points, so the index and the path agree.
    n.pathIndex = 1;
    n.hullIndex = 2;
    n.navigating = true;
    // The two booleans get opposite values, so swapping them in the package would fail both
    // checks.
    n.autoResetController = false;
    n.goalReachedEvent = Name::FromCStr("arrived");

    ObjectPtr<Core::Package> loaded = RoundTrip(package.Get());
    ASSERT_EQ(loaded->children.Count(), 1);
    auto* a = static_cast<NavAgent*>(loaded->children[0].Get());
    ASSERT_TRUE(a->IsA(NavAgent::StaticClass()));
    const NavAgent::Navigation& m = *a->navigation;
    EXPECT_EQ(m.turnSpeed, 90.0f);
    EXPECT_EQ(m.goal, (Vec3{ 10, 20, 1 }));
    ASSERT_EQ(m.path.Count(), 2);
    // The fourth component is checked because a path point read back as a Vec3 would lose it.
    EXPECT_EQ(m.path[1].w, 129.0f);
    EXPECT_EQ(m.pathIndex, 1);
    EXPECT_EQ(m.hullIndex, 2);
    EXPECT_TRUE(m.navigating);
    EXPECT_FALSE(m.autoResetController);
    EXPECT_EQ(m.goalReachedEvent, Name::FromCStr("arrived"));
}
