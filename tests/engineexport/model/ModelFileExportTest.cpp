// The model build from FBX scenes held in memory: axes and corner order,
// welding and degenerate triangles, skin bytes, bone scales, key
// quantisation, the bone limit, bounds and the default material; every built
// model goes through the engine's writer and loader and saves back the same.
#include "engineexport/model/ModelFileExport.h"

#include "Core/IO/MemoryStream.h"
#include "Geom/Quat.h"
#include "Import/FbxDocument.h"
#include "engine/resources/ModelFile.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

using Engine::ModelFile;

namespace {

// The member is built before a test body runs and destroyed after the body's locals are gone, so
// scenes, models and log captures live entirely within the core's lifetime.
class ModelExport : public ::testing::Test {
protected:
    CoreStartup core;
};

// A document made by hand: positions and triangles added first, bones,
// clusters and takes after; Finish makes the fan triangles once the polygon
// array no longer moves.
struct Scene {
    // Own stores the address of this member in the objects it makes, and Finish stores addresses
    // of corners inside it, so a Scene has to stay where it was built and must not be copied.
    FbxDocument doc;

    // Equal positions are not merged: two calls with the same coordinates give two indexes, which
    // the degenerate triangle test depends on.
    int32_t Point(Geom::Vec3 p) { return doc.positions.Add(p); }

    // Takes exactly three points and at least three uvs, since the corner array has three entries
    // and uvs is read by the same counter without a check. Normal and tangent are the same for all
    // corners whatever the points are, so two corners at one position can differ only in uv.
    void Triangle(std::initializer_list<int32_t> points, int32_t material = 0,
                  std::initializer_list<Geom::Vec2> uvs = { { 0, 0 }, { 1, 0 }, { 0, 1 } })
    {
        // The reference points into the array and is good only until the next polygon is added, so
        // it is fetched anew in each call.
        FbxPolygon& polygon = doc.polygons[doc.polygons.Add(FbxPolygon())];
        polygon.material = material;
        polygon.corners.Resize(3);
        int32_t k = 0;
        for (int32_t p : points) {
            polygon.corners[k].positionIndex = p;
            polygon.corners[k].normal = { 0, 0, 1 };
            polygon.corners[k].tangent = { 1, 0, 0, 1 };
            polygon.corners[k].uv = uvs.begin()[k];
            k++;
        }
    }

    // Call it once, after the last Triangle: a second call would append every triangle again, and
    // a polygon added later would have no triangle. Bones, clusters and takes refer to no corners
    // and may follow it.
    void Finish()
    {
        for (FbxPolygon& polygon : doc.polygons)
            doc.triangles.Add({ { &polygon.corners[0], &polygon.corners[1], &polygon.corners[2] }, polygon.material });
    }

    // A parent has to exist before its children, because the depth is taken from it: a root has 0,
    // its child 1. The index is the place in limbNodes, so the order of calls fixes the bone
    // numbers that the tests compare with.
    FbxLimbNode* Bone(const char* name, FbxLimbNode* parent = nullptr)
    {
        FbxLimbNode* bone = Own(new FbxLimbNode);
        bone->name = String::StringFromCStr(name);
        bone->parent = parent;
        bone->depth = parent ? parent->depth + 1 : 0;
        bone->boneIndex = doc.limbNodes.Add(bone);
        return bone;
    }

    // Entry i of indexes pairs with entry i of weights; the lengths are not checked here. The
    // cluster is entered both with its bone and in the document, so the two lists agree.
    void Cluster(FbxLimbNode* bone, std::initializer_list<int32_t> indexes, std::initializer_list<float> weights)
    {
        FbxCluster* cluster = Own(new FbxCluster);
        cluster->bone = bone;
        for (int32_t i : indexes)
            cluster->indexes.Add(i);
        for (float w : weights)
            cluster->weights.Add(w);
        bone->clusters.Add(cluster);
        doc.clusters.Add(cluster);
    }

