// The mover's state machine outside its motion: touch, trigger and use with
// their sounds on channels 0 and 1 (read from the actor's sound slots on a
// sound system without a device) and messages, the stay-open countdown,
// trigger-once, the use check with inventory items, and loading: curve
// keyframes and their angles, fixed keyframes following a moved mover, the
// rotation anchor.
#include "engine/classes/EngineClasses.h"

#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Core/Reflect/Package.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/world/Runtime.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// A physics actor that keeps the text messages it receives.
class MessageUser : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::TestMoverUser";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<MessageUser, &MessageUser::s_classInfo>(registering, PhysActor::kClassName, 0, nullptr);
    }
    void TextMessage(Actor* sender, const String& message, float duration) override
    {
        messages.push_back(message.CStr());
        lastSender = sender;
        lastDuration = duration;
    }
    std::vector<std::string> messages;
    Actor* lastSender = nullptr;
    float lastDuration = 0;
};

class MoverActorTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        MessageUser::RegisterClass(true);
        Audio::Init();
        runtime = Runtime::Create();
        audio = new HighLevelAudio(4);
        runtime->AttachAudio(audio.Get());
    }
    void TearDown() override
    {
        runtime->map.mapPackage = ObjectPtr<Core::Package>();
        Runtime::Destroy();
        audio = nullptr;
        MessageUser::RegisterClass(false);
        EngineClassesFixture::TearDown();
    }

    // The sound last requested on a channel and not started yet; the
    // request is then forgotten.
    static std::string TakeSound(Actor& actor, int32_t channel)
    {
        if (actor.soundSlots == nullptr)
            return "";
        Actor::SoundSlot& slot = actor.soundSlots[channel];
        std::string sound = slot.pendingSound.CStr();
        slot.pendingSound = String();
        return sound;
    }

    static String Text(const char* text) { return String::StringFromCStr(text); }

    // Puts the actor into the loaded level, where tag and name searches look.
    void PlaceInLevel(Actor* actor)
    {
        if (!runtime->map.mapPackage)
            runtime->map.mapPackage = ObjectPtr<Core::Package>(
                static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
        ASSERT_TRUE(runtime->map.mapPackage->AddChild(actor));
    }

    static void Touch(Mover& mover, PhysActor* who)
    {
        PhysActor::BumpInfo info;
        info.who = who;
        mover.Bump(info);
    }

    static void TickFor(Mover& mover, float seconds)
    {
        for (float t = 0; t < seconds; t += 0.1f)
            mover.Tick(0.1f);
    }

    Runtime* runtime = nullptr;
    RefPtr<HighLevelAudio> audio;
};

} // namespace

// A touched door opens, plays its sounds on channel 0, stays open for its
// 5 seconds, closes and then stays closed until touched again.
TEST_F(MoverActorTest, DoorOpensOnTouchStaysOpenAndCloses)
{
    ObjectPtr<Mover> door = CreateEngineObject<Mover>();
    EXPECT_EQ(door->collision->shape, PhysActor::CS_BRUSH);
    EXPECT_EQ(door->movement->type, PhysActor::MT_BRUSH);
    EXPECT_TRUE(door->HasKind(Actor::kKindMover | Actor::kKindBrush));
    door->startOpenSound = Text("open");
    door->endOpenSound = Text("opened");
    door->startCloseSound = Text("close");
    door->endCloseSound = Text("closed");
    door->shaderParamOpen = { 1, 1, 1, 1 };
    ObjectPtr<MessageUser> player = CreateEngineObject<MessageUser>();

    Touch(*door.Get(), player.Get());
    EXPECT_EQ(door->moverState, Mover::MOV_OPENING);
    EXPECT_TRUE(door->triggered);
    EXPECT_EQ(TakeSound(*door.Get(), 0), "open");
    door->SendFinishOpening();
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN);
    EXPECT_EQ(TakeSound(*door.Get(), 0), "opened");
    EXPECT_EQ(door->moverDelay, 5.0f);
    TickFor(*door.Get(), 4.85f);
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN);
    EXPECT_NEAR(door->renderInfo->shaderParam.x, 1.0f, 1e-4f) << "faded to the open state's parameter";
    TickFor(*door.Get(), 0.3f);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSING);
    EXPECT_EQ(TakeSound(*door.Get(), 0), "close");
    door->SendFinishClosing();
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSED);
    EXPECT_EQ(TakeSound(*door.Get(), 0), "closed");
    TickFor(*door.Get(), 20);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSED) << "stayClosedTime -1 keeps it closed";
    Touch(*door.Get(), player.Get());
    EXPECT_EQ(door->moverState, Mover::MOV_OPENING);
}

