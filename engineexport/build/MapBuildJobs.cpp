// The long stages of the map build as background jobs: the CSG world, the
// BSP and the navigation mesh run on the editor's map-tool job system while
// the editor keeps drawing. A starter marks the map busy (the views then draw
// no BSP data and use the frozen selection bounds), queues the stage's job
// body and returns; the body runs the stage, which ends with the report
// (-1, -1, ""), and then invokes taskFinished, which clears the busy flag.
#include "editor/map/EdMap.h"

#include "Core/Threads/JobSystem.h"

namespace {

// The map-tool job system runs one stage body at a time beside the main
// thread: worker 0 is the main thread, worker 1 a thread of its own.
constexpr int32_t kMapToolWorkers = 2;

enum class StageKind { Csg, Bsp, NavMesh };

// The brush the CSG world build writes.
constexpr int32_t kCsgWorldBrush = 1;

} // namespace

// The editor starts a queued stage as soon as the previous stage's final
// report arrives, which the previous job sends before it clears the busy
// flag. Starting at once would let that late clear fall into the new stage,
// so a starter that finds the map busy first lets the map-tool jobs finish.
static void BeginStage(EdMap& map, JobSystem& tools, bool flushEdits)
{
    if (map.IsBusy())
        tools.WaitForAll();
    map.SetBusy();
    if (flushEdits) {
        map.FlushPendingEdits();
        map.RefreshSelection();
    }
}

static void QueueStage(EdMap& map, JobSystem& tools, StageKind kind)
{
    RefPtr<Job> job(Job::Allocate());
    switch (kind) {
    case StageKind::Csg:
        job->work.BindMethod(&map, &EdMap::RunCsgJob);
        break;
    case StageKind::Bsp:
        job->work.BindMethod(&map, &EdMap::RunBspJob);
        break;
    case StageKind::NavMesh:
        job->work.BindMethod(&map, &EdMap::RunNavMeshJob);
        break;
    }
    // Start keeps workers that are already there.
    tools.Start(kMapToolWorkers);
    tools.Add(job.Get(), 0);
}

void EdMap::StartCsgJob(JobSystem& tools)
{
    BeginStage(*this, tools, true);
    QueueStage(*this, tools, StageKind::Csg);
}

void EdMap::StartBspJob(JobSystem& tools, bool fullVisibility, bool sampledVisibility, bool allVisible)
{
    BeginStage(*this, tools, false);
    world.ResetCancel();
    bspBuildOptions[0] = fullVisibility ? 1 : 0;
    bspBuildOptions[1] = sampledVisibility ? 1 : 0;
    bspBuildOptions[2] = allVisible ? 1 : 0;
    QueueStage(*this, tools, StageKind::Bsp);
}

void EdMap::StartNavMeshJob(JobSystem& tools)
{
    BeginStage(*this, tools, true);
    QueueStage(*this, tools, StageKind::NavMesh);
}

void EdMap::RunCsgJob(Job*)
{
    BuildCsgWorld(true, nullptr);
    taskFinished.Invoke();
}

void EdMap::RunBspJob(Job*)
{
    BuildBsp(bspBuildOptions[0] != 0, bspBuildOptions[1] != 0, bspBuildOptions[2] != 0);
    taskFinished.Invoke();
}

void EdMap::RunNavMeshJob(Job*)
{
    // The build ends with the final report itself; a map without brushes
    // builds nothing, and the stage then only closes the receiver's display.
    bool builds = brushes.Count() > 0;
    BuildNavMesh();
    if (!builds)
        lightmapProgress.Invoke(-1.0f, -1.0f, String());
    taskFinished.Invoke();
}

void EdMap::CancelBuild(JobSystem& tools)
{
    world.RequestCancel();
    // Stop runs what is still queued on this thread, then removes the
    // workers; the next starter makes fresh ones.
    tools.Stop();
    ClearBusy();
}

void EdMap::ForwardNavMeshProgress(float primary, float secondary, String caption)
{
    lightmapProgress.Invoke(primary, secondary, caption);
}

void EdMap::RebuildCsgWorld()
{
    BuildCsgWorld(false, nullptr);
    bool keepSelection = true;
    for (int32_t i = 0; i < selection.Count() && keepSelection; i++)
        keepSelection = selection.KeyAt(i).first != kCsgWorldBrush;
    polysRebuilt.Invoke(keepSelection);
}
