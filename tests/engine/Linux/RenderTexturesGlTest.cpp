// Script drawing on Mesa: Render3D batches in the command buffer (copied
// unchanged, transformed, indexed) and drawn, read back against a numpy
// rasterisation of the transformed triangles; a 2D render texture's
// SetData upload read back from its target against numpy's float16 of the
// linear colour values, and as stored bytes in the sRGB format.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Core/Reflect/Package.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/natives/NativeTestFrame.h"

#include <cstring>
#include <sstream>
#include <vector>

using namespace Engine;
using Vertex = Render3D::Vertex;

namespace {

// Runs script drawing objects against a real device with a command buffer the test can inspect.
// Render3D and the canvas both record into commands, so a test can either read the staged vertices
// and indices directly or play the frame with EndFrame and read pixels back. The canvas also
// reaches the render state through resources, which is where render textures get their targets.
class RenderTexturesGlTest : public DeviceTest {
protected:
    // The order matters: the native classes must be registered before ClassRegistry can create the
    // two objects by name, and the render state needs the device that DeviceTest::SetUp makes.
    void SetUp() override
    {
        DeviceTest::SetUp();
        GeomInit();
        ImageInit();
        RegisterNativeClasses();
        commands.SetDevice(device.get(), false);
        render = ObjectPtr<Render3D>(
            static_cast<Render3D*>(ClassRegistry::CreateObject(Name::FromCStr(Render3D::kClassName))));
        ASSERT_TRUE(render);
        render->commandBuffer = &commands;
        canvas = ObjectPtr<Render2D>(
            static_cast<Render2D*>(ClassRegistry::CreateObject(Name::FromCStr(Render2D::kClassName))));
        ASSERT_TRUE(canvas);
        canvas->commandBuffer = &commands;
        state = std::make_unique<RenderState>(device.get(), nullptr);
        resources.renderState = state.get();
        // The canvas is given the address of a fixture member, so TearDown detaches it again
        // before letting go of the canvas.
        SetCanvasResources(canvas.Get(), &resources);
    }
    // Undoes SetUp from the users down to what they use: the script objects go while their classes
    // are still registered, the command buffer lets go of the device, and the render state is
    // destroyed before DeviceTest::TearDown.
    void TearDown() override
    {
        SetCanvasResources(canvas.Get(), nullptr);
        canvas = ObjectPtr<Render2D>();
        render = ObjectPtr<Render3D>();
        commands.Reset(false);
        commands.SetDevice(nullptr, false);
        UnregisterNativeClasses();
        state.reset();
        ImageShutdown();
        GeomShutdown();
        DeviceTest::TearDown();
    }

    std::vector<Vertex> Staged() const
    {
        // The copy holds everything staged so far, not just the last draw, so tests find a batch
        // by its offset: after three draws of three vertices the second batch starts at 3 and the
        // third at 6.
        std::vector<Vertex> out(size_t(commands.usedVertices));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!out.empty())
            std::memcpy(out.data(), commands.vertexStaging.Data(), out.size() * sizeof(Vertex));
        return out;
    }

    // The third normal component shares the colour word as its top byte: rgb 0x112233 with nz 128
    // gives 0x80112233. The two other components are 16-bit values of their own.
    static Vertex MakeVertex(float x, float y, float z, uint32_t rgb, uint16_t nx, uint16_t ny, uint8_t nz)
    {
        // Value initialisation zeroes whatever isn't set below, so whole vertices can be compared
        // with memcmp.
        Vertex v{};
        v.position[0] = x;
        v.position[1] = y;
        v.position[2] = z;
        v.color = (rgb & 0x00FFFFFFu) | (uint32_t(nz) << 24);
        v.uv[0] = 0.25f;
        v.uv[1] = 0.75f;
        v.normal[0] = nx;
        v.normal[1] = ny;
        return v;
    }

    static ObjectPtr<RenderTexture2D> NewTexture()
    {
        return ObjectPtr<RenderTexture2D>(
            static_cast<RenderTexture2D*>(ClassRegistry::CreateObject(Name::FromCStr(RenderTexture2D::kClassName))));
    }

