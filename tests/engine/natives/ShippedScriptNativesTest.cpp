// Engine class natives called from Orlim programs written against the
// shipped engine script, as machine code and in the checked interpreter.
// Each program works on objects it makes itself with `new`; the test reads
// back what a call changed on them and compares it with the same operation
// run in C++ on an object of its own, so a native bound to nothing, or one
// that reaches the wrong operation, fails here.
#include "tests/engine/natives/NativesProgram.h"
#include "tests/engine/natives/RecordingClasses.h"

#include "Audio/HighLevelAudio.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/map/MapInfo.h"
#include "Render/CommandBuffer.h"
#include "engine/render/MapRenderer.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/ThreadRandom.h"
#include "engine/world/GameObject.h"
#include "engine/world/Runtime.h"
#include "tests/engine/actors/PhysActorTestWorld.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/engine/map/LightmapPage.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/map/SaveSlotFiles.h"
#include "tests/engine/nav/NavTestMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// Script functions are called by name and without arguments, so they leave their answers in script
// globals that the C++ side reads back by name through run. The work is usually split into a
// function that makes objects and later ones that use them, which lets a test set engine fields or
// start a Runtime in between. ShippedRun joins a program to the shipped script, compiles it for
// one mode and drops the script's objects through the program's Release function. The expected
// values come from objects created by Make and driven through the same operations in the same
// order. Where a world is needed, the test creates it after the program and destroys it before the
// next mode starts.
constexpr const char* kProgram = R"ORLIM(
Geom::Vec2 V2(float x, float y) { Geom::Vec2 v; v.x = x; v.y = y; return v; }
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }
Geom::Vec4 V4(float x, float y, float z, float w) { Geom::Vec4 v; v.x = x; v.y = y; v.z = z; v.w = w; return v; }

int rings; int triggers; int probes;
class Listener : Engine::Actor {
  void Ring() { rings += 1; }
  override void Trigger(Engine::Actor instigator) { triggers += 1; }
  override void OnRenderReflectionProbe(Engine::ReflectionProbe probe) { probes += 1; }
}

// Placement and orientation.
Engine::Actor placed; Engine::Actor fromMat; Engine::Actor fromQuat;
Geom::Vec3 placedResults[7];
void Place() {
  placed = new Engine::Actor; placed.origin = V(10.0, 0.0, 0.0); placed.angles = V(90.0, 0.0, 0.0);
  placed.UpdateRenderTransform();
  placedResults[0] = placed.LocalToWorld(V(1.0, 0.0, 0.0));
  placedResults[1] = placed.WorldToLocal(V(10.0, 1.0, 0.0));
  placedResults[2] = placed.LocalToWorldVector(V(1.0, 0.0, 0.0));
  placedResults[3] = placed.WorldToLocalVector(V(0.0, 1.0, 0.0));
  placedResults[4] = placed.GetForwardVector(false);
  placedResults[5] = placed.GetLeftVector(false);
  placedResults[6] = placed.GetUpVector(false);
  fromMat = new Engine::Actor; Geom::Mat3 m = placed.GetLocalOrientationMat3(); fromMat.SetLocalOrientationMat3(m);
  fromQuat = new Engine::Actor; Geom::Quat q = placed.GetLocalOrientationQuat(); fromQuat.SetLocalOrientationQuat(q);
}
void Unhash() { placed.ClearRenderTransformHash(); }
void Teleport() { Geom::Vec3 to = V(1.0, 2.0, 3.0); Geom::Vec3 turn = V(0.0, 45.0, 0.0); placed.TeleportTo(to, turn, false); }

// Timers and fades, advanced by Tick.
Engine::Actor faded; Listener timed;
float fadeScales[6]; Geom::Vec4 fadeRead; bool fadeActive[3]; int fadeSlots[3];
void Fades() {
  faded = new Engine::Actor; faded.scale = 1.0;
  Geom::Vec4 from = V4(1.0, 0.0, 0.0, 0.0); Geom::Vec4 to = V4(3.0, 0.0, 0.0, 0.0);
  fadeSlots[0] = faded.FadeVar(0, 1.0, 'scale', 2.0, from, to, 0);
  faded.Tick(0.5); fadeScales[0] = faded.scale; fadeRead = faded.GetVarVec4('scale');
  fadeActive[0] = faded.FadeVarActive('scale');
  faded.Tick(1.5); fadeScales[1] = faded.scale;
  faded.Tick(1.0); fadeScales[2] = faded.scale;
  faded.StopFadeVar('scale'); fadeActive[1] = faded.FadeVarActive('scale');
  faded.Tick(1.0); fadeScales[3] = faded.scale;
  fadeSlots[1] = faded.FadeVarReset(0, 1.0, 'scale', 2.0, from, to, 0);
  faded.Tick(2.0); fadeScales[4] = faded.scale;
  faded.Tick(1.0); fadeScales[5] = faded.scale;
  fadeActive[2] = faded.FadeVarActive('scale');
  timed = new Listener; fadeSlots[2] = timed.Timer(0.5, timed.Ring, 2);
  timed.Tick(0.6); timed.Tick(0.6); timed.Tick(0.6);
}

// Native events that reach the script overrides of objects made with new.
Core::Package events; Engine::Actor sender; Listener receiver; Engine::Actor parent; Listener child;
void Events() {
  events = new Core::Package; sender = new Engine::Actor; receiver = new Listener;
  events.Attach(sender); events.Attach(receiver); receiver.tag = 'door';
  sender.TriggerEvent('door'); sender.TriggerEvent('window');
  parent = new Engine::Actor; child = new Listener; parent.Attach(child);
  parent.OnRenderReflectionProbe(null);
}

// The records an actor owns, read and written in place.
Engine::NavAgent agent; Engine::ZoneInfo zone;
float navRead[4]; bool navFlags[4]; int pathCount; float pathX; name arrival;
void Navigate() {
  agent = new Engine::NavAgent; zone = new Engine::ZoneInfo;
  navRead[0] = agent.navigation.turnSpeed; navFlags[0] = agent.navigation.autoResetController;
  agent.navigation.turnSpeed = 90.0; agent.navigation.hullIndex = 2;
  agent.navigation.goalReachedEvent = 'arrived'; agent.navigation.autoResetController = false;
  agent.NavigateTo(V(4.0, 5.0, 6.0));
  navRead[1] = agent.navigation.goal.y; navFlags[1] = agent.navigation.dirtyFlag; navFlags[2] = agent.IsNavigating();
  agent.movement.speed = 7.5; agent.collision.radius = 0.75; agent.controller.direction = V(1.0, 0.0, 0.0);
  agent.editor.scale = 2.0; agent.renderInfo.zone = zone; agent.think.thinkPeriod = 0.25;
}
void ReadRoute() {
  pathCount = agent.navigation.path.size; pathX = agent.navigation.path[1].x;
  navRead[2] = agent.navigation.stuckTime; navFlags[3] = agent.IsNavigating(); arrival = agent.navigation.goalReachedEvent;
  agent.renderInfo.zone = null;
}

// The map information object's natives and the static one that finds it.
Engine::MapInfo info; bool infoFound;
void MakeInfo() { info = new Engine::MapInfo; }
void MapWide() {
  infoFound = Engine::Actor::GetMapInfo() == info;
  Engine::Actor shaker = new Engine::Actor;
  shaker.ShakeCamera(2.0, 3.0); shaker.ShakeCamera(1.0, 4.0); shaker.SetTimeScale(0.5, 2.0);
  Geom::Vec3 at = V(1.0, 2.0, 3.0); Geom::Vec3 look = V(0.0, 90.0, 0.0);
  info.AddPrecachePoint(at, look); info.AddPrecachePoint(at, look); look.y = 45.0; info.AddPrecachePoint(at, look);
}

// The canvas state that drawing reads.
Engine::Render2D canvas;
void Canvas() {
  canvas = new Engine::Render2D;
  canvas.Scale(V2(2.0, 3.0)); canvas.Align(V2(0.5, 0.25)); canvas.Rotate(30.0); canvas.Skew(0.1);
  canvas.Color(V4(1.0, 0.5, 0.25, 1.0)); canvas.ShaderParam(V4(0.0, 1.0, 2.0, 3.0));
  canvas.SetUV2(V2(1.5, -0.2)); canvas.Blend(false);
}
void CanvasReset() { canvas.ResetTransform(); }

// Physics bodies and plain objects.
Engine::PhysActor body; Engine::PhysActor jumper; bool sleeping[3];
Core::Package package; Core::Object made; Engine::Actor doomed;
void MakeBodies() { body = new Engine::PhysActor; jumper = new Engine::PhysActor; }
void Bodies() {
  Geom::Vec3 zero = V(0.0, 0.0, 0.0); body.ApplyImpulse(zero, -1); sleeping[0] = body.IsSleeping();
  Geom::Vec3 push = V(1.0, 2.0, 3.0); body.ApplyImpulse(push, -1); sleeping[1] = body.IsSleeping();
  jumper.movement.onGround = true; jumper.Jump(5.0); sleeping[2] = jumper.IsSleeping();
  package = new Core::Package; made = package.CreateObject('Engine::Actor', false);
  doomed = new Engine::Actor; doomed.Delete();
}

void Release() {
  placed = null; fromMat = null; fromQuat = null; faded = null; timed = null;
  events = null; sender = null; receiver = null; parent = null; child = null;
  agent = null; zone = null; info = null; canvas = null; body = null; jumper = null;
  package = null; made = null; doomed = null;
}
)ORLIM";

// World queries and events passed on by the physics actor, against the
// test's floor; the static direction natives; doors; the game object.
constexpr const char* kWorldProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }

int heard; float heardLoudness; int thoughts; int physicsTicks;
class Hearer : Engine::PhysActor { override void HearNoise(Engine::Actor source, float loudness) { heard += 1; heardLoudness = loudness; } }
class Thinker : Engine::PhysActor {
  override void Think() { thoughts += 1; }
  override void TickPhysics(float dt) { physicsTicks += 1; }
}

Engine::PhysActor looker; Hearer hearer; Thinker thinker;
bool sight[2]; Engine::Actor::TraceResult rays[2]; bool touching[2]; int inRadius;
void MakeLookers() { looker = new Engine::PhysActor; hearer = new Hearer; thinker = new Thinker; looker.Attach(thinker); }
void Look() {
  sight[0] = looker.LineOfSight(V(0.0, 0.0, 10.0), V(0.0, 0.0, 20.0));
  sight[1] = looker.LineOfSight(V(0.0, 0.0, 10.0), V(0.0, 0.0, -60.0));
  rays[0] = looker.Raycast(V(0.0, 0.0, 10.0), V(0.0, 0.0, -60.0), 15, null);
  rays[1] = looker.SweepCollision(0.5, 1.0, V(0.0, 0.0, 10.0), V(0.0, 0.0, -60.0), 15, null);
  touching[0] = looker.TestCollision(0.5, 1.0, V(0.0, 0.0, -50.0), 15, null);
  touching[1] = looker.TestCollision(0.5, 1.0, V(0.0, 0.0, 10.0), 15, null);
  inRadius = looker.GetActorsInRadius(5.0).size;
  looker.MakeNoise(10.0, 2.0);
  looker.Think(); looker.TickPhysics(0.1);
}

Geom::Vec3 angles; Geom::Mat3 basis; Geom::Vec3 randoms[3]; Geom::Vec3 straight;
void Statics() {
  angles = Engine::Actor::AnglesFromVector(V(0.0, 1.0, 1.0));
  basis = Engine::Actor::BasisFromVector(V(0.0, 1.0, 1.0));
  randoms[0] = Engine::Actor::RandomVector();
  randoms[1] = Engine::Actor::RandomVectorHemisphere(V(0.0, 0.0, 1.0));
  randoms[2] = Engine::Actor::RandomVectorCone(V(1.0, 0.0, 0.0), 10.0);
  straight = Engine::Actor::RandomVectorCone(V(0.0, 0.0, 2.0), 0.0);
  Engine::Actor::LoadCheckpoint();
}

Engine::Mover door; int doorStates[4];
void Doors() {
  door = new Engine::Mover;
  door.StartOpening(); doorStates[0] = door.moverState; door.FinishOpening(); doorStates[1] = door.moverState;
  door.ToggleOpening(); doorStates[2] = door.moverState; door.FinishClosing(); doorStates[3] = door.moverState;
}

Engine::PathNode node; Engine::PathNode linked; int links; bool linkedFound; bool linkBlocked;
void MakeNodes() { node = new Engine::PathNode; linked = new Engine::PathNode; }
void ReadLinks() {
  links = node.connections.size;
  if (links > 0) { linkedFound = node.connections[0].node == linked; linkBlocked = node.connections[0].blocked; }
}

Engine::Game game; Engine::Render2D screen; int pads; bool sameCanvas;
void MakeGame() { game = new Engine::Game; screen = new Engine::Render2D; }
void Games() { pads = game.IsGamepadConnected(); Engine::Render2D got = game.GetCanvas(); sameCanvas = got == screen; }

int childEvents[6];
class Child : Engine::Actor {
  override void Tick(float dt) { childEvents[0] += 1; }
  override void TickAsync(float dt) { childEvents[1] += 1; }
  override void PostTickAsync(float dt) { childEvents[2] += 1; }
  override void Loaded() { childEvents[3] += 1; }
  override void FirstTick() { childEvents[4] += 1; }
  override void PrecacheTick() { childEvents[5] += 1; }
}
Engine::Actor family; Child kid; Geom::Vec3 eyes[2]; float zoom; Engine::Actor camera; Engine::Actor listener;
bool wantsInput; string saveText; Engine::Actor modelled; Engine::Actor seen; Engine::Actor seenAny;
void Family() {
  family = new Engine::Actor; kid = new Child; family.Attach(kid);
  family.Tick(0.1); family.TickAsync(0.1); family.PostTickAsync(0.1); family.Loaded(); family.FirstTick(); family.PrecacheTick();
  family.origin = V(1.0, 2.0, 3.0); family.angles = V(30.0, 10.0, 0.0);
  eyes[0] = family.GetEyePos(); eyes[1] = family.GetEyeAngles(); zoom = family.GetEyeZoom();
  camera = family.GetCameraProxy(); listener = family.GetListenerProxy();
  wantsInput = family.GetWantInput(); saveText = family.GetSaveInfoText(0);
  modelled = new Engine::Actor; modelled.renderInfo.modelName = "crate"; modelled.UpdateModel();
}
void Sight() {
  looker.senses.fov = 90.0; looker.senses.sightRange = 30.0;
  seen = looker.CanSee(hearer, 1);
  Engine::Actor[2] candidates; candidates[0] = thinker; candidates[1] = hearer; seenAny = looker.CanSeeAnyOf(candidates, 1);
}

