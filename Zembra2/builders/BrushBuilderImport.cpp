// The import of a Quake-family .map file into the map of the running Build:
// the reader's entities become a separate map (CSG brushes with their brush
// actors, patches in the world brush, player starts, lights and placeholder
// actors), which is pasted into the open map as one undo step "Paste"; the
// open map's CSG world then becomes hollow with the outside removed and is
// rebuilt. Nothing of the open map changes before the paste, so every
// failure leaves it as it was. Positions are used as the reader scaled them.
// Before building, the import's memory is estimated from its faces and
// brushes and checked against what the system has available.
//
// The import runs inside the plug-in's Build on the main thread and is done
// when the native returns. While it runs it reports each stage to the host's
// importProgress, whose receiver (the editor) keeps the window drawn and may
// call the import off: the reading and the CSG world then run on a job
// thread while the main thread goes on reporting, and the open map is busy
// (not drawn) while its world is rebuilt. Called off before the paste, the
// import has changed nothing; after it, the paste is undone and the world's
// old polygons (set aside, not copied), the undo history, the selection, the
// map information's CSG world mode, the material table and the actor names'
// numbering are put back.
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Memory/SystemMemory.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Import/QMapReader.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/DummyActor.h"
#include "engine/classes/EngineClasses.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// Content bits of a brush (the OR of its faces').
constexpr int32_t kPlainContents = 0x10000001;  // the only bits a plain brush may have
constexpr int32_t kAlwaysImported = 0x28000038; // any of these imports the brush anyway
constexpr int32_t kNonsolidContents = 0x20000038;
constexpr int32_t kDetailContents = 0x8000000;

constexpr int32_t kCsgAdd = 2;
constexpr int32_t kCsgAddSemisolid = 3;
constexpr int32_t kCsgAddNonsolid = 4;
constexpr int32_t kHollowRemoveOutside = 2;
// Editor flag of actors the outside removal must not flood from.
constexpr uint32_t kEditorNoFlood = 0x4;

constexpr float kPlaneTolerance = 1.0f / 1152.0f;

bool IsImportable(const QMapBrush& brush)
{
    if (brush.faces.Count() == 0)
        return false;
    return (brush.contents & ~kPlainContents) == 0 || (brush.contents & kAlwaysImported) != 0;
}

int32_t CsgTypeOf(int32_t contents)
{
    if (contents & kNonsolidContents)
        return kCsgAddNonsolid;
    if (contents & kDetailContents)
        return kCsgAddSemisolid;
    return kCsgAdd;
}

// One editor vertex per map vertex, with its position and texture
// coordinates.
void AppendVertices(const Array<QMapVertex>& points, EdPoly& poly)
{
    for (const QMapVertex& point : points) {
        EdPolyVertex vertex;
        vertex.Clear();
        vertex.pos = point.position;
        vertex.uv = point.texCoord;
        poly.verts.Add(vertex);
    }
}

bool IsClass(const String& classname, const char* a, const char* b)
{
    return strcmp(classname.CStr(), a) == 0 || strcmp(classname.CStr(), b) == 0;
}

Core::Object* AddLightActor(EdMap& map, const QMapEntity& entity, float scale)
{
    float intensity = 1.0f;
    bool found = entity.GetFloat("intensity", intensity) || entity.GetFloat("light", intensity);
    if (found)
        intensity /= scale;
    Geom::Vec3 color = { 1, 1, 1 };
    entity.GetVec3("color", color);
    entity.GetVec3("_color", color);
    Core::Object* object = map.AddActor(Name::FromCStr(Engine::Light::kClassName), entity.origin, true);
    if (object && object->IsA(Engine::Light::StaticClass())) {
        auto* light = static_cast<Engine::Light*>(object);
        light->lightIntensity = intensity;
        light->lightColor = { LightColorByte(color.x), LightColorByte(color.y), LightColorByte(color.z), 255 };
        // The light reaches as far as it still changes a baked texel; the
        // radius only cuts off, as the falloff stays inverse-square.
        light->lightRadius = InverseSquareLightReach(*light);
    }
    return object;
}

