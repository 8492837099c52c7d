// The natives of the engine classes, class by class. Each is a small
// adapter: it unpacks the argument block (slot 0 holds the caller's saved
// `this`, the arguments start at slot 1, the result follows them), calls
// one engine operation and stores the result. Event forwarders call the
// class's virtual operation of the same name; a few natives compute their
// effect inline. Operations the engine classes do not offer yet leave their
// result slots as they were, the neutral failure every native uses.
//
// A method native called on a null object does nothing and leaves its
// result as it was: generated code does not check `this` before the call,
// and a script fault must not bring the host down.
#include "engine/classes/EngineNatives.h"
#include "engine/natives/EngineNativesFrame.h"
#include "engine/world/GameObject.h"
#include "engine/map/MapInfo.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include "Core/Reflect/Object.h"
#include "Core/Reflect/Package.h"
#include "Geom/Box.h"
#include "Geom/Quat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Engine;
using namespace NativeSlots;
using Geom::Vec2;
using Geom::Vec3;
using Geom::Vec4;

namespace {

// Shared shapes --------------------------------------------------------------

// A native whose engine operation does not exist yet: its result slots stay
// as the caller left them.
void VM_CALL Neutral(NativeFrame*) {}

// Method is a template argument, so each use in the table gets its own function with the plain
// native signature, and no method pointer has to be stored. A virtual Method still dispatches on
// the object's real class, so an override in a derived class is the one that runs.
template<class C, void (C::*Method)()>
void VM_CALL Call0(NativeFrame* frame)
{
    if (C* object = This<C>(frame))
        (object->*Method)();
}

// The same adapter for operations that take one float, which is read from slot 1 once the object
// is known to be there. The tick events, Jump and SetDynamicIntensity go through it.
template<class C, void (C::*Method)(float)>
void VM_CALL CallFloat(NativeFrame* frame)
{
    if (C* object = This<C>(frame))
        (object->*Method)(Read<float>(frame, 1));
}

// C is the object's class and A the argument's. The cast checks nothing at run time, so a table
// entry must name the A that its script declaration passes. A null argument is handed on as it is,
// so Method has to expect one.
template<class C, class A, void (C::*Method)(A*)>
void VM_CALL CallObject(NativeFrame* frame)
{
    if (C* object = This<C>(frame))
        (object->*Method)(static_cast<A*>(frame->ArgPointer(1)));
}

// A method native whose result is a null strong reference.
template<int ResultSlot>
void VM_CALL NullStrongResult(NativeFrame* frame)
{
    if (This<Core::Object>(frame))
        AssignStrong(frame, ResultSlot, nullptr);
}

// A method native whose result array is cleared.
template<class T, int ResultSlot>
void VM_CALL EmptyArrayResult(NativeFrame* frame)
{
    if (This<Core::Object>(frame))
        ResultArray<T>(frame, ResultSlot).Clear();
}

// Core::Object and Core::Package ------------------------------------------------

void VM_CALL ObjectDelete(NativeFrame* frame)
{
    // Marks the object as pending instead of destroying it during the call, unlike ObjectDestroy
    // below, which calls Destroy at once.
    if (Core::Object* object = This<Core::Object>(frame))
        object->MarkPendingDestroy();
}

void VM_CALL ObjectDestroy(NativeFrame* frame)
{
    if (Core::Object* object = This<Core::Object>(frame))
        object->Destroy();
}

void VM_CALL ObjectAttach(NativeFrame* frame)
{
    Core::Object* object = This<Core::Object>(frame);
    auto* child = static_cast<Core::Object*>(frame->ArgPointer(1));
    if (!object)
        return;
    // The order of the tests matters: a null child, or an attempt to attach an object to itself,
    // answers false before AddChild is reached.
    Write(frame, 2, child != nullptr && child != object && object->AddChild(child));
}

void VM_CALL ObjectDetach(NativeFrame* frame)
{
    Core::Object* object = This<Core::Object>(frame);
    auto* child = static_cast<Core::Object*>(frame->ArgPointer(1));
    if (!object)
        return;
    // The child is passed on without a test, null included, and RemoveChild's answer becomes the
    // result.
    Write(frame, 2, object->RemoveChild(child));
}

void VM_CALL PackageCreateObject(NativeFrame* frame)
{
    auto* package = This<Core::Package>(frame);
    if (!package)
        return;
    // Slot 1 holds the name and slot 2 the flag, so the result is in slot 3. The object goes out
    // as a strong reference through AssignStrong; natives that hand out a bare pointer use
    // SetPointer instead.
    AssignStrong(frame, 3, package->CreateObject(Read<Name>(frame, 1), Read<bool>(frame, 2)));
}

// Engine::Actor ------------------------------------------------------------------

// A delegate's script method, by name (EngineNativesRegister.cpp reads it
// through the script module).
void VM_CALL ActorTimer(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    if (!actor)
        return;
    // The delegate takes slots 2 and 3, which is why the integer argument follows at 4 and the
    // result at 5. Just the method's name is kept from the delegate: StartTimer receives a string.
    String method = ScriptDelegateMethodName(frame->Arg(2));
    Write(frame, 5, actor->StartTimer(Read<float>(frame, 1), method, Read<int32_t>(frame, 4)));
}

// Serves two script methods that differ in the last argument of StartFade: the table enters
// FadeVar with Swap true and FadeVarReset with Swap false.
template<bool Swap>
void VM_CALL ActorFadeVar(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    const Vec4* from = Ref<Vec4>(frame, 5);
    const Vec4* to = Ref<Vec4>(frame, 6);
    // The two Vec4 values come by reference and take one slot each. If either is null no fade
    // starts, and result slot 8 keeps its content.
    if (!actor || !from || !to)
        return;
    Write(frame, 8, actor->StartFade(Read<int32_t>(frame, 1), Read<float>(frame, 2), Read<Name>(frame, 3),
                                     Read<float>(frame, 4), *from, *to, Read<int32_t>(frame, 7), Swap));
}

void VM_CALL ActorStopFadeVar(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    // The timer list is reached through a pointer that may be null; such an actor has no fade to
    // stop.
    if (!actor || !actor->timers)
        return;
    Name property = Read<Name>(frame, 1);
    // Matching entries lose their active flag but stay in the list, so no entry moves while the
    // loop runs. The loop does not end at the first match: several fades of one property stop
    // together. The reference in the loop is needed, as a copy would leave the stored flag set.
    for (Actor::TimerInfo& timer : *actor->timers)
        if (timer.fadeVar == property)
            timer.flags &= ~uint32_t(Actor::TimerInfo::kActive);
}

void VM_CALL ActorFadeVarActive(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 2, actor->IsFadeActive(Read<Name>(frame, 1)));
}

void VM_CALL ActorGetVarVec4(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 2, GetPropVec4(actor, Read<Name>(frame, 1)));
}

void VM_CALL ActorGetEyePos(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1, actor->GetEyePos());
}

void VM_CALL ActorGetEyeAngles(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1, actor->GetEyeAngles());
}

void VM_CALL ActorGetEyeZoom(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1, actor->GetEyeZoom());
}

void VM_CALL ActorGetCameraProxy(NativeFrame* frame)
{
    // The proxy is written as a bare pointer, so unlike the result of ActorFindActorByName it is
    // no strong reference. ActorGetListenerProxy below does the same.
    if (Actor* actor = This<Actor>(frame))
        frame->SetPointer(1, actor->GetCameraProxy());
}

void VM_CALL ActorGetListenerProxy(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        frame->SetPointer(1, actor->GetListenerProxy());
}

void VM_CALL ActorGetSaveInfoText(NativeFrame* frame)
{
    // Slot 1 is not read. An object that is not null gets an empty string, and the object itself
    // is consulted just for the null rule.
    if (This<Actor>(frame))
        frame->SetString(2, String());
}

