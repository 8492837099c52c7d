// The mover: a map brush that moves between a closed and an open pose along
// keyframes or a curve's points. This file holds its reflected fields, the
// four-state machine with its sounds, events and shader parameter, the use
// check, loading and the per-frame tick; the motion itself is in
// engine/actors/MoverMove.cpp. Everything here runs on the main thread.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

// Drives a brush through four states: closed, opening, open and closing. Trigger, Bump, Use,
// damage or an expired delay in Tick starts a move from one of the two resting states, and
// SendFinishOpening and SendFinishClosing end it, through a script method when one is bound.
// moverDelay is shared by the start delay and both resting times, and a negative resting time
// means waiting for a trigger. Loaded prepares the path first, because the placement, navigation
// and portal steps after it read the resulting pose.
REFLECT_TYPE_NAME(Engine::Mover::MoverState, "Engine::Mover::MoverState")
REFLECT_TYPE_NAME(Engine::Mover::BlockAction, "Engine::Mover::BlockAction")
REFLECT_TYPE_NAME(Engine::Mover::CurveAngles, "Engine::Mover::CurveAngles")
REFLECT_TYPE_NAME(Engine::Mover::Keyframe, "Engine::Mover::Keyframe")

namespace Engine {

using Geom::Vec3;

namespace {

// Set on movers and on brushes whose zone volume follows them.
constexpr uint32_t kFlagMovingBrush = 0x2000000;
constexpr int32_t kMoveSoundChannel = 0;
constexpr int32_t kUseSoundChannel = 1;
constexpr float kUseMessageTime = 2.0f;
// The squared distance within which the simulated origin counts as the
// placed one.
constexpr float kAtRestSquared = 1.0000001e-6f;
constexpr float kRadToDeg = 57.29578f;

// Zero means that no script method was found, in which case the native functions run. The values
// are shared by all movers.
int32_t s_finishOpeningMethod = 0;
int32_t s_finishClosingMethod = 0;

void PlayOn(Actor& actor, const String& sound, int32_t channel)
{
    if (!sound.IsEmpty())
        actor.PlaySound(sound, channel, 1.0f, 1.0f);
}

// DescribeType runs this first, so the types are known before any field uses them. The strings
// match the REFLECT_TYPE_NAME lines above.
void DescribeMoverTypes(ClassInfo* c)
{
    c->AddBasicType("Engine::Mover::MoverState", TypeEnum, 4, 4, 0)
        ->AddEnumValue("MOV_CLOSED", 0)
        ->AddEnumValue("MOV_OPEN", 1)
        ->AddEnumValue("MOV_OPENING", 2)
        ->AddEnumValue("MOV_CLOSING", 3);
    c->AddBasicType("Engine::Mover::BlockAction", TypeEnum, 4, 4, 0)
        ->AddEnumValue("BA_RESET", 0)
        ->AddEnumValue("BA_WAIT", 1)
        ->AddEnumValue("BA_CRUSH_RESET", 2)
        ->AddEnumValue("BA_CRUSH", 3);
    c->AddBasicType("Engine::Mover::CurveAngles", TypeEnum, 4, 4, 0)
        ->AddEnumValue("CA_NONE", 0)
        ->AddEnumValue("CA_YAW", 1)
        ->AddEnumValue("CA_YAW_PITCH", 2)
        ->AddEnumValue("CA_YAW_PITCH_ROLL", 3);
    using K = Mover::Keyframe;
    StructInfo* s = new StructInfo(Name::FromCStr("Engine::Mover::Keyframe"), nullptr, sizeof(K), alignof(K), c);
    K k;
    AddProperty(s, &k, &k.origin, "origin", PropEditable);
    AddProperty(s, &k, &k.angles, "angles", PropEditable);
    AddProperty(s, &k, &k.timeScale, "timeScale", PropEditable, "relative time scale, -1 to teleport to next keyframe");
    c->AddType(TypeInfo::FromStruct(s, s->name, TypeStruct, 0));
}

// Keeps each angle within 180 degrees of the previous keyframe's.
void MakeAnglesContinuous(Array<Mover::Keyframe>& path)
{
    for (int32_t i = 1; i < path.Count(); i++) {
        for (int32_t axis = 0; axis < 3; axis++) {
            float before = path[i - 1].angles[axis];
            float& value = path[i].angles[axis];
            // Works forward, so each keyframe is compared with a predecessor already adjusted.
            // After 170, an angle of -170 becomes 190. After -170, an angle of 170 stays 170 in
            // the first step and becomes -190 in the second. Both end 20 degrees away instead of
            // 340, so interpolation takes the short way round.
            if (std::fabs(value - before) > 180.0f) {
                value = std::fmod(value + 360.0f, 360.0f);
                if (std::fabs(value - before) > 180.0f)
                    value -= 360.0f;
            }
        }
    }
}

// Keyframes at the curve's points, turned along its direction as asked.
void BuildCurveKeyframes(const PathCurve& curve, Mover::CurveAngles mode, Array<Mover::Keyframe>& path)
{
    // The array is rebuilt from nothing, so building again does not append to older keyframes.
    path.Clear();
    for (const Vec3& point : curve.curve) {
        Mover::Keyframe k;
        k.origin = point;
        path.Add(k);
    }
    if (mode == Mover::CA_NONE)
        return;
    int32_t n = path.Count();
    for (int32_t i = 0; i < n; i++) {
        // Each point looks at the next one. The last point of a cyclic curve looks at the first,
        // and that of an open curve at itself, which gives a zero direction.
        int32_t next = i + 1 < n ? i + 1 : (curve.cyclic ? 0 : n - 1);
        Vec3 d = path[next].origin - path[i].origin;
        float yaw;
        // With no direction to follow, the point keeps the yaw of the one before, so the end of an
        // open curve does not snap back to 0. A purely vertical step has no heading and gets yaw
        // 0.
        if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)
            yaw = i == 0 ? 0.0f : path[i - 1].angles.x;
        else
            yaw = (d.x == 0.0f && d.y == 0.0f) ? 0.0f : std::atan2(d.y, d.x) * kRadToDeg;
        float pitch = 0.0f;
        if (mode == Mover::CA_YAW_PITCH || mode == Mover::CA_YAW_PITCH_ROLL) {
            float length = d.Length();
            float c = length != 0.0f ? d.z / length : d.z;
            // The angle above the horizontal: a level step gives 0, and one rising at 45 degrees
            // has c of about 0.707 and gives 45. The clamp keeps a rounding error just past 1 from
            // making acos return NaN.
            pitch = 90.0f - std::acos(std::clamp(c, -1.0f, 1.0f)) * kRadToDeg;
        }
        path[i].angles = { yaw, pitch, 0.0f };
    }
    // atan2 jumps between 180 and -180 degrees, which would make the mover spin almost a full turn
    // between two neighbouring points.
    MakeAnglesContinuous(path);
}

} // namespace

