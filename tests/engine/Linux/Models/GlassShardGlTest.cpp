// Glass shards drawn on Mesa as the engine draws models: a 2 x 2 pane is
// shattered with a command buffer on the device, so every shard model gets
// its three indices in the call's one shared vertex and index buffer; then
// every other shard is drawn through ModelFile::DrawSubmesh at its actor's
// place in one flat colour. The frame must equal a numpy rasterisation of
// exactly those triangles (pixels within half a pixel of an edge left out):
// a model drawing the wrong part of the shared buffers lights pixels of the
// shards between. Once with 16-bit indices and once with so many shards
// that the buffers need 32-bit ones.
// gtest and the engine first: Xlib defines macros that clash with their names.
#include <gtest/gtest.h>

#include "Core/IO/MemoryStream.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/resources/Material.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/Linux/GlFrameSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace Engine;
using Geom::Vec3;

namespace {

constexpr int32_t kSize = 128;

const char kShardVertex[] = "#version 120\n"
                            "attribute vec3 pos;\n"
                            "uniform vec4 model_trans;\n"
                            "uniform vec4 model_quat;\n"
                            "uniform mat4 proj;\n"
                            "vec3 rotate(vec4 q, vec3 p) {\n"
                            "  vec3 t = 2.0 * cross(q.xyz, p);\n"
                            "  return p + q.w * t + cross(q.xyz, t);\n"
                            "}\n"
                            "void main() {\n"
                            "  vec3 world = model_trans.xyz + model_trans.w * rotate(model_quat, pos);\n"
                            "  gl_Position = proj * vec4(world, 1.0);\n"
                            "}\n";
const char kShardFragment[] = "#version 120\n"
                              "void main() { gl_FragColor = vec4(1.0, 1.0, 1.0, 1.0); }\n";

class GlassShardGl : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        previous = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() / ("glass_shard_gl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "shaders");
        std::ofstream(folder / "shaders" / "shard.vert") << kShardVertex;
        std::ofstream(folder / "shaders" / "shard.frag") << kShardFragment;
        std::filesystem::current_path(folder);
        StartEngineClasses();
        runtime = Runtime::Create();
        MapFile& map = runtime->map;
        map.AddMapBrush();  // the world
        MapBrush& pane = map.AddMapBrush();
        pane.firstPoly = 0;
        pane.polyCount = 1;
        const Vec3 corners[4] = { { -1, -1, 0 }, { 1, -1, 0 }, { 1, 1, 0 }, { -1, 1, 0 } };
        for (const Vec3& c : corners) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(c));
            pv.normal = uint32_t(map.normals.Add(Vec3{ 0, 0, 1 }));
            pv.uv = uint32_t(map.uvs.Add(Geom::Vec2{ c.x, c.y }));
            map.packedVertices.Add(pv);
        }
        map.materialNames.Add(String::StringFromCStr("shard_white"));
        MapPoly poly = {};
        poly.triangleCount = 2;
        map.polys.Add(poly);
        map.triangles.Add(MapTriangle{ 0, 1, 2, 0, 0 });
        map.triangles.Add(MapTriangle{ 0, 2, 3, 0, 0 });
        brush = ObjectPtr<Brush>(static_cast<Brush*>(ClassRegistry::CreateObject(Name::FromCStr(Brush::kClassName))));
        brush->mapBrush = 1;
        brush->Actor::UpdateRenderTransform();

        std::string text = "material shard_white { vertex \"shard.vert\" fragment \"shard.frag\" nocull }\n";
        MemoryStream stream(text.data(), int32_t(text.size()));
        RenderState& state = *runtime->renderState;
        ASSERT_TRUE(state.materials.ParseFile(String::StringFromCStr("materials/shard.mat"), &stream));
        state.device = device.get();
        state.commandBuffer = &commands;
        commands.SetDevice(device.get(), false);
    }

    void TearDown() override
    {
        shards.Clear();
        brush = ObjectPtr<Brush>();
        commands.SetDevice(nullptr, false);
        Runtime::Destroy();
        StopEngineClasses();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        DeviceTest::TearDown();
    }

    // Draws shards 0, 2, 4, ... in a square view of the pane (its centre
    // and half width) and compares the frame with the numpy model of their
    // triangles.
    void ExpectEveryOtherShardDrawn(const std::string& what, Geom::Vec2 centre, float half)
    {
        UseBackBuffer(kSize, kSize);
        ModelDrawView view;
        view.projection = { { { 1 / half, 0, 0, 0 },
                              { 0, 1 / half, 0, 0 },
                              { 0, 0, 0.001f, 0 },
                              { -centre.x / half, -centre.y / half, 0, 1 } } };
        BeginClearedFrame(commands, device.get(), kSize, kSize, 0xFF000000u, kClearColor | kClearDepth);
        std::ostringstream input;
        input << kSize << " " << centre.x << " " << centre.y << " " << half << "\n";
        for (int32_t i = 0; i < shards.Count(); i += 2) {
            Model* model = shards[i]->renderInfo->model.Get();
            ASSERT_NE(model, nullptr);
            ModelFile* file = model->model.Get();
            ModelDrawInstance instance;
            instance.world = Geom::Mat4::Identity;
            instance.world[3] = { model->origin.x, model->origin.y, model->origin.z, 1 };
            ModelDrawContext context;
            context.view = &view;
            context.instance = &instance;
            ASSERT_TRUE(file->DrawSubmesh(0, &commands, context)) << what << " shard " << i;
            for (const ModelVertex& v : file->vertices) {
                Vec3 p = v.position + model->origin;
                input << p.x << " " << p.y << " ";
            }
            input << "\n";
        }
        ASSERT_TRUE(commands.EndFrame(false));
        input << "end\n";
        Image::Bitmap frame;
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kSize, kSize, frame));
        AppendFramePixels(input, frame, kSize, kSize);

        // Prints the pixels compared, those that differ and those lit.
        std::string out = RunPython(R"(import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
head = lines[0].split()
size, centre, half = int(head[0]), np.array([float(head[1]), float(head[2])]), float(head[3])
end = lines.index('end')
tris = [list(map(float, l.split())) for l in lines[1:end]]
pixels = np.array([list(map(int, l.split())) for l in lines[end + 1:end + 1 + size * size]]).reshape(size, size, 3)
# Pixel centres in pixel units, y up; row 0 of the read-back frame is the top.
cx, cy = np.meshgrid(np.arange(size) + 0.5, size - (np.arange(size) + 0.5))
model = np.zeros((size, size), bool)
edge = np.zeros((size, size), bool)
for t in tris:
    c = ((np.array(t).reshape(3, 2) - centre) / half + 1) * size / 2
    if c[:, 0].max() < -1 or c[:, 0].min() > size + 1 or c[:, 1].max() < -1 or c[:, 1].min() > size + 1:
        continue
    area = (c[1, 0] - c[0, 0]) * (c[2, 1] - c[0, 1]) - (c[1, 1] - c[0, 1]) * (c[2, 0] - c[0, 0])
    if abs(area) < 1e-9:
        continue
    if area < 0:
        c = c[::-1]
    # Distance of each pixel centre to each edge, positive on the inside.
    d = []
    for i in range(3):
        a, e = c[i], c[(i + 1) % 3] - c[i]
        d.append((e[0] * (cy - a[1]) - e[1] * (cx - a[0])) / np.hypot(*e))
    d = np.array(d)
    model |= np.all(d > 0, axis=0)
    edge |= np.all(d > -0.5, axis=0) & np.any(np.abs(d) < 0.5, axis=0)
lit = pixels.max(axis=2) > 127
print(int((~edge).sum()), int(((lit != model) & ~edge).sum()), int((lit & ~edge).sum()))
)",
                                    input.str());
        std::istringstream result(out);
        int32_t compared = 0, differing = -1, lit = 0;
        ASSERT_TRUE(result >> compared >> differing >> lit) << what << ": " << out;
        EXPECT_GT(lit, kSize * kSize / 10) << what;
        EXPECT_EQ(differing, 0) << what << ": " << out;
        EXPECT_GT(compared, kSize * kSize / 2) << what;
    }

    std::filesystem::path previous, folder;
    Runtime* runtime = nullptr;
    ObjectPtr<Brush> brush;
    CommandBuffer commands;
    Array<ObjectPtr<Actor>> shards;
};

} // namespace