void VM_CALL ActorTeleportTo(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    const Vec3* position = Ref<Vec3>(frame, 1);
    const Vec3* angles = Ref<Vec3>(frame, 2);
    // Both vectors are references and take one slot each, so the flag is at 3. Vectors passed by
    // value, as in ActorRaycast, take two slots each; confusing the two forms would shift the
    // arguments that follow.
    if (actor && position && angles)
        actor->TeleportTo(*position, *angles, Read<bool>(frame, 3));
}

void VM_CALL ActorClearRenderTransformHash(NativeFrame* frame)
{
    // Resets the stored hash and nothing else; no matrix is recomputed during this call.
    if (Actor* actor = This<Actor>(frame))
        actor->renderTransformHash = 0;
}

// Sounds: the slot is the low three bits of the argument; the out value of
// the position query is optional (a null reference).
void VM_CALL ActorPlaySound(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        actor->PlaySound(Str(frame, 1), Read<int32_t>(frame, 2), Read<float>(frame, 3), Read<float>(frame, 4));
}

void VM_CALL ActorGetSoundPlaybackPosition(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 3, actor->GetSoundPlaybackPosition(Read<int32_t>(frame, 1), Ref<float>(frame, 2)));
}

// Point and direction conversions through the actor's matrices as the last
// UpdateRenderTransform left them: a vector argument in slots 1-2, the
// result after it.
template<Vec3 (Actor::*Convert)(const Vec3&) const>
void VM_CALL ActorConvertVec3(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1 + Width<Vec3>(), (actor->*Convert)(Read<Vec3>(frame, 1)));
}

// One adapter for both forms of the orientation, matrix and quaternion. Write stores a T from slot
// 1 on, so T has to be the type that the script declaration names as its result.
template<class T, T (Actor::*Get)() const>
void VM_CALL ActorGetOrientation(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1, (actor->*Get)());
}

// The counterpart of ActorGetOrientation. The rotation comes by reference, so its size does not
// matter for the slots, and a null reference leaves the orientation unchanged.
template<class T, void (Actor::*Set)(const T&)>
void VM_CALL ActorSetOrientation(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    const T* rotation = Ref<T>(frame, 1);
    if (actor && rotation)
        (actor->*Set)(*rotation);
}

// The forward, left and up vectors share this shape: the flag in slot 1 goes to the chosen getter
// and the vector is written from slot 2 on.
template<Vec3 (Actor::*Axis)(bool) const>
void VM_CALL ActorAxis(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 2, (actor->*Axis)(Read<bool>(frame, 1)));
}

void VM_CALL ActorTextMessage(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        actor->TextMessage(static_cast<Actor*>(frame->ArgPointer(1)), Str(frame, 2), Read<float>(frame, 3));
}

void VM_CALL ActorZoneChange(NativeFrame* frame)
{
    // Either zone may be null and is passed on like that, so an override of ZoneChange has to
    // expect null in both places.
    if (Actor* actor = This<Actor>(frame))
        actor->ZoneChange(static_cast<ZoneInfo*>(frame->ArgPointer(1)), static_cast<ZoneInfo*>(frame->ArgPointer(2)));
}

void VM_CALL ActorOnInputEvent(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    const InputEvent* event = Ref<InputEvent>(frame, 1);
    if (actor && event)
        actor->OnInputEvent(*event);
}

void VM_CALL ActorGetWantInput(NativeFrame* frame)
{
    // Stored as a 32-bit 0 or 1 and not as a bool, so that the four bytes of the integer result
    // are all written.
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 1, int32_t(actor->GetWantInput() ? 1 : 0));
}

// Without a running world the result stays as it was.
void VM_CALL ActorRaycast(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    if (!actor || !GetRuntime())
        return;
    // Two vectors by value fill slots 1 to 4, so the integer is at 5, the actor pointer at 6 and
    // the result at 7. The pointer may be null and is passed on.
    Write(frame, 7, actor->Raycast(Read<Vec3>(frame, 1), Read<Vec3>(frame, 3), Read<int32_t>(frame, 5),
                                   static_cast<Actor*>(frame->ArgPointer(6))));
}

void VM_CALL ActorSweepCollision(NativeFrame* frame)
{
    Actor* actor = This<Actor>(frame);
    if (!actor || !GetRuntime())
        return;
    // Two floats come first here, which moves the vectors to slots 3 and 5, the integer to 7, the
    // actor pointer to 8 and the result to 9.
    Write(frame, 9, actor->SweepCollision(Read<float>(frame, 1), Read<float>(frame, 2), Read<Vec3>(frame, 3),
                                          Read<Vec3>(frame, 5), Read<int32_t>(frame, 7),
                                          static_cast<Actor*>(frame->ArgPointer(8))));
}

void VM_CALL ActorLineOfSight(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 5, actor->LineOfSight(Read<Vec3>(frame, 1), Read<Vec3>(frame, 3)));
}

void VM_CALL ActorTestCollision(NativeFrame* frame)
{
    // Laid out like the sweep but with a single vector, so the integer is at 5, the actor pointer
    // at 6 and the result at 7.
    if (Actor* actor = This<Actor>(frame))
        Write(frame, 7, actor->TestCollision(Read<float>(frame, 1), Read<float>(frame, 2), Read<Vec3>(frame, 3),
                                             Read<int32_t>(frame, 5), static_cast<Actor*>(frame->ArgPointer(6))));
}

void VM_CALL ActorMakeNoise(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        actor->MakeNoise(Read<float>(frame, 1), Read<float>(frame, 2));
}

void VM_CALL ActorGetActorsInRadius(NativeFrame* frame)
{
    // ResultArray yields the array in the result slot by reference and the operation works on it
    // in place, so nothing has to be written back afterwards.
    if (Actor* actor = This<Actor>(frame))
        actor->GetActorsInRadius(Read<float>(frame, 1), ResultArray<ObjectPtr<Actor>>(frame, 2));
}

void VM_CALL ActorGetActorsOfType(NativeFrame* frame)
{
    // The search is a static operation that does not depend on the calling actor; the object is
    // tested just for the null rule. ActorGetActorsWithTag and ActorFindActorByName below follow
    // the same form.
    if (This<Actor>(frame))
        Actor::GetActorsOfType(Read<Name>(frame, 1), ResultArray<ObjectPtr<Actor>>(frame, 2));
}

void VM_CALL ActorGetActorsWithTag(NativeFrame* frame)
{
    if (This<Actor>(frame))
        Actor::GetActorsWithTag(Read<Name>(frame, 1), ResultArray<ObjectPtr<Actor>>(frame, 2));
}

void VM_CALL ActorFindActorByName(NativeFrame* frame)
{
    if (This<Actor>(frame))
        AssignStrong(frame, 2, Actor::FindActorByName(Read<Name>(frame, 1)));
}

void VM_CALL ActorTriggerEvent(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        actor->TriggerEvent(Read<Name>(frame, 1));
}

// Scripts pass the angle and both lifetimes as integers (degrees, seconds).
void VM_CALL ActorPlaceDecal(NativeFrame* frame)
{
    // The two vectors are passed by value in slots 2 and 4, two slots each, so the float is at 6
    // and the three integers are at 7 to 9.
    if (Actor* actor = This<Actor>(frame))
        actor->PlaceDecal(Str(frame, 1), Read<Vec3>(frame, 2), Read<Vec3>(frame, 4), Read<float>(frame, 6),
                          Read<int32_t>(frame, 7), Read<int32_t>(frame, 8), Read<int32_t>(frame, 9));
}

void VM_CALL ActorGetZoneAt(NativeFrame* frame)
{
    // The position is a vector by value in slots 1 and 2, hence the result in slot 3. The lookup
    // is static, and the zone goes out as a bare pointer.
    if (This<Actor>(frame))
        frame->SetPointer(3, Actor::GetZoneAt(Read<Vec3>(frame, 1)));
}