// Any PhysActor can open the mover by touch unless touchOpenClass is changed.
Mover::Mover() : touchOpenClass(Name::FromCStr(PhysActor::kClassName))
{
    reserved16 |= kKindMover;
    collision->shape = CS_BRUSH;
    movement->type = MT_BRUSH;
}

Mover::~Mover() = default;

// Fields without E are state that the code keeps for itself, such as curveKeyframes, moverDelay
// and bakedOrigin. They are described like the others but not marked editable.
void Mover::DescribeType(Mover* m, ClassInfo* c)
{
    DescribeMoverTypes(c);
    constexpr int32_t E = PropEditable;
    AddProperty(c, m, &m->curveTag, "curveTag", E | PropHintTarget, "use keyframes from PathCurve instead");
    AddProperty(c, m, &m->curveAngles, "curveAngles", E);
    AddProperty(c, m, &m->moverRotation, "moverRotation", E, "if nonzero, overrides keyframe rotation");
    AddProperty(c, m, &m->moverVelocity, "moverVelocity", E);
    AddProperty(c, m, &m->loops, "loops", E, "number of loops before opening, -1 = forever");
    AddProperty(c, m, &m->loopCounter, "loopCounter", 0);
    AddProperty(c, m, &m->numKeyframes, "numKeyframes", E);
    AddProperty(c, m, &m->keyframes, "keyframes", E);
    AddProperty(c, m, &m->curveKeyframes, "curveKeyframes", 0);
    AddProperty(c, m, &m->startOpenSound, "startOpenSound", E | PropHintSound);
    AddProperty(c, m, &m->endOpenSound, "endOpenSound", E | PropHintSound);
    AddProperty(c, m, &m->startCloseSound, "startCloseSound", E | PropHintSound);
    AddProperty(c, m, &m->endCloseSound, "endCloseSound", E | PropHintSound);
    AddProperty(c, m, &m->useSound, "useSound", E | PropHintSound);
    AddProperty(c, m, &m->useFailSound, "useFailSound", E | PropHintSound);
    AddProperty(c, m, &m->blockSound, "blockSound", E | PropHintSound);
    AddProperty(c, m, &m->startOpenEvent, "startOpenEvent", E | PropHintTarget);
    AddProperty(c, m, &m->endOpenEvent, "endOpenEvent", E | PropHintTarget);
    AddProperty(c, m, &m->startCloseEvent, "startCloseEvent", E | PropHintTarget);
    AddProperty(c, m, &m->endCloseEvent, "endCloseEvent", E | PropHintTarget);
    AddProperty(c, m, &m->startMoveDelay, "startMoveDelay", E);
    AddProperty(c, m, &m->stayOpenTime, "stayOpenTime", E);
    AddProperty(c, m, &m->stayClosedTime, "stayClosedTime", E);
    AddProperty(c, m, &m->moveTime, "moveTime", E);
    AddProperty(c, m, &m->moveTimeCloseRatio, "moveTimeCloseRatio", E, "move time ratio when closing, 2.0 = 2x slower");
    AddProperty(c, m, &m->moveCurve, "moveCurve", E);
    AddProperty(c, m, &m->moveCurvePower, "moveCurvePower", E);
    AddProperty(c, m, &m->moverState, "moverState", E);
    AddProperty(c, m, &m->blockAction, "blockAction", E);
    AddProperty(c, m, &m->crushDamage, "crushDamage", E);
    AddProperty(c, m, &m->touchOpenClass, "touchOpenClass", E | PropHintClassName);
    AddProperty(c, m, &m->useOpenClass, "useOpenClass", E | PropHintClassName);
    AddProperty(c, m, &m->useNeedInventoryClass, "useNeedInventoryClass", E | PropHintClassName);
    AddProperty(c, m, &m->useHoverMessage, "useHoverMessage", E);
    AddProperty(c, m, &m->useMessage, "useMessage", E);
    AddProperty(c, m, &m->useFailMessage, "useFailMessage", E);
    AddProperty(c, m, &m->shaderParamOpen, "shaderParamOpen", E);
    AddProperty(c, m, &m->shaderParamClosed, "shaderParamClosed", E);
    AddProperty(c, m, &m->shaderParamOpening, "shaderParamOpening", E);
    AddProperty(c, m, &m->shaderParamClosing, "shaderParamClosing", E);
    AddProperty(c, m, &m->shaderParamTarget, "shaderParamTarget", 0);
    AddProperty(c, m, &m->shaderParamFadeSpeed, "shaderParamFadeSpeed", E);
    AddProperty(c, m, &m->interpolationAlpha, "interpolationAlpha", 0);
    AddProperty(c, m, &m->targetInterpolationAlpha, "targetInterpolationAlpha", 0);
    AddProperty(c, m, &m->moverDelay, "moverDelay", 0);
    AddProperty(c, m, &m->blockPortalVisibility, "blockPortalVisibility", E, "block portal visibility when closed");
    AddProperty(c, m, &m->triggerOnDamage, "triggerOnDamage", E, "trigger when damaged");
    AddProperty(c, m, &m->triggerOnce, "triggerOnce", E, "trigger only once");
    AddProperty(c, m, &m->pushBlock, "pushBlock", E, "push when blocked");
    AddProperty(c, m, &m->moveDelayOnce, "moveDelayOnce", E, "StartMoveDelay applied once (useful for phase shift)");
    AddProperty(c, m, &m->disableKeyframeTranslation, "disableKeyframeTranslation", E, "no keyframe translation");
    AddProperty(c, m, &m->chainMoverPitch, "chainMoverPitch", E, "chain pitch from base mover");
    AddProperty(c, m, &m->triggered, "triggered", 0);
    AddProperty(c, m, &m->bakedOrigin, "bakedOrigin", 0);
    AddProperty(c, m, &m->rotationAnchor, "rotationAnchor", 0);
}

