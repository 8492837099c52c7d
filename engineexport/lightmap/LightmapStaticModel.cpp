// Static models in the bake: instances of a model share its triangles, added
// once in model space; each instance gets one lightmap of the model's stored
// size, into which copies of the model's charts, lit in the instance's
// place, are composed.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"

#include <cmath>
#include <cstring>

namespace {

// Surface flags of a model material and the triangle flags they give.
constexpr uint64_t kSurfaceBothSided = 0x8;
// Bits of the material's 64-bit surface word. The no-lightmap bit lies above the low 32, which is
// why its constant shifts a 64-bit one.
constexpr uint64_t kSurfaceNoShadow = 0x2000;
constexpr uint64_t kSurfaceNoLightmap = uint64_t(1) << 43;
// Shifting the unsigned 64-bit word right by 61 leaves its top three bits, so a smoothing group
// runs from 0 to 7.
constexpr int32_t kSurfaceSmoothingGroupShift = 61;

// Translates one flag word into the other bit by bit: 0x2008 gives kLmTriNoShadow and
// kLmTriTwoSided, and a triangle without a valid material slot passes 0 and gets no flags from
// here. InjectModelTriangles adds the flags of the builder material to the result.
uint32_t ModelTriangleFlags(uint64_t surface)
{
    uint32_t flags = 0;
    if (surface & Engine::kSurfaceInvisible)
        flags |= kLmTriInvisible;
    if (surface & kSurfaceNoLightmap)
        flags |= kLmTriNoLightmap;
    if (surface & kSurfaceNoShadow)
        flags |= kLmTriNoShadow;
    if (surface & kSurfaceBothSided)
        flags |= kLmTriTwoSided;
    return flags;
}

// Every stored field and array of a group; the reference count stays.
void CopyGroup(const LightmapGroup& from, LightmapGroup& to)
{
    // The link and the instance pointer are copied like the rest, so a caller that wants its own
    // must set them after the copy.
    to.link = from.link;
    to.staticInstance = from.staticInstance;
    to.random[0] = from.random[0];
    to.random[1] = from.random[1];
    // InjectStaticModels shifts the triangle indices of the target in place afterwards. The target
    // therefore has to own its elements: if they were shared with the stored chart, a second
    // instance would shift them twice.
    to.triangles = from.triangles;
    to.runTriangles = from.runTriangles;
    to.runLengths = from.runLengths;
    for (int32_t p = 0; p < 7; p++)
        to.planes[p] = from.planes[p];
    to.coverage = from.coverage;
    to.lightBits = from.lightBits;
    to.axisWord = from.axisWord;
    to.width = from.width;
    to.height = from.height;
    to.page = from.page;
    to.originX = from.originX;
    to.originY = from.originY;
    to.patch = from.patch;
    to.flags = from.flags;
    to.texelSizeU = from.texelSizeU;
    to.texelSizeV = from.texelSizeV;
    to.sampleCount = from.sampleCount;
    to.bounds = from.bounds;
    to.luxelBox = from.luxelBox;
    std::memcpy(to.texelMatrix, from.texelMatrix, sizeof(to.texelMatrix));
    to.rotated = from.rotated;
    to.staticModel = from.staticModel;
}

const char* ModelName(const Engine::ModelFile& model)
{
    return model.path.IsEmpty() ? "(unnamed)" : model.path.CStr();
}

} // namespace

