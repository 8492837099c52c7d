// Every engine class native as the shipped engine script declares it, and
// the global natives not covered by the computed tests, called from one
// Orlim program in both VM modes: each binds under its name, takes its
// arguments and leaves its result where the program finds it, and the
// interpreter and the machine code end with the same globals. Without a
// running world the natives that need one give their neutral results here;
// the world's own tests call them against a small world.
#include "tests/engine/natives/NativesProgram.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The program reports through numbered slots of global arrays, and the C++ side reads them by
// index, so renumbering ints[4], bools[0] to bools[4], bools[10] or sizes[9] means changing the
// checks in the test as well. Order matters inside Run: the second Detach needs the first,
// FadeVarActive is asked before and after StopFadeVar, and ints[6] and ints[7] are sound handles
// that later calls take as arguments. Ticker exists so that Timer has a method, Ring, to refer to.
// Delete and Destroy come last because calls right up to the end still use actor and phys.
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
  Engine::Render3D render3d = new Engine::Render3D; Engine::PhysActor base = new Engine::PhysActor;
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
  Engine::Actor::TraceResult ray = actor.Raycast(a, b, 15, null); floats[5] = ray.fraction;
  Engine::Actor::TraceResult swept = actor.SweepCollision(0.5, 1.0, a, b, 15, phys); floats[6] = swept.fraction;
  bools[6] = actor.TestCollision(0.5, 1.0, a, 15, phys);
  Geom::Vec3 local = actor.WorldToLocal(a); local = actor.WorldToLocalVector(a); local = actor.LocalToWorld(a);
  local = actor.LocalToWorldVector(a); floats[7] = local.x;
  Geom::Mat3 m3 = actor.GetLocalOrientationMat3(); Geom::Quat q = actor.GetLocalOrientationQuat();
  actor.SetLocalOrientationMat3(m3); actor.SetLocalOrientationQuat(q);
  local = actor.GetForwardVector(false); local = actor.GetLeftVector(true); local = actor.GetUpVector(false);
  actor.RenderHUD(canvas); actor.RenderPost(canvas); actor.ShakeCamera(1.0, 2.0); actor.SetTimeScale(0.5, 1.0);
  nulls[5] = Engine::Actor::GetMapInfo() == null ? 1 : 0;
  sizes[2] = actor.GetActorsInRadius(10.0).size; actor.MakeNoise(1.0, 2.0);
  InputEvent event; actor.OnInputEvent(event); ints[3] = actor.GetWantInput() ? 1 : 0; actor.OnRenderReflectionProbe(null);
  Geom::Vec3 angles = Engine::Actor::AnglesFromVector(b); floats[8] = angles.x;
  Geom::Mat3 basis = Engine::Actor::BasisFromVector(b); floats[9] = basis.row0.x;
  Engine::Actor::DebugRenderLine(a, b, 255); Engine::Actor::LoadCheckpoint();
  Engine::LightmapRaycastData sample = Engine::Actor::RaycastLightmap(a, b); floats[10] = sample.ambient.x;

  // Other world classes
  zone.OnEnter(actor); zone.OnExit(actor);
  info.AddPrecachePoint(a, b); info.AddPrecachePoint(a, b);
  ushort[8] cells; ushort[2] few; float[4] scales;
  bools[7] = true; bools[7] = light.BakeDynamicScale(4, cells, scales);
  bools[8] = true; bools[8] = light.BakeDynamicScale(4, few, scales);
  light.SetDynamicIntensity(0.5); light.UpdateDynamicCells();

  // Engine::PhysActor
  Geom::Vec3 zero = V(0.0, 0.0, 0.0); phys.ApplyImpulse(zero, -1); bools[9] = phys.IsSleeping();
  phys.ApplyImpulse(a, -1); Geom::Box3 box; array<Engine::PhysActor> touching;
  sizes[3] = phys.GetCollidingActors().size; sizes[4] = phys.GetCollidingActorsBox(box).size;
  phys.GetCollidingActorsBoxBuffer(box, touching); phys.SetBaseActor(base); sizes[9] = phys.baseActor == base ? 1 : 0; phys.SetBaseActor(null); phys.UpdateRigidParticle(); phys.Think();
  nulls[6] = phys.CanSee(actor, 0) == null ? 1 : 0; Engine::Actor[] none;
  nulls[7] = phys.CanSeeAnyOf(none, 0) == null ? 1 : 0;
  Engine::PhysActor::BumpInfo bump; bump.who = phys; phys.Bounce(a); phys.Bump(bump); phys.BumpInto(bump); phys.Landed(phys, a, 1.0);
  local = phys.AdjustProjectile(a, b, 10.0); phys.Jump(2.0); phys.ToggleWater(true); phys.WakeUp();
  bools[10] = phys.IsSleeping(); phys.HearNoise(actor, 1.0); phys.TickPhysics(0.1); phys.TickPhysicsAsync(0.1);

  // Engine::Mover and Engine::Brush
  mover.Bump(bump); bools[11] = mover.CanUse(actor); bools[12] = mover.HandleUse(actor);
  mover.Trigger(actor); mover.Use(actor); mover.Loaded(); mover.StartOpening(); mover.StartClosing();
  mover.FinishOpening(); mover.FinishClosing(); mover.ToggleOpening();
  bools[13] = mover.RemapMaterial("a", "b"); mover.ShatterGlass('Nothing', a, b, 1.0); mover.BlockPortalVisibility(true);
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
  texture.BindCanvas(canvas); texture.UnbindCanvas(canvas); Engine::RenderTexture2D::Event textureEvent; texture.OnEvent(textureEvent); texture.Render(canvas);
  byte[4] indices; uint[4] palette; texture.SetDataPalette(indices, palette); texture.SetData(palette);
  Engine::Render3D::Vertex[3] vertices; ushort[3] triangle; render3d.Draw(0, vertices); render3d.DrawIndexed(0, vertices, triangle);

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
  nulls[0] += CreateGameObject() == null ? 100 : 0;

  made = null; base = null; actor.Delete(); phys.Destroy();
}
)ORLIM";

