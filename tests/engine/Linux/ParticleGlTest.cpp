// The shipped fire effect, seeded and run for a second, prepared for a view
// and drawn on Mesa by a small drawer of the test's own: every emitter's
// quads added up in one flat colour each (additive blending of byte colours
// does not depend on the draw order, which the preparation's workers
// choose). The frame read back must equal a numpy rasterisation of the
// quads that the particle model (particle_model.py) prepares from the same
// particles, at every pixel centre farther than half a pixel from a quad
// edge.
// gtest and the engine first: Xlib defines macros that clash with their names.
#include <gtest/gtest.h>

#include "Core/IO/File.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/actors/ParticleEffect.h"
#include "engine/render/RenderState.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/engine/Linux/GlFrameSupport.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/actors/ParticleQuadModel.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Engine;

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr float kPixelsPerUnit = 40;

const char kFlatVertex[] = "attribute vec3 pos; attribute vec4 color; uniform mat4 proj; varying vec4 colOut;\n"
                           "void main() { colOut = color; gl_Position = proj * vec4(pos, 1.0); }\n";
// Alpha 1 so that additive blending adds the colour bytes as they are.
const char kFlatFragment[] = "varying vec4 colOut; void main() { gl_FragColor = vec4(colOut.rgb, 1.0); }\n";

// Looking along +x from the eye, z up; camera x is the depth axis.
RenderView SideView(const Geom::Vec3& eye)
{
    Geom::Mat4 cameraToWorld = Geom::Mat4::Identity;
    cameraToWorld.SetTranslation(eye);
    RenderView view;
    view.worldToCamera = cameraToWorld.Inverse();
    view.culling.eye = eye;
    view.culling.box.minv = { -100, -100, -100 };
    view.culling.box.maxv = { 100, 100, 100 };
    return view;
}

class ParticleGl : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        StartEngineClasses();
        GetJobSystem()->Start(2);
        state = std::make_unique<RenderState>(nullptr, nullptr);
        SetWorldRenderState(state.get());
    }
    void TearDown() override
    {
        SetWorldRenderState(nullptr);
        state.reset();
        StopEngineClasses();
        DeviceTest::TearDown();
    }

    std::unique_ptr<RenderState> state;
};

} // namespace

