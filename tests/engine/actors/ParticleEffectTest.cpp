// The particle effect actor: one step of particles against a numpy model,
// prepared quads against a numpy model of the quad preparation, the same
// seeded effect on one worker and on four, emission rates, lifetimes and
// auto-deletion, the spawn-speed ramp, trails, lightning bolts, the limits
// on bolts, emission debts and direction cones, and the precipitation loop
// whose loudness follows the drops.
#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/render/MapRenderer.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/actors/ParticleQuadModel.h"
#include "tests/engine/resources/ToneSound.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;
using Particle = ParticleEffect::Particle;

namespace {


class ParticleEffectTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        GetJobSystem()->Start(4);
        state = new RenderState(nullptr, nullptr);
        SetWorldRenderState(state);
    }
    void TearDown() override
    {
        SetWorldRenderState(nullptr);
        delete state;
        if (GetRuntime())
            Runtime::Destroy();
        EngineClassesFixture::TearDown();
    }

    void Define(const std::string& text)
    {
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        static int files = 0;
        std::string path = "particles/test" + std::to_string(files++) + ".pdef";
        ASSERT_TRUE(state->particles.LoadFile(String::StringFromCStr(path.c_str()), stream.Get()));
    }

    ObjectPtr<ParticleEffect> Make(const char* name, uint64_t seed = 1)
    {
        ObjectPtr<ParticleEffect> effect = CreateEngineObject<ParticleEffect>();
        effect->particleEffectName = String::StringFromCStr(name);
        effect->random.Seed(seed, seed * 0x9E3779B97F4A7C15ull + 1);
        return effect;
    }

    static void Step(ParticleEffect& effect, float dt)
    {
        effect.pendingStep = dt;
        ParticleSim::Simulate(effect);
    }

    static void MoveTo(ParticleEffect& effect, const Geom::Vec3& p)
    {
        effect.origin = p;
        effect.localToWorld->SetTranslation(p);
        *effect.worldToLocal = effect.localToWorld->Inverse();
    }

    RenderState* state = nullptr;
};

TEST_F(ParticleEffectTest, UpdateParticleMatchesTheNumpyModel)
{
    Define("effect u { emitter {"
           " gravity 0 0 -9.8 damping 0.7"
           " envelope color { time 0 value 1 0.5 0 time 0.5 value 0 1 0.25 time 1 value 0.2 0.2 1 }"
           " envelope alpha { time 0.2 value 0 time 0.8 value 1 }"
           " envelope size { time 0 value 0.1 time 1 value 2 }"
           " envelope rotation { time 0 value 1 time 1 value -3 }"
           " envelope velocity { time 0 value 0 0 5 time 1 value 3 -1 0 }"
           " } }");
    RefPtr<ParticleEffectDef> def = state->particles.FindEffect(StringView::StringViewChars("u", -1));
    ASSERT_TRUE(def);
    const EmitterDef& d = def->emitters[0];
    ObjectPtr<ParticleEffect> effect = Make("u");
    effect->scale = 1.5f;
    const float dt = 0.0375f;

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-5, 5);
    std::vector<Particle> particles;
    for (int i = 0; i < 200; i++) {
        Particle p = {};
        p.position = { any(rng), any(rng), any(rng) };
        p.velocity = { any(rng), any(rng), any(rng) };
        // Some at or below their floor, some dead, some trail points.
        p.zmin = i % 5 == 0 ? p.position.z + 1 : -1000000.0f;
        p.ori = any(rng) * 30;
        p.rot = any(rng) * 20;
        p.life = i % 7 == 0 ? 0.0f : (any(rng) + 5) * 0.4f;
        p.alpha = (any(rng) + 5) / 10;
        p.alphaInc = i % 11 == 0 ? -0.5f : 1.0f / 3;
        particles.push_back(p);
    }

    std::ostringstream in;
    in << "update\n";
    auto putFloatCurve = [&in](const FloatCurve& c) {
        std::ostringstream& o = in;
        o << c.keys.Count() << " ";
        for (const FloatCurveKey& k : c.keys) {
            PutFloat(o, k.time);
            PutFloat(o, k.value);
        }
        o << "\n";
    };
    auto putVecCurve = [&in](const Vec3Curve& c) {
        in << c.keys.Count() << " ";
        for (const Vec3CurveKey& k : c.keys) {
            PutFloat(in, k.time);
            PutVec(in, k.value);
        }
        in << "\n";
    };
    putVecCurve(d.colorEnvelope);
    putFloatCurve(d.alphaEnvelope);
    putFloatCurve(d.sizeEnvelope);
    putFloatCurve(d.spinEnvelope);
    putVecCurve(d.velocityEnvelope);
    PutVec(in, d.gravity);
    PutFloat(in, d.damping);
    PutFloat(in, effect->scale);
    PutFloat(in, dt);
    in << particles.size() << "\n";
    for (const Particle& p : particles) {
        PutVec(in, p.position);
        PutVec(in, p.velocity);
        for (float v : { p.zmin, p.ori, p.rot, p.life, p.alpha, p.alphaInc })
            PutFloat(in, v);
        in << "\n";
    }
    std::istringstream out(OracleProcess::RunPythonOnInput("particle_update", ParticleModelScript(), in.str()));

    for (size_t i = 0; i < particles.size(); i++) {
        Particle p = particles[i];
        ParticleSim::UpdateParticle(*effect.Get(), p, d, dt);
        std::string line;
        ASSERT_TRUE(std::getline(out, line)) << "no model line for particle " << i;
        if (line == "skip") {
            EXPECT_EQ(std::memcmp(&p, &particles[i], sizeof p), 0) << "a dead particle changed: " << i;
            continue;
        }
        std::vector<double> e = OracleNumbers(line);
        ASSERT_EQ(e.size(), 15u);
        double got[16] = { p.position.x, p.position.y, p.position.z, p.velocity.x, p.velocity.y, p.velocity.z,
                           p.ori, p.size, p.speed, p.color.x, p.color.y, p.color.z, p.color.w, p.alpha, p.life };
        for (int k = 0; k < 15; k++)
            EXPECT_TRUE(OracleNear(got[k], e[k])) << "particle " << i << " value " << k << ": " << got[k] << " vs " << e[k];
    }
}

