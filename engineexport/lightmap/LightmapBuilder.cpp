/*
 * Makes lightmap settings and drives the bake from start to finish. The preset functions produce a
 * settings value; a constructor stores settings in the builder, clamps them and hooks the
 * builder's own triangle callbacks into the scene tree. Build then runs the stages in a fixed
 * order, passing data through the builder's members: connectivity and the scene tree lead to
 * groups, groups to tasks, tasks to lighting, and lit groups to the atlas, from which patches and
 * dynamic texels are finished. Between stages it polls cancelFlag, which is accessed atomically
 * because Cancel may run on another thread.
 */
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr float kTreeEpsilon = 1e-4f;

// Gives at least 1, even without a job system or with one that reports no workers, so that scratch
// arrays indexed by worker have a slot 0.
int32_t JobWorkerCount()
{
    JobSystem* system = GetJobSystem();
    int32_t workers = system ? system->GetNumWorkers() : 1;
    return workers > 0 ? workers : 1;
}

// Runs body(index, worker) for every index on the global job system.
template<class Body>
void RunParallel(int32_t count, Body body)
{
    if (count <= 0)
        return;
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), count, 1);
}

} // namespace

LightmapSettings MakeLightmapPreset(LightmapPreset preset, const Engine::MapInfo::Lightmapping* map)
{
    LightmapSettings s;
    s.colourExponent = 0.45454544f;
    if (map) {
        // A blur kernel needs a width of at least 1, while 0 is a valid choice for loops and
        // samples below. Smaller values mean the map leaves the default alone: indirectSamples of
        // -1 changes nothing, 0 turns the gather off.
        if (map->fullRebuild.indirectBlurKernel >= 1)
            s.indirectBlurKernel = map->fullRebuild.indirectBlurKernel;
        if (map->fullRebuild.indirectBlurLoops >= 0)
            s.indirectBlurLoops = map->fullRebuild.indirectBlurLoops;
        if (map->fullRebuild.indirectSamples >= 0)
            s.indirectSamples = map->fullRebuild.indirectSamples;
        if (preset == LightmapPreset::Full)
            for (int32_t i = 0; i < 8; i++)
                s.splitGroupOverride[i] = map->splitGroupOverride[i];
        s.indirectScale = map->indirectScale;
        // Stored as the reciprocal, so a map power of 2 becomes an exponent of 0.5.
        s.inverseIndirectPower = 1.0f / map->indirectPower;
        s.newIndirectModel = map->indirectModel == Engine::MapInfo::IndirectModel::New ? 1 : 0;
        if (map->disable)
            s.flags |= kLightmapDisabled;
        if (map->blurDirect)
            s.flags |= kLightmapBlurDirect;
    }
    s.flags &= ~uint32_t(kLightmapPowerOfTwoLastPage);
    // Set for all presets first; AmbientOnly takes it away again below, so this has to stay ahead
    // of the preset branches.
    s.flags |= kLightmapFixSeams;
    // Runs after the map's values are applied, so the preset wins: a map asking for 2048 indirect
    // samples still bakes with 512 here. Doubling luxelSize covers the same surface with about a
    // quarter of the texels.
    if (preset == LightmapPreset::Fast) {
        s.indirectSamples = 512;
        s.flags |= kLightmapUnlimitedGroups | kLightmapNoAtlasOptimisation;
        s.luxelSize *= 2;
    } else if (preset == LightmapPreset::AmbientOnly) {
        // Zero samples make InitCommon set noFinalGather, and Build then skips the bounces.
        s.indirectSamples = 0;
        s.flags &= ~uint32_t(kLightmapFixSeams);
        s.flags |= kLightmapBlurDirect | kLightmapUnlimitedGroups | kLightmapNoAtlasOptimisation;
        s.luxelSize *= 2;
    }
    return s;
}

LightmapSettings MakeModelUvLightmapSettings(float texelSizeScale)
{
    LightmapSettings s;
    // Assigned, not or-ed, so no default flag survives. kLightmapKeepGroups stops Build from
    // clearing the groups, which WriteModelLightmapData needs afterwards.
    s.flags = kLightmapKeepGroups | kLightmapNoRotation | kLightmapNoHalfTexelOffset;
    s.atlasGranularity = 1;
    s.luxelSize *= texelSizeScale;
    return s;
}