// Flattens the program's result arrays into one line of text, in the order ints, floats, bools,
// sizes, nulls and texts, with a bar after each number group. Two runs can then be compared as
// plain strings, and a mismatch prints both sides in full. The test finds its fields by counting
// bars, so the group order and the separators are part of the contract.
std::string Globals(const NativesProgram& run)
{
    std::ostringstream out;
    // The casts give untyped storage a C++ type, so they hold only while the program's
    // declarations match: int arrays as int32_t, float as float and bool as a C++ bool. Changing
    // an element type in kProgram means changing the cast here.
    const int32_t* ints = static_cast<const int32_t*>(run.Global("ints"));
    const float* floats = static_cast<const float*>(run.Global("floats"));
    const bool* bools = static_cast<const bool*>(run.Global("bools"));
    const int32_t* sizes = static_cast<const int32_t*>(run.Global("sizes"));
    const int32_t* nulls = static_cast<const int32_t*>(run.Global("nulls"));
    // The fallback text contains no bar, so two runs that both lack an array still fail the test
    // even though their strings are equal. Both find calls return npos, adding 1 wraps to 0, and
    // the first five characters read are "missi" instead of "11010".
    if (!ints || !floats || !bools || !sizes || !nulls)
        return "missing globals";
    // Run stores into ints[0] to ints[8]; the tenth value printed is the slot's starting content.
    // The test extracts ten numbers from this group, so the bound here and the vector size there
    // go together.
    for (int i = 0; i < 10; i++)
        out << ints[i] << " ";
    out << "|";
    // Floats are compared as printed, with the stream's default six significant digits: 0.1234567
    // and 0.1234568 both come out as 0.123457 and count as equal. Going through text also lets a
    // NaN match a NaN, which a float comparison would refuse. Run fills slots 0 to 13 of the 18.
    for (int i = 0; i < 18; i++)
        out << floats[i] << " ";
    out << "|";
    // No space goes between the flags, so bools[n] is the character n places after the start of
    // the group, which the test relies on. Slots 7 and 8 are set to true before BakeDynamicScale
    // is called, so a 0 there shows that the call really stored a result. Slot 15 is reused
    // several times and ends with the answer of IsSoundHandlePlaying.
    for (int i = 0; i < 16; i++)
        out << bools[i];
    out << "|";
    // Mostly array lengths, but sizes[9] is a flag: 1 when phys.baseActor equals base straight
    // after SetBaseActor(base), taken before the program sets the base actor back to null.
    for (int i = 0; i < 10; i++)
        out << sizes[i] << " ";
    out << "|";
    // A 1 means the call returned null. Slot 0 packs three answers into decimal digits: 1 for
    // CreateObject, 10 for GetCanvas and 100 for CreateGameObject. A value of 110 would mean that
    // the object was made while the other two calls gave null.
    for (int i = 0; i < 8; i++)
        out << nulls[i] << " ";
    // The brackets keep an empty text visible and the two texts apart, so "ab" with "" cannot look
    // like "a" with "b". Free text stands last so that a bar inside it cannot shift the groups the
    // test finds by counting from the front.
    out << "|[" << run.GetString("texts", 0) << "][" << run.GetString("texts", 1) << "]";
    return out.str();
}

} // namespace

