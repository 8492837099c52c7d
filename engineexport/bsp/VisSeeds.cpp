// Automatic vis seeds: the polys flagged as seeds are covered with a grid of
// cells, and the free space above each cell is filled with an invisible box
// brush (CSG_ADD, no CSG applied), so that the BSP gets extra structure to
// cut its leafs along. The brushes' actors share one editor group, through
// which the next rebuild finds and deletes them.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engineexport/build/MapBuildInfo.h"

#include <cmath>

namespace {

// Free height is measured up to this, and a cell with this much free space
// (nothing above it) gets no brush.
constexpr float kMaxFreeHeight = 4096.0f;
constexpr float kTraceEpsilon = 1.0f / 2304.0f;
constexpr float kBoxSlack = 1.0f / 1152.0f;
constexpr int32_t kSampleSteps = 4;
constexpr float kDefaultSpacing = 32.0f;
constexpr float kDefaultHeightSnap = 2.0f;
const char* const kSeedGroup = "__auto_vis_seed__";

} // namespace

void EdMap::AddVisBlockingBrush(Name groupName, const Geom::AabbTree<PolyKey>& candidates, const float* low,
                                const float* high, float z, float snap)
{
    // The free height is the lowest poly above any of 5 x 5 points of the
    // cell.
    float free = kMaxFreeHeight;
    Array<PolyKey> found;
    Geom::Vec3 normal;
    for (int32_t r = 0; r <= kSampleSteps; r++) {
        for (int32_t c = 0; c <= kSampleSteps; c++) {
            Geom::Ray3 ray;
            ray.c = { low[0] + float(c) * (high[0] - low[0]) / float(kSampleSteps),
                           low[1] + float(r) * (high[1] - low[1]) / float(kSampleSteps), z };
            ray.d = { 0, 0, 1 };
            candidates.CollectRay(ray, kMaxFreeHeight, found);
            for (const PolyKey& key : found) {
                if (!IsValidPoly(key.first, key.second))
                    continue;
                float distance = RayHitsPoly(ray, Poly(key.first, key.second), kMaxFreeHeight, kTraceEpsilon, false,
                                             normal);
                free = std::min(free, distance);
            }
        }
    }
    float height = std::floor(free / snap) * snap;
    if (!(height > 0.0f) || height >= kMaxFreeHeight || brushes.Count() == 0 || !mapContainer)
        return;

    Geom::Vec3 corners[4] = { { low[0], high[1], z }, { high[0], high[1], z }, { high[0], low[1], z },
                              { low[0], low[1], z } };
    EdPoly base;
    if (!base.Build(4, corners, 1.0f / 1152.0f))
        return;
    base.flags = EdPoly::NoCollision | EdPoly::Invisible;
    base.UpdateBounds();
    AddPoly(0, base, true);
    ClearPolySelection();
    SelectPoly(0, Brush(0).polys.Count() - 1, false);

    // The extrusion length is kept in grid units.
    const float savedDepth = settings.brushDepth;
    settings.brushDepth = height / gridSize;
    Extrude(true);
    settings.brushDepth = savedDepth;

    const int32_t actorsBefore = mapContainer->children.Count();
    HashSet<PolyKey> copy = selection;
    AddCsgBrush(Engine::Brush::CSG_ADD, copy);
    if (mapContainer->children.Count() == actorsBefore + 1) {
        Core::Object* actor = mapContainer->children.Last().Get();
        if (actor && actor->IsAByName(Name::FromCStr(Engine::Brush::kClassName)))
            MapActors::SetName(actor, "editor.group", groupName);
    }
    DeleteSelection(false);
}

void EdMap::RebuildAutoVisSeeds()
{
    FlushPendingEdits();
    RefreshSelection();
    const Name group = Name::FromCStr(kSeedGroup);

    // The previous run's brushes go first, with their actors.
    ClearPolySelection();
    bool found = false;
    for (int32_t b = 3; b < brushes.Count(); b++) {
        Core::Object* actor = Brush(b).actor.Get();
        if (!actor || MapActors::GetEditorGroup(actor) != group)
            continue;
        found = true;
        for (int32_t p = 0; p < Brush(b).polys.Count(); p++)
            SelectPoly(b, p, false, true);
        SelectActor(actor, false, true);
    }
    if (found) {
        SelectWholeBrushes();
        DeleteSelection(false);
        RebuildCsgWorld();
    }

    BeginUndoGroup(String::StringFromCStr("Rebuild vis seeds"));
    Array<EdPoly> seeds;
    for (int32_t b = 0; b < 2 && b < brushes.Count(); b++)
        for (const EdPoly& poly : Brush(b).polys)
            if ((poly.flags & EdPoly::AutovisSeed) && !poly.IsPatch())
                seeds.Add(poly);

    float spacing = kDefaultSpacing;
    float snap = kDefaultHeightSnap;
    if (const Engine::MapInfo::EditorVars* vars = GetBuildEditorVars(GetBuildMapInfo(*this))) {
        spacing = vars->autoVisSeedSpacing;
        snap = vars->autoVisSeedHeightSnap;
    }
    // A spacing or snap of zero would make endless cells or NaN heights.
    if (seeds.Count() > 0 && !(std::isfinite(spacing) && spacing > 0 && std::isfinite(snap) && snap > 0)) {
        Log::Printf("error: auto vis seed spacing %g and height snap %g must both be above 0; no vis seeds made",
                    double(spacing), double(snap));
        seeds.Clear();
    }

    if (seeds.Count() > 0) {
        Geom::AabbTree<PolyKey> candidates;
        const uint64_t excluded = EdPoly::AutovisSeed | EdPoly::Portal | EdPoly::Invisible;
        for (int32_t b = 0; b < 2 && b < brushes.Count(); b++)
            for (int32_t p = 0; p < Brush(b).polys.Count(); p++)
                if (!(Poly(b, p).flags & excluded)) {
                    // A ceiling's box is flat, and a ray crossing a flat box
                    // at a right angle is not seen to enter it; a little
                    // depth makes it found.
                    Geom::Box3 box = Poly(b, p).bounds;
                    box.Inflate(kBoxSlack);
                    candidates.AddItem(box, PolyKey{ b, p });
                }
        candidates.Build(2);

        for (const EdPoly& seed : seeds) {
            const Geom::Vec3& lo = seed.bounds.minv;
            const Geom::Vec3& hi = seed.bounds.maxv;
            const int32_t columns = int32_t(std::ceil((hi.x - lo.x) / spacing));
            const int32_t rows = int32_t(std::ceil((hi.y - lo.y) / spacing));
            for (int32_t j = 0; j < rows; j++) {
                const float y0 = lo.y + float(j) * spacing;
                for (int32_t k = 0; k < columns; k++) {
                    const float x0 = lo.x + float(k) * spacing;
                    const float low[2] = { x0, y0 };
                    const float high[2] = { std::min(x0 + spacing, hi.x), std::min(y0 + spacing, hi.y) };
                    if (!(high[0] > low[0]) || !(high[1] > low[1]))
                        break;
                    AddVisBlockingBrush(group, candidates, low, high, lo.z, snap);
                }
            }
        }
    }
    EndUndoGroup();
}