TEST_P(ParticleGl, SeededFireMatchesTheModelQuadsRasterised)
{
    RefPtr<File> file = new File(String::StringFromCStr(GAME_DATA_DIR "/particles/fire.pdef"), kFileRead, kShareAll);
    ASSERT_TRUE(state->particles.LoadFile(String::StringFromCStr("particles/fire.pdef"), file.Get()));
    ObjectPtr<ParticleEffect> effect(
        static_cast<ParticleEffect*>(ClassRegistry::CreateObject(Name::FromCStr(ParticleEffect::kClassName))));
    ASSERT_TRUE(effect);
    effect->particleEffectName = String::StringFromCStr("fire");
    effect->random.Seed(86, 96);
    RenderView view = SideView({ -10, 0, 1 });
    for (int32_t step = 0; step < 20; step++) {
        effect->pendingStep = 0.05f;
        state->mapRenderer.PrepareParticleEffect(effect.Get(), view);
    }
    // Once more without time passing: the quads of the particles as they are.
    effect->pendingStep = 0;
    state->mapRenderer.PrepareParticleEffect(effect.Get(), view);
    ASSERT_EQ(effect->emitters.Count(), 2);

    // Camera y (to the left) and z (up) onto the screen, the eye's line of
    // sight through the centre.
    Geom::Mat4 toClip{ { { 0, 0, 0, 0 },
                         { -2 * kPixelsPerUnit / kWidth, 0, 0, 0 },
                         { 0, 2 * kPixelsPerUnit / kHeight, 0, 0 },
                         { 0, 0, 0, 1 } } };
    Geom::Mat4 proj = Geom::Mat4::Multiply(view.worldToCamera, toClip);
    UseBackBuffer(kWidth, kHeight);
    RefPtr<RenderProgram> flat(BuildProgram(kFlatVertex, kFlatFragment));
    ASSERT_TRUE(flat);
    CommandBuffer commands;
    BeginClearedFrame(commands, device.get(), kWidth, kHeight, 0xFF000000u, kClearColor);
    commands.SetDepthTest(0);
    commands.SetCullMode(0);
    commands.SetProgram(flat.Get());
    commands.SetUniformMat4("proj", proj);
    commands.SetBlendMode(2);  // additive
    std::ostringstream modelQuads;
    int32_t quads = 0;
    for (const ParticleEffect::Emitter& e : effect->emitters) {
        ASSERT_EQ(e.vertices.Count() % 4, 0);
        for (int32_t q = 0; q < e.vertices.Count(); q += 4) {
            uint8_t* out = commands.BeginPrimitives(kCmdTriangleFan, 4);
            ASSERT_NE(out, nullptr);
            for (int32_t k = 0; k < 4; k++) {
                const ParticleQuadVertex& v = e.vertices[q + k];
                CommandVertex vertex = { v.position.x, v.position.y, v.position.z, v.color, v.u, v.v, 0, 0 };
                std::memcpy(out + k * sizeof vertex, &vertex, sizeof vertex);
            }
            quads++;
        }
        modelQuads << OracleProcess::RunPythonOnInput("particle_quads", ParticleModelScript(),
                                                      QuadModelInput(view, *effect->localToWorld, 0xFFFFFFFFu, 0, e));
    }
    ASSERT_TRUE(commands.EndFrame(false));
    commands.SetDevice(nullptr, false);
    EXPECT_GT(quads, 30) << "a second of fire";

    std::ostringstream input;
    input << kWidth << " " << kHeight << " " << kPixelsPerUnit << "\n";
    PutMat(input, view.worldToCamera);
    input << "\n" << modelQuads.str() << "end\n";
    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, frame));
    AppendFramePixels(input, frame, kWidth, kHeight);

    // Prints the quads, the pixels compared, those that differ by more than
    // one step per quad covering them, the edge pixels and the lit pixels.
    std::string out = RunPython(std::string(PythonFloatHelpers()) + "import numpy as np\n" + ConvexCoveragePython() + R"(
lines = open(sys.argv[1]).read().split('\n')
w, h, ppu = lines[0].split()
w, h, ppu = int(w), int(h), float(ppu)
view = np.array([f(x) for x in lines[1].split()]).reshape(4, 4)
end = lines.index('end')
verts = [list(map(float, l.split())) for l in lines[2:end] if l.strip()]
pixels = np.array([list(map(int, l.split())) for l in lines[end + 1:end + 1 + w * h]]).reshape(h, w, 3)
cx, cy = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
model = np.zeros((h, w, 3))
covering = np.zeros((h, w))
edge = np.zeros((h, w), bool)
for q in range(0, len(verts), 4):
    quad = verts[q:q + 4]
    corners = []
    for v in quad:
        cam = np.array(v[:3] + [1.0]) @ view
        corners.append((w / 2 - cam[1] * ppu, h / 2 - cam[2] * ppu))
    covered = coverage(np.array(corners), cx, cy)
    if covered is None:
        continue
    inside, near = covered
    edge |= near
    model[inside] += quad[0][3:6]
    covering[inside] += 1
model = np.minimum(model, 255)
diff = np.abs(pixels - model).max(axis=2) > np.maximum(covering, 1)
lit = (model.max(axis=2) > 0) & ~edge
print(len(verts) // 4, int((~edge).sum()), int((diff & ~edge).sum()), int(edge.sum()), int(lit.sum()))
)",
                                input.str());
    std::istringstream result(out);
    int32_t modelQuadCount = 0, compared = 0, differing = -1, edges = 0, lit = 0;
    ASSERT_TRUE(result >> modelQuadCount >> compared >> differing >> edges >> lit) << out;
    EXPECT_EQ(modelQuadCount, quads);
    EXPECT_GT(lit, 300) << "too little of the fire compared";
    EXPECT_GT(compared, kWidth * kHeight / 2);
    EXPECT_EQ(differing, 0) << out;
}

INSTANTIATE_DEVICE_TESTS(ParticleGl);