void VM_CALL ActorShakeCamera(NativeFrame* frame)
{
    // The shake is kept in the map's MapInfo and not on the actor, so calls from different actors
    // act on the same two values. Without a current map info the call does nothing.
    MapInfo* info = GetCurrentMapInfo();
    if (!This<Actor>(frame) || !info)
        return;
    // Taking the larger of old and new keeps a weak shake from cutting a strong one short. The two
    // values are compared separately: amount 0.5 with timer 1, joined by amount 0.2 with timer 3,
    // gives amount 0.5 with timer 3.
    info->cameraShakeAmount = std::max(info->cameraShakeAmount, Read<float>(frame, 1));
    info->cameraShakeTimer = std::max(info->cameraShakeTimer, Read<float>(frame, 2));
}

void VM_CALL ActorSetTimeScale(NativeFrame* frame)
{
    MapInfo* info = GetCurrentMapInfo();
    if (!This<Actor>(frame) || !info)
        return;
    float fadeTime = Read<float>(frame, 2);
    // The target is limited to the range 0 to 1, so this native can slow the game down or stop it
    // but not speed it up: a request for 2 gives 1.
    info->targetTimeScale = std::clamp(Read<float>(frame, 1), 0.0f, 1.0f);
    if (fadeTime > 0.0f) {
        // The step is the change of scale per unit of fade time: going from 1.0 to 0.25 in 3 gives
        // 0.25. It carries no sign, so the direction has to come from comparing timeScale with
        // targetTimeScale. The current scale is left alone in this branch.
        info->timeScaleStep = std::fabs(info->targetTimeScale - info->timeScale) / fadeTime;
    } else {
        // A fade time of zero or less takes effect at once. The step is cleared so that no rate
        // from an earlier fade stays behind.
        info->timeScale = info->targetTimeScale;
        info->timeScaleStep = 0.0f;
    }
}

// Called without an object: slot 0 is the result here and not a saved `this`, so there is nothing
// to test for null. The answer is null when GetCurrentMapInfo finds no map info.
void VM_CALL ActorGetMapInfo(NativeFrame* frame) { frame->SetPointer(0, GetCurrentMapInfo()); }

// Other world classes ------------------------------------------------------------

void VM_CALL MapInfoAddPrecachePoint(NativeFrame* frame)
{
    MapInfo* info = This<MapInfo>(frame);
    const Vec3* origin = Ref<Vec3>(frame, 1);
    const Vec3* angles = Ref<Vec3>(frame, 2);
    if (!info || !origin || !angles)
        return;
    // Position and angles must both match exactly for a point to count as known, so the same place
    // with other angles is added. Repeating a call with the same values leaves the list unchanged.
    // The search is linear, so its cost grows with the number of points.
    for (const MapInfo::PrecachePoint& point : info->precachePoints)
        if (point.origin == *origin && point.angles == *angles)
            return;
    MapInfo::PrecachePoint point;
    point.origin = *origin;
    point.angles = *angles;
    info->precachePoints.Add(point);
}

// The light's baking of dynamic scales needs 2n elements in the first
// array and n in the second; the shell bakes nothing yet, so a call with
// enough room answers false and one without room leaves the result alone.
void VM_CALL LightBakeDynamicScale(NativeFrame* frame)
{
    Light* light = This<Light>(frame);
    if (!light)
        return;
    // Widened so that 2 * n below cannot overflow: for n = 1500000000 it is 3000000000, which does
    // not fit a signed 32-bit integer.
    int64_t n = Read<int32_t>(frame, 1);
    // An array reference takes two slots, so the arrays are at 2 and 4 and the result is at 6. The
    // element types come from the casts below and are not checked, so they must agree with the
    // script declaration.
    ScriptArrayRef a = ArrayRef(frame, 2);
    ScriptArrayRef b = ArrayRef(frame, 4);
    if (int64_t(a.count) >= 2 * n && int64_t(b.count) >= n)
        Write(frame, 6, light->BakeDynamicScale(int32_t(n), reinterpret_cast<const uint16_t*>(a.data),
                                                reinterpret_cast<float*>(b.data)));
}

// Engine::PhysActor ----------------------------------------------------------------

void VM_CALL PhysApplyImpulse(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    const Vec3* impulse = Ref<Vec3>(frame, 1);
    if (!actor || !impulse)
        return;
    actor->ApplyImpulse(*impulse, Read<int32_t>(frame, 2));
}

void VM_CALL PhysGetCollidingActors(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        actor->GetCollidingActors(ResultArray<ObjectPtr<Actor>>(frame, 1));
}

void VM_CALL PhysGetCollidingActorsBox(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    // The box comes by reference and fills one slot, so the result array is at 2.
    const Geom::Box3* box = Ref<Geom::Box3>(frame, 1);
    if (actor && box)
        actor->GetCollidingActorsBox(*box, ResultArray<ObjectPtr<Actor>>(frame, 2));
}

// The caller's buffer keeps its length as the limit and is cut to the
// actors found.
void VM_CALL PhysGetCollidingActorsBoxBuffer(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    const Geom::Box3* box = Ref<Geom::Box3>(frame, 1);
    // This refers to the array object itself and is not an ArrayRef view of its elements, because
    // the operation has to change the array's length.
    Array<ObjectPtr<Actor>>* buffer = Ref<Array<ObjectPtr<Actor>>>(frame, 2);
    if (actor && box && buffer)
        actor->GetCollidingActorsBoxBuffer(*box, *buffer);
}

// Null, or an object that is no physics actor, takes the actor off its base.
void VM_CALL PhysSetBaseActor(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    if (!actor)
        return;
    auto* base = static_cast<Actor*>(frame->ArgPointer(1));
    // The kind is tested before the downcast, since slot 1 can hold an actor of another class and
    // static_cast would not notice. The null test has to come first, as HasKind is called on the
    // object.
    actor->SetBaseActor(base && base->HasKind(Actor::kKindPhysActor) ? static_cast<PhysActor*>(base) : nullptr);
}

// The point and direction take two slots each, so the margin is at 5.
void VM_CALL PhysAdjustProjectile(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        Write(frame, 6, actor->AdjustProjectile(Read<Vec3>(frame, 1), Read<Vec3>(frame, 3), Read<float>(frame, 5)));
}

// Engine::Brush ----------------------------------------------------------------

void VM_CALL BrushRemapMaterial(NativeFrame* frame)
{
    if (Brush* brush = This<Brush>(frame))
        Write(frame, 3, brush->RemapMaterial(Str(frame, 1), Str(frame, 2)));
}

// BlockPortalVisibility, UnblockPortalDamping and BlockNavArea share this shape. The script's bool
// goes through unchanged and there is no result.
template<void (Brush::*Switch)(bool)>
void VM_CALL BrushSwitch(NativeFrame* frame)
{
    if (Brush* brush = This<Brush>(frame))
        (brush->*Switch)(Read<bool>(frame, 1));
}

// Arguments: the shard class, the impact point and velocity, the maximal edge.
void VM_CALL BrushShatterGlass(NativeFrame* frame)
{
    Brush* brush = This<Brush>(frame);
    const Vec3* impact = Ref<Vec3>(frame, 2);
    const Vec3* velocity = Ref<Vec3>(frame, 3);
    if (!brush || !impact || !velocity)
        return;
    // The class travels as a name and is looked up in the registry on each call, so the script
    // needs no class pointer. Impact and velocity are references with one slot each, which puts
    // the maximal edge at 4.
    brush->ShatterGlass(ClassRegistry::FindClass(Read<Name>(frame, 1)), *impact, *velocity, Read<float>(frame, 4));
}

// Engine::Mover ----------------------------------------------------------------

void VM_CALL MoverCanUse(NativeFrame* frame)
{
    if (Mover* mover = This<Mover>(frame))
        Write(frame, 2, mover->CanUse(static_cast<Actor*>(frame->ArgPointer(1))));
}

void VM_CALL MoverHandleUse(NativeFrame* frame)
{
    if (Mover* mover = This<Mover>(frame))
        Write(frame, 2, mover->HandleUse(static_cast<Actor*>(frame->ArgPointer(1))));
}