// Registers one placement and, for the first instance of a model, the shared entry. `rotation` is
// read and written: on return it holds the model's base rotation times the one passed in. A null
// model adds nothing.
void LightmapBuilder::AddStaticModel(Engine::ModelFile* model, const Geom::Vec3& position, Geom::Mat3& rotation,
                                     float scale, uint64_t userValue)
{
    if (!model)
        return;
    LightmapStaticInstance* instance = new LightmapStaticInstance();
    int32_t index = staticInstances.Add(instance);

    // Entries are found by model pointer, so the collision trees and builder materials are set up
    // once however many instances follow.
    LightmapModelEntry* entry = FindModelEntry(model);
    if (!entry) {
        entry = new LightmapModelEntry();
        entry->model = RefPtr<Engine::ModelFile>(model);
        modelEntries.Add(entry);
        model->BuildCollisionTrees(Engine::kSurfaceNoRaycast);
        // Added in slot order, which lets InjectModelTriangles index this list and the model's own
        // materials with the same slot number.
        for (const Engine::ModelMaterialSlot& slot : model->materials)
            entry->materials.Add(AddMaterial(slot.name, 0));
    }

    rotation = Geom::Mat3::Multiply(model->transform.GetMat3(), rotation);
    instance->model = RefPtr<Engine::ModelFile>(model);
    instance->position = position;
    instance->rotation = rotation;
    instance->scale = scale;
    instance->userValue = userValue;
    // Scale goes into the rotation part only and the translation is set afterwards, so the
    // position itself is not scaled. With scale 2, no rotation and position (10, 0, 0), the vertex
    // (1, 0, 0) lands on (12, 0, 0).
    instance->modelToWorld = Geom::Mat4::FromMat3(rotation.Scaled(scale));
    instance->modelToWorld.SetTranslation(position);
    // Built from the transformed vertices, not from a turned model box, so it stays tight under
    // rotation.
    instance->worldBox = Geom::Box3();
    for (const Engine::ModelVertex& v : model->vertices)
        instance->worldBox.AddPoint(instance->modelToWorld.TransformPoint(v.position));
    // The margin gives a flat model's box some thickness. Without vertices the box is left as the
    // empty one.
    if (model->vertices.count > 0)
        instance->worldBox.Inflate(0.05f);
    instance->worldToModel = instance->modelToWorld.Inverse();
    instance->rotationCopy = rotation;
    // Taken from the unscaled rotation, unlike worldToModel, so the instance's scale does not
    // change the length of normals.
    instance->normalMatrix = rotation.Inverse();

    // The tree stores the position in itemInstances, and that list leads on to the index in
    // staticInstances.
    itemInstances.Add(index);
    instanceTree.AddItem(instance->worldBox, itemInstances.count - 1);
}

// Compares pointers, not paths. Null means the model has not been registered, which AddStaticModel
// takes as the sign to create its entry.
LightmapModelEntry* LightmapBuilder::FindModelEntry(const Engine::ModelFile* model) const
{
    for (LightmapModelEntry* entry : modelEntries)
        if (entry->model.Get() == model)
            return entry;
    return nullptr;
}

// The model's stored charts, checked against the model before any triangle
// refers to them: the block is model-file data that nothing else checks.
bool LightmapBuilder::ReadModelCharts(LightmapModelEntry& entry, Array<int32_t>& chartOf, const char*& reason)
{
    const Engine::ModelFile& model = *entry.model;
    const Array<uint8_t>& block = model.lightmapData;
    MemoryStream memory(block.data, block.count);
    Stream* stream = &memory;
    chartOf.count = 0;
    uint32_t n = 0;
    // Set ahead of the reads, so the early returns below that name no reason of their own report
    // this one.
    reason = "short block";
    // The product is formed in 64 bits: a count of 0x40000000 would give 0 in 32 bits and pass.
    // The test comes before the resize, so a damaged count cannot ask for a huge array.
    if (!stream->ReadU32(n) || int64_t(n) * 4 > stream->GetSize() - stream->Tell())
        return false;
    if (int64_t(n) != model.triangles.count) {
        reason = "chart count per triangle differs from the model's triangles";
        return false;
    }
    chartOf.Resize(int32_t(n));
    for (int32_t& chart : chartOf) {
        uint32_t value = 0;
        if (!stream->ReadU32(value))
            return false;
        chart = int32_t(value);
    }
    uint32_t m = 0;
    // Limits the chart count by the bytes left, which bounds the loop below when the count is
    // damaged.
    if (!stream->ReadU32(m) || int64_t(m) > stream->GetSize() - stream->Tell())
        return false;
    for (uint32_t c = 0; c < m; c++) {
        RefPtr<LightmapGroup> chart(new LightmapGroup());
        // Charts read before a failure stay in the entry; InjectStaticModelGroups clears them when
        // this method returns false.
        if (!chart->Read(*stream)) {
            reason = "short or damaged chart";
            return false;
        }
        entry.charts.Add(chart);
    }
    // Can only be checked once m is known. -1 is refused too, so in an accepted block each
    // triangle belongs to a chart.
    for (int32_t chart : chartOf)
        if (chart < 0 || chart >= int32_t(m)) {
            reason = "chart index out of range";
            return false;
        }
    int32_t width = int32_t(model.lightmapWidth), height = int32_t(model.lightmapHeight);
    // A stored size too large for int32_t turns negative in the cast and already fails the test
    // against 1.
    if (width < 1 || height < 1 || width > settings.atlasSize || height > settings.atlasSize ||
        model.lightmapWidth > uint32_t(settings.atlasSize) || model.lightmapHeight > uint32_t(settings.atlasSize)) {
        reason = "lightmap size outside 1 to the atlas size";
        return false;
    }
    for (const RefPtr<LightmapGroup>& chart : entry.charts) {
        const LightmapGroup& g = *chart;
        // The origin is compared with the difference, so a huge origin cannot overflow a sum. In a
        // model lightmap 64 wide, a chart 16 wide may start at 48 at most.
        if (g.originX < 0 || g.originY < 0 || g.width < 1 || g.height < 1 || g.originX > width - g.width ||
            g.originY > height - g.height) {
            reason = "chart outside the model lightmap";
            return false;
        }
        // The two run arrays are parallel: entry i of one gives the triangle, entry i of the other
        // the number of samples.
        if (g.sampleCount < 1 || g.sampleCount > kSamplesPerTexel || g.runTriangles.count != g.runLengths.count) {
            reason = "bad sample runs";
            return false;
        }
        int64_t samples = 0;
        for (uint8_t length : g.runLengths)
            samples += length;
        // The runs have to account for each sample of each texel: a chart of 8 by 4 texels with 49
        // samples needs lengths that add up to 1568.
        if (samples != int64_t(g.width) * g.height * g.sampleCount) {
            reason = "sample runs do not cover the chart";
            return false;
        }
        for (int32_t t : g.runTriangles)
            if (t < -1 || t >= model.triangles.count) {
                reason = "sample run triangle out of range";
                return false;
            }
        for (int32_t t : g.triangles)
            if (t < 0 || t >= model.triangles.count) {
                reason = "chart triangle out of range";
                return false;
            }
    }
    return true;
}

