// Engine class natives and global natives whose effect lands in a small
// running world (the world object with a compiled map built in the test,
// its collision world, audio and render state), called from an Orlim
// program on the shipped engine script as machine code and in the checked
// interpreter. Each case reads
// back what the call changed in the world or on the actor, so a native
// bound to nothing fails it.
#include "tests/engine/natives/NativesProgram.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "engine/actors/PhysActor.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/render/MapRenderer.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/world/GameObject.h"
#include "engine/world/Runtime.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/actors/PhysActorTestWorld.h"
#include "tests/engine/resources/ToneSound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

constexpr const char* kProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }
int probeHits; int hudHits;
class ProbeChild : Engine::Actor { override void OnRenderReflectionProbe(Engine::ReflectionProbe probe) { probeHits += 1; } }
class Hud : Engine::Actor { override void RenderHUD(Engine::Render2D canvas) { hudHits += 1; } }

Engine::PhysActor self; Engine::PhysActor near; Engine::PhysActor far;
Engine::Brush brush; Engine::Render2D canvas; Engine::Game game; Engine::Actor parent;
int counts[4]; Engine::PhysActor found[4]; Geom::Vec3 adjusted; Geom::Vec3 untouched; bool remapped;
float heights[2]; bool subpixel[4]; bool command; int commandCount;
int handles[4]; bool playing[4]; float positions[2]; string music[3]; int frames[2];

void Make() {
  self = new Engine::PhysActor; near = new Engine::PhysActor; far = new Engine::PhysActor;
  brush = new Engine::Brush; canvas = new Engine::Render2D; game = new Engine::Game;
  parent = new Engine::Actor;
}

void Query() {
  array<Engine::PhysActor> all = self.GetCollidingActors(); counts[0] = all.size;
  if (all.size > 0) found[0] = all[0];
  Geom::Box3 box; box.minv = V(-50.0, -50.0, -50.0); box.maxv = V(50.0, 50.0, 50.0);
  counts[1] = self.GetCollidingActorsBox(box).size;
  array<Engine::PhysActor> buffer; buffer.resize(1);
  self.GetCollidingActorsBoxBuffer(box, buffer); counts[2] = buffer.size;
  box.maxv = V(-40.0, -40.0, -40.0); buffer.resize(3);
  self.GetCollidingActorsBoxBuffer(box, buffer); counts[3] = buffer.size;
}

void Ride() { near.SetBaseActor(self); }
void Leave() { near.SetBaseActor(null); }

void Aim() {
  adjusted = self.AdjustProjectile(V(0.1, 0.0, 0.0), V(1.0, 0.0, 0.0), 0.25);
  untouched = self.AdjustProjectile(V(30.0, 0.0, 0.0), V(1.0, 0.0, 0.0), 0.25);
}

void Brushes() {
  remapped = brush.RemapMaterial("walls/old", "walls/new");
  brush.BlockPortalVisibility(true); brush.UnblockPortalDamping(true); brush.BlockNavArea(true);
}

void Fonts() {
  heights[0] = canvas.FontHeight();
  subpixel[0] = canvas.GetFontSubpixelPositioning(); subpixel[1] = canvas.GetFontSubpixelAA();
}

void Games() {
  game.SaveConfig(); game.RenderOverlay(); game.OpenMenu();
  command = game.ConsoleCommand("help"); commandCount = game.GetConsoleCommands().size;
}

void Probe() { parent.OnRenderReflectionProbe(null); }

void Draw() { Engine::Actor::DebugRenderLine(V(1.0, 2.0, 3.0), V(4.0, 5.0, 6.0), 255); frames[0] = GetFrameCounter(); }

void Sounds() {
  handles[0] = PlaySoundHandle("tone.wav", 0.5); handles[1] = PlayMusicHandle("song.wav", 0.25);
  handles[2] = PlaySoundHandle("missing.wav", 1.0);
  playing[0] = IsSoundHandlePlaying(handles[0]); playing[1] = IsSoundHandlePlaying(-1);
  positions[0] = GetSoundHandlePlaybackPosition(handles[0]); positions[1] = GetSoundHandlePlaybackPosition(-1);
  PauseAllSoundHandles();
}
void Resume() { ContinueAllSoundHandles(); PauseMusicHandle(handles[1]); }
void ResumeMusic() { ContinueMusicHandle(handles[1]); StopMusicHandle(handles[1]); }
void Music() { PlayMusic("song.wav", 0.5); music[0] = CurrentMusic(); PlayMusic("song.wav", 0.5); PauseMusic(); }
void MusicOff() { ContinueMusic(); StopMusic(); music[1] = CurrentMusic(); }
void Precache() { PrecacheFont("title"); PrecacheParticle("rain"); }