// Quads of one emitter, each four vertices of position, colour bytes, UV
// and random pair, in an order-free form for comparison.
using Vertex = std::vector<double>;
using Quad = std::vector<Vertex>;

std::vector<Quad> QuadsOf(const Array<ParticleQuadVertex>& vertices)
{
    std::vector<Quad> quads;
    for (int32_t q = 0; q + 3 < vertices.Count(); q += 4) {
        Quad quad;
        for (int k = 0; k < 4; k++) {
            const ParticleQuadVertex& v = vertices[q + k];
            quad.push_back({ v.position.x, v.position.y, v.position.z, double(v.color & 0xFF),
                             double(v.color >> 8 & 0xFF), double(v.color >> 16 & 0xFF), double(v.color >> 24),
                             v.u, v.v, double(v.random[0]), double(v.random[1]) });
        }
        quads.push_back(quad);
    }
    return quads;
}

bool SameQuad(const Quad& a, const Quad& b)
{
    for (int k = 0; k < 4; k++)
        for (size_t c = 0; c < a[k].size(); c++)
            if (!OracleNear(a[k][c], b[k][c], 1e-5))
                return false;
    return true;
}

// Every quad of `got` matches a distinct quad of `want`.
void ExpectSameQuadSet(const std::vector<Quad>& got, std::vector<Quad> want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        bool found = false;
        for (size_t j = 0; j < want.size(); j++)
            if (SameQuad(got[i], want[j])) {
                want.erase(want.begin() + long(j));
                found = true;
                break;
            }
        if (!found) {
            std::ostringstream text;
            for (const Vertex& v : got[i])
                for (double x : v)
                    text << x << " ";
            ADD_FAILURE() << what << ": quad " << i << " has no match: " << text.str();
        }
    }
}

RenderView MakeView(const Geom::Vec3& eye, const Geom::Vec3& forward, const Geom::Vec3& up)
{
    Geom::Vec3 f = forward.Normalized();
    Geom::Vec3 side = Geom::Cross(up, f).Normalized();
    Geom::Vec3 u = Geom::Cross(f, side);
    Geom::Mat4 cameraToWorld = Geom::Mat4::Identity;
    cameraToWorld[0] = { f.x, f.y, f.z, 0 };
    cameraToWorld[1] = { side.x, side.y, side.z, 0 };
    cameraToWorld[2] = { u.x, u.y, u.z, 0 };
    cameraToWorld.SetTranslation(eye);
    RenderView view;
    view.worldToCamera = cameraToWorld.Inverse();
    view.culling.eye = eye;
    view.culling.box.minv = { -20, -20, -20 };
    view.culling.box.maxv = { 20, 20, 20 };
    // A side plane at x = 6 and a far limit of 30 cut some quads away.
    view.culling.planes.Add(Geom::Plane3{ { 1, 0, 0 }, -6 });
    view.culling.maxDistanceSquared = 30.0f * 30.0f;
    return view;
}

struct QuadCase {
    const char* what;
    int32_t mode;  // 0 billboards, 3 trail
    int32_t axis;
    int32_t local;
    float stretch;
    uint32_t mask;
    float boost;
};