    // Gives the stack a single layer and returns that layer, since Curves hangs its nodes there.
    // The stacks' order in the document is the order in which the tests look for the model's
    // takes.
    FbxAnimationLayer* Take(const char* name)
    {
        FbxAnimationStack* stack = Own(new FbxAnimationStack);
        stack->name = String::StringFromCStr(name);
        FbxAnimationLayer* layer = Own(new FbxAnimationLayer);
        stack->layers.Add(layer);
        doc.animationStacks.Add(stack);
        doc.animationLayers.Add(layer);
        return layer;
    }

    // A channel of the bone whose three curves share the key times.
    void Curves(FbxAnimationLayer* layer, FbxLimbNode* bone, int32_t channel, std::initializer_list<double> times,
                std::initializer_list<Geom::Vec3> values)
    {
        FbxAnimationCurveNode* node = Own(new FbxAnimationCurveNode);
        node->channel = channel;
        node->target = bone;
        // Splits the vectors into one curve per axis, so the values { 3, 0, 0 }, { 3, 1, 2 }, { 3,
        // 4, -2 } give x 3 3 3, y 0 1 4 and z 0 2 -2. Times and values must be equally many for
        // the keys to pair up.
        for (int32_t axis = 0; axis < 3; axis++) {
            FbxAnimationCurve* curve = Own(new FbxAnimationCurve);
            for (double t : times)
                curve->keyTimes.Add(t);
            for (const Geom::Vec3& v : values)
                curve->keyValues.Add(v[axis]);
            node->curves.Add(curve);
        }
        layer->curveNodes.Add(node);
    }

    // Links both ways: the object gets its document and the document lists the object. Everything
    // the helpers allocate with new goes through here.
    template<class T>
    T* Own(T* object)
    {
        object->document = &doc;
        doc.objects.Add(object);
        return object;
    }
};

// Copies the bytes out because the stream is released on return. A failed save is recorded as a
// test failure, but the bytes written so far are still returned.
std::vector<uint8_t> SaveBytes(ModelFile& model)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    EXPECT_TRUE(model.Save(stream.Get()));
    return std::vector<uint8_t>(stream->GetData(), stream->GetData() + stream->DataSize());
}

// The model as the writer stores it, read back by the loader and stored again.
void ExpectRoundTrip(ModelFile& model, const char* what)
{
    // Comparing bytes shows that loader and writer agree with each other, not that the model's
    // values are right; the tests check those separately.
    std::vector<uint8_t> first = SaveBytes(model);
    RefPtr<MemoryStream> stream(new MemoryStream(first.data(), int32_t(first.size())));
    RefPtr<ModelFile> loaded(new ModelFile());
    // A fatal assertion in a helper returns only from the helper, so the calling test carries on
    // after a failed load.
    ASSERT_TRUE(loaded->Load(stream.Get(), true)) << what << ": " << loaded->loadError;
    EXPECT_EQ(SaveBytes(*loaded), first) << what;
}

// A quad of two triangles in the z = 0 plane and a third triangle apart.
void AddQuadAndTriangle(Scene& s, int32_t secondMaterial = 0)
{
    // Points a and c are corners of both quad triangles, and each quad corner has its own x and y
    // as uv, so both uses of a point carry equal data and can weld.
    int32_t a = s.Point({ 0, 0, 0 }), b = s.Point({ 1, 0, 0 }), c = s.Point({ 1, 1, 0 }), d = s.Point({ 0, 1, 0 });
    int32_t e = s.Point({ 5, 0, 0 }), f = s.Point({ 6, 0, 0 }), g = s.Point({ 5, 1, 0 });
    s.Triangle({ a, b, c }, 0, { { 0, 0 }, { 1, 0 }, { 1, 1 } });
    s.Triangle({ a, c, d }, 0, { { 0, 0 }, { 1, 1 }, { 0, 1 } });
    s.Triangle({ e, f, g }, secondMaterial);
}

// Vertex positions stay in the file's coordinates, with the axis change kept in model.transform,
// so the result compares directly with the points given to the scene.
Geom::Vec3 Corner(const ModelFile& m, int32_t t, int32_t k) { return m.vertices[m.triangles[t].v[k]].position; }