// Looks up both script methods once per module, so the calls at the end of a move need no search
// by name.
void Mover::BindScriptEvents(const ScriptModule& module)
{
    s_finishOpeningMethod = ActorScript::FindEventMethod(module, kClassName, "FinishOpening");
    s_finishClosingMethod = ActorScript::FindEventMethod(module, kClassName, "FinishClosing");
}

// ---- State machine ----

void Mover::SetStateTarget()
{
    // Tick calls this on every frame, so an edit to one of the four parameters shows without a
    // change of state.
    switch (moverState) {
    case MOV_CLOSED: shaderParamTarget = shaderParamClosed; break;
    case MOV_OPEN: shaderParamTarget = shaderParamOpen; break;
    case MOV_OPENING: shaderParamTarget = shaderParamOpening; break;
    case MOV_CLOSING: shaderParamTarget = shaderParamClosing; break;
    }
}

void Mover::FireEvent(Name event)
{
    if (event.IsNull())
        return;
    TriggerEvent(event);
}

// Has to run before the state changes, because PlaceKeyframes uses moverState to choose the end of
// the path the mover stands at.
void Mover::EnterMove()
{
    // A mover riding on a base may have been carried away from its placed origin. The simulated
    // origin is taken over and the path moved along with it, or the move would start from the old
    // place.
    if (!disableKeyframeTranslation && baseActor.Get()) {
        origin = movement->origin;
        PlaceKeyframes();
    }
    // Loops are counted per move, so the counter is refilled each time.
    loopCounter = loops;
}

