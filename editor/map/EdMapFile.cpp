// Writing the ".xmap" / ".pfab" file of an editor map, the clean-ups the
// loader runs (null brushes, unused materials) and the rotation form of
// quaternion actors. The reader is in EdMapFileLoad.cpp.
#include "editor/map/EdMapFile.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"
#include "Geom/Quat.h"
#include "Image/PngWrite.h"
#include "Image/RawBlock.h"
#include "editor/edpoly/RecordBytes.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "editor/map/MapRecordIO.h"
#include "engine/classes/EngineClasses.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The deflate container with an Adler-32 trailer, in stored blocks: brushes
// are mostly floats and the block is written often. Level 0 alone would
// still search for matches; stored-only blocks skip the search.
constexpr int32_t kGeometryFormat = 3;
constexpr int32_t kGeometryLevel = 0;
// Lightmap pages are written as PNG without compression and with the Paeth
// filter on every row.
constexpr int32_t kPageLevel = 0;
constexpr int32_t kPageFilter = 4;

bool WriteBytes(Stream* stream, const uint8_t* bytes, int64_t size)
{
    return Image::WriteRawBytes(stream, bytes, size);
}

// Brushes (those the remap keeps), then the compiled world, into one deflate
// stream.
bool WriteGeometry(EdMap& map, const Array<int32_t>& brushRemap, Stream* out)
{
    RefPtr<DeflateStream> deflate(new DeflateStream(out, kGeometryFormat, kGeometryLevel));
    deflate->GetDeflate().SetStoredOnly(true);
    SerializeContext context;
    deflate->serializeContext = &context;
    bool ok = true;
    for (int32_t b = 0; b < map.brushes.Count(); b++)
        if (ok && brushRemap[b] >= 0 && !map.brushes[b]->Save(deflate.Get()))
            ok = false;
    ok = ok && map.world.Save(*deflate);
    deflate->serializeContext = nullptr;
    return deflate->Close() && ok;
}

// The geometry block behind its byte size. A seekable stream takes the block
// directly and gets its size patched in afterwards, so the bytes are written
// once; other streams get it through memory.
bool WriteGeometryBlock(EdMap& map, const Array<int32_t>& brushRemap, Stream* stream)
{
    int64_t sizeAt = (stream->GetFlags() & kStreamSeekable) ? stream->Tell() : -1;
    if (sizeAt < 0) {
        RefPtr<MemoryStream> geometry(new MemoryStream());
        return WriteGeometry(map, brushRemap, geometry.Get()) && stream->WriteU32(uint32_t(geometry->DataSize())) &&
               WriteBytes(stream, geometry->GetData(), geometry->DataSize());
    }
    if (!stream->WriteU32(0) || !WriteGeometry(map, brushRemap, stream))
        return false;
    int64_t end = stream->Tell();
    int64_t size = end - (sizeAt + 4);
    if (end < 0 || size < 0 || size > int64_t(UINT32_MAX))
        return false;
    return stream->Seek(sizeAt, kSeekSet) && stream->WriteU32(uint32_t(size)) && stream->Seek(end, kSeekSet);
}

// Every page of every base as PNG, encoded in parallel, each into its own
// memory stream; the streams are appended in base-major order.
bool WriteLightmapPages(EdMap& map, Stream* stream)
{
    int32_t bases = map.lightmapBaseCount;
    int32_t pages = bases > 0 ? map.lightmapAtlases[0].Count() : 0;
    int32_t jobs = bases * pages;
    Array<RefPtr<MemoryStream>> encoded;
    encoded.Resize(jobs);
    std::atomic<int32_t> failed{ 0 };
    auto encode = [&](int32_t index, int32_t) {
        int32_t base = index / pages, page = index % pages;
        uint32_t start = GetMilliseconds();
        RefPtr<MemoryStream> out(new MemoryStream());
        const Array<Image::Bitmap>& atlas = map.lightmapAtlases[base];
        PngWrite writer(kPageLevel);
        if (page >= atlas.Count() || !writer.Write(out.Get(), atlas[page], kPageFilter)) {
            Log::PrintLevel(Log::LevelError, "Failed to write lightmap %d; %d\n", base, page);
            failed.exchange(1);
            return;
        }
        Log::Printf("Lightmap [%d/%d] saved in %d msec\n", base, page, int32_t(GetMilliseconds() - start));
        encoded[index] = out;
    };
    if (jobs > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(encode), jobs, 1);
    if (!stream->WriteU32(uint32_t(bases)) || !stream->WriteU32(uint32_t(pages)))
        return false;
    if (failed.load())
        return false;
    for (const RefPtr<MemoryStream>& page : encoded)
        if (!WriteBytes(stream, page->GetData(), page->DataSize()))
            return false;
    return true;
}