void Release() { self = null; near = null; far = null; brush = null; canvas = null; game = null; parent = null; }
)ORLIM";

std::string CallIn(NativesProgram& run, const char* function)
{
    int32_t result = run.Call(function);
    return result == 0 ? std::string() : std::string(function) + " failed";
}

} // namespace

// Physics and brush natives against a world with a floor, a crowd of
// physics actors in the collision world and one zone portal.
TEST(WorldNatives, PhysicsAndBrushNativesChangeTheWorldInBothModes)
{
    for (const char* mode : NativesProgram::kModes) {
        NativesProgram run(NativesProgram::ShippedScript() + kProgram, mode);
        ASSERT_TRUE(run.Compiled()) << mode;
        PhysTest::World world;
        world.AddFloor(-50);
        world.Build();
        ASSERT_EQ(CallIn(run, "Make"), "");
        PhysActor* self = run.Object<PhysActor>("self");
        PhysActor* near = run.Object<PhysActor>("near");
        PhysActor* far = run.Object<PhysActor>("far");
        ASSERT_TRUE(self && near && far);
        for (PhysActor* a : { self, near, far }) {
            a->collision->shape = PhysActor::CS_CAPSULE;
            a->collision->radius = 0.5f;
            a->collision->height = 1.0f;
        }
        self->movement->origin = self->movement->prevOrigin = self->origin = { 0, 0, 0 };
        near->movement->origin = near->movement->prevOrigin = near->origin = { 0.6f, 0, 0 };
        far->movement->origin = far->movement->prevOrigin = far->origin = { 30, 0, 0 };
        world.BuildActorTree({ self, near, far });

        // Touching: only near; the large box holds both others; a buffer of
        // one keeps one, and an empty box cuts a buffer of three to none.
        ASSERT_EQ(CallIn(run, "Query"), "") << mode;
        const int32_t* counts = static_cast<const int32_t*>(run.Global("counts"));
        ASSERT_NE(counts, nullptr);
        EXPECT_EQ(counts[0], 1) << mode;
        EXPECT_EQ(run.Object<PhysActor>("found"), near) << mode;
        EXPECT_EQ(counts[1], 2) << mode;
        EXPECT_EQ(counts[2], 1) << mode;
        EXPECT_EQ(counts[3], 0) << mode;

        ASSERT_EQ(CallIn(run, "Ride"), "") << mode;
        EXPECT_EQ(near->baseActor.Get(), self) << mode;
        ASSERT_EQ(self->basedActors->count, 1);
        ASSERT_EQ(CallIn(run, "Leave"), "") << mode;
        EXPECT_EQ(near->baseActor.Get(), nullptr) << mode;
        EXPECT_EQ(self->basedActors->count, 0);

        // A point inside the grown capsule moves to its surface; one outside
        // stays; both as the operation computes them.
        ASSERT_EQ(CallIn(run, "Aim"), "") << mode;
        Vec3 inside = self->AdjustProjectile({ 0.1f, 0, 0 }, { 1, 0, 0 }, 0.25f);
        EXPECT_GT(inside.x, 0.7f);
        EXPECT_EQ(run.Get<Vec3>("adjusted").x, inside.x) << mode;
        EXPECT_EQ(run.Get<Vec3>("untouched").x, 30.0f) << mode;

        // The brush: its remap list, its portal switch, the damping of its
        // zone portal and its navigation area.
        Brush* brush = run.Object<Brush>("brush");
        ASSERT_NE(brush, nullptr);
        MapZonePortal portal = {};
        portal.damping = 5;
        world.runtime->map.zonePortals.Add(portal);
        brush->initialZonePortals.Add(0);
        brush->navMeshArea = 0;
        ASSERT_EQ(CallIn(run, "Brushes"), "") << mode;
        ASSERT_EQ(brush->materialRemap.Count(), 1) << mode;
        EXPECT_STREQ(brush->materialRemap[0].source.CStr(), "walls/old");
        EXPECT_STREQ(brush->materialRemap[0].target.CStr(), "walls/new");
        EXPECT_FALSE(run.Get<bool>("remapped")) << "no map brush to change";
        EXPECT_TRUE(brush->portalBlocked) << mode;
        EXPECT_NE(world.runtime->map.zonePortals[0].damping, 5) << mode;
        EXPECT_EQ(world.runtime->map.zonePortals[0].damping & 15, 5);
        EXPECT_TRUE(brush->navAreaBlocked) << mode;

        ASSERT_EQ(CallIn(run, "Release"), "");
    }
}