Engine::ZoneInfo area; Engine::Actor visitor; int areaCounts[2];
void Zones() {
  area = new Engine::ZoneInfo; visitor = new Engine::Actor;
  area.OnEnter(visitor); areaCounts[0] = area.actors.size; area.OnExit(visitor); areaCounts[1] = area.actors.size;
}

Engine::Light lamp; bool bakes[2];
void MakeLamp() { lamp = new Engine::Light; }
void Dim() { lamp.SetDynamicIntensity(0.25); }
void Cells() { lamp.UpdateDynamicCells(); }
float bakedScales[4];
void Bake() {
  ushort[8] cells; ushort[2] few; float[4] scales;
  cells[0] = 0; cells[1] = 8000; cells[2] = 16000; cells[3] = 24000;
  cells[4] = 32000; cells[5] = 40000; cells[6] = 48000; cells[7] = 56000;
  lamp.dynamicEffectType = 1;
  bakes[0] = lamp.BakeDynamicScale(4, few, scales);
  bakes[1] = lamp.BakeDynamicScale(4, cells, scales);
  for (int i = 0; i < 4; i += 1) bakedScales[i] = scales[i];
}

Engine::Mover gate; Engine::Mover trap; Engine::PhysActor user; Engine::Actor stranger; bool uses[3]; int gateStates[2];
Engine::PhysActor sleeper; bool awake;
void Gates() {
  gate = new Engine::Mover; trap = new Engine::Mover; user = new Engine::PhysActor; stranger = new Engine::Actor;
  gate.useOpenClass = 'Engine::PhysActor';
  uses[0] = gate.CanUse(user); uses[1] = gate.CanUse(stranger); uses[2] = gate.HandleUse(user);
  gate.Use(user); gateStates[0] = gate.moverState; trap.Trigger(user); gateStates[1] = trap.moverState;
  sleeper = new Engine::PhysActor;
}
void Wake() { sleeper.WakeUp(); awake = !sleeper.IsSleeping(); }
Engine::Mover pushed; Engine::Mover closer; int moreStates[2]; bool attached; bool detached;
void Bumps() {
  pushed = new Engine::Mover; pushed.touchOpenClass = 'Engine::PhysActor';
  Engine::PhysActor::BumpInfo bump; bump.who = user; pushed.Bump(bump);
  moreStates[0] = pushed.moverState;
  closer = new Engine::Mover; closer.StartOpening(); closer.FinishOpening(); closer.StartClosing(); moreStates[1] = closer.moverState;
  attached = gate.Attach(stranger); detached = gate.Detach(stranger);
}

Core::Package level; Engine::Actor crate; Engine::PhysActor barrel; Engine::Actor lid;
int typeCounts[2]; int tagCount; Engine::Actor byName; Engine::Actor nobody;
void MakeLevel() {
  level = new Core::Package; crate = new Engine::Actor; barrel = new Engine::PhysActor; lid = new Engine::Actor;
  level.Attach(crate); level.Attach(barrel); barrel.Attach(lid); crate.tag = 'loot'; lid.tag = 'loot';
}
void Find() {
  typeCounts[0] = crate.GetActorsOfType('Engine::Actor').size; typeCounts[1] = crate.GetActorsOfType('Engine::PhysActor').size;
  tagCount = crate.GetActorsWithTag('loot').size;
  byName = crate.FindActorByName('barrel1'); nobody = crate.FindActorByName('nobody');
  crate.ScheduleAsyncTick();
}

Engine::Actor singer; float soundPositions[2]; float envelope;
void MakeSinger() { singer = new Engine::Actor; }
void Sing() { soundPositions[0] = singer.GetSoundPlaybackPosition(1, envelope); singer.PlaySound("tone", 9, 0.5, 1.0); }
void Listen() { soundPositions[1] = singer.GetSoundPlaybackPosition(1, envelope); }

void Release() {
  singer = null;
  level = null; crate = null; barrel = null; lid = null; byName = null; nobody = null;
  pushed = null; closer = null;
  area = null; visitor = null; lamp = null; gate = null; trap = null; user = null; stranger = null; sleeper = null;
  family = null; kid = null; camera = null; listener = null; modelled = null; seen = null; seenAny = null;
  looker = null; hearer = null; thinker = null; door = null; node = null; linked = null; game = null; screen = null;
}
)ORLIM";

// One program per VM mode, compiled on the shipped engine script.
struct ShippedRun {
    // The shipped script text goes in front of the program, so names such as Engine::Actor are
    // already declared when the program's classes derive from them. A failed compile is not
    // reported here; callers ask run.Compiled() before they call anything.
    explicit ShippedRun(const char* mode, const char* program = kProgram)
        : run(NativesProgram::ShippedScript() + program, mode)
    {
    }
    // The body of a destructor runs before its members are destroyed, so the script drops its
    // object references while run still exists. Every program passed in therefore has to define
    // Release. Some tests call it earlier themselves; the second call then only assigns null to
    // globals that are null already.
    ~ShippedRun() { run.Call("Release"); }
    // run.Call reports success as 0, which would read as false in a condition, so the result is
    // turned round here. Code that goes to run.Call directly has to compare with 0 itself.
    bool Call(const char* function) { return run.Call(function) == 0; }
    // Picks the lines worth showing out of the program's log. It is streamed into assertions, and
    // googletest evaluates what is streamed only when the assertion fails, so a passing run does
    // not pay for the search.
    std::string Errors() const
    {
        std::string text;
        // Leaving out the first letter lets one search match both "Error" and "error". The second
        // search keeps lines that mention a script file, so a message giving a position in a file
        // is kept even when the word itself is absent.
        for (const std::string& line : run.LogLines())
            if (line.find("rror") != std::string::npos || line.find(".script") != std::string::npos)
                text += line + "\n";
        return text;
    }
    NativesProgram run;
};

// Creates the object through the class registry by name, which is the C++ counterpart of `new` in
// a script. The cast is unchecked, so T::kClassName must name a class whose C++ type is T or
// derives from it. A null from the registry stays null in the returned pointer.
template<class T>
ObjectPtr<T> Make()
{
    return ObjectPtr<T>(static_cast<T*>(ClassRegistry::CreateObject(Name::FromCStr(T::kClassName))));
}

// The comparison is exact, without a tolerance, because both sides are meant to run the same
// engine operation on the same input. A mismatch is recorded and the test goes on, so one run can
// show several wrong components; `what` names the operation in the message.
void ExpectVec3(const Vec3& got, const Vec3& want, const char* what)
{
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.z, want.z) << what;
}

// The scale an actor's own fades give after each tick of the program's
// Fades (the engine must be up).
void FadeModel(float want[6])
{
    ObjectPtr<Actor> model = Make<Actor>();
    // The program's Fades sets the same starting scale on its own actor, so both fades run from
    // equal state.
    model->scale = 1.0f;
    const Geom::Vec4 from = { 1, 0, 0, 0 };
    const Geom::Vec4 to = { 3, 0, 0, 0 };
    // The value runs evenly from 1 to 3 over 2 seconds, so after the 0.5 second tick it is 1 + 2 *
    // 0.5 / 2 = 1.5. The last argument, true, corresponds to the script's FadeVar, which exchanges
    // the two ends when a cycle finishes.
    model->StartFade(0, 1.0f, Name::FromCStr("scale"), 2.0f, from, to, 0, true);
    model->Tick(0.5f);
    want[0] = model->scale;
    model->Tick(1.5f);
    want[1] = model->scale;
    // The ticks of 0.5 and 1.5 seconds used up the first cycle of 2 seconds. One second into the
    // next cycle the value is halfway back from 3 to 1, which is 2.
    model->Tick(1.0f);
    want[2] = model->scale;
    // The first fade has to be stopped before the next one starts. The tick after it shows what
    // scale does with no fade running, and the test's slot check relies on the slot having been
    // given up.
    model->StopFade(Name::FromCStr("scale"));
    model->Tick(1.0f);
    want[3] = model->scale;
    // With false as the last argument this is the counterpart of FadeVarReset. Its first tick
    // lasts exactly one cycle of 2 seconds, and the following second brings the restarted fade to
    // 1 + 2 * 1 / 2 = 2.
    model->StartFade(0, 1.0f, Name::FromCStr("scale"), 2.0f, from, to, 0, false);
    model->Tick(2.0f);
    want[4] = model->scale;
    model->Tick(1.0f);
    want[5] = model->scale;
    EXPECT_EQ(want[0], 1.5f);
    EXPECT_EQ(want[2], 2.0f) << "the swapped fade runs back";
    EXPECT_EQ(want[5], 2.0f) << "the reset fade starts from the first value again";
}

// The draw state the canvas operations leave for the program's Canvas, and
// after its CanvasReset.
void CanvasModel(Render2DState& want, Render2DState& reset)
{
    // The calls below follow the program's Canvas step by step with the same arguments. A change
    // to one of the two lists has to be made in the other as well, or the comparison in
    // ExpectState fails for a reason that has nothing to do with the natives.
    ObjectPtr<Render2D> made = Make<Render2D>();
    Render2D& model = *made.Get();
    Render2DOps::SetScale(model, { 2, 3 });
    Render2DOps::SetAlign(model, { 0.5f, 0.25f });
    Render2DOps::SetRotation(model, 30);
    Render2DOps::SetSkew(model, 0.1f);
    Render2DOps::SetColour(model, { 1, 0.5f, 0.25f, 1 });
    Render2DOps::SetShaderParam(model, { 0, 1, 2, 3 });
    Render2DOps::SetUV2(model, { 1.5f, -0.2f });
    // The script passes false to Blend where the C++ operation takes a number, so 0 is the
    // matching value.
    Render2DOps::SetBlend(model, 0);
    // The state is copied out before ResetTransform changes the model, so one model can supply
    // both the drawn state and the reset one.
    want = Render2DOps::State(model);
    Render2DOps::ResetTransform(model);
    reset = Render2DOps::State(model);
    // The second texture coordinate is held as 16-bit numbers and limited to its range. The 1.5
    // given above is beyond the upper end and becomes 65535, and -0.2 is below the lower end and
    // becomes 0.
    EXPECT_EQ(want.uv2[0], 65535);
    EXPECT_EQ(want.uv2[1], 0);
}

// Fields are compared singly so that a failure names the one that differs. For the colour the y
// and z components are compared, which carry the different values 0.5 and 0.25, so an exchange of
// the two would show.
void ExpectState(const Render2DState& got, const Render2DState& expected, const char* mode)
{
    EXPECT_EQ(got.scale.x, expected.scale.x) << mode;
    EXPECT_EQ(got.scale.y, expected.scale.y) << mode;
    EXPECT_EQ(got.align.x, expected.align.x) << mode;
    EXPECT_EQ(got.align.y, expected.align.y) << mode;
    EXPECT_EQ(got.rotation, expected.rotation) << mode;
    EXPECT_EQ(got.skew, expected.skew) << mode;
    EXPECT_EQ(got.color.y, expected.color.y) << mode;
    EXPECT_EQ(got.color.z, expected.color.z) << mode;
    EXPECT_EQ(got.shader_param.w, expected.shader_param.w) << mode;
    EXPECT_EQ(got.uv2[0], expected.uv2[0]) << mode;
    EXPECT_EQ(got.uv2[1], expected.uv2[1]) << mode;
    EXPECT_EQ(got.blend, expected.blend) << mode;
}

} // namespace

// The transform natives give what the actor's own operations give, after the
// render transform was brought up to date through its native.
TEST(ShippedScriptNatives, PlacementAndOrientationInBothModes)
{
    // A new program is compiled for each mode, and the previous one is gone by the end of its
    // turn, so no global or object carries over from one mode to the next.
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        // ASSERT leaves the test function at once, which keeps the later lookups from running on a
        // program that did not compile. The locals are still destroyed on that path, so Release is
        // called there too.
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("Place")) << mode;
        // This is a plain pointer to an object the script global keeps alive. It may be used until
        // Release, or another script assignment to `placed`, drops that reference.
        Actor* placed = program.run.Object<Actor>("placed");
        ASSERT_NE(placed, nullptr);
        // Global gives the address of the script variable's own storage. Reading the seven
        // elements through a Vec3 pointer relies on the script's Geom::Vec3 having the same layout
        // as the C++ type and on the array being contiguous.
        const Vec3* results = static_cast<const Vec3*>(program.run.Global("placedResults"));
        ExpectVec3(results[0], placed->LocalToWorld({ 1, 0, 0 }), "LocalToWorld");
        ExpectVec3(results[1], placed->WorldToLocal({ 10, 1, 0 }), "WorldToLocal");
        ExpectVec3(results[2], placed->LocalToWorldVector({ 1, 0, 0 }), "LocalToWorldVector");
        ExpectVec3(results[3], placed->WorldToLocalVector({ 0, 1, 0 }), "WorldToLocalVector");
        ExpectVec3(results[4], placed->GetForwardVector(false), "GetForwardVector");
        ExpectVec3(results[5], placed->GetLeftVector(false), "GetLeftVector");
        ExpectVec3(results[6], placed->GetUpVector(false), "GetUpVector");
        // The transform was updated: a quarter turn about z around (10, 0, 0).
        EXPECT_NEAR(results[0].x, 10.0f, 1e-5f) << mode;
        // The local point (1, 0, 0) turned by 90 degrees becomes (0, 1, 0), and adding the origin
        // (10, 0, 0) gives (10, 1, 0). This fixed value backs up the comparisons above, which
        // would also hold if both sides used a stale transform.
        EXPECT_NEAR(results[0].y, 1.0f, 1e-5f) << mode;
        EXPECT_NE(placed->renderTransformHash, 0u) << mode;

        // The angles are compared with those of a C++ actor that went through the same matrix or
        // quaternion, not with the 90 degrees first set. Converting to another form and back may
        // round, and both sides then have to round alike.
        ObjectPtr<Actor> viaMat = Make<Actor>();
        ObjectPtr<Actor> viaQuat = Make<Actor>();
        viaMat->SetLocalOrientationMat3(placed->GetLocalOrientationMat3());
        viaQuat->SetLocalOrientationQuat(placed->GetLocalOrientationQuat());
        ExpectVec3(program.run.Object<Actor>("fromMat")->angles, viaMat->angles, "SetLocalOrientationMat3");
        ExpectVec3(program.run.Object<Actor>("fromQuat")->angles, viaQuat->angles, "SetLocalOrientationQuat");
        EXPECT_NEAR(program.run.Object<Actor>("fromMat")->angles.x, 90.0f, 1e-3f) << mode;

        ASSERT_TRUE(program.Call("Unhash")) << mode;
        // The hash was non-zero after the script's UpdateRenderTransform, so finding 0 here shows
        // that ClearRenderTransformHash reached this same actor.
        EXPECT_EQ(placed->renderTransformHash, 0u) << mode;
        // The expected result comes from a new actor whose earlier position differs from that of
        // `placed`. The comparison works because origin and angles after the teleport depend on
        // the arguments and not on where the actor stood before.
        ObjectPtr<Actor> teleported = Make<Actor>();
        teleported->TeleportTo({ 1, 2, 3 }, { 0, 45, 0 }, false);
        ASSERT_TRUE(program.Call("Teleport")) << mode;
        ExpectVec3(placed->origin, teleported->origin, "TeleportTo origin");
        ExpectVec3(placed->angles, teleported->angles, "TeleportTo angles");
        // A check against the literal argument, since two actors that both stayed where they were
        // could otherwise agree in part.
        EXPECT_EQ(placed->origin.z, 3.0f) << mode;
    }
}

