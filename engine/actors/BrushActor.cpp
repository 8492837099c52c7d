// The brush actor in a loaded compiled map: linking to its compiled brush
// record by index and name, its world bounds, the zone portals and the
// navigation area it closes, and its material replacements. Runs on the
// thread that drives the world.
#include "engine/actors/BrushActor.h"

#include "Core/Diag/Log.h"
#include "engine/classes/EngineClasses.h"
#include "engine/render/MapRenderer.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"

namespace Engine {

using Geom::Box3;
using Geom::Vec3;

namespace {

// Object flag the world's driver reads on movers and zone-volume brushes.
constexpr uint32_t kFlagMovingBrush = 0x2000000;
// Bounds grow by this so that touching boxes overlap.
constexpr float kBoundsMargin = 1.0f / 1152.0f;
// The damping byte's bit that switches a portal's damping off.
constexpr uint8_t kDampingOff = 0x10;

const Image::Color kCsgColors[] = {
    { 32, 160, 160, 255 }, { 255, 0, 255, 255 }, { 205, 46, 46, 255 },
    { 206, 147, 71, 255 }, { 0, 160, 0, 255 },   { 1, 89, 226, 255 },
};

MapFile* LoadedMap()
{
    Runtime* runtime = GetRuntime();
    return runtime && runtime->map.mapBrushes.count > 0 ? &runtime->map : nullptr;
}

// The compiled record of an index, or null: an index outside the table
// (hidden and CSG brushes are never repaired, and no map may be loaded)
// counts as no map brush while the stored value stays.
MapBrush* BrushRecord(int32_t index)
{
    MapFile* map = LoadedMap();
    if (map == nullptr || index < 0 || index >= map->mapBrushes.count)
        return nullptr;
    return &map->mapBrushes[index];
}

// Runs f on each of the brush's zone portals that the map has.
template<class F>
void ForEachZonePortal(const Array<int32_t>& indices, F f)
{
    MapFile* map = LoadedMap();
    if (map == nullptr)
        return;
    for (int32_t index : indices)
        if (index >= 0 && index < map->zonePortals.count)
            f(map->zonePortals[index]);
}

void InvalidateZoneDamping()
{
    const BrushWorldLinks& links = GetBrushWorldLinks();
    if (links.invalidateZoneDamping.IsBound())
        links.invalidateZoneDamping();
}

bool Inside(const Box3& box, const Vec3& p)
{
    return p.x >= box.minv.x && p.x <= box.maxv.x && p.y >= box.minv.y && p.y <= box.maxv.y && p.z >= box.minv.z &&
           p.z <= box.maxv.z;
}

} // namespace

BrushWorldLinks& GetBrushWorldLinks()
{
    static BrushWorldLinks links;
    return links;
}

void BindBrushWorldLinks(Runtime& world, bool starting)
{
    BrushWorldLinks& links = GetBrushWorldLinks();
    if (!starting) {
        links.renderer = nullptr;
        links.invalidateZoneDamping.Reset();
        return;
    }
    links.renderer = &world.renderState->mapRenderer;
    Runtime* bound = &world;
    links.invalidateZoneDamping = Delegate<void()>::FromLambda([bound] { bound->ResetListenerZone(); });
}

bool Brush::IsMapBrush() const { return csgType == CSG_NONE && mapBrush >= 0 && !brushHidden; }

Image::Color Brush::CsgTypeColor(CsgType type)
{
    int32_t index = int32_t(type);
    return index >= 0 && index <= CSG_SUBTRACT ? kCsgColors[index] : Image::Color{ 0, 0, 0, 0 };
}

// Links a map brush to its compiled record: an index past the table is
// dropped, a record that holds another name is looked up by this actor's.
void LinkMapBrush(Brush& brush, MapFile& map)
{
    if (brush.mapBrush >= map.mapBrushes.count) {
        Log::PrintLevel(Log::LevelWarning, "invalid mapbrush index => old savegame?");
        brush.mapBrush = -1;
    } else if (map.mapBrushes[brush.mapBrush].name == brush.name) {
        return;
    }
    for (int32_t i = 0; i < map.mapBrushes.count; i++) {
        if (map.mapBrushes[i].name == brush.name) {
            brush.mapBrush = i;
            Log::Printf("fixed mapbrush index to %d (brush name: %s)", i, brush.name.ToString().CStr());
            return;
        }
    }
}

void Brush::Loaded()
{
    if (forceAttachAsChild)
        editor->flags |= EditorVars::kForceAttachAsChild;
    MapFile* map = LoadedMap();
    MapRenderer* renderer = GetBrushWorldLinks().renderer;
    if (map) {
        for (const MaterialRemap& remap : materialRemap)
            map->ReplaceBrushMaterial(mapBrush, remap.source, remap.target, nullptr,
                                      renderer ? renderer->materialCache : nullptr);
        if (materialRemap.count > 0 && renderer)
            renderer->BuildShadowMaterialRemap();
    }
    if (!ignoreVisBlocking) {
        ForEachZonePortal(initialZonePortals, [](MapZonePortal& portal) {
            portal.controllerCount++;
            portal.controllerFlag++;
        });
    }
    if (map && IsMapBrush()) {
        LinkMapBrush(*this, *map);
        if (const MapBrush* record = BrushRecord(mapBrush))
            renderInfo->localBox = record->bounds;
        UpdateRenderTransform();
        if (renderer && BrushRecord(mapBrush))
            renderer->TransformBrushModel(*localToWorld, mapBrush);
    }
    PhysActor::Loaded();
    if (navAreaBlocked && navMeshArea >= 0)
        BlockNavArea(true);
    const MapBrush* record = BrushRecord(mapBrush);
    if (zoneVolume && !zoneVolumePtr && record) {
        Box3 bounds = record->bounds;
        bounds.Translate(origin);
        for (int32_t i = 0; i < Actor::GetActorTableSize(); i++) {
            Actor* actor = Actor::GetTableActor(i);
            if (actor && ZoneInfo::StaticClass() && actor->IsA(ZoneInfo::StaticClass()) && Inside(bounds, actor->origin)) {
                zoneVolumePtr = static_cast<ZoneInfo*>(actor);
                Log::Printf("found zoneVolume: %s", actor->name.ToString().CStr());
                flags |= kFlagMovingBrush;
                break;
            }
        }
    }
}

void Brush::UpdateRenderTransform()
{
    if (MapBrush* record = BrushRecord(mapBrush)) {
        record->owner = this;
        renderInfo->localBox = brushHidden ? Box3() : record->bounds;
        record->placementChanged = 1;
    }
    Actor::UpdateRenderTransform();
}

void Brush::TickPhysics(float dt)
{
    PhysActor::TickPhysics(dt);
    velocity = { 0, 0, 0 };
    if (zoneVolumePtr) {
        Box3 bounds;
        GetBounds(bounds);
        if (MapRenderer* renderer = GetBrushWorldLinks().renderer)
            renderer->AddMovingBrush(bounds, this);
    }
}

void Brush::GetBounds(Box3& bounds)
{
    const MapBrush* record = BrushRecord(mapBrush);
    if (record == nullptr || (collision->shape != CS_BRUSH && collision->shape != CS_BRUSH_TRIGGER)) {
        PhysActor::GetBounds(bounds);
        return;
    }
    bounds = record->bounds;
    const Vec3 zero = { 0, 0, 0 };
    if (!(movement->angles == zero) || !(movement->prevAngles == zero)) {
        for (const Vec3& a : { movement->prevAngles, movement->angles })
            if (!record->bounds.IsEmpty())
                bounds.Add(record->bounds.Transform(Geom::Mat4::FromYawPitchRoll(a.x, a.y, a.z)));
    }
    bounds.Translate(movement->origin);
    bounds.Inflate(kBoundsMargin);
}

void Brush::GetSweptBounds(float, Box3& bounds) { GetBounds(bounds); }

bool Brush::RemapMaterial(const String& source, const String& target)
{
    bool found = false;
    for (MaterialRemap& remap : materialRemap) {
        if (remap.source == source) {
            remap.target = target;
            found = true;
            break;
        }
    }
    if (!found)
        materialRemap.Add(MaterialRemap{ source, target });
    MapFile* map = LoadedMap();
    if (map == nullptr || BrushRecord(mapBrush) == nullptr)
        return false;
    MapRenderer* renderer = GetBrushWorldLinks().renderer;
    bool changed = map->ReplaceBrushMaterial(mapBrush, source, target, nullptr,
                                             renderer ? renderer->materialCache : nullptr);
    if (renderer)
        renderer->BuildShadowMaterialRemap();
    return changed;
}

void Brush::BlockPortalVisibility(bool block)
{
    if (block == portalBlocked)
        return;
    portalBlocked = block;
    if (MapRenderer* renderer = GetBrushWorldLinks().renderer)
        renderer->WaitForPendingJob();
    InvalidateZoneDamping();
    // A brush that loading never counted leaves the open counts alone.
    if (ignoreVisBlocking)
        return;
    ForEachZonePortal(initialZonePortals, [block](MapZonePortal& portal) {
        portal.controllerFlag = uint8_t(block ? portal.controllerFlag - 1 : portal.controllerFlag + 1);
    });
}

void Brush::UnblockPortalDamping(bool unblock)
{
    InvalidateZoneDamping();
    ForEachZonePortal(initialZonePortals, [unblock](MapZonePortal& portal) {
        portal.damping = uint8_t(unblock ? portal.damping | kDampingOff : portal.damping & ~kDampingOff);
    });
}

void Brush::BlockNavArea(bool block)
{
    if (navMeshArea < 0)
        return;
    navAreaBlocked = block;
    if (Runtime* runtime = GetRuntime())
        runtime->nav.SetBrushBlocked(navMeshArea, block);
}

} // namespace Engine