// Does nothing unless the mover is closed, so repeated calls during a move neither restart it nor
// repeat its sound and event.
void Mover::StartOpening()
{
    if (moverState != MOV_CLOSED)
        return;
    EnterMove();
    moverDelay = startMoveDelay;
    // The delay was copied just above, so this opening still waits for it and later ones start at
    // once.
    if (moveDelayOnce)
        startMoveDelay = 0.0f;
    // The state changes before the event is fired, so whatever the event reaches already finds the
    // mover opening and cannot start it again.
    moverState = MOV_OPENING;
    PlayOn(*this, startOpenSound, kMoveSoundChannel);
    SetStateTarget();
    FireEvent(startOpenEvent);
}

// The counterpart of StartOpening, accepted only from the open state. It sets no start delay.
void Mover::StartClosing()
{
    if (moverState != MOV_OPEN)
        return;
    EnterMove();
    moverState = MOV_CLOSING;
    PlayOn(*this, startCloseSound, kMoveSoundChannel);
    SetStateTarget();
    FireEvent(startCloseEvent);
    // Navigation is blocked from the start of closing and freed only when FinishOpening completes,
    // so the area counts as blocked during both moves. invertMoverNavBlock swaps the two.
    BlockNavArea(!invertMoverNavBlock);
}

void Mover::FinishOpening()
{
    if (moverState != MOV_OPENING)
        return;
    PlayOn(*this, endOpenSound, kMoveSoundChannel);
    // Tick counts this down and then closes the mover. Zero closes it on the next tick; a negative
    // time is not counted at all, so it stays open until something triggers it.
    moverDelay = stayOpenTime;
    shaderParamTarget = shaderParamOpen;
    moverState = MOV_OPEN;
    FireEvent(endOpenEvent);
    BlockNavArea(invertMoverNavBlock);
}

void Mover::FinishClosing()
{
    if (moverState != MOV_CLOSING)
        return;
    PlayOn(*this, endCloseSound, kMoveSoundChannel);
    // Works like the open time: once it runs out Tick opens the mover again, and a negative value
    // leaves it closed until triggered.
    moverDelay = stayClosedTime;
    shaderParamTarget = shaderParamClosed;
    moverState = MOV_CLOSED;
    FireEvent(endCloseEvent);
}

