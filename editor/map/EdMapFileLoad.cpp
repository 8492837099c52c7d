// Reading the ".xmap" / ".pfab" file of an editor map, every version up to
// the current one. Nothing read from the file is trusted: counts are
// checked against the bytes left or met by arrays that grow as records
// arrive, the geometry block may inflate to 1 GiB at most (a parameter of
// Load, so that tests can reach the cap), and a refused file logs one
// error line that names the record at fault.
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Inflate.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"
#include "Geom/Quat.h"
#include "Image/HalfBitmap.h"
#include "Image/PngRead.h"
#include "Image/RawBlock.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdMapFile.h"
#include "editor/map/MapActors.h"
#include "editor/map/MapRecordIO.h"
#include "engine/classes/EngineClasses.h"

#include <cmath>
#include <cstdarg>

namespace {

// Versions that changed the layout.
constexpr uint32_t kVersionLightmaps = 65537;      // lightmap section (above 65536)
constexpr uint32_t kVersionDeflated = 65538;       // geometry in one deflate block
constexpr uint32_t kVersionActors = 65539;         // the "*map" container
constexpr uint32_t kVersionWorldBlock = 65541;     // compiled world after the brushes
constexpr uint32_t kVersionLightRegions = 65546;   // dynamic-light regions
constexpr uint32_t kVersionMeta = 65547;           // the "*meta" container
constexpr uint32_t kVersionNavmesh = 65548;        // navigation mesh slots
constexpr uint32_t kVersionRgb9e5 = 65553;         // lightmap texels in RGB9E5

constexpr int32_t kGeometryFormat = 3;
// The smallest brush record of the oldest layout: value, vector, bounds and
// polygon count.
constexpr int64_t kMinBrushBytes = 52;
constexpr int32_t kNavmeshSlots = 16;

// Why the last load on this thread refused its file (LastMapLoadError).
thread_local String t_refusal;

// Logs why the file is refused and keeps the reason; always false.
bool Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Refuse(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log::PrintLevel(Log::LevelError, "EdMap::Load => %s\n", text);
    t_refusal = String::StringFromCStr(text);
    return false;
}

bool ReadBrushes(EdMap& map, Stream* stream, uint32_t version, uint32_t count)
{
    int64_t left = Image::RawBytesLeft(stream);
    if (count > uint32_t(INT32_MAX) || (left >= 0 && int64_t(count) * kMinBrushBytes > left))
        return Refuse("brush count %u exceeds the data", count);
    for (uint32_t i = 0; i < count; i++) {
        RefPtr<EdBrush> brush(new EdBrush);
        if (!brush->Load(stream, version))
            return Refuse("brush %u of %u is damaged or cut short", i, count);
        map.brushes.Add(brush);
    }
    return true;
}

// Inflates the deflated geometry bytes into inflated, holding at most
// maxBytes of them: a block that inflates further is refused as soon as it
// passes the cap, not after it was inflated whole.
bool InflateGeometry(const Array<uint8_t>& packed, int32_t maxBytes, Array<uint8_t>& inflated)
{
    RefPtr<MemoryStream> source(new MemoryStream(packed.Data(), packed.Count()));
    RefPtr<InflateStream> inflate(new InflateStream(source.Get(), kGeometryFormat, false));
    if (inflate->ReadAll(inflated, 0, maxBytes))
        return true;
    if (inflate->GetInflate().HasFailed())
        return Refuse("geometry block does not inflate");
    return Refuse("geometry block inflates beyond %d bytes", maxBytes);
}

// The length word, the deflated bytes, then brushes and the compiled world
// read from the inflated block.
bool ReadGeometryBlock(EdMap& map, Stream* stream, uint32_t version, uint32_t brushCount, int32_t maxBytes)
{
    uint32_t size;
    if (!stream->ReadU32(size))
        return Refuse("geometry block size missing");
    int64_t left = Image::RawBytesLeft(stream);
    if (size > uint32_t(INT32_MAX) || (left >= 0 && int64_t(size) > left))
        return Refuse("geometry block of %u bytes exceeds the file", size);
    Array<uint8_t> packed;
    if (!Image::ReadRawGrowing(stream, packed, int32_t(size)))
        return Refuse("geometry block of %u bytes cut short", size);
    Array<uint8_t> inflated;
    if (!InflateGeometry(packed, maxBytes, inflated))
        return false;
    packed.Clear();
    RefPtr<MemoryStream> block(new MemoryStream(inflated.Data(), inflated.Count()));
    SerializeContext context;
    block->serializeContext = &context;
    bool ok = ReadBrushes(map, block.Get(), version, brushCount);
    if (ok && version >= kVersionWorldBlock && !map.world.Load(*block, int32_t(version)))
        ok = Refuse("compiled world block is damaged or cut short");
    block->serializeContext = nullptr;
    return ok;
}

void PurgeDuplicateVertices(EdMap& map)
{
    int32_t nullPolys = 0;
    int64_t removed = 0;
    for (const RefPtr<EdBrush>& brush : map.brushes)
        for (EdPoly& poly : brush->polys) {
            int32_t before = poly.verts.Count();
            poly.RemoveDuplicateVertices(0.0f);
            removed += before - poly.verts.Count();
            if (before > 0 && poly.verts.Count() == 0)
                nullPolys++;
        }
    if (nullPolys)
        Log::Printf("%d null polys cleared\n", nullPolys);
    if (removed)
        Log::Printf("%d dup verts purged\n", int32_t(removed));
}

bool ReadMaterials(EdMap& map, Stream* stream)
{
    uint32_t count;
    if (!stream->ReadU32(count))
        return Refuse("material count missing");
    int64_t left = Image::RawBytesLeft(stream);
    if (count > uint32_t(INT32_MAX) || (left >= 0 && int64_t(count) * 4 > left))
        return Refuse("material count %u exceeds the file", count);
    map.materials.Clear();
    for (uint32_t i = 0; i < count; i++) {
        String name;
        if (!name.Read(stream))
            return Refuse("material name %u of %u cut short", i, count);
        map.FindOrAddMaterial(name);
    }
    return true;
}

// Files before RGB9E5 hold 8-bit sRGB colour; linear RGB9E5 is converted one
// row per job.
void SrgbPageToRgb9e5(Image::Bitmap& page)
{
    Image::HalfBitmap linear;
    linear.FromSrgbBitmap(page);
    linear.ToRgb9e5Bitmap(page);
}

// Two-base maps before RGB9E5 kept a third basis in the alpha bytes of the
// first two: base 0's alpha goes to bits 16-23, base 1's to bits 8-15 of a
// third page. Pages of one index are layers of one texture, so a base-1 page
// of another size than its base-0 page refuses the file.
bool MoveAlphaToThirdBase(const Image::Bitmap& old, Image::Bitmap& third, int32_t base, int32_t page)
{
    if (base == 0)
        third.Resize(old.width, old.height, 0xFF000000u);
    else if (old.width != third.width || old.height != third.height)
        return Refuse("lightmap base 1 page %d is %dx%d, base 0 page is %dx%d", page, old.width, old.height,
                      third.width, third.height);
    int32_t shift = base == 0 ? 16 : 8;
    for (int32_t y = 0; y < old.height; y++) {
        const uint32_t* from = old.Row(y);
        uint32_t* to = third.Row(y);
        for (int32_t x = 0; x < old.width; x++)
            to[x] = (to[x] & ~(0xFFu << shift)) | ((from[x] >> 24) << shift);
    }
    return true;
}

bool ReadLightmaps(EdMap& map, Stream* stream, uint32_t version)
{
    uint32_t bases, pages;
    if (!stream->ReadU32(bases) || !stream->ReadU32(pages))
        return Refuse("lightmap counts missing");
    if (bases > uint32_t(EdMap::kMaxLightmapBases))
        return Refuse("lightmap base count %u above %d", bases, EdMap::kMaxLightmapBases);
    if (pages > uint32_t(INT32_MAX))
        return Refuse("lightmap page count %u exceeds the file", pages);
    map.ClearLightmapAtlases();
    map.lightmapBaseCount = int32_t(bases);
    bool oldTexels = version < kVersionRgb9e5;
    bool twoBases = oldTexels && bases == 2;
    for (uint32_t b = 0; b < bases; b++) {
        for (uint32_t p = 0; p < pages; p++) {
            Image::Bitmap page;
            if (!PngRead::Read(stream, page))
                return Refuse("lightmap base %u page %u of %u is not a readable PNG", b, p, pages);
            if (twoBases) {
                Array<Image::Bitmap>& third = map.lightmapAtlases[2];
                if (b == 0)
                    third.Resize(int32_t(p) + 1);
                if (!MoveAlphaToThirdBase(page, third[int32_t(p)], int32_t(b), int32_t(p)))
                    return false;
            }
            if (oldTexels)
                SrgbPageToRgb9e5(page);
            map.lightmapAtlases[b].Add(std::move(page));
        }
    }
    if (twoBases)
        map.lightmapBaseCount = 3;
    Log::Printf("Loaded map: # of lightmap atlases: %d, bases:%d\n", int32_t(pages), map.lightmapBaseCount);
    return true;
}

bool ReadLightRegions(EdMap& map, Stream* stream, uint32_t version)
{
    int32_t count;
    if (!MapRecordIO::ReadCount(*stream, 4, count))
        return Refuse("dynamic light count missing or beyond the file");
    for (int32_t i = 0; i < count; i++) {
        map.dynamicLightRecords.Resize(i + 1);
        if (!map.dynamicLightRecords[i].ReadRegions(*stream, version >= kVersionRgb9e5))
            return Refuse("dynamic light record %d of %d is damaged or cut short", i, count);
    }
    return true;
}

// Quaternion actors were stored with the vector part of their rotation in
// "angles"; the editor works with yaw, pitch and roll.
void RestoreQuaternionAngles(EdMap& map)
{
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children) {
        Core::Object* object = child.Get();
        if (!MapActors::IsActor(object) || !(object->flags & Engine::Actor::kFlagQuaternionAngles) ||
            !static_cast<Engine::Actor*>(object)->HasKind(Engine::Actor::kKindActor))
            continue;
        Geom::Vec3 v = MapActors::GetVec3(object, "angles");
        float ww = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
        Geom::Quat q = { v.x, v.y, v.z, ww < 0 ? 0.0f : std::sqrt(ww) };
        MapActors::SetVec3(object, "angles", q.ToMat3().ToAngles());
    }
}