    CompactCommandBuffer commands;
    std::unique_ptr<RenderState> state;
    Render2DResources resources;
    ObjectPtr<Render3D> render;
    ObjectPtr<Render2D> canvas;
};

// The transform of three vertices against numpy: positions by all four
// rows, normals decoded, turned by the upper rows, renormalised and encoded
// (truncated, so numpy may land one step away).
TEST_P(RenderTexturesGlTest, DrawCopiesOrTransformsVertices)
{
    // Encoded components run from -1 to 1: 65535 decodes to 1, 0 to -1, and 32768 to just above
    // zero. The second vertex has three components at the lower end.
    const Vertex source[3] = { MakeVertex(1, 2, 3, 0x112233, 65535, 32768, 128),
                               MakeVertex(-4, 0.5f, 10, 0x445566, 0, 0, 255),
                               MakeVertex(7, -3, -1, 0x778899, 40000, 20000, 10) };
    render->Draw(kCmdTriangles, source, 3);
    std::vector<Vertex> staged = Staged();
    ASSERT_EQ(staged.size(), 3u);
    EXPECT_EQ(std::memcmp(staged.data(), source, sizeof source), 0);  // untouched, normals included

    Geom::Mat4 m = Geom::Mat4::FromYawPitchRoll(30, 20, 10);
    m.rows[0] = m.rows[0] * 2.0f;  // a stretched axis: normals need renormalising
    m.SetTranslation({ 5, -6, 7 });
    render->transform = m;
    // From here two more batches follow, both transformed: the first also turns the normals, and
    // the second has keepNormals set. They land at 3 to 5 and 6 to 8 in the staging, after the
    // plain copy at 0 to 2.
    render->transformVertices = true;
    render->Draw(kCmdTriangles, source, 3);
    render->keepNormals = true;
    render->Draw(kCmdTriangles, source, 3);
    staged = Staged();
    ASSERT_EQ(staged.size(), 9u);

    std::ostringstream in;
    // Nine significant digits are enough to carry a float through text and back without loss, so
    // numpy starts from the same values.
    in.precision(9);
    for (int r = 0; r < 4; r++)
        in << m[r].x << " " << m[r].y << " " << m[r].z << "\n";
    for (const Vertex& v : source)
        in << v.position[0] << " " << v.position[1] << " " << v.position[2] << " " << v.normal[0] << " "
           << v.normal[1] << " " << (v.color >> 24) << "\n";
    // Vectors are rows multiplied from the left, so rows 0 to 2 are the images of the axes and row
    // 3 is the translation. Positions use all four; normals use only the upper three, then get
    // divided by their length, mapped from -1..1 to 0..1 and scaled to 65535 or 255. One line per
    // vertex comes back: three position values, then three encoded normal values.
    std::string out = RunPython(R"(
import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
m = np.array([list(map(float, l.split())) for l in lines[0:4]])
for l in lines[4:7]:
    x, y, z, nx, ny, nz = map(float, l.split())
    p = np.array([x, y, z]) @ m[:3] + m[3]
    n = (np.array([nx / 65535, ny / 65535, nz / 255]) - 0.5) * 2
    n = n @ m[:3]
    n = n / np.linalg.norm(n)
    e = np.clip(n * 0.5 + 0.5, 0, 1) * np.array([65535, 65535, 255])
    print(' '.join('%.6f' % v for v in list(p) + list(e)))
)",
                                 in.str());
    std::istringstream expected(out);
    for (size_t i = 0; i < 3; i++) {
        std::string line;
        ASSERT_TRUE(std::getline(expected, line)) << out;
        std::vector<double> want = OracleNumbers(line);
        ASSERT_EQ(want.size(), 6u);
        // keepNormals affects normals alone, so both transformed batches are held to the same
        // positions, uv and low 24 colour bits.
        for (size_t pass : { size_t(3), size_t(6) }) {
            const Vertex& v = staged[pass + i];
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(v.position[k], want[size_t(k)], 1e-4) << "vertex " << i << " pass " << pass;
            EXPECT_EQ(v.uv[0], 0.25f);
            EXPECT_EQ(v.color & 0x00FFFFFFu, source[i].color & 0x00FFFFFFu);
        }
        const Vertex& turned = staged[3 + i];
        // Truncation loses less than one step, and the extra 0.01 covers float rounding: a wanted
        // 40000.9 may be stored as 40000.
        EXPECT_NEAR(turned.normal[0], want[3], 1.01) << "vertex " << i;
        EXPECT_NEAR(turned.normal[1], want[4], 1.01) << "vertex " << i;
        EXPECT_NEAR(double(turned.color >> 24), want[5], 1.01) << "vertex " << i;
        const Vertex& kept = staged[6 + i];
        EXPECT_EQ(kept.normal[0], source[i].normal[0]);
        EXPECT_EQ(kept.normal[1], source[i].normal[1]);
        // Comparing the whole word also covers the third normal component in its top byte.
        EXPECT_EQ(kept.color, source[i].color);
    }
}