TEST_F(ParticleEffectTest, PreparedQuadsMatchTheNumpyModel)
{
    const QuadCase cases[] = {
        { "camera-facing, every particle", 0, -1, 0, 0.0f, 0xFFFFFFFFu, 0.0f },
        { "even particles, boosted", 0, -1, 0, 0.0f, 0x55555555u, 0.5f },
        { "stretched along velocity", 0, -1, 0, 0.5f, 0xFFFFFFFFu, 0.0f },
        { "axis 2 (horizontal quads)", 0, 2, 0, 0.0f, 0xFFFFFFFFu, 0.0f },
        { "axis 0", 0, 0, 0, 0.0f, 0xFFFFFFFFu, 0.0f },
        { "local emitter on a turned actor", 0, -1, 1, 0.25f, 0xF0F0F0F0u, 0.0f },
        { "trail segments", 3, -1, 0, 0.0f, 0x1u, 3.0f },
        { "local trail", 3, -1, 1, 0.0f, 0xFFFFFFFFu, 0.0f },
    };
    RenderView view = MakeView({ -12, 1, 3 }, { 1, 0.1f, -0.1f }, { 0, 0, 1 });
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-1, 1);
    for (const QuadCase& c : cases) {
        ObjectPtr<ParticleEffect> effect = CreateEngineObject<ParticleEffect>();
        Geom::Mat4 toWorld = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(35, { 0.3f, 0.2f, 1 }).ToMat3());
        toWorld.SetTranslation({ 1, -2, 0.5f });
        *effect->localToWorld = c.local ? toWorld : Geom::Mat4::Identity;
        effect->renderInfo->localBox = Geom::Box3::Empty();  // every billboard culled on its own
        effect->emitters.Resize(1);
        ParticleEffect::Emitter& e = effect->emitters[0];
        e.local = c.local;
        e.trail = c.mode == 3;
        e.axis = c.axis;
        e.stretch = c.stretch;
        for (int i = 0; i < 300; i++) {
            Particle p = {};
            p.position = { any(rng) * 10, any(rng) * 10, any(rng) * 4 };
            p.velocity = { any(rng) * 3, any(rng) * 3, any(rng) * 10 };
            p.zmin = i % 3 == 0 ? p.position.z - 0.5f : -1000000.0f;
            p.size = 0.1f + 0.5f * std::fabs(any(rng));
            p.ori = any(rng) * 180;
            p.color = { any(rng) * 0.7f + 0.5f, std::fabs(any(rng)), 1.2f, 0.25f };
            p.uv0 = { 0.25f, 0.5f };
            p.uv1 = { 0.5f, 0.75f };
            p.randomHash = uint32_t(rng());
            p.life = 1;
            e.particles.Add(p);
        }

        std::istringstream out(OracleProcess::RunPythonOnInput(
            "particle_quads", ParticleModelScript(), QuadModelInput(view, *effect->localToWorld, c.mask, c.boost, e)));
        std::vector<Quad> want;
        std::string line;
        Quad quad;
        while (std::getline(out, line)) {
            quad.push_back(OracleNumbers(line));
            if (quad.size() == 4) {
                want.push_back(quad);
                quad.clear();
            }
        }
        ASSERT_FALSE(want.empty()) << c.what;

        state->mapRenderer.particleList.Clear();
        state->mapRenderer.particleList.Add({ effect.Get(), c.mask, c.boost });
        state->mapRenderer.PrepareParticles(view);
        std::vector<Quad> got = QuadsOf(e.vertices);
        ExpectSameQuadSet(got, want, c.what);
        if (c.mode == 0)
            EXPECT_LT(got.size(), e.particles.Count()) << c.what << ": the view culls nothing";
        else
            EXPECT_EQ(got.size(), size_t(e.particles.Count() - 1)) << c.what;
    }
}

TEST_F(ParticleEffectTest, SortedQuadsComeFarthestFirstAndSegmentCountsFollowPoints)
{
    RenderView view = MakeView({ -30, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 });
    view.culling.planes.Clear();
    view.culling.box.minv = { -100, -100, -100 };
    view.culling.box.maxv = { 100, 100, 100 };
    view.culling.maxDistanceSquared = 0;
    ObjectPtr<ParticleEffect> effect = CreateEngineObject<ParticleEffect>();
    effect->emitters.Resize(3);
    ParticleEffect::Emitter& sorted = effect->emitters[0];
    sorted.sort = 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-10, 10);
    for (int i = 0; i < 1000; i++) {
        Particle p = {};
        p.position = { any(rng), any(rng), any(rng) };
        p.size = 0.2f;
        p.life = 1;
        sorted.particles.Add(p);
    }
    // Three trail points give two segments; a single one none.
    effect->emitters[1].trail = 1;
    effect->emitters[2].trail = 1;
    for (int i = 0; i < 3; i++) {
        Particle p = {};
        p.position = { 0, float(i), 0 };
        p.size = 0.5f;
        effect->emitters[1].particles.Add(p);
    }
    effect->emitters[2].particles.Add(effect->emitters[1].particles[0]);

    state->mapRenderer.PrepareParticleEffect(effect.Get(), view);
    ASSERT_EQ(sorted.vertices.Count(), 4000);
    for (int32_t q = 1; q < 1000; q++) {
        float before = 0, now = 0;
        for (int k = 0; k < 4; k++) {
            before += sorted.vertices[4 * (q - 1) + k].position.x;
            now += sorted.vertices[4 * q + k].position.x;
        }
        ASSERT_GE(before, now - 1e-4f) << "quad " << q << " is farther than the one before it";
    }
    EXPECT_EQ(effect->emitters[1].vertices.Count(), 8);
    EXPECT_EQ(effect->emitters[2].vertices.Count(), 0);
}

