// Model drawing on a device that logs calls: buffer creation and upload,
// the vertex layout, the uniforms of one submesh draw (instance transform,
// skinning, lightmap and billboard offsets), pass selection, next-pass
// chains, and the billboard rotations against a Python model.
#include "Render/CommandBuffer.h"
#include "Render/VertexLayout.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/ShaderProgram.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

using namespace Engine;

namespace {

using Calls = std::vector<std::string>;

String S(const char* text)
{
    return String::StringFromCStr(text);
}

// Compares the whole logged text, arguments included, so one different digit or space counts as
// absent.
bool Has(const Calls& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Returns the matching calls in log order, so the size of the result counts them. A prefix that
// ends inside the arguments still tells uniform kinds apart: "SetUniformVec4(28" does not match a
// "SetUniformVec4Array(28" call, because the bracket follows "Vec4".
std::vector<std::string> Starting(const Calls& calls, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// Reads the space-separated numbers between the first '[' and the first ']'. The call must contain
// both; parsing stops at the first token that is not a number, so callers check the size before
// indexing.
std::vector<float> FloatsOf(const std::string& call)
{
    std::vector<float> out;
    size_t open = call.find('[');
    std::istringstream in(call.substr(open + 1, call.find(']') - open - 1));
    float v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// Keeps the bytes of every vertex upload.
class CapturingDevice : public RecordingDevice {
public:
    // Copies the bytes during the call, then forwards to the base class so that the upload is
    // logged as usual. assign replaces the old contents: after several uploads only the latest can
    // be inspected, stored from index 0 whatever "first" is.
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        vertexBytes.assign(bytes, bytes + size_t(count) * sizeof(ModelVertex));
        return RecordingDevice::SetVertexBufferData(data, first, count);
    }
    Bytes vertexBytes;
};

// The tests spell these numbers out in the calls they expect, such as "SetUniformVec4(20, " for
// model_trans, so changing a location here means changing those strings too.
const std::map<std::string, int32_t> kLocations = {
    { "proj", 17 },         { "model_trans", 20 },      { "model_quat", 21 },    { "skinQuat", 22 },
    { "skinTrans", 23 },    { "bonesPerInstance", 24 }, { "lightDir", 25 },      { "lightColor", 26 },
    { "ambColor", 27 },     { "billboard_offset", 28 }, { "lightmap_offset", 29 }, { "color0", 30 },
    { "color1", 31 },       { "fadeout", 32 },
};

// A material cache on a logging device whose materials get a program with
// the model uniforms at fixed locations.
struct DrawRig {
    DrawRig()
    {
        commands.SetDevice(&device, false);
        // Only "glass" blends, which makes it the one material the transparent pass accepts; the
        // other two belong to the opaque pass.
        std::string text = "material opaque { }\nmaterial glass { blend alpha }\nmaterial second { }\n";
        MemoryStream stream(text.data(), int32_t(text.size()));
        EXPECT_TRUE(cache.ParseFile(S("materials/models.mat"), &stream));
    }

    // Makes a fresh program on each call, so asking twice for one material binds it anew. The same
    // program goes to both indices, 0 and 1, and "programs" keeps a reference to it for the life
    // of the rig.
    Material* Ready(const char* name)
    {
        Material* material = cache.FindMaterialExact(S(name));
        EXPECT_NE(material, nullptr) << name;
        RefPtr<MatProgram> program(new MatProgram());
        FakeProgram* deviceProgram = new FakeProgram(name);
        deviceProgram->locations = kLocations;
        program->deviceProgram = deviceProgram;
        programs.push_back(program);
        cache.BindProgram(&device, material, 0, program.Get());
        cache.BindProgram(&device, material, 1, program.Get());
        return material;
    }

    // The model's buffers and its one slot on the named material.
    void Prepare(ModelFile& model, const char* material)
    {
        // The buffers come first and the slots are overwritten afterwards, so the named material
        // wins over whatever CreateBuffers put there. The final Take drops the creation calls,
        // leaving later logs with draw calls only.
        model.CreateBuffers(&device, &cache);
        for (ModelMaterialSlot& slot : model.materials)
            slot.material = Ready(material);
        device.Take();
    }

    // Draws are only recorded until the flush, so the device log shows nothing of them before
    // this. Taking the log also empties it, which lets each caller count just the draws made since
    // the last replay.
    Calls Replay()
    {
        commands.Flush(true);
        return device.Take();
    }

    // Declared first and so destroyed last: the command buffer and the cache, which were both
    // handed this device, go before it does.
    CapturingDevice device;
    CommandBuffer commands;
    MaterialCache cache;
    std::vector<RefPtr<MatProgram>> programs;
};

// Builds a model with a single triangle whose last corner is the last vertex. The highest index is
// therefore vertexCount - 1, which is what puts the index width to the test; with 3 vertices the
// indices are 0, 1, 2.
RefPtr<ModelFile> Triangles(int32_t vertexCount, uint32_t flags)
{
    RefPtr<ModelFile> model(new ModelFile());
    model->flags = flags;
    model->vertices.Resize(vertexCount);
    std::memset(model->vertices.data, 0, size_t(vertexCount) * sizeof(ModelVertex));
    // Gives the otherwise zeroed vertices distinct weights, 1, 2 and 3 for three of them, so an
    // upload can be matched to its vertex. The cast wraps for large models, where the value is not
    // looked at.
    for (int32_t i = 0; i < vertexCount; i++)
        model->vertices[i].weights[0] = uint8_t(i + 1);
    model->triangles.Add({ { 0, 1, vertexCount - 1 }, 0 });
    ModelMaterialSlot slot;
    slot.name = S("opaque");
    model->materials.Add(slot);
    model->submeshes.Add({ 0, 0, 1, -1 });
    model->SetPath(S("models/test.mdl"));
    return model;
}

} // namespace

TEST(ModelDraw, IndexWidthFollowsTheVertexCount)
{
    struct Case {
        int32_t vertices;
        const char* create;
    };
    // The limit is on the highest index, not the count: 65536 vertices end at index 65535, which
    // still fits 16 bits, while 65537 need index 65536. The first argument stays 3 because it
    // counts indices, and the last one turns to 1 for the wide format.
    for (const Case& c : { Case{ 3, "CreateIndexBuffer(3, 0, 0)" }, Case{ 65536, "CreateIndexBuffer(3, 0, 0)" },
                           Case{ 65537, "CreateIndexBuffer(3, 0, 1)" } }) {
        DrawRig rig;
        RefPtr<ModelFile> model = Triangles(c.vertices, 0);
        model->CreateBuffers(&rig.device, &rig.cache);
        Calls calls = rig.device.Take();
        EXPECT_TRUE(Has(calls, c.create)) << c.vertices;
        EXPECT_TRUE(Has(calls, "SetVertexBufferData(0, " + std::to_string(c.vertices) + ")"));
        EXPECT_EQ(model->vertexBuffer->path, S("models/test.mdl"));
        // Of the three cases only the 3-vertex one gets here, and the literal indices below hold
        // for that one alone.
        if (c.vertices < 65536) {
            ASSERT_FALSE(rig.device.indexUploads.empty());
            EXPECT_EQ(rig.device.indexUploads.back(), (std::vector<uint16_t>{ 0, 1, 2 }));
        }
    }
    // Nothing to draw: no buffers, and drawing refuses.
    DrawRig rig;
    RefPtr<ModelFile> empty(new ModelFile());
    empty->CreateBuffers(&rig.device, &rig.cache);
    EXPECT_FALSE(empty->vertexBuffer);
    ModelDrawView view;
    ModelDrawInstance instance;
    ModelDrawContext context;
    // View and instance are filled in so that the refusal can only come from the model having
    // nothing to draw.
    context.view = &view;
    context.instance = &instance;
    EXPECT_FALSE(empty->DrawSubmesh(0, &rig.commands, context));
}

TEST(ModelDraw, LitModelsUploadTheirSecondUv)
{
    // The second UV set takes the place of the weights and bones only when it has one entry per
    // vertex. With 2 entries for 3 vertices the upload must keep the original bytes.
    for (int32_t uv2Count : { 3, 2 }) {
        DrawRig rig;
        RefPtr<ModelFile> model = Triangles(3, kModelStaticLit);
        for (int32_t i = 0; i < uv2Count; i++)
            model->uv2.Add({ float(i) + 0.25f, float(i) + 0.5f });
        model->CreateBuffers(&rig.device, &rig.cache);
        ASSERT_EQ(rig.device.vertexBytes.size(), 3 * sizeof(ModelVertex));
        for (int32_t i = 0; i < 3; i++) {
            // A vertex takes 48 bytes and its last 8 are the shared slot, so vertex 1 is checked
            // at bytes 88 to 95. Those 8 bytes hold either two floats or the weights and what
            // follows them.
            const uint8_t* at = rig.device.vertexBytes.data() + i * 48 + 40;
            if (uv2Count == 3)
                EXPECT_EQ(std::memcmp(at, &model->uv2[i], 8), 0) << i;
            else
                EXPECT_EQ(std::memcmp(at, &model->vertices[i].weights, 8), 0) << i;
        }
    }
    VertexLayout lit(0), skinned(0);
    // This lit model has no second UV entries at all, yet its layout must name "uv2": the layout
    // follows the flag, whereas the uploaded bytes also depend on the entry count.
    Triangles(3, kModelStaticLit)->BuildVertexLayout(lit);
    Triangles(3, 0)->BuildVertexLayout(skinned);
    EXPECT_EQ(lit.stride, 48);
    ASSERT_NE(lit.Find(S("uv2")), nullptr);
    EXPECT_EQ(lit.Find(S("uv2"))->offset, 40);
    EXPECT_EQ(lit.Find(S("weights")), nullptr);
    ASSERT_NE(skinned.Find(S("bones")), nullptr);
    EXPECT_EQ(skinned.Find(S("bones"))->type, kVertexUnsignedByte);
    EXPECT_EQ(skinned.Find(S("norm"))->type, kVertexNormalizedShort);
    EXPECT_EQ(skinned.Find(S("color"))->offset, 20);
}

TEST(ModelDraw, SubmeshUniforms)
{
    DrawRig rig;
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath("tube.mdl"))));
    rig.Prepare(*model, "opaque");

    SkeletonTransform pose;
    model->Evaluate(pose, 0.3, Name::FromCStr("bend"));
    model->EvaluateModel(pose);
    ModelDrawView view;
    view.projection = Geom::Mat4::Identity;
    ModelDrawInstance instance;
    // Scale 2, a quarter turn about z, moved to (1, 2, 3).
    instance.world = Geom::Mat4::FromMat3(Geom::Mat3{ { { 0, 2, 0 }, { -2, 0, 0 }, { 0, 0, 2 } } });
    // With the matrix above, x maps to 2y and y to -2x. The draw has to split this into a position
    // with the scale as fourth component, (1 2 3 2), and a unit quaternion.
    instance.world.SetTranslation({ 1, 2, 3 });
    // Four distinct values that each kind of model must route differently: the mesh ignores them,
    // the billboard sends them to location 28 and the lit model to location 29.
    instance.offset = { 5, 6, 7, 8 };
    ModelDrawContext context;
    context.view = &view;
    context.instance = &instance;
    context.pose = &pose;
    ASSERT_TRUE(model->DrawSubmesh(0, &rig.commands, context));
    Calls calls = rig.Replay();
    EXPECT_TRUE(Has(calls, "SetUniformVec4(20, [1 2 3 2])"));
    std::vector<std::string> quat = Starting(calls, "SetUniformVec4(21, ");
    ASSERT_EQ(quat.size(), 1u);
    std::vector<float> q = FloatsOf(quat[0]);
    ASSERT_EQ(q.size(), 4u);
    // A quarter turn about z is (0, 0, √½, √½), so the dot product with it is 1. The absolute
    // value accepts the negated quaternion, which is the same rotation; a turn the other way would
    // give 0.
    EXPECT_NEAR(std::fabs(q[2] * std::sqrt(0.5f) + q[3] * std::sqrt(0.5f)), 1.0f, 1e-5f);
    EXPECT_TRUE(Has(calls, "SetUniformInt(24, 0)"));
    std::vector<std::string> skin = Starting(calls, "SetUniformVec4Array(22, 3, ");
    ASSERT_EQ(skin.size(), 1u);
    std::vector<float> rotations = FloatsOf(skin[0]);
    ASSERT_EQ(rotations.size(), 12u);
    // Three bones of four floats each make twelve, so element 4 is the x of the second bone's
    // rotation.
    EXPECT_NEAR(rotations[4], pose.rotations[1].x, 1e-5f);
    EXPECT_EQ(Starting(calls, "SetUniformVec4Array(23, 3, ").size(), 1u);
    EXPECT_TRUE(Starting(calls, "SetUniformVec4(28").empty()) << "no billboard offset on a mesh";
    EXPECT_TRUE(Starting(calls, "SetUniformVec4(30").empty()) << "view colours only when asked";
    EXPECT_TRUE(Has(calls, "DrawIndexed(3, 0, " + std::to_string(model->triangles.count * 3) + ")"));

    // A billboard gets its offset; a lit model calls the binder and gets its own.
    RefPtr<ModelFile> board(new ModelFile());
    board->BuildBillboard(1, S("opaque"), 2, 2, { 0.5f, 0.5f }, 1, { 0, 0 }, { 1, 1 });
    rig.Prepare(*board, "opaque");
    // The context is reused, so the tube's pose has to be cleared or it would go along with a
    // model it does not belong to. Without a pose no skinning arrays may be uploaded.
    context.pose = nullptr;
    context.setViewColors = true;
    ASSERT_TRUE(board->DrawSubmesh(0, &rig.commands, context));
    calls = rig.Replay();
    EXPECT_TRUE(Has(calls, "SetUniformVec4(28, [5 6 7 8])"));
    EXPECT_TRUE(Starting(calls, "SetUniformVec4Array(22").empty());
    // The test never sets a colour on the view, so these ones are its defaults.
    EXPECT_TRUE(Has(calls, "SetUniformVec4(30, [1 1 1 1])"));

    RefPtr<ModelFile> lit = Triangles(3, kModelStaticLit);
    rig.Prepare(*lit, "opaque");
    int32_t bound = 0;
    void* argument = nullptr;
    // Records how often the binder runs and what it is given: it must run once for the draw and
    // receive the context's lightmapArgument pointer unchanged.
    lit->lightmapBinder = ModelLightmapBinder::FromLambda([&](CommandBufferBase*, Material*, void* a) {
        bound++;
        argument = a;
    });
    int marker = 0;
    context.lightmapArgument = &marker;
    ASSERT_TRUE(lit->DrawSubmesh(0, &rig.commands, context));
    calls = rig.Replay();
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(argument, &marker);
    EXPECT_TRUE(Has(calls, "SetUniformVec4(29, [5 6 7 8])"));
}