bool ReadContainer(ObjectPtr<Core::Package>& container, Stream* stream, const char* name)
{
    if (!Core::Package::Load(container.Get(), stream))
        return Refuse("actor container \"%s\" is damaged or cut short", name);
    return true;
}

bool ReadNavmeshSlots(EdMap& map, Stream* stream)
{
    for (int32_t i = 0; i < kNavmeshSlots; i++)
        if (!map.navmeshSlots[i].Load(*stream))
            return Refuse("navigation mesh slot %d is damaged or cut short", i);
    return true;
}

// Indices the file holds that name nothing are reset rather than refused.
void RepairMaterialIndices(EdMap& map)
{
    int32_t count = map.materials.Count();
    for (const RefPtr<EdBrush>& brush : map.brushes)
        for (EdPoly& poly : brush->polys)
            if (poly.materialIndex >= count) {
                Log::PrintLevel(Log::LevelError, "ERROR: found out-of-range material index %d/%d; %d verts => resetting\n",
                                poly.materialIndex, count, poly.verts.Count());
                poly.materialIndex = -1;
            }
}

void RepairZonePortalIndices(BspWorld& world)
{
    int32_t count = world.zonePortals.Count();
    for (BspPortal& portal : world.portals)
        if (portal.zonePortal >= count) {
            Log::PrintLevel(Log::LevelError, "ERROR: found out-of-range zone portal index %d/%d => resetting\n",
                            portal.zonePortal, count);
            portal.zonePortal = -1;
        }
}

