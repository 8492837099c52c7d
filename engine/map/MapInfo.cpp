/*
 * Holds the run-time side of a map's settings object: it recycles decal slots, keeps the list of
 * decal material names and describes the class to the reflection system. Temporary decals live in
 * a ring walked by a saved cursor, while permanent ones are appended to their own array; both
 * refer to a material by its index in one shared name list. The editor settings are allocated with
 * the object and released with it. Registration hands a describe callback to the class system,
 * which lists the enums and nested structs first and the object's own properties last.
 */
#include "engine/map/MapInfo.h"

#include "engine/map/NativeClassRegistration.h"

#include "Core/Containers/PooledReference.h"

#include <new>

namespace Engine {

// Passed to RegisterNativeClass as a template argument, so it has to be a variable with a fixed
// address. It stays null until registration has run.
static ClassInfo* s_mapInfoClass = nullptr;

// The editor settings object lives apart from the map information, in the
// pool of separately allocated reflected values: 56-byte items, 64 a block.
static_assert(sizeof(MapInfo::EditorVars) <= 56 && alignof(MapInfo::EditorVars) <= 8,
              "the editor settings fit a reference pool item");

// With vertexCount 0 a new decal counts as a free slot for AllocDecal. The index smi starts at -1,
// unlike the other counters, because 0 would be a valid index.
MapInfo::Decal::Decal()
    : vertexCount(0), lifetime(0), flags(0), lifetimeMin(0), ti(0), pi(0), mi(0), bi(0), smi(-1)
{
    // The box gets explicit zero corners here; ComputeBox replaces them once the vertices are
    // filled in.
    box.minv = { 0, 0, 0 };
    box.maxv = { 0, 0, 0 };
}

// Rebuilds the box from the vertices in use. Call it after the vertices or their count change,
// since nothing here does so on its own.
void MapInfo::Decal::ComputeBox()
{
    // Starting from a fresh box drops the old extent; adding points to the previous one could only
    // make it grow.
    box = Geom::Box3();
    // The count is a reflected property and so may hold any value. A negative count reads no
    // vertices and one above kDecalVertices reads exactly kDecalVertices, which keeps the loop
    // inside the array.
    int32_t n = vertexCount < 0 ? 0 : vertexCount > kDecalVertices ? kDecalVertices : vertexCount;
    for (int32_t i = 0; i < n; i++)
        box.AddPoint(vertex[i].pos);
}

MapInfo::MapInfo() : playerClass(Name::FromCStr("PlayerFPS"))
{
    // The pool is looked up once, on the first construction, and shared by later objects. Its item
    // size and alignment must match the static_assert above.
    static Pool& pool = PooledReferencePool(56, 8);
    // The settings are built in place in pool memory, so this object owns them but they must not
    // be released with a plain delete.
    editor.target = new (pool.Alloc()) EditorVars();
}

MapInfo::~MapInfo()
{
    // Counterpart of the pool allocation in the constructor.
    DeletePooledReference(editor.target);
}

// Returns the index of the first equal name, or appends the name and returns its new index. Decals
// keep this index in mi, so removing or reordering entries would make existing decals show other
// materials. The search is linear: adding "a", "b", "a" yields 0, 1, 0.
int32_t MapInfo::FindOrAddDecalMaterial(const String& material)
{
    for (int32_t i = 0; i < decalMaterials.count; i++)
        if (decalMaterials[i] == material)
            return i;
    return decalMaterials.Add(material);
}

// Hands out a ring slot, or null when the ring is disabled or every slot must stay. The pointer
// refers into the decals array, so it should be filled at once and not kept across a later call
// that may resize the array.
MapInfo::Decal* MapInfo::AllocDecal(const String& material, uint32_t decalFlags)
{
    // This test also protects the modulo below from a zero divisor.
    if (maxDecals < 1)
        return nullptr;
    // The name is entered before the search, so it stays in the list even if no slot is found.
    int32_t m = FindOrAddDecalMaterial(material);
    // A saved or scripted index outside the ring starts over at slot 0, and
    // one pass over the ring ends the search when every slot must stay.
    if (decalIndex < 0 || decalIndex >= maxDecals)
        decalIndex = 0;
    Decal* slot = nullptr;
    // With maxDecals 4, decalIndex 3 and four occupied slots of lifetime 0, the loop visits 3, 0,
    // 1, 2, leaves the cursor at 3 again and ends without a slot.
    for (int32_t tries = 0; tries < maxDecals && !slot; tries++) {
        int32_t s = decalIndex;
        // The cursor moves on before the slot is judged, so the next call starts behind the slot
        // taken now and the ring is reused in order.
        decalIndex = (s + 1) % maxDecals;
        // The array grows only as far as the cursor needs: slot 5 with two entries present resizes
        // it to 6. This must come before the reference below is taken, because resizing may move
        // the elements.
        if (decals.count < s + 1)
            decals.Resize(s + 1);
        Decal& candidate = decals[s];
        // A slot is free when it has no vertices. One with a positive lifetime may be overwritten
        // even while in use, whereas an occupied one with lifetime 0 or less is kept.
        if (candidate.vertexCount <= 0 || candidate.lifetime > 0)
            slot = &candidate;
    }
    if (!slot)
        return nullptr;
    // Only the material and flags are set. A recycled slot still carries its former vertices,
    // count, lifetime and box, which the caller has to replace.
    slot->mi = m;
    slot->flags = decalFlags;
    // A ring decal with flag bit 0 only lifts the counter from 0 to 1; a value of 3 stays 3.
    // Permanent decals are counted one by one instead.
    if ((decalFlags & 1) && numDecalsBeforeLight == 0)
        numDecalsBeforeLight = 1;
    return slot;
}

// Appends a decal that the ring never recycles. The returned pointer is good only until the array
// grows again, so fill the decal before adding another.
MapInfo::Decal* MapInfo::AddPermanentDecal(const String& material, uint32_t decalFlags)
{
    int32_t m = FindOrAddDecalMaterial(material);
    // Add returns the new element's index, which is used to reach the stored element rather than
    // the temporary.
    Decal& decal = permanentDecals[permanentDecals.Add(Decal())];
    decal.mi = m;
    decal.flags = decalFlags;
    // Three permanent decals with bit 0 set raise the counter by 3, in contrast to the single step
    // in AllocDecal.
    if (decalFlags & 1)
        numDecalsBeforeLight++;
    return &decal;
}

namespace {

// Creates the description only; the class does not know the struct until AddNestedStruct is
// called, which the callers do after adding its properties.
StructInfo* NewNestedStruct(ClassInfo* classInfo, const char* name, uint64_t size, uint64_t alignment)
{
    return new StructInfo(Name::FromCStr(name), nullptr, size, alignment, classInfo);
}

void AddNestedStruct(ClassInfo* classInfo, StructInfo* structure)
{
    classInfo->AddType(TypeInfo::FromStruct(structure, structure->name, TypeStruct, 0));
}

// The numeric values are written out by hand, so a change to either enum in the header must be
// repeated here.
void DescribeEnums(ClassInfo* c)
{
    c->AddBasicType("Engine::MapInfo::CSGWorldInit", TypeEnum, 4, 4, 0)
        ->AddEnumValue("CSG_WORLD_SOLID", 0)
        ->AddEnumValue("CSG_WORLD_HOLLOW", 1)
        ->AddEnumValue("CSG_WORLD_HOLLOW_REMOVE_OUTSIDE", 2);
    c->AddBasicType("Engine::MapInfo::IndirectModel", TypeEnum, 4, 4, 0)
        ->AddEnumValue("IM_OLD", 0)
        ->AddEnumValue("IM_NEW", 1);
}

void DescribeLightmapTypes(ClassInfo* c)
{
    using Quality = MapInfo::LightmapQuality;
    StructInfo* quality = NewNestedStruct(c, "Engine::MapInfo::LightmapQuality", sizeof(Quality), alignof(Quality));
    // A local instance supplies the addresses: the struct's and the member's together give the
    // member's position. It ends with the function, so it serves only while these calls run. The
    // other nested structs are described the same way.
    Quality q;
    AddProperty(quality, &q, &q.indirectBlurKernel, "indirectBlurKernel", PropEditable, "-1 = default");
    AddProperty(quality, &q, &q.indirectBlurLoops, "indirectBlurLoops", PropEditable, "-1 = default");
    AddProperty(quality, &q, &q.indirectSamples, "indirectSamples", PropEditable,
                "indirect rays/primary bounce (-1 = default)");
    AddNestedStruct(c, quality);

    using Lightmapping = MapInfo::Lightmapping;
    StructInfo* lm = NewNestedStruct(c, "Engine::MapInfo::Lightmapping", sizeof(Lightmapping), alignof(Lightmapping));
    Lightmapping l;
    AddProperty(lm, &l, &l.disable, "disable", PropEditable, "completely disable lightmapping");
    AddProperty(lm, &l, &l.blurDirect, "blurDirect", PropEditable);
    AddProperty(lm, &l, &l.fullRebuild, "fullRebuild", PropEditable);
    AddProperty(lm, &l, &l.splitGroupOverride, "splitGroupOverride", PropEditable,
                "full rebuild override per lightmap split group index");
    AddProperty(lm, &l, &l.indirectModel, "indirectModel", PropEditable, "indirect model type");
    AddProperty(lm, &l, &l.indirectScale, "indirectScale", PropEditable);
    AddProperty(lm, &l, &l.indirectPower, "indirectPower", PropEditable,
                "inverse of indirect bounce ambient power, must be > 0");
    AddProperty(lm, &l, &l.colorBleed, "colorBleed", PropEditable, "color bleeding amount, 1.0=100%, 0.0=0%");
    AddNestedStruct(c, lm);
}

// DecalVertex is registered ahead of Decal, which holds an array of vertices.
void DescribeDecalTypes(ClassInfo* c)
{
    using Vertex = MapInfo::DecalVertex;
    StructInfo* vertex = NewNestedStruct(c, "Engine::MapInfo::DecalVertex", sizeof(Vertex), alignof(Vertex));
    Vertex v;
    AddProperty(vertex, &v, &v.pos, "pos", 0);
    AddProperty(vertex, &v, &v.uv, "uv", 0);
    AddNestedStruct(c, vertex);

    using Point = MapInfo::PrecachePoint;
    StructInfo* point = NewNestedStruct(c, "Engine::MapInfo::PrecachePoint", sizeof(Point), alignof(Point));
    Point p;
    AddProperty(point, &p, &p.origin, "origin", 0);
    AddProperty(point, &p, &p.angles, "angles", 0);
    AddNestedStruct(c, point);

    using Decal = MapInfo::Decal;
    StructInfo* decal = NewNestedStruct(c, "Engine::MapInfo::Decal", sizeof(Decal), alignof(Decal));
    Decal d;
    AddProperty(decal, &d, &d.vertexCount, "vertexCount", 0);
    AddProperty(decal, &d, &d.lifetime, "lifetime", 0);
    AddProperty(decal, &d, &d.flags, "flags", 0);
    AddProperty(decal, &d, &d.box, "box", 0);
    // The whole array is one property; vertexCount tells how many of its entries are in use.
    AddProperty(decal, &d, &d.vertex, "vertex", 0);
    AddProperty(decal, &d, &d.lifetimeMin, "lifetimeMin", 0);
    AddProperty(decal, &d, &d.ti, "ti", 0);
    AddProperty(decal, &d, &d.pi, "pi", 0);
    AddProperty(decal, &d, &d.mi, "mi", 0);
    AddProperty(decal, &d, &d.bi, "bi", 0);
    AddProperty(decal, &d, &d.smi, "smi", 0);
    AddNestedStruct(c, decal);
}

void DescribeHullAndStats(ClassInfo* c)
{
    using Hull = MapInfo::NavAgentHull;
    StructInfo* hull = NewNestedStruct(c, "Engine::MapInfo::NavAgentHull", sizeof(Hull), alignof(Hull));
    Hull h;
    AddProperty(hull, &h, &h.description, "description", PropEditable);
    AddProperty(hull, &h, &h.voxelSize, "voxelSize", PropEditable);
    AddProperty(hull, &h, &h.voxelHeight, "voxelHeight", PropEditable);
    AddProperty(hull, &h, &h.maxSlope, "maxSlope", PropEditable);
    AddProperty(hull, &h, &h.agentRadius, "agentRadius", PropEditable);
    AddProperty(hull, &h, &h.agentHeight, "agentHeight", PropEditable);
    AddProperty(hull, &h, &h.agentStepHeight, "agentStepHeight", PropEditable);
    AddProperty(hull, &h, &h.minRegionSurface, "minRegionSurface", PropEditable);
    AddProperty(hull, &h, &h.cellSize, "cellSize", PropEditable);
    AddProperty(hull, &h, &h.simplifyThreshold, "simplifyThreshold", PropEditable);
    AddProperty(hull, &h, &h.extraSpaceVoxels, "extraSpaceVoxels", PropEditable);
    AddNestedStruct(c, hull);

    using Stats = MapInfo::Stats;
    StructInfo* stats = NewNestedStruct(c, "Engine::MapInfo::Stats", sizeof(Stats), alignof(Stats));
    Stats s;
    // These have no PropEditable flag, as they are play results and not settings of the map's
    // designer.
    AddProperty(stats, &s, &s.time, "time", 0);
    AddProperty(stats, &s, &s.kills, "kills", 0);
    AddProperty(stats, &s, &s.deaths, "deaths", 0);
    AddProperty(stats, &s, &s.secrets, "secrets", 0);
    AddNestedStruct(c, stats);
}

void DescribeEditorTypes(ClassInfo* c)
{
    using Params = MapInfo::BSPParams;
    StructInfo* params = NewNestedStruct(c, "Engine::MapInfo::BSPParams", sizeof(Params), alignof(Params));
    Params p;
    AddProperty(params, &p, &p.splitPenalty, "splitPenalty", PropEditable, "default=2, increase for fewer splits");
    AddProperty(params, &p, &p.coplanarBonus, "coplanarBonus", PropEditable, "default=8");
    AddProperty(params, &p, &p.unbalancedPenalty, "unbalancedPenalty", PropEditable, "default=1");
    AddNestedStruct(c, params);

    using Vars = MapInfo::EditorVars;
    StructInfo* vars = NewNestedStruct(c, "Engine::MapInfo::EditorVars", sizeof(Vars), alignof(Vars));
    Vars e;
    AddProperty(vars, &e, &e.waypointTag, "waypointTag", PropEditable);
    AddProperty(vars, &e, &e.waypointIndex, "waypointIndex", PropEditable);
    AddProperty(vars, &e, &e.autosaveTimeSeconds, "autosaveTimeSeconds", PropEditable,
                "autosave timer, set to 0 to disable");
    AddProperty(vars, &e, &e.autoLightHintHeight, "autoLightHintHeight", PropEditable,
                "height between vertical auto-lighthint planes");
    AddProperty(vars, &e, &e.autoLightHintOffset, "autoLightHintOffset", PropEditable,
                "vertical offset for auto-lighthint planes");
    AddProperty(vars, &e, &e.autoLightHintQuality, "autoLightHintQuality", PropEditable,
                "auto-lighthint relative quality, 0 = 100%, -4 = lowest");
    AddProperty(vars, &e, &e.autoVisSeedSpacing, "autoVisSeedSpacing", PropEditable,
                "spacing between auto-generated vis blocking brushes\nfor vis_seed marked polys");
    AddProperty(vars, &e, &e.autoVisSeedHeightSnap, "autoVisSeedHeightSnap", PropEditable,
                "snap/quatize top heights for auto-generated vis blocking brushes");
    AddProperty(vars, &e, &e.portalizeParams, "portalizeParams", PropEditable);
    AddNestedStruct(c, vars);
}

// Unlike the nested structs, the class is described from the prototype passed in, so no further
// MapInfo with its pooled settings has to be built. A flag value of 0 marks state that is
// reflected but not editable, such as the decal ring and its cursor.
void DescribeProperties(MapInfo* m, ClassInfo* c)
{
    AddProperty(c, m, &m->warmupPhysics, "warmupPhysics", PropEditable, "warmup physics time (seconds), 0 = none");
    AddProperty(c, m, &m->editor, "editor", PropEditable);
    AddProperty(c, m, &m->stats, "stats", 0);
    AddProperty(c, m, &m->csgWorldInit, "csgWorldInit", PropEditable);
    AddProperty(c, m, &m->mergeFinalCsgPolys, "mergeFinalCsgPolys", PropEditable,
                "merge final CSG polys before export\nto be used for final maps as it can be expensive during development");
    AddProperty(c, m, &m->title, "title", PropEditable);
    AddProperty(c, m, &m->author, "author", PropEditable);
    AddProperty(c, m, &m->description, "description", PropEditable);
    // The hint bit is combined with the editable bit; the hint alone would leave the property
    // without PropEditable.
    AddProperty(c, m, &m->musicFile, "musicFile", PropEditable | PropHintMusic);
    AddProperty(c, m, &m->playerClass, "playerClass", PropEditable | PropHintClassName,
                "player class name to spawn when first loading this map");
    AddProperty(c, m, &m->totalKills, "totalKills", PropEditable);
    AddProperty(c, m, &m->totalSecrets, "totalSecrets", PropEditable);
    AddProperty(c, m, &m->timeScale, "timeScale", 0);
    AddProperty(c, m, &m->targetTimeScale, "targetTimeScale", 0);
    AddProperty(c, m, &m->timeScaleStep, "timeScaleStep", 0);
    AddProperty(c, m, &m->cameraShakeAmount, "cameraShakeAmount", 0);
    AddProperty(c, m, &m->cameraShakeTimer, "cameraShakeTimer", 0);
    AddProperty(c, m, &m->nearClip, "nearClip", PropEditable);
    AddProperty(c, m, &m->farClip, "farClip", PropEditable);
    AddProperty(c, m, &m->fogNear, "fogNear", PropEditable);
    AddProperty(c, m, &m->fogFar, "fogFar", PropEditable);
    AddProperty(c, m, &m->fogPower, "fogPower", PropEditable);
    AddProperty(c, m, &m->fogColor, "fogColor", PropEditable);
    AddProperty(c, m, &m->precipitationEffect, "precipitationEffect", PropEditable | PropHintParticle);
    AddProperty(c, m, &m->lightmapping, "lightmapping", PropEditable);
    AddProperty(c, m, &m->renderPolyMergeRange, "renderPolyMergeRange", PropEditable,
                "export: distance in m to merge polys into one to optimize rendering");
    AddProperty(c, m, &m->visLeafReduceFactor, "visLeafReduceFactor", PropEditable,
                "export: reduce number of visleafs to this percentage of full, 1.0 = full, 0.5 = 50%");
    AddProperty(c, m, &m->disablePVS, "disablePVS", PropEditable,
                "globally disable PVS (=portalize only)\nuse if full build is too slow");
    AddProperty(c, m, &m->semisolidsBlockVis, "semisolidsBlockVis", PropEditable);
    AddProperty(c, m, &m->editorDrawHullIndex, "editorDrawHullIndex", PropEditable);
    AddProperty(c, m, &m->numNavHulls, "numNavHulls", PropEditable);
    AddProperty(c, m, &m->navHulls, "navHulls", PropEditable);
    AddProperty(c, m, &m->decals, "decals", 0);
    AddProperty(c, m, &m->permanentDecals, "permanentDecals", 0);
    // The cursor is reflected together with the ring, so it can come back with a value that no
    // longer suits maxDecals; AllocDecal therefore checks it on each call.
    AddProperty(c, m, &m->decalIndex, "decalIndex", 0);
    AddProperty(c, m, &m->maxDecals, "maxDecals", 0);
    AddProperty(c, m, &m->decalMaterials, "decalMaterials", 0);
    AddProperty(c, m, &m->permanentDecalsBackdrop, "permanentDecalsBackdrop", 0);
    AddProperty(c, m, &m->numDecalsBeforeLight, "numDecalsBeforeLight", 0);
    AddProperty(c, m, &m->polySeen, "polySeen", 0);
    AddProperty(c, m, &m->precachePoints, "precachePoints", 0);
    AddProperty(c, m, &m->procTexGlobalTime, "procTexGlobalTime", 0);
    AddProperty(c, m, &m->procTexGlobalFrame, "procTexGlobalFrame", 0);
}

} // namespace

// Types come before the properties, so that a property of an enum or nested struct type finds it
// already described. Put new nested types in one of the earlier steps.
void MapInfo::DescribeType(MapInfo* prototype, ClassInfo* classInfo)
{
    DescribeEnums(classInfo);
    DescribeLightmapTypes(classInfo);
    DescribeDecalTypes(classInfo);
    DescribeHullAndStats(classInfo);
    DescribeEditorTypes(classInfo);
    DescribeProperties(prototype, classInfo);
}

// Passes DescribeType as a callback and names Core::Object as the base class; the flag is handed
// through unchanged.
void MapInfo::RegisterClass(bool registering)
{
    RegisterNativeClass<MapInfo, &s_mapInfoClass>(registering, Core::Object::kClassName, 0, &DescribeType);
}

// Gives null before RegisterClass has run, so code that runs during start-up must not rely on it
// earlier.
ClassInfo* MapInfo::StaticClass()
{
    return s_mapInfoClass;
}

} // namespace Engine
