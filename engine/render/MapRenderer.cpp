// The map renderer's queries and updates: zones, leaf searches and leaf
// actor lists, moving brushes, brush-model transforms, the shadow material
// remap and tick skipping.
#include "engine/render/MapRenderer.h"

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/TempArray.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/render/RenderState.h"
#include "engine/render/RenderStateVariables.h"

#include <cmath>

// Answers spatial questions about the loaded map and keeps the tables derived from it. A point
// resolves to a zone through the zone volumes, the partition or the map leaf; a box resolves to
// leaf indices, which then name the actor lists that actors are added to and removed from.
// Brush-model movement rewrites the map's planes and the box records in place, starting from
// model-space copies. The methods share the map pointer and tables sized elsewhere, and the only
// locks taken here are those of the leaf actor lists.
static RenderVariable s_optShadowMaterials("r_opt_shadow_materials", 1);
static RenderVariable s_tickOpts("r_tick_opts", 1);

// Boxes at least this many cubic units scan the leaf array instead of
// walking the BSP: big boxes touch most of the tree anyway.
static constexpr float kLeafScanVolume = 16777216.0f;

MapRenderer::MapRenderer(RenderState* state, Engine::MaterialCache* materials)
    : materialCache(materials), owner(state), dynamicLightMaterial(String::StringFromCStr("dynamic_light")),
      dynamicLightOmniMaterial(String::StringFromCStr("dynamic_light_omni")),
      dynamicLightInstancedMaterial(String::StringFromCStr("dynamic_light_instanced"))
{
}

MapRenderer::~MapRenderer() = default;

// The three sources are tried in order and the first one that applies is final: a volume hit
// returns that brush's zone pointer as it is, and a non-empty partition that finds nothing returns
// null without asking the map leaf.
Engine::ZoneInfo* MapRenderer::FindZoneAt(const Geom::Vec3& p) const
{
    if (!map)
        return nullptr;
    // A box with both corners at p turns the box query into a point query.
    Geom::Box3 point;
    point.minv = p;
    point.maxv = p;
    TempArray<Engine::Brush*> found;
    zoneVolumes.QueryBox(point, found);
    if (found.count > 0)
        return found[0]->zoneVolumePtr.Get();
    if (zoneBsp.count > 0) {
        // A damaged partition that loops ends as a miss after one visit per node.
        int32_t node = 0;
        for (int32_t steps = 0; steps <= zoneBsp.count && node >= 0 && node < zoneBsp.count; steps++) {
            const ZoneBspNode& n = zoneBsp[node];
            if (n.zone)
                return n.zone;
            // A point on the plane goes to the front. With normal (0, 0, 1) and distance -64,
            // height 100 gives 36 and goes to the front, height 10 gives -54 and goes to the back.
            float d = Geom::Dot(n.normal, p) + n.distance;
            node = d < 0 ? n.back : n.front;
        }
        return nullptr;
    }
    int32_t leaf = map->FindLeaf(p);
    if (leaf < 0 || leaf >= map->leafs.count)
        return nullptr;
    return GetZone(int32_t(map->leafs[leaf].zone));
}

// The caller gets a borrowed pointer; the slot keeps the reference.
Engine::ZoneInfo* MapRenderer::GetZone(int32_t zoneIndex) const
{
    if (!map || zoneIndex < 0 || zoneIndex >= zones.count)
        return nullptr;
    return zones[zoneIndex].Get();
}

bool MapRenderer::AssignZone(Engine::ZoneInfo* zone)
{
    if (!zone || !map)
        return false;
    int32_t leaf = map->FindLeaf(zone->origin);
    if (leaf < 0 || leaf >= map->leafs.count)
        return false;
    int32_t zoneIndex = int32_t(map->leafs[leaf].zone);
    if (zoneIndex < 0 || zoneIndex >= zones.count)
        return false;
    // A zone already in the slot is replaced, so when two zone actors lie in leaves with the same
    // zone index, the one assigned last is found.
    zones[zoneIndex] = zone;
    return true;
}

static bool BoxesOverlap(const Geom::Box3& a, const Geom::Box3& b)
{
    return a.minv.x <= b.maxv.x && b.minv.x <= a.maxv.x && a.minv.y <= b.maxv.y && b.minv.y <= a.maxv.y &&
           a.minv.z <= b.maxv.z && b.minv.z <= a.maxv.z;
}