// Indices are stored after the batch's first vertex; an index at or past
// the vertex count drops the whole draw.
TEST_P(RenderTexturesGlTest, DrawIndexedChecksItsIndices)
{
    const Vertex quad[4] = { MakeVertex(0, 0, 0, 0, 0, 0, 0), MakeVertex(1, 0, 0, 0, 0, 0, 0),
                             MakeVertex(1, 1, 0, 0, 0, 0, 0), MakeVertex(0, 1, 0, 0, 0, 0, 0) };
    // With two vertices already staged, an index stored without its base would differ from the
    // expected one; in an empty buffer both would look the same.
    render->Draw(kCmdPoints, quad, 2);  // the indexed batch starts at vertex 2
    const uint16_t good[6] = { 0, 1, 2, 0, 2, 3 };
    // Differs from good only in the last index: 4 is the first value out of range for four
    // vertices, and it comes after five valid ones.
    const uint16_t bad[6] = { 0, 1, 2, 0, 2, 4 };
    // Taken as a baseline, so the checks count only what the indexed draws add.
    int32_t indicesBefore = commands.usedIndices;
    render->DrawIndexed(kCmdTriangles, quad, 4, bad, 6);
    // A refused draw must leave no trace, so the vertex count is checked along with the index
    // count: the quad's vertices may not stay behind without their indices.
    EXPECT_EQ(commands.usedVertices, 2);
    EXPECT_EQ(commands.usedIndices, indicesBefore);
    // Three more draws that must be ignored: no vertices, no indices, and a primitive type of 99.
    render->DrawIndexed(kCmdTriangles, quad, 0, good, 6);
    render->DrawIndexed(kCmdTriangles, quad, 4, good, 0);
    render->DrawIndexed(99, quad, 4, good, 6);
    EXPECT_EQ(commands.usedVertices, 2);

    render->DrawIndexed(kCmdTriangles, quad, 4, good, 6);
    ASSERT_EQ(commands.usedVertices, 6);
    ASSERT_EQ(commands.usedIndices, indicesBefore + 6);
    // Stored indices are absolute positions in the staging. The last one, 3, becomes 5 because the
    // batch starts at vertex 2.
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(commands.indexStaging[indicesBefore + i], good[i] + 2) << i;
    std::vector<Vertex> staged = Staged();
    EXPECT_EQ(std::memcmp(staged.data() + 2, quad, sizeof quad), 0);
}