TEST(ModelDraw, PassesAndNextPassChains)
{
    DrawRig rig;
    RefPtr<ModelFile> model = Triangles(3, 0);
    rig.Prepare(*model, "opaque");
    ModelDrawView view;
    ModelDrawInstance instance;
    ModelDrawContext context;
    context.view = &view;
    context.instance = &instance;

    // The transparent pass skips opaque materials, the opaque pass transparent ones.
    context.transparentPass = true;
    // A submesh rejected by the pass filter makes DrawSubmesh return false, the same answer as for
    // a model without buffers.
    EXPECT_FALSE(model->DrawSubmesh(0, &rig.commands, context));
    model->materials[0].material = rig.Ready("glass");
    EXPECT_TRUE(model->DrawSubmesh(0, &rig.commands, context));
    context.transparentPass = false;
    EXPECT_FALSE(model->DrawSubmesh(0, &rig.commands, context));
    // Throws away the glass draw, which would otherwise be counted in the first chain case below.
    rig.Replay();

    // A chain that leads back, and a material naming itself, draw each
    // material once.
    Material* opaque = rig.Ready("opaque");
    Material* second = rig.Ready("second");
    model->materials[0].material = opaque;
    struct Case {
        Material* next[2];
        size_t draws;
    };
    // Each case sets both links, so none inherits the chain before it. In the first, opaque leads
    // to second and back to opaque, where the walk stops after 2 draws; in the third, second names
    // itself and is still drawn once, again 2 in all.
    for (const Case& c : { Case{ { second, opaque }, 2 }, Case{ { opaque, nullptr }, 1 },
                           Case{ { second, second }, 2 }, Case{ { nullptr, nullptr }, 1 } }) {
        opaque->SetNextPassMaterial(c.next[0]);
        second->SetNextPassMaterial(c.next[1]);
        EXPECT_TRUE(model->DrawSubmesh(0, &rig.commands, context));
        EXPECT_EQ(Starting(rig.Replay(), "DrawIndexed(").size(), c.draws);
    }
    opaque->SetNextPassMaterial(nullptr);

    // The shadow pass draws the shadow material, and nothing without one.
    context.shadowPass = true;
    EXPECT_FALSE(model->DrawSubmesh(0, &rig.commands, context));
    // The shadow material replaces the slot's own rather than adding to it, hence a single draw.
    // "second" already has a program from Ready.
    opaque->SetShadowMaterial(second);
    EXPECT_TRUE(model->DrawSubmesh(0, &rig.commands, context));
    EXPECT_EQ(Starting(rig.Replay(), "DrawIndexed(").size(), 1u);
    opaque->SetShadowMaterial(nullptr);

    // Released slots draw nothing until the buffers resolve them again.
    model->ReleaseMaterials();
    // Back to the normal pass, so that the refusal comes from the released slot and not from the
    // missing shadow material.
    context.shadowPass = false;
    EXPECT_FALSE(model->DrawSubmesh(0, &rig.commands, context));
}