bool SaveContainer(Core::Package* container, Stream* stream)
{
    return Core::Package::Save(container, stream, true, false);
}

// The views' cameras, after the navigation-mesh slots: a tag, the byte size
// of what follows, the 3D camera's position and angles and the four 2D view
// states. Readers that end after the slots never see it.
constexpr uint32_t kCameraBlockTag = 0x4d414356; // "VCAM"
constexpr int32_t kCameraBlockBytes = 24 + 4 * 16;

bool WriteCameraBlock(const EdMapSettings& settings, Stream* stream)
{
    uint8_t bytes[8 + kCameraBlockBytes];
    RecordPacker out{ bytes };
    out.U32(kCameraBlockTag);
    out.U32(kCameraBlockBytes);
    out.V3(settings.cameraPosition);
    out.V3(settings.cameraAngles);
    for (const EdViewState& view : settings.viewStates) {
        out.V3(view.centre);
        out.F32(view.scale);
    }
    return WriteBytes(stream, bytes, sizeof bytes);
}

} // namespace

bool EdMap::ReadCameraBlock(Stream* stream)
{
    uint8_t head[8];
    // A file that ends after its slots has no cameras: the views keep theirs.
    // One that ends inside the block's head is cut.
    int32_t got = 0;
    stream->Read(head, int32_t(sizeof head), got);
    if (got <= 0)
        return true;
    if (got < int32_t(sizeof head) && !stream->ReadExact(head + got, int32_t(sizeof head) - got))
        return false;
    RecordUnpacker in{ head };
    if (in.U32() != kCameraBlockTag || in.U32() != uint32_t(kCameraBlockBytes))
        return true;
    uint8_t bytes[kCameraBlockBytes];
    if (!stream->ReadExact(bytes, sizeof bytes))
        return false;
    in = RecordUnpacker{ bytes };
    Geom::Vec3 position = in.V3(), angles = in.V3();
    EdViewState views[4];
    for (EdViewState& view : views) {
        view.centre = in.V3();
        view.scale = in.F32();
    }
    // A damaged block must not put a camera at infinity or a view at zero
    // scale.
    bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z) &&
                  std::isfinite(angles.x) && std::isfinite(angles.y) && std::isfinite(angles.z);
    for (const EdViewState& view : views)
        finite = finite && std::isfinite(view.centre.x) && std::isfinite(view.centre.y) &&
                 std::isfinite(view.centre.z) && std::isfinite(view.scale) && view.scale > 0.0f;
    if (!finite)
        return true;
    settings.cameraPosition = position;
    settings.cameraAngles = angles;
    for (int32_t i = 0; i < 4; i++) {
        settings.viewStates[i].centre = views[i].centre;
        settings.viewStates[i].scale = views[i].scale;
    }
    return true;
}

// The loader drops brushes without polygons or actor (past the first three)
// and materials no polygon uses, renumbering what stays. The writer makes the
// same choice, so a saved map reads back as it was written and saves again
// to the same bytes. The renumbering is applied to the live polygons and
// actors only while they are written.
struct EdMap::SaveRemap {
    Array<int32_t> brush;          // old index to written index, -1 dropped
    Array<int32_t> material;       // old index to written index, -1 unused
    Array<int32_t> materialOrder;  // old indices in written order
    int32_t brushCount = 0;
    Array<int32_t> savedLinks;     // per polygon: linkBrush, then materialIndex
    Array<int32_t> savedActorBrush;
};