// Canvas font queries, the game object's operations and an event passed to
// child actors.
TEST(WorldNatives, CanvasGameAndEventNativesInBothModes)
{
    TempFolder config;
    String oldConfig = GetConfigFolder();
    for (const char* mode : NativesProgram::kModes) {
        NativesProgram run(NativesProgram::ShippedScript() + kProgram, mode);
        ASSERT_TRUE(run.Compiled()) << mode;
        ASSERT_EQ(CallIn(run, "Make"), "");

        // A font of line height 13 that places glyphs between pixels and
        // draws sub-pixel coverage with its own program.
        Render2D* canvas = run.Object<Render2D>("canvas");
        ASSERT_NE(canvas, nullptr);
        Image::Font source;
        ASSERT_TRUE(source.Reset(64, 64, 13, 'A', 'Z'));
        source.SetFlags(Image::Font::FlagSubPixel);
        RefPtr<Font> font(new Font());
        font->source = &source;
        font->SetNoSnap(true);
        RefPtr<RenderProgram> program(new FakeProgram("subpixel"));
        font->SetSubpixelProgram(program.Get());
        canvas->defaultFont = font.Get();
        ASSERT_EQ(CallIn(run, "Fonts"), "") << mode;
        const float* heights = static_cast<const float*>(run.Global("heights"));
        const bool* subpixel = static_cast<const bool*>(run.Global("subpixel"));
        EXPECT_EQ(heights[0], 13.0f) << mode;
        EXPECT_TRUE(subpixel[0]) << mode;
        EXPECT_TRUE(subpixel[1]) << mode;
        font->SetNoSnap(false);
        source.SetFlags(0);
        ASSERT_EQ(CallIn(run, "Fonts"), "") << mode;
        EXPECT_FALSE(subpixel[0]) << mode;
        EXPECT_FALSE(subpixel[1]) << mode;
        canvas->defaultFont = nullptr;

        // SaveConfig writes the user configuration; RenderOverlay raises the
        // routed actor's RenderHUD in its script.
        SetConfigFolder(String::StringFromCStr(config.path.c_str()));
        unlink(config.Path("user.cfg").c_str());
        // The script classes' objects are made as a map makes them, bound to
        // their script.
        ObjectPtr<Actor> hud(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr("Hud"))));
        ObjectPtr<Actor> child(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr("ProbeChild"))));
        ASSERT_TRUE(hud && hud->IsScriptBound() && child && child->IsScriptBound()) << mode;
        Game* game = run.Object<Game>("game");
        ASSERT_NE(game, nullptr);
        game->routeInput = hud.Get();
        ASSERT_EQ(CallIn(run, "Games"), "") << mode;
        SetConfigFolder(oldConfig);
        struct stat saved;
        EXPECT_EQ(stat(config.Path("user.cfg").c_str(), &saved), 0) << mode;
        EXPECT_EQ(run.Get<int32_t>("hudHits"), 1) << mode;
        EXPECT_FALSE(run.Get<bool>("command"));
        EXPECT_EQ(run.Get<int32_t>("commandCount"), 0);
        game->routeInput = nullptr;

        // The native event reaches the script override of the child.
        Actor* parent = run.Object<Actor>("parent");
        ASSERT_NE(parent, nullptr);
        ASSERT_TRUE(parent->AddChild(child.Get()));
        ASSERT_EQ(CallIn(run, "Probe"), "") << mode;
        EXPECT_EQ(run.Get<int32_t>("probeHits"), 1) << mode;

        ASSERT_EQ(CallIn(run, "Release"), "");
    }
}