// The argument is the event's BumpInfo record, passed by reference.
void VM_CALL PhysBump(NativeFrame* frame)
{
    // The table enters this native for Mover::Bump as well. The object is then handled as a
    // PhysActor, so Mover has to remain derived from that class for the entry to hold.
    PhysActor* actor = This<PhysActor>(frame);
    const PhysActor::BumpInfo* info = Ref<PhysActor::BumpInfo>(frame, 1);
    if (actor && info)
        actor->Bump(*info);
}

// The argument is the event's BumpInfo record, passed by reference.
void VM_CALL PhysBumpInto(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    const PhysActor::BumpInfo* info = Ref<PhysActor::BumpInfo>(frame, 1);
    if (actor && info)
        actor->BumpInto(*info);
}

// The seen actor is returned as a strong reference.
void VM_CALL PhysCanSee(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        AssignStrong(frame, 3, actor->CanSee(static_cast<Actor*>(frame->ArgPointer(1)), Read<uint32_t>(frame, 2)));
}

void VM_CALL PhysCanSeeAnyOf(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    if (!actor)
        return;
    ScriptArrayRef list = ArrayRef(frame, 1);
    Actor* const* candidates = reinterpret_cast<Actor* const*>(list.data);
    // If the reference has no data the count is forced to 0, so CanSeeAnyOf is not told of
    // elements it cannot read. The array reference fills slots 1 and 2, which puts the unsigned
    // argument at 3 and the strong result at 4.
    AssignStrong(frame, 4, actor->CanSeeAnyOf(candidates, list.data ? list.count : 0, Read<uint32_t>(frame, 3)));
}

void VM_CALL PhysBounce(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    const Vec3* normal = Ref<Vec3>(frame, 1);
    if (actor && normal)
        actor->Bounce(*normal);
}

void VM_CALL PhysTakeDamage(NativeFrame* frame)
{
    PhysActor* actor = This<PhysActor>(frame);
    const PhysActor::DamageInfo* damage = Ref<PhysActor::DamageInfo>(frame, 1);
    // Written only when both the object and the damage record exist; with a null record no damage
    // is dealt and slot 2 stays as the caller left it.
    if (actor && damage)
        Write(frame, 2, actor->TakeDamage(*damage));
}

void VM_CALL PhysToggleWater(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        actor->ToggleWater(Read<bool>(frame, 1));
}

void VM_CALL PhysIsSleeping(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        Write(frame, 1, actor->IsSleeping());
}

void VM_CALL PhysHearNoise(NativeFrame* frame)
{
    if (PhysActor* actor = This<PhysActor>(frame))
        actor->HearNoise(static_cast<Actor*>(frame->ArgPointer(1)), Read<float>(frame, 2));
}

// Engine::Model and Engine::NavAgent ----------------------------------------------

void VM_CALL ModelFindBoneIndex(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        Write(frame, 2, model->FindBoneIndex(Read<Name>(frame, 1)));
}

void VM_CALL ModelInvalidate(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        model->Invalidate();
}

void VM_CALL ModelTweenTo(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        model->TweenTo(Read<Name>(frame, 1), Read<float>(frame, 2), Read<bool>(frame, 3));
}

void VM_CALL ModelSetAnimSpeed(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        model->SetAnimSpeed(Read<float>(frame, 1), Read<float>(frame, 2));
}

void VM_CALL ModelAddBoneLocalTransform(NativeFrame* frame)
{
    Model* model = This<Model>(frame);
    const Geom::Mat4* m = Ref<Geom::Mat4>(frame, 2);
    // The matrix comes by reference and fills one slot. Without it the call does nothing, so the
    // bone keeps the transform it had.
    if (model && m)
        model->AddBoneLocalTransform(Read<Name>(frame, 1), *m);
}

void VM_CALL ModelGetAnimPosNormalized(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        Write(frame, 2, model->GetAnimPosNormalized(Read<Name>(frame, 1)));
}

void VM_CALL ModelGetBonePosWorldspace(NativeFrame* frame)
{
    // The bone is given by name, here and in the world-space natives below; none of them takes the
    // index that ModelFindBoneIndex returns.
    if (Model* model = This<Model>(frame))
        Write(frame, 2, model->GetBonePosWorldspace(Read<Name>(frame, 1)));
}

void VM_CALL ModelGetBoneDirWorldspace(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        Write(frame, 2, model->GetBoneDirWorldspace(Read<Name>(frame, 1)));
}

void VM_CALL ModelGetBoneMatWorldspace(NativeFrame* frame)
{
    if (Model* model = This<Model>(frame))
        Write(frame, 2, model->GetBoneMatWorldspace(Read<Name>(frame, 1)));
}

void VM_CALL ModelGetBoneQuatWorldspace(NativeFrame* frame)
{
    Geom::Quat rotation;
    Vec3 position, scale;
    if (Model* model = This<Model>(frame)) {
        // The rotation is taken out of the bone's world matrix; the position and scale that
        // Decompose also delivers are dropped. The write stays inside the test, so a null object
        // does not receive the unset local rotation.
        model->GetBoneMatWorldspace(Read<Name>(frame, 1)).Decompose(rotation, position, scale);
        Write(frame, 2, rotation);
    }
}

// The outputs in the order of their script types: position, rotation, scale.
void VM_CALL ModelGetBoneTransformWorldspace(NativeFrame* frame)
{
    Model* model = This<Model>(frame);
    Vec3* position = Ref<Vec3>(frame, 2);
    Geom::Quat* rotation = Ref<Geom::Quat>(frame, 3);
    Vec3* scale = Ref<Vec3>(frame, 4);
    // Decompose takes the rotation first, unlike the script's argument order, so the references
    // change places here. The three outputs are required together: if one is null, none is
    // written.
    if (model && position && rotation && scale)
        model->GetBoneMatWorldspace(Read<Name>(frame, 1)).Decompose(*rotation, *position, *scale);
}

// Start and end take two slots each, so the maximum is at 5.
void VM_CALL ModelRaycastBoneName(NativeFrame* frame)
{
    Model* model = This<Model>(frame);
    // The operation's last parameter has no script argument and is passed as null.
    if (model)
        Write(frame, 6, model->RaycastBoneName(Read<Vec3>(frame, 1), Read<Vec3>(frame, 3), Read<float>(frame, 5),
                                               nullptr));
}

void VM_CALL NavAgentNavigateTo(NativeFrame* frame)
{
    if (NavAgent* agent = This<NavAgent>(frame))
        agent->NavigateTo(Read<Vec3>(frame, 1));
}

void VM_CALL NavAgentIsNavigating(NativeFrame* frame)
{
    if (NavAgent* agent = This<NavAgent>(frame))
        Write(frame, 1, agent->navigation->navigating);
}

void VM_CALL NavAgentPickRandomGoal(NativeFrame* frame)
{
    if (NavAgent* agent = This<NavAgent>(frame))
        Write(frame, 3, agent->PickRandomGoal(Read<float>(frame, 1), Read<bool>(frame, 2)));
}

// The centre takes two slots, so radius and flag follow at 3 and 4.
void VM_CALL NavAgentPickRandomGoalAround(NativeFrame* frame)
{
    if (NavAgent* agent = This<NavAgent>(frame))
        Write(frame, 5, agent->PickRandomGoalAround(Read<Vec3>(frame, 1), Read<float>(frame, 3), Read<bool>(frame, 4)));
}

// Engine::Game ---------------------------------------------------------------------

void VM_CALL GameIsGamepadConnected(NativeFrame* frame)
{
    // Widened to a 32-bit integer, as in ActorGetWantInput, so the whole result value is written.
    if (Game* game = This<Game>(frame))
        Write(frame, 1, int32_t(game->gamepadConnected));
}

void VM_CALL GameScanSaves(NativeFrame* frame)
{
    Array<String>* lists[4];
    // Four arrays that belong to the caller, passed by reference in slots 1 to 4 and handed to
    // ScanSaves in that same order.
    for (int32_t i = 0; i < 4; i++)
        lists[i] = Ref<Array<String>>(frame, 1 + i);
    // The four lists are required together. With one missing the scan does not start, so the
    // others keep what they held and no list is filled without its companions.
    if (!This<Game>(frame) || !lists[0] || !lists[1] || !lists[2] || !lists[3])
        return;
    ScanSaves(*lists[0], *lists[1], *lists[2], *lists[3]);
}