// A view that sees everything, for preparing particles in the tests below.
RenderView OpenView()
{
    RenderView view = MakeView({ -100, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 });
    view.culling.planes.Clear();
    view.culling.box.minv = { -1000, -1000, -1000 };
    view.culling.box.maxv = { 1000, 1000, 1000 };
    view.culling.maxDistanceSquared = 0;
    return view;
}

const char* kBusyEffect = "effect busy {"
                          " emitter { rate 400 500 lifetime 0.5 1.5 velocity 1 4 gravity 0 0 -3 damping 0.2"
                          "   envelope size { time 0 value 0.1 time 1 value 0.6 } stretch 0.1 }"
                          " emitter { type box radius 2 1 0.5 rate 300 300 lifetime 1 2 direction 1 0 0"
                          "   direction_angle 10 40 subuv 4 2 }"
                          " emitter { rate 200 200 lifetime 0.3 0.8 local rotation -90 90 }"
                          "}";

struct Snapshot {
    int32_t active;
    Geom::Box3 box;
    std::vector<std::vector<Particle>> particles;
    std::vector<int32_t> quadCounts;
};

Snapshot RunBusyEffect(ParticleEffectTest* test, int32_t workers, RenderState* state)
{
    GetJobSystem()->Start(workers);
    ObjectPtr<ParticleEffect> effect = CreateEngineObject<ParticleEffect>();
    effect->particleEffectName = String::StringFromCStr("busy");
    effect->random.Seed(42, 4242);
    RenderView view = OpenView();
    for (int step = 0; step < 30; step++) {
        Geom::Vec3 p = { float(step) * 0.2f, 0, 0 };
        effect->origin = p;
        effect->localToWorld->SetTranslation(p);
        *effect->worldToLocal = effect->localToWorld->Inverse();
        effect->pendingStep = 0.05f;
        state->mapRenderer.PrepareParticleEffect(effect.Get(), view);
    }
    (void)test;
    Snapshot s;
    s.active = effect->activeParticles;
    s.box = effect->renderInfo->localBox;
    for (const ParticleEffect::Emitter& e : effect->emitters) {
        s.particles.emplace_back(e.particles.begin(), e.particles.end());
        s.quadCounts.push_back(e.vertices.Count());
    }
    return s;
}

TEST_F(ParticleEffectTest, OneWorkerAndFourGiveTheSameParticles)
{
    Define(kBusyEffect);
    Snapshot one = RunBusyEffect(this, 1, state);
    Snapshot four = RunBusyEffect(this, 4, state);
    EXPECT_GT(one.active, 600);
    EXPECT_EQ(one.active, four.active);
    EXPECT_EQ(std::memcmp(&one.box, &four.box, sizeof one.box), 0);
    ASSERT_EQ(one.particles.size(), four.particles.size());
    for (size_t i = 0; i < one.particles.size(); i++) {
        ASSERT_EQ(one.particles[i].size(), four.particles[i].size()) << "emitter " << i;
        EXPECT_EQ(std::memcmp(one.particles[i].data(), four.particles[i].data(),
                              one.particles[i].size() * sizeof(Particle)), 0)
            << "emitter " << i;
        EXPECT_EQ(one.quadCounts[i], four.quadCounts[i]);
    }
    // The box holds every live particle (world emitters here sit in effect
    // space through the inverse of the last position).
    for (size_t i = 0; i < 2; i++)
        for (const Particle& p : four.particles[i]) {
            Geom::Vec3 q = p.position - Geom::Vec3{ 29 * 0.2f, 0, 0 };
            EXPECT_TRUE(q.x >= four.box.minv.x - 1e-4f && q.x <= four.box.maxv.x + 1e-4f &&
                        q.z >= four.box.minv.z - 1e-4f && q.z <= four.box.maxv.z + 1e-4f);
        }
}