void AddEntityActors(EdMap& map, const QMapReader& reader)
{
    for (const QMapEntity& entity : reader.entities) {
        if (!entity.hasOrigin)
            continue;
        String classname;
        entity.GetString("classname", classname);
        float angle = 0;
        entity.GetFloat("angle", angle);
        Core::Object* actor = nullptr;
        if (IsClass(classname, "PlayerStart", "info_player_start")) {
            actor = map.AddActor(Name::FromCStr(Engine::PlayerStart::kClassName), entity.origin, true);
            if (MapActors::IsActor(actor)) {
                Geom::Vec3 angles = MapActors::GetVec3(actor, "angles");
                angles.x = angle;
                MapActors::SetVec3(actor, "angles", angles);
            }
        } else if (IsClass(classname, "Light", "light")) {
            actor = AddLightActor(map, entity, reader.scale);
        }
        if (!MapActors::IsActor(actor))
            actor = map.AddActor(Name::FromCStr(DummyActor::kClassName), entity.origin, true);
        if (!MapActors::IsActor(actor))
            continue;
        if (entity.noFlood)
            MapActors::SetEditorFlags(actor, MapActors::GetEditorFlags(actor) | kEditorNoFlood);
    }
}

// The world's brushes, then those of groups, then those of detail entities
// marked as detail; other brush entities are left out.
Array<QMapBrush> CollectBrushes(const QMapReader& reader)
{
    Array<QMapBrush> brushes;
    for (const QMapBrush& brush : reader.entities[reader.worldspawnIndex].brushes)
        brushes.Add(brush);
    for (const QMapEntity& entity : reader.entities) {
        String classname;
        if (!entity.GetString("classname", classname))
            continue;
        bool group = IsClass(classname, "func_group", "Group");
        bool detail = IsClass(classname, "func_detail", "func_wall");
        if (!group && !detail)
            continue;
        for (const QMapBrush& brush : entity.brushes) {
            brushes.Add(brush);
            if (detail)
                brushes[brushes.Count() - 1].contents |= kDetailContents;
        }
    }
    return brushes;
}

void AddPatches(EdMap& map, const QMapBrush& brush, Array<EdPoly>& patches)
{
    for (const QMapFace& face : brush.patches) {
        EdPoly poly;
        AppendVertices(face.polygon, poly);
        poly.materialIndex = map.FindOrAddMaterial(face.material);
        poly.patchWidth = face.patchHeight;
        // A patch of a tool material (caulk, clip) is never drawn.
        if (face.surfaceFlags & QMapFace::kSurfaceCaulk)
            poly.flags |= EdPoly::Invisible;
        if (poly.IsPatch())
            poly.BuildPatchTessellation();
        poly.FitPlane(kPlaneTolerance);
        poly.UpdateBounds();
        patches.Add(poly);
    }
}

void AddCsgBrush(EdMap& map, const QMapBrush& source)
{
    RefPtr<EdBrush> brush(new EdBrush);
    int32_t index = map.brushes.Count();
    map.brushes.Add(brush);
    for (const QMapFace& face : source.faces) {
        if (face.polygon.Count() == 0)
            continue;
        EdPoly poly;
        poly.flags = face.surfaceFlags | EdPoly::UvMatrix;
        AppendVertices(face.polygon, poly);
        poly.texOrigin = face.textureOrigin;
        poly.texU = face.sAxis;
        poly.texV = face.tAxis;
        poly.materialIndex = map.FindOrAddMaterial(face.material);
        poly.FitPlane(kPlaneTolerance);
        poly.UpdateBounds();
        poly.UpdateTexCoords();
        brush->polys.Add(poly);
        brush->bounds.Add(poly.bounds);
    }

    Name brushClass = Name::FromCStr(Engine::Brush::kClassName);
    ObjectPtr<Core::Object> actor(ClassRegistry::CreateObject(brushClass));
    int32_t csgType = CsgTypeOf(source.contents);
    brush->SetCsgOperation(csgType);
    if (actor) {
        actor->name = map.mapContainer->MakeUniqueName(brushClass);
        MapActors::SetInt(actor.Get(), "mapBrush", index);
        MapActors::SetInt(actor.Get(), "csgType", csgType);
        map.mapContainer->AddChild(actor.Get());
        brush->actor = actor;
    }
    brush->UpdateBounds();
    brush->UpdateBoundsIfDirty();
}

// What an imported brush costs at the import's peak: its polygons in the
// separate map, in the open map and in the CSG world's fragments, its brush
// actor and undo steps. Measured as peak resident growth: real maps took
// 23-25 kB a brush (about 4 kB a face of the file), which these figures
// overstate by 30-40 %; boxes that all cut their neighbours took 37 kB a
// box, which they understate by about 10 %.
constexpr uint64_t kImportBytesPerFace = 4096;
constexpr uint64_t kImportBytesPerBrush = 8192;