// Save picks the direction at compile time: the table enters SaveGameFile with true and
// LoadGameFile with false.
template<bool Save>
void VM_CALL GameFile(NativeFrame* frame)
{
    Runtime* runtime = GetRuntime();
    const String* path = Ref<String>(frame, 1);
    // The Game object is tested just for the null rule; the work goes to the saveGame or loadGame
    // callback of the runtime, so without a runtime the call does nothing.
    if (!This<Game>(frame) || !runtime || !path)
        return;
    if (Save)
        runtime->saveGame.Invoke(*path);
    else
        runtime->loadGame.Invoke(*path);
}

void VM_CALL GameGetCanvas(NativeFrame* frame)
{
    if (Game* game = This<Game>(frame))
        AssignStrong(frame, 1, game->canvas.Get());
}


void VM_CALL GameConsoleCommand(NativeFrame* frame)
{
    if (Game* game = This<Game>(frame))
        Write(frame, 2, game->ConsoleCommand(Str(frame, 1)));
}

void VM_CALL GameGetConsoleCommands(NativeFrame* frame)
{
    // The assignment replaces what the result array held; nothing is appended to older contents.
    if (Game* game = This<Game>(frame))
        ResultArray<String>(frame, 1) = game->GetConsoleCommands();
}

// The probe being rendered: the virtual passes it on to the child actors.
void VM_CALL ActorOnRenderReflectionProbe(NativeFrame* frame)
{
    if (Actor* actor = This<Actor>(frame))
        actor->OnRenderReflectionProbe(static_cast<ReflectionProbe*>(frame->ArgPointer(1)));
}

// Engine::Render2D -------------------------------------------------------------------

struct CanvasResources {
    // Serves as the key: searches compare the address and read nothing through it.
    Render2D* canvas;
    // Not owned: no code here frees it. Whoever frees the resources must first call
    // SetCanvasResources with null for this canvas, or later natives would draw through a dangling
    // pointer.
    Render2DResources* resources;
};

// Main thread, like every canvas operation.
Array<CanvasResources> s_canvasResources;

// A linear search over the registered canvases. A canvas without an entry gives null, and the
// natives built on WithResources then do nothing.
Render2DResources* ResourcesOf(Render2D* canvas)
{
    for (const CanvasResources& entry : s_canvasResources)
        if (entry.canvas == canvas)
            return entry.resources;
    return nullptr;
}

// The text of a character array reference.
String TextOf(const ScriptArrayRef& text)
{
    if (!text.data || text.count <= 0)
        return String();
    // Stops at the first zero byte or at the end of the array, whichever comes first, so the
    // script's array needs no terminator. An array of 8 that holds abc and then a zero gives
    // length 3; 8 characters without a zero give length 8.
    int32_t length = int32_t(strnlen(reinterpret_cast<const char*>(text.data), size_t(text.count)));
    return String::StringFromChars(reinterpret_cast<const char*>(text.data), length);
}

// For setters with a single Vec2 or Vec4, read by value from slot 1. These and the natives down to
// CanvasTextSize pass the canvas alone to their operation, so they also run for a canvas that has
// no registered resources.
template<class T, void (*Operation)(Render2D&, const T&)>
void VM_CALL CanvasSet(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Operation(*canvas, Read<T>(frame, 1));
}

void VM_CALL CanvasRotate(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::SetRotation(*canvas, Read<float>(frame, 1));
}

void VM_CALL CanvasSkew(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::SetSkew(*canvas, Read<float>(frame, 1));
}

void VM_CALL CanvasResetTransform(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::ResetTransform(*canvas);
}

void VM_CALL CanvasBlend(NativeFrame* frame)
{
    // The script's bool is turned into 1 or 0, so those are the two blend values this native can
    // set.
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::SetBlend(*canvas, Read<bool>(frame, 1) ? 1 : 0);
}

void VM_CALL CanvasMaterial(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::SetMaterial(*canvas, Str(frame, 1));
}

void VM_CALL CanvasClip(NativeFrame* frame)
{
    // A Vec2 by value fits one slot, unlike a Vec3, so the second one follows directly at 2.
    if (Render2D* canvas = This<Render2D>(frame))
        Render2DOps::SetClip(*canvas, Read<Vec2>(frame, 1), Read<Vec2>(frame, 2));
}

// For questions about the canvas without arguments, so the result is in slot 1. The table uses it
// for the font height and for two font flags; T must match the result type of the script
// declaration.
template<class T, T (*Query)(Render2D&)>
void VM_CALL CanvasQuery(NativeFrame* frame)
{
    if (Render2D* canvas = This<Render2D>(frame))
        Write(frame, 1, Query(*canvas));
}

void VM_CALL CanvasTextSize(NativeFrame* frame)
{
    // The text arrives as an array reference in slots 1 and 2, hence the result in slot 3. TextOf
    // cuts it at its first zero byte, so the size covers the same characters that CanvasText
    // draws.
    if (Render2D* canvas = This<Render2D>(frame))
        Write(frame, 3, Render2DOps::MeasureText(*canvas, TextOf(ArrayRef(frame, 1))));
}

// The natives below need the canvas's drawing resources.
template<class Body>
void WithResources(NativeFrame* frame, Body body)
{
    // The resources are looked up anew on each call, so a change made through SetCanvasResources
    // counts from the next native on. If the canvas is null or has no entry the body does not run
    // and the result slots keep their content. The body runs before this function returns, so the
    // lambdas below can capture the frame pointer.
    Render2D* canvas = This<Render2D>(frame);
    Render2DResources* resources = canvas ? ResourcesOf(canvas) : nullptr;
    if (resources)
        body(*canvas, *resources);
}

void VM_CALL CanvasCustomTexture(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::SetCustomTexture(canvas, resources, Str(frame, 1));
    });
}

void VM_CALL CanvasClearCustomTextures(NativeFrame* frame)
{
    WithResources(frame, [](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::ClearCustomTextures(canvas, resources);
    });
}

void VM_CALL CanvasFont(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::SelectFont(canvas, resources, Str(frame, 1));
    });
}

// Text and TextMaterial differ in this flag alone, which reaches DrawText as its last argument.
// The position is a Vec2 in slot 1 and the text an array reference in slots 2 and 3.
template<bool WithMaterial>
void VM_CALL CanvasText(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::DrawText(canvas, resources, Read<Vec2>(frame, 1), TextOf(ArrayRef(frame, 2)), WithMaterial);
    });
}

void VM_CALL CanvasRect(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        // Each argument fits one slot: two Vec2 at 1 and 2, the float at 3 and two more Vec2 at 4
        // and 5.
        Render2DOps::DrawRect(canvas, resources, Read<Vec2>(frame, 1), Read<Vec2>(frame, 2), Read<float>(frame, 3),
                              Read<Vec2>(frame, 4), Read<Vec2>(frame, 5));
    });
}

void VM_CALL CanvasFullTri(NativeFrame* frame)
{
    WithResources(frame, [](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::DrawFullScreenTriangle(canvas, resources);
    });
}

void VM_CALL CanvasLine(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::DrawLine(canvas, resources, Read<Vec2>(frame, 1), Read<Vec2>(frame, 2));
    });
}

void VM_CALL CanvasCreateRenderTarget(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        // The script holds the target as a bare pointer, which the free and bind natives below
        // take back as an argument. Without registered resources slot 3 is not written, so the
        // caller must not rely on a fresh value there.
        frame->SetPointer(3, Render2DOps::CreateRenderTarget(canvas, resources, Read<float>(frame, 1),
                                                             Read<int32_t>(frame, 2)));
    });
}