// Appends the triangles in model order, so model triangle i becomes builder triangle firstTriangle
// + i. The caller has to record firstTriangle before this runs, because the chart copies are
// shifted by it.
void LightmapBuilder::InjectModelTriangles(const LightmapModelEntry& entry, const Array<int32_t>& chartOf)
{
    const Engine::ModelFile& model = *entry.model;
    for (int32_t i = 0; i < model.triangles.count; i++) {
        const Engine::ModelTriangle& mt = model.triangles[i];
        const Engine::ModelVertex* v[3] = { &model.vertices[mt.v[0]], &model.vertices[mt.v[1]],
                                            &model.vertices[mt.v[2]] };
        LightmapTriangle t = {};
        uint64_t surface = 0;
        t.material = -1;
        // A slot out of range leaves the material at -1 and the surface word at 0; the triangle is
        // still added.
        if (mt.slot >= 0 && mt.slot < entry.materials.count) {
            surface = model.materials[mt.slot].surfaceFlags;
            t.material = entry.materials[mt.slot];
        }
        t.flags = (t.material >= 0 ? materials[t.material].flags : 0) | ModelTriangleFlags(surface);
        // The second edge comes first in the product: corners (0,0,0), (1,0,0), (0,1,0) give the
        // normal (0,0,-1).
        Geom::Vec3 n = Cross(v[2]->position - v[0]->position, v[1]->position - v[0]->position);
        n.Normalize();
        t.planeNormal = AddNormal(n);
        for (int32_t k = 0; k < 3; k++) {
            t.position[k] = AddPosition(v[k]->position);
            t.normal[k] = AddNormal(Engine::UnpackSnorm16x4(v[k]->normal).XYZ());
            t.uv[k] = AddUV(v[k]->uv);
            Geom::Vec4 tangent = Engine::UnpackSnorm16x4(v[k]->tangent);
            t.tangent[k][0] = tangent.x;
            t.tangent[k][1] = tangent.y;
            t.tangent[k][2] = tangent.z;
            t.tangent[k][3] = tangent.w;
            t.edge[k] = t.sourceUv[k] = t.neighbour[k] = -1;
            t.lightmapUv[k] = { 0, 0 };
        }
        // A chart number within this model, not an index into the builder's group list. An empty
        // chartOf, as left by a missing or rejected block, gives -1.
        t.group = chartOf.count == model.triangles.count ? chartOf[i] : -1;
        t.smoothingGroup = int32_t(surface >> kSurfaceSmoothingGroupShift);
        t.object = t.poly = t.page = t.patch = t.patchCell = t.axisWord = -1;
        triangles.Add(t);
    }
}