// False, with the reason logged, when the import would not fit in memory.
bool ImportFits(const Array<QMapBrush>& brushes, uint64_t limit)
{
    uint64_t faces = 0;
    for (const QMapBrush& brush : brushes)
        faces += uint64_t(brush.faces.Count()) + uint64_t(brush.patches.Count());
    uint64_t needed = faces * kImportBytesPerFace + uint64_t(brushes.Count()) * kImportBytesPerBrush;
    uint64_t available = limit > 0 ? limit : uint64_t(Memory::AvailableSystemBytes());
    if (available == 0 || needed <= available)
        return true;
    Log::Printf("not imported: %d brushes need about %llu MB, %llu MB are available", brushes.Count(),
                (unsigned long long)(needed >> 20), (unsigned long long)(available >> 20));
    return false;
}

// The open map's map information turns its CSG world hollow with the outside
// removed, through the class's own property so the value is checked.
void SetHollowRemoveOutside(EdMap& map)
{
    Core::Object* info = map.FindMapInfo();
    PropertyInfo* property =
        info ? info->GetClass()->FindProperty(Name::FromCStr("csgWorldInit"), true) : nullptr;
    static const char kValue[] = "CSG_WORLD_HOLLOW_REMOVE_OUTSIDE";
    if (!property || !PropertyInfo::SetValueFromText(property, info, kValue, int32_t(sizeof kValue - 1)))
        Log::Printf("warning: the map has no map information to set its CSG world to %s", kValue);
}

using ProgressReceiver = Delegate<bool(float done, float total, String caption)>;

// The import's reports to the host's receiver. The receiver is told of
// every stage and asked again while a job runs, also after it called the
// import off, so that the window stays drawn until the import has ended;
// the final report (-1, -1, "") goes out when the import returns for any
// reason after it reported anything.
class ImportReports {
public:
    explicit ImportReports(const ProgressReceiver& to) : receiver(to) {}
    ~ImportReports()
    {
        if (reported)
            receiver.Invoke(-1.0f, -1.0f, String());
    }
    ImportReports(const ImportReports&) = delete;
    ImportReports& operator=(const ImportReports&) = delete;

    bool IsListened() const { return receiver.IsBound(); }
    // False once the receiver has called the import off.
    bool Report(float done, float total, const String& caption)
    {
        if (receiver.IsBound()) {
            reported = true;
            if (!receiver.Invoke(done, total, caption))
                cancelled = true;
        }
        return !cancelled;
    }
    bool Cancelled() const { return cancelled; }

private:
    ProgressReceiver receiver;
    bool reported = false;
    bool cancelled = false;
};

// How often the main thread reports while a job of the import runs. [ms]
constexpr int32_t kReportIntervalMs = 15;

// Runs work on a job thread while the calling thread reports the stage's
// percentage (which work updates) to the receiver, until work has ended;
// then true unless the receiver called the import off. cancel, when given,
// follows the receiver's answer, so that work can stop early. Without a
// receiver, or with a single worker, work runs on the calling thread.
bool RunReported(ImportReports& reports, const String& caption, const std::atomic<float>& percent,
                 std::atomic<bool>* cancel, const Delegate<void()>& work)
{
    JobSystem* jobs = GetJobSystem();
    if (!reports.IsListened() || jobs->GetNumWorkers() < 2) {
        work.Invoke();
        return !reports.Cancelled();
    }
    RefPtr<Job> job(Job::Allocate());
    job->work = Delegate<void(Job*)>::FromLambda([work](Job*) { work.Invoke(); });
    jobs->Add(job.Get(), JobWorkerOnly);
    while (!job->IsDone()) {
        bool goOn = reports.Report(percent.load(std::memory_order_relaxed), 100.0f, caption);
        if (cancel && !goOn)
            cancel->store(true, std::memory_order_relaxed);
        Thread::Sleep(kReportIntervalMs);
    }
    return !reports.Cancelled();
}

void LogCancelled(const String& path)
{
    Log::Printf("import of %s cancelled: the map is as it was", path.CStr());
}

String Caption(const char* format, int64_t a, int64_t b)
{
    char text[160];
    snprintf(text, sizeof text, format, (long long)a, (long long)b);
    return String::StringFromCStr(text);
}

