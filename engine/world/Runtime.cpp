/*
 * Builds and tears down the running world and offers the small operations the engine calls on it.
 * The constructor ties the map renderer, the zones and the collision trace to this object's own
 * members by address, and the destructor unhooks outside users and waits for jobs before those
 * members go. Tick advances the clock from which MakeTimeRandom derives its seeds. Precache calls
 * pass names on to the render state, the canvas or the sound cache, except for music, which is
 * read by a job.
 */
#include "engine/world/Runtime.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Diag/Profile.h"
#include "Core/Vfs/Vfs.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/map/MapInfo.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/resources/ThreadRandom.h"
#include "engine/world/GameObject.h"

#include <cmath>
#include <new>

namespace Engine {

static Runtime* g_runtime = nullptr;
static Runtime::MapStartHook g_mapStartHook = nullptr;

Runtime* GetRuntime()
{
    return g_runtime;
}

Runtime* Runtime::Create()
{
    // The pointer is set only after the constructor returns, so the start hook must use the world
    // passed to it and not GetRuntime().
    g_runtime = new (std::nothrow) Runtime();
    return g_runtime;
}

void Runtime::Destroy()
{
    // The pointer stays set while the destructor runs, so code called from there can still reach
    // the world through GetRuntime().
    delete g_runtime;
    g_runtime = nullptr;
}

void Runtime::SetMapStartHook(MapStartHook hook)
{
    g_mapStartHook = hook;
}

Runtime::Runtime() : renderState(new RenderState(nullptr, nullptr))
{
    // The map renderer reads the world's map; an empty map answers no query.
    renderState->mapRenderer.map = &map;
    zones.renderer = &renderState->mapRenderer;
    trace.zones = &zones;
    // Dying actors leave the leaves of this world's map.
    Actor::SetLeafRenderer(&renderState->mapRenderer);
    // Comes last, so that the hook finds the renderer, zones and trace already bound.
    if (g_mapStartHook != nullptr)
        g_mapStartHook(*this, true);
}

Runtime::~Runtime()
{
    // Comes first, while the hook can still unbind from a complete world.
    if (g_mapStartHook != nullptr)
        g_mapStartHook(*this, false);
    Actor::SetLeafRenderer(nullptr);
    // The mixing thread must not call back into a world that is being destroyed.
    if (audio != nullptr)
        audio->ClearPostMixCallback();
    // The members are destroyed after this body, so the listed jobs have to end before it does.
    for (RefPtr<Job>& job : jobs)
        if (job)
            job->Wait();
}

void Runtime::AttachAudio(HighLevelAudio* system)
{
    editorPreview = 1;
    SeedThreadRandom();
    SetAudio(system);
}

void Runtime::Tick(float dt)
{
    time += double(dt);
    UpdateAudio();
}

void Runtime::WaitForSaveGameJob()
{
    ProfileScope scope(1, "Runtime::WaitForSaveGameJob");
    if (jobs[4])
        jobs[4]->Wait();
}

Name Runtime::GetPlayerClassName() const
{
    if (map.mapInfo != nullptr)
        return map.mapInfo->playerClass;
    return Name::FromCStr("Player");
}

RandomGenerator& Runtime::GetThreadRandom()
{
    return ::GetThreadRandom();
}

void Runtime::SeedThreadRandom()
{
    ::SeedThreadRandom();
}

uint64_t TimeStepSeed(double step)
{
    // The range checks come before the casts because converting NaN or an out-of-range double to
    // an integer is undefined in C++.
    if (std::isnan(step))
        return 0;
    if (step >= 0x1p64)
        return ~0ull;
    // Values from 2^63 up to 2^64 fit only the unsigned type, so they skip the signed cast used
    // below.
    if (step >= 0x1p63)
        return uint64_t(step);
    if (step < -0x1p63)
        return uint64_t(1) << 63;
    // Going through the signed type wraps negative steps: -1 becomes 0xFFFFFFFFFFFFFFFF.
    return uint64_t(int64_t(step));
}

RandomGenerator Runtime::MakeTimeRandom(float rate) const
{
    double timeScale = map.mapInfo != nullptr ? double(map.mapInfo->timeScale) : 1.0;
    // With a time scale of 1 and a rate of 10, times 2.31 and 2.39 both give step 23 and thus the
    // same generator; 2.41 gives step 24.
    uint64_t v = TimeStepSeed(std::floor(timeScale * time * double(rate)));
    RandomGenerator generator;
    generator.Seed(v, v);
    generator.Advance(16);
    return generator;
}

bool Runtime::FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t iterations) const
{
    return zones.FindWaterSurface(inside, outside, out, iterations);
}

