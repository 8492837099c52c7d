// Particles, model actors and decals. Prints:
// - particles simulated and prepared as quads per ms for 100 effects of
//   about 1,000 particles each on 1, 2 and 4 job workers, and the scaling;
// - model actors of 60 bones with two animation slots ticked per ms on 1,
//   2 and 4 job workers, and the scaling;
// - beside each worker count, how many cores were busy on average (process
//   processor time over wall time);
// - decals placed per ms on a generated map of 200,000 triangles through
//   the kd-tree gather, beside a gather that tests every triangle, and the
//   ratio;
// then the load average.
#include "bench/LoadAverage.h"
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/GeomModule.h"
#include "Geom/Polygon.h"
#include "Image/ImageModule.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/ModelFile.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace Engine;

namespace {

// Wall time since start, in fractional seconds. The steady clock is not moved by changes to the
// system time, so a rate divided by this cannot be upset by them.
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor seconds of the whole process so far. Over wall time, it says
// how many workers really ran at once: on a loaded machine fewer than were
// started, which caps any scaling.
double CpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Makes an object by its registered class name, so RegisterNativeClasses must have run first. The
// static_cast checks nothing: it relies on the registry giving back a C for C::kClassName.
template<class C>
ObjectPtr<C> Create()
{
    return ObjectPtr<C>(static_cast<C*>(ClassRegistry::CreateObject(Name::FromCStr(C::kClassName))));
}

// The camera is placed in world space and then inverted, since the renderer takes world to camera.
// The culling eye repeats the same position and has to change together with the translation.
RenderView OpenView()
{
    Geom::Mat4 cameraToWorld = Geom::Mat4::Identity;
    cameraToWorld.SetTranslation({ -200, 0, 0 });
    RenderView view;
    view.worldToCamera = cameraToWorld.Inverse();
    view.culling.eye = { -200, 0, 0 };
    view.culling.box.minv = { -1000, -1000, -1000 };
    view.culling.box.maxv = { 1000, 1000, 1000 };
    view.culling.planes.Add(Geom::Plane3{ { 1, 0, 0 }, -150 });  // cuts a few effects
    return view;
}

// Restarts the job system with the given worker count, builds 100 effects, lets them fill up, then
// times 60 frames. The result is particles per millisecond, where a particle counts once for each
// frame it is alive in.
double ParticlesPerMs(RenderState& state, int32_t workers)
{
    GetJobSystem()->Start(workers);
    std::vector<ObjectPtr<ParticleEffect>> effects;
    MapRenderer& renderer = state.mapRenderer;
    renderer.particleList.Clear();
    for (int32_t i = 0; i < 100; i++) {
        ObjectPtr<ParticleEffect> effect = Create<ParticleEffect>();
        effect->particleEffectName = String::StringFromCStr("bench");
        // The seed depends on the index alone, so each effect has its own sequence while the runs
        // with 1, 2 and 4 workers start from the same seeds and their rates can be compared.
        effect->random.Seed(uint64_t(i) + 1, 99);
        // A 10 x 10 grid, 30 units apart, from -150 to 120 on both axes. Effect 37 has column 7
        // and row 3, which puts it at x = 60, y = -60.
        effect->origin = { float(i % 10) * 30 - 150, float(i / 10) * 30 - 150, 0 };
        effect->oldOrigin = effect->origin;
        effect->UpdateRenderTransform();
        // The list gets a plain pointer; the effects vector holds the references that keep the
        // objects alive. The list is therefore cleared before this function returns and the vector
        // goes away.
        renderer.particleList.Add({ effect.Get(), 0xFFFFFFFFu, 0.0f });
        effects.push_back(effect);
    }
    RenderView view = OpenView();
    // One frame hands each effect 0.02 s in pendingStep and then calls PrepareParticles. The step
    // is set anew each time, before the call.
    auto frame = [&]() {
        for (ObjectPtr<ParticleEffect>& effect : effects)
            effect->pendingStep = 0.02f;
        renderer.PrepareParticles(view);
    };
    // 120 frames of 0.02 s are 2.4 s, the longest lifetime in the script main loads. At 500
    // particles a second and a mean lifetime of 2 s, about 500 * 2 = 1,000 are then alive per
    // effect.
    for (int32_t f = 0; f < 120; f++)  // settle near 1,000 particles each
        frame();
    int64_t particles = 0;
    const int32_t kFrames = 60;
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int32_t f = 0; f < kFrames; f++) {
        frame();
        // Counts the particles that were really alive instead of assuming 1,000. With 100 effects
        // the sum is near 100,000 a frame; adding it up falls inside the timed span but is only
        // 100 reads.
        for (ObjectPtr<ParticleEffect>& effect : effects)
            particles += effect->activeParticles;
    }
    double seconds = Seconds(start);
    cpu = CpuSeconds() - cpu;
    std::printf("  %d worker(s): %lld particles in %d frames, %.0f particles per ms (%.2f cores busy)\n", workers,
                (long long)particles, kFrames, double(particles) / seconds / 1000.0, cpu / seconds);
    renderer.particleList.Clear();
    return double(particles) / seconds / 1000.0;
}