// Two transformed triangles drawn by a flat program: the transform takes
// pixel coordinates to clip space, so the frame must match numpy filling
// the transformed triangles at pixel centres (edge pixels left out).
TEST_P(RenderTexturesGlTest, TransformedDrawMatchesRasterisedModel)
{
    const int32_t width = 96, height = 64;
    UseBackBuffer(width, height);
    // The vertex shader passes pos.xy on as clip coordinates, so the transform done while staging
    // is the only one applied. Alpha is a constant 1 because the top byte of the vertex colour
    // carries a normal component, which is 0 in these triangles.
    RefPtr<RenderProgram> flat(BuildProgram(
        "attribute vec3 pos; attribute vec4 color; varying vec4 colOut;\n"
        "void main() { colOut = color; gl_Position = vec4(pos.xy, 0.0, 1.0); }\n",
        "varying vec4 colOut; void main() { gl_FragColor = vec4(colOut.rgb, 1.0); }\n"));
    ASSERT_TRUE(flat);

    // Pixels (y down) to clip space, after a 20 degree turn about (48, 32).
    float c = std::cos(20.0f * 0.017453292f), s = std::sin(20.0f * 0.017453292f);
    Geom::Mat4 m = Geom::Mat4::Identity;
    // Row 0 is where one pixel to the right ends up. The factors 2 / width and 2 / height stretch
    // the frame over the clip range of -1 to 1, and the minus sign on the second component turns y
    // from down to up.
    m.rows[0] = { c * 2 / width, -s * 2 / height, 0, 0 };
    m.rows[1] = { -s * 2 / width, -c * 2 / height, 0, 0 };
    Geom::Vec3 centre = { 48, 32, 0 };
    // The direction transform leaves out the translation, so subtracting its result in row 3 puts
    // pixel (48, 32) at clip (0, 0). Without the turn, at would be (1, -1) and pixel (0, 0) would
    // land at (-1, 1), the top left corner.
    Geom::Vec3 at = m.TransformDirection(centre);
    m.rows[3] = { -at.x, -at.y, 0, 1 };
    render->transform = m;
    render->transformVertices = true;

    // The vertex colour has red in its low byte, so the first triangle is red and the second
    // green. Frame pixels have red at bits 16 to 23 instead, which is why the two are unpacked
    // differently for the oracle.
    const Vertex triangles[6] = { MakeVertex(10, 8, 0, 0x0000FF, 0, 0, 0), MakeVertex(60, 12, 0, 0x0000FF, 0, 0, 0),
                                  MakeVertex(20, 50, 0, 0x0000FF, 0, 0, 0), MakeVertex(50, 30, 0, 0x00FF00, 0, 0, 0),
                                  MakeVertex(90, 20, 0, 0x00FF00, 0, 0, 0), MakeVertex(80, 60, 0, 0x00FF00, 0, 0, 0) };
    device->SetClearColorF({ 0, 0, 0, 1 });
    device->Clear(kClearColor);
    commands.BeginFrame(false);
    commands.SetRenderTarget(nullptr);
    commands.SetViewport(Image::Rect{ 0, 0, width, height });
    commands.SetDepthTest(0);
    commands.SetCullMode(0);
    commands.SetProgram(flat.Get());
    const uint16_t indices[6] = { 0, 1, 2, 3, 4, 5 };
    render->Draw(kCmdTriangles, triangles, 3);
    // Passes all six vertices but only the indices 3, 4 and 5, so the green triangle can come only
    // from the indexed draw and the red one only from the plain draw.
    render->DrawIndexed(kCmdTriangles, triangles, 6, indices + 3, 3);
    ASSERT_TRUE(commands.EndFrame(false));

    Image::Bitmap frame;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, frame));
    std::ostringstream in;
    in.precision(9);
    in << width << " " << height << "\n";
    for (int r = 0; r < 4; r++)
        in << m[r].x << " " << m[r].y << "\n";
    // Written from the high byte to the low one, which is blue, green, red; the script unpacks
    // them in that order.
    for (const Vertex& v : triangles)
        in << v.position[0] << " " << v.position[1] << " " << ((v.color >> 16) & 255) << " " << ((v.color >> 8) & 255)
           << " " << (v.color & 255) << "\n";
    // Rows go out from y = 0, which the model treats as the top of the frame.
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* row = frame.Row(y);
        for (int32_t x = 0; x < width; x++)
            in << ((row[x] >> 16) & 255) << " " << ((row[x] >> 8) & 255) << " " << (row[x] & 255) << "\n";
    }
    // The script turns the clip corners back into pixels and computes the signed distance of every
    // pixel centre to the three edges. A centre is inside when all three have the same sign; those
    // within half a pixel of an edge are masked, since rounding may decide them either way. It
    // prints the number of pixels compared, of those that differ by more than 1 in a channel, and
    // of those the model covers.
    std::string out = RunPython(R"(
import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
w, h = map(int, lines[0].split())
m = np.array([list(map(float, l.split())) for l in lines[1:5]])
verts = [list(map(float, l.split())) for l in lines[5:11]]
pixels = np.array([list(map(int, l.split())) for l in lines[11:11 + w * h]]).reshape(h, w, 3)
cx, cy = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
model = np.zeros((h, w, 3))
edge = np.zeros((h, w), bool)
for t in range(2):
    corners = []
    for x, y, b, g, r in verts[3 * t:3 * t + 3]:
        clip = np.array([x, y]) @ m[:2] + m[3]
        corners.append(((clip[0] + 1) / 2 * w, (1 - clip[1]) / 2 * h))
        colour = (r, g, b)
    d = []
    for i in range(3):
        p, q = np.array(corners[i]), np.array(corners[(i + 1) % 3])
        e = q - p
        d.append(((cx - p[0]) * e[1] - (cy - p[1]) * e[0]) / np.hypot(*e))
    d = np.array(d)
    if np.sum(d.mean(axis=(1, 2))) < 0:
        d = -d
    inside = np.all(d > 0, axis=0)
    model[inside] = colour
    edge |= np.all(d > -0.5, axis=0) & np.any(np.abs(d) < 0.5, axis=0)
diff = np.abs(pixels - model).max(axis=2) > 1
print(int((~edge).sum()), int((diff & ~edge).sum()), int((model.sum(axis=2) > 0).sum()))
)",
                                 in.str());
    std::istringstream result(out);
    int32_t compared = 0, differing = -1, covered = 0;
    ASSERT_TRUE(result >> compared >> differing >> covered) << out;
    // These two bounds keep the last check meaningful: at least 4916 of the 6144 pixels must be
    // compared, and the triangles must really cover part of the frame. An empty picture matching
    // an empty model would not pass.
    EXPECT_GT(compared, width * height * 8 / 10);
    EXPECT_GT(covered, 600);
    EXPECT_EQ(differing, 0) << out;
}