TEST_F(ModelExport, AxesSetTheTransformAndTheCornerOrder)
{
    struct Case {
        const char* name;
        int32_t up, upSign, front, frontSign, coord, coordSign;
        // True when the file's third corner is expected first. Among the rows with usable axes
        // this goes with an even number of negative signs: none gives true, one gives false, two
        // give true.
        bool reversed;
        Geom::Vec3 fileUp;   // where the file's up axis lands
    };
    const Case cases[] = {
        { "no settings", -1, 1, -1, 1, -1, 1, false, { 0, 1, 0 } },
        { "y up, all signs 1", 1, 1, 2, 1, 0, 1, true, { 0, 0, 1 } },
        { "y up, front negative", 1, 1, 2, -1, 0, 1, false, { 0, 0, 1 } },
        { "z up, two signs negative", 2, -1, 1, -1, 0, 1, true, { 0, 0, -1 } },
        { "axis out of range", 7, 1, 2, 1, 0, 1, false, { 0, 1, 0 } },
    };
    for (const Case& c : cases) {
        Scene s;
        s.doc.upAxis = c.up;
        s.doc.upAxisSign = c.upSign;
        s.doc.frontAxis = c.front;
        s.doc.frontAxisSign = c.frontSign;
        s.doc.coordAxis = c.coord;
        s.doc.coordAxisSign = c.coordSign;
        int32_t a = s.Point({ 0, 0, 0 }), b = s.Point({ 1, 0, 0 }), d = s.Point({ 0, 1, 0 });
        s.Triangle({ a, b, d });
        s.Finish();
        RefPtr<ModelFile> model(new ModelFile());
        LogLines log;
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc)) << c.name;
        // The probe is the positive unit vector of the up axis, without the sign. With z up and
        // sign -1, (0, 0, 1) therefore lands at (0, 0, -1). Where the axes are ignored, y is
        // probed and has to stay put.
        Geom::Vec3 up = c.up >= 0 && c.up <= 2 ? Geom::Vec3{ 0, 0, 0 } : Geom::Vec3{ 0, 1, 0 };
        if (c.up >= 0 && c.up <= 2)
            up[c.up] = 1;
        Geom::Vec3 moved = model->transform.TransformPoint(up);
        EXPECT_EQ(moved, c.fileUp) << c.name;
        Geom::Vec3 first = c.reversed ? Geom::Vec3{ 0, 1, 0 } : Geom::Vec3{ 0, 0, 0 };
        EXPECT_EQ(Corner(*model, 0, 0), first) << c.name;
        // An axis of -1 counts as not set and is passed over silently; only the row with 7 expects
        // the warning.
        EXPECT_EQ(log.Count("out of range, axes ignored"), c.up > 2 ? 1 : 0) << c.name;
        ExpectRoundTrip(*model, c.name);
    }
    // The import rotation applies after the axis change.
    Scene s;
    s.doc.upAxis = 1, s.doc.frontAxis = 2, s.doc.coordAxis = 0;
    // Chosen so that the order shows: the axis change takes (0, 0, 1) to (1, 0, 0) and this
    // rotation takes that to (0, 1, 0). Rotating first would leave z alone and end at (1, 0, 0).
    s.doc.importRotation = { { { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } } };   // x to y about z
    s.Finish();
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
    EXPECT_EQ(model->transform.TransformPoint({ 0, 0, 1 }), (Geom::Vec3{ 0, 1, 0 }));   // file front to x, then y
}