TEST(ModelDraw, BillboardMatricesMatchPython)
{
    std::ostringstream input, expected;
    Geom::Mat4 view = Geom::Mat4::FromYawPitchRoll(30, -20, 10);
    // Only the first view is moved. The script drops the fourth row, so the expected matrices are
    // pure rotations and a translation leaking into the result would show.
    view.SetTranslation({ 4, -5, 6 });
    std::vector<Geom::Mat4> views = { view, Geom::Mat4::FromYawPitchRoll(-75, 40, 0),
                                      Geom::Mat4::FromYawPitchRoll(120, 0, 35) };
    for (const Geom::Mat4& v : views) {
        for (int k = 0; k < 16; k++)
            PutFloat(input, v[k / 4][k % 4]);
        input << "\n";
    }
    // Types 0 and 3 expect the transposed view rotation. Types 1 and 2 keep its first row as
    // forward, flattened to z = 0 for type 1, and build an up axis by removing the forward part
    // from z. A forward along z cannot be used as input: the flattened vector would have zero
    // length and unit would divide by it.
    std::string script = std::string(PythonFloatHelpers()) +
                         "import math\n"
                         "def unit(v):\n"
                         "    n = math.sqrt(sum(c * c for c in v)); return [c / n for c in v]\n"
                         "def cross(a, b): return [a[1]*b[2]-a[2]*b[1], a[2]*b[0]-a[0]*b[2], a[0]*b[1]-a[1]*b[0]]\n"
                         "def upright(forward):\n"
                         "    f = unit(forward); up = [0, 0, 1]\n"
                         "    d = sum(a * b for a, b in zip(up, f)); u = unit([a - d * b for a, b in zip(up, f)])\n"
                         "    return [f + [0], cross(u, f) + [0], u + [0], [0, 0, 0, 1]]\n"
                         "for line in open(sys.argv[1]):\n"
                         "    v = [f(h) for h in line.split()]\n"
                         "    m = [v[0:4], v[4:8], v[8:12], [0, 0, 0, 1]]\n"
                         "    r = [[m[j][i] for j in range(4)] for i in range(4)]\n"
                         "    flat = r[0][:3]; flat[2] = 0\n"
                         "    for out in (r, upright(flat), upright(r[0][:3]), r):\n"
                         "        print(' '.join('%.7f' % c for row in out for c in row))\n";
    // The script prints four matrices per view in type order, so the loops below must read in that
    // same order: 3 views of 4 types of 16 numbers, 192 in all.
    std::istringstream out(OracleProcess::RunPythonOnInput("billboard_matrices", script, input.str()));
    for (const Geom::Mat4& v : views) {
        Geom::Mat4 got[4];
        BuildBillboardMatrices(v, got);
        for (int type = 0; type < 4; type++)
            for (int k = 0; k < 16; k++) {
                double e;
                // Stops at once if the script printed too little, instead of comparing against a
                // stale number.
                ASSERT_TRUE(out >> e);
                EXPECT_NEAR(got[type][k / 4][k % 4], e, 1e-5) << "type " << type << " element " << k;
            }
    }
}