// The colours a 2D render texture received, read from its target: half
// floats equal to numpy's float16 of the linear values (alpha: of a / 255),
// or the stored bytes in the sRGB format. A palette upload gives the
// looked-up colours.
TEST_P(RenderTexturesGlTest, SetDataUploadsToTheTarget)
{
    const int32_t width = 16, height = 16;
    // The products wrap around in 32 bits, which is well defined for unsigned values, and all four
    // channels change from pixel to pixel. Pixel 2, for example, is 0x02060A0E + 0x10204080 =
    // 0x12264A8E.
    std::vector<uint32_t> colours(size_t(width * height));
    for (int32_t i = 0; i < width * height; i++)
        colours[size_t(i)] = uint32_t(i) * 0x01030507u + 0x10204080u;
    colours[0] = 0xFFFFFFFFu;
    colours[1] = 0xFF000000u;

    ObjectPtr<RenderTexture2D> texture = NewTexture();
    texture->width = width;
    texture->height = height;
    commands.BeginFrame(false);
    // Render supplies the target that SetData writes to, so uploads belong between Render and
    // FinishRender, and the whole sequence sits between BeginFrame and EndFrame.
    texture->Render(canvas.Get());
    ASSERT_TRUE(texture->HasTarget());
    texture->SetData(colours.data(), width * height - 1);  // too few: nothing
    texture->SetData(colours.data(), width * height);
    texture->FinishRender();
    ASSERT_TRUE(commands.EndFrame(false));

    // The target is read only after EndFrame, and through currentTarget, which has to stay valid
    // past FinishRender.
    device->BindFrameBuffer(texture->currentTarget->frameBuffer.Get());
    // 0x7E00 is a half float NaN, which no colour here converts to, so a read that writes nothing
    // can't match.
    std::vector<uint16_t> halves(size_t(width * height * 4), 0x7E00);
    g_gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_HALF_FLOAT, halves.data());
    device->BindFrameBuffer(nullptr);
    // 0x3C00 is 1.0 as a half float. There are four values per pixel, so indices 0 to 3 are the
    // white pixel and 4 to 7 the black one.
    EXPECT_EQ(halves[0], 0x3C00);  // 0xFFFFFFFF: four ones
    EXPECT_EQ(halves[3], 0x3C00);
    EXPECT_EQ(halves[4], 0);       // 0xFF000000: black, alpha one
    EXPECT_EQ(halves[7], 0x3C00);

    std::ostringstream in;
    for (uint32_t c : colours)
        in << c << "\n";
    // Only the colour channels go through the sRGB curve, with its straight part up to 0.04045;
    // alpha is just divided by 255. The stacking order red, green, blue, alpha matches GL_RGBA, so
    // both lists can be compared index by index.
    std::string out = RunPython(R"(
import sys, numpy as np
c = np.array([int(l) for l in open(sys.argv[1]).read().split()], dtype=np.uint64)
def linear(b):
    v = b / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
rgba = np.stack([linear((c >> 16) & 255), linear((c >> 8) & 255), linear(c & 255), ((c >> 24) & 255) / 255.0], 1)
print(' '.join(str(int(h)) for h in rgba.astype(np.float16).view(np.uint16).ravel()))
)",
                                 in.str());
    std::vector<double> want = OracleNumbers(out);
    ASSERT_EQ(want.size(), halves.size()) << out;
    // The halves must match bit for bit. Counting mismatches gives a single failure message
    // instead of up to 1024.
    int32_t wrong = 0;
    for (size_t i = 0; i < halves.size(); i++)
        wrong += halves[i] != uint16_t(want[i]);
    EXPECT_EQ(wrong, 0);

    // sRGB bytes as they are, through a 256-entry palette.
    ObjectPtr<RenderTexture2D> ldr = NewTexture();
    ldr->width = width;
    ldr->height = height;
    ldr->ldrSrgbFormat = true;
    ldr->ownRenderTarget = true;
    std::vector<uint32_t> palette(256);
    // No two entries share a red value, so a wrong lookup shows. Entry 10 is 0xFF0AF546: red 10,
    // green 245, blue 70.
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i * 7 & 255);
    std::vector<uint8_t> indices(size_t(width * height));
    // 37 is odd, so i * 37 + 11 modulo 256 takes every value once over the 256 pixels and the
    // whole palette is used. Pixel 7 gives 270, which is stored as 14.
    for (size_t i = 0; i < indices.size(); i++)
        indices[i] = uint8_t(i * 37 + 11);
    commands.BeginFrame(false);
    ldr->Render(canvas.Get());
    ASSERT_TRUE(ldr->HasTarget());
    ldr->SetDataPalette(indices.data(), int32_t(indices.size()), palette.data(), 255);  // too small a palette
    ldr->SetDataPalette(indices.data(), int32_t(indices.size()), palette.data(), 256);
    ldr->FinishRender();
    ASSERT_TRUE(commands.EndFrame(false));
    device->BindFrameBuffer(ldr->currentTarget->frameBuffer.Get());
    std::vector<uint32_t> bytes(size_t(width * height), 0);
    // Read as GL_BGRA bytes, a pixel on a little-endian machine has alpha in the top byte, then
    // red, green and blue, the same layout as the palette entries.
    g_gl.glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    device->BindFrameBuffer(nullptr);
    for (size_t i = 0; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], palette[indices[i]]) << i;
}