// A snake of 60 bones along x: one ring of eight vertices per bone, each
// ring skinned to its bone and the next, a box per bone, and two looping
// animations of 20 frames that key every bone.
RefPtr<ModelFile> MakeSnake()
{
    const int32_t kBones = 60, kRing = 8;
    // A fixed seed gives the same animation keys on each run of the bench.
    std::mt19937 rng(60);
    std::uniform_real_distribution<float> wobble(-0.15f, 0.15f);
    RefPtr<ModelFile> model(new ModelFile());
    for (int32_t b = 0; b < kBones; b++)
        for (int32_t k = 0; k < kRing; k++) {
            float turn = 6.2831853f * float(k) / kRing;
            ModelVertex v = {};
            v.position = { float(b), 0.5f * std::cos(turn), 0.5f * std::sin(turn) };
            // Normals and tangents are stored as signed 16-bit fractions, with 32767 for 1. The x
            // part of the normal stays 0 because the ring lies across the x axis.
            v.normal[1] = int16_t(32767 * std::cos(turn));
            v.normal[2] = int16_t(32767 * std::sin(turn));
            v.tangent[0] = 32767;
            v.bones[0] = uint8_t(b);
            // The last ring has no next bone, so its second influence is clamped to bone 59, which
            // keeps the index inside the bone array. The weights 191 and 64 add up to 255, a full
            // byte.
            v.bones[1] = uint8_t(std::min(b + 1, kBones - 1));
            v.weights[0] = 191;
            v.weights[1] = 64;
            model->vertices.Add(v);
            model->bounds.AddPoint(v.position);
        }
    for (int32_t b = 0; b + 1 < kBones; b++)
        for (int32_t k = 0; k < kRing; k++) {
            // Vertex k of ring b has index b * 8 + k, and the modulo closes the ring: for b = 0, k
            // = 7, a is 7 and n is 0, giving triangles 7, 0, 8 and 7, 8, 15. The 59 gaps between
            // rings make 944 triangles.
            int32_t a = b * kRing + k, n = b * kRing + (k + 1) % kRing;
            model->triangles.Add({ { a, n, n + kRing }, 0 });
            model->triangles.Add({ { a, n + kRing, a + kRing }, 0 });
        }
    // Takes the triangle count, so it has to come after the loop that adds them.
    model->submeshes.Add({ 0, 0, model->triangles.Count(), -1 });
    model->materials.Resize(1);
    model->submeshGroups.Add({ 0, 1 });
    model->levels.Add({ { 0, 0 }, 1e37f });
    // The keys below are written for stored value * scale + offset: 20000 becomes 0, 30000 becomes
    // 1, and 10000 in the fourth place, which has no offset, becomes 1. Changing either line means
    // changing the key numbers too.
    model->keyScale = { 1e-4f, 1e-4f, 1e-4f, 1e-4f };
    model->keyOffset = { -2, -2, -2, 0 };
    for (int32_t b = 0; b < kBones; b++) {
        ModelBone bone = {};
        bone.parent = int16_t(b - 1);
        bone.name = int16_t(model->names.Add(Name::FromCStr(("snake" + std::to_string(b)).c_str())));
        bone.rotation = { 0, 0, 0, 1 };
        // Each bone sits 1 unit along x from its parent and the root at 0, so bone b rests at x =
        // b, where its ring was built. The inverse bind matrix moves by -b to undo exactly this.
        bone.translation = { b ? 1.0f : 0.0f, 0, 0 };
        bone.scale = 1;
        bone.inverseBind = Geom::Mat4::Identity;
        bone.inverseBind.SetTranslation({ -float(b), 0, 0 });
        bone.box = { { 0.5f, 0, 0 }, { 0.5f, 0.5f, 0.5f }, { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
        model->bones.Add(bone);
    }
    for (const char* name : { "slither", "coil" }) {
        ModelAnim anim = {};
        anim.name = model->names.Add(Name::FromCStr(name));
        anim.flags = kModelAnimLoop;
        anim.firstFrame = model->frames.Count();
        anim.frameCount = 20;
        // The animation is added only at the end of this pass, so the count is its own index:
        // slither starts at 0 and coil at 5. Lasting 1 s each, their key times do not overlap.
        anim.start = float(model->anims.Count()) * 5;
        anim.duration = 1;
        for (int32_t f = 0; f < anim.frameCount; f++) {
            // The frame records the key count before its own keys are added, so it points at the
            // first of its 60 consecutive keys. Frame times step by 1/20 s, the last one at start
            // + 0.95.
            ModelFrame frame = { anim.start + float(f) / 20.0f, model->keys.Count(), kBones, -1, model->bounds };
            for (int32_t b = 0; b < kBones; b++) {
                // Small x, y and z parts beside w = 1 give a slight bend once normalized.
                Geom::Quat q = { wobble(rng), wobble(rng), wobble(rng), 1 };
                q.Normalize();
                // The bone index goes into the low bits of the packed rotation. Indexes run up to
                // 59, so the OR keeps both values intact only if Pack64 leaves the lowest six bits
                // zero. The translation repeats the rest pose: 1 along x, or 0 for the root.
                ModelAnimKey key = { q.Pack64() | uint64_t(b), { uint16_t(b ? 30000 : 20000), 20000, 20000, 10000 } };
                model->keys.Add(key);
            }
            model->frames.Add(frame);
        }
        model->anims.Add(anim);
    }
    // Both calls work on the finished model, so they stay after the last vertex, bone and
    // animation is added.
    model->BuildCollisionTrees(0);
    model->RebuildLookups();
    return model;
}

// 1,000 model actors of the snake blending both animations, their
// asynchronous ticks spread over the workers as the frame driver does and
// the render transforms updated after them.
double ModelsPerMs(const RefPtr<ModelFile>& snake, int32_t workers)
{
    GetJobSystem()->Start(workers);
    std::vector<ObjectPtr<Model>> models;
    for (int32_t i = 0; i < 1000; i++) {
        ObjectPtr<Model> model = Create<Model>();
        model->modelName = String::StringFromCStr("snake");
        model->actualModelName = model->modelName;
        // The 1,000 actors share one model; only their own animation state differs.
        model->model = snake;
        model->modelRenderFlags = 1;  // animate whether drawn or not
        // Two calls with different names fill the two animation slots that the printed line
        // mentions.
        model->TweenTo(Name::FromCStr("slither"), 4, false);
        model->TweenTo(Name::FromCStr("coil"), 4, false);
        models.push_back(model);
    }
    // Called from several workers at once, each call with its own index, so it touches one actor
    // of the vector.
    auto tick = [&](int32_t index, int32_t) { models[size_t(index)]->TickAsync(0.02f); };
    const int32_t kFrames = 50;
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int32_t f = 0; f < kFrames; f++) {
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(tick), int32_t(models.size()), 8);
        // This second pass runs on the calling thread, one actor after another, and is part of the
        // timed span. Its share does not shrink with more workers, which limits the scaling that
        // can be reached.
        for (ObjectPtr<Model>& model : models)
            model->PostTickAsync(0.02f);
    }
    double seconds = Seconds(start);
    cpu = CpuSeconds() - cpu;
    double rate = double(models.size()) * kFrames / seconds / 1000.0;
    std::printf("  %d worker(s): %.1f model ticks per ms (%d bones, 2 slots; %.2f cores busy)\n", workers, rate,
                snake->bones.Count(), cpu / seconds);
    return rate;
}

