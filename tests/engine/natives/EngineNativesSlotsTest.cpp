// The engine class natives on hand-built frames: where arguments are read
// and results written, what a narrow result leaves alone, reference counts
// of strong results, the inline natives' arithmetic, forwarders reaching a
// subclass's override, and null objects.
#include "engine/classes/EngineClasses.h"

#include "engine/classes/EngineNatives.h"
#include "engine/natives/EngineNativesFrame.h"
#include "engine/map/MapInfo.h"
#include "engine/world/Runtime.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/natives/NativeTestFrame.h"
#include "tests/engine/nav/NavTestMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Engine;
using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// An actor whose eye and tick are its own, to see forwarders reach it.
class EyeActor : public PhysActor {
public:
    static constexpr const char* kClassName = "Test::EyeActor";
    float GetEyeZoom() override { return 2.5f; }
    void Tick(float dt) override { ticked += dt; }
    void Jump(float speed) override { jumped = speed; }
    void Bump(const BumpInfo& info) override { bumpedBy = info.who.Get(); }
    float ticked = 0;
    float jumped = 0;
    PhysActor* bumpedBy = nullptr;
};

class NativeSlots : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        eyeClass = ClassInfo::Make<EyeActor>(PhysActor::kClassName, 0);
        ASSERT_TRUE(ClassRegistry::AddClass(eyeClass));
    }
    void TearDown() override
    {
        if (Runtime* runtime = GetRuntime())
            runtime->map.mapInfo = nullptr;
        Runtime::Destroy();
        delete eyeClass;
        EngineClassesFixture::TearDown();
    }
    ClassInfo* eyeClass = nullptr;
};

} // namespace

TEST_F(NativeSlots, ResultsFollowTheArgumentsAndNarrowResultsKeepTheirHighBytes)
{
    ObjectPtr<EyeActor> actor(static_cast<EyeActor*>(ClassRegistry::CreateObject(Name::FromCStr("Test::EyeActor"))));
    ASSERT_TRUE(actor);

    // A method without arguments: its result in slot 1, slot 0 (the saved
    // this) untouched, and the upper half of the result slot kept.
    TestFrame zoom(actor.Get());
    zoom.Call("Engine::Actor::GetEyeZoom");
    EXPECT_EQ(zoom.slots[0], TestFrame::kMarker);
    EXPECT_EQ(zoom.Get<float>(1), 2.5f) << "the override is what the forwarder calls";
    EXPECT_EQ(zoom.slots[1] >> 32, TestFrame::kMarker >> 32);
    EXPECT_EQ(zoom.slots[2], TestFrame::kMarker);

    // A bool changes one byte only.
    actor->sleeping = true;
    TestFrame sleeping(actor.Get());
    sleeping.Call("Engine::PhysActor::IsSleeping");
    EXPECT_EQ(sleeping.slots[1], (TestFrame::kMarker & ~0xFFull) | 1);

    // A static native without arguments writes slot 0.
    MapInfo* info = static_cast<MapInfo*>(ClassRegistry::CreateObject(Name::FromCStr(MapInfo::kClassName)));
    ObjectPtr<MapInfo> holdInfo(info);
    ASSERT_TRUE(Runtime::Create());
    GetRuntime()->map.mapInfo = info;
    TestFrame mapInfo(nullptr);
    mapInfo.Call("Engine::Actor::GetMapInfo");
    EXPECT_EQ(mapInfo.Get<MapInfo*>(0), info);
    EXPECT_EQ(mapInfo.slots[1], TestFrame::kMarker);

    // Forwarders with arguments from slot 1.
    TestFrame tick(actor.Get());
    tick.Set(1, 0.25f);
    tick.Call("Engine::Actor::Tick");
    TestFrame jump(actor.Get());
    jump.Set(1, 7.0f);
    jump.Call("Engine::PhysActor::Jump");
    // Bump's argument is its BumpInfo record, by reference.
    PhysActor::BumpInfo bumpInfo;
    bumpInfo.who = actor.Get();
    TestFrame bump(actor.Get());
    bump.Set<void*>(1, &bumpInfo);
    bump.Call("Engine::Mover::Bump");
    EXPECT_EQ(actor->ticked, 0.25f);
    EXPECT_EQ(actor->jumped, 7.0f);
    EXPECT_EQ(actor->bumpedBy, actor.Get());
}