// While the mover is opening or closing neither branch applies, so a move under way cannot be
// reversed from here.
void Mover::ToggleOpening()
{
    if (moverState == MOV_CLOSED)
        StartOpening();
    else if (moverState == MOV_OPEN)
        StartClosing();
}

// The script method takes the place of FinishOpening and is not called in addition to it. The
// state then stays MOV_OPENING unless the script has FinishOpening run. The override bits are
// brought up to date before they are tested.
void Mover::SendFinishOpening()
{
    ComputeEventOverrides();
    if (IsScriptBound() && !(eventOverrides & kNoFinishOpening) && s_finishOpeningMethod != 0)
        ActorScript::CallEvent(s_finishOpeningMethod, this, nullptr, 0, 0, nullptr, 0);
    else
        FinishOpening();
}

void Mover::SendFinishClosing()
{
    ComputeEventOverrides();
    if (IsScriptBound() && !(eventOverrides & kNoFinishClosing) && s_finishClosingMethod != 0)
        ActorScript::CallEvent(s_finishClosingMethod, this, nullptr, 0, 0, nullptr, 0);
    else
        FinishClosing();
}

// ---- Trigger, touch, use and damage ----

void Mover::Trigger(Actor*)
{
    // triggered is set below even if the mover is in motion, so with triggerOnce a trigger during
    // a move uses up the one chance.
    if (triggerOnce && triggered)
        return;
    triggered = true;
    if (moverState == MOV_CLOSED) {
        ToggleOpening();
    } else if (moverState == MOV_OPEN) {
        // A timed mover that is triggered while open has its wait restarted: with stayOpenTime 3
        // and one second left, it goes back to 3. A negative time means it waits for a trigger to
        // close. At zero nothing is needed, as Tick closes it by itself.
        if (stayOpenTime > 0.0f)
            moverDelay = stayOpenTime;
        else if (stayOpenTime < 0.0f)
            ToggleOpening();
    }
}

void Mover::Bump(const BumpInfo& info)
{
    Actor* other = info.who.Get();
    if (other == nullptr || (triggerOnce && triggered))
        return;
    // Touch opens a closed mover and closes only one without a timer. One that closes by itself
    // does not have its wait extended, unlike in Trigger.
    if (!(moverState == MOV_CLOSED || (moverState == MOV_OPEN && stayOpenTime < 0.0f)))
        return;
    // triggered is set only after the class matches, so a touch by the wrong kind of actor does
    // not use up triggerOnce.
    if (other->IsAByName(touchOpenClass)) {
        triggered = true;
        ToggleOpening();
    }
}

bool Mover::CanUse(Actor* user) const
{
    if (user == nullptr || !user->IsAByName(useOpenClass))
        return false;
    // The item is asked only of users that are PhysActors, since the inventory belongs to that
    // class and the cast below relies on the kind check. Other users pass on their class alone.
    if (useNeedInventoryClass.IsNull() || !user->HasKind(kKindPhysActor))
        return true;
    // Inventory entries may be empty, so each pointer is tested before use.
    for (const ObjectPtr<Core::Object>& item : *static_cast<PhysActor*>(user)->inventory)
        if (item.Get() && item->IsAByName(useNeedInventoryClass))
            return true;
    return false;
}

void Mover::SendUseMessage(Actor* user, const String& message)
{
    if (user && !message.IsEmpty())
        user->DispatchTextMessage(this, message, kUseMessageTime);
}

// Gives the sound and message for success or failure and returns which it was. The mover's state
// plays no part, so a user gets an answer even during a move.
bool Mover::HandleUse(Actor* user)
{
    bool passed = CanUse(user);
    PlayOn(*this, passed ? useSound : useFailSound, kUseSoundChannel);
    SendUseMessage(user, passed ? useMessage : useFailMessage);
    return passed;
}

