#include "engine/actors/ActorFrameDriver.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/Runtime.h"
#include "tests/engine/actors/ActorScriptScene.h"

#include <gtest/gtest.h>

using namespace Engine;

namespace {

// Event methods with arguments and results of every kind the forwarders
// pass: none, an object, a string with a Float, a Float, a Geom::Vec3 and a
// Bool result. Each override leaves a trace in `scale` or `velocity`.
constexpr const char* kEventScene =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Geom { struct Vec3 { float x; float y; float z; } }\n"
    "namespace Engine { native class Actor : Core::Object {\n"
    "    native float scale;\n"
    "    native Geom::Vec3 origin;\n"
    "    native Geom::Vec3 velocity;\n"
    "    void Tick(float dt) { }\n"
    "    void TickAsync(float dt) { }\n"
    "    void PostTickAsync(float dt) { }\n"
    "    void Loaded() { }\n"
    "    void FirstTick() { }\n"
    "    void Trigger(Actor instigator) { }\n"
    "    Geom::Vec3 GetEyePos() { return origin; }\n"
    "    float GetEyeZoom() { return 1.0; }\n"
    "    bool GetWantInput() { return false; }\n"
    "    void TextMessage(Actor sender, string message, float duration) { }\n"
    "} }\n"
    "class Eye : Engine::Actor {\n"
    "    override void Tick(float dt) { scale = scale + dt; }\n"
    "    override void TickAsync(float dt) { velocity.x = velocity.x + dt; }\n"
    "    override void PostTickAsync(float dt) { velocity.y = velocity.y + dt; }\n"
    "    override void Loaded() { if ((flags & 0x20000000) != 0) scale = scale + 1000.0; else scale = scale + 2000.0; }\n"
    "    override void FirstTick() { scale = scale + 100.0; }\n"
    "    override void Trigger(Engine::Actor instigator) { if (instigator == this) velocity.z = 7.0; }\n"
    "    override Geom::Vec3 GetEyePos() { Geom::Vec3 v; v.x = 1.0; v.y = 2.0; v.z = 3.0; return v; }\n"
    "    override float GetEyeZoom() { return 2.5; }\n"
    "    override bool GetWantInput() { return true; }\n"
    "    override void TextMessage(Engine::Actor sender, string message, float duration) {\n"
    "        if (message == \"hello\") scale = duration; }\n"
    "}\n";

ObjectPtr<Actor> Create(const char* className)
{
    return ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

} // namespace

// Each forwarder reaches the script override with its arguments in place
// and reads its result back; an actor without the script flag takes the
// native operation.
TEST(ActorFrameDriver, ForwardersPassArgumentsAndResults)
{
    ActorScriptScene scene(kEventScene);
    ASSERT_TRUE(scene.Compiled());
    ASSERT_LT(Actor::GetEventMethod(Actor::kEventTextMessage), 0) << "bound after compiling";
    ObjectPtr<Actor> eye = Create("Eye");
    ASSERT_TRUE(eye && eye->IsScriptBound());

    Geom::Vec3 pos = eye->DispatchGetEyePos();
    EXPECT_EQ(pos.x, 1.0f);
    EXPECT_EQ(pos.y, 2.0f);
    EXPECT_EQ(pos.z, 3.0f);
    EXPECT_EQ(eye->DispatchGetEyeZoom(), 2.5f);
    EXPECT_TRUE(eye->DispatchGetWantInput());

    eye->scale = 0;
    eye->DispatchTextMessage(eye.Get(), String::StringFromCStr("hello"), 4.5f);
    EXPECT_EQ(eye->scale, 4.5f);
    eye->DispatchTrigger(eye.Get());
    EXPECT_EQ(eye->velocity.z, 7.0f);

    eye->scale = 0;
    eye->DispatchLoaded(true);
    eye->DispatchLoaded(false);
    EXPECT_EQ(eye->scale, 3000.0f);
    EXPECT_FALSE(eye->flags & Actor::kFlagLoadedArgument) << "the argument lasts for the call";

    // Events the script class does not declare come back with zero.
    EXPECT_EQ(eye->DispatchGetCameraProxy(), nullptr);

    eye->flags &= ~uint32_t(ObjectFlagScriptInstance);
    eye->origin = { 4, 5, 6 };
    EXPECT_EQ(eye->DispatchGetEyePos().y, 5.0f);
    EXPECT_EQ(eye->DispatchGetEyeZoom(), 1.0f);
    EXPECT_FALSE(eye->DispatchGetWantInput());
    EXPECT_EQ(eye->DispatchGetCameraProxy(), eye.Get());
}

// The frame: FirstTick once before the first Tick, Tick every frame, and the
// asynchronous pair on scheduled actors only, with the scheduled flag
// cleared and the world's list emptied afterwards.
TEST(ActorFrameDriver, FramesRunFirstTickTickAndTheScheduledAsyncPair)
{
    ActorScriptScene scene(kEventScene);
    ASSERT_TRUE(scene.Compiled());
    ASSERT_TRUE(Runtime::Create());
    {
        ObjectPtr<Actor> eye = Create("Eye");
        ASSERT_TRUE(eye);
        eye->scale = 0;
        ActorFrameDriver driver(1);
        driver.Add(eye.Get(), true);
        EXPECT_EQ(eye->scale, 1000.0f) << "Loaded with its argument";
        driver.RunFrame(0.5f);
        driver.RunFrame(0.5f);
        EXPECT_EQ(eye->scale, 1101.0f);
        EXPECT_EQ(eye->velocity.x, 0.0f) << "not scheduled";

        eye->ScheduleAsyncTick();
        driver.RunFrame(0.25f);
        EXPECT_EQ(eye->velocity.x, 0.25f);
        EXPECT_EQ(eye->velocity.y, 0.25f);
        EXPECT_FALSE(eye->flags & Actor::kFlagAsyncTickScheduled);
        EXPECT_EQ(GetRuntime()->asyncTickObjects.Count(), 0);
        driver.RunFrame(0.25f);
        EXPECT_EQ(eye->velocity.x, 0.25f) << "scheduled for one frame only";
        EXPECT_EQ(driver.Frames(), 4);
        EXPECT_TRUE(driver.Remove(eye.Get()));
        EXPECT_FALSE(driver.Remove(eye.Get()));
    }
    Runtime::Destroy();
}