// A generated map: random triangles over a 400 x 400 area.
void BuildMap(MapFile& map, std::mt19937& rng, int32_t count)
{
    std::uniform_real_distribution<float> pos(-200, 200), height(-5, 5), edge(-1.5f, 1.5f);
    // Held by a plain pointer while it is filled; the OwnPtr at the end of the function takes it
    // over.
    auto tree = new MapKdTree(1e-4f);
    for (int32_t i = 0; i < count; i++) {
        Geom::Vec3 a = { pos(rng), pos(rng), height(rng) };
        Geom::Vec3 corners[3] = { a, a + Geom::Vec3{ edge(rng), edge(rng), edge(rng) * 0.3f },
                                  a + Geom::Vec3{ edge(rng), edge(rng), edge(rng) * 0.3f } };
        uint32_t packed[3];
        Geom::Box3 box;
        // Corners are not shared between triangles, so each adds three vertices. A triangle refers
        // to packed vertices, and these refer to positions; GatherEveryTriangle follows the same
        // two steps back.
        for (int k = 0; k < 3; k++) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(corners[k]));
            packed[k] = uint32_t(map.packedVertices.Add(pv));
            box.AddPoint(corners[k]);
        }
        MapPoly poly = {};
        // The polygon comes first because the triangle record needs its index, and it can name its
        // triangle in advance because the count is the index the next Add will use.
        poly.firstTriangle = uint32_t(map.triangles.Count());
        poly.triangleCount = 1;
        uint32_t polyIndex = uint32_t(map.polys.Add(poly));
        MapTriangle record = { packed[0], packed[1], packed[2], polyIndex, 0 };
        // elements and elementBoxes run in parallel: entry i of one belongs to entry i of the
        // other, so both get one entry per pass. The box is widened a little so that a flat
        // triangle still has some thickness.
        tree->elements.Add(uint32_t(map.triangles.Add(record)));
        box.Inflate(1e-4f);
        tree->elementBoxes.Add(box);
    }
    tree->Build(4, false);
    MapBrush& world = map.AddMapBrush();
    world.renderTree = OwnPtr<MapKdTree>(tree);
}