void Mover::Use(Actor* user)
{
    // Tested before HandleUse, so a mover that has been used up gives no sound or message.
    if (triggerOnce && triggered)
        return;
    if (!HandleUse(user))
        return;
    if (moverState == MOV_CLOSED || (moverState == MOV_OPEN && stayOpenTime < 0.0f)) {
        triggered = true;
        ToggleOpening();
    }
}

float Mover::TakeDamage(const DamageInfo& damage)
{
    float health = PhysActor::TakeDamage(damage);
    // Happens whatever amount the base class took, with the source of the damage passed on as the
    // one who triggered.
    if (triggerOnDamage)
        DispatchTrigger(damage.who.Get());
    return health;
}

// ---- Tick and loading ----

bool Mover::IsClosedAtRest() const
{
    // At rest means closed, not moved in the last simulation step, and within about 0.001 units of
    // the placed origin. The last test matters for a mover carried off by its base, which is
    // closed and still but no longer fills its opening.
    return moverState == MOV_CLOSED && movement->origin == movement->prevOrigin &&
           (movement->origin - origin).LengthSquared() <= kAtRestSquared;
}

void Mover::Tick(float dt)
{
    ProfileScope scope(1, "Mover::Tick");
    PhysActor::Tick(dt);
    SetStateTarget();
    // The clamp stops a long frame from overshooting the target. With fade speed 5, a step of 0.1
    // covers half the gap, while a step of 0.5 gives 2.5, cut to 1, and lands on the target.
    float g = std::clamp(dt * shaderParamFadeSpeed, 0.0f, 1.0f);
    Geom::Vec4& param = renderInfo->shaderParam;
    param = param + (shaderParamTarget - param) * g;
    // Once the delay drops below zero this block stays idle until a new one is set. In the two
    // moving states it merely runs out, because neither branch below matches.
    if (moverDelay >= 0.0f) {
        moverDelay -= dt;
        if (moverDelay <= 0.0f) {
            if (moverState == MOV_OPEN && stayOpenTime >= 0.0f)
                StartClosing();
            else if (moverState == MOV_CLOSED && stayClosedTime >= 0.0f)
                StartOpening();
        }
    }
    // Repeated each frame, since the mover can leave or reach its rest pose between state changes.
    if (blockPortalVisibility)
        BlockPortalVisibility(IsClosedAtRest());
}

// Curve keyframes win over the fixed ones. numKeyframes is editable, so it is clamped to the size
// of the array. The returned pointer is borrowed and holds only until the curve keyframes are
// rebuilt.
const Mover::Keyframe* Mover::GetPath(int32_t& count) const
{
    if (curveKeyframes.Count() > 0) {
        count = curveKeyframes.Count();
        return curveKeyframes.Data();
    }
    count = std::clamp(numKeyframes, 0, kMaxKeyframes);
    return keyframes;
}

// Tells whether the origin is where the path itself puts it in the current state: the first
// keyframe when closed, the last when open, a point between when moving.
bool Mover::StandsOnPlacedKeyframes() const
{
    // Closer than this counts as the same place; saved origins come back
    // exactly, text ones nearly so.
    constexpr float kSamePlaceSquared = 1e-6f;
    int32_t fixed = std::clamp(numKeyframes, 0, kMaxKeyframes);
    // With these settings there are no fixed keyframes to compare with, or their origins are not
    // followed, so the answer is no and PlaceKeyframes does its shift.
    if (curveKeyframes.Count() > 0 || fixed == 0 || disableKeyframeTranslation)
        return false;
    Vec3 standing = keyframes[0].origin;
    if (moverState == MOV_OPEN) {
        standing = keyframes[fixed - 1].origin;
    } else if (moverState != MOV_CLOSED) {
        int32_t segment = -1;
        float fraction = 0.0f;
        // A step of zero asks for the current place on the path without advancing. If no segment
        // is found, the first keyframe remains the one compared with.
        ComputePathPosition(0.0f, keyframes, fixed, segment, fraction);
        if (segment >= 0)
            standing = PathOriginAt(keyframes, fixed, segment, fraction);
    }
    return (origin - standing).LengthSquared() <= kSamePlaceSquared;
}