TEST_P(GlassShardGl, ShardsDrawTheirOwnTrianglesFromSharedBuffers)
{
    // The small shards of the second case are seen through a window of 0.4
    // around the first shard, where they are some ten pixels across.
    struct Case {
        const char* what;
        float maxEdge;
        bool wide;
        float half;
    };
    for (const Case& c : { Case{ "16-bit indices", 0.45f, false, 1.1f }, Case{ "32-bit indices", 0.035f, true, 0.2f } }) {
        shards.Clear();
        int32_t count = brush->ShatterGlass(Actor::StaticClass(), { 0.2f, 0.1f, 1 }, { 0, 0, -4 }, c.maxEdge, &shards);
        ASSERT_GT(count, 8) << c.what;
        ASSERT_EQ(count * 3 > 65536, c.wide) << c.what << ": " << count << " shards";
        ASSERT_NE(shards[0]->renderInfo->model->model->indexBuffer.Get(), nullptr) << c.what;
        Geom::Vec2 centre = { 0, 0 };
        if (c.wide)
            centre = { shards[0]->origin.x, shards[0]->origin.y };
        ExpectEveryOtherShardDrawn(c.what, centre, c.half);
    }
}

INSTANTIATE_TEST_SUITE_P(Contexts, GlassShardGl, ::testing::Values(int(kLegacy)), ContextName);