// Fades drive the variable as the actor's own fade does, tick by tick, swap
// or restart at the end of a cycle and stop on request; a timer calls its
// script method each period for its count.
TEST(ShippedScriptNatives, TimersAndFadesRunOnTickInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        float want[6];
        // The model runs after the program has been constructed, because constructing the program
        // is what brings the engine up, and Make needs it.
        FadeModel(want);
        ASSERT_TRUE(program.Call("Fades")) << mode;
        const float* scales = static_cast<const float*>(program.run.Global("fadeScales"));
        // The three flags are read at different moments: during the first fade, after StopFadeVar,
        // and after the reset fade has run 3 seconds of its 2 second cycle. The last one is true
        // because that fade starts again at the end and does not finish.
        const bool* active = static_cast<const bool*>(program.run.Global("fadeActive"));
        const int32_t* slots = static_cast<const int32_t*>(program.run.Global("fadeSlots"));
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(scales[i], want[i]) << mode << " tick " << i;
        // GetVarVec4 reads a variable of any width into four components, so the single float
        // `scale` appears in x. It was read right after the first tick and has to match that
        // tick's value, 1.5.
        EXPECT_EQ(program.run.Get<Geom::Vec4>("fadeRead").x, want[0]) << mode;
        EXPECT_TRUE(active[0]) << mode;
        EXPECT_FALSE(active[1]) << mode;
        EXPECT_TRUE(active[2]) << mode;
        EXPECT_EQ(slots[0], 0) << mode;
        EXPECT_EQ(slots[1], 0) << "the stopped slot is taken again";
        // The timer belongs to another actor, `timed`, whose slots are still free, so it also gets
        // slot 0.
        EXPECT_EQ(slots[2], 0) << mode;
        // Each of the three ticks lasts 0.6 seconds, longer than the 0.5 second period, so each
        // could ring once. The count of 2 given to Timer is what keeps the third tick silent.
        EXPECT_EQ(program.run.Get<int32_t>("rings"), 2) << mode << ": two rings, then the timer ends";
    }
}

// A script class's object made with `new` is bound to its script like one
// the class registry makes: an event raised natively (a triggered tag, the
// reflection probe passed down to children) reaches its override.
TEST(ShippedScriptNatives, NativeEventsReachObjectsMadeWithNewInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("Events")) << mode;
        Actor* receiver = program.run.Object<Actor>("receiver");
        ASSERT_NE(receiver, nullptr);
        // Being bound to its script is what lets a call made by native code arrive at the script's
        // override. The two counters below depend on it.
        EXPECT_TRUE(receiver->IsScriptBound()) << mode;
        EXPECT_FALSE(program.run.Object<Actor>("sender")->IsScriptBound()) << "an engine class stays unbound";
        // The sender triggers two tags, 'door' and 'window', and the receiver carries only 'door'.
        // A count of 2 would mean the tag was ignored, and 0 that the event never reached the
        // script.
        EXPECT_EQ(program.run.Get<int32_t>("triggers"), 1) << mode;
        // The call is made on the plain parent, and the Listener attached to it does the counting.
        // The receiver is a Listener too but not a child of that parent, so it adds nothing.
        EXPECT_EQ(program.run.Get<int32_t>("probes"), 1) << mode;
    }
}

// The navigation record and the other owned records are native members
// held by reference: a script reads the engine's values and its writes land
// in the engine's record.
TEST(ShippedScriptNatives, OwnedRecordsAreReadAndWrittenInPlaceInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("Navigate")) << mode;
        NavAgent* agent = program.run.Object<NavAgent>("agent");
        ZoneInfo* zone = program.run.Object<ZoneInfo>("zone");
        ASSERT_TRUE(agent && zone);
        // These are the addresses of the script arrays, not copies. ReadRoute fills further
        // elements later, and the same pointers then show the new values without being fetched
        // again.
        const float* read = static_cast<const float*>(program.run.Global("navRead"));
        const bool* flags = static_cast<const bool*>(program.run.Global("navFlags"));
        // The script read this before it wrote 90, so 180 is the engine's own default. Seeing it
        // proves that the record was read from the engine's object and did not start out blank on
        // the script side.
        EXPECT_EQ(read[0], 180.0f) << mode;
        EXPECT_TRUE(flags[0]) << mode;
        // A reference into the record the agent owns, so the checks below look at the same memory
        // the script wrote to. It is valid as long as the agent keeps this record.
        const NavAgent::Navigation& navigation = *agent->navigation;
        EXPECT_EQ(navigation.turnSpeed, 90.0f) << mode;
        EXPECT_EQ(navigation.hullIndex, 2) << mode;
        EXPECT_EQ(navigation.goalReachedEvent, Name::FromCStr("arrived")) << mode;
        EXPECT_FALSE(navigation.autoResetController) << mode;
        ExpectVec3(navigation.goal, { 4, 5, 6 }, "NavigateTo");
        // The script read goal.y straight after NavigateTo(4, 5, 6), so this is the reverse
        // direction: the engine writes and the script sees it.
        EXPECT_EQ(read[1], 5.0f) << mode;
        EXPECT_TRUE(flags[1]) << "NavigateTo asks for a route";
        // Asking for a route sets dirtyFlag but does not yet make the agent navigate. IsNavigating
        // therefore still answers false right after NavigateTo.
        EXPECT_FALSE(flags[2]) << mode;
        EXPECT_EQ(agent->movement->speed, 7.5f) << mode;
        EXPECT_EQ(agent->collision->radius, 0.75f) << mode;
        ExpectVec3(agent->controller->direction, { 1, 0, 0 }, "controller");
        EXPECT_EQ(agent->editor->scale, 2.0f) << mode;
        EXPECT_EQ(agent->think->thinkPeriod, 0.25f) << mode;
        EXPECT_EQ(agent->renderInfo->zone.Get(), zone) << mode;

        // There is no world here to find a route, so the test puts one in by hand. The script then
        // reads the size, 2, and the x of the second point, 7, directly from the engine's array.
        agent->navigation->path.Add({ 1, 2, 3, 0 });
        agent->navigation->path.Add({ 7, 8, 9, 128 });
        agent->navigation->navigating = true;
        agent->navigation->stuckTime = 3.0f;
        // Taken while both the script's `zone` variable and the render record refer to the zone.
        // ReadRoute sets the record's field to null and leaves the variable alone, so the count
        // has to fall by exactly one.
        int32_t zoneCount = zone->strongCount;
        ASSERT_TRUE(program.Call("ReadRoute")) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("pathCount"), 2) << mode;
        EXPECT_EQ(program.run.Get<float>("pathX"), 7.0f) << mode;
        // The value 3 was written from C++ after Navigate had run, so the script cannot be
        // answering from something it kept earlier.
        EXPECT_EQ(read[2], 3.0f) << mode;
        EXPECT_TRUE(flags[3]) << "IsNavigating reads the record";
        EXPECT_EQ(program.run.Get<Name>("arrival"), Name::FromCStr("arrived")) << mode;
        EXPECT_EQ(agent->renderInfo->zone.Get(), nullptr) << mode;
        EXPECT_EQ(zone->strongCount, zoneCount - 1) << "the record's reference to the zone was released";
    }
}

// The map information natives act on the map information of the running
// world's map; without a world, or while its map has none, they find none
// and change nothing.
TEST(ShippedScriptNatives, MapInformationNativesInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeInfo")) << mode;
        MapInfo* info = program.run.Object<MapInfo>("info");
        ASSERT_NE(info, nullptr);
        // MapWide is run three times in this test: without a world, with a world whose map has no
        // information, and with `info` in place. The first two runs must complete without an error
        // even though there is nothing to find.
        ASSERT_TRUE(program.Call("MapWide")) << mode << " without a world";
        EXPECT_FALSE(program.run.Get<bool>("infoFound")) << mode;
        EXPECT_EQ(info->cameraShakeAmount, 0.0f) << mode;

        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        ASSERT_TRUE(program.Call("MapWide")) << mode << " with a world whose map has no information";
        EXPECT_FALSE(program.run.Get<bool>("infoFound")) << mode;
        // The script had asked for 0.5, so a target still at 1 shows that SetTimeScale found no
        // map information, although `info` itself exists.
        EXPECT_EQ(info->targetTimeScale, 1.0f) << mode;

        // The script owns this object, and the map is merely pointed at it. The pointer is cleared
        // again before the runtime is destroyed.
        runtime->map.mapInfo = info;
        // The result is kept and checked after the clean-up. An ASSERT at this point would leave
        // the function with the runtime still up and the map still pointing at the script's
        // object.
        bool called = program.Call("MapWide");
        runtime->map.mapInfo = nullptr;
        Runtime::Destroy();
        ASSERT_TRUE(called) << mode;
        EXPECT_TRUE(program.run.Get<bool>("infoFound")) << mode;
        // The script shakes the camera with (2, 3) and then (1, 4). The amount stays 2 and the
        // timer becomes 4, so the weaker second shake does not lower the amount but does extend
        // the time.
        EXPECT_EQ(info->cameraShakeAmount, 2.0f) << mode;
        EXPECT_EQ(info->cameraShakeTimer, 4.0f) << mode;
        EXPECT_EQ(info->targetTimeScale, 0.5f) << mode;
        // Going from 1 to 0.5 in 2 seconds is a change of 0.5 / 2 = 0.25 per second. The current
        // scale below is still 1 because nothing has ticked the map information yet.
        EXPECT_EQ(info->timeScaleStep, 0.25f) << mode;
        EXPECT_EQ(info->timeScale, 1.0f) << mode;
        // Each run of MapWide adds the angle 90 twice and the angle 45 once. However many of the
        // three runs stored something, two distinct points remain, in the order in which they were
        // first added.
        ASSERT_EQ(info->precachePoints.Count(), 2) << "the same point is stored once";
        EXPECT_EQ(info->precachePoints[1].angles.y, 45.0f);
    }
}

// The canvas natives leave the current draw state as the canvas operations
// leave it.
TEST(ShippedScriptNatives, CanvasStateInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        Render2DState want, reset;
        // One call supplies both expectations. They are worked out before the script runs, and on
        // another object, so the script's canvas has no influence on them.
        CanvasModel(want, reset);
        ASSERT_TRUE(program.Call("Canvas")) << mode;
        Render2D* canvas = program.run.Object<Render2D>("canvas");
        ASSERT_NE(canvas, nullptr);
        ExpectState(Render2DOps::State(*canvas), want, mode);
        // The reset is applied to the canvas as the previous call left it. Parts of the state that
        // ResetTransform does not touch must therefore still hold what Canvas set.
        ASSERT_TRUE(program.Call("CanvasReset")) << mode;
        ExpectState(Render2DOps::State(*canvas), reset, mode);
    }
}

// Impulses and jumps change the body as the physics actor's operations do;
// a package makes its child objects; Delete marks an object for destruction.
TEST(ShippedScriptNatives, BodiesAndObjectsInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeBodies")) << mode;
        ObjectPtr<PhysActor> pushed = Make<PhysActor>();
        pushed->ApplyImpulse({ 1, 2, 3 }, -1);
        ObjectPtr<PhysActor> jumped = Make<PhysActor>();
        jumped->movement->onGround = true;
        jumped->Jump(5);
        // Makes sure that the jump model really moves. If Jump did nothing, the later comparison
        // would match zero with zero and prove nothing.
        ASSERT_NE(jumped->velocity.z, 0.0f);

        PhysActor* body = program.run.Object<PhysActor>("body");
        PhysActor* jumper = program.run.Object<PhysActor>("jumper");
        ASSERT_TRUE(body && jumper);
        // The bodies are put to sleep from C++ between making them and using them, because the
        // flags the script records are about waking up. A body that was awake from the start would
        // pass those checks without the natives doing anything.
        body->SetSleeping(true);
        jumper->SetSleeping(true);
        ASSERT_TRUE(program.Call("Bodies")) << mode;
        const bool* sleeping = static_cast<const bool*>(program.run.Global("sleeping"));
        EXPECT_TRUE(sleeping[0]) << "a zero impulse leaves the body asleep";
        EXPECT_FALSE(sleeping[1]) << "an impulse wakes it";
        // The script applied a zero impulse before the real one, while the model received just the
        // real one. Equal velocities show that the zero impulse added nothing.
        ExpectVec3(body->velocity, pushed->velocity, "ApplyImpulse");
        EXPECT_FALSE(sleeping[2]) << "a jump wakes the body";
        ExpectVec3(jumper->velocity, jumped->velocity, "Jump");

        Core::Object* package = program.run.Object<Core::Object>("package");
        Core::Object* made = program.run.Object<Core::Object>("made");
        ASSERT_TRUE(package && made) << mode;
        // CreateObject must make the package the outer object of what it creates, unlike a plain
        // `new`, which is given no package.
        EXPECT_EQ(made->outer, package) << mode;
        EXPECT_TRUE(made->IsAByName(Name::FromCStr("Engine::Actor"))) << mode;
        Core::Object* doomed = program.run.Object<Core::Object>("doomed");
        ASSERT_NE(doomed, nullptr);
        // Delete marks the object and does not free it at once. The script variable still refers
        // to it, which is why its flags can be read here.
        EXPECT_TRUE(doomed->flags & ObjectFlagPendingDestroy) << mode;
    }
}