// A small level: a lever's trigger event reaches the tagged map light,
// which switches off and back on, and its stripes mark the light's lightmap
// cells dirty as they sweep; a screen texture painted from the CPU reads
// back as painted.
TEST_P(RenderTexturesGlTest, LevelTriggersAStripeLightAndPaintsAScreen)
{
    // The map is filled in by hand with just what the light needs: cells, the light's list of
    // cells, and one map light.
    Runtime* runtime = Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    MapFile& map = runtime->map;
    map.mapPackage =
        ObjectPtr<Core::Package>(static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    Core::Package* level = map.mapPackage.Get();
    ASSERT_NE(level, nullptr);
    map.lightmapCells.Resize(3);
    for (MapLightmapCell& cell : map.lightmapCells)
        cell.queued = 0;
    // The light's list names cells 2 and 0, in that order. Cell 1 is left out and must not turn up
    // among the dirty cells.
    map.lightCells.Resize(2);
    map.lightCells[0].cell = 2;
    map.lightCells[1].cell = 0;
    map.mapLights.Resize(1);
    map.mapLights[0] = MapLight{ 0, 2, 1.0f };

    auto* lever = static_cast<Actor*>(level->CreateObject(Name::FromCStr(Actor::kClassName), false));
    auto* light = static_cast<Light*>(level->CreateObject(Name::FromCStr(Light::kClassName), false));
    auto* screen = static_cast<RenderTexture2D*>(level->CreateObject(Name::FromCStr(RenderTexture2D::kClassName), false));
    ASSERT_TRUE(lever && light && screen);
    light->tag = Name::FromCStr("flicker");
    light->mapLight = 0;
    light->dynamicEffectType = Light::DE_STRIPES_HORIZONTAL;
    light->dynamicEffect->period = 2.0f;
    // Loaded enters the light into the map's lightActors and queues its cells, which the checks
    // below look at before the first event.
    light->Loaded();
    ASSERT_EQ(map.lightActors.count, 1);
    EXPECT_EQ(map.lightActors[0].Get(), light);
    auto dirty = [&] { return std::vector<uint32_t>(map.dirtyCells.data, map.dirtyCells.data + map.dirtyCells.count); };
    // Stands in for whoever processes the dirty cells: the list and the queued marks are cleared
    // together, so the next step starts from the same state as the set-up above.
    auto consume = [&] {
        map.dirtyCells.Clear();
        for (MapLightmapCell& cell : map.lightmapCells)
            cell.queued = 0;
    };
    EXPECT_EQ(dirty(), (std::vector<uint32_t>{ 2, 0 }));
    consume();

    lever->TriggerEvent(Name::FromCStr("flicker"));
    EXPECT_EQ(light->dynamicIntensity, 0.0f);
    EXPECT_EQ(map.mapLights[0].brightness, 0.0f);
    EXPECT_EQ(dirty(), (std::vector<uint32_t>{ 2, 0 }));
    consume();
    light->Tick(0.5f);  // switched off: the sweep pushes nothing
    EXPECT_TRUE(dirty().empty());
    lever->TriggerEvent(Name::FromCStr("flicker"));
    // Switching on queues cells too. Dropping them here leaves only what the following Tick
    // pushes.
    consume();
    light->Tick(0.5f);
    EXPECT_EQ(dirty(), (std::vector<uint32_t>{ 2, 0 }));
    // The timer holds the sum of both ticks, including the one taken while the light was off: 0.5
    // + 0.5 = 1.0, half of the period of 2.
    EXPECT_FLOAT_EQ(light->dynamicEffect->timer, 1.0f);
    const uint16_t directions[2] = { 0, 0 };
    // Starts at a value the bake shouldn't produce, so an output left unwritten fails the check
    // below.
    float scale = -1.0f;
    ASSERT_TRUE(light->BakeDynamicScale(1, directions, &scale));  // half a cycle: phase 32768
    EXPECT_NEAR(scale, 0.5f, 1e-6f);

    screen->width = 4;
    screen->height = 2;
    screen->ldrSrgbFormat = true;
    // Two of the colours have an alpha below 255, one of them all zero. They must come back byte
    // for byte, so the upload may not blend them with what the target held.
    const uint32_t painted[8] = { 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu,
                                  0x80102030u, 0x00000000u, 0xFF808080u, 0xFF123456u };
    commands.BeginFrame(false);
    screen->Render(canvas.Get());
    ASSERT_TRUE(screen->HasTarget());
    screen->SetData(painted, 8);
    screen->FinishRender();
    ASSERT_TRUE(commands.EndFrame(false));
    device->BindFrameBuffer(screen->currentTarget->frameBuffer.Get());
    uint32_t read[8] = {};
    g_gl.glReadPixels(0, 0, 4, 2, GL_BGRA, GL_UNSIGNED_BYTE, read);
    device->BindFrameBuffer(nullptr);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(read[i], painted[i]) << i;

    // The package is let go while the map that holds it still exists. After Destroy the map
    // reference is dangling, as it points into the runtime.
    map.mapPackage = ObjectPtr<Core::Package>();
    Runtime::Destroy();
}


// The script natives: Draw and DrawIndexed take the script arrays, and
// BindCanvas puts the texture's colour under its bind name on the canvas
// (UnbindCanvas clears it).
TEST_P(RenderTexturesGlTest, NativesDrawAndBindThroughTheCanvas)
{
    // Unlike the quad of the index test, these vertices have nonzero normals and colours, so the
    // byte comparison covers those fields too.
    Vertex triangle[3] = { MakeVertex(0, 0, 0, 0x010203, 1, 2, 3), MakeVertex(1, 0, 0, 0x040506, 4, 5, 6),
                           MakeVertex(0, 1, 0, 0x070809, 7, 8, 9) };
    uint16_t indices[3] = { 2, 1, 0 };
    TestFrame draw(render.Get());
    draw.Set(1, int32_t(kCmdTriangles));
    // The array reference only points at the local array, so triangle and indices have to outlive
    // the calls.
    draw.Set(2, ScriptArrayRef{ reinterpret_cast<uint8_t*>(triangle), 3, 0 });
    draw.Call("Engine::Render3D::Draw");
    TestFrame indexed(render.Get());
    indexed.Set(1, int32_t(kCmdTriangles));
    indexed.Set(2, ScriptArrayRef{ reinterpret_cast<uint8_t*>(triangle), 3, 0 });
    indexed.Set(4, ScriptArrayRef{ reinterpret_cast<uint8_t*>(indices), 3, 0 });
    indexed.Call("Engine::Render3D::DrawIndexed");
    std::vector<Vertex> staged = Staged();
    ASSERT_EQ(staged.size(), 6u);
    EXPECT_EQ(std::memcmp(staged.data(), triangle, sizeof triangle), 0);
    EXPECT_EQ(std::memcmp(staged.data() + 3, triangle, sizeof triangle), 0);
    // The first of the three indices just staged: script index 2 plus the 3 vertices of the
    // earlier draw.
    EXPECT_EQ(commands.indexStaging[commands.usedIndices - 3], 5);

    ObjectPtr<RenderTexture2D> texture = NewTexture();
    texture->materialBindName = String::StringFromCStr("screen_unit");
    TestFrame render2d(texture.Get());
    render2d.Set(1, static_cast<void*>(canvas.Get()));
    // Render comes before BindCanvas because the colour texture to be bound belongs to the target
    // that Render supplies.
    render2d.Call("Engine::RenderTexture2D::Render");
    ASSERT_TRUE(texture->HasTarget());
    TestFrame bind(texture.Get());
    bind.Set(1, static_cast<void*>(canvas.Get()));
    bind.Call("Engine::RenderTextureBase::BindCanvas");
    RefPtr<RenderTexture>* bound = resources.materialTextures.FindValue(String::StringFromCStr("screen_unit"));
    ASSERT_NE(bound, nullptr);
    // The pointers are compared: the canvas must refer to the target's own colour texture, not to
    // a copy.
    EXPECT_EQ(bound->Get(), texture->currentTarget->color.Get());
    TestFrame unbind(texture.Get());
    unbind.Set(1, static_cast<void*>(canvas.Get()));
    unbind.Call("Engine::RenderTextureBase::UnbindCanvas");
    // Unbinding empties the entry but keeps it under its name. FindValue still finds it, and the
    // texture inside is null.
    EXPECT_EQ(resources.materialTextures.FindValue(String::StringFromCStr("screen_unit"))->Get(), nullptr);
    texture->FinishRender();
}

} // namespace

INSTANTIATE_DEVICE_TESTS(RenderTexturesGlTest);