void Mover::PlaceKeyframes()
{
    // Keyframes are shifted by how far the mover was moved since they were
    // placed. An open or moving mover standing on its own path has not been
    // moved: taking its travel for a move would shift the path by it on
    // every load.
    int32_t fixed = std::clamp(numKeyframes, 0, kMaxKeyframes);
    // The old base is taken off and the new one put on. Keyframes at x 0 and 100 with bakedOrigin
    // 0 become 20 and 120 for a mover now at 20. A closed mover then stands on its first keyframe,
    // so running this again shifts nothing.
    if (!StandsOnPlacedKeyframes()) {
        for (int32_t i = 0; i < fixed; i++)
            keyframes[i].origin = keyframes[i].origin - bakedOrigin;
        bakedOrigin = origin;
        for (int32_t i = 0; i < fixed; i++)
            keyframes[i].origin = keyframes[i].origin + bakedOrigin;
    }

    int32_t count = 0;
    // Fetched after the shift. Curve keyframes are not shifted, as they already hold the curve's
    // own points.
    const Keyframe* path = GetPath(count);
    if (count == 0)
        return;
    const Keyframe& k = moverState == MOV_OPEN ? path[count - 1] : path[0];
    // Previous and current pose are set alike, so the jump is not taken for movement and
    // IsClosedAtRest holds at once for a closed mover.
    movement->origin = movement->prevOrigin = origin = k.origin;
    movement->angles = movement->prevAngles = angles = k.angles;
    UpdateRenderTransform();
}

void Mover::Loaded()
{
    Brush::Loaded();
    // Only the first actor with the tag is considered, and it must be a PathCurve. The tag is
    // cleared either way, so the lookup is not repeated.
    if (!curveTag.IsNull()) {
        Array<ObjectPtr<Actor>> tagged;
        GetActorsWithTag(curveTag, tagged);
        Actor* first = tagged.Count() > 0 ? tagged[0].Get() : nullptr;
        if (first && PathCurve::StaticClass() && first->IsA(PathCurve::StaticClass()))
            BuildCurveKeyframes(*static_cast<PathCurve*>(first), curveAngles, curveKeyframes);
        else
            Log::PrintLevel(Log::LevelWarning, "Mover: curve not found: %s", curveTag.ToString().CStr());
        curveTag = Name();
    }
    flags |= kFlagMovingBrush;
    if (!(flags & kFlagLoadedArgument)) {
        // An open mover is at the far end of its path, so its progress has to say so too.
        if (moverState == MOV_OPEN)
            interpolationAlpha = 1.0f;
        // The anchor is given by name and turned into a reference once. Clearing the name
        // afterwards keeps a later load from searching again.
        Name anchor = editor->anchorMoverOrientation;
        if (!anchor.IsNull()) {
            Actor* found = FindActorByName(anchor);
            rotationAnchor = found;
            if (found == nullptr)
                Log::Printf("failed to find rotation anchor %s", anchor.ToString().CStr());
            editor->anchorMoverOrientation = Name();
        }
        // Has to come after the curve is built, because GetPath prefers the curve keyframes when
        // there are any.
        PlaceKeyframes();
    }
    if (Runtime* runtime = GetRuntime()) {
        for (const String* sound : { &startOpenSound, &endOpenSound, &startCloseSound, &endCloseSound, &useSound,
                                     &useFailSound, &blockSound })
            if (!sound->IsEmpty())
                runtime->PrecacheSound(*sound);
    }
    // Matches what the moves leave behind: with invertMoverNavBlock off, an open mover frees the
    // area and one in any other state blocks it.
    BlockNavArea((moverState == MOV_OPEN) == invertMoverNavBlock);
    if (blockPortalVisibility) {
        bool closed = IsClosedAtRest();
        // The stored state is first set to the opposite of the wanted one, so the call below
        // cannot find it already equal. The pose was placed above, which IsClosedAtRest depends
        // on.
        portalBlocked = !closed;
        BlockPortalVisibility(closed);
    }
    // Gives the shader parameter a target that fits the loaded state before the first tick starts
    // to fade towards it.
    SetStateTarget();
}

} // namespace Engine