// The queries give what the actor's own queries give on the same world; a
// noise reaches the hearer's script override once per call, as the C++ call
// does; Think and TickPhysics are passed on to the script overrides of the
// actor's children.
TEST(ShippedScriptNatives, WorldQueriesAndPassedEventsInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        PhysTest::World world;
        world.AddFloor(-50);
        // Build follows AddFloor, so the floor is part of what the queries search.
        world.Build();
        ASSERT_TRUE(program.Call("MakeLookers")) << mode;
        PhysActor* looker = program.run.Object<PhysActor>("looker");
        PhysActor* hearer = program.run.Object<PhysActor>("hearer");
        ASSERT_TRUE(looker && hearer);
        // The script creates the bodies without a shape of its own choosing. Both are given the
        // same capsule here, so the sizes used by the queries are known and do not depend on
        // engine defaults.
        for (PhysActor* a : { looker, hearer }) {
            a->collision->shape = PhysActor::CS_CAPSULE;
            a->collision->radius = 0.5f;
            a->collision->height = 1.0f;
        }
        // The three copies of the position are set together, so that no query finds the hearer at
        // its old place through one of them.
        hearer->movement->origin = hearer->movement->prevOrigin = hearer->origin = { 3, 0, 0 };
        // The tree is built after the positions and shapes are final. The thinker is deliberately
        // not listed, so it cannot be counted by the radius query.
        world.BuildActorTree({ looker, hearer });

        ASSERT_TRUE(program.Call("Look")) << mode;
        const bool* sight = static_cast<const bool*>(program.run.Global("sight"));
        EXPECT_EQ(sight[0], looker->LineOfSight({ 0, 0, 10 }, { 0, 0, 20 })) << mode;
        EXPECT_EQ(sight[1], looker->LineOfSight({ 0, 0, 10 }, { 0, 0, -60 })) << mode;
        EXPECT_TRUE(sight[0]) << mode;
        EXPECT_FALSE(sight[1]) << "the floor is in the way";
        const Actor::TraceResult* rays = static_cast<const Actor::TraceResult*>(program.run.Global("rays"));
        // The same query is made from C++ with the arguments the script used. It starts at height
        // 10 and ends at -60, on the far side of the floor at -50, so a hit is certain to be there
        // to compare.
        Actor::TraceResult ray = looker->Raycast({ 0, 0, 10 }, { 0, 0, -60 }, 15, nullptr);
        Actor::TraceResult sweep = looker->SweepCollision(0.5f, 1.0f, { 0, 0, 10 }, { 0, 0, -60 }, 15, nullptr);
        EXPECT_TRUE(ray.hit) << mode;
        EXPECT_EQ(rays[0].fraction, ray.fraction) << mode;
        EXPECT_EQ(rays[0].hit, ray.hit) << mode;
        ExpectVec3(rays[0].normal, ray.normal, "Raycast normal");
        EXPECT_EQ(rays[1].fraction, sweep.fraction) << mode;
        EXPECT_EQ(rays[1].hit, sweep.hit) << mode;
        // The swept volume has an extent below its centre and touches the floor before the centre
        // gets there, so its fraction must be the smaller one. That also tells the two natives
        // apart if one were bound to the other's operation.
        EXPECT_LT(rays[1].fraction, rays[0].fraction) << "the swept box stops above the ray's hit";
        const bool* touching = static_cast<const bool*>(program.run.Global("touching"));
        EXPECT_EQ(touching[0], looker->TestCollision(0.5f, 1.0f, { 0, 0, -50 }, 15, nullptr)) << mode;
        EXPECT_EQ(touching[1], looker->TestCollision(0.5f, 1.0f, { 0, 0, 10 }, 15, nullptr)) << mode;
        EXPECT_TRUE(touching[0]) << mode;
        EXPECT_FALSE(touching[1]) << mode;
        Array<ObjectPtr<Actor>> near;
        looker->GetActorsInRadius(5.0f, near);
        // The hearer stands 3 units away, inside the radius of 5. A count of 1 leaves no room for
        // a second entry such as the looker itself.
        EXPECT_EQ(near.Count(), 1);
        EXPECT_EQ(program.run.Get<int32_t>("inRadius"), near.Count()) << mode;

        EXPECT_EQ(program.run.Get<int32_t>("heard"), 1) << mode;
        // The first loudness is copied out before the C++ call below, because the hearer's
        // override writes to the same global and replaces it.
        float loudness = program.run.Get<float>("heardLoudness");
        EXPECT_GT(loudness, 0.0f) << mode;
        // The second noise comes from C++ with the arguments the script passed. Both reach the
        // same override, so the counter goes from 1 to 2 and the loudness has to come out
        // identical.
        looker->MakeNoise(10.0f, 2.0f);
        EXPECT_EQ(program.run.Get<int32_t>("heard"), 2) << mode;
        EXPECT_EQ(program.run.Get<float>("heardLoudness"), loudness) << "the native passes its arguments as the C++ call takes them";
        // Think and TickPhysics were called on the looker, but the thinker attached to it does the
        // counting. A value of 1 shows that each call was passed to the child once.
        EXPECT_EQ(program.run.Get<int32_t>("thoughts"), 1) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("physicsTicks"), 1) << mode;
    }
}

// The direction natives give what the geometry gives; the random ones stay
// on the unit sphere inside their region; LoadCheckpoint raises the world's
// flag.
TEST(ShippedScriptNatives, DirectionNativesInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        // Most of these natives are pure calculations, but the script's last statement is
        // LoadCheckpoint, which sets a flag on the running world. Without a runtime there would be
        // nothing to read it from.
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        ASSERT_TRUE(program.Call("Statics")) << mode;
        // The direction (0, 1, 1) is handed over without being made unit length, as the script
        // does.
        Vec3 angles = Vec3{ 0, 1, 1 }.ToAngles();
        ExpectVec3(program.run.Get<Vec3>("angles"), angles, "AnglesFromVector");
        // The expected basis is built from the angles just computed, which ties the two natives
        // together: BasisFromVector has to agree with turning the vector into angles first.
        Geom::Mat3 basis = Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z);
        Geom::Mat3 got = program.run.Get<Geom::Mat3>("basis");
        for (int row = 0; row < 3; row++)
            ExpectVec3(got.rows[row], basis.rows[row], "BasisFromVector");
        const Vec3* randoms = static_cast<const Vec3*>(program.run.Global("randoms"));
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(randoms[i].Length(), 1.0f, 1e-4f) << mode << " random " << i;
        EXPECT_GE(randoms[1].z, 0.0f) << "the hemisphere around +z";
        // For a unit vector the x component is the cosine of its angle to +x. Ten degrees times
        // 0.017453292 is the angle in radians, and its cosine is about 0.985, so a smaller x would
        // lie outside the cone.
        EXPECT_GE(randoms[2].x, std::cos(10.0f * 0.017453292f) - 1e-5f) << "within 10 degrees of +x";
        // The script passes the axis (0, 0, 2). With no opening angle the result can only be the
        // axis itself, and length 1 shows that the native normalises it.
        ExpectVec3(program.run.Get<Vec3>("straight"), { 0, 0, 1 }, "a cone of 0 degrees");
        EXPECT_TRUE(runtime->loadCheckpoint) << mode;
        Runtime::Destroy();
    }
}

// Doors run through their states as the mover's own operations do; path
// links and the game object's state are read as the engine holds them.
TEST(ShippedScriptNatives, DoorsLinksAndTheGameInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        // The model door goes through the same four calls and records its state after each. The
        // script does likewise, so a native that skipped or exchanged a step shows up at that
        // step's index.
        ObjectPtr<Mover> model = Make<Mover>();
        int32_t want[4];
        model->StartOpening();
        want[0] = model->moverState;
        model->FinishOpening();
        want[1] = model->moverState;
        // On a door that has finished opening, the toggle starts it closing. The FinishClosing
        // that follows relies on this.
        model->ToggleOpening();
        want[2] = model->moverState;
        model->FinishClosing();
        want[3] = model->moverState;
        EXPECT_EQ(want[0], Mover::MOV_OPENING);
        EXPECT_EQ(want[2], Mover::MOV_CLOSING);
        ASSERT_TRUE(program.Call("Doors")) << mode;
        const int32_t* states = static_cast<const int32_t*>(program.run.Global("doorStates"));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(states[i], want[i]) << mode << " step " << i;

        ASSERT_TRUE(program.Call("MakeNodes")) << mode;
        PathNode* node = program.run.Object<PathNode>("node");
        PathNode* linked = program.run.Object<PathNode>("linked");
        ASSERT_TRUE(node && linked);
        PathNode::Connection link;
        link.node = ObjectPtr<PathNode>(linked);
        link.blocked = true;
        // The connection holds a counted reference to `linked`, and the move hands it over to the
        // array. The link is added from C++ so that the script has something to read that it did
        // not make itself.
        node->connections.Add(std::move(link));
        ASSERT_TRUE(program.Call("ReadLinks")) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("links"), 1) << mode;
        EXPECT_TRUE(program.run.Get<bool>("linkedFound")) << mode;
        EXPECT_TRUE(program.run.Get<bool>("linkBlocked")) << mode;
        // Drops the link's reference to the other node before the script lets go of both.
        node->connections.Clear();

        ASSERT_TRUE(program.Call("MakeGame")) << mode;
        Game* game = program.run.Object<Game>("game");
        ASSERT_NE(game, nullptr);
        game->gamepadConnected = 1;
        // The game is given the Render2D the script itself made. GetCanvas can then be checked by
        // identity: the script compares the returned reference with its own `screen`.
        game->canvas = ObjectPtr<Render2D>(program.run.Object<Render2D>("screen"));
        ASSERT_TRUE(program.Call("Games")) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("pads"), 1) << mode;
        EXPECT_TRUE(program.run.Get<bool>("sameCanvas")) << mode;
        // Gives the reference back, so that the game no longer holds the script's canvas when
        // Release runs.
        game->canvas = ObjectPtr<Render2D>();
    }
}

// Events a parent receives pass on to its children's script overrides; the
// eye and proxy queries give the actor's own answers; UpdateModel makes the
// model companion its render record names.
TEST(ShippedScriptNatives, ActorEventsAndQueriesInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("Family")) << mode;
        // The script calls the six events on the parent, which has no overrides, and the child's
        // overrides do the counting. A 1 in each place means one delivery, and a 2 would mean the
        // event was passed on twice.
        const int32_t* events = static_cast<const int32_t*>(program.run.Global("childEvents"));
        // The order must match the indexes used in the script class Child, since the names serve
        // to label a failing counter.
        const char* names[6] = { "Tick", "TickAsync", "PostTickAsync", "Loaded", "FirstTick", "PrecacheTick" };
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(events[i], 1) << mode << " " << names[i];
        Actor* family = program.run.Object<Actor>("family");
        ASSERT_NE(family, nullptr);
        // Reading the array by its name as a single Vec3 gives its first element, the eye
        // position. The second element, the angles, needs the address from Global.
        ExpectVec3(program.run.Get<Vec3>("eyes"), family->GetEyePos(), "GetEyePos");
        ExpectVec3(static_cast<const Vec3*>(program.run.Global("eyes"))[1], family->GetEyeAngles(), "GetEyeAngles");
        // The actor stands at (1, 2, 3), so a fixed height of 3 shows that the position was set
        // before the question was asked and that no eye height is added for a plain actor.
        EXPECT_EQ(program.run.Get<Vec3>("eyes").z, 3.0f) << mode;
        EXPECT_EQ(program.run.Get<float>("zoom"), family->GetEyeZoom()) << mode;
        EXPECT_EQ(program.run.Object<Actor>("camera"), family->GetCameraProxy()) << mode;
        EXPECT_EQ(program.run.Object<Actor>("listener"), family->GetListenerProxy()) << mode;
        EXPECT_EQ(program.run.Get<bool>("wantsInput"), family->GetWantInput()) << mode;
        EXPECT_EQ(program.run.GetString("saveText"), "") << mode;
        Actor* modelled = program.run.Object<Actor>("modelled");
        ASSERT_NE(modelled, nullptr);
        // The script merely writes the name "crate" into the render record. The model companion
        // has to come from UpdateModel, so its presence and its name together show that the native
        // ran on this actor.
        ASSERT_TRUE(modelled->renderInfo->model) << mode;
        EXPECT_STREQ(modelled->renderInfo->model->modelName.CStr(), "crate") << mode;
    }
}

// Sight through the physics actor's senses, as its own test sees.
TEST(ShippedScriptNatives, SightInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        PhysTest::World world;
        world.AddFloor(-50);
        world.Build();
        ASSERT_TRUE(program.Call("MakeLookers")) << mode;
        PhysActor* looker = program.run.Object<PhysActor>("looker");
        PhysActor* hearer = program.run.Object<PhysActor>("hearer");
        PhysActor* thinker = program.run.Object<PhysActor>("thinker");
        ASSERT_TRUE(looker && hearer && thinker);
        for (PhysActor* a : { looker, hearer, thinker }) {
            a->collision->shape = PhysActor::CS_CAPSULE;
            a->collision->radius = 0.5f;
            a->collision->height = 1.0f;
        }
        // The hearer is put 3 units ahead along +x and the thinker 3 units behind. The looker
        // keeps its default angles, so with a field of view of 90 degrees the first is in the
        // middle of its view and the second is directly behind it.
        hearer->movement->origin = hearer->movement->prevOrigin = hearer->origin = { 3, 0, 0 };
        thinker->movement->origin = thinker->movement->prevOrigin = thinker->origin = { -3, 0, 0 };
        // Both bodies get the same mask, and the queries pass 1 as their second argument. Neither
        // candidate is then ruled out by the mask, which leaves the direction to decide.
        hearer->teamMask = thinker->teamMask = 1;
        world.BuildActorTree({ looker, hearer, thinker });
        // Sight also sets the field of view and the range, so the C++ queries below have to come
        // after it to see with the same senses.
        ASSERT_TRUE(program.Call("Sight")) << mode;
        EXPECT_EQ(looker->senses->fov, 90.0f) << mode;
        Actor* seen = looker->CanSee(hearer, 1);
        // The body that cannot be seen comes first. The query has to go past it to return the
        // hearer, so merely answering with the first candidate would fail.
        Actor* candidates[2] = { thinker, hearer };
        Actor* seenAny = looker->CanSeeAnyOf(candidates, 2, 1);
        EXPECT_EQ(seen, hearer) << "in front of the looker";
        EXPECT_EQ(seenAny, hearer) << "the one behind is not seen";
        EXPECT_EQ(program.run.Object<Actor>("seen"), seen) << mode;
        EXPECT_EQ(program.run.Object<Actor>("seenAny"), seenAny) << mode;
    }
}