// Works in two passes, models before instances, because an instance's group is copied from the
// template that the first pass makes.
void LightmapBuilder::InjectStaticModelGroups()
{
    if (staticInstances.count == 0)
        return;
    Log::Printf("LM: Inject static model groups");
    progress.Invoke(0, 0, String::StringFromCStr("Inject static model groups"));
    for (LightmapModelEntry* entry : modelEntries) {
        const Engine::ModelFile& model = *entry->model;
        entry->firstTriangle = triangles.count;
        Array<int32_t> chartOf;
        const char* reason = nullptr;
        // A missing block skips the read and leaves `reason` null, so it is not logged; only a
        // block that fails its checks is.
        bool charted = model.lightmapData.count > 0 && ReadModelCharts(*entry, chartOf, reason);
        if (!charted) {
            if (reason)
                Log::Printf("error: LM: static model \"%s\": bad lightmap data (%s), it only casts shadows",
                            ModelName(model), reason);
            entry->charts.Clear();
            chartOf.Clear();
        } else {
            RefPtr<LightmapGroup> group(new LightmapGroup());
            group->width = int32_t(model.lightmapWidth);
            group->height = int32_t(model.lightmapHeight);
            // One bit per texel, rounded up to whole words: 10 by 10 texels need (100 + 63) / 64 =
            // 2 words.
            group->coverage.ResizeFill((group->width * group->height + 63) / 64, uint64_t(0));
            group->staticModel = 1;
            entry->modelGroup = group;
        }
        // Runs for rejected models as well, since their triangles still cast shadows.
        InjectModelTriangles(*entry, chartOf);
    }
    for (int32_t i = 0; i < staticInstances.count; i++) {
        LightmapStaticInstance& instance = *staticInstances[i];
        instance.modelEntry = FindModelEntry(instance.model.Get());
        // No template means no instance group, and the instance's page keeps its default of -1.
        if (!instance.modelEntry->modelGroup)
            continue;
        const LightmapGroup& model = *instance.modelEntry->modelGroup;
        RefPtr<LightmapGroup> group(new LightmapGroup());
        CopyGroup(model, *group);
        group->staticInstance = &instance;
        // The template has no light planes, so each instance gets zeroed ones of its own for the
        // bases in use.
        for (int32_t b = 0; b < settings.basisCount; b++)
            group->planes[b].ResizeFill(model.width * model.height, Geom::Vec3{ 0, 0, 0 });
        instance.instanceGroup = group;
        groups.Add(group);
    }
}

// Must run after InjectStaticModelGroups, which sets the entry, the first triangle and the
// instance group used here.
void LightmapBuilder::InjectStaticModels()
{
    if (staticInstances.count == 0)
        return;
    Log::Printf("LM: Inject static models");
    progress.Invoke(0, 0, String::StringFromCStr("Inject static models"));
    for (LightmapStaticInstance* instance : staticInstances) {
        // Copies of one instance are appended together, so firstGroup up to but not including
        // endGroup covers them. Both start equal, which makes the range empty when nothing is
        // added.
        instance->firstGroup = groups.count;
        instance->endGroup = groups.count;
        if (!instance->modelEntry)
            continue;
        const LightmapModelEntry& entry = *instance->modelEntry;
        for (const RefPtr<LightmapGroup>& chart : entry.charts) {
            RefPtr<LightmapGroup> copy(new LightmapGroup());
            CopyGroup(*chart, *copy);
            // A plain pointer: the instance's own reference keeps the target alive while
            // ComposeChartCopy writes through it.
            copy->link = instance->instanceGroup.Get();
            copy->staticInstance = instance;
            // From model to builder numbering: with firstTriangle 1000, triangle 5 becomes 1005.
            // All instances of a model point at the same triangles and differ only in
            // staticInstance.
            for (int32_t& t : copy->triangles)
                t += entry.firstTriangle;
            for (int32_t& t : copy->runTriangles)
                if (t >= 0)
                    t += entry.firstTriangle;
            groups.Add(copy);
        }
        instance->endGroup = groups.count;
        instance->model->raycastTree.intersectElement.Bind(this, &IntersectModelTriangle);
    }
}

// Expects a chart copy with its link set, and runs after the copy has been lit.
void LightmapBuilder::ComposeChartCopy(const LightmapGroup& chart)
{
    LightmapGroup& target = *chart.link;
    for (int32_t y = 0; y < chart.height; y++)
        for (int32_t x = 0; x < chart.width; x++) {
            // With origin (8, 4), chart texel (2, 1) goes to (10, 5), which is element 5 * 64 + 10
            // = 330 of a target 64 wide.
            int32_t tx = x + chart.originX, ty = y + chart.originY;
            // Injection keeps every chart inside its model lightmap.
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height)
                continue;
            // Bits are only added, so charts composed earlier keep theirs.
            if (chart.Covered(x, y))
                target.SetCovered(tx, ty);
            for (int32_t b = 0; b < settings.basisCount; b++) {
                const Array<Geom::Vec3>& from = chart.planes[b];
                Array<Geom::Vec3>& to = target.planes[b];
                // A plane that was not allocated on either side has another count and is skipped.
                // Light is copied for uncovered texels too.
                if (from.count == chart.width * chart.height && to.count == target.width * target.height)
                    to[ty * target.width + tx] = from[y * chart.width + x];
            }
        }
}