void VM_CALL CanvasFreeRenderTarget(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D&, Render2DResources& resources) {
        // The operation needs just the resources, but they are found through the canvas, so a
        // script has to make this call on a registered canvas. The cast trusts that the pointer
        // came from CanvasCreateRenderTarget.
        Render2DOps::FreeRenderTarget(resources, static_cast<RenderTargetCacheValue*>(frame->ArgPointer(1)));
    });
}

void VM_CALL CanvasBindRenderTarget(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::BindRenderTarget(canvas, resources, static_cast<RenderTargetCacheValue*>(frame->ArgPointer(1)));
    });
}

void VM_CALL CanvasSetMaterialTextureRenderTarget(NativeFrame* frame)
{
    WithResources(frame, [frame](Render2D& canvas, Render2DResources& resources) {
        Render2DOps::SetMaterialTextureRenderTarget(canvas, resources, Str(frame, 1),
                                                    static_cast<RenderTargetCacheValue*>(frame->ArgPointer(2)));
    });
}

// Engine::Render3D and the render textures ------------------------------------------

void VM_CALL Render3DDraw(NativeFrame* frame)
{
    // The vertices are handed over where they lie in the script's array, so the script's vertex
    // struct must have the layout of Render3D::Vertex. The reference takes slots 2 and 3, and its
    // count is in vertices.
    ScriptArrayRef vertices = ArrayRef(frame, 2);
    if (Render3D* render = This<Render3D>(frame))
        render->Draw(Read<int32_t>(frame, 1), reinterpret_cast<const Render3D::Vertex*>(vertices.data), vertices.count);
}

void VM_CALL Render3DDrawIndexed(NativeFrame* frame)
{
    ScriptArrayRef vertices = ArrayRef(frame, 2);
    // The second array reference starts at slot 4, behind the vertices at 2 and 3. Indices are
    // 16-bit, so one call can address the first 65536 vertices at most.
    ScriptArrayRef indices = ArrayRef(frame, 4);
    if (Render3D* render = This<Render3D>(frame))
        render->DrawIndexed(Read<int32_t>(frame, 1), reinterpret_cast<const Render3D::Vertex*>(vertices.data),
                            vertices.count, reinterpret_cast<const uint16_t*>(indices.data), indices.count);
}

// The texture's colour under its bind name on the canvas (null unbinds).
template<bool Bind>
void VM_CALL RenderTextureBindCanvas(NativeFrame* frame)
{
    RenderTextureBase* texture = This<RenderTextureBase>(frame);
    Render2D* canvas = static_cast<Render2D*>(frame->ArgPointer(1));
    // Here the texture is `this` and the canvas is an argument, so the resources are looked up
    // directly: WithResources takes its canvas from the object slot.
    Render2DResources* resources = canvas ? ResourcesOf(canvas) : nullptr;
    if (!texture || !resources)
        return;
    // Null for the unbind entry, and also for a bind while the texture has no target yet. The call
    // below is made in both cases, so an earlier texture under this name is removed and does not
    // linger. HasTarget is tested before currentTarget is followed.
    RenderTexture* colour = Bind && texture->HasTarget() ? texture->currentTarget->color.Get() : nullptr;
    Render2DOps::SetMaterialTexture(*canvas, *resources, texture->materialBindName, colour);
}

void VM_CALL RenderTextureOnEvent(NativeFrame* frame)
{
    const RenderTexture2D::Event* event = Ref<RenderTexture2D::Event>(frame, 1);
    if (RenderTexture2D* texture = This<RenderTexture2D>(frame); texture && event)
        texture->OnEvent(*event);
}

void VM_CALL RenderTextureSetData(NativeFrame* frame)
{
    ScriptArrayRef colours = ArrayRef(frame, 1);
    // The colours are taken as 32-bit values straight from the script's array, and the count is in
    // elements, not bytes.
    if (RenderTexture2D* texture = This<RenderTexture2D>(frame))
        texture->SetData(reinterpret_cast<const uint32_t*>(colours.data), colours.count);
}

void VM_CALL RenderTextureSetDataPalette(NativeFrame* frame)
{
    ScriptArrayRef indices = ArrayRef(frame, 1);
    ScriptArrayRef palette = ArrayRef(frame, 3);
    // Each array reference takes two slots, so the indices are at 1 and the palette at 3. The
    // palette is taken as 32-bit values, and both lengths go along with their pointers.
    if (RenderTexture2D* texture = This<RenderTexture2D>(frame))
        texture->SetDataPalette(indices.data, indices.count, reinterpret_cast<const uint32_t*>(palette.data),
                                palette.count);
}