// What the open map was before the paste that a called-off import puts
// back: its undo history (set aside whole, the map's own history meanwhile
// empty), its polygon selection, its map information's CSG world mode, and
// two things undoing the paste does not wind back but the map file shows:
// the actor container's name numbering and the material table (the paste
// appends the import's materials, and the file keeps the table's order
// only while every entry is used).
struct MapBeforePaste {
    RingQueue<UndoGroup*> groups;
    int32_t position = 0;
    int32_t savePoint = 0;
    bool savePointReachable = true;
    HashSet<PolyKey> selection;
    int32_t csgWorldInit = 0;
    Array<NumberingRecord> numbering;
    HashMap<Name, int32_t> numberingBases;
    int32_t materialCount = 0;
};

void DeleteGroups(RingQueue<UndoGroup*>& groups)
{
    while (!groups.IsEmpty()) {
        delete groups.Front();
        groups.Pop();
    }
}

// Moves the map's undo steps and save point into before; the history is
// left as a fresh one's.
void SetHistoryAside(EdMap& map, MapBeforePaste& before)
{
    UndoState* state = map.GetState();
    state->lock.Lock();
    before.groups.Swap(state->groups);
    before.position = state->position;
    before.savePoint = state->savePoint;
    before.savePointReachable = state->savePointReachable;
    state->position = 0;
    state->savePoint = 0;
    state->savePointReachable = true;
    state->lock.Unlock();
}

// Drops the steps recorded since SetHistoryAside and puts those of before
// back; the history's listener then hears of the position as after an undo.
void PutHistoryBack(EdMap& map, MapBeforePaste& before)
{
    UndoState* state = map.GetState();
    state->lock.Lock();
    state->groups.Swap(before.groups);
    state->position = before.position;
    state->savePoint = before.savePoint;
    state->savePointReachable = before.savePointReachable;
    Delegate<void(int32_t)> listener = state->changeListener;
    int32_t position = state->position;
    state->lock.Unlock();
    DeleteGroups(before.groups);
    listener.Invoke(position);
}

// Undoes the paste (the only step of the history since the map's own was
// set aside) and puts back what the paste and the world build changed.
void UndoPaste(EdMap& map, MapBeforePaste& before, Array<EdPoly>& oldWorld, Array<Geom::Vec3>& oldLeakPath)
{
    if (map.brushes.Count() > 1) {
        map.Brush(1).polys = static_cast<Array<EdPoly>&&>(oldWorld);
        map.Brush(1).UpdateBounds();
        map.Brush(1).UpdateBoundsIfDirty();
    }
    map.leakPath = static_cast<Array<Geom::Vec3>&&>(oldLeakPath);
    map.Undo();
    PutHistoryBack(map, before);
    if (Core::Object* info = map.FindMapInfo())
        MapActors::SetInt(info, "csgWorldInit", before.csgWorldInit);
    // Entries go from the end, so that no entry before them moves.
    while (map.materials.Count() > before.materialCount)
        map.materials.RemoveAt(map.materials.Count() - 1);
    map.mapContainer->numbering = before.numbering;
    map.mapContainer->baseMap = before.numberingBases;
    map.selection = before.selection;
    map.UpdateSelectionBounds();
    map.NotifySelectionChanged();
}

// The separate map of the import: the entities' actors, then each brush's
// patches and CSG brush; false when the receiver called the import off.
bool BuildImportedMap(EdMap& imported, const QMapReader& reader, const Array<QMapBrush>& brushes,
                      ImportReports& reports)
{
    if (Core::Object* info = imported.FindMapInfo()) {
        MapActors::SetInt(info, "csgWorldInit", kHollowRemoveOutside);
        AddEntityActors(imported, reader);
    }
    Array<EdPoly> patches;
    for (int32_t i = 0; i < brushes.Count(); i++) {
        if (!reports.Report(float(i), float(brushes.Count()), Caption("Brushes %lld of %lld", i + 1, brushes.Count())))
            return false;
        AddPatches(imported, brushes[i], patches);
        if (IsImportable(brushes[i]))
            AddCsgBrush(imported, brushes[i]);
    }
    if (!reports.Report(float(brushes.Count()), float(brushes.Count()),
                        Caption("Brushes %lld of %lld", brushes.Count(), brushes.Count())))
        return false;
    imported.Brush(0).polys = static_cast<Array<EdPoly>&&>(patches);
    imported.ValidateBrushes(false);
    return true;
}

