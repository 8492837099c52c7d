// Every engine class native and the global natives not covered by the
// computed tests, called from one Orlim program in both VM modes: each
// binds under its name, takes its arguments and leaves its result where the
// program finds it, and the interpreter and the machine code end with the
// same globals. Natives whose engine operation needs a running world or a
// later engine feature give their neutral result here.
#include "tests/engine/natives/NativesProgram.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

constexpr const char* kDeclarations = R"ORLIM(
namespace Geom {
struct Vec2 { float x; float y; }
struct Vec3 { float x; float y; float z; }
struct Vec4 { float x; float y; float z; float w; }
struct Quat { float x; float y; float z; float w;
  native Quat& apply_impulse(const Vec3& impulse);
  native static Mat3 to_mat3(const Quat& q);
  native static Quat from_mat3(const Mat3& m);
  native static Quat angle_axis_fast(float angle, const Vec3& axis);
}
struct Mat3 { float m0; float m1; float m2; float m3; float m4; float m5; float m6; float m7; float m8; }
struct Mat4 { Vec4 row0; Vec4 row1; Vec4 row2; Vec4 row3;
  native void rotate(float yaw, float pitch, float roll);
}
struct Box3 { Vec3 minv; Vec3 maxv; }
}
struct TraceRecord { float fraction; int element; ulong surfaceFlags; Geom::Vec3 normal; Geom::Vec3 position;
  ulong actor; ulong trigger; ulong material; ulong part; float waterFraction; int subElement; float u; float v; bool hit; }
struct LightSample { Geom::Vec3 direction; Geom::Vec3 directional; Geom::Vec3 ambient; }
struct InputRecord { int type; ulong reserved; int mouseKind; double x; double y; float wheelDelta; int wheelSteps;
  int button; bool buttonDown; int keyKind; int key; int charCode; int rawKey; bool keyDown; int pointerPhase;
  int pointerId; int pointerX; int pointerY; int pad; uint buttons; uint changedButtons; float leftTrigger;
  float rightTrigger; float leftStickX; float leftStickY; float rightStickX; float rightStickY; }
struct ModRecord { string folder; string name; string author; string version; string description; string path;
  bool needSeparateSave; bool active; bool isFolder; }

namespace Core {
native class Object {
  native void Delete();
  native bool Attach(Object child);
  native bool Detach(Object child);
  native void Destroy();
}
native class Package : Object {
  native Object CreateObject(name className, bool detached);
}
}