// Checks in two stages. The strings from both modes must match, which covers all the printed slots
// without fixing their values; then a few slots are held to known values, because equality alone
// would also pass if both modes were wrong in the same way.
TEST(EngineNativesProgram, EveryNativeBindsAndRunsTheSameInBothModes)
{
    std::string results[2];
    for (int i = 0; i < 2; i++) {
        // The shipped script goes in front of kProgram to form one source, since the program uses
        // and derives from the engine classes declared there. A new program object is built for
        // each mode and lives for one pass of the loop.
        NativesProgram run(NativesProgram::ShippedScript() + kProgram, NativesProgram::kModes[i]);
        if (!run.Compiled()) {
            std::string log;
            for (const std::string& line : run.LogLines())
                log += line + "\n";
            // FAIL leaves the test at once, so Run is never called on a program that did not
            // compile, and the collected log lines appear in the failure message.
            FAIL() << NativesProgram::kModes[i] << " does not compile:\n" << log;
        }
        // A nonzero result also ends the test here, so the parsing after the loop can count on
        // both strings having been filled.
        ASSERT_EQ(run.Call("Run"), 0) << NativesProgram::kModes[i];
        // The values are copied out as text now because run, which supplies the pointers Globals
        // reads, is destroyed at the end of this pass.
        results[i] = Globals(run);
    }
    // An EXPECT lets the checks below still run after a mismatch. They look at results[0] alone,
    // since this comparison already ties results[1] to it.
    EXPECT_EQ(results[0], results[1]) << "the interpreter and the machine code differ";
    // Attach, Detach, a second Detach; a fade active until StopFadeVar.
    size_t bools = results[0].find('|', results[0].find('|') + 1) + 1;
    // The flags start just past the second bar. In a shortened "7 |2 |110" the first bar is at 2,
    // the search resumes at 3 and finds the next at 5, so the flags begin at 6.
    EXPECT_EQ(results[0].substr(bools, 5), "11010");
    // The ints open the string, so extraction needs no offset, and ten reads stop before the first
    // bar.
    std::istringstream fields(results[0]);
    std::vector<int32_t> ints(10);
    for (int32_t& value : ints)
        fields >> value;
    // A failed extraction would leave 0 here, so -1 cannot come from a parsing failure.
    EXPECT_EQ(ints[4], -1) << "FindBoneIndex on a model without a skeleton";
    // This is bools[10]. The same question after a zero impulse is in bools[9], which is compared
    // between the modes but has no fixed value here.
    EXPECT_EQ(results[0].substr(bools + 10, 1), "0") << "an impulse wakes the actor";
    // Searching from the first flag finds the bar that closes the flags, so the sizes begin one
    // character later.
    size_t sizes = results[0].find('|', bools) + 1;
    std::istringstream sizeFields(results[0].substr(sizes));
    std::vector<int32_t> counts(10);
    for (int32_t& value : counts)
        sizeFields >> value;
    EXPECT_EQ(counts[9], 1) << "SetBaseActor made the base the actor's base";
}