TEST_F(ParticleEffectTest, EmissionRatesAndLifetimes)
{
    Define("effect steady { emitter { rate 5 5 } }"
           "effect burst { emitter { emitter_lifetime 1 1 rate 20 20 lifetime 0.5 0.5 } }"
           "effect kinds { emitter { rate 3 3 } emitter { mode spark rate 1 1 } emitter { rate 0 0 }"
           "  emitter { mode trail } }");
    // Rate 5 with lifetime 2: about 10 alive once 2 s have passed.
    ObjectPtr<ParticleEffect> steady = Make("steady");
    for (int step = 0; step < 60; step++) {
        Step(*steady.Get(), 0.1f);
        if (step >= 25) {
            EXPECT_GE(steady->activeParticles, 9) << "step " << step;
            EXPECT_LE(steady->activeParticles, 11) << "step " << step;
        }
    }
    EXPECT_LE(steady->maxParticles, 11);

    // Loaded runs a step of length 0: one particle from each emitting
    // particle or spark emitter.
    ObjectPtr<ParticleEffect> kinds = Make("kinds");
    kinds->Loaded();
    ASSERT_EQ(kinds->emitters.Count(), 4);
    EXPECT_EQ(kinds->emitters[0].particles.Count(), 1);
    EXPECT_EQ(kinds->emitters[1].particles.Count(), 1);
    EXPECT_EQ(kinds->emitters[2].particles.Count(), 0);
    EXPECT_EQ(kinds->pendingStep, -1.0f);

    // An emitter lifetime of 1 s ends emission; auto-delete follows once
    // the last particle died.
    ObjectPtr<ParticleEffect> burst = Make("burst");
    burst->autoDelete = true;
    float time = 0;
    int32_t atOneSecond = -1;
    while (time < 2.0f) {
        Step(*burst.Get(), 0.05f);
        time += 0.05f;
        if (std::fabs(time - 1.1f) < 0.01f) {
            EXPECT_EQ(burst->emitters[0].toDie, -1.0f);
            atOneSecond = burst->activeParticles;
        }
        if (time > 1.1f) {
            EXPECT_LE(burst->activeParticles, atOneSecond);
        }
        burst->PostTickAsync(0.05f);
        EXPECT_EQ((burst->flags & ObjectFlagPendingDestroy) != 0, burst->activeParticles == 0 && time > 1.0f)
            << "at " << time;
    }
    EXPECT_GT(atOneSecond, 0);
    EXPECT_NE(burst->flags & ObjectFlagPendingDestroy, 0u);
}

TEST_F(ParticleEffectTest, SpawnSpeedRampScalesWorldEmittersOnly)
{
    Define("effect ramp { emitter { rate 100 100 lifetime 100 100 spawn_velocity_scale 10 20 } }"
           "effect rampLocal { emitter { local rate 100 100 lifetime 100 100 spawn_velocity_scale 10 20 } }");
    struct Case {
        const char* name;
        float speed;
        int32_t expect;  // particles after 1 s
    } cases[] = { { "ramp", 15, 50 }, { "ramp", 0, 0 }, { "ramp", 25, 100 }, { "rampLocal", 0, 100 } };
    for (const Case& c : cases) {
        ObjectPtr<ParticleEffect> effect = Make(c.name);
        effect->oldOriginValid = 1;
        for (int step = 1; step <= 10; step++) {
            MoveTo(*effect.Get(), { c.speed * 0.1f * float(step), 0, 0 });
            if (step == 1)
                effect->oldOrigin = { 0, 0, 0 };
            Step(*effect.Get(), 0.1f);
        }
        EXPECT_NEAR(effect->activeParticles, c.expect, 1) << c.name << " at speed " << c.speed;
    }
}

TEST_F(ParticleEffectTest, TrailsKeepOrderWithOneDeadTailPoint)
{
    Define("effect trail { emitter { mode trail lifetime 0.5 0.5 segment 0.5 } }");
    ObjectPtr<ParticleEffect> effect = Make("trail");
    for (int step = 0; step < 40; step++) {
        MoveTo(*effect.Get(), { float(step) * 0.3f, 0, 0 });
        Step(*effect.Get(), 0.05f);
        const Array<Particle>& points = effect->emitters[0].particles;
        ASSERT_GE(points.Count(), 2);
        // Dead points only at the tail, at most one of them once trimmed.
        int32_t dead = 0;
        while (dead < points.Count() && points[dead].life <= 0)
            dead++;
        EXPECT_LE(dead, 1) << "step " << step;
        for (int32_t i = dead; i < points.Count(); i++)
            EXPECT_GT(points[i].life, 0) << "step " << step << " point " << i;
    }
    // A paused trail adds no point.
    int32_t before = effect->emitters[0].particles.Count();
    effect->Trigger(nullptr);
    EXPECT_TRUE(effect->paused);
    Step(*effect.Get(), 0.0f);
    EXPECT_LE(effect->emitters[0].particles.Count(), before);
    effect->Trigger(nullptr);
    EXPECT_FALSE(effect->paused);
}

