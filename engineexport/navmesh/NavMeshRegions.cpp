// Macro-regions (connected pieces of walkable surface), removal of the small
// ones, and the stamping of area volume indices onto the spans.

#include "editor/map/EdNavMesh.h"

#include "Core/Diag/Log.h"
#include "engineexport/navmesh/NavMeshGrid.h"

namespace {

// Union-find over the initial regions in which every set's root is its
// smallest member, so each connected group ends with its smallest label.
// It needs one word per region, where a matrix of adjacent pairs would need
// the square of the region count in bits.
struct SmallestLabel {
    Array<int32_t> parent;

    explicit SmallestLabel(int32_t count)
    {
        parent.Resize(count);
        for (int32_t k = 0; k < count; k++)
            parent[k] = k;
    }
    int32_t Find(int32_t k)
    {
        while (parent[k] != k) {
            parent[k] = parent[parent[k]];
            k = parent[k];
        }
        return k;
    }
    void Join(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    }
};

} // namespace

void EdNavMesh::BuildMacroRegions()
{
    progress.Invoke(0, 25, String::StringFromCStr("macro regions + filtering"));
    CompressSpans();

    // Initial labelling: column by column, each span takes the smallest
    // label among its labelled neighbours, or opens a new one that its
    // unlabelled neighbours share.
    int32_t initial = 0;
    for (int32_t c = 0; c < columns.Count(); c++) {
        for (int32_t s = columns[c]; s != -1; s = spans[s].next) {
            if (!IsWalkableLive(s))
                continue;
            int32_t neighbours[4];
            int32_t n = GetWalkableNeighbours(s, neighbours);
            for (int32_t k = 0; k < n; k++) {
                int32_t label = spans[neighbours[k]].cell;
                if (label >= 0 && (spans[s].cell < 0 || label < spans[s].cell))
                    spans[s].cell = label;
            }
            if (spans[s].cell == -1) {
                spans[s].cell = initial;
                for (int32_t k = 0; k < n; k++)
                    if (spans[neighbours[k]].cell == -1)
                        spans[neighbours[k]].cell = initial;
                initial++;
            }
        }
    }
    Log::Printf("%d initial regions found", initial);

    // Touching initial regions join; one pass over the touching pairs.
    SmallestLabel labels(initial);
    for (int32_t s = 0; s < spans.Count(); s++) {
        int32_t e = spans[s].cell;
        if (!IsWalkableLive(s) || e < 0)
            continue;
        int32_t neighbours[4];
        int32_t n = GetWalkableNeighbours(s, neighbours);
        for (int32_t k = 0; k < n; k++) {
            int32_t d = spans[neighbours[k]].cell;
            if (d >= 0 && d != e)
                labels.Join(d, e);
        }
    }
    const int32_t loops = 1;
    for (NavSpan& span : spans)
        if (span.cell >= 0)
            span.cell = labels.Find(span.cell);
    int32_t regions = RenumberRegions();
    Log::Printf("%d traversable macro-regions found; %d loops", regions, loops);

    Array<float> area;
    area.ResizeFill(regions, 0.0f);
    const float spanArea = settings.voxelSize * settings.voxelSize;
    for (int32_t s = 0; s < spans.Count(); s++)
        if (IsWalkableLive(s) && spans[s].cell >= 0)
            area[spans[s].cell] += spanArea;
    struct Filter {
        const Array<float>* area;
        float minimum;
    } filter{ &area, settings.minRegionSurface };
    int32_t removed = UnlinkSpans(
        [](const NavSpan& s, const void* context) {
            const Filter& f = *static_cast<const Filter*>(context);
            return (s.flags & NavSpan::kWalkable) && s.cell >= 0 && (*f.area)[s.cell] < f.minimum;
        },
        &filter);
    Log::Printf("%d small-region spans removed", removed);

    CompressSpans();
    Log::Printf("%d final traversable macro-regions found", RenumberRegions());
}

int32_t EdNavMesh::RenumberRegions()
{
    int32_t largest = -1;
    for (int32_t s = 0; s < spans.Count(); s++)
        if (IsWalkableLive(s) && spans[s].cell > largest)
            largest = spans[s].cell;
    Array<int32_t> number;
    number.ResizeFill(largest + 1, -1);
    int32_t given = 0;
    for (int32_t s = 0; s < spans.Count(); s++) {
        int32_t region = spans[s].cell;
        if (IsWalkableLive(s) && region >= 0 && number[region] < 0)
            number[region] = given++;
    }
    for (int32_t s = 0; s < spans.Count(); s++)
        if (IsWalkableLive(s) && spans[s].cell >= 0)
            spans[s].cell = number[spans[s].cell];
    return given;
}

void EdNavMesh::ApplyAreaVolumes()
{
    for (const AreaVolume& volume : areaVolumes) {
        Geom::Box3 reach = volume.box;
        reach.Inflate(2.0f * settings.voxelHeight + settings.agentRadius);
        reach = BoxToCells(reach);
        NavMeshGrid::Range ys = NavMeshGrid::ColumnRange(reach.minv.y, reach.maxv.y, sizeY);
        NavMeshGrid::Range xs = NavMeshGrid::ColumnRange(reach.minv.x, reach.maxv.x, sizeX);
        for (int32_t y = ys.begin; y < ys.end; y++)
            for (int32_t x = xs.begin; x < xs.end; x++)
                for (int32_t s = columns[x + y * sizeX]; s != -1; s = spans[s].next)
                    if (spans[s].top >= volume.box.minv.z && spans[s].top <= volume.box.maxv.z)
                        spans[s].area = volume.index;
    }
}
