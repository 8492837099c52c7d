// The model build: a short driver over named steps, in the order the model
// needs them (vertices before bone boxes, lookups before the bounds).
#include "engineexport/model/ModelFileExport.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Diag/Log.h"
#include "Core/Text/Name.h"
#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Quat.h"
#include "Import/FbxDocument.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"
#include "engineexport/model/ModelVertexKey.h"
#include "engineexport/model/VertexCacheOptimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Engine::ModelFile;
using Engine::ModelVertex;

namespace {

constexpr uint8_t kWhite = 0xFF;

// One cluster's pull on a position. ComputeSkin gathers these in a list per position before it
// cuts the list to four.
struct SkinInfluence {
    int32_t bone;
    float weight;
};

// Four weight and bone pairs, strongest first. An unused slot has weight 0 and bone 0, so bone 0
// alone does not say that the slot is in use; the weight does.
struct SkinBytes {
    uint8_t weights[4] = {};
    uint8_t bones[4] = {};
};

// A bone's local pose while one keyframe is sampled. It starts from the limb node's own values,
// and the curves then overwrite the channels they drive.
struct BoneChannels {
    int32_t bone;
    Geom::Vec3 translation;
    Geom::Vec3 rotation;   // degrees
    Geom::Vec3 scaling;
};

// A key at full precision. Quantising has to wait until the keys of all animations exist, because
// they share one range per lane.
struct PendingKey {
    Geom::Quat rotation;   // w >= 0
    Geom::Vec3 translation;
    float scale;
    int16_t bone;
};

// Strings in insertion order, each once; the index is the name's slot.
struct NameSet {
    // Bones and animations draw from the same set, so a bone and an animation of the same name
    // share one slot.
    HashSet<String> set;

