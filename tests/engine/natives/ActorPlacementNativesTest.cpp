// The placement, sound and companion natives of Engine::Actor called from an
// Orlim program, as machine code and in the checked interpreter: the program
// keeps its actors in globals, so the test checks each native's result
// against the engine operation on the same actor and reads back what the
// requests left on the actor.
#include "tests/engine/natives/NativesProgram.h"

#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/IO/MemoryStream.h"
#include "engine/classes/EngineClasses.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/resources/ToneSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// Runs one script program once per entry of NativesProgram::kModes and judges it by what it leaves
// in its globals. The script calls the natives on actors it created, and the test fetches the same
// actors through those globals, repeats the operations in C++ and compares. The script's functions
// build on each other: Orient reads the matrix and the actor that Place left, and Play, Started,
// DropAmbient and Companions all need the actor made by NoAudio. Release comes last and clears the
// actor globals, so an actor pointer fetched earlier must not be used after it.
constexpr const char* kDeclarations = R"ORLIM(
namespace Geom {
struct Vec3 { float x; float y; float z; }
struct Quat { float x; float y; float z; float w; }
struct Mat3 { float m0; float m1; float m2; float m3; float m4; float m5; float m6; float m7; float m8; }
}
namespace Core { native class Object { native int flags; } }
namespace Engine {
native class Actor : Core::Object {
  native Geom::Vec3 origin;
  native float scale;
  native Geom::Vec3 angles;
  native void UpdateRenderTransform();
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
  native void PlaySound(string sound, int slot, float volume, float pitch);
  native float GetSoundPlaybackPosition(int slot, float& out);
  native void UpdateAmbientSound();
  native void UpdateModel();
  native void UpdateParticleEffect();
}
}
)ORLIM";

// Every result goes to a global, since that is where the test reads it. The out argument starts at
// 7.0 before each GetSoundPlaybackPosition call, so a native that leaves it alone (still 7) can be
// told from one that writes 0. The indices into vectors, stored, positions and outs are repeated
// by hand in the tests below and have to change together with them.
constexpr const char* kProgram = R"ORLIM(
Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }
Geom::Quat Q(float x, float y, float z, float w) { Geom::Quat q; q.x = x; q.y = y; q.z = z; q.w = w; return q; }
Engine::Actor placed; Engine::Actor turned; Engine::Actor noisy;
Geom::Vec3 point;
Geom::Vec3 vectors[8]; Geom::Mat3 matrix; Geom::Quat quat; Geom::Vec3 stored[4];
float positions[4]; float outs[4];

void Place() {
  placed = new Engine::Actor;
  placed.origin = V(1.5, -2.0, 3.25); placed.scale = 2.0; placed.angles = V(30.0, 45.0, 20.0);
  placed.UpdateRenderTransform();
  point = V(0.5, -1.25, 2.0);
  vectors[0] = placed.LocalToWorld(point); vectors[1] = placed.LocalToWorldVector(point);
  vectors[2] = placed.WorldToLocal(point); vectors[3] = placed.WorldToLocalVector(point);
  vectors[4] = placed.GetForwardVector(false); vectors[5] = placed.GetForwardVector(true);
  vectors[6] = placed.GetLeftVector(true); vectors[7] = placed.GetUpVector(false);
  matrix = placed.GetLocalOrientationMat3(); quat = placed.GetLocalOrientationQuat();
}

void Orient() {
  turned = new Engine::Actor; turned.flags = turned.flags | 16;
  Geom::Quat q = Q(0.0, 0.0, 0.0, -1.0); turned.SetLocalOrientationQuat(q); stored[0] = turned.angles;
  q = Q(0.0, 0.0, 2.0, -2.0); turned.SetLocalOrientationQuat(q); stored[1] = turned.angles;
  turned.SetLocalOrientationMat3(matrix); stored[2] = turned.angles;
  placed.angles = V(0.0, 0.0, 0.0); placed.SetLocalOrientationMat3(matrix); stored[3] = placed.angles;
}

void NoAudio() {
  noisy = new Engine::Actor;
  float out = 7.0; positions[0] = noisy.GetSoundPlaybackPosition(1, out); outs[0] = out;
  noisy.PlaySound("beep", 1, 1.0, 1.0);
}

void Play() {
  noisy.PlaySound("beep", 9, 0.5, 1.5); noisy.PlaySound("", 2, 1.0, 1.0);
  float out = 7.0; positions[1] = noisy.GetSoundPlaybackPosition(2, out); outs[1] = out;
  out = 7.0; positions[2] = noisy.GetSoundPlaybackPosition(9, out); outs[2] = out;
}