// Triggering an open mover restarts its countdown; with stayOpenTime below
// 0 it closes; transitions called in the wrong state do nothing.
TEST_F(MoverActorTest, TriggerRestartsTheCountdownOrToggles)
{
    ObjectPtr<Mover> door = CreateEngineObject<Mover>();
    door->StartOpening();
    door->FinishOpening();
    TickFor(*door.Get(), 3);
    door->Trigger(nullptr);
    EXPECT_EQ(door->moverDelay, 5.0f);
    TickFor(*door.Get(), 4.85f);
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN);

    door->StartOpening();
    door->FinishClosing();
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN) << "wrong-state transitions are ignored";
    door->stayOpenTime = -1;
    door->Trigger(nullptr);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSING);
    door->Trigger(nullptr);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSING) << "moving: nothing";
}

// With triggerOnce the second touch, trigger or use does nothing, while
// HandleUse still plays and reports the use result.
TEST_F(MoverActorTest, TriggerOnceIgnoresLaterTouchesButHandleUseStillReports)
{
    ObjectPtr<MessageUser> player = CreateEngineObject<MessageUser>();
    struct Case {
        const char* what;
        void (*second)(Mover&, MessageUser*);
    };
    const Case cases[] = {
        { "touch", [](Mover& m, MessageUser* u) { Touch(m, u); } },
        { "trigger", [](Mover& m, MessageUser* u) { m.Trigger(u); } },
        { "use", [](Mover& m, MessageUser* u) { m.Use(u); } },
    };
    for (const Case& c : cases) {
        ObjectPtr<Mover> door = CreateEngineObject<Mover>();
        door->triggerOnce = true;
        door->stayOpenTime = -1;
        door->useOpenClass = Name::FromCStr(PhysActor::kClassName);
        door->useSound = Text("click");
        door->useMessage = Text("opened");
        door->Trigger(player.Get());
        door->FinishOpening();
        ASSERT_EQ(door->moverState, Mover::MOV_OPEN) << c.what;
        c.second(*door.Get(), player.Get());
        EXPECT_EQ(door->moverState, Mover::MOV_OPEN) << c.what;
        EXPECT_EQ(TakeSound(*door.Get(), 1), "") << c.what;
        player->messages.clear();
        EXPECT_TRUE(door->HandleUse(player.Get())) << c.what;
        EXPECT_EQ(TakeSound(*door.Get(), 1), "click") << c.what;
        EXPECT_EQ(player->messages, std::vector<std::string>{ "opened" }) << c.what;
        EXPECT_EQ(player->lastSender, door.Get());
        EXPECT_EQ(player->lastDuration, 2.0f);
        EXPECT_EQ(door->moverState, Mover::MOV_OPEN) << c.what;
    }
}

// The use check: the user's class, and an item of the needed class in a
// physics actor's inventory; a plain actor needs no item.
TEST_F(MoverActorTest, UseCheckByClassAndInventory)
{
    struct Case {
        const char* what;
        const char* useClass;
        bool needItem;
        bool physicsUser;
        bool carriesItem;
        bool passes;
    };
    const Case cases[] = {
        { "any physics actor", PhysActor::kClassName, false, true, false, true },
        { "wrong class", Mover::kClassName, false, true, false, false },
        { "item missing", PhysActor::kClassName, true, true, false, false },
        { "item carried", PhysActor::kClassName, true, true, true, true },
        { "plain actor, no item needed", Actor::kClassName, true, false, false, true },
    };
    for (const Case& c : cases) {
        ObjectPtr<Mover> door = CreateEngineObject<Mover>();
        door->useOpenClass = Name::FromCStr(c.useClass);
        if (c.needItem)
            door->useNeedInventoryClass = Name::FromCStr(PathNode::kClassName);
        door->useSound = Text("yes");
        door->useFailSound = Text("no");
        door->useMessage = Text("welcome");
        door->useFailMessage = Text("locked");
        ObjectPtr<MessageUser> physicsUser = CreateEngineObject<MessageUser>();
        ObjectPtr<Actor> plainUser = CreateEngineObject<Actor>();
        Actor* user = c.physicsUser ? static_cast<Actor*>(physicsUser.Get()) : plainUser.Get();
        if (c.carriesItem) {
            physicsUser->inventory->Add(ObjectPtr<Core::Object>(CreateEngineObject<Backdrop>().Get()));
            physicsUser->inventory->Add(ObjectPtr<Core::Object>(CreateEngineObject<PathNode>().Get()));
        }
        EXPECT_EQ(door->CanUse(user), c.passes) << c.what;
        EXPECT_EQ(TakeSound(*door.Get(), 1), "") << c.what << ": CanUse is silent";
        door->Use(user);
        EXPECT_EQ(TakeSound(*door.Get(), 1), c.passes ? "yes" : "no") << c.what;
        EXPECT_EQ(door->moverState, c.passes ? Mover::MOV_OPENING : Mover::MOV_CLOSED) << c.what;
        if (c.physicsUser) {
            EXPECT_EQ(physicsUser->messages, std::vector<std::string>{ c.passes ? "welcome" : "locked" }) << c.what;
        }
    }
}