    int32_t IndexOf(const String& name) { return set.Insert(name); }
};

// Rounded half away from zero and clamped; a NaN gives 0.
int32_t RoundClamped(float value, int32_t high)
{
    // Converting a NaN to an integer is undefined. QuantiseKeys relies on the 0: a lane with one
    // constant value has scale 0, and 0 / 0 arrives here.
    if (!(value == value))
        return 0;
    float rounded = std::round(value);
    // The limits are tested on the float, so a value too large for int32_t never reaches the cast.
    // With high = 255, 254.5 rounds to 255 and 300 is clamped to 255.
    return rounded <= 0.0f ? 0 : rounded >= float(high) ? high : int32_t(rounded);
}

// Bone scales agree to 1e-4; a visibly non-uniform one is reported.
float UniformScale(Geom::Vec3 s, const char* format, const String& bone)
{
    // Rounding first lets the exact comparison below ignore decomposition noise: 0.99996 becomes
    // floor(9999.6 + 0.5) / 10000 = 1.
    for (int32_t k = 0; k < 3; k++)
        s[k] = float(std::floor(double(s[k]) * 10000.0 + 0.5) / 10000.0);
    if (s.x != s.y || s.x != s.z)
        Log::Printf(format, bone.CStr(), double(s.x), double(s.y), double(s.z));
    // A non-uniform scale is reported but still reduced to the mean, since the model keeps one
    // scale per bone: (1, 1, 2) becomes about 1.333.
    return (s.x + s.y + s.z) / 3.0f;
}

// The axis matrix of the file's settings times the import rotation; reversed
// is set when the axis change mirrors the scene, so corners must turn round
// to keep their facing. Axes outside 0..2 count as absent.
void SetTransform(ModelFile& model, const FbxDocument& document, bool& reversed)
{
    reversed = false;
    model.transform = Geom::Mat4::Identity;
    // The order front, coord, up fixes which row of the axis matrix each setting fills, and the
    // signs below must follow the same order.
    int32_t axes[3] = { document.frontAxis, document.coordAxis, document.upAxis };
    int32_t signs[3] = { document.frontAxisSign, document.coordAxisSign, document.upAxisSign };
    bool given = axes[0] >= 0 && axes[1] >= 0 && axes[2] >= 0;
    // The axis number becomes a column of a 3x3 matrix, so a value above 2 would write outside its
    // row. A negative axis means not given and is passed over without a warning.
    if (given && (axes[0] > 2 || axes[1] > 2 || axes[2] > 2)) {
        Log::Printf("warning: axis settings %d %d %d out of range, axes ignored", document.upAxis, document.frontAxis,
                    document.coordAxis);
        given = false;
    }
    if (given) {
        Geom::Mat3 m = {};
        int32_t negative = 0;
        for (int32_t row = 0; row < 3; row++) {
            m[row][axes[row]] = float(signs[row]);
            negative += signs[row] < 0 ? 1 : 0;
        }
        model.transform = Geom::Mat4::FromMat3(m.Inverse());
        reversed = negative % 2 == 0;
    }
    // The import rotation is applied even when no axes were given; the transform is then the
    // identity times that rotation.
    model.transform.MultiplyInPlace(Geom::Mat4::FromMat3(document.importRotation));
}

// Per position the four largest cluster weights, renormalised, as bytes.
void ComputeSkin(const FbxDocument& document, Array<SkinBytes>& skin)
{
    int32_t positionCount = document.positions.Count();
    Array<Array<SkinInfluence>> influences;
    influences.Resize(positionCount);
    for (const FbxCluster* cluster : document.clusters) {
        if (cluster->bone == nullptr)
            continue;
        // Control points past the end are counted, so a damaged cluster logs one warning and not
        // one per index. Negative indexes are skipped without being counted.
        int32_t beyond = 0;
        // The two lists may differ in length; entries without a partner are ignored.
        int32_t n = std::min(cluster->indexes.Count(), cluster->weights.Count());
        for (int32_t k = 0; k < n; k++) {
            int32_t i = cluster->indexes[k];
            if (i < 0)
                continue;
            if (i >= positionCount) {
                beyond++;
                continue;
            }
            influences[i].Add({ cluster->bone->boneIndex, cluster->weights[k] });
        }
        if (beyond > 0)
            Log::Printf("warning: cluster \"%s\" names %d missing control points, skipped", cluster->name.CStr(),
                        beyond);
    }
    skin.Resize(positionCount);
    for (int32_t p = 0; p < positionCount; p++) {
        Array<SkinInfluence>& list = influences[p];
        // Largest weight first, so the cut to four drops the weakest. The order among equal
        // weights is unspecified.
        std::sort(list.begin(), list.end(),
                  [](const SkinInfluence& a, const SkinInfluence& b) { return a.weight > b.weight; });
        SkinBytes& out = skin[p];
        out = {};
        float weights[4] = {};
        float total = 0;
        int32_t kept = std::min(list.Count(), 4);
        for (int32_t j = 0; j < kept; j++) {
            // A vertex has one byte per bone, so the index keeps its low eight bits: bone 300
            // would be stored as 44. ComputeAnimatedBounds reads it back under the same limit.
            out.bones[j] = uint8_t(list[j].bone & 0xFF);
            weights[j] = list[j].weight;
            total += list[j].weight;
        }
        // Dividing by the kept total hands the share of dropped influences to the rest. Each byte
        // is rounded by itself, so the sum can miss 255: two equal weights give 127.5 each, stored
        // as 128 + 128 = 256. A total of 0 leaves the weights at 0 and avoids the division.
        if (total > 0)
            for (int32_t j = 0; j < 4; j++)
                out.weights[j] = uint8_t(RoundClamped(weights[j] / total * 255.0f, 255));
    }
}

void ResetMesh(ModelFile& model, const FbxDocument& document)
{
    model.vertices.Clear();
    model.triangles.Clear();
    model.submeshes.Clear();
    model.submeshGroups.Clear();
    model.levels.Clear();
    model.materials.Clear();
    for (const String& name : document.materialNames) {
        Engine::ModelMaterialSlot slot;
        slot.name = name;
        model.materials.Add(slot);
    }
    // Sized for the case where no triangle is dropped. BuildMesh writes into these slots by index
    // and trims the rest.
    model.triangles.Resize(document.triangles.Count());
    Engine::ModelLevel level = { { 0, 0 }, 1e37f };
    model.levels.Add(level);
    // The single group starts empty; BuildMesh sets its submesh count once the runs are known.
    model.submeshGroups.Add({ 0, 0 });
}

ModelVertex MakeVertex(const FbxDocument& document, const FbxPolygonVertex& corner, const Array<SkinBytes>& skin)
{
    ModelVertex v;
    // Clears padding as well as fields, so that corners with the same data also agree byte for
    // byte when they are welded.
    std::memset(&v, 0, sizeof v);
    v.position = document.positions[corner.positionIndex];
    v.uv = corner.uv;
    // Colour is not taken from the corner: the four bytes are 255 for every vertex.
    std::memset(v.colour, kWhite, 4);
    Engine::PackSnorm16x4({ corner.normal.x, corner.normal.y, corner.normal.z, 0.0f }, v.normal);
    Engine::PackSnorm16x4(corner.tangent, v.tangent);
    std::memcpy(v.weights, skin[corner.positionIndex].weights, 4);
    std::memcpy(v.bones, skin[corner.positionIndex].bones, 4);
    return v;
}

// Compares positions and not vertex indexes, because two corners at one point stay separate
// vertices when their UV or normal differs. The match is exact, without a tolerance.
bool SamePosition(const ModelVertex& a, const ModelVertex& b) { return a.position == b.position; }

// Welds the corners, groups neighbouring triangles of one material into
// submeshes and drops triangles with two corners at one position.
void BuildMesh(ModelFile& model, const FbxDocument& document, const Array<SkinBytes>& skin, bool reversed)
{
    HashSet<ModelVertex, ModelVertexBytes> welded;
    // t is the next slot to write in model.triangles. It falls behind the source triangle as soon
    // as one is dropped.
    int32_t material = -1, runStart = 0, runCount = 0, removed = 0, t = 0;
    auto closeRun = [&]() {
        // A run whose triangles were all dropped adds no submesh. The material may still be -1
        // here; AddDefaultMaterial repairs that at the end of the build.
        if (runCount > 0)
            model.submeshes.Add({ material, runStart, runCount, -1 });
        runStart += runCount;
        runCount = 0;
    };
    for (const FbxTriangle& source : document.triangles) {
        // Runs follow the source order, so a material that returns later opens a new submesh:
        // materials 0, 0, 1, 0 give three, starting at triangles 0, 2 and 3.
        if (source.material != material) {
            // Must come before the assignment below: the lambda captures material by reference and
            // would otherwise label the finished run with the new one.
            closeRun();
            material = source.material;
        }
        runCount++;
        Engine::ModelTriangle& out = model.triangles[t];
        // A placeholder; OrderSubmeshes later copies the submesh's slot into its triangles.
        out.slot = 0;
        for (int32_t l = 0; l < 3; l++) {
            // Reading the corners as 2, 1, 0 turns the winding round.
            const FbxPolygonVertex& corner = *source.corners[reversed ? 2 - l : l];
            ModelVertex v = MakeVertex(document, corner, skin);
            int32_t index = welded.Insert(v);
            // An index equal to the vertex count means that the set has just taken a new vertex.
            // Adding it at once keeps set index and vertex index equal.
            if (index == model.vertices.Count())
                model.vertices.Add(v);
            out.v[l] = index;
        }
        // Fetched anew for each triangle, after its corners were added, because growing the array
        // can move its storage.
        const ModelVertex* v = model.vertices.Data();
        if (SamePosition(v[out.v[0]], v[out.v[1]]) || SamePosition(v[out.v[0]], v[out.v[2]]) ||
            SamePosition(v[out.v[2]], v[out.v[1]])) {
            // t stays where it is, so the next triangle overwrites this one, and the run gives
            // back the triangle it had counted. Vertices welded for it remain in the array.
            runCount--;
            removed++;
            continue;
        }
        t++;
    }
    model.triangles.Resize(t);
    closeRun();
    model.submeshGroups[0].submeshCount = model.submeshes.Count();
    if (removed > 0)
        Log::Printf("warning: %d degenerate imported tris removed", removed);
}

void BuildBones(ModelFile& model, const FbxDocument& document, NameSet& names)
{
    model.bones.Resize(document.limbNodes.Count());
    for (int32_t k = 0; k < document.limbNodes.Count(); k++) {
        const FbxLimbNode* node = document.limbNodes[k];
        Engine::ModelBone& bone = model.bones[k];
        std::memset(&bone, 0, sizeof bone);
        bone.name = int16_t(names.IndexOf(node->name));
        bone.parent = int16_t(node->parent ? node->parent->boneIndex : -1);
        // The first cluster supplies the bind matrix; a limb that skins nothing gets the identity.
        bone.inverseBind = node->clusters.Count() > 0 ? node->clusters[0]->transform : Geom::Mat4::Identity;
        Geom::Mat4 local;
        node->GetLocalMatrix(local);
        Geom::Vec3 scale;
        local.Decompose(bone.rotation, bone.translation, scale);
        bone.scale = UniformScale(scale, "warning: non-uniform scale for bone \"%s\" scale=%g %g %g", node->name);
        model.ComputeBoneBox(k);
    }
}

// The poses of every bone the layer animates at time t, one pending key each.
void SampleKeys(const FbxDocument& document, const FbxAnimationLayer& layer, double t, Array<PendingKey>& pending)
{
    Array<BoneChannels> channels;
    HashMap<int32_t, int32_t> entryOf;
    for (const FbxAnimationCurveNode* curveNode : layer.curveNodes) {
        const FbxLimbNode* target = curveNode->target;
        if (target == nullptr)
            continue;
        Geom::Vec3 value = curveNode->Evaluate(t);
        // FindOrAdd does not tell a new entry from an old one, so the count before and after does.
        // The map holds positions in channels, which keeps the bones in the order the curves first
        // name them.
        int32_t before = entryOf.Count();
        int32_t slot = entryOf.FindOrAdd(target->boneIndex);
        if (entryOf.Count() != before) {
            entryOf.ValueAt(slot) = channels.Count();
            // Channels without a curve keep the limb's own values: a bone with a rotation curve
            // alone still has its translation and scaling in the key.
            channels.Add({ target->boneIndex, target->translation, target->rotation, target->scaling });
        }
        BoneChannels& entry = channels[entryOf.ValueAt(slot)];
        if (curveNode->channel == FbxAnimationCurveNode::kTranslation)
            entry.translation = value;
        else if (curveNode->channel == FbxAnimationCurveNode::kRotation)
            entry.rotation = value;
        else if (curveNode->channel == FbxAnimationCurveNode::kScaling)
            entry.scaling = value;
    }
    for (const BoneChannels& entry : channels) {
        const FbxLimbNode* node = document.limbNodes[entry.bone];
        Geom::Mat4 local;
        node->ComputeLocalMatrix(local, entry.translation, entry.rotation, entry.scaling);
        PendingKey key;
        Geom::Vec3 scale;
        local.Decompose(key.rotation, key.translation, scale);
        key.scale = UniformScale(scale, "warning: non-uniform scale in animation for bone \"%s\" scale=%g %g %g",
                                 node->name);
        // q and -q are the same rotation. QuantiseKeys rebuilds w as a non-negative root, so a key
        // with negative w has to be negated as a whole or it would turn into a different rotation.
        if (key.rotation.w < 0)
            key.rotation = { -key.rotation.x, -key.rotation.y, -key.rotation.z, -key.rotation.w };
        key.bone = int16_t(entry.bone);
        pending.Add(key);
    }
}

// One animation per stack, one keyframe per key time of its first layer.
void BuildAnimations(ModelFile& model, const FbxDocument& document, NameSet& names, Array<PendingKey>& pending)
{
    model.anims.Clear();
    model.frames.Clear();
    for (const FbxAnimationStack* stack : document.animationStacks) {
        Engine::ModelAnim anim = {};
        anim.name = names.IndexOf(stack->name);
        anim.firstFrame = model.frames.Count();
        // A stack without layers still becomes an animation, with no frames and duration 0.
        if (stack->layers.Count() > 0) {
            const FbxAnimationLayer& layer = *stack->layers[0];
            Array<double> times;
            layer.CollectKeyTimes(times);
            for (double t : times) {
                Engine::ModelFrame frame = {};
                frame.time = float(t);
                // SampleKeys appends to one list shared by all animations, so a frame is a
                // contiguous range: its start is noted before the call and its count taken after
                // it.
                frame.firstKey = pending.Count();
                frame.reserved = -1;
                anim.duration = std::max(anim.duration, float(t));
                SampleKeys(document, layer, t, pending);
                frame.keyCount = pending.Count() - frame.firstKey;
                model.frames.Add(frame);
            }
        }
        anim.frameCount = model.frames.Count() - anim.firstFrame;
        model.anims.Add(anim);
    }
}

// Translation and scale lanes as 16-bit steps between the smallest and the
// largest value of all keys; rotations packed in 48 bits beside the bone.
void QuantiseKeys(ModelFile& model, const Array<PendingKey>& pending)
{
    // Without keys the range stays inverted; the loader never reads it then.
    Geom::Vec4 lo = { 1e37f, 1e37f, 1e37f, 0.0f }, hi = { -1e37f, -1e37f, -1e37f, -1.0f };
    for (int32_t i = 0; i < pending.Count(); i++) {
        const PendingKey& key = pending[i];
        Geom::Vec4 v = { key.translation.x, key.translation.y, key.translation.z, key.scale };
        for (int32_t k = 0; k < 4; k++) {
            // The first key replaces the starting limits whatever its value, so a lane's range
            // comes from real keys.
            lo[k] = i == 0 || v[k] < lo[k] ? v[k] : lo[k];
            hi[k] = i == 0 || v[k] > hi[k] ? v[k] : hi[k];
        }
    }
    for (int32_t k = 0; k < 4; k++) {
        // The smallest value maps to 0 and the largest to 65535: a lane from 10 to 30 has offset
        // 10 and scale 20 / 65535. The range spans all animations, so one far-moving bone coarsens
        // the steps for every key.
        model.keyScale[k] = (hi[k] - lo[k]) / 65535.0f;
        model.keyOffset[k] = lo[k];
    }
    model.keys.Resize(pending.Count());
    for (int32_t i = 0; i < pending.Count(); i++) {
        const PendingKey& key = pending[i];
        const Geom::Quat& q = key.rotation;
        // w is recomputed from x, y and z. Rounding can push the term slightly below 0, and w is
        // then 0 instead of the NaN a square root would give.
        float ww = 1.0f - q.x * q.x - q.y * q.y - q.z * q.z;
        Geom::Quat unit = { q.x, q.y, q.z, ww >= 0 ? std::sqrt(ww) : 0.0f };
        Engine::ModelAnimKey& out = model.keys[i];
        // The bone is ORed in, which relies on Pack64 leaving the masked bits clear.
        out.packed = unit.Pack64() | (uint64_t(uint16_t(key.bone)) & Engine::kModelKeyBoneMask);
        Geom::Vec4 v = { key.translation.x, key.translation.y, key.translation.z, key.scale };
        for (int32_t k = 0; k < 4; k++)
            out.lanes[k] = uint16_t(RoundClamped((v[k] - model.keyOffset[k]) / model.keyScale[k], 65535));
    }
}

// Each submesh's triangles take its material and the vertex cache order.
void OrderSubmeshes(ModelFile& model)
{
    for (Engine::ModelSubmesh& submesh : model.submeshes) {
        Engine::ModelTriangle* tris = model.triangles.Data() + submesh.firstTriangle;
        Array<int32_t> list;
        list.Reserve(3 * submesh.triangleCount);
        for (int32_t i = 0; i < submesh.triangleCount; i++) {
            // Set while the list is gathered, so triangles get their slot even when the new order
            // is rejected below.
            tris[i].slot = submesh.slot;
            for (int32_t k = 0; k < 3; k++)
                list.Add(tris[i].v[k]);
        }
        // Measured first, because OptimizeVertexCache reorders the list in place.
        float before = MeasureCacheMisses(list);
        bool optimized = OptimizeVertexCache(list);
        float after = MeasureCacheMisses(list);
        Log::Printf("old avg cache misses per vertex index: %g", double(before));
        Log::Printf("new avg cache misses per vertex index: %g (optimized: %d)", double(after), optimized ? 1 : 0);
        // A worse order is dropped; the triangles still hold the old one, since nothing has been
        // written back yet.
        if (after > before)
            continue;
        // The count comes from the list, which may have become shorter. Triangles are written back
        // from the submesh's own start, so the ranges of later submeshes do not move.
        submesh.triangleCount = list.Count() / 3;
        for (int32_t i = 0; i < submesh.triangleCount; i++)
            for (int32_t k = 0; k < 3; k++)
                tris[i].v[k] = list[3 * i + k];
    }
}

// Boxes of the skinned vertices at every keyframe, their union per animation
// and over all animations. Vertices name bones by their low eight bits, so
// at most 256 posed matrices (bone pose times the model transform) serve a
// keyframe; they are made once per keyframe, not once per vertex.
void ComputeAnimatedBounds(ModelFile& model)
{
    Engine::SkeletonTransform pose;
    Array<Geom::Mat4> posed;
    for (Engine::ModelAnim& anim : model.anims) {
        anim.bounds = Geom::Box3();
        for (int32_t f = anim.firstFrame; f < anim.firstFrame + anim.frameCount; f++) {
            Engine::ModelFrame& frame = model.frames[f];
            // Looks the animation up by name, so the names must be filled in before this runs.
            model.Evaluate(pose, frame.time, model.names[anim.name]);
            model.EvaluateModel(pose);
            posed.Resize(std::min(pose.rotations.Count(), 256));
            for (int32_t b = 0; b < posed.Count(); b++) {
                pose.GetBoneMatrix(b, posed[b]);
                posed[b].MultiplyInPlace(model.transform);
            }
            frame.bounds = Geom::Box3();
            for (const ModelVertex& v : model.vertices) {
                Geom::Vec3 p = { 0, 0, 0 };
                // Unused slots have weight 0 and bone 0, so the weight test keeps bone 0 from
                // pulling on them. The index test guards models with fewer posed bones than a
                // vertex names.
                for (int32_t k = 0; k < 4; k++)
                    if (v.weights[k] != 0 && v.bones[k] < posed.Count())
                        p += posed[v.bones[k]].TransformPoint(v.position) * (float(v.weights[k]) / 255.0f);
                frame.bounds.AddPoint(p);
            }
            anim.bounds.Add(frame.bounds);
        }
        model.bounds.Add(anim.bounds);
    }
}

// Submeshes without a material of the table (none at all, -1, or an index
// the table lacks) point at an appended "default" material, and so do their
// triangles: the loader refuses a slot outside the table.
void AddDefaultMaterial(ModelFile& model)
{
    int32_t count = model.materials.Count();
    // The index the appended material will get. With three materials, a submesh with slot 5 or -1
    // moves to slot 3, which exists once the material is added below.
    int32_t fallback = count;
    for (Engine::ModelSubmesh& submesh : model.submeshes) {
        if (submesh.slot >= 0 && submesh.slot < count)
            continue;
        submesh.slot = fallback;
        for (int32_t i = 0; i < submesh.triangleCount; i++)
            model.triangles[submesh.firstTriangle + i].slot = fallback;
    }
    bool used = false;
    for (const Engine::ModelSubmesh& submesh : model.submeshes)
        used = used || submesh.slot == fallback;
    // An empty table gets the default material even when no submesh asks for it.
    if (count == 0 || used) {
        Engine::ModelMaterialSlot slot;
        slot.name = String::StringFromCStr("default");
        model.materials.Add(slot);
    }
}

} // namespace