// The upload writes a region's bitmaps at its rectangle in its page: a
// region whose page does not exist or whose rectangle leaves the page is
// dropped.
void RepairLightRegions(EdMap& map)
{
    const Array<Image::Bitmap>& pages = map.lightmapAtlases[0];
    for (int32_t l = 0; l < map.dynamicLightRecords.Count(); l++) {
        Array<Array<DynamicRegion>>& lists = map.dynamicLightRecords[l].dynamicRegions;
        for (int32_t p = 0; p < lists.Count(); p++) {
            Array<DynamicRegion>& regions = lists[p];
            for (int32_t r = regions.Count() - 1; r >= 0; r--) {
                const DynamicRegion& region = regions[r];
                bool inside = region.page >= 0 && region.page < pages.Count();
                if (inside) {
                    const Image::Bitmap& page = pages[region.page];
                    Image::Rect whole = { 0, 0, page.width, page.height };
                    inside = region.rect.IsEmpty() || whole.ContainsRect(region.rect);
                }
                if (inside)
                    continue;
                Log::PrintLevel(Log::LevelError,
                                "ERROR: found out-of-range dynamic light region %d of light %d (page %d/%d, rect %d %d %d %d) => dropping\n",
                                r, l, region.page, pages.Count(), region.rect.x, region.rect.y, region.rect.width,
                                region.rect.height);
                regions.RemoveAt(r);
            }
        }
    }
}