// Sorts ascending (insertion sort: the lists are short and nearly sorted)
// and drops repeated indices.
static void SortUnique(Array<int32_t>& list)
{
    for (int32_t i = 1; i < list.count; i++) {
        int32_t v = list[i];
        int32_t j = i;
        for (; j > 0 && list[j - 1] > v; j--)
            list[j] = list[j - 1];
        list[j] = v;
    }
    // Compacts in place: kept never passes i, so no unread entry is overwritten. The sorted list
    // 2, 2, 4, 7 becomes 2, 4, 7.
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; i++)
        if (kept == 0 || list[kept - 1] != list[i])
            list[kept++] = list[i];
    list.count = kept;
}

void MapRenderer::FindLeavesInBox(const Geom::Box3& box, Array<int32_t>& out) const
{
    out.count = 0;
    if (!map)
        return;
    const Array<Engine::MapLeaf>& leafs = map->leafs;
    Geom::Vec3 size = box.maxv - box.minv;
    // A cube of side 256 is exactly at the limit and takes the scan. A flat box has volume 0 and
    // walks the tree however wide it is.
    if (size.x * size.y * size.z >= kLeafScanVolume) {
        for (int32_t i = 0; i < leafs.count; i++)
            if (BoxesOverlap(leafs[i].bounds, box))
                out.Add(i);
        // The scan adds indices in rising order, once each, so it needs no SortUnique.
        return;
    }
    const Array<Engine::MapBspNode>& nodes = map->bspNodes;
    if (nodes.count == 0)
        return;
    // Front children wait on the stack while the walk follows the back side.
    // A damaged tree cannot make it run longer than one visit per node each.
    TempArray<int32_t> pending;
    pending.Add(0);
    // Both loops draw on this budget: one unit for a node taken off the stack and one for a node
    // visited. When it runs out, the leaves found so far are still returned.
    int32_t budget = nodes.count * 2 + 1;
    while (pending.count > 0 && budget-- > 0) {
        int32_t node = pending.Last();
        pending.count--;
        while (node >= 0 && node < nodes.count && budget-- > 0) {
            const Engine::MapBspNode& n = nodes[node];
            int32_t leaf = int32_t(n.leaf);
            if (leaf >= 0) {
                // Reaching a leaf only means that the box lies on its side of the planes passed on
                // the way, so the leaf's own bounds still have to be tested.
                if (leaf < leafs.count && BoxesOverlap(leafs[leaf].bounds, box))
                    out.Add(leaf);
                break;
            }
            if (n.plane >= uint32_t(map->planes.count))
                break;
            // Positive means the box needs only the front child, negative only the back child, and
            // 0 both: the front is stacked and the walk goes on to the back.
            int side = box.ClassifyPlane(map->planes[int32_t(n.plane)], 0.0f);
            if (side >= 0) {
                if (side > 0) {
                    node = int32_t(n.front);
                    continue;
                }
                pending.Add(int32_t(n.front));
            }
            node = int32_t(n.back);
        }
    }
    SortUnique(out);
}

void MapRenderer::AddActorToLeaf(Engine::Actor* actor, int32_t leaf)
{
    LeafActorList& list = leafActors[leaf];
    // The lock covers this one list, so threads may change different leaves at once. The
    // leafActors array itself is not locked and must not be resized meanwhile.
    SpinLockGuard guard(&list.lock);
    list.actors.Add(actor);
}

bool MapRenderer::RemoveActorFromLeaf(Engine::Actor* actor, int32_t leaf)
{
    if (leaf < 0 || leaf >= leafActors.count)
        return false;
    LeafActorList& list = leafActors[leaf];
    SpinLockGuard guard(&list.lock);
    for (int32_t i = 0; i < list.actors.count; i++)
        if (list.actors[i] == actor) {
            // The last actor fills the gap, so removal does not keep the list's order.
            list.actors[i] = list.actors[list.actors.count - 1];
            list.actors.count--;
            return true;
        }
    return false;
}

void MapRenderer::AddMovingBrush(const Geom::Box3& sweptBounds, Engine::Brush* brush)
{
    movingBrushes.Add(MovingBrush{ brush, sweptBounds });
}