// The CSG world of the open map rebuilt with the import in it, the map busy
// meanwhile; false, with the map's world put back, when the receiver called
// the import off.
bool RebuildWorld(EdMap& map, ImportReports& reports, Array<EdPoly>& oldWorld)
{
    std::atomic<float> percent(0.0f);
    std::atomic<bool> cancel(false);
    ProgressCallback mapProgress = map.lightmapProgress;
    map.lightmapProgress = ProgressCallback::FromLambda([&percent](float done, float, String) {
        if (done >= 0.0f)
            percent.store(done, std::memory_order_relaxed);
    });
    // Only an import that can be called off keeps the old world aside.
    if (reports.IsListened() && map.brushes.Count() > 1)
        oldWorld = static_cast<Array<EdPoly>&&>(map.Brush(1).polys);
    map.csgCancel = &cancel;
    map.SetBusy();
    bool built = RunReported(reports, String::StringFromCStr("CSG world"), percent, &cancel,
                             Delegate<void()>::FromLambda([&map]() { map.BuildCsgWorld(false, nullptr); }));
    map.ClearBusy();
    map.csgCancel = nullptr;
    map.lightmapProgress = mapProgress;
    return built;
}

} // namespace

void BrushBuilderHost::ImportQuakeMap(const String& path, const String& textureFolder, const String& materialPrefix,
                                      const String& clipMaterialList, int32_t, float scale,
                                      int32_t defaultTextureSize)
{
    if (!map) {
        Log::Printf("no mapref");
        return;
    }
    EdMap* target = map;
    ImportReports reports(importProgress);
    QMapReader reader;
    reader.scale = scale;
    reader.defaultTextureSize = defaultTextureSize;
    reader.textureFolder = textureFolder;
    reader.clipMaterialList = clipMaterialList;
    reader.materialPrefix = materialPrefix;
    reader.worldspawnIndex = -1;

    File file;
    if (!file.Open(path, kFileRead, kShareAll)) {
        Log::Printf("failed to open: %s", path.CStr());
        return;
    }
    Array<uint8_t> text;
    if (!file.ReadAll(text, 0, 0x7fffffff)) {
        Log::Printf("failed to read: %s", path.CStr());
        return;
    }
    file.Close();
    // The reader's work is one call: the stage reports no share of it.
    std::atomic<float> noShare(0.0f);
    bool read = false;
    bool goOn = RunReported(reports, String::StringFromCStr("Reading the map"), noShare, nullptr,
                            Delegate<void()>::FromLambda([&]() {
                                const char* begin = reinterpret_cast<const char*>(text.Data());
                                read = reader.Read(begin, begin + text.Count());
                            }));
    text.Clear();
    if (!goOn) {
        LogCancelled(path);
        return;
    }
    if (!read)
        return;
    if (reader.worldspawnIndex < 0) {
        Log::Printf("no worldspawn");
        return;
    }

    Array<QMapBrush> brushes = CollectBrushes(reader);
    if (!ImportFits(brushes, importMemoryLimit))
        return;
    RefPtr<EdMap> imported(new EdMap(target->materialCache, target->modelCache));
    if (!BuildImportedMap(*imported, reader, brushes, reports)) {
        LogCancelled(path);
        return;
    }
    brushes.Clear();
    reader.entities.Clear();

    MapBeforePaste before;
    if (reports.IsListened()) {
        if (!reports.Report(0.0f, 1.0f, String::StringFromCStr("Pasting"))) {
            LogCancelled(path);
            return;
        }
        SetHistoryAside(*target, before);
        before.selection = target->selection;
        before.numbering = target->mapContainer->numbering;
        before.numberingBases = target->mapContainer->baseMap;
        before.materialCount = target->materials.Count();
        if (Core::Object* info = target->FindMapInfo())
            before.csgWorldInit = MapActors::GetInt(info, "csgWorldInit", 0);
    }
    target->Paste(*imported, nullptr);
    // The pasted copies are all the open map needs: the separate map goes
    // before the CSG world is built.
    imported = nullptr;
    target->RefreshSelection();
    SetHollowRemoveOutside(*target);

    Array<EdPoly> oldWorld;
    Array<Geom::Vec3> oldLeakPath = target->leakPath;
    // The paste's step stays out of reach of the world build, which empties
    // the history, until the build has finished.
    MapBeforePaste pasted;
    if (reports.IsListened())
        SetHistoryAside(*target, pasted);
    bool built = RebuildWorld(*target, reports, oldWorld);
    if (!built) {
        PutHistoryBack(*target, pasted);
        UndoPaste(*target, before, oldWorld, oldLeakPath);
        LogCancelled(path);
        return;
    }
    DeleteGroups(pasted.groups);
    DeleteGroups(before.groups);
    // Nothing stays selected, so no selection names a world polygon.
    target->polysRebuilt.Invoke(true);
}