void Runtime::AddAsyncTickObject(Core::Object* object)
{
    asyncTickObjects.Add(object);
}

void Runtime::AddParticleObject(Core::Object* object)
{
    particleObjects.Add(object);
}

void Runtime::ReleaseStaticModelInstance(Actor* actor, int32_t index)
{
    if (index < 0 || index >= trace.staticModels.count)
        return;
    StaticModelInstance& instance = trace.staticModels[index];
    // Another actor may own the instance by now, and its claim must stay.
    if (instance.owner == actor)
        instance.owner = nullptr;
}

void Runtime::UnbakeStaticModelInstance(int32_t index)
{
    if (index < 0 || index >= trace.staticModels.count)
        return;
    StaticModelInstance& instance = trace.staticModels[index];
    // The instance is switched off but stays in the list, so the indices of the others remain
    // valid.
    instance.traceable = 0;
    instance.collidable = 0;
    instance.owner = nullptr;
}

void Runtime::UpdateProceduralTextures(CommandBuffer* commands, MaterialCache* cache)
{
    renderState->UpdateProceduralTextures(commands, cache);
}

void Runtime::QueueRenderRequest(void* record, Actor* actor)
{
    renderState->mapRenderer.QueueRequest(record, actor);
}

void Runtime::PrecacheMaterial(const String& name)
{
    if (!name.IsEmpty())
        renderState->PrecacheMaterial(name);
}

void Runtime::PrecacheModel(const String& name)
{
    if (!name.IsEmpty())
        renderState->PrecacheModel(name);
}

// The effect's emitter materials, and the sound its precipitation plays.
void Runtime::PrecacheParticle(const String& name)
{
    if (name.IsEmpty())
        return;
    renderState->PrecacheParticleEffect(name);
    // Looked up after the effect is precached; an unknown effect has no sound to load.
    RefPtr<ParticleEffectDef> def = renderState->particles.FindEffect(StringView(name));
    if (def)
        PrecacheSound(def->precipitationSound);
}

// The game object's canvas loads the font; without a canvas that draws
// there is nothing to load it into.
void Runtime::PrecacheFont(const String& name)
{
    Game* game = GetGameObject();
    Render2D* canvas = game != nullptr ? game->canvas.Get() : nullptr;
    Render2DResources* resources = canvas != nullptr ? GetCanvasResources(canvas) : nullptr;
    if (!name.IsEmpty() && resources != nullptr)
        Render2DOps::LoadFont(*canvas, *resources, name);
}

void Runtime::PrecacheSound(const String& name)
{
    if (name.IsEmpty() || audio == nullptr)
        return;
    sounds.PrecacheSound(name);
}

namespace {

// The work of one music precache job, allocated by PrecacheMusic and deleted by Run itself, so
// nothing may use it once the job has run.
struct MusicPrecache {
    String path;

    static void Run(MusicPrecache* self, Job* job)
    {
        ProfileScope scope(1, "Precache music");
        RefPtr<VfsFile> file(new VfsFile());
        if (file->Open(self->path, 1, 0)) {
            uint8_t first = 0;
            int32_t got = 0;
            // One byte is read and thrown away, and a failed open or read is passed over silently,
            // since precaching has no result to report.
            file->Read(&first, 1, got);
            file->Close();
        }
        delete self;
        job->userData = nullptr;
    }
};

} // namespace

void Runtime::PrecacheMusic(const String& name)
{
    JobSystem* system = GetJobSystem();
    if (name.IsEmpty() || audio == nullptr || system == nullptr)
        return;
    // Allocated only after the checks above, because nothing but Run frees it.
    MusicPrecache* work = new MusicPrecache();
    work->path.AppendCStr("music/");
    work->path.Append(name);
    RefPtr<Job> job(Job::Allocate());
    job->work.Bind(work, &MusicPrecache::Run);
    // The job is not entered in jobs, so the destructor does not wait for it; Run must therefore
    // use nothing that belongs to the world.
    system->Add(job.Get());
}

} // namespace Engine