void Started() { float out = 7.0; positions[3] = noisy.GetSoundPlaybackPosition(1, out); outs[3] = out; }
void DropAmbient() { noisy.UpdateAmbientSound(); }
void Companions() { noisy.UpdateModel(); noisy.UpdateParticleEffect(); }
void Release() { placed = null; turned = null; noisy = null; }
)ORLIM";

// Compares the stored bits, so 0.0 and -0.0 count as different and no tolerance hides a change in
// the arithmetic. A global that was not found arrives as null and gives false. It suits plain
// float records such as those compared here.
template<class T>
bool SameBytes(const T& a, const void* b)
{
    return b && std::memcmp(&a, b, sizeof(T)) == 0;
}

// The global's storage holds a pointer to the actor, so the address from Global is read once more
// to reach it. Null comes back both for a missing global and for one that holds null.
Actor* GlobalActor(const NativesProgram& run, const char* name)
{
    const void* at = run.Global(name);
    return at ? *static_cast<Actor* const*>(at) : nullptr;
}

// Gives the program's own storage and not a copy, so a later script call that writes the same
// array changes what the pointer shows.
const Vec3* Vectors(const NativesProgram& run, const char* name)
{
    return static_cast<const Vec3*>(run.Global(name));
}

// For results that pass through roots, angles or an inverse, where exact bits cannot be expected.
// The tolerance is absolute, and all three components are reported even when the first is off.
void ExpectNear(const Vec3& got, const Vec3& want, const char* what)
{
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], 1e-4) << what << " component " << k;
}

} // namespace

TEST(ActorPlacementNatives, TransformNativesMatchTheActorOperationsInBothModes)
{
    std::string first;
    for (const char* mode : NativesProgram::kModes) {
        NativesProgram run(std::string(kDeclarations) + kProgram, mode);
        ASSERT_TRUE(run.Compiled()) << mode;
        ASSERT_EQ(run.Call("Place"), 0) << mode;
        Actor* placed = GlobalActor(run, "placed");
        ASSERT_NE(placed, nullptr) << mode;
        // The third coordinate of the origin set in Place. The scale of 2 does not touch the
        // translation, so 3.25 shows that UpdateRenderTransform ran before the vectors were
        // computed.
        EXPECT_EQ(placed->localToWorld->GetTranslation().z, 3.25f) << "the program placed the actor";

        // Each result is the operation's own, bit for bit; flat and full
        // directions differ for this pitched and rolled actor.
        Vec3 p = run.Get<Vec3>("point");
        const Vec3* got = Vectors(run, "vectors");
        ASSERT_NE(got, nullptr);
        // The order has to follow the indices that Place assigns; names below follows the same
        // order for the failure messages.
        const Vec3 want[8] = {
            placed->LocalToWorld(p),           placed->LocalToWorldVector(p), placed->WorldToLocal(p),
            placed->WorldToLocalVector(p),     placed->GetForwardVector(false), placed->GetForwardVector(true),
            placed->GetLeftVector(true),       placed->GetUpVector(false),
        };
        const char* names[8] = { "LocalToWorld", "LocalToWorldVector", "WorldToLocal", "WorldToLocalVector",
                                 "GetForwardVector(false)", "GetForwardVector(true)", "GetLeftVector(true)",
                                 "GetUpVector(false)" };
        for (int i = 0; i < 8; i++)
            EXPECT_TRUE(SameBytes(want[i], &got[i])) << mode << " " << names[i];
        // Guards the two forward checks against passing with a flag that does nothing: the pitched
        // actor's full and flat directions must have different heights.
        EXPECT_NE(got[4].z, got[5].z);
        // Element 6 was made with true, and the call here passes false, so equal bytes would mean
        // the argument was lost.
        EXPECT_FALSE(SameBytes(placed->GetLeftVector(false), &got[6])) << "the flat switch reaches the operation";
        EXPECT_TRUE(SameBytes(placed->GetLocalOrientationMat3(), run.Global("matrix"))) << mode;
        EXPECT_TRUE(SameBytes(placed->GetLocalOrientationQuat(), run.Global("quat"))) << mode;
        // The world point maps back.
        ExpectNear(placed->WorldToLocal(got[0]), p, "round trip");

        // Setters by reference: (0, 0, 0, -1) stores (0, 0, 0); a negative
        // w is stored negated after normalising; the matrix gives the
        // quaternion actor the getter's quaternion and the yaw-pitch-roll
        // actor its angles back.
        ASSERT_EQ(run.Call("Orient"), 0) << mode;
        // Elements 0 and 1 are the two quaternions given to turned, 2 is the matrix given to
        // turned, and 3 is the same matrix given to placed.
        const Vec3* stored = Vectors(run, "stored");
        ASSERT_NE(stored, nullptr);
        // A plain comparison and not SameBytes, because negating (0, 0, 0, -1) may leave -0.0,
        // which equals 0.0 by value but not by bytes.
        EXPECT_EQ(stored[0].x, 0.0f);
        EXPECT_EQ(stored[0].y, 0.0f);
        EXPECT_EQ(stored[0].z, 0.0f);
        // (0, 0, 2, -2) has length 2.828, so it normalises to (0, 0, 0.7071, -0.7071). The
        // negative w flips the signs, and z is stored as -0.7071.
        ExpectNear(stored[1], { 0, 0, -std::sqrt(0.5f) }, "normalised");
        Geom::Quat q = run.Get<Geom::Quat>("quat");
        ExpectNear(stored[2], { q.x, q.y, q.z }, "quaternion from the matrix");
        // Orient zeroes placed.angles before it calls the setter, so these values can only come
        // from the matrix.
        ExpectNear(stored[3], { 30, 45, 20 }, "angles from the matrix");
        // Setters leave the matrices as they were.
        EXPECT_EQ(placed->localToWorld->GetTranslation().z, 3.25f);

        // The length is passed explicitly because the raw bytes of floats contain zeros, which
        // would end a C string early.
        std::string text(static_cast<const char*>(run.Global("vectors")), 8 * sizeof(Vec3));
        // An empty string marks the first mode; the text of eight vectors is never empty itself.
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first) << "the interpreter and the machine code differ";
        ASSERT_EQ(run.Call("Release"), 0);
    }
}