TEST_F(ModelExport, WeldsCornersAndDropsTrianglesWithSharedPositions)
{
    Scene s;
    AddQuadAndTriangle(s);
    // The last point repeats the first one's coordinates under a new index, so a check that
    // compared only indexes would miss the degenerate triangle.
    int32_t a = s.Point({ 9, 0, 0 }), b = s.Point({ 9, 1, 0 }), same = s.Point({ 9, 0, 0 });
    int32_t p = s.Point({ 0, 0, 5 }), q = s.Point({ 1, 0, 5 }), r = s.Point({ 2, 0, 5 });
    // The default uvs give the first corner (0, 0) and the third (0, 1), so they do not weld
    // although they coincide. That is why this triangle leaves three vertices behind, not two.
    s.Triangle({ a, b, same });   // first and third corner at one position
    s.Triangle({ p, q, r });      // collinear but distinct: kept
    s.Finish();
    RefPtr<ModelFile> model(new ModelFile());
    LogLines log;
    ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
    EXPECT_EQ(log.Count("warning: 1 degenerate imported tris removed"), 1);
    // Five triangles go in and one is dropped. The collinear one has no area either but stays, so
    // the rule is shared positions, not area.
    ASSERT_EQ(model->triangles.Count(), 4);
    ASSERT_EQ(model->submeshes.Count(), 1);
    EXPECT_EQ(model->submeshes[0].triangleCount, 4);
    // The quad's diagonal corners share position, uv, normal and tangent: one
    // vertex each. The removed triangle's vertices stay.
    EXPECT_EQ(model->vertices.Count(), 4 + 3 + 3 + 3);

    // Corners that differ only in their uv stay apart.
    Scene t;
    int32_t x = t.Point({ 0, 0, 0 }), y = t.Point({ 1, 0, 0 }), z = t.Point({ 0, 1, 0 }), w = t.Point({ 1, 1, 0 });
    t.Triangle({ x, y, z }, 0, { { 0, 0 }, { 1, 0 }, { 0, 1 } });
    // Both triangles use y and z. Here y has uv (0.5, 0) against (1, 0) before and splits, while z
    // has (0, 1) both times and welds: four points plus one split make five vertices.
    t.Triangle({ y, w, z }, 0, { { 0.5f, 0 }, { 1, 1 }, { 0, 1 } });
    t.Finish();
    RefPtr<ModelFile> split(new ModelFile());
    ASSERT_TRUE(BuildModelFromFbx(*split, t.doc));
    EXPECT_EQ(split->vertices.Count(), 5);
    ExpectRoundTrip(*model, "welded");
}

TEST_F(ModelExport, SubmeshesFollowMaterialRuns)
{
    struct Case {
        const char* name;
        std::vector<const char*> materials;
        std::vector<int32_t> triangleMaterials;
        std::vector<int32_t> submeshSlots;
        std::vector<const char*> slotNames;
    };
    // Runs follow the triangle order without sorting, so materials 0, 1, 0 make three submeshes.
    // The default slot is added behind the file's own materials even if its triangle comes first:
    // -1, 0, 0 with one material gives slots 1, 0.
    const Case cases[] = {
        { "neighbours merge only", { "a", "b" }, { 0, 1, 0 }, { 0, 1, 0 }, { "a", "b" } },
        { "no materials", {}, { -1, -1, -1 }, { 0 }, { "default" } },
        { "no material while materials exist", { "a" }, { -1, 0, 0 }, { 1, 0 }, { "a", "default" } },
        { "index beyond the table", { "a" }, { 0, 0, 4 }, { 0, 1 }, { "a", "default" } },
    };
    for (const Case& c : cases) {
        Scene s;
        for (const char* name : c.materials)
            s.doc.materialNames.Add(String::StringFromCStr(name));
        for (int32_t i = 0; i < 3; i++) {
            // Each triangle has its own points at its own x, so nothing is dropped or shared and
            // the submeshes depend on the materials alone.
            int32_t a = s.Point({ float(i), 0, 0 }), b = s.Point({ float(i), 1, 0 }), d = s.Point({ float(i), 0, 1 });
            s.Triangle({ a, b, d }, c.triangleMaterials[size_t(i)]);
        }
        s.Finish();
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc)) << c.name;
        ASSERT_EQ(model->submeshes.Count(), int32_t(c.submeshSlots.size())) << c.name;
        for (int32_t i = 0; i < model->submeshes.Count(); i++) {
            const Engine::ModelSubmesh& submesh = model->submeshes[i];
            EXPECT_EQ(submesh.slot, c.submeshSlots[size_t(i)]) << c.name;
            // The slot is stored in the triangles as well as in the submesh, and the two have to
            // match over the whole run.
            for (int32_t k = 0; k < submesh.triangleCount; k++)
                EXPECT_EQ(model->triangles[submesh.firstTriangle + k].slot, submesh.slot) << c.name;
        }
        ASSERT_EQ(model->materials.Count(), int32_t(c.slotNames.size())) << c.name;
        for (int32_t i = 0; i < model->materials.Count(); i++)
            EXPECT_STREQ(model->materials[i].name.CStr(), c.slotNames[size_t(i)]) << c.name;
        ASSERT_EQ(model->submeshGroups.Count(), 1);
        EXPECT_EQ(model->submeshGroups[0].submeshCount, model->submeshes.Count());
        ExpectRoundTrip(*model, c.name);
    }
}