// What the decal code does for one hit, with every triangle tested against
// the box instead of the tree's candidates: the box test, facing and clip.
int32_t GatherEveryTriangle(const MapFile& map, const Geom::Vec3& p, float size)
{
    Geom::Box3 query;
    query.minv = p - Geom::Vec3{ size, size, size };
    query.maxv = p + Geom::Vec3{ size, size, size };
    // The planes face out of the cube. For p.x = 10 and size 2 the first two are x - 12 and 8 - x,
    // both zero or less just where x lies from 8 to 12.
    Geom::Plane3 planes[6] = { { { 1, 0, 0 }, -(p.x + size) }, { { -1, 0, 0 }, p.x - size },
                               { { 0, 1, 0 }, -(p.y + size) }, { { 0, -1, 0 }, p.y - size },
                               { { 0, 0, 1 }, -(p.z + size) }, { { 0, 0, -1 }, p.z - size } };
    // Static so that its point storage is reused between calls. It has to be cleared for each
    // triangle, and the function cannot run on two threads at once.
    static Geom::Polygon polygon;
    int32_t pieces = 0;
    for (int32_t t = 0; t < map.triangles.Count(); t++) {
        const MapTriangle& tri = map.triangles[t];
        Geom::Vec3 c[3] = { map.vertices[int32_t(map.packedVertices[int32_t(tri.a)].position)],
                            map.vertices[int32_t(map.packedVertices[int32_t(tri.b)].position)],
                            map.vertices[int32_t(map.packedVertices[int32_t(tri.c)].position)] };
        Geom::Box3 box;
        for (const Geom::Vec3& v : c)
            box.AddPoint(v);
        // The cheap rejection comes first, as it drops nearly all of the 200,000 triangles before
        // the normal and the clipping are computed. Boxes that only touch are kept.
        if (box.minv.x > query.maxv.x || box.maxv.x < query.minv.x || box.minv.y > query.maxv.y ||
            box.maxv.y < query.minv.y || box.minv.z > query.maxv.z || box.maxv.z < query.minv.z)
            continue;
        // Accepts triangles within about 66 degrees of horizontal (cosine 0.4), with either
        // winding because of fabs. Written as a negated comparison, the test also rejects a normal
        // that is not a number.
        Geom::Vec3 m = Geom::Cross(c[1] - c[0], c[2] - c[0]).NormalizedSafe();
        if (!(std::fabs(m.z) > 0.4f))
            continue;
        polygon.points.Clear();
        for (const Geom::Vec3& v : c)
            polygon.points.Add(v);
        // A polygon with fewer than three points has no area left, so the remaining planes are
        // skipped and it is not counted as a piece.
        for (const Geom::Plane3& plane : planes)
            if (polygon.points.Count() >= 3)
                polygon.Clip(plane, nullptr, 1.0f / 1152.0f);
        pieces += polygon.points.Count() >= 3;
    }
    return pieces;
}

} // namespace