LightmapBuilder::LightmapBuilder(const LightmapSettings& from) : sceneTree(kTreeEpsilon)
{
    settings = from;
    InitCommon();
}

LightmapBuilder::LightmapBuilder(bool oneBasis, bool noGather) : sceneTree(kTreeEpsilon)
{
    settings.basisCount = oneBasis ? 1 : 3;
    InitCommon();
    // Has to follow InitCommon, which derives noFinalGather from the sample count and would
    // overwrite the caller's choice.
    noFinalGather = noGather ? 1 : 0;
}

void LightmapBuilder::InitCommon()
{
    noFinalGather = settings.indirectSamples <= 0 ? 1 : 0;
    // Keeps the count within the three entries of atlasSets: 0 becomes 1 and 5 becomes 3. Only the
    // sets in use are initialised below.
    int32_t bases = settings.basisCount < 1 ? 1 : settings.basisCount > 3 ? 3 : settings.basisCount;
    settings.basisCount = bases;
    for (int32_t b = 0; b < bases; b++) {
        AtlasSet& set = atlasSets[b];
        set.pageWidth = settings.atlasSize;
        set.pageHeight = settings.atlasSize;
        set.granularity = 1;
        set.merge = false;
    }
    // The callbacks carry this builder's address, so they are valid only while the object lives at
    // that address.
    sceneTree.splitElement.Bind(this, &SplitTriangle);
    sceneTree.intersectElement.Bind(this, &IntersectTriangle);
}

LightmapBuilder::~LightmapBuilder()
{
    for (Geom::KdTree3<int32_t>* tree : chartTrees)
        delete tree;
    for (LightmapStaticInstance* instance : staticInstances)
        delete instance;
    for (LightmapModelEntry* entry : modelEntries) {
        // The model can outlive the builder, and its trace tree must not keep calling into a
        // destroyed one. The saved callback lives in the entry, so it is put back before the entry
        // is deleted.
        if (entry->intersectBound)
            entry->model->raycastTree.intersectElement = entry->savedIntersect;
        delete entry;
    }
}

int32_t LightmapBuilder::Cancel()
{
    return std::atomic_ref<int32_t>(cancelFlag).exchange(1);
}

bool LightmapBuilder::Cancelled() const
{
    // Relaxed order is enough because the flag publishes no other data; a stage only needs to see
    // the request eventually.
    return std::atomic_ref<const int32_t>(cancelFlag).load(std::memory_order_relaxed) != 0;
}

void LightmapBuilder::SizeWorkerScratch(int32_t workers)
{
    sceneTree.queryContexts.Resize(workers);
    sceneTree.ResetQueryContexts();
    workerResults.Resize(workers);
    for (Array<int32_t>& list : workerResults)
        list.count = 0;
    // Only grows: with 4 trees and 8 workers it adds 4, and surplus trees stay until the
    // destructor frees them.
    while (chartTrees.count < workers)
        chartTrees.Add(new Geom::KdTree3<int32_t>(kTreeEpsilon));
    // Every worker traces the model trees with its own query context.
    for (LightmapModelEntry* entry : modelEntries) {
        Geom::KdTree3<uint32_t>& tree = entry->model->raycastTree;
        // These trees belong to the models, so contexts are added when too few and never taken
        // away: a tree with 16 is left as it is for 8 workers.
        if (tree.queryContexts.count < workers) {
            tree.queryContexts.Resize(workers);
            tree.ResetQueryContexts();
        }
    }
}