TEST_F(ModelExport, SkinKeepsTheFourLargestWeights)
{
    Scene s;
    int32_t six = s.Point({ 0, 0, 0 }), even = s.Point({ 1, 0, 0 }), none = s.Point({ 0, 1, 0 });
    int32_t high = s.Point({ 1, 1, 0 });
    s.Triangle({ six, even, none });
    s.Triangle({ even, high, none });
    s.Finish();
    std::vector<FbxLimbNode*> bones;
    // 301 bones make index 300 possible, the one that does not fit the byte a vertex has for it:
    // 300 - 256 = 44.
    for (int32_t i = 0; i < 301; i++)
        bones.push_back(s.Bone(("b" + std::to_string(i)).c_str()));
    // The weights add up to 1. Dropping 0.05 and 0.1 leaves 0.85, and the rest is scaled by that
    // sum, so the bytes 90, 60, 60 and 45 come to 255 again.
    const float sixWeights[] = { 0.05f, 0.3f, 0.1f, 0.2f, 0.15f, 0.2f };
    for (int32_t i = 0; i < 6; i++)
        s.Cluster(bones[size_t(i)], { six }, { sixWeights[i] });
    s.Cluster(bones[10], { even, 99 }, { 0.5f, 1.0f });   // 99 names no control point
    s.Cluster(bones[11], { even, -1 }, { 0.5f, 1.0f });
    s.Cluster(bones[300], { high }, { 1.0f });
    RefPtr<ModelFile> model(new ModelFile());
    LogLines log;
    ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
    // Both clusters above hold a bad index, one too large and one negative, yet a single line is
    // expected. Their valid entries still count, as the two halves on the second vertex show.
    EXPECT_EQ(log.Count("missing control points, skipped"), 1);

    // The explicit return type keeps this a reference into the model. ADD_FAILURE does not stop
    // the test, so vertex 0 is returned as a fallback, which needs a model with at least one
    // vertex. Where a point has several vertices, only the first is looked at.
    auto vertexAt = [&](Geom::Vec3 p) -> const Engine::ModelVertex& {
        for (const Engine::ModelVertex& v : model->vertices)
            if (v.position == p)
                return v;
        ADD_FAILURE() << "no vertex";
        return model->vertices[0];
    };
    // Bones 1, 3, 5, 4 carry 0.3, 0.2, 0.2, 0.15 of 0.85; the two 0.2s in either order.
    const Engine::ModelVertex& v6 = vertexAt({ 0, 0, 0 });
    EXPECT_EQ(v6.bones[0], 1);
    EXPECT_EQ(v6.weights[0], 90);   // 0.3 / 0.85 * 255 = 90.0
    EXPECT_EQ(v6.weights[1], 60);
    EXPECT_EQ(v6.weights[2], 60);
    EXPECT_EQ(v6.weights[3], 45);
    EXPECT_EQ(v6.bones[3], 4);
    EXPECT_TRUE((v6.bones[1] == 3 && v6.bones[2] == 5) || (v6.bones[1] == 5 && v6.bones[2] == 3));
    const Engine::ModelVertex& v2 = vertexAt({ 1, 0, 0 });
    // Each byte is rounded on its own, so two halves give 128 + 128 = 256; the sum is not brought
    // back to 255.
    EXPECT_EQ(v2.weights[0], 128);   // 127.5 rounds away from zero
    EXPECT_EQ(v2.weights[1], 128);
    EXPECT_EQ(v2.weights[2], 0);
    const Engine::ModelVertex& free = vertexAt({ 0, 1, 0 });
    for (int32_t k = 0; k < 4; k++)
        EXPECT_EQ(free.weights[k] | free.bones[k], 0);
    EXPECT_EQ(vertexAt({ 1, 1, 0 }).bones[0], 44);   // bone 300's low eight bits
    EXPECT_EQ(vertexAt({ 1, 1, 0 }).weights[0], 255);
    // Bones but no take: the bounds stay empty.
    EXPECT_TRUE(model->bounds.IsEmpty());
    ExpectRoundTrip(*model, "skin");
}