// Zones list the actors that enter them; a light's dynamic intensity and
// cells follow its map light; doors answer and act on users as the mover
// does; WakeUp wakes a sleeping body.
TEST(ShippedScriptNatives, ZonesLightsDoorsAndSleepInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("Zones")) << mode;
        // The script stored the zone's list size once after OnEnter and once after OnExit. The two
        // numbers show the visitor being added and then taken out again.
        const int32_t* counts = static_cast<const int32_t*>(program.run.Global("areaCounts"));
        EXPECT_EQ(counts[0], 1) << mode;
        EXPECT_EQ(counts[1], 0) << mode;

        ASSERT_TRUE(program.Call("MakeLamp")) << mode;
        Light* lamp = program.run.Object<Light>("lamp");
        ASSERT_NE(lamp, nullptr);
        // Saved because the first call to Dim is expected to change nothing. The lamp has no map
        // light at that point.
        float before = lamp->dynamicIntensity;
        ASSERT_TRUE(program.Call("Dim")) << mode;
        EXPECT_EQ(lamp->dynamicIntensity, before) << "a light without a map light keeps its intensity";
        // Once the lamp has a map light index, the same script function takes effect. No world is
        // running yet, so setting the intensity does not depend on one.
        lamp->mapLight = 0;
        ASSERT_TRUE(program.Call("Dim")) << mode;
        EXPECT_EQ(lamp->dynamicIntensity, 0.25f) << mode;
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        // The new runtime's map holds no lights, so index 5 lies outside it. UpdateDynamicCells is
        // expected to notice that and put -1 back.
        lamp->mapLight = 5;
        ASSERT_TRUE(program.Call("Cells")) << mode;
        EXPECT_EQ(lamp->mapLight, -1) << "a map light outside the map is dropped";
        Runtime::Destroy();
        ASSERT_TRUE(program.Call("Bake")) << mode;
        // The same eight numbers the script writes out one by one: 0, 8000 and so on up to 7 *
        // 8000 = 56000, which still fits into 16 bits.
        uint16_t cells[8];
        for (int i = 0; i < 8; i++)
            cells[i] = uint16_t(i * 8000);
        float scales[4] = {};
        // This has to come after the script's Bake, because that is where dynamicEffectType is set
        // on the shared lamp. Called earlier, the C++ bake would run with a different effect.
        ASSERT_TRUE(lamp->BakeDynamicScale(4, cells, scales));
        const bool* bakes = static_cast<const bool*>(program.run.Global("bakes"));
        const float* bakedScales = static_cast<const float*>(program.run.Global("bakedScales"));
        // The first script call passes an array of two cells for four directions. The native has
        // to refuse it by its length, which the C++ call, taking plain pointers, is not told.
        EXPECT_FALSE(bakes[0]) << "arrays too short bake nothing";
        EXPECT_TRUE(bakes[1]) << mode;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(bakedScales[i], scales[i]) << mode << " direction " << i;

        ObjectPtr<Mover> gate = Make<Mover>();
        ObjectPtr<PhysActor> user = Make<PhysActor>();
        gate->useOpenClass = Name::FromCStr("Engine::PhysActor");
        // The expected states come from using one door and triggering another. The first has a
        // class that may open it, matching useOpenClass in the script, and the second is left as
        // created.
        gate->Use(user.Get());
        ObjectPtr<Mover> trap = Make<Mover>();
        trap->Trigger(user.Get());
        ASSERT_EQ(gate->moverState, Mover::MOV_OPENING);
        ASSERT_TRUE(program.Call("Gates")) << mode;
        const bool* uses = static_cast<const bool*>(program.run.Global("uses"));
        // The gate opens for Engine::PhysActor. The user is one and is accepted, and the stranger
        // is a plain Engine::Actor and is refused.
        EXPECT_TRUE(uses[0]) << mode;
        EXPECT_FALSE(uses[1]) << mode;
        EXPECT_TRUE(uses[2]) << mode;
        const int32_t* states = static_cast<const int32_t*>(program.run.Global("gateStates"));
        EXPECT_EQ(states[0], gate->moverState) << mode;
        EXPECT_EQ(states[1], trap->moverState) << mode;
        PhysActor* sleeper = program.run.Object<PhysActor>("sleeper");
        ASSERT_NE(sleeper, nullptr);
        // Gates creates the sleeper, and it is put to sleep here before Wake runs. Otherwise
        // WakeUp would be called on a body whose state had not been fixed.
        sleeper->SetSleeping(true);
        ASSERT_TRUE(program.Call("Wake")) << mode;
        EXPECT_TRUE(program.run.Get<bool>("awake")) << mode;

        // A bump by a body of the touch class opens a door; an open door
        // starts closing on request.
        ObjectPtr<Mover> closer = Make<Mover>();
        closer->StartOpening();
        closer->FinishOpening();
        closer->StartClosing();
        // Bumps uses the gate, the user and the stranger that Gates created, so it must not be
        // called before Gates.
        ASSERT_TRUE(program.Call("Bumps")) << mode;
        const int32_t* more = static_cast<const int32_t*>(program.run.Global("moreStates"));
        EXPECT_EQ(more[0], Mover::MOV_OPENING) << mode;
        EXPECT_EQ(more[1], closer->moverState) << mode;
        EXPECT_EQ(more[1], Mover::MOV_CLOSING) << mode;
        EXPECT_TRUE(program.run.Get<bool>("attached")) << mode;
        EXPECT_TRUE(program.run.Get<bool>("detached")) << mode;
        // The stranger was attached to the gate and detached again. A null outer shows that the
        // detach really undid the link and did not just answer true.
        EXPECT_EQ(program.run.Object<Actor>("stranger")->outer, nullptr) << mode;
    }
}

// The level queries search the world's map package as the actor's own
// queries do; ScheduleAsyncTick puts the actor on the world's list.
TEST(ShippedScriptNatives, LevelQueriesAndAsyncTicksInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeLevel")) << mode;
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        // The script's package becomes the map's package, which is where the level queries search.
        // Nothing else is in it, so the expected counts follow directly from MakeLevel.
        runtime->map.mapPackage = ObjectPtr<Core::Package>(program.run.Object<Core::Package>("level"));
        Actor* barrel = program.run.Object<Actor>("barrel");
        Actor* crate = program.run.Object<Actor>("crate");
        ASSERT_TRUE(barrel && crate);
        // The script looks for 'barrel1', but MakeLevel does not name the barrel. The name has to
        // be set before Find is called.
        barrel->name = Name::FromCStr("barrel1");
        Array<ObjectPtr<Actor>> ofActor, ofPhys, tagged;
        Actor::GetActorsOfType(Name::FromCStr("Engine::Actor"), ofActor);
        Actor::GetActorsOfType(Name::FromCStr("Engine::PhysActor"), ofPhys);
        Actor::GetActorsWithTag(Name::FromCStr("loot"), tagged);
        // Three actors exist, but the lid is attached to the barrel and not to the package, and
        // the count by type is 2. The search by tag does go down to attached actors and finds both
        // the crate and the lid.
        EXPECT_EQ(ofActor.Count(), 2);
        EXPECT_EQ(tagged.Count(), 2) << "the attached lid is found by its tag";
        bool called = program.Call("Find");
        // The map's reference to the script's package is dropped right after the call, before the
        // checks.
        runtime->map.mapPackage = ObjectPtr<Core::Package>();
        EXPECT_TRUE(called) << mode;
        const int32_t* counts = static_cast<const int32_t*>(program.run.Global("typeCounts"));
        EXPECT_EQ(counts[0], ofActor.Count()) << mode;
        EXPECT_EQ(counts[1], ofPhys.Count()) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("tagCount"), tagged.Count()) << mode;
        EXPECT_EQ(program.run.Object<Actor>("byName"), barrel) << mode;
        EXPECT_EQ(program.run.Object<Actor>("nobody"), nullptr) << mode;
        EXPECT_TRUE(crate->flags & Actor::kFlagAsyncTickScheduled) << mode;
        // Find schedules only the crate, so the list holds one entry. The flag on the crate and
        // the entry in the list have to appear together.
        ASSERT_EQ(runtime->asyncTickObjects.Count(), 1) << mode;
        EXPECT_EQ(runtime->asyncTickObjects[0], crate) << mode;
        Runtime::Destroy();
    }
}

// An actor's sound requests go to the slot its number names (the low three
// bits) once the world has audio; the playback position is 1 without audio
// and the slot's own answer with it.
TEST(ShippedScriptNatives, ActorSoundSlotsInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kWorldProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeSinger")) << mode;
        Actor* singer = program.run.Object<Actor>("singer");
        ASSERT_NE(singer, nullptr);
        // Sing is called here for the first time without a world. It must still succeed, with the
        // position answering 1 and the play request leaving slot 1 empty.
        ASSERT_TRUE(program.Call("Sing")) << mode;
        const float* positions = static_cast<const float*>(program.run.Global("soundPositions"));
        EXPECT_EQ(positions[0], 1.0f) << "no audio";
        EXPECT_FALSE(singer->HasSlotVoice(1)) << mode;

        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        // The test keeps its own reference to the audio object and gives it up last, so the audio
        // outlives both the singer and the runtime that use it.
        RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
        audio->SetOutputRate(44100);
        runtime->AttachAudio(audio.Get());
        ASSERT_TRUE(program.Call("Sing")) << mode;
        // The script asks for slot 9, which is 1001 in binary. Its low three bits are 001, so the
        // voice lands in slot 1, and the next line makes sure that slot 0 was left alone.
        EXPECT_TRUE(singer->HasSlotVoice(1)) << mode;
        EXPECT_FALSE(singer->HasSlotVoice(0)) << mode;
        EXPECT_TRUE(singer->flags & Actor::kFlagPlayedSound) << mode;
        EXPECT_TRUE(singer->flags & Actor::kFlagAsyncTickScheduled) << mode;
        ASSERT_TRUE(program.Call("Listen")) << mode;
        // Starts at a value the call is expected to replace, so the comparison below is between
        // two envelopes that were really written.
        float envelope = -1;
        // The script and the C++ call read the position with no tick between them, so nothing has
        // moved on and the two must be equal.
        EXPECT_EQ(positions[1], singer->GetSoundPlaybackPosition(1, &envelope)) << mode;
        EXPECT_EQ(program.run.Get<float>("envelope"), envelope) << mode;
        // The singer still has a voice, so it is released while the world and its audio exist. The
        // destructor of ShippedRun would do this too late, after Runtime::Destroy.
        program.run.Call("Release");
        Runtime::Destroy();
        audio = nullptr;
    }
}

namespace {

// The game object's input routing and save files, damage and the world's
// bounds, the physics step and rigid bodies, an actor's companions, random
// goals, the map's decals, zones and baked light, glass and a skinned model.
constexpr const char* kGameProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }

int inputs; int inputButton;
class InputTaker : Engine::Actor { override void OnInputEvent(InputEvent& event) { inputs += 1; inputButton = event.button; } }
Engine::Game game; InputTaker taker;
string saveTitles[14]; string saveInfos[14]; string savePaths[14]; string saveThumbs[14]; int saveCount;
void MakeGame() { game = new Engine::Game; taker = new InputTaker; }
void Input() { InputEvent event; event.button = 7; event.buttonDown = true; game.OnInputEvent(event); }
void SaveAndLoad() { string path = "saves/save3.save"; game.SaveGameFile(path); path = "saves/autosave.save"; game.LoadGameFile(path); }
void Saves() {
  array<string> titles; array<string> infos; array<string> paths; array<string> thumbs;
  game.ScanSaves(titles, infos, paths, thumbs); saveCount = titles.size;
  for (int i = 0; i < saveCount && i < 14; i += 1) {
    saveTitles[i] = titles[i]; saveInfos[i] = infos[i]; savePaths[i] = paths[i]; saveThumbs[i] = thumbs[i];
  }
}

Engine::Actor drifter; Engine::PhysActor faller; Engine::PhysActor victim; Engine::Mover hatch; float damageResults[3];
void MakeDrifters() { drifter = new Engine::Actor; faller = new Engine::PhysActor; }
void Bounds() { drifter.OutsideWorldBounds(); faller.OutsideWorldBounds(); }
void MakeVictims() { victim = new Engine::PhysActor; hatch = new Engine::Mover; }
void Damage() {
  Engine::PhysActor::DamageInfo hit; hit.amount = 30.0; hit.who = victim;
  damageResults[0] = victim.TakeDamage(hit);
  hit.flags = 1; damageResults[1] = victim.TakeDamage(hit);
  hit.flags = 0; damageResults[2] = hatch.TakeDamage(hit);
}

Engine::PhysActor walker; Engine::PhysActor spinner;
void MakeWalkers() { walker = new Engine::PhysActor; spinner = new Engine::PhysActor; }
void Step() { walker.TickPhysicsAsync(0.25); }
void Spin() { spinner.UpdateRigidParticle(); }

Engine::Actor noisy;
void MakeNoisy() { noisy = new Engine::Actor; }
void DropAmbient() { noisy.UpdateAmbientSound(); }
void Effects() { noisy.UpdateParticleEffect(); }

Engine::NavAgent wanderer; Geom::Vec3 goals[2];
void MakeWanderer() { wanderer = new Engine::NavAgent; }
void Wander() { goals[0] = wanderer.PickRandomGoal(1.0, true); goals[1] = wanderer.PickRandomGoalAround(V(7.0, 7.0, 1.0), 1.5, true); }

Engine::Actor thrower; Engine::ZoneInfo area; bool zonesFound[2]; Engine::LightmapRaycastData lit;
void MakeThrower() { thrower = new Engine::Actor; area = new Engine::ZoneInfo; }
void Scorch() { thrower.PlaceDecal("scorch", V(0.3, 0.2, 0.0), V(0.0, 0.0, 7.0), 0.8, 30, 5, 2); }
int zoneCalls;
void FindZone() { zonesFound[zoneCalls] = thrower.GetZoneAt(V(3.0, 4.0, 5.0)) == area; zoneCalls += 1; }
void Light() { lit = Engine::Actor::RaycastLightmap(V(3.0, -2.0, 5.0), V(0.0, 0.0, -1.0)); }

Core::Package glassHouse; Engine::Brush pane;
void MakePane() { glassHouse = new Core::Package; pane = new Engine::Brush; glassHouse.Attach(pane); }
void Shatter() { Geom::Vec3 impact = V(0.2, -1.0, 0.1); Geom::Vec3 push = V(0.0, 5.0, 0.0); pane.ShatterGlass('Engine::PhysActor', impact, push, 0.8); }