bool LightmapBuilder::Build(bool skipLighting, bool skipFinalGather)
{
    // Forgets earlier cancels, so a Cancel only counts once Build has passed this point.
    std::atomic_ref<int32_t>(cancelFlag).store(0);
    refusal = String();
    // A disabled bake counts as a success: it empties the atlas and returns true without running a
    // stage.
    if (settings.flags & kLightmapDisabled) {
        ClearAtlas();
        return true;
    }
    if (noFinalGather || settings.indirectSamples < 1)
        skipFinalGather = true;
    // Ambient occlusion takes the place of direct and bounced light, so the whole lighting block
    // below is passed over, FinishGroupLighting included.
    if (settings.aoDistance > 0)
        skipLighting = true;
    SampleOffsets();
    uint32_t totalStart = GetMilliseconds();
    SizeWorkerScratch(JobWorkerCount());

    for (LightmapTriangle& t : triangles) {
        // A negative index means no material and must not reach the materials array.
        if (t.material < 0)
            continue;
        const Geom::Vec3& e = materials[t.material].emissive;
        if (e.x != 0 || e.y != 0 || e.z != 0)
            t.SetFlags(kLmTriEmissive | kLmTriLit);
    }

    if (Cancelled())
        return false;
    Log::Printf("LM: building connectivity");
    progress.Invoke(0, 0, String::StringFromCStr("Building connectivity"));
    BuildConnectivity();

    if (Cancelled())
        return false;
    Log::Printf("LM: building tree");
    progress.Invoke(0, 0, String::StringFromCStr("Building KdTree"));
    BuildTree();

    if (Cancelled())
        return false;
    Log::Printf("LM: grouping");
    progress.Invoke(0, 0, String::StringFromCStr("Grouping"));
    uint32_t groupingStart = GetMilliseconds();
    Group();

    // Also the way out for a refused bake: Group stops as a cancel does when the texel grids would
    // not fit in memory, leaving the reason in refusal.
    if (Cancelled())
        return false;
    // The unsigned difference stays right when the millisecond counter wraps: a start of
    // 4294967290 and an end of 10 give 16.
    Log::Printf("took %d msec", int32_t(GetMilliseconds() - groupingStart));
    InjectStaticModels();
    // Must come before the parallel stages, which take their job count from groupTasks.
    BuildGroupTasks();

    if (settings.aoDistance > 0) {
        Log::Printf("LM: Ambient occlusion");
        Log::Printf("AO");
        progress.Invoke(0, 0, String::StringFromCStr("Ambient occlusion"));
        uint32_t start = GetMilliseconds();
        currentSampleCount = settings.indirectSamples;
        for (int32_t g = 0; g < groups.count; g++)
            ComputeGroupTexelCoords(g);
        RunParallel(groups.count, [this](int32_t g, int32_t worker) { ClearBouncePlanes(g, worker); });
        // Clearing and filtering run per group but sampling runs per task, hence three passes:
        // planes are cleared before samples are taken, and filtering needs finished samples.
        RunParallel(groupTasks.count, [this](int32_t t, int32_t worker) { AmbientOcclusionTask(t, worker); });
        RunParallel(groups.count, [this](int32_t g, int32_t worker) { FilterAmbientOcclusion(g, worker); });
        Log::Printf("\ttook %d msec", int32_t(GetMilliseconds() - start));
    }
    if (!skipLighting) {
        Log::Printf("LM: pre-raytracing");
        progress.Invoke(0, 0, String::StringFromCStr("Pre-raytracing"));
        uint32_t start = GetMilliseconds();
        RunParallel(groupTasks.count, [this](int32_t t, int32_t worker) { PreRaytraceTask(t, worker); });
        Log::Printf("\ttook %d msec", int32_t(GetMilliseconds() - start));

        if (Cancelled())
            return false;
        Log::Printf("LM: raytracing");
        progress.Invoke(0, 0, String::StringFromCStr("Raytracing"));
        Raytrace(false);

        if (!skipFinalGather) {
            if (Cancelled())
                return false;
            Log::Printf("LM: final gather");
            ComputeBounces(4);
        }
        if (Cancelled())
            return false;
        // Runs even when the bounces were skipped, since direct light alone still needs its patch
        // seams blended and chart copies composed.
        FinishGroupLighting();
    }

    Log::Printf("LM: atlas");
    progress.Invoke(0, 100, String::StringFromCStr("Building atlas"));
    BuildAtlas();

    if (Cancelled())
        return false;
    // Needs the UVs and pages BuildAtlas assigned. It also shortens the triangle list, so work
    // that needs the patch triangles belongs above this call.
    WritePatchResults();
    RunParallel(lights.count, [this](int32_t l, int32_t worker) { BuildDynamicTexels(l, worker); });

    Log::Printf("LM: done");
    if (!(settings.flags & kLightmapKeepGroups))
        groups.Clear();
    Log::Printf("LM: full rebuild took %d msec", int32_t(GetMilliseconds() - totalStart));
    // Sent only when the run gets this far; the early returns above skip it, so a receiver cannot
    // rely on it to learn that Build has ended.
    progress.Invoke(-1, -1, String());
    // A cancel that arrives during the last steps still yields false, although the atlas and patch
    // results have been written by then.
    return !Cancelled();
}