// Starts from the stored model-space planes and bounds each time, so m is the model's whole
// placement and not a step from the last one, and rounding errors do not build up over many moves.
void MapRenderer::TransformBrushModel(const Geom::Mat4& m, int32_t brushModel)
{
    // An index past the table would write outside the map's arrays.
    if (!map || brushModel < 0 || brushModel >= brushModels.count)
        return;
    const BrushModelRecord& model = brushModels[brushModel];
    Geom::Box3 bounds = model.bounds.Transform(m);
    int32_t planeCount = model.planeCount < model.modelPlanes.count ? model.planeCount : model.modelPlanes.count;
    for (int32_t i = 0; i < planeCount; i++) {
        int32_t target = model.firstPlane + i;
        if (target < 0 || target >= map->planes.count)
            break;
        const Geom::Plane3& plane = model.modelPlanes[i];
        float nn = Geom::Dot(plane.n, plane.n);
        // The plane's point nearest the origin. For normal (0, 0, 2) and d = -8 it is (0, 0, 4);
        // an m that lifts by 10 moves it to (0, 0, 14), and the stored plane becomes normal (0, 0,
        // 1) with d = -14.
        Geom::Vec3 p0 = nn != 0.0f ? plane.n * (-plane.d / nn) : Geom::Vec3{ 0, 0, 0 };
        Geom::Vec3 p = m.TransformPoint(p0);
        Geom::Vec3 n = m.TransformDirection(plane.n);
        float length = std::sqrt(Geom::Dot(n, n));
        if (length != 0.0f)
            n = n / length;
        map->planes[target] = Geom::Plane3{ n, -Geom::Dot(n, p) };
    }
    for (int32_t i = 0; i < model.boxCount; i++) {
        int32_t box = model.firstBox + i;
        if (box < 0 || box >= brushModelBoxes.count)
            break;
        // Each box record of the model receives the same bounds, those of the whole model.
        brushModelBoxes[box] = bounds;
    }
}

// A plain opaque world material whose shadow is the default one: its shadow
// draw can be shared with every other such material.
static bool SharesWorldShadow(const Engine::Material* material)
{
    const uint32_t kSpecial = Engine::kMaterialNoCull | Engine::kMaterialNoDepthWrite |
                              Engine::kMaterialPolygonOffset | Engine::kMaterialNoPrepass |
                              Engine::kMaterialNoShadowmap | Engine::kMaterialForceDepthWrite |
                              Engine::kMaterialClipTransparent;
    return material && material->blend == 0 && (material->renderFlags & kSpecial) == 0 &&
           material->shadowMaterialName.EqualsCStr("*shadow_world");
}

// Both tables start as the identity; only shadow entries are redirected, to the first material
// that qualifies. If materials 1 and 2 of three qualify, the shadow table is 0, 1, 1 and the draw
// table stays 0, 1, 2.
void MapRenderer::BuildShadowMaterialRemap()
{
    if (!map)
        return;
    int32_t count = map->materialNames.count;
    drawMaterialRemap.Resize(count);
    shadowMaterialRemap.Resize(count);
    int32_t shared = -1;
    for (int32_t i = 0; i < count; i++) {
        drawMaterialRemap[i] = uint16_t(i);
        shadowMaterialRemap[i] = uint16_t(i);
        if (!s_optShadowMaterials.Get() || !materialCache)
            continue;
        if (!SharesWorldShadow(materialCache->FindMaterialExact(map->materialNames[i])))
            continue;
        if (shared < 0)
            shared = i;
        shadowMaterialRemap[i] = uint16_t(shared);
    }
}

bool MapRenderer::IsTickSkippable(uint32_t stamp) const
{
    // The unsigned difference has its top bit set when the stamp lies behind the frame. At frame
    // 100, stamp 99 gives 0xffffffff and is skippable, while stamp 100 gives 0 and is not; at
    // frame 2, stamp 0xfffffffe still counts as older.
    return s_tickOpts.Get() != 0 && uint32_t(stamp - frameNumber) >= 0x80000000u;
}

CommandBuffer* MapRenderer::GetCommandBuffer() const
{
    return owner ? owner->commandBuffer : nullptr;
}

void* MapRenderer::GetPolyRenderRecord(int32_t poly) const
{
    return poly >= 0 && poly < polyRenderRecords.Count() ? polyRenderRecords[poly] : nullptr;
}

void MapRenderer::QueueRequest(void* record, Engine::Actor* actor)
{
    requests.Add(RenderRequest{ actor, record });
}

// Leaves pendingJob set, so a later call waits on the same job until the frame renderer changes
// the pointer.
void MapRenderer::WaitForPendingJob()
{
    if (pendingJob)
        pendingJob->Wait();
}