// Loading builds keyframes from the first curve with the tag: a repeated
// point keeps the previous yaw, 170 then -170 becomes 170 then 190, pitch
// follows the rise; a tag naming no curve logs and keeps the own keyframes.
TEST_F(MoverActorTest, CurveKeyframesAndTheirAngles)
{
    ObjectPtr<PathCurve> curve = CreateEngineObject<PathCurve>();
    curve->tag = Name::FromCStr("track");
    PlaceInLevel(curve.Get());
    auto along = [](float degrees, float rise) {
        float r = degrees * 3.14159265f / 180.0f;
        return Vec3{ std::cos(r), std::sin(r), rise };
    };
    Vec3 p0 = { 0, 0, 0 };
    Vec3 p1 = p0 + along(170, 0);
    Vec3 p2 = p1 + along(-170, 1);
    for (const Vec3& p : { p0, p1, p2, p2 })
        curve->curve.Add(p);

    ObjectPtr<Mover> lift = CreateEngineObject<Mover>();
    lift->curveTag = curve->tag;
    lift->curveAngles = Mover::CA_YAW_PITCH;
    lift->Loaded();
    EXPECT_TRUE(lift->curveTag.IsNull());
    ASSERT_EQ(lift->curveKeyframes.Count(), 4);
    const float expectedYaw[] = { 170, 190, 190, 190 };
    const float expectedPitch[] = { 0, 90 - std::acos(1 / std::sqrt(2.0f)) * 57.29578f, 0, 0 };
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(lift->curveKeyframes[i].angles.x, expectedYaw[i], 1e-3f) << i;
        EXPECT_NEAR(lift->curveKeyframes[i].angles.y, expectedPitch[i], 1e-3f) << i;
        EXPECT_EQ(lift->curveKeyframes[i].angles.z, 0.0f) << i;
        EXPECT_EQ(lift->curveKeyframes[i].timeScale, 1.0f) << i;
    }
    EXPECT_EQ(lift->movement->origin, p0) << "placed at the closed end";

    LogLines log;
    ObjectPtr<Mover> lost = CreateEngineObject<Mover>();
    lost->curveTag = Name::FromCStr("nowhere");
    lost->numKeyframes = 1;
    lost->keyframes[0].origin = { 1, 2, 3 };
    lost->Loaded();
    EXPECT_EQ(log.Count("Mover: curve not found: nowhere"), 1);
    EXPECT_EQ(lost->curveKeyframes.Count(), 0);
    EXPECT_EQ(lost->movement->origin, (Vec3{ 1, 2, 3 }));
}

// A mover moved in the editor takes its fixed keyframes along when loaded,
// and an open one is placed at its last keyframe.
TEST_F(MoverActorTest, FixedKeyframesFollowTheMovedMover)
{
    for (Mover::MoverState state : { Mover::MOV_CLOSED, Mover::MOV_OPEN }) {
        ObjectPtr<Mover> door = CreateEngineObject<Mover>();
        door->numKeyframes = 2;
        door->keyframes[1].origin = { 0, 0, 5 };
        door->keyframes[1].angles = { 90, 0, 0 };
        door->moverState = state;
        door->origin = { 10, 0, 0 };
        door->Loaded();
        EXPECT_EQ(door->bakedOrigin, (Vec3{ 10, 0, 0 }));
        EXPECT_EQ(door->keyframes[0].origin, (Vec3{ 10, 0, 0 }));
        EXPECT_EQ(door->keyframes[1].origin, (Vec3{ 10, 0, 5 }));
        bool open = state == Mover::MOV_OPEN;
        EXPECT_EQ(door->movement->origin, (open ? Vec3{ 10, 0, 5 } : Vec3{ 10, 0, 0 }));
        EXPECT_EQ(door->angles, (open ? Vec3{ 90, 0, 0 } : Vec3{ 0, 0, 0 }));
        EXPECT_EQ(door->interpolationAlpha, open ? 1.0f : 0.0f);
        if (!open) {
            // Loading again where it stands changes nothing.
            door->Loaded();
            EXPECT_EQ(door->keyframes[1].origin, (Vec3{ 10, 0, 5 }));
        }
    }
}

// The rotation anchor is found by name once; a missing one is logged.
TEST_F(MoverActorTest, RotationAnchorByName)
{
    ObjectPtr<Actor> target = CreateEngineObject<Actor>();
    target->name = Name::FromCStr("beacon");
    PlaceInLevel(target.Get());
    LogLines log;
    for (const char* anchor : { "beacon", "ghost" }) {
        ObjectPtr<Mover> turret = CreateEngineObject<Mover>();
        turret->editor->anchorMoverOrientation = Name::FromCStr(anchor);
        turret->Loaded();
        EXPECT_EQ(turret->rotationAnchor.Get(), std::string(anchor) == "beacon" ? target.Get() : nullptr);
        EXPECT_TRUE(turret->editor->anchorMoverOrientation.IsNull());
    }
    EXPECT_EQ(log.Count("failed to find rotation anchor ghost"), 1);
    EXPECT_EQ(log.Count("failed to find rotation anchor"), 1);
}