namespace Engine {
native class Actor : Core::Object {
  native int Timer(float interval, void delegate() callback, int count);
  native int FadeVar(int curve, float exponent, name property, float time, Geom::Vec4& from, Geom::Vec4& to, int count);
  native int FadeVarReset(int curve, float exponent, name property, float time, Geom::Vec4& from, Geom::Vec4& to, int count);
  native void StopFadeVar(name property);
  native bool FadeVarActive(name property);
  native Geom::Vec4 GetVarVec4(name property);
  native Geom::Vec3 GetEyePos();
  native Geom::Vec3 GetEyeAngles();
  native float GetEyeZoom();
  native raw Actor GetCameraProxy();
  native raw Actor GetListenerProxy();
  native raw ZoneInfo GetZoneAt(Geom::Vec3 position);
  native void Tick(float dt);
  native string GetSaveInfoText(int which);
  native void ScheduleAsyncTick();
  native void TickAsync(float dt);
  native void PostTickAsync(float dt);
  native void PlaceDecal(string material, Geom::Vec3 position, Geom::Vec3 direction, float size, int a, int b, int c);
  native array<Actor> GetActorsWithTag(name tag);
  native void TeleportTo(Geom::Vec3& position, Geom::Vec3& angles, bool quaternion);
  native array<Actor> GetActorsOfType(name className);
  native Actor FindActorByName(name actorName);
  native void MigrateFrom(Core::Object other);
  native void Trigger(Core::Object other);
  native void Use(Core::Object other);
  native void TriggerEvent(name event);
  native void UpdateRenderTransform();
  native void ClearRenderTransformHash();
  native void PlaySound(string sound, int slot, float volume, float pitch);
  native float GetSoundPlaybackPosition(int slot, float& out);
  native void TextMessage(Core::Object sender, string text, float time);
  native void UpdateAmbientSound();
  native void UpdateModel();
  native void UpdateParticleEffect();
  native void Loaded();
  native void FirstTick();
  native void PrecacheTick();
  native void OutsideWorldBounds();
  native void ZoneChange(Core::Object oldZone, Core::Object newZone);
  native bool LineOfSight(Geom::Vec3 from, Geom::Vec3 to);
  native TraceRecord Raycast(Geom::Vec3 start, Geom::Vec3 end, int flags, Core::Object leaveOut);
  native TraceRecord SweepCollision(float r, float h, Geom::Vec3 start, Geom::Vec3 end, int flags, Core::Object leaveOut);
  native bool TestCollision(float r, float h, Geom::Vec3 at, int flags, Core::Object other);
  native Geom::Vec3 WorldToLocal(Geom::Vec3 v);
  native Geom::Vec3 WorldToLocalVector(Geom::Vec3 v);
  native Geom::Vec3 LocalToWorld(Geom::Vec3 v);
  native Geom::Vec3 LocalToWorldVector(Geom::Vec3 v);
  native Geom::Mat3 GetLocalOrientationMat3();
  native Geom::Quat GetLocalOrientationQuat();
  native void SetLocalOrientationMat3(Geom::Mat3& m);
  native void SetLocalOrientationQuat(Geom::Quat& q);
  native Geom::Vec3 GetForwardVector(bool flat);
  native Geom::Vec3 GetLeftVector(bool flat);
  native Geom::Vec3 GetUpVector(bool flat);
  native void RenderHUD(Core::Object canvas);
  native void RenderPost(Core::Object canvas);
  native void ShakeCamera(float amount, float time);
  native void SetTimeScale(float scale, float fadeTime);
  native static raw MapInfo GetMapInfo();
  native array<Actor> GetActorsInRadius(float radius);
  native void MakeNoise(float loudness, float radius);
  native void OnInputEvent(InputRecord& event);
  native int GetWantInput();
  native void OnRenderReflectionProbe(Geom::Vec3& position);
  native static Geom::Vec3 AnglesFromVector(Geom::Vec3 v);
  native static Geom::Mat3 BasisFromVector(Geom::Vec3 v);
  native static void DebugRenderLine(Geom::Vec3 from, Geom::Vec3 to, int colour);
  native static void LoadCheckpoint();
  native static LightSample RaycastLightmap(Geom::Vec3 origin, Geom::Vec3 direction);
}
native class MapInfo : Core::Object {
  native void AddPrecachePoint(Geom::Vec3& origin, Geom::Vec3& angles);
}
native class Light : Actor {
  native bool BakeDynamicScale(int n, float[] a, float[] b);
  native void SetDynamicIntensity(float value);
  native void UpdateDynamicCells();
}
native class PhysActor : Actor {
  native struct BumpInfo { PhysActor who; int particleIndex; }
  native void ApplyImpulse(Geom::Vec3& impulse, int particle);
  native array<PhysActor> GetCollidingActors();
  native array<PhysActor> GetCollidingActorsBox(Geom::Box3& box);
  native void GetCollidingActorsBoxBuffer(Geom::Box3& box, array<PhysActor>& buffer);
  native void SetBaseActor(Core::Object base);
  native void UpdateRigidParticle();
  native void Think();
  native Core::Object CanSee(Core::Object target, int mode);
  native Core::Object CanSeeAnyOf(PhysActor[] actors, int mode);
  native void Bounce(Geom::Vec3& normal);
  native void Bump(BumpInfo& info);
  native void BumpInto(BumpInfo& info);
  native void Landed(Core::Object other, int which, float speed);
  native Geom::Vec3 AdjustProjectile(Geom::Vec3 from, Geom::Vec3 to, float speed);
  native void Jump(float speed);
  native void ToggleWater(bool entered);
  native void WakeUp();
  native bool IsSleeping();
  native void HearNoise(Core::Object source, float loudness);
  native void TickPhysics(float dt);
  native void TickPhysicsAsync(float dt);
}
native class ZoneInfo : PhysActor {
  native void OnEnter(Core::Object actor);
  native void OnExit(Core::Object actor);
}
native class Brush : PhysActor {
  native bool RemapMaterial(string from, string to);
  native void ShatterGlass(int which, Geom::Vec3 at, Geom::Vec3 direction, float strength);
  native void BlockPortalVisibility(bool block);
  native void UnblockPortalDamping(bool unblock);
  native void BlockNavArea(bool block);
}
native class Mover : Brush {
  native void Bump(PhysActor::BumpInfo& info);
  native bool CanUse(Core::Object user);
  native bool HandleUse(Core::Object user);
  native void Trigger(Core::Object other);
  native void Use(Core::Object other);
  native void Loaded();
  native void StartOpening();
  native void StartClosing();
  native void FinishOpening();
  native void FinishClosing();
  native void ToggleOpening();
}
native class Model : Actor {
  native void Invalidate();
  native void TweenTo(name animation, float time, bool loop);
  native void SetAnimSpeed(float speed, float blend);
  native void AddBoneLocalTransform(name bone, Geom::Mat4& transform);
  native float GetAnimPosNormalized(name animation);
  native Geom::Vec3 GetBonePosWorldspace(name bone);
  native Geom::Vec3 GetBoneDirWorldspace(name bone);
  native Geom::Mat4 GetBoneMatWorldspace(name bone);
  native Geom::Quat GetBoneQuatWorldspace(name bone);
  native void GetBoneTransformWorldspace(name bone, Geom::Vec3& position, Geom::Quat& rotation, Geom::Vec3& scale);
  native int FindBoneIndex(name bone);
  native name RaycastBoneName(Geom::Vec3 from, Geom::Vec3 to, float radius);
}
native class NavAgent : PhysActor {
  native void GoalReached();
  native Geom::Vec3 PickRandomGoal(float radius, bool reachable);
  native Geom::Vec3 PickRandomGoalAround(Geom::Vec3 centre, float radius, bool reachable);
  native void NavigateTo(Geom::Vec3 goal);
  native bool IsNavigating();
}
native class Render2D : Core::Object {
  native void Material(string material);
  native void CustomTexture(string path);
  native void ClearCustomTextures();
  native void Scale(Geom::Vec2 scale);
  native void Align(Geom::Vec2 align);
  native void Rotate(float degrees);
  native void Skew(float skew);
  native void ResetTransform();
  native void Color(Geom::Vec4 colour);
  native void ShaderParam(Geom::Vec4 value);
  native void SetUV2(Geom::Vec2 uv);
  native Geom::Vec2 TextSize(byte[] text);
  native float FontHeight();
  native void Font(string font);
  native bool GetFontSubpixelPositioning();
  native bool GetFontSubpixelAA();
  native void Text(Geom::Vec2 at, byte[] text);
  native void TextMaterial(Geom::Vec2 at, byte[] text);
  native void Rect(Geom::Vec2 at, Geom::Vec2 size, float angle, Geom::Vec2 uv0, Geom::Vec2 uv1);
  native void FullTri();
  native void Line(Geom::Vec2 from, Geom::Vec2 to, float width);
  native void Clip(Geom::Vec2 a, Geom::Vec2 b);
  native void Blend(bool on);
  native ulong CreateRenderTarget(float scale, int flags);
  native void FreeRenderTarget(ulong target);
  native void BindRenderTarget(ulong target);
  native void SetMaterialTextureRenderTarget(string texture, ulong target);
}
native class Game : Actor {
  native int IsGamepadConnected();
  native void ScanSaves(array<string>& titles, array<string>& infos, array<string>& saves, array<string>& thumbnails);
  native void LoadGameFile(string& path);
  native void SaveGameFile(string& path);
  native void SaveConfig();
  native Render2D GetCanvas();
  native void RenderOverlay();
  native void OpenMenu();
  native bool ConsoleCommand(string command);
  native array<string> GetConsoleCommands();
}
native class RenderTextureBase : Actor {
  native void BindCanvas(Render2D canvas);
  native void UnbindCanvas(Render2D canvas);
}
native class RenderTexture2D : RenderTextureBase {
  native void OnEvent(InputRecord& event);
  native void Render(Core::Object canvas);
  native void SetDataPalette(byte[] indices, uint[] palette);
  native void SetData(uint[] pixels);
}
native class Render3D : Core::Object {
  native void Draw(int primitive, float[] vertices);
  native void DrawIndexed(int primitive, float[] vertices, int[] indices);
}
native array<ModRecord> ScanMods();
}