TEST_F(NativeSlots, StrongResultsMoveReferenceCounts)
{
    ObjectPtr<Game> game = CreateEngineObject<Game>();
    ObjectPtr<Render2D> canvas = CreateEngineObject<Render2D>();
    ObjectPtr<Render2D> other = CreateEngineObject<Render2D>();
    ASSERT_TRUE(game && canvas && other);
    game->canvas = canvas;
    int32_t canvasCount = canvas->strongCount;
    int32_t otherCount = other->strongCount;

    // The slot already holds the canvas: nothing changes.
    TestFrame same(game.Get());
    same.Set<Core::Object*>(1, canvas.Get());
    canvas->AddRef();  // the slot's reference
    same.Call("Engine::Game::GetCanvas");
    EXPECT_EQ(same.Get<Core::Object*>(1), canvas.Get());
    EXPECT_EQ(canvas->strongCount, canvasCount + 1);

    // The slot holds another object: it loses one, the canvas gains one.
    TestFrame replaced(game.Get());
    replaced.Set<Core::Object*>(1, other.Get());
    other->AddRef();
    replaced.Call("Engine::Game::GetCanvas");
    EXPECT_EQ(replaced.Get<Core::Object*>(1), canvas.Get());
    EXPECT_EQ(other->strongCount, otherCount);
    EXPECT_EQ(canvas->strongCount, canvasCount + 2);
    canvas->Release();
    canvas->Release();
}