Engine::Model tube; name animation; name bone; Geom::Mat4 turn; Geom::Vec3 rayStart; Geom::Vec3 rayEnd;
float animPos; Geom::Vec3 bonePoints[4]; Geom::Mat4 boneMat; Geom::Quat boneQuats[2]; int boneIndex; name hitBone;
void MakeTube() { tube = new Engine::Model; tube.modelName = "tube"; }
void Pose() { tube.TweenTo(animation, 0.0, true); tube.SetAnimSpeed(2.0, 100.0); tube.AddBoneLocalTransform(bone, turn); }
void Query() {
  animPos = tube.GetAnimPosNormalized(animation);
  bonePoints[0] = tube.GetBonePosWorldspace(bone); bonePoints[1] = tube.GetBoneDirWorldspace(bone);
  boneMat = tube.GetBoneMatWorldspace(bone); boneQuats[0] = tube.GetBoneQuatWorldspace(bone);
  tube.GetBoneTransformWorldspace(bone, bonePoints[2], boneQuats[1], bonePoints[3]);
  boneIndex = tube.FindBoneIndex(bone); hitBone = tube.RaycastBoneName(rayStart, rayEnd, 100.0);
}
void Forget() { tube.Invalidate(); }

void Release() {
  tube = null; glassHouse = null; pane = null;
  game = null; taker = null; drifter = null; faller = null; victim = null; hatch = null;
  walker = null; spinner = null; noisy = null; wanderer = null; thrower = null; area = null;
}
)ORLIM";

} // namespace

// The game object passes an input event on to the script override of the
// actor it routes input to; the save and load natives hand their path to
// the world's save and load; ScanSaves lists the slots of the configuration
// folder as the engine's own scan does, with a save just written there.
TEST(ShippedScriptNatives, GameInputAndSavesInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeGame")) << mode;
        Game* game = program.run.Object<Game>("game");
        Actor* taker = program.run.Object<Actor>("taker");
        ASSERT_TRUE(game && taker);
        // The event is sent to the game, and routeInput decides which actor receives it. The field
        // is cleared again after the checks, so the game does not keep pointing at the script's
        // actor.
        game->routeInput = taker;
        ASSERT_TRUE(program.Call("Input")) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("inputs"), 1) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("inputButton"), 7) << mode;
        game->routeInput = nullptr;

        TempFolder folder;
        // The configuration folder is a setting shared by the whole process. The old value is kept
        // so that it can be put back once both scans are done.
        String oldConfig = GetConfigFolder();
        SetConfigFolder(String::StringFromCStr(folder.path.c_str()));
        // The save file is written into a subfolder of the temporary folder, which has to exist
        // before the handler below opens a file there.
        mkdir(folder.Path("saves").c_str(), 0755);
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        std::vector<std::string> calls;
        // The handler notes the path and also writes a real save file at it, which gives the scan
        // something to find. It refers to `calls` and `folder`, both locals of this turn, so the
        // runtime that stores it must be destroyed before they go, as it is below.
        runtime->saveGame = Delegate<void(const String&)>::FromLambda([&](const String& path) {
            calls.push_back(std::string("save ") + path.CStr());
            WriteSave(folder.Path(path.CStr()), "Lighthouse\nChapter 2", 20);
        });
        runtime->loadGame = Delegate<void(const String&)>::FromLambda(
            [&](const String& path) { calls.push_back(std::string("load ") + path.CStr()); });
        // Saving comes before scanning, since the file written by the save handler has to be there
        // when the script lists the slots.
        bool saved = program.Call("SaveAndLoad");
        bool scanned = program.Call("Saves");
        Array<String> titles, infos, paths, thumbnails;
        // The C++ scan runs while the configuration folder is still the temporary one. After
        // SetConfigFolder below it would list a different folder from the one the script saw.
        ScanSaves(titles, infos, paths, thumbnails);
        Runtime::Destroy();
        SetConfigFolder(oldConfig);
        EXPECT_TRUE(saved && scanned) << mode;
        EXPECT_EQ(calls, (std::vector<std::string>{ "save saves/save3.save", "load saves/autosave.save" })) << mode;
        // The scan always answers with 14 slots here, used or not, and the script's arrays are
        // sized to match. The script loop also stops at 14, so a longer list could not write past
        // them but would fail this check.
        ASSERT_EQ(titles.Count(), 14);
        ASSERT_EQ(program.run.Get<int32_t>("saveCount"), titles.Count()) << mode;
        int32_t written = 0;
        for (int32_t i = 0; i < titles.Count(); i++) {
            EXPECT_EQ(program.run.GetString("saveTitles", i), titles[i].CStr()) << mode << " slot " << i;
            EXPECT_EQ(program.run.GetString("saveInfos", i), infos[i].CStr()) << mode << " slot " << i;
            EXPECT_EQ(program.run.GetString("savePaths", i), paths[i].CStr()) << mode << " slot " << i;
            EXPECT_EQ(program.run.GetString("saveThumbs", i), thumbnails[i].CStr()) << mode << " slot " << i;
            // The first line of the text written by the save handler is the title, so the
            // comparison adds 1 for the slot that holds it. The sum must be 1: the save is listed,
            // and under one slot only.
            written += std::string(titles[i].CStr()) == "Lighthouse";
        }
        EXPECT_EQ(written, 1) << "the save written through SaveGameFile is listed";
    }
}

// Leaving the world stops an actor and crushes a physics body; damage goes
// through armour as the body's own TakeDamage takes it, and a door that
// opens on damage is triggered.
TEST(ShippedScriptNatives, BoundsAndDamageInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeDrifters")) << mode;
        Actor* drifter = program.run.Object<Actor>("drifter");
        ASSERT_NE(drifter, nullptr);
        // A plain actor starts out at rest, so it is given a velocity first. Otherwise the zero
        // found after OutsideWorldBounds would say nothing.
        drifter->velocity = { 1, 2, 3 };
        ASSERT_TRUE(program.Call("Bounds")) << mode;
        ExpectVec3(drifter->velocity, { 0, 0, 0 }, "OutsideWorldBounds");
        ObjectPtr<PhysActor> crushed = Make<PhysActor>();
        crushed->OutsideWorldBounds();
        // The exact health after being crushed is taken from the engine, but it must be below
        // zero, so that an operation doing nothing on both sides does not pass.
        EXPECT_LT(crushed->health->health, 0.0f);
        EXPECT_EQ(program.run.Object<PhysActor>("faller")->health->health, crushed->health->health) << mode;

        ASSERT_TRUE(program.Call("MakeVictims")) << mode;
        PhysActor* victim = program.run.Object<PhysActor>("victim");
        Mover* hatch = program.run.Object<Mover>("hatch");
        ASSERT_TRUE(victim && hatch);
        // Armour and triggerOnDamage are set from C++ on the script's objects and on the models
        // alike, after they were made and before Damage runs.
        victim->health->armor = 50.0f;
        hatch->triggerOnDamage = true;
        ObjectPtr<PhysActor> model = Make<PhysActor>();
        model->health->armor = 50.0f;
        ObjectPtr<Mover> door = Make<Mover>();
        door->triggerOnDamage = true;
        PhysActor::DamageInfo hit;
        hit.amount = 30.0f;
        // In the script the victim is also named as the one who caused the damage, and the model
        // does the same with itself so that the two hits are alike.
        hit.who = ObjectPtr<Actor>(model.Get());
        float want[3];
        want[0] = model->TakeDamage(hit);
        // The script writes 1 into the same field. The flag is set for the second hit alone and
        // cleared again before the door is hit.
        hit.flags = PhysActor::DamageInfo::kIgnoreArmor;
        want[1] = model->TakeDamage(hit);
        hit.flags = 0;
        want[2] = door->TakeDamage(hit);
        // TakeDamage returns the health that is left. With the armour ignored, the full 30 comes
        // off the value the first hit returned.
        EXPECT_EQ(want[1], want[0] - 30.0f) << "armour ignored";
        ASSERT_TRUE(program.Call("Damage")) << mode;
        const float* got = static_cast<const float*>(program.run.Global("damageResults"));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(got[i], want[i]) << mode << " hit " << i;
        // Equal results could hide a difference in how the first hit was shared between armour and
        // health, so the armour that remains is compared as well.
        EXPECT_EQ(victim->health->armor, model->health->armor) << mode;
        // The model door is checked by itself first. If damage did not trigger it, the equality
        // below would compare two doors that both stayed closed.
        EXPECT_NE(door->moverState, Mover::MOV_CLOSED);
        EXPECT_EQ(hatch->moverState, door->moverState) << mode;
        hit.who = ObjectPtr<Actor>();
    }
}

// The physics step of a walking body in the air and the turn of a rigid
// body's points give what the body's own operations give.
TEST(ShippedScriptNatives, PhysicsStepAndRigidTurnInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeWalkers")) << mode;
        PhysActor* walker = program.run.Object<PhysActor>("walker");
        PhysActor* spinner = program.run.Object<PhysActor>("spinner");
        ASSERT_TRUE(walker && spinner);
        ObjectPtr<PhysActor> stepped = Make<PhysActor>();
        ObjectPtr<PhysActor> turned = Make<PhysActor>();
        // The script's body and the model receive identical state, set directly in their records.
        // Any difference after the step must then come from the call.
        for (PhysActor* a : { walker, stepped.Get() }) {
            a->movement->type = PhysActor::MT_WALKING;
            a->movement->onGround = false;
            a->movement->coyoteTimeCounter = 0.5f;
            a->velocity = { 1, 0, 0 };
        }
        for (PhysActor* a : { spinner, turned.Get() }) {
            a->angles = { 90, 0, 0 };
            a->rigid->points.Resize(2);
            // Each point's current and previous positions are equal, so the points start at rest.
            // The change measured afterwards comes from the turn alone.
            a->rigid->points[0].pos = a->rigid->points[0].prev = a->rigid->points[0].prevValid = { 1, 0, 0 };
            a->rigid->points[1].pos = a->rigid->points[1].prev = a->rigid->points[1].prevValid = { 3, 0, 0 };
            a->rigid->points[0].radius = a->rigid->points[1].radius = 0.5f;
        }
        stepped->TickPhysicsAsync(0.25f);
        turned->UpdateRigidParticle();
        // The body is in the air, so the counter grows by the length of the step: 0.5 + 0.25 =
        // 0.75.
        EXPECT_EQ(stepped->movement->coyoteTimeCounter, 0.75f);
        ASSERT_TRUE(program.Call("Step")) << mode;
        EXPECT_EQ(walker->movement->coyoteTimeCounter, stepped->movement->coyoteTimeCounter) << mode;
        ExpectVec3(walker->movement->origin, stepped->movement->origin, "TickPhysicsAsync origin");
        ExpectVec3(walker->velocity, stepped->velocity, "TickPhysicsAsync velocity");
        ASSERT_TRUE(program.Call("Spin")) << mode;
        for (int i = 0; i < 2; i++) {
            ExpectVec3(spinner->rigid->points[i].pos, turned->rigid->points[i].pos, "UpdateRigidParticle pos");
            ExpectVec3(spinner->rigid->points[i].basisWeight, turned->rigid->points[i].basisWeight, "basis");
        }
        // The points at x = 1 and x = 3 have their centre at x = 2. The second one lies 1 unit out
        // along +x, and turning that offset by 90 degrees moves it to +y, so the point ends at (2,
        // 1, 0).
        EXPECT_NEAR(turned->rigid->points[1].pos.y, 1.0f, 1e-5f) << "a quarter turn about the centre";
        ExpectVec3(spinner->rigid->collisionBox.maxv, turned->rigid->collisionBox.maxv, "collision box");
    }
}

// UpdateAmbientSound drops the ambient voice a tick made; UpdateParticleEffect
// makes the effect companion its render record names.
TEST(ShippedScriptNatives, AmbientSoundAndParticleEffectInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeNoisy")) << mode;
        Actor* noisy = program.run.Object<Actor>("noisy");
        ASSERT_NE(noisy, nullptr);
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
        audio->SetOutputRate(44100);
        runtime->AttachAudio(audio.Get());
        noisy->ambientSound->sound = String::StringFromCStr("hum");
        // A tick of zero length is enough to start the ambient voice without letting time pass.
        // The voice has to be there first, since dropping it is what the native is tested for.
        noisy->Tick(0.0f);
        ASSERT_TRUE(noisy->HasSlotVoice(Actor::kAmbientSlot)) << mode;
        ASSERT_TRUE(program.Call("DropAmbient")) << mode;
        EXPECT_FALSE(noisy->HasSlotVoice(Actor::kAmbientSlot)) << mode;

        // The definition has three emitters, so the emitter count checked further down shows that
        // the effect was built from this text.
        const char* effect = "effect sparks { emitter { } emitter { } emitter { } }";
        // The length comes from strlen, so the terminating zero is not part of the stream.
        RefPtr<MemoryStream> stream(new MemoryStream(effect, int32_t(std::strlen(effect))));
        ASSERT_TRUE(runtime->renderState->particles.LoadFile(String::StringFromCStr("particles/sparks.pdef"),
                                                             stream.Get()));
        noisy->renderInfo->particleEffectName = String::StringFromCStr("sparks");
        ASSERT_TRUE(program.Call("Effects")) << mode;
        // This extra reference keeps the effect alive after the actor has let go of it, so its
        // autoDelete flag can still be read at the end.
        ObjectPtr<ParticleEffect> made = noisy->renderInfo->particleEffect;
        ASSERT_NE(made.Get(), nullptr) << mode;
        EXPECT_STREQ(made->particleEffectName.CStr(), "sparks") << mode;
        EXPECT_EQ(made->emitters.Count(), 3) << mode;
        // Taking the name away and updating once more tests the other half of the native. The
        // actor must drop its companion, and the effect must be marked to remove itself.
        noisy->renderInfo->particleEffectName = String();
        ASSERT_TRUE(program.Call("Effects")) << mode;
        EXPECT_EQ(noisy->renderInfo->particleEffect.Get(), nullptr) << "an effect no longer named is let go";
        EXPECT_TRUE(made->autoDelete) << mode;
        // The actor is released while the runtime and the audio it used still exist. The later
        // call from the destructor then finds nothing left to drop.
        program.run.Call("Release");
        Runtime::Destroy();
        audio = nullptr;
    }
}