native void __global_prof_event_start(string name);
native void __global_prof_event_start_msg(string name, byte[] msg);
native void __global_prof_event_end();
native Core::Object CreateGameObject();
native void PlayMusic(string name, float fade);
native void MusicJumpToOrder(int order);
native void StopMusic();
native void PauseMusic();
native void ContinueMusic();
native int PlayMusicHandle(string name, float fade);
native int PlaySoundHandle(string name, float fade);
native bool IsSoundHandlePlaying(int handle);
native float GetSoundHandlePlaybackPosition(int handle);
native void PauseAllSoundHandles();
native void ContinueAllSoundHandles();
native void StopMusicHandle(int handle);
native void PauseMusicHandle(int handle);
native void ContinueMusicHandle(int handle);
native string CurrentMusic();
native void UnbakeStaticModelInstance(int index);
native void PrecacheMaterial(string name);
native void PrecacheModel(string name);
native void PrecacheParticle(string name);
native void PrecacheSound(string name);
native void PrecacheMusic(string name);
native void PrecacheFont(string name);
native int GetFrameCounter();
native void VibrateGamepad(int pad, string strongEnvelope, string weakEnvelope, float duration, float strength);
native array<Geom::Vec3> SampleManifoldPoints(Core::Object actor, int count);
)ORLIM";