TEST_F(ParticleEffectTest, LightningBoltsFollowTheirTargetAndGameTime)
{
    Runtime::Create();
    Define("effect bolt { emitter { mode lightning segment 0.5 spread 0.8"
           " envelope size { time 0 value 0.2 } envelope color { time 0 value 1 1 1 } } }");
    ObjectPtr<ParticleEffect> effect = Make("bolt");
    MoveTo(*effect.Get(), { 1, 2, 3 });
    effect->lightningTargetPoint = { 1, 2, 3 };
    Step(*effect.Get(), 0.01f);
    EXPECT_EQ(effect->emitters[0].particles.Count(), 0);

    effect->lightningTargetPoint = { 9, -2, 5 };
    Step(*effect.Get(), 0.01f);
    const Array<Particle>& points = effect->emitters[0].particles;
    ASSERT_GT(points.Count(), 10);
    EXPECT_EQ(points[0].position.x, 1.0f);
    EXPECT_EQ(points.Last().position.x, 9.0f);
    std::vector<Geom::Vec3> first;
    for (int32_t i = 0; i < points.Count(); i++) {
        first.push_back(points[i].position);
        if (i > 0) {
            Geom::Vec3 d = points[i].position - points[i - 1].position;
            // Neighbours lie within one segment (w takes part in the
            // distance too, so space alone is shorter still).
            EXPECT_LE(d.Length(), 0.5f + 1e-5f) << "point " << i;
        }
    }
    // The same 1/120 s of game time gives the same bolt; the next one another.
    GetRuntime()->time = 0.001;
    Step(*effect.Get(), 0.01f);
    ASSERT_EQ(size_t(points.Count()), first.size());
    for (int32_t i = 0; i < points.Count(); i++)
        ASSERT_EQ(std::memcmp(&points[i].position, &first[size_t(i)], sizeof(Geom::Vec3)), 0);
    GetRuntime()->time = 1.0 / 120 + 0.001;
    Step(*effect.Get(), 0.01f);
    bool changed = size_t(points.Count()) != first.size();
    for (int32_t i = 0; !changed && i < points.Count(); i++)
        changed = std::memcmp(&points[i].position, &first[size_t(i)], sizeof(Geom::Vec3)) != 0;
    EXPECT_TRUE(changed);

    RenderView view = OpenView();
    state->mapRenderer.PrepareParticleEffect(effect.Get(), view);
    EXPECT_EQ(effect->emitters[0].vertices.Count(), 4 * (points.Count() - 1));
}

TEST_F(ParticleEffectTest, BoltsEmissionDebtsAndConesStayBounded)
{
    // A segment length of 0 (or below) would split for ever.
    for (float segment : { 0.0f, 1e-30f, std::nanf("") }) {
        RandomGenerator random;
        Array<Geom::Vec4> points;
        ParticleSim::SubdivideBolt({ 0, 0, 0, 0 }, { 10, 0, 0, 1 }, 1.0f, segment, random, points);
        EXPECT_EQ(points.Count(), 4097) << segment;
    }

    // An infinite or huge rate ends the step with at most 65,536 particles.
    Define("effect flood { emitter { rate 1e39 1e39 lifetime 10 10 } }"
           "effect deluge { emitter { rate 1e30 1e30 lifetime 10 10 } }");
    ObjectPtr<ParticleEffect> flood = Make("flood");
    Step(*flood.Get(), 0.1f);
    EXPECT_EQ(flood->activeParticles, 0);
    ObjectPtr<ParticleEffect> deluge = Make("deluge");
    Step(*deluge.Get(), 0.1f);
    EXPECT_EQ(deluge->activeParticles, kMaxSpawnsPerStep);
    EXPECT_EQ(deluge->emitters[0].toEmit, 0.0f);

    // Direction bands, including ranges no direction satisfies as given.
    struct Cone {
        float min, max;
        Geom::Vec3 axis;
        float lo, hi;  // expected band in degrees
    } cones[] = {
        { 10, 40, { 0, 0, 1 }, 10, 40 },
        { 40, 10, { 1, 0, 0 }, 10, 40 },
        { 200, 300, { 0, 1, 0 }, 180, 180 },
        { -50, -20, { 0, 0, 2 }, 0, 0 },
        { 30, 30.0001f, { 0, 0, 1 }, 30, 30.0001f },
        { 0, 20, { 0, 0, 0 }, 0, 20 },
        { 0, 20, { std::nanf(""), 0, 0 }, 0, 20 },
    };
    RandomGenerator random;
    for (const Cone& c : cones) {
        Geom::Vec3 axis = c.axis.LengthSquared() > 0 && std::isfinite(c.axis.x) ? c.axis.Normalized()
                                                                                 : Geom::Vec3{ 0, 0, 1 };
        for (int i = 0; i < 500; i++) {
            Geom::Vec3 d = ParticleSim::RandomDirectionInCone(random, c.axis, c.min, c.max);
            ASSERT_NEAR(d.Length(), 1.0f, 1e-5f);
            float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, Geom::Dot(d, axis)))) * 57.2957795f;
            ASSERT_GE(angle, c.lo - 0.05f) << c.min << " " << c.max;
            ASSERT_LE(angle, c.hi + 0.05f) << c.min << " " << c.max;
        }
    }
    // A zero scale makes velocity / scale NaN: the cone falls back to +z.
    Define("effect flat { emitter { rate 10 10 direction_angle 0 10 } }");
    ObjectPtr<ParticleEffect> flat = Make("flat");
    flat->scale = 0;
    Step(*flat.Get(), 0.5f);
    EXPECT_GE(flat->activeParticles, 5);
    EXPECT_LE(flat->activeParticles, 6);
    for (const Particle& p : flat->emitters[0].particles)
        EXPECT_TRUE(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.z));
}

} // namespace