// The random goals on a 10 x 10 floor are the points the agent's own picks
// give from the same draws: on the mesh, within the radius of the movement
// origin or of the given centre.
TEST(ShippedScriptNatives, RandomGoalsOnAFloorInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeWanderer")) << mode;
        NavAgent* wanderer = program.run.Object<NavAgent>("wanderer");
        ASSERT_NE(wanderer, nullptr);
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        NavTest::MeshBuilder floor;
        // The test function accepts every cell, so the floor has no holes and the goals are
        // limited by the radius alone.
        floor.Grid(0, 0, 0, 10, 10, [](int32_t, int32_t) { return true; });
        runtime->map.navMeshes.Add(floor.Build());
        // The navigation is attached after the mesh has been added, so it sees the finished map.
        runtime->nav.AttachMap(&runtime->map);
        ObjectPtr<NavAgent> model = Make<NavAgent>();
        // Both agents are given the same movement origin, since PickRandomGoal searches around it.
        // The seed alone would not make their picks equal.
        model->movement->origin = wanderer->movement->origin = { 2, 2, 1 };
        SeedThreadRandom(12345, 67890);
        bool called = program.Call("Wander");
        // Setting the same seed again makes the C++ picks use the same sequence of random numbers
        // as the script. The two calls below must stay in the script's order, because each takes
        // numbers from that sequence.
        SeedThreadRandom(12345, 67890);
        Vec3 own = model->PickRandomGoal(1.0f, true);
        Vec3 around = model->PickRandomGoalAround({ 7, 7, 1 }, 1.5f, true);
        model = ObjectPtr<NavAgent>();
        // The agents are let go before the runtime whose navigation they used is destroyed. The
        // result of the script call is checked after that, so a failure does not leave a world
        // behind.
        program.run.Call("Release");
        Runtime::Destroy();
        ASSERT_TRUE(called) << mode;
        EXPECT_LE((own - Vec3{ 2, 2, 1 }).Length(), 1.0f + 1e-4f);
        EXPECT_LE((around - Vec3{ 7, 7, 1 }).Length(), 1.5f + 1e-4f);
        EXPECT_NEAR(around.z, 1.0f, 1e-5f) << "on the mesh";
        // Release cleared object references, but the goals are plain vectors and remain in the
        // script's globals, so they can still be read here.
        const Vec3* goals = static_cast<const Vec3*>(program.run.Global("goals"));
        ExpectVec3(goals[0], own, "PickRandomGoal");
        ExpectVec3(goals[1], around, "PickRandomGoalAround");
    }
}

// The world's map answers the map natives: a decal lands on the floor as
// the render state places it with the integers as floats and the direction
// made unit length; the zone of the leaf holding a point is found; the
// baked light under a point is the trace's own sample.
TEST(ShippedScriptNatives, DecalsZonesAndBakedLightInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakeThrower")) << mode;
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        std::vector<MapTestGeometry::Triangle> floor;
        // Builds a floor of 6 by 6 unit squares from -3 to 3, each cut into two triangles, which
        // makes 72. A decal near the middle can therefore stretch over several triangles.
        for (int y = -3; y < 3; y++)
            for (int x = -3; x < 3; x++) {
                Vec3 a = { float(x), float(y), 0 };
                floor.push_back({ { a, a + Vec3{ 1, 0, 0 }, a + Vec3{ 0, 1, 0 } } });
                floor.push_back({ { a + Vec3{ 1, 0, 0 }, a + Vec3{ 1, 1, 0 }, a + Vec3{ 0, 1, 0 } } });
            }
        MapTestGeometry::AddMapBrush(runtime->map, floor, 0);
        ObjectPtr<MapInfo> info = Make<MapInfo>();
        runtime->map.mapInfo = info.Get();
        MapRenderer& renderer = runtime->renderState->mapRenderer;
        renderer.map = &runtime->map;
        ASSERT_TRUE(program.Call("Scorch")) << mode;
        // The script's decals are copied out, then the list and its index are put back to their
        // starting values. The direct call below then begins from the same state as the native did
        // and fills the same places.
        Array<MapInfo::Decal> placed = info->decals;
        info->decals.Clear();
        info->decalIndex = 0;
        // The script gave the direction (0, 0, 7) and the whole numbers 30, 5 and 2. Here the unit
        // vector (0, 0, 1) and floats are passed, which is what the native has to turn them into.
        runtime->renderState->PlaceDecal(String::StringFromCStr("scorch"), DecalHit{ { 0.3f, 0.2f, 0 }, { 0, 0, 1 } },
                                         0.8f, 30.0f, 5.0f, 2.0f);
        // Without at least one decal the loop below would compare nothing and the test would pass
        // empty.
        EXPECT_GT(info->decals.Count(), 0);
        ASSERT_EQ(placed.Count(), info->decals.Count()) << mode;
        for (int32_t i = 0; i < placed.Count(); i++) {
            EXPECT_EQ(placed[i].lifetime, 5.0f) << mode;
            EXPECT_EQ(placed[i].lifetimeMin, 2.0f) << mode;
            ASSERT_EQ(placed[i].vertexCount, info->decals[i].vertexCount) << mode;
            for (int32_t k = 0; k < placed[i].vertexCount; k++) {
                ExpectVec3(placed[i].vertex[k].pos, info->decals[i].vertex[k].pos, "decal corner");
                EXPECT_EQ(placed[i].vertex[k].uv.x, info->decals[i].vertex[k].uv.x) << mode;
            }
        }
        // The map information goes out of use here, and clearing the renderer's map also sets up
        // the next step, where the first FindZone must find no zone.
        runtime->map.mapInfo = nullptr;
        renderer.map = nullptr;

        // One leaf holding every point, in zone 0.
        ASSERT_TRUE(program.Call("FindZone")) << mode;  // no map: no zone
        MapLeaf leaf = {};
        leaf.zone = 0;
        runtime->map.leafs.Add(leaf);
        // The single node names the same child on both sides, so whichever side a point falls on,
        // the search ends in the one leaf.
        runtime->map.bspNodes.Add({ 0, uint32_t(-1), uint32_t(-1), 0, 0 });
        runtime->map.zones.Resize(1);
        renderer.map = &runtime->map;
        // The renderer's own tables are sized by hand to one leaf and one zone, matching the map,
        // because the map was assigned directly and not loaded.
        renderer.leafActors.Resize(1);
        renderer.zones.Resize(1);
        ZoneInfo* area = program.run.Object<ZoneInfo>("area");
        ASSERT_TRUE(renderer.AssignZone(area)) << mode;
        // The engine's answer is established before the script is asked, so a failure here points
        // at the set-up and not at the native.
        ASSERT_EQ(Actor::GetZoneAt({ 3, 4, 5 }), area);
        // FindZone writes to the next place in zonesFound each time it is called. The call without
        // a map filled the first, and this one fills the second.
        bool found = program.run.Call("FindZone") == 0;
        renderer.map = nullptr;
        EXPECT_TRUE(found) << mode;
        const bool* zones = static_cast<const bool*>(program.run.Global("zonesFound"));
        EXPECT_FALSE(zones[0]) << mode;
        EXPECT_TRUE(zones[1]) << mode;

        // A lit floor of one texel under the point, in a world of its own.
        Runtime::Destroy();
        // A new world keeps the decal floor and the single leaf out of the light trace, which
        // would otherwise have to deal with both sets of geometry.
        runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        MapFile& map = runtime->map;
        AddOneTexelLightmapPage(map, { 0.75f, 0.5f, 0.25f }, { 0.25f, 0.125f, 0.5f }, 200, 90);
        Vec3 up{ 0, 0, 1 };
        Geom::Vec4 tangent{ 1, 0, 0.3f, -1 };
        // The page was just added at the end, so its index is the count less one.
        uint16_t page = uint16_t(map.lightmapPages.count - 1);
        std::vector<uint32_t> lit;
        // The two triangles share the diagonal from (-10, -10) to (10, 10) and together cover the
        // square. The point (3, -2) lies below that diagonal, so the ray straight down meets this
        // first one.
        lit.push_back(AddLitTriangle(map, { { { -10, -10, 0 }, { 0, 0 } }, { { 10, -10, 0 }, { 1, 0 } }, { { 10, 10, 0 }, { 1, 1 } } }, up, tangent, page));
        lit.push_back(AddLitTriangle(map, { { { -10, -10, 0 }, { 0, 0 } }, { { 10, 10, 0 }, { 1, 1 } }, { { -10, 10, 0 }, { 0, 1 } } }, up, tangent, page));
        AddLitBrush(map, lit);
        // The trace is attached once the lit triangles and their brush are in the map, so that it
        // works on the complete geometry.
        runtime->trace.AttachMap(&map);
        LightmapRaycastData want;
        // The script's native takes just a point and a direction. The length and the last argument
        // are spelled out here, and the result has to match what the native obtains.
        runtime->trace.RaycastLightmap(want, TraceRay{ { 3, -2, 5 }, { 0, 0, -1 } }, 4096.0f, 7);
        // A ray that missed would leave nothing to compare. Light in the expected sample shows
        // that the floor was hit and its page read.
        EXPECT_GT(want.ambient[0], 0.0f);
        bool sampled = program.Call("Light");
        Runtime::Destroy();
        ASSERT_TRUE(sampled) << mode;
        EXPECT_EQ(LightmapSampleWords(program.run.Get<LightmapRaycastData>("lit")), LightmapSampleWords(want)) << mode;
    }
}

namespace {

// A 2 x 2 glass pane of two triangles at y = 0 as map brush 1.
void AddGlassPane(Runtime& runtime)
{
    MapFile& map = runtime.map;
    // The first brush added gets index 0 and stands for the world, which is why the pane becomes
    // brush 1, the number the test stores in mapBrush.
    map.AddMapBrush();  // the world
    MapBrush& pane = map.AddMapBrush();
    pane.firstPoly = 0;
    pane.polyCount = 1;
    const Vec3 corners[4] = { { -1, 0, -1 }, { 1, 0, -1 }, { 1, 0, 1 }, { -1, 0, 1 } };
    for (const Vec3& c : corners) {
        MapPackedVertex pv = {};
        pv.position = uint32_t(map.vertices.Add(c));
        pv.normal = uint32_t(map.normals.Add(Vec3{ 0, -1, 0 }));
        pv.tangent = uint32_t(map.tangents.Add(Geom::Vec4{ 1, 0, 0, -1 }));
        pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ c.x, c.z }));
        // Maps the pane's range of -1 to 1 onto 0 to 1 for the lightmap: 0.5 * -1 + 0.5 = 0 and
        // 0.5 * 1 + 0.5 = 1. The ordinary texture coordinates above use x and z as they are.
        pv.lightmapUv = uint32_t(map.uvs.Add(Geom::Vec2{ 0.5f * c.x + 0.5f, 0.5f * c.z + 0.5f }));
        map.packedVertices.Add(pv);
    }
    map.materialNames.Add(String::StringFromCStr("glass_clear"));
    MapPoly poly = {};
    poly.firstTriangle = 0;
    poly.triangleCount = 2;
    map.polys.Add(poly);
    // The two triangles share the edge between corners 0 and 2 and together cover the square. Both
    // belong to the one polygon added above, through its first triangle and its count.
    map.triangles.Add(MapTriangle{ 0, 1, 2, 0, 0 });
    map.triangles.Add(MapTriangle{ 0, 2, 3, 0, 0 });
}

// The physics bodies a package holds besides the pane, in their order.
std::vector<Actor*> Shards(Core::Object& package, Core::Object* pane)
{
    std::vector<Actor*> actors;
    // The order of the conditions matters. The bit in reserved16 has to say that the child is an
    // actor before it is cast to one, because a package may hold other objects. The pointers
    // collected are borrowed and last only as long as the package keeps its children.
    for (const ObjectPtr<Core::Object>& child : package.children)
        if (child && child.Get() != pane && (child->reserved16 & Actor::kKindActor) && static_cast<Actor*>(child.Get())->HasKind(Actor::kKindPhysActor))
            actors.push_back(static_cast<Actor*>(child.Get()));
    return actors;
}

} // namespace

// A pane shatters into the shards the brush's own call makes from the same
// draws: the same number of physics bodies in the pane's package, at the
// same places and speeds.
TEST(ShippedScriptNatives, GlassShattersInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        ASSERT_TRUE(program.Call("MakePane")) << mode;
        Brush* pane = program.run.Object<Brush>("pane");
        Core::Object* house = program.run.Object<Core::Object>("glassHouse");
        ASSERT_TRUE(pane && house);
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        AddGlassPane(*runtime);
        RecordingDevice device;
        CommandBuffer commands;
        // The command buffer is given a device that records, so shattering can issue its render
        // work without real graphics hardware.
        commands.SetDevice(&device, false);
        runtime->renderState->commandBuffer = &commands;
        int paneRecord = 0;
        // The pane has one polygon, so one record is added. It is the address of a local variable,
        // which stays valid because the runtime is destroyed before this turn of the loop ends.
        runtime->renderState->mapRenderer.polyRenderRecords.Add(&paneRecord);
        ObjectPtr<Core::Object> ownHouse(ClassRegistry::CreateObject(Name::FromCStr("Core::Package")));
        ObjectPtr<Brush> own = Make<Brush>();
        ASSERT_TRUE(ownHouse.Get() && own.Get());
        // The second pane gets a package of its own. Shards are put into the pane's package, so
        // keeping the two apart lets each set be collected separately.
        ownHouse->AddChild(own.Get());
        for (Brush* b : { pane, own.Get() }) {
            b->mapBrush = 1;
            // The qualified name calls the actor's version directly, even if Brush overrides it,
            // so just the transform is brought up to date.
            b->Actor::UpdateRenderTransform();
        }
        SeedThreadRandom(2468, 1357);
        bool called = program.Call("Shatter");
        // Shattering draws random numbers, so the seed is set again before the C++ call. Without
        // this the second pane would break in another pattern.
        SeedThreadRandom(2468, 1357);
        int32_t count = own->ShatterGlass(ClassRegistry::FindClass(Name::FromCStr("Engine::PhysActor")), { 0.2f, -1, 0.1f },
                                          { 0, 5, 0 }, 0.8f);
        std::vector<Actor*> want = Shards(*ownHouse.Get(), own.Get());
        std::vector<Actor*> got = Shards(*house, pane);
        EXPECT_TRUE(called) << mode;
        EXPECT_GT(count, 4);
        EXPECT_EQ(int32_t(want.size()), count);
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(got.size(), want.size()) << mode;
        for (size_t i = 0; i < got.size(); i++) {
            ExpectVec3(got[i]->origin, want[i]->origin, "shard origin");
            ExpectVec3(got[i]->velocity, want[i]->velocity, "shard velocity");
        }
        // The script's objects, the second pane and its package are released first, then the
        // runtime loses its pointer to the local command buffer, and last the runtime itself goes.
        // Each step removes something that refers to what follows.
        program.run.Call("Release");
        own = ObjectPtr<Brush>();
        ownHouse = ObjectPtr<Core::Object>();
        runtime->renderState->commandBuffer = nullptr;
        Runtime::Destroy();
    }
}