bool BuildModelFromFbx(ModelFile& model, FbxDocument& document)
{
    // Changes the caller's document and comes first, because the skin, the bones and the
    // animations below all read its bones.
    document.SplitAndRenameBones();
    std::memcpy(model.magic, Engine::kModelMagic, 4);
    model.version = Engine::kModelVersion;
    // Reset here because ComputeAnimatedBounds adds to the box and does not start a new one.
    model.bounds = Geom::Box3();
    bool reversed = false;
    SetTransform(model, document, reversed);

    Array<SkinBytes> skin;
    ComputeSkin(document, skin);
    ResetMesh(model, document);
    BuildMesh(model, document, skin, reversed);

    NameSet names;
    BuildBones(model, document, names);
    Array<PendingKey> pending;
    BuildAnimations(model, document, names, pending);
    QuantiseKeys(model, pending);
    // Copied after bones and animations have both drawn their slots. The set keeps insertion
    // order, so the indexes already stored in them stay valid.
    model.names.Resize(names.set.Count());
    for (int32_t i = 0; i < names.set.Count(); i++)
        model.names[i].SetString(names.set.KeyAt(i));

    model.RebuildLookups();
    OrderSubmeshes(model);
    model.CompactSubmeshes();

    Log::Printf("%d packed vertices, %d tris, %d submeshes, %d bones", model.vertices.Count(),
                model.triangles.Count(), model.submeshes.Count(), model.bones.Count());
    Log::Printf("%d anim keys %d keyframes %d anims %d names", model.keys.Count(), model.frames.Count(),
                model.anims.Count(), model.names.Count());
    // On failure the model is left partly built, without animated bounds or the default material,
    // so the caller has to heed the result.
    if (model.bones.Count() > kMaxModelBones) {
        Log::Printf("too many bones => import failed");
        return false;
    }

    ComputeAnimatedBounds(model);
    // A model without bones whose animations gave no box takes its bounds from the vertices as
    // they stand, moved by the model transform as the posed ones are.
    if (model.bounds.IsEmpty() && model.bones.Count() == 0)
        for (const ModelVertex& v : model.vertices)
            model.bounds.AddPoint(model.transform.TransformPoint(v.position));
    AddDefaultMaterial(model);
    return true;
}