namespace {

// Two triangles covering the square [-half, half]^2 at height z, facing up
// or down (corners run clockwise seen from the front).
std::vector<MapTestGeometry::Triangle> Square(float half, float z, bool up)
{
    Geom::Vec3 a = { -half, -half, z }, b = { half, -half, z }, c = { half, half, z }, d = { -half, half, z };
    if (up)
        return { { { a, c, b } }, { { a, d, c } } };
    return { { { a, b, c } }, { { a, c, d } } };
}

TEST_F(ParticleEffectTest, BouncesReflectAndPrecipitationNeedsOpenSky)
{
    Runtime* runtime = Runtime::Create();
    MapFile& map = runtime->map;
    // World: a floor far below, an open sky (surface flag 4) at z = 10 and a
    // roof without that flag over x > 0.
    std::vector<MapTestGeometry::Triangle> world = Square(50, -2100, true);
    std::vector<uint64_t> flags(2, 0);
    for (const auto& t : Square(50, 10, false)) {
        world.push_back(t);
        flags.push_back(4);
    }
    auto roof = Square(25, 5, false);
    for (auto& t : roof)
        for (Geom::Vec3& v : t.v)
            v.x = v.x + 25;
    for (const auto& t : roof) {
        world.push_back(t);
        flags.push_back(0);
    }
    // A bounce floor at z = -1 over x < -30.
    auto pad = Square(5, -1, true);
    for (auto& t : pad)
        for (Geom::Vec3& v : t.v)
            v.x = v.x - 40;
    for (const auto& t : pad) {
        world.push_back(t);
        flags.push_back(0);
    }
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < world.size(); i++)
        indices.push_back(MapTestGeometry::AddTriangles(map, { world[i] }, flags[i])[0]);
    MapBrush& brush = map.AddMapBrush();
    brush.renderTree = OwnPtr<MapKdTree>(MapTestGeometry::BuildTree(indices, world).release());
    runtime->trace.AttachMap(&map);

    // A particle falling at 10 units per second meets the pad after 0.1 s
    // and leaves upwards at half the speed, 0.01 above it.
    Define("effect bounce { emitter { collision bounce restitution 0.5 direction 0 0 -1 direction_angle 0 0"
           " velocity 10 10 rate 1 1 lifetime 100 100 radius 0 0 0 rotation 0 0 } }");
    ObjectPtr<ParticleEffect> ball = Make("bounce");
    ball->origin = { -40, 0, 0 };
    ball->oldOrigin = ball->origin;
    ball->UpdateRenderTransform();
    ball->Loaded();
    ASSERT_EQ(ball->activeParticles, 1);
    Step(*ball.Get(), 0.2f);
    const Particle& p = ball->emitters[0].particles[0];
    EXPECT_NEAR(p.position.z, -1 + 0.01f, 1e-5f);
    EXPECT_NEAR(p.velocity.z, 5.0f, 1e-4f);
    EXPECT_NEAR(p.velocity.x, 0.0f, 1e-6f);