constexpr const char* kProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }
Geom::Vec2 V2(float x, float y) { Geom::Vec2 v; v.x = x; v.y = y; return v; }
Geom::Vec4 V4(float x, float y, float z, float w) { Geom::Vec4 v; v.x = x; v.y = y; v.z = z; v.w = w; return v; }
class Ticker : Engine::Actor { void Ring() { } }
int ints[32]; float floats[32]; bool bools[16]; string texts[4]; int sizes[16]; int nulls[8];
void Run() {
  Engine::Actor actor = new Engine::Actor;
  Ticker ticker = new Ticker;
  Engine::PhysActor phys = new Engine::PhysActor;
  Engine::Light light = new Engine::Light;
  Engine::Mover mover = new Engine::Mover;
  Engine::ZoneInfo zone = new Engine::ZoneInfo;
  Engine::Model model = new Engine::Model;
  Engine::NavAgent agent = new Engine::NavAgent;
  Engine::Render2D canvas = new Engine::Render2D;
  Engine::Game game = new Engine::Game;
  Engine::RenderTexture2D texture = new Engine::RenderTexture2D;
  Engine::Render3D render3d = new Engine::Render3D;
  Engine::MapInfo info = new Engine::MapInfo;
  Core::Package package = new Core::Package;
  Geom::Vec3 a = V(1.0, 2.0, 3.0); Geom::Vec3 b = V(4.0, 5.0, 6.0);
  Geom::Vec4 from = V4(0.0, 0.0, 0.0, 0.0); Geom::Vec4 to = V4(1.0, 1.0, 1.0, 1.0);

  // Core::Object and Core::Package
  bools[0] = actor.Attach(phys); bools[1] = actor.Detach(phys); bools[2] = actor.Detach(phys);
  Core::Object made = package.CreateObject('Engine::Actor', false); nulls[0] = made == null ? 1 : 0;

  // Engine::Actor
  ints[0] = ticker.Timer(0.5, ticker.Ring, 2);
  ints[1] = actor.FadeVar(0, 1.0, 'scale', 2.0, from, to, 1);
  ints[2] = actor.FadeVarReset(0, 1.0, 'scale', 2.0, from, to, 1);
  bools[3] = actor.FadeVarActive('scale'); actor.StopFadeVar('scale'); bools[4] = actor.FadeVarActive('scale');
  Geom::Vec4 scale = actor.GetVarVec4('scale'); floats[0] = scale.x;
  Geom::Vec3 eye = actor.GetEyePos(); floats[1] = eye.z; eye = actor.GetEyeAngles(); floats[2] = eye.y;
  floats[3] = actor.GetEyeZoom();
  nulls[1] = actor.GetCameraProxy() == null ? 1 : 0; nulls[2] = actor.GetListenerProxy() == null ? 1 : 0;
  nulls[3] = actor.GetZoneAt(a) == null ? 1 : 0;
  actor.Tick(0.1); texts[0] = actor.GetSaveInfoText(0); actor.ScheduleAsyncTick(); actor.TickAsync(0.1); actor.PostTickAsync(0.1);
  actor.PlaceDecal("decal", a, b, 1.0, 0, 0, 0);
  sizes[0] = actor.GetActorsWithTag('tag').size; actor.TeleportTo(a, b, false);
  sizes[1] = actor.GetActorsOfType('Engine::Actor').size; nulls[4] = actor.FindActorByName('nobody') == null ? 1 : 0;
  actor.MigrateFrom(phys); actor.Trigger(phys); actor.Use(phys); actor.TriggerEvent('event');
  actor.UpdateRenderTransform(); actor.ClearRenderTransformHash();
  float soundOut = 0.0; actor.PlaySound("sound", 0, 1.0, 1.0); floats[4] = actor.GetSoundPlaybackPosition(0, soundOut);
  actor.TextMessage(phys, "hello", 1.0); actor.UpdateAmbientSound(); actor.UpdateModel(); actor.UpdateParticleEffect();
  actor.Loaded(); actor.FirstTick(); actor.PrecacheTick(); actor.OutsideWorldBounds(); actor.ZoneChange(null, zone);
  bools[5] = actor.LineOfSight(a, b);
  TraceRecord ray = actor.Raycast(a, b, 15, null); floats[5] = ray.fraction;
  TraceRecord swept = actor.SweepCollision(0.5, 1.0, a, b, 15, phys); floats[6] = swept.fraction;
  bools[6] = actor.TestCollision(0.5, 1.0, a, 15, phys);
  Geom::Vec3 local = actor.WorldToLocal(a); local = actor.WorldToLocalVector(a); local = actor.LocalToWorld(a);
  local = actor.LocalToWorldVector(a); floats[7] = local.x;
  Geom::Mat3 m3 = actor.GetLocalOrientationMat3(); Geom::Quat q = actor.GetLocalOrientationQuat();
  actor.SetLocalOrientationMat3(m3); actor.SetLocalOrientationQuat(q);
  local = actor.GetForwardVector(false); local = actor.GetLeftVector(true); local = actor.GetUpVector(false);
  actor.RenderHUD(canvas); actor.RenderPost(canvas); actor.ShakeCamera(1.0, 2.0); actor.SetTimeScale(0.5, 1.0);
  nulls[5] = Engine::Actor::GetMapInfo() == null ? 1 : 0;
  sizes[2] = actor.GetActorsInRadius(10.0).size; actor.MakeNoise(1.0, 2.0);
  InputRecord event; actor.OnInputEvent(event); ints[3] = actor.GetWantInput(); actor.OnRenderReflectionProbe(a);
  Geom::Vec3 angles = Engine::Actor::AnglesFromVector(b); floats[8] = angles.x;
  Geom::Mat3 basis = Engine::Actor::BasisFromVector(b); floats[9] = basis.m0;
  Engine::Actor::DebugRenderLine(a, b, 255); Engine::Actor::LoadCheckpoint();
  LightSample sample = Engine::Actor::RaycastLightmap(a, b); floats[10] = sample.ambient.x;

  // Other world classes
  zone.OnEnter(actor); zone.OnExit(actor);
  info.AddPrecachePoint(a, b); info.AddPrecachePoint(a, b);
  float[8] scales; float[2] few;
  bools[7] = true; bools[7] = light.BakeDynamicScale(4, scales, scales);
  bools[8] = true; bools[8] = light.BakeDynamicScale(4, few, scales);
  light.SetDynamicIntensity(0.5); light.UpdateDynamicCells();

  // Engine::PhysActor
  Geom::Vec3 zero = V(0.0, 0.0, 0.0); phys.ApplyImpulse(zero, -1); bools[9] = phys.IsSleeping();
  phys.ApplyImpulse(a, -1); Geom::Box3 box; array<Engine::PhysActor> touching;
  sizes[3] = phys.GetCollidingActors().size; sizes[4] = phys.GetCollidingActorsBox(box).size;
  phys.GetCollidingActorsBoxBuffer(box, touching); phys.SetBaseActor(actor); phys.UpdateRigidParticle(); phys.Think();
  nulls[6] = phys.CanSee(actor, 0) == null ? 1 : 0; Engine::PhysActor[] none;
  nulls[7] = phys.CanSeeAnyOf(none, 0) == null ? 1 : 0;
  Engine::PhysActor::BumpInfo bump; bump.who = phys; phys.Bounce(a); phys.Bump(bump); phys.BumpInto(bump); phys.Landed(actor, 0, 1.0);
  local = phys.AdjustProjectile(a, b, 10.0); phys.Jump(2.0); phys.ToggleWater(true); phys.WakeUp();
  bools[10] = phys.IsSleeping(); phys.HearNoise(actor, 1.0); phys.TickPhysics(0.1); phys.TickPhysicsAsync(0.1);

  // Engine::Mover and Engine::Brush
  mover.Bump(bump); bools[11] = mover.CanUse(actor); bools[12] = mover.HandleUse(actor);
  mover.Trigger(actor); mover.Use(actor); mover.Loaded(); mover.StartOpening(); mover.StartClosing();
  mover.FinishOpening(); mover.FinishClosing(); mover.ToggleOpening();
  bools[13] = mover.RemapMaterial("a", "b"); mover.ShatterGlass(0, a, b, 1.0); mover.BlockPortalVisibility(true);
  mover.UnblockPortalDamping(true); mover.BlockNavArea(true);

  // Engine::Model
  Geom::Mat4 m4; model.Invalidate(); model.TweenTo('idle', 0.5, true); model.SetAnimSpeed(1.0, 0.5);
  model.AddBoneLocalTransform('head', m4); floats[11] = model.GetAnimPosNormalized('idle');
  local = model.GetBonePosWorldspace('head'); local = model.GetBoneDirWorldspace('head');
  m4 = model.GetBoneMatWorldspace('head'); q = model.GetBoneQuatWorldspace('head');
  Geom::Vec3 bonePos; Geom::Quat boneRot; Geom::Vec3 boneScale;
  model.GetBoneTransformWorldspace('head', bonePos, boneRot, boneScale);
  ints[4] = model.FindBoneIndex('head'); name hitBone = model.RaycastBoneName(a, b, 1.0);

  // Engine::NavAgent
  agent.GoalReached(); local = agent.PickRandomGoal(5.0, true); local = agent.PickRandomGoalAround(a, 5.0, true);
  bools[14] = agent.IsNavigating(); agent.NavigateTo(b);

  // Engine::Render2D
  byte[5] word; word[0] = 72; word[1] = 105;
  canvas.Material("mat"); canvas.CustomTexture("tex.png"); canvas.ClearCustomTextures();
  canvas.Scale(V2(2.0, 2.0)); canvas.Align(V2(0.5, 0.5)); canvas.Rotate(45.0); canvas.Skew(0.1); canvas.ResetTransform();
  canvas.Color(V4(1.0, 0.5, 0.25, 1.0)); canvas.ShaderParam(V4(0.0, 1.0, 0.0, 1.0)); canvas.SetUV2(V2(1.5, -0.2));
  Geom::Vec2 size = canvas.TextSize(word); floats[12] = canvas.FontHeight(); canvas.Font("default");
  bools[15] = canvas.GetFontSubpixelPositioning(); bools[15] = canvas.GetFontSubpixelAA();
  canvas.Text(V2(0.0, 0.0), word); canvas.TextMaterial(V2(0.0, 0.0), word);
  canvas.Rect(V2(0.0, 0.0), V2(4.0, 4.0), 0.0, V2(0.0, 0.0), V2(1.0, 1.0)); canvas.FullTri();
  canvas.Line(V2(0.0, 0.0), V2(1.0, 1.0), 1.0); canvas.Clip(V2(0.0, 0.0), V2(0.0, 0.0)); canvas.Blend(false);
  ulong target = canvas.CreateRenderTarget(1.0, 0); canvas.BindRenderTarget(target);
  canvas.SetMaterialTextureRenderTarget("tex", target); canvas.FreeRenderTarget(target);

  // Engine::Game, render textures and 3D drawing
  ints[5] = game.IsGamepadConnected(); array<string> titles; array<string> infos; array<string> saves; array<string> thumbs;
  game.ScanSaves(titles, infos, saves, thumbs); sizes[5] = titles.size;
  string path = "nowhere.save"; game.LoadGameFile(path); game.SaveGameFile(path); game.SaveConfig();
  nulls[0] += game.GetCanvas() == null ? 10 : 0; game.RenderOverlay(); game.OpenMenu();
  bools[15] = game.ConsoleCommand("help"); sizes[6] = game.GetConsoleCommands().size;
  texture.BindCanvas(canvas); texture.UnbindCanvas(canvas); texture.OnEvent(event); texture.Render(canvas);
  byte[4] indices; uint[4] palette; texture.SetDataPalette(indices, palette); texture.SetData(palette);
  float[6] vertices; int[3] triangle; render3d.Draw(0, vertices); render3d.DrawIndexed(0, vertices, triangle);

  // Global natives without a computed oracle
  __global_prof_event_start("scope"); __global_prof_event_start_msg("scope", word); __global_prof_event_end();
  __global_prof_event_end();
  sizes[7] = Engine::ScanMods().size;
  PlayMusic("song", 0.5); MusicJumpToOrder(2); StopMusic(); PauseMusic(); ContinueMusic();
  ints[6] = PlayMusicHandle("song", 0.5); ints[7] = PlaySoundHandle("sound", 0.5);
  bools[15] = IsSoundHandlePlaying(ints[7]); floats[13] = GetSoundHandlePlaybackPosition(ints[7]);
  PauseAllSoundHandles(); ContinueAllSoundHandles(); StopMusicHandle(ints[6]); PauseMusicHandle(ints[6]);
  ContinueMusicHandle(ints[6]); texts[1] = CurrentMusic();
  UnbakeStaticModelInstance(3); PrecacheMaterial("m"); PrecacheModel("m"); PrecacheParticle("p");
  PrecacheSound("s"); PrecacheMusic("s"); PrecacheFont("f"); ints[8] = GetFrameCounter();
  VibrateGamepad(0, "strong", "weak", 0.5, 1.0);
  sizes[8] = SampleManifoldPoints(actor, 4).size;
  Geom::Quat spin; spin.x = 0.0; spin.y = 0.0; spin.z = 0.0; spin.w = 1.0;
  Geom::Vec3 up = V(0.0, 0.0, 1.0); spin.apply_impulse(up); floats[14] = spin.z;
  Geom::Mat3 turned = Geom::Quat::to_mat3(spin); Geom::Quat back = Geom::Quat::from_mat3(turned); floats[15] = back.w;
  Geom::Quat fast = Geom::Quat::angle_axis_fast(90.0, up); floats[16] = fast.w;
  Geom::Mat4 rotation; rotation.rotate(90.0, 0.0, 0.0); floats[17] = rotation.row0.x;
  nulls[0] += CreateGameObject() == null ? 100 : 0;

  made = null; actor.Delete(); phys.Destroy();
}
)ORLIM";

