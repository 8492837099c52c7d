// The open map into a compiled map file: optionally on a copy whose final
// polygons are merged, every brush compiled in order into one MapFile (the
// polygon brush and the CSG world together as model 0), the BSP world with
// it, the summary logged and the file saved at the requested compression.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "editor/map/MapActors.h"
#include "engine/map/MapFile.h"
#include "engine/map/MapInfo.h"

namespace {

// Drives a compiled map export from the open map to the saved stream. ExportCompiledMap converts
// the actor angles, runs WriteCompiledMap either on the map itself or, when the map info asks for
// it, on a CopyForExport copy that MergeFinalPolys has reduced, and finally restores the angles.
// WriteCompiledMap joins brushes 0 and 1 in a scratch brush, compiles each slot, adds lightmaps,
// light cells and navigation meshes, then logs and saves. The copy shares its actor containers
// with the live map, so changes to actors reach both, while polygon merging stays in the copy.
void CopyBrush(const EdBrush& source, EdBrush& target)
{
    target.bounds = source.bounds;
    target.uniformValue = source.uniformValue;
    target.extraVector = source.extraVector;
    target.pivot = source.pivot;
    target.polys = source.polys;
    target.records = source.records;
    target.flags = source.flags;
    target.actor = source.actor;
    target.spare = source.spare;
}

// A copy of the map for the final merge: brushes, world, materials, baked
// lighting and navigation meshes; the actor containers are shared.
RefPtr<EdMap> CopyForExport(const EdMap& map)
{
    RefPtr<EdMap> copy(new EdMap(map.materialCache, map.modelCache));
    // Emptied first so that slot numbers in the copy match the source, whatever the constructor
    // put there; missing brushes are added as null for the same reason, since actors refer to
    // brushes by index.
    copy->brushes.Clear();
    for (const RefPtr<EdBrush>& brush : map.brushes) {
        if (!brush) {
            copy->brushes.Add(RefPtr<EdBrush>());
            continue;
        }
        RefPtr<EdBrush> duplicate(new EdBrush);
        CopyBrush(*brush, *duplicate);
        copy->brushes.Add(duplicate);
    }
    copy->mapContainer = map.mapContainer;
    copy->metaContainer = map.metaContainer;
    copy->world.CopyFrom(map.world);
    copy->materials = map.materials;
    copy->lightmapBaseCount = map.lightmapBaseCount;
    for (int32_t b = 0; b < EdMap::kMaxLightmapBases; b++)
        copy->lightmapAtlases[b] = map.lightmapAtlases[b];
    copy->filePath = map.filePath;
    copy->dynamicLightRecords = map.dynamicLightRecords;
    for (int32_t s = 0; s < 16; s++) {
        MemoryStream stream;
        // The mesh is copied by saving and reloading it, so the stream has to be rewound before
        // the read. If saving or rewinding fails, the copy's slot stays as it was constructed.
        if (map.navmeshSlots[s].Save(stream) && stream.Seek(0, 0))
            copy->navmeshSlots[s].Load(stream);
    }
    return copy;
}

// Welds, repairs T-junctions and merges the polygons of every brush but the
// polygon brush that had CSG links, until a pass merges nothing; emptied
// polygons are then removed.
void MergeFinalPolys(EdMap& copy)
{
    copy.BeginUndoGroup(String::StringFromCStr("Merge final polys"));
    for (int32_t i = 1; i < copy.brushes.Count(); i++) {
        if (!copy.brushes[i])
            continue;
        Array<EdPoly>& polys = copy.brushes[i]->polys;
        bool linked = false;
        for (EdPoly& poly : polys) {
            linked = linked || poly.linkBrush >= 0;
            poly.linkBrush = -1;
            poly.linkPoly = -1;
        }
        int32_t total = 0, passes = 0;
        // A brush without links skips the loop. Otherwise the last pass is one that merged
        // nothing: passes merging 12, 3 and 0 polygons give total 15 and passes 3.
        for (bool again = linked; again;) {
            copy.WeldBrushVertices(i);
            copy.FixBrushTVertices(i);
            // Built anew for each pass because merging leaves emptied polygons in place, and those
            // must not be offered again.
            HashSet<PolyKey> set;
            for (int32_t j = 0; j < copy.brushes[i]->polys.Count(); j++)
                if (copy.brushes[i]->polys[j].verts.Count() > 0)
                    set.Insert(PolyKey{i, j});
            int32_t merged = copy.MergePolys(&set, true);
            total += merged;
            passes++;
            again = merged > 0;
        }
        Array<EdPoly>& after = copy.brushes[i]->polys;
        // Moves the surviving polygons forward in their order: vertex counts 4, 0, 3 become 4, 3,
        // 0 with kept at 2, and the resize drops the tail. Brushes that were not merged are
        // compacted as well.
        int32_t kept = 0;
        for (int32_t j = 0; j < after.Count(); j++) {
            if (after[j].verts.Count() == 0)
                continue;
            if (kept != j)
                EdPoly::Swap(after[kept], after[j]);
            kept++;
        }
        after.Resize(kept);
        if (i == 1)
            Log::Printf("%d final polys merged in %d iterations", total, passes);
    }
    copy.EndUndoGroup();
}

// The format must hold exactly one %d. Division truncates, so 1535 bytes print as 1 kB.
void LogKilobytes(const char* format, uint64_t bytes)
{
    Log::Printf(format, int(bytes / 1024));
}

// Trims the array's spare capacity as a side effect, which is why the summary takes the file as
// non-const. The size counts the elements, not memory they own.
template<class T>
uint64_t Bytes(Array<T>& array)
{
    array.ShrinkToFit();
    return uint64_t(array.Count()) * sizeof(T);
}

void LogSummary(Engine::MapFile& file)
{
    Log::Printf("--------------------");
    Log::Printf("cmap export summary:");
    Log::Printf("--------------------");
    Log::Printf("%d vertices", file.vertices.Count());
    Log::Printf("%d normals", file.normals.Count());
    Log::Printf("%d tangents", file.tangents.Count());
    Log::Printf("%d packed vertices", file.packedVertices.Count());
    Log::Printf("%d tris", file.triangles.Count());
    Log::Printf("%d polys", file.polys.Count());
    Log::Printf("%d vertex buffers", file.vertexBufferSizes.Count());
    Log::Printf("%d lightmaps (*two textures)", file.lightmapPages.Count());
    Log::Printf("--------------------");
    Log::Printf("memory:");
    Log::Printf("--------------------");

    uint64_t nodes = 0, leafs = 0, elements = 0;
    for (Engine::MapBrush& model : file.mapBrushes) {
        // Each model must have its render tree by now, including those compiled from an empty
        // brush.
        const Engine::MapKdTree& tree = *model.renderTree;
        nodes += uint64_t(tree.nodes.Count()) * sizeof(tree.nodes[0]);
        leafs += uint64_t(tree.leafs.Count()) * sizeof(tree.leafs[0]);
        elements += uint64_t(tree.elements.Count()) * sizeof(tree.elements[0]) +
                    uint64_t(tree.leafElements.Count()) * sizeof(int32_t);
    }
    file.mapBrushes.ShrinkToFit();
    file.secondaryUvIndices.ShrinkToFit();
    file.vertexBufferSizes.ShrinkToFit();
    LogKilobytes("vertices: %d kB", Bytes(file.vertices));
    LogKilobytes("normals: %d kB", Bytes(file.normals));
    LogKilobytes("tangents: %d kB", Bytes(file.tangents));
    LogKilobytes("uvs: %d kB", Bytes(file.uvs));
    LogKilobytes("planes: %d kB", Bytes(file.planes));
    LogKilobytes("packed vertices: %d kB", Bytes(file.packedVertices));
    LogKilobytes("indices: %d kB", Bytes(file.indices));
    LogKilobytes("PVS ranges: %d kB", Bytes(file.pvsData));
    LogKilobytes("triangles: %d kB", Bytes(file.triangles));
    LogKilobytes("polys: %d kB", Bytes(file.polys));
    LogKilobytes("bsp nodes: %d kB", Bytes(file.bspNodes));
    LogKilobytes("portals: %d kB", Bytes(file.portals));
    LogKilobytes("visPortals: %d kB", Bytes(file.visPortals));
    LogKilobytes("leafs: %d kB", Bytes(file.leafs));
    LogKilobytes("zonePortals: %d kB", Bytes(file.zonePortals));
    LogKilobytes("zones: %d kB", Bytes(file.zones));
    LogKilobytes("lightmap info: %d kB", Bytes(file.lightmapPages));
    LogKilobytes("Kd-tree nodes: %d kB", nodes);
    LogKilobytes("Kd-tree leafs: %d kB", leafs);
    LogKilobytes("Kd-tree elems: %d kB", elements);
    LogKilobytes("lightmap data: %d kB", Bytes(file.lightmapBytes));
    LogKilobytes("lightmap data uncompressed: %d kB", file.lightmapBytesUncompressed);
}

} // namespace

