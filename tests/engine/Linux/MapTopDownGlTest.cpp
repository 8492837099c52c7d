// A generated map (rooms with walls and crates, four flat-colour
// materials) drawn from above by a small frame drawer of the test's own on
// Mesa: each poly with the material the map renderer's draw table names,
// linked through the render state, crates before floors so that only the
// depth test keeps them on top. The frame read back must equal a numpy
// rasterisation of the visible tops at every pixel centre farther than half
// a pixel from an edge.
// gtest and the engine first: Xlib defines macros that clash with their names.
#include <gtest/gtest.h>

#include "Core/IO/MemoryStream.h"
#include "Render/CommandBuffer.h"
#include "engine/map/MapFile.h"
#include "engine/render/RenderState.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/Support/PythonOracle.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <unistd.h>

using namespace Engine;

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr float kDepthRange = 64;  // heights 0 .. 64 map onto the depth range

const char kFlatVertex[] = "#version 120\n"
                           "attribute vec3 pos;\n"
                           "uniform mat4 proj;\n"
                           "void main() { gl_Position = proj * vec4(pos, 1.0); }\n";
const char kFlatFragment[] = "#version 120\n"
                             "uniform vec4 colour;\n"
                             "void main() { gl_FragColor = colour; }\n";

struct FlatMaterial {
    const char* name;
    uint8_t r, g, b;
};
const FlatMaterial kMaterials[4] = {
    { "floor_red", 200, 40, 40 },
    { "floor_green", 40, 180, 60 },
    { "floor_blue", 50, 70, 210 },
    { "crate_yellow", 230, 210, 40 },
};

// A convex quad at a height (tops) or an upright one (walls, sides).
struct Quad {
    Geom::Vec3 v[4];
    int32_t material;
};

// One poly of two triangles per quad, in the given order.
void AddQuad(MapFile& map, const Quad& quad)
{
    uint32_t packed[4];
    for (int32_t k = 0; k < 4; k++) {
        MapPackedVertex pv = {};
        pv.position = uint32_t(map.vertices.Add(quad.v[k]));
        packed[k] = uint32_t(map.packedVertices.Add(pv));
    }
    MapPoly poly = {};
    poly.firstTriangle = uint32_t(map.triangles.count);
    poly.triangleCount = 2;
    poly.material = uint16_t(quad.material);
    int32_t polyIndex = map.polys.Add(poly);
    map.triangles.Add(MapTriangle{ packed[0], packed[1], packed[2], uint32_t(polyIndex), 0 });
    map.triangles.Add(MapTriangle{ packed[0], packed[2], packed[3], uint32_t(polyIndex), 0 });
}

Quad Top(float x0, float y0, float x1, float y1, float z, int32_t material)
{
    return Quad{ { { x0, y0, z }, { x1, y0, z }, { x1, y1, z }, { x0, y1, z } }, material };
}

// The four upright sides of a box over the rectangle.
void AddSides(std::vector<Quad>& out, const Geom::Vec2 corners[4], float z0, float z1, int32_t material)
{
    for (int32_t i = 0; i < 4; i++) {
        Geom::Vec2 a = corners[i], b = corners[(i + 1) % 4];
        out.push_back(Quad{ { { a.x, a.y, z0 }, { b.x, b.y, z0 }, { b.x, b.y, z1 }, { a.x, a.y, z1 } }, material });
    }
}

class MapTopDown : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        previous = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() / ("map_top_down_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "shaders");
        std::ofstream(folder / "shaders" / "flat.vert") << kFlatVertex;
        std::ofstream(folder / "shaders" / "flat.frag") << kFlatFragment;
        std::filesystem::current_path(folder);
        state = std::make_unique<RenderState>(device.get(), nullptr);
    }

    void TearDown() override
    {
        state.reset();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        DeviceTest::TearDown();
    }

    std::filesystem::path previous, folder;
    std::unique_ptr<RenderState> state;
};

} // namespace