TEST_F(ModelExport, BoneScalesRoundToATenThousandth)
{
    struct Case {
        Geom::Vec3 scaling;
        const char* warning;   // null: none
    };
    // The cases sit on either side of the rounding limit: 1.00004 becomes 1.0000 and counts as
    // uniform, 1.00006 becomes 1.0001 and is reported with the rounded value.
    const Case cases[] = {
        { { 1, 1, 1.00004f }, nullptr },
        { { 1, 1, 1.00006f }, "warning: non-uniform scale for bone \"root\" scale=1 1 1.0001" },
    };
    for (const Case& c : cases) {
        Scene s;
        s.Bone("root")->scaling = c.scaling;
        RefPtr<ModelFile> model(new ModelFile());
        LogLines log;
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
        EXPECT_EQ(log.Count("non-uniform scale"), c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_EQ(log.Count(c.warning), 1);
        }
        // The bone keeps one scale, the mean of the three rounded axes: (1 + 1 + 1.0001) / 3 in
        // the second case.
        EXPECT_FLOAT_EQ(model->bones[0].scale, c.warning ? (2.0f + 1.0001f) / 3.0f : 1.0f);
    }
}

TEST_F(ModelExport, KeysAreQuantisedOverAllTakes)
{
    Scene s;
    FbxLimbNode* bones[5];
    for (int32_t i = 0; i < 5; i++)
        bones[i] = s.Bone(("b" + std::to_string(i)).c_str());
    FbxAnimationLayer* walk = s.Take("walk");
    s.Curves(walk, bones[1], FbxAnimationCurveNode::kTranslation, { 0, 0.5, 1 }, { { 3, 0, 0 }, { 3, 1, 2 }, { 3, 4, -2 } });
    // This bone has no key at 0.5, but the walk frame at that time still expects one for it, so
    // frames come from the key times of all the take's curves together.
    s.Curves(walk, bones[3], FbxAnimationCurveNode::kRotation, { 0, 1 }, { { 0, 0, 0 }, { 0, 0, 90 } });
    FbxAnimationLayer* idle = s.Take("idle");
    s.Curves(idle, bones[3], FbxAnimationCurveNode::kScaling, { 0, 2 }, { { 1, 1, 1 }, { 2, 2, 2 } });
    FbxAnimationStack* empty = s.Own(new FbxAnimationStack);
    empty->name = String::StringFromCStr("empty");
    s.doc.animationStacks.Add(empty);   // a take without layers has no keyframes
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));

    ASSERT_EQ(model->anims.Count(), 3);
    EXPECT_EQ(model->anims[0].frameCount, 3);
    EXPECT_FLOAT_EQ(model->anims[0].duration, 1.0f);
    EXPECT_EQ(model->anims[1].frameCount, 2);
    EXPECT_FLOAT_EQ(model->anims[1].duration, 2.0f);
    EXPECT_EQ(model->anims[2].frameCount, 0);
    for (int32_t f = 0; f < 3; f++)
        EXPECT_EQ(model->frames[f].keyCount, 2) << f;   // two of five bones move
    EXPECT_EQ(model->names.Count(), 5 + 3);
    // Walk has three frames with keys for bones 1 and 3, idle two frames with bone 3 alone. Keys 0
    // to 5 are thus walk's, in frame and then bone order, and 6 and 7 are idle's.
    EXPECT_EQ(model->keys.Count(), 3 * 2 + 2);

    // Every key decodes to its pose within one quantisation step.
    struct Expected {
        int32_t key, bone;
        Geom::Vec3 translation;
        float scale;
        float zDegrees;
    };
    const Expected expected[] = {
        { 0, 1, { 3, 0, 0 }, 1, 0 }, { 1, 3, { 0, 0, 0 }, 1, 0 },  { 2, 1, { 3, 1, 2 }, 1, 0 },
        { 4, 1, { 3, 4, -2 }, 1, 0 }, { 5, 3, { 0, 0, 0 }, 1, 90 }, { 7, 3, { 0, 0, 0 }, 2, 0 },
    };
    for (const Expected& e : expected) {
        const Engine::ModelAnimKey& key = model->keys[e.key];
        // The low bits of the packed word hold the bone and the same word gives the rotation
        // through Unpack64, so both are checked from one value.
        EXPECT_EQ(int32_t(key.packed & Engine::kModelKeyBoneMask), e.bone) << e.key;
        Geom::Vec4 want = { e.translation.x, e.translation.y, e.translation.z, e.scale };
        for (int32_t lane = 0; lane < 4; lane++) {
            float step = model->keyScale[lane];
            float got = model->keyOffset[lane] + step * float(key.lanes[lane]);
            // Decoding is offset + step * lane, with one offset and step per lane shared by all
            // takes. The tolerance is a whole step, about 0.00005 for x with its range of 3.
            EXPECT_NEAR(got, want[lane], std::fabs(step) + 1e-6f) << e.key << " lane " << lane;
        }
        Geom::Quat q;
        q.Unpack64(key.packed);
        // The pose the document gives the bone for that rotation.
        Geom::Mat4 local;
        // The document's own conversion supplies the expected rotation, so the test does not
        // assume an order for the Euler angles.
        bones[e.bone]->ComputeLocalMatrix(local, { 0, 0, 0 }, { 0, 0, e.zDegrees }, { 1, 1, 1 });
        Geom::Quat w;
        Geom::Vec3 translation, scale;
        local.Decompose(w, translation, scale);
        // A quaternion and its negative are the same rotation, hence the absolute value of the dot
        // product.
        EXPECT_NEAR(std::fabs(q.x * w.x + q.y * w.y + q.z * w.z + q.w * w.w), 1.0f, 1e-4f) << e.key;
    }
    // Translation x is 3 or 0 in the keys, scale 1 or 2: real steps; the
    // frames' boxes take no vertex (there is none).
    EXPECT_FLOAT_EQ(model->keyScale.x, 3.0f / 65535.0f);
    // The smallest scale in any key is 1, although idle reaches 2, and the smallest value is the
    // offset.
    EXPECT_FLOAT_EQ(model->keyOffset.w, 1.0f);
    ExpectRoundTrip(*model, "keys");
}