// Debug lines, the frame counter, music and sound handles through the
// world's audio operations, and precaching through the world.
TEST(WorldNatives, GlobalNativesGoThroughTheWorldInBothModes)
{
    TempFolder scratch;
    ASSERT_EQ(RunPython(kWriteToneWave, scratch.Path("tone.wav")), "ok\n");
    std::string wave = TempFolder::ReadText(scratch.Path("tone.wav"));
    const std::vector<std::pair<std::string, std::string>> files = {
        { "sounds/tone.wav", wave },
        { "sounds/rain.sdef", "sound drizzle { sample \"tone.wav\" }\n" },
        { "music/song.wav", wave },
    };
    for (const char* mode : NativesProgram::kModes) {
        NativesProgram run(NativesProgram::ShippedScript() + kProgram, mode, files);
        ASSERT_TRUE(run.Compiled()) << mode;
        ASSERT_EQ(CallIn(run, "Make"), "");
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);

        runtime->frameCounter = 41;
        ASSERT_EQ(CallIn(run, "Draw"), "") << mode;
        EXPECT_EQ(run.Get<int32_t>("frames"), 41) << mode;
        int32_t lines = 0;
        for (const DebugLineBatch& batch : runtime->renderState->debugBatches)
            lines += batch.count / 2;
        EXPECT_EQ(lines, 1) << mode;

        RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
        audio->SetOutputRate(44100);
        runtime->AttachAudio(audio.Get());
        ASSERT_TRUE(runtime->sounds.LoadDefs(String::StringFromCStr("sounds")));

        // Sound handles under "sounds/", listed; the music handle under
        // "music/", not listed; the volume reaches the stream.
        ASSERT_EQ(CallIn(run, "Sounds"), "") << mode;
        const int32_t* handles = static_cast<const int32_t*>(run.Global("handles"));
        const bool* playing = static_cast<const bool*>(run.Global("playing"));
        const float* positions = static_cast<const float*>(run.Global("positions"));
        EXPECT_GE(handles[0], 0) << mode;
        EXPECT_GE(handles[1], 0) << mode;
        EXPECT_LT(handles[2], 0) << mode;
        ASSERT_EQ(runtime->soundHandles.Count(), 1) << mode;
        EXPECT_EQ(runtime->soundHandles[0], handles[0]);
        EXPECT_TRUE(playing[0]) << mode;
        EXPECT_FALSE(playing[1]);
        EXPECT_GE(positions[0], 0.0f) << mode;
        EXPECT_EQ(positions[1], -1.0f) << mode;
        MusicStreaming& streams = audio->GetStreaming();
        EXPECT_EQ(streams.GetVolume(handles[0]), 0.5f) << mode;
        EXPECT_EQ(streams.GetVolume(handles[1]), 0.25f) << mode;
        // Pausing every handle pauses the sounds, not the music handle.
        EXPECT_TRUE(streams.IsPaused(handles[0])) << mode;
        EXPECT_FALSE(streams.IsPaused(handles[1])) << mode;
        EXPECT_TRUE(audio->IsMusicEnabled());
        ASSERT_EQ(CallIn(run, "Resume"), "") << mode;
        EXPECT_FALSE(streams.IsPaused(handles[0])) << mode;
        EXPECT_TRUE(streams.IsPaused(handles[1])) << mode;
        ASSERT_EQ(CallIn(run, "ResumeMusic"), "") << mode;
        EXPECT_FALSE(streams.IsPaused(handles[1])) << mode;

        // The current music by name; the same name again does not restart it.
        ASSERT_EQ(CallIn(run, "Music"), "") << mode;
        EXPECT_EQ(run.GetString("music", 0), "song.wav") << mode;
        EXPECT_FALSE(audio->IsMusicEnabled()) << mode;
        ASSERT_EQ(CallIn(run, "MusicOff"), "") << mode;
        EXPECT_TRUE(audio->IsMusicEnabled()) << mode;
        EXPECT_EQ(run.GetString("music", 1), "") << mode;
        EXPECT_TRUE(runtime->musicName.IsEmpty());

        // Precaching a font loads it into the game object's canvas (the
        // file is missing: the name keeps the default font); precaching a
        // particle effect loads the samples of its precipitation sound.
        StringCVar& gameClass =
            *static_cast<StringCVar*>(CVarManager::Get()->Find(String::StringFromCStr("game_class")));
        String oldClass = gameClass.value;
        gameClass.value = String::StringFromCStr("Engine::Game");
        Game* game = CreateGameObject();
        gameClass.value = oldClass;
        ASSERT_NE(game, nullptr);
        if (!game->canvas)
            game->canvas = ObjectPtr<Render2D>(
                static_cast<Render2D*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::Render2D"))));
        Render2DResources resources;
        resources.renderState = runtime->renderState.Get();
        SetCanvasResources(game->canvas.Get(), &resources);
        const char* effect = "effect rain { precipitation \"drizzle\" emitter { } }";
        RefPtr<MemoryStream> stream(new MemoryStream(effect, int32_t(std::strlen(effect))));
        ASSERT_TRUE(runtime->renderState->particles.LoadFile(String::StringFromCStr("particles/rain.pdef"),
                                                             stream.Get()));
        RefPtr<SoundDef> drizzle = runtime->sounds.FindSoundDef(String::StringFromCStr("drizzle"));
        ASSERT_TRUE(drizzle);
        ASSERT_EQ(drizzle->samples.Count(), 1);
        EXPECT_FALSE(drizzle->samples[0].sample);
        ASSERT_EQ(CallIn(run, "Precache"), "") << mode;
        EXPECT_GE(resources.fonts.Find(String::StringFromCStr("title")), 0) << mode;
        EXPECT_TRUE(drizzle->samples[0].sample) << mode;
        SetCanvasResources(game->canvas.Get(), nullptr);

        ASSERT_EQ(CallIn(run, "Release"), "");
        Runtime::Destroy();
        audio = nullptr;
    }
}