    // Precipitation over the open half keeps its particles with the far
    // floor as zmin; under the roof they are removed in the step that
    // spawned them.
    Define("effect rain { precipitation \"rain_loop\" emitter { type box radius 20 20 0 rate 2000 2000 lifetime 5 5"
           " direction 0 0 -1 direction_angle 0 0 velocity 0 0 } }");
    ObjectPtr<ParticleEffect> rain = Make("rain");
    rain->UpdateRenderTransform();
    Step(*rain.Get(), 0.5f);
    const Array<Particle>& drops = rain->emitters[0].particles;
    ASSERT_GT(drops.Count(), 200);
    EXPECT_LT(drops.Count(), 800);
    for (const Particle& d : drops) {
        EXPECT_LE(d.position.x, 0.0f + 1e-3f) << "a drop under the roof survived";
        EXPECT_NEAR(d.zmin, -2100 + 0.01f, 1e-3f);
    }
}

TEST_F(ParticleEffectTest, PrecipitationLoopOnSlotZeroFollowsTheFallingDrops)
{
    // A two-dimensional loop, so its loudness is the slot's volume alone.
    TempFolder folder;
    Audio::Init();
    ASSERT_EQ(mkdir(folder.Path("sounds").c_str(), 0700), 0);
    std::ofstream(folder.Path("sounds/rain.sdef")) << "sound rain_loop { is_2d 1 sample \"tone.wav\" }\n";
    ASSERT_EQ(RunPython(kWriteToneWave, folder.Path("sounds/tone.wav")), "ok\n");
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    Runtime* runtime = Runtime::Create();
    RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
    audio->SetOutputRate(44100);
    runtime->AttachAudio(audio.Get());
    ASSERT_TRUE(runtime->sounds.LoadDefs(String::StringFromCStr("sounds")));

    // Open sky over a floor below the floor search's start.
    std::vector<MapTestGeometry::Triangle> world = Square(50, -2100, true);
    std::vector<uint32_t> indices = MapTestGeometry::AddTriangles(runtime->map, world, 0);
    for (const MapTestGeometry::Triangle& t : Square(50, 40, false)) {
        world.push_back(t);
        indices.push_back(MapTestGeometry::AddTriangles(runtime->map, { t }, 4)[0]);
    }
    runtime->map.AddMapBrush().renderTree =
        OwnPtr<MapKdTree>(MapTestGeometry::BuildTree(indices, world).release());
    runtime->trace.AttachMap(&runtime->map);

    Define("effect drizzle { precipitation \"rain_loop\" emitter { type box radius 20 20 0 rate 400 400"
           " lifetime 1 1 direction 0 0 -1 direction_angle 0 0 velocity 0 0 } }");
    ObjectPtr<ParticleEffect> rain = Make("drizzle");
    rain->UpdateRenderTransform();
    auto peak = [&]() {
        std::vector<int16_t> out(2 * 1024);
        audio->MixCallback(out.data(), 1024, StereoPlaybackInfo());
        int32_t most = 0;
        for (int16_t v : out)
            most = std::max(most, std::abs(int32_t(v)));
        return most;
    };
    auto frame = [&]() {
        rain->Tick(0.0f);
        rain->TickAsync(0.0f);
        rain->flags &= ~uint32_t(Actor::kFlagAsyncTickScheduled);
        runtime->asyncTickObjects.Clear();
        runtime->particleObjects.Clear();
    };

    // No drops yet: no sound.
    frame();
    EXPECT_EQ(rain->soundSlots, nullptr);

    // Two steps of drops, then the first step's drops reach the ground
    // while the second's still fall: the loop is as loud as that share.
    Step(*rain.Get(), 0.5f);
    ASSERT_GT(rain->maxParticles, 100);
    frame();
    ASSERT_NE(rain->soundSlots, nullptr);
    Actor::SoundSlot& slot = rain->soundSlots[0];
    EXPECT_EQ(slot.volumeFactor, 1.0f);
    ASSERT_NE(slot.voice, nullptr);
    for (SoundSampleEntry& entry : runtime->sounds.FindSoundDef(String::StringFromCStr("rain_loop"))->samples)
        if (entry.sample)
            entry.sample->WaitLoaded();
    peak();
    int32_t full = peak();
    EXPECT_GT(full, 1000);
    MixSource* voice = slot.voice;

    Step(*rain.Get(), 0.5f);
    int32_t most = rain->maxParticles;
    rain->Trigger(nullptr);  // paused: nothing more falls
    Step(*rain.Get(), 0.6f);
    ASSERT_GT(rain->activeParticles, most / 4);
    ASSERT_LT(rain->activeParticles, most * 3 / 4);
    float share = float(rain->activeParticles) / float(most);
    frame();
    EXPECT_EQ(slot.voice, voice) << "a playing loop is not restarted";
    EXPECT_TRUE(slot.pendingSound.IsEmpty());
    EXPECT_EQ(slot.volumeFactor, share);
    peak();
    EXPECT_NEAR(double(peak()) / full, share, 0.02);

    rain = nullptr;
    Runtime::Destroy();
    audio = nullptr;
    GetVfs()->Unmount(folder.FolderString());
    Audio::Shutdown();
}

} // namespace