// Maps full script names to natives. The entries of one class must stand next to each other:
// GetClassNatives hands out a pointer to the first and a count, and stops at the first entry of
// another class, so a stray entry further down would not be found. An entry's template arguments
// must fit the script declaration, because the adapters read the slots without checking types.
const EngineNative kClassNatives[] = {
    // Core::Object
    { "Core::Object::Delete", &ObjectDelete },
    { "Core::Object::Attach", &ObjectAttach },
    { "Core::Object::Detach", &ObjectDetach },
    { "Core::Object::Destroy", &ObjectDestroy },
    // Core::Package
    { "Core::Package::CreateObject", &PackageCreateObject },
    // Engine::Actor
    { "Engine::Actor::Timer", &ActorTimer },
    { "Engine::Actor::FadeVar", &ActorFadeVar<true> },
    { "Engine::Actor::FadeVarReset", &ActorFadeVar<false> },
    { "Engine::Actor::StopFadeVar", &ActorStopFadeVar },
    { "Engine::Actor::FadeVarActive", &ActorFadeVarActive },
    { "Engine::Actor::GetVarVec4", &ActorGetVarVec4 },
    { "Engine::Actor::GetEyePos", &ActorGetEyePos },
    { "Engine::Actor::GetEyeAngles", &ActorGetEyeAngles },
    { "Engine::Actor::GetEyeZoom", &ActorGetEyeZoom },
    { "Engine::Actor::GetCameraProxy", &ActorGetCameraProxy },
    { "Engine::Actor::GetListenerProxy", &ActorGetListenerProxy },
    { "Engine::Actor::GetZoneAt", &ActorGetZoneAt },
    { "Engine::Actor::Tick", &CallFloat<Actor, &Actor::Tick> },
    { "Engine::Actor::GetSaveInfoText", &ActorGetSaveInfoText },
    { "Engine::Actor::ScheduleAsyncTick", &Call0<Actor, &Actor::ScheduleAsyncTick> },
    { "Engine::Actor::TickAsync", &CallFloat<Actor, &Actor::TickAsync> },
    { "Engine::Actor::PostTickAsync", &CallFloat<Actor, &Actor::PostTickAsync> },
    { "Engine::Actor::PlaceDecal", &ActorPlaceDecal },
    { "Engine::Actor::GetActorsWithTag", &ActorGetActorsWithTag },
    { "Engine::Actor::TeleportTo", &ActorTeleportTo },
    { "Engine::Actor::GetActorsOfType", &ActorGetActorsOfType },
    { "Engine::Actor::FindActorByName", &ActorFindActorByName },
    { "Engine::Actor::MigrateFrom", &CallObject<Actor, Core::Object, &Actor::MigrateFrom> },
    { "Engine::Actor::Trigger", &CallObject<Actor, Actor, &Actor::Trigger> },
    { "Engine::Actor::Use", &CallObject<Actor, Actor, &Actor::Use> },
    { "Engine::Actor::TriggerEvent", &ActorTriggerEvent },
    { "Engine::Actor::UpdateRenderTransform", &Call0<Actor, &Actor::UpdateRenderTransform> },
    { "Engine::Actor::ClearRenderTransformHash", &ActorClearRenderTransformHash },
    { "Engine::Actor::PlaySound", &ActorPlaySound },
    { "Engine::Actor::GetSoundPlaybackPosition", &ActorGetSoundPlaybackPosition },
    { "Engine::Actor::TextMessage", &ActorTextMessage },
    { "Engine::Actor::UpdateAmbientSound", &Call0<Actor, &Actor::UpdateAmbientSound> },
    { "Engine::Actor::UpdateModel", &Call0<Actor, &Actor::UpdateModel> },
    { "Engine::Actor::UpdateParticleEffect", &Call0<Actor, &Actor::UpdateParticleEffect> },
    { "Engine::Actor::Loaded", &Call0<Actor, &Actor::Loaded> },
    { "Engine::Actor::FirstTick", &Call0<Actor, &Actor::FirstTick> },
    { "Engine::Actor::PrecacheTick", &Call0<Actor, &Actor::PrecacheTick> },
    { "Engine::Actor::OutsideWorldBounds", &Call0<Actor, &Actor::OutsideWorldBounds> },
    { "Engine::Actor::ZoneChange", &ActorZoneChange },
    { "Engine::Actor::LineOfSight", &ActorLineOfSight },
    { "Engine::Actor::Raycast", &ActorRaycast },
    { "Engine::Actor::SweepCollision", &ActorSweepCollision },
    { "Engine::Actor::TestCollision", &ActorTestCollision },
    { "Engine::Actor::WorldToLocal", &ActorConvertVec3<&Actor::WorldToLocal> },
    { "Engine::Actor::WorldToLocalVector", &ActorConvertVec3<&Actor::WorldToLocalVector> },
    { "Engine::Actor::LocalToWorld", &ActorConvertVec3<&Actor::LocalToWorld> },
    { "Engine::Actor::LocalToWorldVector", &ActorConvertVec3<&Actor::LocalToWorldVector> },
    { "Engine::Actor::GetLocalOrientationMat3", &ActorGetOrientation<Geom::Mat3, &Actor::GetLocalOrientationMat3> },
    { "Engine::Actor::GetLocalOrientationQuat", &ActorGetOrientation<Geom::Quat, &Actor::GetLocalOrientationQuat> },
    { "Engine::Actor::SetLocalOrientationMat3", &ActorSetOrientation<Geom::Mat3, &Actor::SetLocalOrientationMat3> },
    { "Engine::Actor::SetLocalOrientationQuat", &ActorSetOrientation<Geom::Quat, &Actor::SetLocalOrientationQuat> },
    { "Engine::Actor::GetForwardVector", &ActorAxis<&Actor::GetForwardVector> },
    { "Engine::Actor::GetLeftVector", &ActorAxis<&Actor::GetLeftVector> },
    { "Engine::Actor::GetUpVector", &ActorAxis<&Actor::GetUpVector> },
    { "Engine::Actor::RenderHUD", &CallObject<Actor, Render2D, &Actor::RenderHUD> },
    { "Engine::Actor::RenderPost", &CallObject<Actor, Render2D, &Actor::RenderPost> },
    { "Engine::Actor::ShakeCamera", &ActorShakeCamera },
    { "Engine::Actor::SetTimeScale", &ActorSetTimeScale },
    { "Engine::Actor::GetMapInfo", &ActorGetMapInfo },
    { "Engine::Actor::GetActorsInRadius", &ActorGetActorsInRadius },
    { "Engine::Actor::MakeNoise", &ActorMakeNoise },
    { "Engine::Actor::OnInputEvent", &ActorOnInputEvent },
    { "Engine::Actor::GetWantInput", &ActorGetWantInput },
    { "Engine::Actor::OnRenderReflectionProbe", &ActorOnRenderReflectionProbe },
    // Engine::ZoneInfo
    { "Engine::ZoneInfo::OnEnter", &CallObject<ZoneInfo, Actor, &ZoneInfo::OnEnter> },
    { "Engine::ZoneInfo::OnExit", &CallObject<ZoneInfo, Actor, &ZoneInfo::OnExit> },
    // Engine::MapInfo
    { "Engine::MapInfo::AddPrecachePoint", &MapInfoAddPrecachePoint },
    // Engine::Light
    { "Engine::Light::BakeDynamicScale", &LightBakeDynamicScale },
    { "Engine::Light::SetDynamicIntensity", &CallFloat<Light, &Light::SetDynamicIntensity> },
    { "Engine::Light::UpdateDynamicCells", &Call0<Light, &Light::UpdateDynamicCells> },
    // Engine::PhysActor
    { "Engine::PhysActor::ApplyImpulse", &PhysApplyImpulse },
    { "Engine::PhysActor::GetCollidingActors", &PhysGetCollidingActors },
    { "Engine::PhysActor::GetCollidingActorsBox", &PhysGetCollidingActorsBox },
    { "Engine::PhysActor::GetCollidingActorsBoxBuffer", &PhysGetCollidingActorsBoxBuffer },
    { "Engine::PhysActor::SetBaseActor", &PhysSetBaseActor },
    { "Engine::PhysActor::UpdateRigidParticle", &Call0<PhysActor, &PhysActor::UpdateRigidParticle> },
    { "Engine::PhysActor::Think", &Call0<PhysActor, &PhysActor::Think> },
    { "Engine::PhysActor::CanSee", &PhysCanSee },
    { "Engine::PhysActor::CanSeeAnyOf", &PhysCanSeeAnyOf },
    { "Engine::PhysActor::Bounce", &PhysBounce },
    { "Engine::PhysActor::Bump", &PhysBump },
    { "Engine::PhysActor::BumpInto", &PhysBumpInto },
    { "Engine::PhysActor::Landed", &Neutral },
    { "Engine::PhysActor::TakeDamage", &PhysTakeDamage },
    { "Engine::PhysActor::AdjustProjectile", &PhysAdjustProjectile },
    { "Engine::PhysActor::Jump", &CallFloat<PhysActor, &PhysActor::Jump> },
    { "Engine::PhysActor::ToggleWater", &PhysToggleWater },
    { "Engine::PhysActor::WakeUp", &Call0<PhysActor, &PhysActor::WakeUp> },
    { "Engine::PhysActor::IsSleeping", &PhysIsSleeping },
    { "Engine::PhysActor::HearNoise", &PhysHearNoise },
    { "Engine::PhysActor::TickPhysics", &CallFloat<PhysActor, &PhysActor::TickPhysics> },
    { "Engine::PhysActor::TickPhysicsAsync", &CallFloat<PhysActor, &PhysActor::TickPhysicsAsync> },
    // Engine::Mover
    { "Engine::Mover::Bump", &PhysBump },
    { "Engine::Mover::CanUse", &MoverCanUse },
    { "Engine::Mover::HandleUse", &MoverHandleUse },
    { "Engine::Mover::Trigger", &CallObject<Mover, Actor, &Mover::Trigger> },
    { "Engine::Mover::Use", &CallObject<Mover, Actor, &Mover::Use> },
    { "Engine::Mover::Loaded", &Call0<Mover, &Mover::Loaded> },
    { "Engine::Mover::StartOpening", &Call0<Mover, &Mover::StartOpening> },
    { "Engine::Mover::StartClosing", &Call0<Mover, &Mover::StartClosing> },
    { "Engine::Mover::FinishOpening", &Call0<Mover, &Mover::FinishOpening> },
    { "Engine::Mover::FinishClosing", &Call0<Mover, &Mover::FinishClosing> },
    { "Engine::Mover::ToggleOpening", &Call0<Mover, &Mover::ToggleOpening> },
    // Engine::Brush
    { "Engine::Brush::RemapMaterial", &BrushRemapMaterial },
    { "Engine::Brush::ShatterGlass", &BrushShatterGlass },
    { "Engine::Brush::BlockPortalVisibility", &BrushSwitch<&Brush::BlockPortalVisibility> },
    { "Engine::Brush::UnblockPortalDamping", &BrushSwitch<&Brush::UnblockPortalDamping> },
    { "Engine::Brush::BlockNavArea", &BrushSwitch<&Brush::BlockNavArea> },
    // Engine::Model
    { "Engine::Model::Invalidate", &ModelInvalidate },
    { "Engine::Model::TweenTo", &ModelTweenTo },
    { "Engine::Model::SetAnimSpeed", &ModelSetAnimSpeed },
    { "Engine::Model::AddBoneLocalTransform", &ModelAddBoneLocalTransform },
    { "Engine::Model::GetAnimPosNormalized", &ModelGetAnimPosNormalized },
    { "Engine::Model::GetBonePosWorldspace", &ModelGetBonePosWorldspace },
    { "Engine::Model::GetBoneDirWorldspace", &ModelGetBoneDirWorldspace },
    { "Engine::Model::GetBoneMatWorldspace", &ModelGetBoneMatWorldspace },
    { "Engine::Model::GetBoneQuatWorldspace", &ModelGetBoneQuatWorldspace },
    { "Engine::Model::GetBoneTransformWorldspace", &ModelGetBoneTransformWorldspace },
    { "Engine::Model::FindBoneIndex", &ModelFindBoneIndex },
    { "Engine::Model::RaycastBoneName", &ModelRaycastBoneName },
    // Engine::NavAgent
    { "Engine::NavAgent::GoalReached", &Call0<NavAgent, &NavAgent::GoalReached> },
    { "Engine::NavAgent::PickRandomGoal", &NavAgentPickRandomGoal },
    { "Engine::NavAgent::PickRandomGoalAround", &NavAgentPickRandomGoalAround },
    { "Engine::NavAgent::NavigateTo", &NavAgentNavigateTo },
    { "Engine::NavAgent::IsNavigating", &NavAgentIsNavigating },
    // Engine::Render2D
    { "Engine::Render2D::Material", &CanvasMaterial },
    { "Engine::Render2D::CustomTexture", &CanvasCustomTexture },
    { "Engine::Render2D::ClearCustomTextures", &CanvasClearCustomTextures },
    { "Engine::Render2D::Scale", &CanvasSet<Vec2, &Render2DOps::SetScale> },
    { "Engine::Render2D::Align", &CanvasSet<Vec2, &Render2DOps::SetAlign> },
    { "Engine::Render2D::Rotate", &CanvasRotate },
    { "Engine::Render2D::Skew", &CanvasSkew },
    { "Engine::Render2D::ResetTransform", &CanvasResetTransform },
    { "Engine::Render2D::Color", &CanvasSet<Vec4, &Render2DOps::SetColour> },
    { "Engine::Render2D::ShaderParam", &CanvasSet<Vec4, &Render2DOps::SetShaderParam> },
    { "Engine::Render2D::SetUV2", &CanvasSet<Vec2, &Render2DOps::SetUV2> },
    { "Engine::Render2D::TextSize", &CanvasTextSize },
    { "Engine::Render2D::FontHeight", &CanvasQuery<float, &Render2DOps::FontHeight> },
    { "Engine::Render2D::Font", &CanvasFont },
    { "Engine::Render2D::GetFontSubpixelPositioning", &CanvasQuery<bool, &Render2DOps::FontSubpixelPositioning> },
    { "Engine::Render2D::GetFontSubpixelAA", &CanvasQuery<bool, &Render2DOps::FontSubpixelAA> },
    { "Engine::Render2D::Text", &CanvasText<false> },
    { "Engine::Render2D::TextMaterial", &CanvasText<true> },
    { "Engine::Render2D::Rect", &CanvasRect },
    { "Engine::Render2D::FullTri", &CanvasFullTri },
    { "Engine::Render2D::Line", &CanvasLine },
    { "Engine::Render2D::Clip", &CanvasClip },
    { "Engine::Render2D::Blend", &CanvasBlend },
    { "Engine::Render2D::CreateRenderTarget", &CanvasCreateRenderTarget },
    { "Engine::Render2D::FreeRenderTarget", &CanvasFreeRenderTarget },
    { "Engine::Render2D::BindRenderTarget", &CanvasBindRenderTarget },
    { "Engine::Render2D::SetMaterialTextureRenderTarget", &CanvasSetMaterialTextureRenderTarget },
    // Engine::Game
    { "Engine::Game::IsGamepadConnected", &GameIsGamepadConnected },
    { "Engine::Game::ScanSaves", &GameScanSaves },
    { "Engine::Game::LoadGameFile", &GameFile<false> },
    { "Engine::Game::SaveGameFile", &GameFile<true> },
    { "Engine::Game::SaveConfig", &Call0<Game, &Game::SaveConfig> },
    { "Engine::Game::GetCanvas", &GameGetCanvas },
    { "Engine::Game::RenderOverlay", &Call0<Game, &Game::RenderOverlay> },
    { "Engine::Game::OpenMenu", &Call0<Game, &Game::OpenMenu> },
    { "Engine::Game::ConsoleCommand", &GameConsoleCommand },
    { "Engine::Game::GetConsoleCommands", &GameGetConsoleCommands },
    // Render textures and 3D drawing
    { "Engine::RenderTextureBase::BindCanvas", &RenderTextureBindCanvas<true> },
    { "Engine::RenderTextureBase::UnbindCanvas", &RenderTextureBindCanvas<false> },
    { "Engine::RenderTexture2D::OnEvent", &RenderTextureOnEvent },
    { "Engine::RenderTexture2D::Render", &CallObject<RenderTexture2D, Render2D, &RenderTexture2D::Render> },
    { "Engine::RenderTexture2D::SetDataPalette", &RenderTextureSetDataPalette },
    { "Engine::RenderTexture2D::SetData", &RenderTextureSetData },
    { "Engine::Render3D::Draw", &Render3DDraw },
    { "Engine::Render3D::DrawIndexed", &Render3DDrawIndexed },
};

} // namespace