TEST_P(MapTopDown, GeneratedRoomsMatchARasterisedModel)
{
    std::string text;
    for (const FlatMaterial& m : kMaterials)
        text += std::string("material ") + m.name + " { vertex \"flat.vert\" fragment \"flat.frag\" constant colour " +
                std::to_string(m.r / 255.0f) + " " + std::to_string(m.g / 255.0f) + " " +
                std::to_string(m.b / 255.0f) + " 1 }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    ASSERT_TRUE(state->materials.ParseFile(String::StringFromCStr("materials/flat.mat"), &stream));

    // Rooms on a 4 x 3 grid of 40-unit cells with fractional margins; each
    // has walls around it and up to three crates, one of them turned.
    std::mt19937 rng(86);
    std::uniform_real_distribution<float> margin(0.6f, 6.3f), unit(0, 1);
    std::vector<Quad> crates, floors;
    for (int32_t cy = 0; cy < 3; cy++) {
        for (int32_t cx = 0; cx < 4; cx++) {
            float x0 = cx * 40 + margin(rng), y0 = cy * 40 + margin(rng);
            float x1 = cx * 40 + 40 - margin(rng), y1 = cy * 40 + 40 - margin(rng);
            floors.push_back(Top(x0, y0, x1, y1, 0, int32_t(rng() % 3)));
            const Geom::Vec2 room[4] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
            AddSides(floors, room, 0, 40, 2);
            int32_t count = int32_t(rng() % 4);
            for (int32_t i = 0; i < count; i++) {
                float w = 5 + 8 * unit(rng), h = 5 + 8 * unit(rng);
                float px = x0 + 2 + (x1 - x0 - w - 4) * unit(rng), py = y0 + 2 + (y1 - y0 - h - 4) * unit(rng);
                float z = 2 + 30 * unit(rng);
                float turn = i == 1 ? 0.5f : 0;
                Geom::Vec2 c = { px + w / 2, py + h / 2 };
                Geom::Vec2 corners[4];
                const float sx[4] = { -1, 1, 1, -1 }, sy[4] = { -1, -1, 1, 1 };
                for (int32_t k = 0; k < 4; k++) {
                    float dx = sx[k] * w / 2, dy = sy[k] * h / 2;
                    corners[k] = { c.x + dx * std::cos(turn) - dy * std::sin(turn),
                                   c.y + dx * std::sin(turn) + dy * std::cos(turn) };
                }
                crates.push_back(Quad{ { { corners[0].x, corners[0].y, z }, { corners[1].x, corners[1].y, z },
                                         { corners[2].x, corners[2].y, z }, { corners[3].x, corners[3].y, z } },
                                       3 - int32_t(rng() % 2) * 3 });
                AddSides(crates, corners, 0, z, 3);
            }
        }
    }

    MapFile map;
    for (const FlatMaterial& m : kMaterials) {
        map.materialNames.Add(String::StringFromCStr(m.name));
        map.materials.Add(state->materials.FindMaterial(String::StringFromCStr(m.name)));
    }
    for (const std::vector<Quad>* list : { &crates, &floors })
        for (const Quad& quad : *list)
            AddQuad(map, quad);
    state->mapRenderer.map = &map;
    state->mapRenderer.BuildShadowMaterialRemap();
    ASSERT_EQ(state->mapRenderer.drawMaterialRemap.Count(), 4);
    for (const FlatMaterial& m : kMaterials)
        state->PrecacheMaterial(String::StringFromCStr(m.name));

    // The frame: world x to the right, world y up, higher z nearer.
    UseBackBuffer(kWidth, kHeight);
    const Geom::Mat4 proj{ { { 2.0f / kWidth, 0, 0, 0 },
                             { 0, 2.0f / kHeight, 0, 0 },
                             { 0, 0, -1.0f / kDepthRange, 0 },
                             { -1, -1, 0, 1 } } };
    CommandBuffer commands;
    BeginClearedFrame(commands, device.get(), kWidth, kHeight, 0xFF000000u, kClearColor | kClearDepth);
    commands.SetDepthTest(1);
    for (int32_t p = 0; p < map.polys.count; p++) {
        const MapPoly& poly = map.polys[p];
        Material* material = map.materials[state->mapRenderer.drawMaterialRemap[poly.material]];
        ASSERT_TRUE(material && material->Apply(kApplyCullNone, &commands, 0, nullptr)) << "poly " << p;
        commands.SetUniformMat4At(material->projLocations[1], proj);
        uint8_t* out = commands.BeginPrimitives(kCmdTriangles, 3 * poly.triangleCount);
        ASSERT_NE(out, nullptr);
        for (uint32_t t = poly.firstTriangle; t < poly.firstTriangle + poly.triangleCount; t++) {
            for (uint32_t corner : { map.triangles[t].a, map.triangles[t].b, map.triangles[t].c }) {
                const Geom::Vec3& v = map.vertices[map.packedVertices[corner].position];
                CommandVertex vertex = { v.x, v.y, v.z, 0xFFFFFFFFu, 0, 0, 0, 0 };
                std::memcpy(out, &vertex, sizeof vertex);
                out += sizeof vertex;
            }
        }
    }
    ASSERT_TRUE(commands.EndFrame(false));
    commands.SetDevice(nullptr, false);
    state->mapRenderer.map = nullptr;

    // The model's input: the tops (upright quads cover no pixel from above),
    // then the frame, rows from the top.
    std::ostringstream input;
    input << kWidth << " " << kHeight << "\n";
    int32_t tops = 0;
    for (const std::vector<Quad>* list : { &crates, &floors })
        for (const Quad& quad : *list)
            if (quad.v[0].z == quad.v[2].z) {
                const FlatMaterial& m = kMaterials[quad.material];
                for (const Geom::Vec3& v : quad.v)
                    input << v.x << " " << v.y << " ";
                input << quad.v[0].z << " " << int(m.r) << " " << int(m.g) << " " << int(m.b) << "\n";
                tops++;
            }
    input << "end\n";
    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, frame));
    AppendFramePixels(input, frame, kWidth, kHeight);
    EXPECT_GT(tops, 12);

    // Prints the pixels compared, those that differ, the edge pixels left
    // out and the number of crate-coloured pixels in the model.
    std::string out = RunPython(std::string("import sys, numpy as np\n") + ConvexCoveragePython() + R"(
lines = open(sys.argv[1]).read().split('\n')
w, h = map(int, lines[0].split())
end = lines.index('end')
quads = [list(map(float, l.split())) for l in lines[1:end]]
pixels = np.array([list(map(int, l.split())) for l in lines[end + 1:end + 1 + w * h]]).reshape(h, w, 3)
# Row 0 of the read-back frame is the top of the view, world y = h.
cx, cy = np.meshgrid(np.arange(w) + 0.5, h - (np.arange(h) + 0.5))
model = np.zeros((h, w, 3))
depth = np.full((h, w), -1.0)
edge = np.zeros((h, w), bool)
for q in quads:
    corners = np.array(q[:8]).reshape(4, 2)
    z, colour = q[8], q[9:12]
    inside, near = coverage(corners, cx, cy)
    edge |= near
    top = inside & (z > depth)
    model[top] = colour
    depth[top] = z
diff = np.abs(pixels - model).max(axis=2) > 1
crate = (model == [230, 210, 40]).all(axis=2) & ~edge
print(int((~edge).sum()), int((diff & ~edge).sum()), int(edge.sum()), int(crate.sum()))
)",
                                input.str());
    std::istringstream result(out);
    int32_t compared = 0, differing = -1, edges = 0, cratePixelCount = 0;
    ASSERT_TRUE(result >> compared >> differing >> edges >> cratePixelCount) << out;
    EXPECT_GT(compared, kWidth * kHeight * 3 / 4);
    EXPECT_GT(cratePixelCount, 200) << "crates must cover floor pixels";
    EXPECT_EQ(differing, 0) << out;
}

// Material shaders are compiled as written: GLSL 1.20 needs the legacy
// context.
INSTANTIATE_TEST_SUITE_P(Contexts, MapTopDown, ::testing::Values(int(kLegacy)), ContextName);