namespace {

// Compares the four components exactly. A quaternion and its negative describe the same rotation
// but fail here, so both sides must also arrive at the same sign.
void ExpectQuat(const Geom::Quat& got, const Geom::Quat& want, const char* what)
{
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.z, want.z) << what;
    EXPECT_EQ(got.w, want.w) << what;
}

} // namespace

// A skinned sample model posed from a script gives the bone answers the
// model's own calls give after the same tween, speed and bone override:
// positions, directions, the matrix and its parts, the bone's index, the bone a
// ray meets; Invalidate lets the model go.
TEST(ShippedScriptNatives, ModelBonesAndAnimationInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        ShippedRun program(mode, kGameProgram);
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        // The sample models, mounted once the program's engine is up.
        String data = String::StringFromCStr(GAME_DATA_DIR);
        ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
        // The model test uses a render state of its own in place of a full Runtime. The unique_ptr
        // owns it, and SetWorldRenderState below is handed only the plain pointer.
        std::unique_ptr<RenderState> state(new RenderState(nullptr, nullptr));
        ASSERT_TRUE(state->models.LoadDefinitions(String::StringFromCStr("models")));
        SetWorldRenderState(state.get());
        // Undoes the two global changes when the loop body is left, including through a failed
        // ASSERT. Locals are destroyed in reverse order, so this runs before `state` is freed, and
        // the world never points at a render state that is gone.
        struct Unmount {
            String data;
            ~Unmount()
            {
                SetWorldRenderState(nullptr);
                GetVfs()->Unmount(data);
            }
        } unmount{ data };
        ASSERT_TRUE(program.Call("MakeTube")) << mode;
        Model* tube = program.run.Object<Model>("tube");
        ASSERT_NE(tube, nullptr);
        ObjectPtr<Model> own = Make<Model>();
        own->modelName = String::StringFromCStr("tube");
        for (Model* m : { tube, own.Get() }) {
            m->origin = { 3, -2, 1 };
            m->angles = { 10, 35, 0 };
            // A tick of zero length makes each model load its data without moving the animation
            // on. The check right after it depends on this.
            m->Tick(0);
        }
        ASSERT_TRUE(own->model) << "the sample model loads";
        ASSERT_GT(own->model->bones.Count(), 2);
        Name animation = Name::FromCStr("bend");
        // A bone stores an index into the model's name table and not the name itself, so two
        // lookups are needed. Bone 1 is used, which is also the index FindBoneIndex must give back
        // later.
        Name bone = own->model->names[own->model->bones[1].name];
        Geom::Mat4 turn = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(30, { 1, 0.5f, 0 }).ToMat3());
        *static_cast<Name*>(program.run.Global("animation")) = animation;
        *static_cast<Name*>(program.run.Global("bone")) = bone;
        *static_cast<Geom::Mat4*>(program.run.Global("turn")) = turn;
        // The animation, the bone and the turn were written straight into the script's globals
        // just above, because Call passes no arguments. They must be in place before Pose reads
        // them.
        ASSERT_TRUE(program.Call("Pose")) << mode;
        // The same three operations with the same values as in the script's Pose, and in the same
        // order.
        own->TweenTo(animation, 0, true);
        own->SetAnimSpeed(2, 100);
        own->AddBoneLocalTransform(bone, turn);
        // Both models go through three steps of 0.1 seconds, each with its three phases in the
        // same order. Bone answers depend on the time passed, so the two must be ticked alike.
        for (Model* m : { tube, own.Get() })
            for (int step = 0; step < 3; step++) {
                m->Tick(0.1f);
                m->TickAsync(0.1f);
                m->PostTickAsync(0.1f);
            }
        // The ray runs from bone 0 to bone 2 of the posed model. The ends are taken after the
        // ticks, so they lie where the bones are when the script sends its ray.
        Vec3 start = own->GetBonePosWorldspace(own->model->names[own->model->bones[0].name]);
        Vec3 end = own->GetBonePosWorldspace(own->model->names[own->model->bones[2].name]);
        *static_cast<Vec3*>(program.run.Global("rayStart")) = start;
        *static_cast<Vec3*>(program.run.Global("rayEnd")) = end;
        ASSERT_TRUE(program.Call("Query")) << mode;

        // The animation must have moved on, or the comparison of the two positions would just
        // match zero with zero.
        EXPECT_GT(own->GetAnimPosNormalized(animation), 0.0f);
        EXPECT_NE(own->animSpeed, 1.0f) << "the speed fades towards 2";
        EXPECT_EQ(tube->animSpeed, own->animSpeed) << mode;
        EXPECT_EQ(program.run.Get<float>("animPos"), own->GetAnimPosNormalized(animation)) << mode;
        const Vec3* points = static_cast<const Vec3*>(program.run.Global("bonePoints"));
        ExpectVec3(points[0], own->GetBonePosWorldspace(bone), "GetBonePosWorldspace");
        ExpectVec3(points[1], own->GetBoneDirWorldspace(bone), "GetBoneDirWorldspace");
        Geom::Mat4 matrix = own->GetBoneMatWorldspace(bone);
        Geom::Mat4 gotMatrix = program.run.Get<Geom::Mat4>("boneMat");
        // One counter covers the 4 by 4 matrix: k / 4 is the row and k % 4 the column, so k = 6 is
        // row 1, column 2.
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(gotMatrix[k / 4][k % 4], matrix[k / 4][k % 4]) << mode << " GetBoneMatWorldspace " << k;
        const Geom::Quat* quats = static_cast<const Geom::Quat*>(program.run.Global("boneQuats"));
        Vec3 position, scale;
        Geom::Quat rotation;
        // The parts are expected to be what the bone's matrix breaks down into. Both natives that
        // return a rotation are compared with this one result, so they must agree with each other
        // as well.
        matrix.Decompose(rotation, position, scale);
        ExpectQuat(quats[0], rotation, "GetBoneQuatWorldspace");
        ExpectVec3(points[2], position, "GetBoneTransformWorldspace position");
        ExpectQuat(quats[1], rotation, "GetBoneTransformWorldspace rotation");
        ExpectVec3(points[3], scale, "GetBoneTransformWorldspace scale");
        EXPECT_EQ(program.run.Get<int32_t>("boneIndex"), 1) << mode;
        Name hit = own->RaycastBoneName(start, end, 100.0f, nullptr);
        // A missed ray would give a null name on both sides and still compare as equal, so a real
        // hit is asked for first.
        EXPECT_FALSE(hit.IsNull()) << "the ray runs along the bones";
        EXPECT_EQ(program.run.Get<Name>("hitBone"), hit) << mode;

        // The model has to be loaded before Forget is called, otherwise its absence afterwards
        // would not be the work of Invalidate.
        ASSERT_TRUE(tube->model) << mode;
        ASSERT_TRUE(program.Call("Forget")) << mode;
        EXPECT_FALSE(tube->model) << mode;
        // Both models are let go while the render state is still set and the data still mounted.
        // The clean-up object declared above takes those away when the loop body ends.
        own = ObjectPtr<Model>();
        program.run.Call("Release");
    }
}

namespace {

// Objects of the recording classes, made by class name and held as their
// engine base; the plain game keeps the engine's own defaults.
constexpr const char* kEventProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }

Core::Package maker; Engine::Actor actor; Engine::PhysActor body; Engine::NavAgent agent; Engine::Game game;
Engine::Actor sender; Engine::ZoneInfo oldZone; Engine::ZoneInfo newZone; Engine::Render2D canvas;
Engine::PhysActor other; Engine::Game plain;
bool accepted[2]; string listed[2]; int listedCount;
bool plainAccepted; int plainCount;
void Make() {
  maker = new Core::Package;
  actor = cast<Engine::Actor>(maker.CreateObject('Test::RecordingActor', false)); actor.name = 'actor';
  body = cast<Engine::PhysActor>(maker.CreateObject('Test::RecordingBody', false)); body.name = 'body';
  agent = cast<Engine::NavAgent>(maker.CreateObject('Test::RecordingAgent', false)); agent.name = 'agent';
  game = cast<Engine::Game>(maker.CreateObject('Test::RecordingGame', false)); game.name = 'game';
  sender = new Engine::Actor; sender.name = 'sender';
  oldZone = new Engine::ZoneInfo; oldZone.name = 'oldZone'; newZone = new Engine::ZoneInfo; newZone.name = 'newZone';
  canvas = new Engine::Render2D; canvas.name = 'canvas';
  other = new Engine::PhysActor; other.name = 'other';
  plain = new Engine::Game;
}
void Plain() {
  plainAccepted = true; plainAccepted = plain.ConsoleCommand("god");
  plainCount = 5; plainCount = plain.GetConsoleCommands().size;
  plain.OpenMenu();
}
void Release() {
  maker = null; actor = null; body = null; agent = null; game = null; sender = null;
  oldZone = null; newZone = null; canvas = null; other = null; plain = null;
}
)ORLIM";

// One statement of a case function and the call it must record.
struct EventCase {
    // Script text that becomes the body of a function without arguments. It may hold several
    // statements, and it can use the globals declared in the event program.
    const char* statement;
    // The exact text the recording object must write, including the name given to it in Make. An
    // object passed as an argument appears by its name, and a null one as "null".
    const char* recorded;
};

// The position in this table is the number of the generated function, so entries can be added or
// moved without other changes. The second ConsoleCommand entry first sets its result to true, so
// the false expected later must have come from the native.
const EventCase kEventCases[] = {
    { "actor.TextMessage(sender, \"hello\", 2.5);", "actor.TextMessage(sender, hello, 2.5)" },
    { "actor.MigrateFrom(sender);", "actor.MigrateFrom(sender)" },
    { "actor.ZoneChange(oldZone, newZone);", "actor.ZoneChange(oldZone, newZone)" },
    { "actor.ZoneChange(oldZone, null);", "actor.ZoneChange(oldZone, null)" },
    { "actor.RenderPost(canvas);", "actor.RenderPost(canvas)" },
    { "Engine::PhysActor::BumpInfo info; info.who = other; info.particleIndex = 3; body.BumpInto(info);",
      "body.BumpInto(other, 3)" },
    { "Geom::Vec3 normal = V(0.0, 0.6, 0.8); body.Bounce(normal);", "body.Bounce(0, 0.6, 0.8)" },
    { "body.ToggleWater(true);", "body.ToggleWater(true)" },
    { "body.ToggleWater(false);", "body.ToggleWater(false)" },
    { "body.HearNoise(sender, 0.75);", "body.HearNoise(sender, 0.75)" },
    { "agent.GoalReached();", "agent.GoalReached()" },
    { "game.OpenMenu();", "game.OpenMenu()" },
    { "accepted[0] = game.ConsoleCommand(\"god\");", "game.ConsoleCommand(god)" },
    { "accepted[1] = true; accepted[1] = game.ConsoleCommand(\"fly\");", "game.ConsoleCommand(fly)" },
    { "array<string> got = game.GetConsoleCommands(); listedCount = got.size;"
      " if (got.size == 2) { listed[0] = got[0]; listed[1] = got[1]; }",
      "game.GetConsoleCommands()" },
};

std::string EventProgram()
{
    std::string text = kEventProgram;
    int index = 0;
    // Gives each statement a function of its own, Case0 for the first and so on up to Case14 for
    // the fifteen entries. The test counts through the table in the same way to find the names
    // again.
    for (const EventCase& c : kEventCases)
        text += "void Case" + std::to_string(index++) + "() { " + c.statement + " }\n";
    return text;
}

} // namespace

// The event natives whose engine operations do nothing (or answer the
// engine's default) reach the virtual of the object they are called on,
// with the script's arguments, and the console natives' answers reach the
// script; on the engine's own game they answer false and an empty list.
TEST(ShippedScriptNatives, EventNativesReachTheObjectsOverridesInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        // The generated program is kept in a named string, so the pointer from c_str() is valid
        // while ShippedRun copies the text.
        const std::string text = EventProgram();
        ShippedRun program(mode, text.c_str());
        ASSERT_TRUE(program.run.Compiled()) << mode << program.Errors();
        // Set up before Make runs, which creates objects of the Test classes by name. Compiling
        // does not need those classes, because the script mentions them just as names and handles
        // the objects as their engine base.
        RecordingClasses recording;
        ASSERT_TRUE(program.Call("Make")) << mode << " (objects of the recording classes made by name)";
        // The script's cast speaks for the script's view of the object. This confirms that the C++
        // object behind it really is a Game.
        EXPECT_NE(dynamic_cast<Game*>(program.run.Object<Core::Object>("game")), nullptr) << mode;

        int index = 0;
        for (const EventCase& c : kEventCases) {
            // The list of calls is shared by the recording classes, so it is emptied before each
            // case. Otherwise the entries of earlier cases would still be in it.
            RecordingClasses::Calls().clear();
            std::string function = "Case" + std::to_string(index++);
            ASSERT_TRUE(program.Call(function.c_str())) << mode << " " << c.statement;
            // The whole list is compared with a single entry. A native that reached the override
            // twice, or set off a further recorded call, fails just as one that recorded nothing.
            EXPECT_EQ(RecordingClasses::Calls(), std::vector<std::string>{ c.recorded }) << mode << " " << c.statement;
        }
        const bool* accepted = static_cast<const bool*>(program.run.Global("accepted"));
        EXPECT_TRUE(accepted[0]) << mode << " a command the game knows";
        EXPECT_FALSE(accepted[1]) << mode << " a command it does not";
        // The script copies the two names only if the array has two entries, so the size is
        // checked before the names are read.
        EXPECT_EQ(program.run.Get<int32_t>("listedCount"), 2) << mode;
        EXPECT_EQ(program.run.GetString("listed", 0), "god") << mode;
        EXPECT_EQ(program.run.GetString("listed", 1), "noclip") << mode;

        // Emptied once more, because the last check wants to see that calls on the plain game are
        // not recorded at all. It is an Engine::Game and not a recording class.
        RecordingClasses::Calls().clear();
        ASSERT_TRUE(program.Call("Plain")) << mode;
        // The script sets this to true and the count to 5 before it asks the game. Seeing false
        // and 0 therefore shows that both natives really returned an answer.
        EXPECT_FALSE(program.run.Get<bool>("plainAccepted")) << mode;
        EXPECT_EQ(program.run.Get<int32_t>("plainCount"), 0) << mode;
        EXPECT_TRUE(RecordingClasses::Calls().empty()) << mode;
    }
}