// A world started after the engine binds the brushes to its map renderer and
// its zone damping: loading a map brush moves its brush model, a zone-volume
// brush joins the moving brushes, a material remap rebuilds the shadow
// remap, and a portal switch makes the world evaluate its damping again.
TEST(WorldNatives, BrushesReachTheWorldThatStartsAMap)
{
    NativesProgram run(NativesProgram::ShippedScript() + kProgram, "debug");
    ASSERT_TRUE(run.Compiled());
    PhysTest::World world;
    world.AddFloor(-50);
    int32_t index = world.AddBrushBox({ -1, -1, -1 }, { 1, 1, 1 });
    world.Build();
    MapRenderer& renderer = world.runtime->renderState->mapRenderer;
    while (renderer.brushModels.Count() <= index)
        renderer.brushModels.Add(BrushModelRecord());
    renderer.brushModels[index].firstBox = 0;
    renderer.brushModels[index].boxCount = 1;
    renderer.brushModels[index].bounds = world.runtime->map.mapBrushes[index].bounds;
    renderer.brushModelBoxes.Add(Geom::Box3());
    world.runtime->map.materialNames.Add(String::StringFromCStr("walls/old"));
    world.runtime->map.materialNames.Add(String::StringFromCStr("walls/new"));

    ObjectPtr<Brush> brush(static_cast<Brush*>(ClassRegistry::CreateObject(Name::FromCStr(Brush::kClassName))));
    ASSERT_TRUE(brush);
    brush->mapBrush = index;
    brush->origin = { 10, 0, 0 };
    brush->Loaded();
    EXPECT_EQ(renderer.brushModelBoxes[0].minv.x, 9.0f) << "the brush model moved with the brush";
    EXPECT_EQ(renderer.brushModelBoxes[0].maxv.x, 11.0f);

    brush->RemapMaterial(String::StringFromCStr("walls/old"), String::StringFromCStr("walls/new"));
    EXPECT_EQ(renderer.shadowMaterialRemap.Count(), 2) << "the shadow remap was rebuilt";

    world.runtime->lastDampingZone = 3;
    brush->BlockPortalVisibility(true);
    EXPECT_EQ(world.runtime->lastDampingZone, -1);
    world.runtime->lastDampingZone = 3;
    brush->UnblockPortalDamping(true);
    EXPECT_EQ(world.runtime->lastDampingZone, -1);

    ObjectPtr<ZoneInfo> zone(static_cast<ZoneInfo*>(ClassRegistry::CreateObject(Name::FromCStr(ZoneInfo::kClassName))));
    brush->zoneVolumePtr = zone;
    brush->TickPhysics(0.02f);
    ASSERT_EQ(renderer.movingBrushes.Count(), 1) << "a zone volume is a moving brush";
    EXPECT_EQ(renderer.movingBrushes[0].brush, brush.Get());
    brush->zoneVolumePtr = ObjectPtr<ZoneInfo>();
}