void ClearActorSelection(EdMap& map)
{
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children)
        child->flags &= ~EdMap::kSelectedBit;
}

} // namespace

String LastMapLoadError()
{
    return t_refusal.IsEmpty() ? String::StringFromCStr("the file is damaged") : t_refusal;
}

bool EdMap::Load(Stream* stream, int32_t maxGeometryBytes)
{
    t_refusal = String();
    ProfileScope scope(1, "EdMap::Load");
    DiscardDerivedState();
    RecreateActorContainers(true);
    dynamicLightRecords.Clear();

    uint32_t version, brushCount;
    if (!stream->ReadU32(version) || !stream->ReadU32(brushCount))
        return Refuse("file header cut short");
    if (version > kMapFileVersion) {
        Log::PrintLevel(Log::LevelError, "EdMap::Load => bad map version\n");
        t_refusal = String::Printf("map version %u is newer than this editor reads (%u)", version, kMapFileVersion);
        return false;
    }
    brushes.Clear();
    bool ok = version >= kVersionDeflated ? ReadGeometryBlock(*this, stream, version, brushCount, maxGeometryBytes)
                                          : ReadBrushes(*this, stream, version, brushCount);
    if (!ok)
        return false;
    PurgeDuplicateVertices(*this);
    if (brushes.Count() < 3) {
        if (brushes.Count() == 0)
            brushes.Add(RefPtr<EdBrush>(new EdBrush));
        ResetCsgWorld();
    }
    brushes[0]->pivot = { 0, 0, 0 };

    if (!ReadMaterials(*this, stream))
        return false;
    if (version >= kVersionLightmaps && !ReadLightmaps(*this, stream, version))
        return false;
    if (version >= kVersionLightRegions && !ReadLightRegions(*this, stream, version))
        return false;
    if (version >= kVersionActors) {
        if (!ReadContainer(mapContainer, stream, "*map"))
            return false;
        RestoreQuaternionAngles(*this);
        RelinkBrushActors();
    }
    if (version >= kVersionMeta && !ReadContainer(metaContainer, stream, "*meta"))
        return false;
    if (version >= kVersionNavmesh && !ReadNavmeshSlots(*this, stream))
        return false;
    if (version >= kVersionNavmesh && !ReadCameraBlock(stream))
        return Refuse("view cameras are cut short");

    RepairMaterialIndices(*this);
    RepairZonePortalIndices(world);
    RepairLightRegions(*this);
    if (!FindMapInfo())
        CreateMapInfo();
    ClearActorSelection(*this);
    mapContainer->name = Name::FromCStr("*map");
    metaContainer->name = Name::FromCStr("*meta");

    PurgeNullBrushes();
    PurgeUnusedMaterials();
    ValidateBrushes(true);
    return true;
}