void EdMap::BeginSaveRemap(SaveRemap& remap)
{
    int32_t count = brushes.Count();
    remap.brush.Resize(count);
    for (int32_t b = 0; b < count; b++) {
        const EdBrush& brush = *brushes[b];
        remap.brush[b] = (b < 3 || brush.polys.Count() > 0 || brush.actor) ? remap.brushCount++ : -1;
    }
    int32_t tableSize = materials.Count();
    remap.material.ResizeFill(tableSize, -1);
    for (int32_t b = 0; b < count; b++) {
        if (remap.brush[b] < 0)
            continue;
        for (const EdPoly& poly : brushes[b]->polys) {
            int32_t index = poly.materialIndex;
            if (index >= 0 && index < tableSize && remap.material[index] < 0) {
                remap.material[index] = remap.materialOrder.Count();
                remap.materialOrder.Add(index);
            }
        }
    }
    // A table whose every entry is used keeps its order, as the loader
    // keeps it.
    if (remap.materialOrder.Count() == tableSize)
        for (int32_t i = 0; i < tableSize; i++) {
            remap.material[i] = i;
            remap.materialOrder[i] = i;
        }
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys) {
            remap.savedLinks.Add(poly.linkBrush);
            remap.savedLinks.Add(poly.materialIndex);
            if (poly.linkBrush >= 0 && poly.linkBrush < count)
                poly.linkBrush = remap.brush[poly.linkBrush];
            if (poly.materialIndex >= 0 && poly.materialIndex < tableSize)
                poly.materialIndex = remap.material[poly.materialIndex];
        }
    for (const RefPtr<EdBrush>& brush : brushes) {
        int32_t index = brush->actor ? MapActors::GetBrushIndex(brush->actor.Get()) : -1;
        remap.savedActorBrush.Add(index);
        if (index >= 0 && index < count)
            MapActors::SetInt(brush->actor.Get(), "mapBrush", remap.brush[index]);
    }
}

void EdMap::EndSaveRemap(const SaveRemap& remap)
{
    int32_t at = 0;
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys) {
            poly.linkBrush = remap.savedLinks[at++];
            poly.materialIndex = remap.savedLinks[at++];
        }
    for (int32_t b = 0; b < brushes.Count(); b++)
        if (brushes[b]->actor && remap.savedActorBrush[b] >= 0)
            MapActors::SetInt(brushes[b]->actor.Get(), "mapBrush", remap.savedActorBrush[b]);
}

bool EdMap::Save(Stream* stream)
{
    SaveRemap remap;
    BeginSaveRemap(remap);
    bool saved = SaveRemapped(stream, remap);
    EndSaveRemap(remap);
    return saved;
}

bool EdMap::SaveRemapped(Stream* stream, SaveRemap& remap)
{
    if (!stream->WriteU32(kMapFileVersion) || !stream->WriteU32(uint32_t(remap.brushCount)))
        return false;
    if (!WriteGeometryBlock(*this, remap.brush, stream))
        return false;

    if (!stream->WriteU32(uint32_t(remap.materialOrder.Count())))
        return false;
    for (int32_t old : remap.materialOrder)
        if (!materials.KeyAt(old).Write(stream))
            return false;

    if (!WriteLightmapPages(*this, stream))
        return false;

    if (!stream->WriteU32(uint32_t(dynamicLightRecords.Count())))
        return false;
    for (const LightmapLight& light : dynamicLightRecords)
        if (!light.WriteRegions(*stream))
            return false;

    Array<EdSavedAngles> saved;
    ConvertActorAnglesForExport(saved);
    bool mapSaved = SaveContainer(mapContainer.Get(), stream);
    RestoreActorAngles(saved);
    if (!mapSaved || !SaveContainer(metaContainer.Get(), stream))
        return false;

    for (const EdNavMesh& slot : navmeshSlots)
        if (!slot.Save(*stream))
            return false;
    return WriteCameraBlock(settings, stream);
}

// At run time these actors keep their rotation as a quaternion, and the
// file stores it in that form.
static bool HasQuaternionAngles(const Core::Object* object)
{
    if (!MapActors::IsActor(object))
        return false;
    const Engine::Actor* actor = static_cast<const Engine::Actor*>(object);
    return (object->flags & Engine::Actor::kFlagQuaternionAngles) != 0 && actor->HasKind(Engine::Actor::kKindActor);
}

void EdMap::ConvertActorAnglesForExport(Array<EdSavedAngles>& saved)
{
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!HasQuaternionAngles(actor))
            continue;
        Geom::Vec3 angles = MapActors::GetVec3(actor, "angles");
        saved.Add(EdSavedAngles{ actor, angles });
        Geom::Quat q = Geom::Quat::FromMat3(Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z));
        q.Normalize();
        if (q.w < 0)
            q = { -q.x, -q.y, -q.z, -q.w };
        MapActors::SetVec3(actor, "angles", { q.x, q.y, q.z });
    }
}

void EdMap::RestoreActorAngles(const Array<EdSavedAngles>& saved)
{
    for (const EdSavedAngles& entry : saved)
        MapActors::SetVec3(entry.actor.Get(), "angles", entry.angles);
}