// Modules start in order of dependence and are shut down in reverse at the end. The inner block
// makes the object and model references go out of scope before Runtime::Destroy.
int main()
{
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    RegisterNativeClasses();
    Runtime::Create();
    {
        RenderState& state = *GetRuntime()->renderState;
        // The effect's name has to match the particleEffectName set in ParticlesPerMs.
        std::string text = "effect bench { emitter { rate 500 500 lifetime 1.6 2.4 velocity 1 3 gravity 0 0 -2"
                           " damping 0.1 envelope size { time 0 value 0.2 time 1 value 0.6 }"
                           " envelope alpha { time 0 value 1 time 1 value 0 } sort } }";
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        state.particles.LoadFile(String::StringFromCStr("particles/bench.pdef"), stream.Get());

        std::printf("particles, 100 effects, simulate and prepare:\n");
        double one = ParticlesPerMs(state, 1);
        double two = ParticlesPerMs(state, 2);
        double four = ParticlesPerMs(state, 4);
        std::printf("  scaling: 2 workers %.2fx, 4 workers %.2fx (goal at least 3x)\n", two / one, four / one);

        std::printf("model actors, 1,000 of 60 bones:\n");
        RefPtr<ModelFile> snake = MakeSnake();
        double modelsOne = ModelsPerMs(snake, 1);
        double modelsTwo = ModelsPerMs(snake, 2);
        double modelsFour = ModelsPerMs(snake, 4);
        std::printf("  scaling: 2 workers %.2fx, 4 workers %.2fx\n", modelsTwo / modelsOne, modelsFour / modelsOne);

        MapFile& map = GetRuntime()->map;
        std::mt19937 rng(5);
        BuildMap(map, rng, 200000);
        ObjectPtr<MapInfo> info = Create<MapInfo>();
        // The map gets a plain pointer, while info holds the reference. The pointer is cleared
        // again at the end of the block, before info releases the object.
        map.mapInfo = info.Get();
        GetRuntime()->trace.AttachMap(&map);
        state.mapRenderer.map = &map;
        // Staying within 190 keeps the 2-unit cube around each hit inside the 400 x 400 area, so
        // no hit is cheap for hanging over the edge.
        std::uniform_real_distribution<float> pos(-190, 190);
        std::vector<Geom::Vec3> hits(2000);
        for (Geom::Vec3& h : hits)
            h = { pos(rng), pos(rng), 0 };
        auto start = std::chrono::steady_clock::now();
        for (const Geom::Vec3& h : hits)
            state.PlaceDecal(String::StringFromCStr("decal"), { h, { 0, 0, 1 } }, 2.0f, 0, 10.0f, 1.0f);
        double tree = Seconds(start);
        // Brute force goes through 200,000 triangles per hit, 8 million for 40 hits, so a few are
        // enough to time. They are the first 40 of the same hits, and both rates are per hit,
        // which keeps the ratio fair.
        const size_t kBrute = 40;
        int64_t brutePieces = 0;
        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kBrute; i++)
            brutePieces += GatherEveryTriangle(map, hits[i], 2.0f);
        double brute = Seconds(start);
        double treeRate = double(hits.size()) / tree / 1000.0, bruteRate = double(kBrute) / brute / 1000.0;
        std::printf("decals on %d triangles: PlaceDecal %.2f per ms (%d pieces kept in the ring of %d), every "
                    "triangle %.4f per ms (%lld pieces), ratio %.0f (goal at least 50)\n",
                    map.triangles.Count(), treeRate, int32_t(info->decals.Count()), info->maxDecals, bruteRate,
                    (long long)brutePieces, treeRate / bruteRate);
        state.mapRenderer.map = nullptr;
        map.mapInfo = nullptr;
    }
    PrintLoadAverage();
    Runtime::Destroy();
    UnregisterNativeClasses();
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return 0;
}