TEST(ActorPlacementNatives, SoundAndCompanionNativesReachTheActorInBothModes)
{
    TempFolder scratch;
    // The sound file is generated once, before the loop, and both modes use the same bytes.
    ASSERT_EQ(RunPython(kWriteToneWave, scratch.Path("beep.wav")), "ok\n");
    std::string wave = TempFolder::ReadText(scratch.Path("beep.wav"));
    // The usual WAV header takes 44 bytes, so a longer file also holds samples.
    ASSERT_GT(wave.size(), 44u);
    const std::vector<std::pair<std::string, std::string>> files = {
        { "sounds/test.sdef", "sound beep { radius_max 50 sample \"beep.wav\" }\n" },
        { "sounds/beep.wav", wave },
    };
    for (const char* mode : NativesProgram::kModes) {
        NativesProgram run(std::string(kDeclarations) + kProgram, mode, files);
        ASSERT_TRUE(run.Compiled()) << mode;

        // Without a world sound system: position 1, the out value untouched,
        // and a request leaves no slots.
        ASSERT_EQ(run.Call("NoAudio"), 0) << mode;
        Actor* noisy = GlobalActor(run, "noisy");
        ASSERT_NE(noisy, nullptr);
        EXPECT_EQ(run.Get<float>("positions"), 1.0f) << mode;
        EXPECT_EQ(run.Get<float>("outs"), 7.0f) << mode;
        EXPECT_EQ(noisy->soundSlots, nullptr) << mode;

        // Created only after NoAudio has run, since that step needs the absence of a sound system.
        // Each mode makes and destroys its own runtime, so the second starts without one too.
        Runtime* runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
        RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
        audio->SetOutputRate(44100);
        runtime->AttachAudio(audio.Get());
        ASSERT_TRUE(runtime->sounds.LoadDefs(String::StringFromCStr("sounds")));

        // Slot 9 is slot 1; an empty name requests nothing, so slot 2 has no
        // voice (-1); slot 1's voice has no sample yet (-1). Both outs 0.
        ASSERT_EQ(run.Call("Play"), 0) << mode;
        // Both pointers look into the program's globals, so the values that Started writes later
        // are seen through them without another lookup.
        const float* positions = static_cast<const float*>(run.Global("positions"));
        const float* outs = static_cast<const float*>(run.Global("outs"));
        ASSERT_NE(noisy->soundSlots, nullptr);
        const Actor::SoundSlot& slot = noisy->soundSlots[1];
        EXPECT_STREQ(slot.pendingSound.CStr(), "beep") << mode;
        // NoAudio asked for volume 1 and pitch 1 on the same slot, so 0.5 and 1.5 identify the
        // request made by Play.
        EXPECT_EQ(slot.requestVolume, 0.5f);
        EXPECT_EQ(slot.requestPitch, 1.5f);
        EXPECT_NE(slot.voice, nullptr);
        EXPECT_EQ(noisy->soundSlots[2].voice, nullptr);
        EXPECT_NE(noisy->flags & 0x20000u, 0u);
        EXPECT_EQ(positions[1], -1.0f) << mode;
        EXPECT_EQ(outs[1], 0.0f) << mode;
        EXPECT_EQ(positions[2], -1.0f) << mode;
        EXPECT_EQ(outs[2], 0.0f) << mode;

        // The asynchronous tick starts it; once the mixer has taken the
        // voice's commands, the position is a time.
        noisy->TickAsync(0.0f);
        EXPECT_TRUE(slot.pendingSound.IsEmpty());
        RefPtr<SoundDef> def = runtime->sounds.FindSoundDef(String::StringFromCStr("beep"));
        ASSERT_TRUE(def);
        // Samples load in the background. Waiting for them here keeps the mixed blocks from
        // depending on how fast the load finishes.
        for (SoundSampleEntry& entry : def->samples)
            if (entry.sample)
                entry.sample->WaitLoaded();
        // Two channels of 1024 frames. Four blocks come to 4096 frames, about 0.093 seconds at
        // 44100 Hz, which is the time the position can advance.
        std::vector<int16_t> mixed(2 * 1024);
        for (int block = 0; block < 4; block++)
            audio->MixCallback(mixed.data(), 1024, StereoPlaybackInfo());
        // The world's audio rate factor paces the smoothed position: at 0
        // it does not move from its start, at 1 it reaches the time played.
        runtime->audioRateFactor = 0.0f;
        // The zero factor has to come first: once a call with factor 1 has moved the smoothed
        // position, it would no longer read 0.
        ASSERT_EQ(run.Call("Started"), 0) << mode;
        EXPECT_EQ(positions[3], 0.0f) << mode;
        runtime->audioRateFactor = 1.0f;
        ASSERT_EQ(run.Call("Started"), 0) << mode;
        EXPECT_GT(positions[3], 0.0f) << mode;
        EXPECT_EQ(slot.volume, 0.5f) << "the request's volume factor";

        // The ambient voice that Tick makes is dropped by the native.
        noisy->ambientSound->sound = String::StringFromCStr("beep");
        noisy->Tick(0.0f);
        EXPECT_NE(noisy->soundSlots[Actor::kAmbientSlot].voice, nullptr);
        // The sound name set above is not cleared by the test, so the voice disappears through the
        // native and not through an emptied name.
        ASSERT_EQ(run.Call("DropAmbient"), 0) << mode;
        EXPECT_EQ(noisy->soundSlots[Actor::kAmbientSlot].voice, nullptr) << mode;

        // Companions named by the render information.
        const char* effect = "effect sparks { emitter { } emitter { } }";
        // The stream gets the text without its terminating zero. The two empty emitter blocks are
        // what the emitter count of 2 below refers to.
        RefPtr<MemoryStream> stream(new MemoryStream(effect, int32_t(std::strlen(effect))));
        ASSERT_TRUE(runtime->renderState->particles.LoadFile(String::StringFromCStr("particles/sparks.pdef"),
                                                             stream.Get()));
        noisy->renderInfo->modelName = String::StringFromCStr("crate");
        noisy->renderInfo->particleEffectName = String::StringFromCStr("sparks");
        ASSERT_EQ(run.Call("Companions"), 0) << mode;
        ASSERT_NE(noisy->renderInfo->model.Get(), nullptr) << mode;
        EXPECT_STREQ(noisy->renderInfo->model->modelName.CStr(), "crate");
        ASSERT_NE(noisy->renderInfo->particleEffect.Get(), nullptr) << mode;
        EXPECT_EQ(noisy->renderInfo->particleEffect->emitters.Count(), 2);

        // The actors go first, while the runtime and the audio they used still exist. The local
        // audio reference is dropped last, so the mixer outlives the runtime it was attached to.
        ASSERT_EQ(run.Call("Release"), 0);
        Runtime::Destroy();
        audio = nullptr;
    }
}