bool EdMap::ExportCompiledMap(Stream* stream, uint8_t level)
{
    Array<EdSavedAngles> saved;
    ConvertActorAnglesForExport(saved);
    bool result;
    Core::Object* info = FindMapInfo();
    if (info && MapActors::GetInt(info, "mergeFinalCsgPolys", 0) != 0) {
        Timer timer;
        timer.Start();
        RefPtr<EdMap> copy = CopyForExport(*this);
        MergeFinalPolys(*copy);
        // The copy's leafs still list the polygons before the merge; they
        // must name the merged ones the compile will see.
        copy->RefillBspLeafs();
        Log::Printf("merge took %d msec", int(timer.Stop()));
        result = copy->WriteCompiledMap(stream, level);
    } else {
        result = WriteCompiledMap(stream, level);
    }
    // Has to wait until the write is over, because the file is given the live actor containers. It
    // also runs when writing failed, so the angles come back on either path.
    RestoreActorAngles(saved);
    return result;
}

bool EdMap::WriteCompiledMap(Stream* stream, uint8_t level)
{
    Timer timer;
    timer.Start();
    // Slots 0 and 1 are dereferenced below; without them the export fails before anything is
    // written to the stream.
    if (brushes.Count() < 2 || !brushes[0] || !brushes[1])
        return false;
    // The compiled vertices carry the smoothed normals and tangents.
    RebuildVertexNormals();
    OwnPtr<Engine::MapFile> file(new Engine::MapFile);

    // CSG world groups move past the polygon brush's largest group.
    const EdBrush& polyBrush = *brushes[0];
    const EdBrush& csgWorld = *brushes[1];
    int32_t groupShift = 0;
    for (const EdPoly& poly : polyBrush.polys)
        groupShift = std::max(groupShift, poly.groupId + 1);

    RefPtr<EdBrush> world(new EdBrush);
    CopyBrush(polyBrush, *world);
    // The polygon brush's polygons go first and keep their indices; CSG polygon k lands at
    // polyBrush.polys.Count() + k. The flag and group edits below are made on these copies, so
    // brushes 0 and 1 keep their own values.
    world->polys.Clear();
    world->polys.Reserve(polyBrush.polys.Count() + csgWorld.polys.Count());
    for (const EdPoly& poly : polyBrush.polys) {
        int32_t at = world->polys.Add(poly);
        world->polys[at].flags &= ~EdPoly::Flag49;
    }
    for (const EdPoly& poly : csgWorld.polys) {
        EdPoly& added = world->polys[world->polys.Add(poly)];
        // Negative ids are left alone. If the polygon brush's largest group is 6 the shift is 7:
        // CSG group 0 becomes 7, but a shifted -1 would become 6 and join a polygon brush group.
        if (added.groupId >= 0)
            added.groupId += groupShift;
        if (added.flags & EdPoly::Flag49)
            added.flags |= EdPoly::Invisible | EdPoly::NoCollision | EdPoly::NavmeshSkip;
    }

    Array<uint64_t> savedFlags;
    // Slot j is compiled as model j, so the order and the gaps must be kept. The CSG world is
    // compiled again in slot 1, although its polygons are already in model 0.
    for (int32_t j = 0; j < brushes.Count(); j++) {
        EdBrush* brush = j == 0 ? world.Get() : brushes[j].Get();
        if (!brush) {
            // A missing brush still takes its model slot, empty.
            EdBrush empty;
            CompileBrush(j, *file, &empty);
            continue;
        }
        // The flags are put back after the compile, so changes it makes to a live brush's polygon
        // flags do not stay in the map.
        savedFlags.Clear();
        for (const EdPoly& poly : brush->polys)
            savedFlags.Add(poly.flags);
        CompileBrush(j, *file, j == 0 ? world.Get() : nullptr);
        for (int32_t i = 0; i < brush->polys.Count() && i < savedFlags.Count(); i++)
            brush->polys[i].flags = savedFlags[i];
    }
    // Nothing below reads the scratch polygons, so their memory is released before the lightmap
    // bytes are added.
    world->polys.Clear();
    world->polys.ShrinkToFit();

    ExportLightmapPages(*file);
    ExportDynamicLightCells(*file);
    ExportNavMeshLinks(*file);
    file->FinishVertexBatches();
    file->mapPackage = mapContainer;
    file->metaPackage = metaContainer;

    Log::Printf("took %d msec", int(timer.Stop()));
    LogSummary(*file);
    Log::Printf("saving with compression level %d (0=off)", int(level));
    if (level != 0)
        file->flags |= Engine::kMapFileChunkedLightmaps;
    bool result = file->Save(stream, level);
    // The actor was taken over from the polygon brush through CopyBrush; the link is cut before
    // the scratch brush is released.
    world->actor = nullptr;
    return result;
}