TEST_F(NativeSlots, InlineNativesComputeAsWritten)
{
    MapInfo* info = static_cast<MapInfo*>(ClassRegistry::CreateObject(Name::FromCStr(MapInfo::kClassName)));
    ObjectPtr<MapInfo> holdInfo(info);
    ASSERT_TRUE(Runtime::Create());
    GetRuntime()->map.mapInfo = info;
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();

    struct TimeScaleCase {
        float timeScale, scale, fadeTime;
        float target, after, step;
    } timeCases[] = {
        { 1.0f, 2.0f, 0.0f, 1.0f, 1.0f, 0.0f },
        { 1.0f, 0.5f, 2.0f, 0.5f, 1.0f, 0.25f },
        { 0.3f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const TimeScaleCase& c : timeCases) {
        info->timeScale = c.timeScale;
        TestFrame frame(actor.Get());
        frame.Set(1, c.scale);
        frame.Set(2, c.fadeTime);
        frame.Call("Engine::Actor::SetTimeScale");
        EXPECT_EQ(info->targetTimeScale, c.target) << c.scale;
        EXPECT_EQ(info->timeScale, c.after) << c.scale;
        EXPECT_FLOAT_EQ(info->timeScaleStep, c.step) << c.scale;
    }

    info->cameraShakeAmount = 2.0f;
    info->cameraShakeTimer = 0.5f;
    TestFrame shake(actor.Get());
    shake.Set(1, 1.0f);
    shake.Set(2, 3.0f);
    shake.Call("Engine::Actor::ShakeCamera");
    EXPECT_EQ(info->cameraShakeAmount, 2.0f);
    EXPECT_EQ(info->cameraShakeTimer, 3.0f);

    // The same pair twice is stored once; a pair differing in one angle is new.
    Vec3 origin{ 1, 2, 3 }, angles{ 0, 90, 0 }, turned{ 0, 90, 1 };
    for (Vec3* second : { &angles, &angles, &turned }) {
        TestFrame point(info);
        point.Set<void*>(1, &origin);
        point.Set<void*>(2, second);
        point.Call("Engine::MapInfo::AddPrecachePoint");
    }
    EXPECT_EQ(info->precachePoints.Count(), 2);

    ObjectPtr<Render2D> canvas = CreateEngineObject<Render2D>();
    TestFrame uv(canvas.Get());
    uv.Set(1, Vec2{ 1.5f, -0.2f });
    uv.Call("Engine::Render2D::SetUV2");
    EXPECT_EQ(canvas->states[canvas->stateIndex].uv2[0], 65535);
    EXPECT_EQ(canvas->states[canvas->stateIndex].uv2[1], 0);

    ObjectPtr<NavAgent> agent = CreateEngineObject<NavAgent>();
    agent->navigation->stuckTime = 4.0f;
    TestFrame navigate(agent.Get());
    navigate.Set(1, Vec3{ 5, 6, 7 });
    navigate.Call("Engine::NavAgent::NavigateTo");
    EXPECT_EQ(agent->navigation->goal, (Vec3{ 5, 6, 7 }));
    EXPECT_TRUE(agent->navigation->dirtyFlag);
    EXPECT_EQ(agent->navigation->stuckTime, 0.0f);

    ObjectPtr<Model> model = CreateEngineObject<Model>();
    TestFrame bone(model.Get());
    bone.Call("Engine::Model::FindBoneIndex");
    EXPECT_EQ(bone.Get<int32_t>(2), -1) << "a model without a skeleton has no bones";
}

TEST_F(NativeSlots, ImpulsesWakeOnlyWhenTheyPush)
{
    ObjectPtr<PhysActor> actor = CreateEngineObject<PhysActor>();
    actor->sleeping = true;
    Vec3 zero{ 0, 0, 0 };
    TestFrame none(actor.Get());
    none.Set<void*>(1, &zero);
    none.Set(2, int32_t(-1));
    none.Call("Engine::PhysActor::ApplyImpulse");
    EXPECT_TRUE(actor->sleeping) << "a zero impulse leaves the actor asleep";

    Vec3 push{ 1, 2, 3 };
    TestFrame pushed(actor.Get());
    pushed.Set<void*>(1, &push);
    pushed.Set(2, int32_t(-1));
    pushed.Call("Engine::PhysActor::ApplyImpulse");
    EXPECT_FALSE(actor->sleeping);
    EXPECT_EQ(actor->velocity, push);

    // A rigid-body particle takes 1/55 of the impulse; a pinned one none.
    actor->collision->shape = PhysActor::CS_RIGID_PARTICLE;
    actor->rigid->points.Resize(2);
    actor->rigid->points[1].flags = PhysActor::RigidPoint::kFixed;
    Vec3 big{ 55, 0, 0 };
    for (int32_t particle : { 0, 1 }) {
        TestFrame frame(actor.Get());
        frame.Set<void*>(1, &big);
        frame.Set(2, particle);
        frame.Call("Engine::PhysActor::ApplyImpulse");
    }
    Vec3 step0 = actor->rigid->points[0].pos - actor->rigid->points[0].prev;
    Vec3 step1 = actor->rigid->points[1].pos - actor->rigid->points[1].prev;
    EXPECT_NEAR(step0.x, 1.0f, 1e-5f);
    EXPECT_EQ(step1.x, 0.0f);
    EXPECT_EQ(actor->velocity, push) << "particle impulses leave the body's velocity";
}

// The random-goal natives on a 10 x 10 floor: the centre's two slots come
// before radius and flag, and the point lands after them, on the mesh
// (route height: half the agent height of 2 above it) and within the
// radius of its centre.
TEST_F(NativeSlots, RandomGoalsReadTheirCentreAndRadius)
{
    ASSERT_NE(Runtime::Create(), nullptr);
    Runtime* runtime = GetRuntime();
    NavTest::MeshBuilder floor;
    floor.Grid(0, 0, 0, 10, 10, [](int32_t, int32_t) { return true; });
    runtime->map.navMeshes.Add(floor.Build());
    runtime->nav.AttachMap(&runtime->map);
    ObjectPtr<NavAgent> agent = CreateEngineObject<NavAgent>();
    agent->movement->origin = { 2, 2, 1 };
    // A draw that misses the circle sixteen times falls back to the nearest
    // miss; a known sequence keeps the draws the same on every run.
    SeedThreadRandom(12345, 67890);
    for (int32_t draw = 0; draw < 20; draw++) {
        TestFrame around(agent.Get());
        around.Set(1, Vec3{ 7, 7, 1 });
        around.Set(3, 1.5f);
        around.Set(4, true);
        around.Call("Engine::NavAgent::PickRandomGoalAround");
        Vec3 p = around.Get<Vec3>(5);
        EXPECT_LE((p - Vec3{ 7, 7, 1 }).Length(), 1.5f + 1e-4f) << draw;
        EXPECT_NEAR(p.z, 1.0f, 1e-5f);
        EXPECT_EQ(around.slots[6] >> 32, TestFrame::kMarker >> 32) << "a vec3 result leaves its last four bytes";

        TestFrame own(agent.Get());
        own.Set(1, 1.0f);
        own.Set(2, true);
        own.Call("Engine::NavAgent::PickRandomGoal");
        Vec3 q = own.Get<Vec3>(3);
        EXPECT_LE((q - Vec3{ 2, 2, 1 }).Length(), 1.0f + 1e-4f) << "around the movement origin";
    }
    // A hull past the mesh list picks nothing.
    agent->navigation->hullIndex = 1;
    TestFrame none(agent.Get());
    none.Set(1, 1.0f);
    none.Set(2, false);
    none.Call("Engine::NavAgent::PickRandomGoal");
    EXPECT_EQ(none.Get<Vec3>(3), Vec3(0, 0, 0));
    agent = ObjectPtr<NavAgent>();
    Runtime::Destroy();
}

// Generated code does not check `this` before a method native: a null
// object must leave every slot as it was instead of crashing the host.
TEST_F(NativeSlots, MethodNativesOnANullObjectDoNothing)
{
    const char* natives[] = {
        "Engine::Actor::GetEyeZoom", "Engine::Actor::Tick", "Engine::Actor::FadeVarActive",
        "Engine::Actor::GetVarVec4", "Engine::Actor::SetTimeScale", "Engine::Actor::Raycast",
        "Engine::PhysActor::ApplyImpulse", "Engine::PhysActor::IsSleeping", "Engine::Model::FindBoneIndex",
        "Engine::Render2D::SetUV2", "Engine::Game::GetCanvas", "Engine::MapInfo::AddPrecachePoint",
        "Core::Object::Attach", "Engine::NavAgent::NavigateTo", "Engine::Actor::FindActorByName",
        "Engine::NavAgent::PickRandomGoal", "Engine::NavAgent::PickRandomGoalAround",
    };
    for (const char* name : natives) {
        TestFrame frame(nullptr);
        frame.Call(name);
        for (uint64_t slot : frame.slots)
            EXPECT_EQ(slot, TestFrame::kMarker) << name;
    }
}

TEST_F(NativeSlots, EveryClassNativeIsRegisteredWithItsClass)
{
    // A few names from each class table; the registration hands each class
    // its own natives and no other class's.
    for (const char* name : { "Core::Object::Delete", "Core::Package::CreateObject", "Engine::Actor::Timer",
                              "Engine::ZoneInfo::OnExit", "Engine::Light::BakeDynamicScale",
                              "Engine::Mover::ToggleOpening", "Engine::Brush::BlockNavArea",
                              "Engine::Model::RaycastBoneName", "Engine::NavAgent::IsNavigating",
                              "Engine::Render2D::SetMaterialTextureRenderTarget", "Engine::Game::GetConsoleCommands",
                              "Engine::RenderTexture2D::SetData", "Engine::Render3D::DrawIndexed" })
        EXPECT_NE(FindNative(name), nullptr) << name;
    const EngineNative* natives = nullptr;
    int32_t count = GetClassNatives("Engine::Actor", &natives);
    EXPECT_GT(count, 60);
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(strncmp(natives[i].name, "Engine::Actor::", 15), 0) << natives[i].name;
    EXPECT_EQ(GetClassNatives("Engine::Backdrop", &natives), 0);
}

TEST_F(NativeSlots, UnknownConfigurationVariablesChangeNothing)
{
    TestFrame text(nullptr);
    String* name = new (&text.slots[0]) String(String::StringFromCStr("no_such_variable_anywhere"));
    String* result = new (&text.slots[1]) String(String::StringFromCStr("kept"));
    text.Call("GetCVarString");
    EXPECT_STREQ(result->CStr(), "kept");
    text.Call("ResetCVar");
    TestFrame number(nullptr);
    String* numberName = new (&number.slots[0]) String(String::StringFromCStr("no_such_variable_anywhere"));
    number.Call("GetCVarInt");
    EXPECT_EQ(number.Get<int32_t>(1), 0);
    EXPECT_EQ(number.slots[1] >> 32, TestFrame::kMarker >> 32);
    number.Set(1, int32_t(5));
    number.Call("SetCVarInt");
    EXPECT_EQ(number.Get<int32_t>(2), 0);
    name->~String();
    result->~String();
    numberName->~String();
}

// The placement natives give what the actor's own operations give, with
// the argument after `this` and the result after the arguments.
TEST_F(NativeSlots, PlacementNativesReturnTheActorsOwnResults)
{
    ObjectPtr<Actor> actor(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(Actor::kClassName))));
    ASSERT_TRUE(actor);
    actor->origin = { 3, -2, 5 };
    actor->angles = { 30, 20, -10 };
    actor->scale = 2;
    actor->UpdateRenderTransform();
    Vec3 v = { 1, 2, 3 };

    struct Conversion {
        const char* name;
        Vec3 (Actor::*direct)(const Vec3&) const;
    };
    for (const Conversion& c : { Conversion{ "Engine::Actor::WorldToLocal", &Actor::WorldToLocal },
                                 Conversion{ "Engine::Actor::WorldToLocalVector", &Actor::WorldToLocalVector },
                                 Conversion{ "Engine::Actor::LocalToWorld", &Actor::LocalToWorld },
                                 Conversion{ "Engine::Actor::LocalToWorldVector", &Actor::LocalToWorldVector } }) {
        TestFrame f(actor.Get());
        f.Set(1, v);
        f.Call(c.name);
        EXPECT_EQ(f.Get<Vec3>(3), (actor.Get()->*c.direct)(v)) << c.name;
        EXPECT_EQ(f.slots[4] >> 32, TestFrame::kMarker >> 32) << c.name;
    }
    struct Axis {
        const char* name;
        Vec3 (Actor::*direct)(bool) const;
    };
    for (const Axis& a : { Axis{ "Engine::Actor::GetForwardVector", &Actor::GetForwardVector },
                           Axis{ "Engine::Actor::GetLeftVector", &Actor::GetLeftVector },
                           Axis{ "Engine::Actor::GetUpVector", &Actor::GetUpVector } })
        for (bool flat : { false, true }) {
            TestFrame f(actor.Get());
            f.Set(1, flat);
            f.Call(a.name);
            EXPECT_EQ(f.Get<Vec3>(2), (actor.Get()->*a.direct)(flat)) << a.name << " flat " << flat;
        }

    TestFrame get(actor.Get());
    get.Call("Engine::Actor::GetLocalOrientationMat3");
    Geom::Mat3 rotation = get.Get<Geom::Mat3>(1);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(rotation.rows[r], actor->GetLocalOrientationMat3().rows[r]) << r;
    get.Call("Engine::Actor::GetLocalOrientationQuat");
    Geom::Quat q = get.Get<Geom::Quat>(1);
    Geom::Quat want = actor->GetLocalOrientationQuat();
    EXPECT_EQ(Geom::Vec4(q.x, q.y, q.z, q.w), Geom::Vec4(want.x, want.y, want.z, want.w));

    // Setting the orientation through the natives matches setting it on a
    // twin directly.
    ObjectPtr<Actor> twin(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(Actor::kClassName))));
    Geom::Mat3 turn = Geom::Mat3::FromYawPitchRoll(-60, 10, 5);
    TestFrame set(actor.Get());
    set.Set(1, static_cast<const void*>(&turn));
    set.Call("Engine::Actor::SetLocalOrientationMat3");
    twin->SetLocalOrientationMat3(turn);
    EXPECT_EQ(actor->angles, twin->angles);
    Geom::Quat spin = Geom::Quat::FromAxisAngle(40, { 0, 0, 1 });
    set.Set(1, static_cast<const void*>(&spin));
    set.Call("Engine::Actor::SetLocalOrientationQuat");
    twin->SetLocalOrientationQuat(spin);
    EXPECT_EQ(actor->angles, twin->angles);

    // Without a sound system every slot reports position 1 and the out
    // argument is left alone.
    float out = 7;
    TestFrame sound(actor.Get());
    sound.Set(1, int32_t(2));
    sound.Set(2, static_cast<void*>(&out));
    sound.Call("Engine::Actor::GetSoundPlaybackPosition");
    EXPECT_EQ(sound.Get<float>(3), 1.0f);
    EXPECT_EQ(out, 7.0f);
}