// Enters, replaces or removes the resources of a canvas; null resources remove the entry. Since a
// known canvas is updated in place, a canvas has at most one entry, and ResourcesOf can stop at
// its first match.
void SetCanvasResources(Render2D* canvas, Render2DResources* resources)
{
    for (int32_t i = 0; i < s_canvasResources.Count(); i++) {
        if (s_canvasResources[i].canvas == canvas) {
            // The function returns right after either change, so the removal cannot disturb the
            // running index.
            if (resources)
                s_canvasResources[i].resources = resources;
            else
                s_canvasResources.RemoveAt(i);
            return;
        }
    }
    // Reached when the canvas has no entry yet. Removing an unknown canvas therefore does nothing,
    // and a null canvas is not stored.
    if (canvas && resources)
        s_canvasResources.Add({ canvas, resources });
}

Render2DResources* GetCanvasResources(Render2D* canvas) { return ResourcesOf(canvas); }

MapInfo* Engine::GetCurrentMapInfo()
{
    // Null without a runtime and also while the runtime's map has no map info, so callers have to
    // test the result before they use it.
    Runtime* runtime = GetRuntime();
    return runtime ? runtime->map.mapInfo : nullptr;
}

// Finds the natives of one class as a single run in kClassNatives. The pointer leads into that
// static table, so the caller frees nothing, and entries of base classes are not included: a
// derived class needs a call per class. className must not be null.
int32_t GetClassNatives(const char* className, const EngineNative** natives)
{
    size_t length = strlen(className);
    int32_t first = -1, count = 0;
    int32_t total = int32_t(sizeof kClassNatives / sizeof kClassNatives[0]);
    for (int32_t i = 0; i < total; i++) {
        const char* name = kClassNatives[i].name;
        // The name must be the class name, then two colons, then a part without colons. For
        // Engine::Render2D, 16 characters long, Engine::Render2D::Line fits. Core alone does not
        // match Core::Object::Delete, because the rest still holds a colon. The tests run from
        // left to right, so no character past the end of a shorter name is read.
        bool ofClass = strncmp(name, className, length) == 0 && name[length] == ':' && name[length + 1] == ':' &&
                       !strchr(name + length + 2, ':');
        if (ofClass && first < 0)
            first = i;
        // After the run has begun, the first entry of another class ends the search. For
        // Engine::ZoneInfo the count is 2.
        if (ofClass)
            count++;
        else if (first >= 0)
            break;
    }
    *natives = first >= 0 ? kClassNatives + first : nullptr;
    // For a class without entries this is 0 and the pointer is null.
    return count;
}