TEST_F(ModelExport, KeyRangesWithoutSpread)
{
    {
        // Every key has translation x = 3: step 0, every lane 0.
        Scene s;
        FbxLimbNode* bone = s.Bone("b");
        FbxAnimationLayer* take = s.Take("t");
        // Only y has a spread, from 0 to 5, so the second key's y is the maximum and takes the top
        // lane value 65535. The constant x decodes as 3 + 0 * 0 = 3.
        s.Curves(take, bone, FbxAnimationCurveNode::kTranslation, { 0, 1 }, { { 3, 0, 0 }, { 3, 5, 0 } });
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
        EXPECT_EQ(model->keyScale.x, 0.0f);
        EXPECT_EQ(model->keyOffset.x, 3.0f);
        for (const Engine::ModelAnimKey& key : model->keys)
            EXPECT_EQ(key.lanes[0], 0);
        EXPECT_EQ(model->keys[1].lanes[1], 65535);
    }
    {
        // No keys at all.
        Scene s;
        s.Bone("b");
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
        // With no key to narrow it the range stays inverted: from the offset 1e37, 65535 steps
        // lead down to -1e37, and w runs from 0 to -1. The comparisons are exact, so other
        // starting values would fail here.
        EXPECT_EQ(model->keyScale.x, -2e37f / 65535.0f);
        EXPECT_EQ(model->keyScale.z, -2e37f / 65535.0f);
        EXPECT_EQ(model->keyScale.w, -1.0f / 65535.0f);
        EXPECT_EQ(model->keyOffset.x, 1e37f);
        EXPECT_EQ(model->keyOffset.w, 0.0f);
    }
}