void EdMap::PurgeNullBrushes()
{
    int32_t oldCount = brushes.Count();
    Array<int32_t> remap;
    remap.Resize(oldCount);
    int32_t kept = 0;
    for (int32_t b = 0; b < oldCount; b++) {
        const EdBrush& brush = *brushes[b];
        bool keep = b < 3 || brush.polys.Count() > 0 || brush.actor;
        remap[b] = keep ? kept++ : -1;
    }
    if (kept == oldCount)
        return;
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys)
            if (poly.linkBrush >= 0 && poly.linkBrush < oldCount)
                poly.linkBrush = remap[poly.linkBrush];
    for (const RefPtr<EdBrush>& brush : brushes) {
        if (!brush->actor)
            continue;
        int32_t index = MapActors::GetBrushIndex(brush->actor.Get());
        if (index >= 0 && index < oldCount)
            MapActors::SetInt(brush->actor.Get(), "mapBrush", remap[index]);
    }
    for (int32_t b = oldCount - 1; b >= 0; b--)
        if (remap[b] < 0)
            brushes.RemoveAt(b);
    Log::Printf("%d null brushes purged\n", oldCount - kept);
}

void EdMap::PurgeUnusedMaterials()
{
    int32_t tableSize = materials.Count();
    Array<int32_t> firstUse;   // old indices in order of first use
    Array<int32_t> remap;      // old index to new index, -1 unused
    remap.ResizeFill(tableSize, -1);
    for (const RefPtr<EdBrush>& brush : brushes)
        for (const EdPoly& poly : brush->polys) {
            int32_t index = poly.materialIndex;
            if (index >= 0 && index < tableSize && remap[index] < 0) {
                remap[index] = firstUse.Count();
                firstUse.Add(index);
            }
        }
    Log::Printf("%d brush materials used (out of %d)\n", firstUse.Count(), tableSize);
    if (firstUse.Count() == tableSize)
        return;
    for (int32_t i = 0; i < tableSize; i++)
        if (remap[i] < 0)
            Log::Printf("unused brush material: %s\n", materials.KeyAt(i).CStr());
    HashMap<String, EdMaterialEntry> used;
    for (int32_t old : firstUse) {
        int32_t index = used.FindOrAdd(materials.KeyAt(old));
        used.ValueAt(index) = materials.ValueAt(old);
    }
    materials = std::move(used);
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys)
            if (poly.materialIndex >= 0 && poly.materialIndex < tableSize)
                poly.materialIndex = remap[poly.materialIndex];
    Log::Printf("purged %d unused brush materials\n", tableSize - firstUse.Count());
}

// The system's text for an error number; a writer that failed without
// one (a page that does not encode) still gets a reason.
static String SaveErrorText(int32_t error)
{
    return String::StringFromCStr(error != 0 ? strerror(error) : "the data could not be written");
}

MapSaveResult SaveMapSafely(const String& path, const Delegate<bool(Stream*)>& write, String* reason)
{
    File::RemoveSafeSaveLeftovers(path);
    RefPtr<File> file(new File());
    errno = 0;
    if (!file->CreateSafe(path, kShareRead)) {
        if (reason)
            *reason = SaveErrorText(errno);
        return MapSaveResult::kCreateFailed;
    }
    // The map writes many small records: they reach the file in blocks.
    RefPtr<BufferedStream> stream(new BufferedStream(file.Get(), 8192));
    errno = 0;
    bool ok = write(stream.Get()) && stream->Flush();
    int32_t error = errno;
    stream = nullptr;
    if (ok) {
        errno = 0;
        ok = file->Close();
        error = errno;
    } else {
        file->Discard();
    }
    if (ok)
        return MapSaveResult::kSaved;
    if (reason)
        *reason = SaveErrorText(error);
    return MapSaveResult::kWriteFailed;
}

MapSaveResult SaveMapBytes(const uint8_t* bytes, int32_t size, const String& path, String* reason)
{
    return SaveMapSafely(path,
                         Delegate<bool(Stream*)>::FromLambda(
                             [bytes, size](Stream* stream) { return WriteBytes(stream, bytes, size); }),
                         reason);
}

bool SaveMapFile(EdMap& map, const String& path)
{
    const MapSaveResult result =
        SaveMapSafely(path, Delegate<bool(Stream*)>::FromLambda([&map](Stream* stream) { return map.Save(stream); }));
    if (result != MapSaveResult::kSaved)
        Log::PrintLevel(Log::LevelError, "EdMap::Save failed\n");
    return result == MapSaveResult::kSaved;
}