std::string Globals(const NativesProgram& run)
{
    std::ostringstream out;
    const int32_t* ints = static_cast<const int32_t*>(run.Global("ints"));
    const float* floats = static_cast<const float*>(run.Global("floats"));
    const bool* bools = static_cast<const bool*>(run.Global("bools"));
    const int32_t* sizes = static_cast<const int32_t*>(run.Global("sizes"));
    const int32_t* nulls = static_cast<const int32_t*>(run.Global("nulls"));
    if (!ints || !floats || !bools || !sizes || !nulls)
        return "missing globals";
    for (int i = 0; i < 9; i++)
        out << ints[i] << " ";
    out << "|";
    for (int i = 0; i < 18; i++)
        out << floats[i] << " ";
    out << "|";
    for (int i = 0; i < 16; i++)
        out << bools[i];
    out << "|";
    for (int i = 0; i < 9; i++)
        out << sizes[i] << " ";
    out << "|";
    for (int i = 0; i < 8; i++)
        out << nulls[i] << " ";
    out << "|[" << run.GetString("texts", 0) << "][" << run.GetString("texts", 1) << "]";
    return out.str();
}

} // namespace

TEST(EngineNativesProgram, EveryNativeBindsAndRunsTheSameInBothModes)
{
    std::string results[2];
    for (int i = 0; i < 2; i++) {
        NativesProgram run(std::string(kDeclarations) + kProgram, NativesProgram::kModes[i]);
        if (!run.Compiled()) {
            std::string log;
            for (const std::string& line : run.LogLines())
                log += line + "\n";
            FAIL() << NativesProgram::kModes[i] << " does not compile:\n" << log;
        }
        ASSERT_EQ(run.Call("Run"), 0) << NativesProgram::kModes[i];
        results[i] = Globals(run);
    }
    EXPECT_EQ(results[0], results[1]) << "the interpreter and the machine code differ";
    // Attach, Detach, a second Detach; a fade active until StopFadeVar.
    size_t bools = results[0].find('|', results[0].find('|') + 1) + 1;
    EXPECT_EQ(results[0].substr(bools, 5), "11010");
    // The fifth int is FindBoneIndex on a model without a skeleton.
    std::istringstream ints(results[0]);
    int32_t value = 0;
    for (int i = 0; i < 5; i++)
        ints >> value;
    EXPECT_EQ(value, -1);
}