TEST_F(ModelExport, BoundsOfStaticAndAnimatedModels)
{
    {
        Scene s;
        // The bounds are in engine axes, unlike the vertices: file (6, 0, 0) becomes (0, 6, 0) and
        // (5, 1, 0) becomes (0, 5, 1), which gives the maximum (0, 6, 1).
        s.doc.upAxis = 1, s.doc.frontAxis = 2, s.doc.coordAxis = 0;
        AddQuadAndTriangle(s);
        s.Finish();
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
        // File x is engine y, file y engine z.
        EXPECT_EQ(model->bounds.minv, (Geom::Vec3{ 0, 0, 0 }));
        EXPECT_EQ(model->bounds.maxv, (Geom::Vec3{ 0, 6, 1 }));
    }
    {
        // One vertex on a bone that moves by (0, 0, 10) at t = 1, one on no
        // bone, which adds the origin to every keyframe box.
        Scene s;
        int32_t a = s.Point({ 1, 2, 3 }), b = s.Point({ 2, 2, 3 }), c = s.Point({ 1, 3, 3 });
        s.Triangle({ a, b, c });
        s.Finish();
        FbxLimbNode* bone = s.Bone("b");
        // The weight of 0 leaves c without influence, so it is placed at the origin instead of (1,
        // 3, 3). The boxes therefore start at 0 and their largest y is 2, not 3.
        s.Cluster(bone, { a, b, c }, { 1, 1, 0 });
        FbxAnimationLayer* take = s.Take("t");
        s.Curves(take, bone, FbxAnimationCurveNode::kTranslation, { 0, 1 }, { { 0, 0, 0 }, { 0, 0, 10 } });
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(BuildModelFromFbx(*model, s.doc));
        ASSERT_EQ(model->frames.Count(), 2);
        EXPECT_EQ(model->frames[0].bounds.minv, (Geom::Vec3{ 0, 0, 0 }));
        EXPECT_EQ(model->frames[0].bounds.maxv, (Geom::Vec3{ 2, 2, 3 }));
        EXPECT_EQ(model->frames[1].bounds.maxv, (Geom::Vec3{ 2, 2, 13 }));
        // The take's box covers its frames and the model's box covers the takes; the second frame,
        // where z goes from 3 to 13, sets the maximum of both.
        EXPECT_EQ(model->anims[0].bounds.maxv, (Geom::Vec3{ 2, 2, 13 }));
        EXPECT_EQ(model->bounds.minv, (Geom::Vec3{ 0, 0, 0 }));
        EXPECT_EQ(model->bounds.maxv, (Geom::Vec3{ 2, 2, 13 }));
        ExpectRoundTrip(*model, "animated bounds");
    }
}

TEST_F(ModelExport, BoneLimit)
{
    // The limit itself is still allowed; one bone more makes the build return false.
    for (int32_t count : { kMaxModelBones, kMaxModelBones + 1 }) {
        Scene s;
        for (int32_t i = 0; i < count; i++)
            s.Bone(("b" + std::to_string(i)).c_str());
        RefPtr<ModelFile> model(new ModelFile());
        LogLines log;
        bool built = BuildModelFromFbx(*model, s.doc);
        EXPECT_EQ(built, count <= kMaxModelBones) << count;
        // This line and the key line are expected for the refused count too, so a bone check that
        // returned before they are logged would fail the test.
        EXPECT_EQ(log.Count("packed vertices"), 1) << count;
        EXPECT_EQ(log.Count("anim keys"), 1) << count;
        EXPECT_EQ(log.Count("too many bones => import failed"), built ? 0 : 1) << count;
    }
}

} // namespace
