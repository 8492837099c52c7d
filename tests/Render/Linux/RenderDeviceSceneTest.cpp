// One scene drawn into the device's back buffer and compared with the image
// a Python model of the same scene computes: clears, a scissored clear and a
// scissored quad, a textured quad per upload path (bitmap, pitched raw
// rectangle, DXT1 and DXT5 taken by Mesa, BC4 and BC5 decoded on the CPU)
// and blended quads. Nearest sampling at 1:1 must match exactly; blending
// may differ by one where it rounds. The back buffer keeps no alpha.
#include "tests/Render/Linux/DeviceFixture.h"

#include "tests/Render/Linux/QuadDrawer.h"
#include "tests/Support/PythonOracle.h"

#include <cstdio>
#include <sstream>
#include <vector>

using SceneTest = DeviceTest;
// Performs each drawing step twice: on the device, and as an entry in a JSON script that a Python
// program replays on an image of its own. The device's pixels are then read back and compared
// channel by channel with the hex text Python prints. Script entries must follow the order of the
// drawing, since blending depends on what is already there. Rectangles and rows run from the top
// in both.
INSTANTIATE_DEVICE_TESTS(SceneTest);

// Replays the operations in list order on integer RGBA pixels, leaving out those outside the
// scissor. Textures come as texels or as compressed blocks, which it decodes itself, so the
// device's decoding is checked against separate code. Blend mode 0 replaces, 2 adds and clamps at
// 255, and other modes weigh by source alpha: red 255 at alpha 102 over 30 gives 255 * 0.4 + 30 *
// 0.6 = 120. The output has eight hex digits per pixel, top row first.
static const char kSceneModel[] = R"PY(
import json, sys

scene = json.load(open(sys.argv[1]))
W, H = scene["width"], scene["height"]
image = [[[0, 0, 0, 0] for _ in range(W)] for _ in range(H)]

def expand565(c):
    r, g, b = c >> 11, (c >> 5) & 63, c & 31
    return [r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2]

def colour_palette(block, four_always):
    c0 = block[0] | block[1] << 8
    c1 = block[2] | block[3] << 8
    e0, e1 = expand565(c0), expand565(c1)
    if c0 > c1 or four_always:
        p2 = [(2 * a + b) // 3 for a, b in zip(e0, e1)] + [255]
        p3 = [(a + 2 * b) // 3 for a, b in zip(e0, e1)] + [255]
    else:
        p2 = [(a + b) // 2 for a, b in zip(e0, e1)] + [255]
        p3 = [0, 0, 0, 0]
    indices = int.from_bytes(bytes(block[4:8]), "little")
    palette = [e0 + [255], e1 + [255], p2, p3]
    return [palette[(indices >> (2 * i)) & 3] for i in range(16)]

def alpha_values(block):
    a0, a1 = block[0], block[1]
    if a0 > a1:
        palette = [a0, a1] + [((7 - i) * a0 + i * a1) // 7 for i in range(1, 7)]
    else:
        palette = [a0, a1] + [((5 - i) * a0 + i * a1) // 5 for i in range(1, 5)] + [0, 255]
    bits = int.from_bytes(bytes(block[2:8]), "little")
    return [palette[(bits >> (3 * i)) & 7] for i in range(16)]

def decode(kind, data, w, h):
    size = 8 if kind in ("dxt1", "bc4") else 16
    bx_count = (w + 3) // 4
    texels = [[None] * w for _ in range(h)]
    for j in range(len(data) // size):
        block = data[j * size:(j + 1) * size]
        if kind == "dxt1":
            pixels = colour_palette(block, False)
        elif kind == "dxt5":
            alphas = alpha_values(block[:8])
            pixels = [p[:3] + [a] for p, a in zip(colour_palette(block[8:], False), alphas)]
        elif kind == "bc4":
            pixels = [[v, 0, 0, 255] for v in alpha_values(block)]
        else:
            pixels = [[r, g, 0, 255] for r, g in zip(alpha_values(block[:8]), alpha_values(block[8:]))]
        x0, y0 = 4 * (j % bx_count), 4 * (j // bx_count)
        for i in range(16):
            x, y = x0 + i % 4, y0 + i // 4
            if x < w and y < h:
                texels[y][x] = pixels[i]
    return texels

def inside(x, y, rect):
    return rect is None or (rect[0] <= x < rect[0] + rect[2] and rect[1] <= y < rect[1] + rect[3])

def blend(src, dst, mode):
    if mode == 0:
        return list(src)
    if mode == 2:
        return [min(255, s + d) for s, d in zip(src, dst)]
    a = src[3] / 255.0
    return [int(s * a + d * (1.0 - a) + 0.5) for s, d in zip(src, dst)]

for op in scene["ops"]:
    rect = op.get("rect")
    scissor = op.get("scissor")
    if op["op"] == "clear":
        for y in range(H):
            for x in range(W):
                if inside(x, y, scissor):
                    image[y][x] = list(op["color"])
        continue
    if op["op"] == "texture":
        texels = op.get("texels")
        if texels is None:
            texels = decode(op["kind"], bytes.fromhex(op["blocks"]), rect[2], rect[3])
    for y in range(rect[3]):
        for x in range(rect[2]):
            px, py = rect[0] + x, rect[1] + y
            if not inside(px, py, scissor):
                continue
            src = texels[y][x] if op["op"] == "texture" else op["color"]
            image[py][px] = blend(src, image[py][px], op.get("blend", 0))

# The back buffer's colour is RGB: alpha reads back as 255.
for row in image:
    for p in row:
        p[3] = 255
print("".join("%02x%02x%02x%02x" % tuple(p) for row in image for p in row))
)PY";

// The scene as the Python model reads it, built beside the drawing.
class SceneScript {
public:
    // A null scissor leaves the field out, and the model then fills the whole image.
    void Clear(const Image::Color& c, const Image::Rect* scissor)
    {
        Begin("clear", nullptr, scissor);
        text << ", \"color\": [" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << "]}";
    }
    // Expects the rows packed without gaps, rect.width texels each, top row first.
    void Texels(const Image::Rect& rect, const std::vector<uint32_t>& rowsTopFirst)
    {
        Begin("texture", &rect, nullptr);
        text << ", \"texels\": [";
        for (int32_t y = 0; y < rect.height; y++) {
            text << (y ? ", [" : "[");
            for (int32_t x = 0; x < rect.width; x++) {
                // A texel is packed with alpha in the top byte, then red, green and blue, while
                // the model wants red, green, blue, alpha: 0xFF1F1D4D becomes 31, 29, 77, 255.
                uint32_t p = rowsTopFirst[size_t(y * rect.width + x)];
                text << (x ? ", " : "") << "[" << (p >> 16 & 255) << ", " << (p >> 8 & 255) << ", " << (p & 255)
                     << ", " << (p >> 24) << "]";
            }
            text << "]";
        }
        text << "]}";
    }
    // Passes the blocks on still compressed, as hex text; the model takes the size in texels from
    // the rectangle.
    void Blocks(const Image::Rect& rect, const char* kind, const std::vector<uint8_t>& blocks)
    {
        Begin("texture", &rect, nullptr);
        text << ", \"kind\": \"" << kind << "\", \"blocks\": \"";
        for (uint8_t b : blocks) {
            // Two digits and the terminating null.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            text << hex;
        }
        text << "\"}";
    }
    // Takes the colour as whole numbers from 0 to 255, so the caller must pass the same values
    // divided by 255 to DrawFlat.
    void Flat(const Image::Rect& rect, const int color[4], int32_t blendMode, const Image::Rect* scissor)
    {
        Begin("flat", &rect, scissor);
        text << ", \"blend\": " << blendMode << ", \"color\": [" << color[0] << ", " << color[1] << ", " << color[2]
             << ", " << color[3] << "]}";
    }
    // Wraps the entries written so far and changes nothing, since each entry has closed its own
    // braces.
    std::string Json(int32_t width, int32_t height) const
    {
        return "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
               ", \"ops\": [" + text.str() + "]}";
    }

private:
    // Writes the shared start of an entry and leaves its object open; the calling method adds its
    // own fields and the closing brace.
    void Begin(const char* op, const Image::Rect* rect, const Image::Rect* scissor)
    {
        text << (count++ ? ", " : "") << "{\"op\": \"" << op << "\"";
        if (rect)
            text << ", \"rect\": [" << rect->x << ", " << rect->y << ", " << rect->width << ", " << rect->height << "]";
        if (scissor)
            text << ", \"scissor\": [" << scissor->x << ", " << scissor->y << ", " << scissor->width << ", "
                 << scissor->height << "]";
    }
    std::ostringstream text;
    // Entries begun so far; when it is not zero, a comma goes before the next one.
    int count = 0;
};

// Blocks whose endpoints make every palette entry a whole number, so any
// correct decoder gives the same texels: colour endpoints full red and full
// green, single-channel endpoints 252 and 0 (multiples of 7 and 5).
static std::vector<uint8_t> MakeBlocks(const char* kind, int32_t count, uint32_t seed)
{
    std::vector<uint8_t> out;
    // A linear congruential generator on wrapping 32-bit arithmetic. The low bits of such a
    // sequence repeat after a short period, so the lowest eight are dropped. The seed is shared by
    // reference, so the blocks of one call continue a single sequence.
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Writes eight bytes: two endpoints, then sixteen 3-bit indices. The order of the endpoints
    // picks the palette: with the larger one first, six values lie between them, here 216, 180,
    // 144, 108, 72 and 36; otherwise there are four between them, plus 0 and 255.
    auto alpha = [&](bool descending) {
        // Two 24-bit numbers side by side fill the 48 index bits.
        uint64_t bits = (uint64_t(next()) << 24) ^ next();
        out.push_back(descending ? 252 : 0);
        out.push_back(descending ? 0 : 252);
        for (int i = 0; i < 6; i++)
            out.push_back(uint8_t(bits >> (8 * i)));
    };
    auto colour = [&]() {
        uint32_t indices = next() ^ (next() << 16);
        // Little-endian 0xF800 (red) and 0x07E0 (green). The first is larger, which selects the
        // palette of four opaque colours in DXT1; the two between have red and green of 170 and
        // 85, and 85 and 170.
        const uint8_t endpoints[4] = { 0x00, 0xF8, 0xE0, 0x07 };
        out.insert(out.end(), endpoints, endpoints + 4);
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(indices >> (8 * i)));
    };
    std::string name = kind;
    for (int32_t j = 0; j < count; j++) {
        if (name == "dxt1") {
            colour();
        } else if (name == "dxt5") {
            // The alpha half comes first in a DXT5 block. Alternating the endpoint order from
            // block to block covers both palettes.
            alpha(j % 2 == 0);
            colour();
        } else if (name == "bc4") {
            alpha(j % 2 == 1);
        } else {
            // Red first, then green, with opposite endpoint orders, so one BC5 block covers both
            // palettes.
            alpha(true);
            alpha(false);
        }
    }
    return out;
}

// The quads sit at whole pixels and at their texture's own size, so with nearest sampling one
// texel lands on one pixel and no tolerance is needed for them. The blended quads come last,
// because they need the earlier content beneath them.
TEST_P(SceneTest, BackBufferMatchesAPythonModelOfTheScene)
{
    const int32_t width = 64, height = 48;
    // Both settings are in place before MakeDevice, so the device under test starts with them.
    cv_r_assume_dxt.value = 1;
    cv_r_assume_rgtc.value = -1;
    MakeDevice();
    UseBackBuffer(width, height);
    QuadDrawer quads(device.get());
    ASSERT_TRUE(quads.IsReady());
    SceneScript script;

    Image::Color background = { 30, 60, 90, 255 };
    device->SetClearColor(background);
    device->Clear(kClearColor | kClearDepth);
    script.Clear(background, nullptr);
    Image::Rect band = { 5, 30, 40, 10 };
    Image::Color bandColour = { 200, 20, 40, 255 };
    // OpenGL clears obey the scissor, so the second clear colours the band alone.
    device->SetScissor(band);
    device->SetClearColor(bandColour);
    device->Clear(kClearColor);
    script.Clear(bandColour, &band);
    // Opens the scissor to the whole target again, or the quads that follow would be cut to the
    // band.
    device->SetScissor(Image::Rect{ 0, 0, width, height });

    // Whole-level upload from a bitmap.
    Image::Bitmap bitmap(8, 8);
    std::vector<uint32_t> texels;
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++)
            texels.push_back(bitmap.Row(y)[x] = 0xFF000000u | uint32_t(x * 31) << 16 | uint32_t(y * 29) << 8 | 77u);
    RefPtr<RenderTexture> fromBitmap = device->CreateTexture(kTexture2D, 8, 8, kFormatRgba, 1);
    ASSERT_TRUE(device->SetTextureData(0, bitmap, -1));
    Image::Rect rect = { 1, 1, 8, 8 };
    ASSERT_TRUE(quads.DrawTextured(fromBitmap.Get(), rect));
    script.Texels(rect, texels);

    // Raw texels out of a wider source through the pitch.
    std::vector<uint32_t> source(12 * 6);
    for (size_t i = 0; i < source.size(); i++)
        source[i] = 0xFF000000u | uint32_t(i * 3) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 2);
    RefPtr<RenderTexture> fromRaw = device->CreateTexture(kTexture2D, 10, 6, kFormatRgba, 1);
    // The level is 10 texels wide but the source rows are 12 apart: row 1 starts at source[12],
    // and the last two texels of a row must be left out.
    ASSERT_TRUE(device->SetTextureSubData(0, Image::Rect{ 0, 0, 10, 6 }, source.data(), 12, -1));
    texels.clear();
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 10; x++)
            texels.push_back(source[size_t(y * 12 + x)]);
    rect = Image::Rect{ 12, 2, 10, 6 };
    ASSERT_TRUE(quads.DrawTextured(fromRaw.Get(), rect));
    script.Texels(rect, texels);

    // Compressed levels: S3TC goes to Mesa as it is, RGTC through the CPU.
    struct Compressed { const char* kind; int32_t format; Image::Rect rect; };
    int32_t seed = 1;
    // Apart from the 8 x 8 one, the sizes are not whole multiples of four both ways, so blocks at
    // the right or bottom edge are used in part.
    for (const Compressed& c : { Compressed{ "dxt1", kFormatDxt1, { 24, 1, 8, 8 } },
                                 { "dxt5", kFormatDxt5, { 34, 1, 12, 6 } },
                                 { "bc4", kFormatBc4, { 48, 1, 7, 9 } },
                                 { "bc5", kFormatBc5, { 1, 14, 14, 10 } } }) {
        // Partial blocks are stored whole, so both divisions round up: 7 x 9 texels take 2 * 3 = 6
        // blocks.
        int32_t blockCount = ((c.rect.width + 3) / 4) * ((c.rect.height + 3) / 4);
        std::vector<uint8_t> blocks = MakeBlocks(c.kind, blockCount, uint32_t(seed++));
        RefPtr<RenderTexture> texture =
            device->CreateTexture(kTexture2D, c.rect.width, c.rect.height, c.format, 1);
        ASSERT_TRUE(device->SetCompressedTextureData(0, int32_t(blocks.size()), blocks.data(), -1)) << c.kind;
        ASSERT_TRUE(quads.DrawTextured(texture.Get(), c.rect)) << c.kind;
        script.Blocks(c.rect, c.kind, blocks);
    }

    // Blended quads over what is there, then a quad clipped by the scissor.
    const int translucent[4] = { 255, 255, 0, 102 };
    const float translucentF[4] = { 1.0f, 1.0f, 0.0f, 102 / 255.0f };
    device->SetBlendMode(1);
    rect = Image::Rect{ 4, 4, 30, 30 };
    ASSERT_TRUE(quads.DrawFlat(translucentF, rect));
    script.Flat(rect, translucent, 1, nullptr);
    // Alpha is 0 on purpose: mode 2 adds the source without weighing it, so the colour must still
    // show. Over the plain background, 30, 60, 90 becomes 70, 60, 210.
    const int added[4] = { 40, 0, 120, 0 };
    const float addedF[4] = { 40 / 255.0f, 0.0f, 120 / 255.0f, 0.0f };
    device->SetBlendMode(2);
    rect = Image::Rect{ 20, 10, 40, 30 };
    ASSERT_TRUE(quads.DrawFlat(addedF, rect));
    script.Flat(rect, added, 2, nullptr);
    device->SetBlendMode(0);
    // The quad covers columns 40 to 63 and rows 30 to 47, the clip columns 50 to 59 and rows 20 to
    // 39, so a square of 10 x 10 pixels is left, starting at 50, 30.
    Image::Rect clip = { 50, 20, 10, 20 };
    device->PushScissor(clip);
    const int opaque[4] = { 0, 255, 255, 255 };
    const float opaqueF[4] = { 0.0f, 1.0f, 1.0f, 1.0f };
    rect = Image::Rect{ 40, 30, 24, 18 };
    ASSERT_TRUE(quads.DrawFlat(opaqueF, rect));
    script.Flat(rect, opaque, 0, &clip);
    device->PopScissor();

    Image::Bitmap result;
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, result));
    std::string expected = RunPython(kSceneModel, script.Json(width, height));
    // 64 * 48 * 8 = 24576 digits; more is allowed because print adds a line end. If Python gave
    // too little, the test stops here, before the loop cuts pieces out of the text.
    ASSERT_GE(expected.size(), size_t(width * height * 8));
    int32_t mismatches = 0, roundings = 0;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            uint32_t got = result.Row(y)[x];
            // Takes the packed pixel apart in the order the model prints: red, green, blue, alpha.
            const int gotChannels[4] = { int(got >> 16 & 255), int(got >> 8 & 255), int(got & 255), int(got >> 24) };
            for (int32_t channel = 0; channel < 4; channel++) {
                // Green of pixel 1, 1 starts at digit (1 * 64 + 1) * 8 + 1 * 2 = 522.
                int want = std::stoi(expected.substr(size_t((y * width + x) * 8 + channel * 2), 2), nullptr, 16);
                int difference = std::abs(want - gotChannels[channel]);
                // A difference of one is tallied apart and does not count as a mismatch.
                if (difference == 1)
                    roundings++;
                // Counts each larger difference but prints the first ten, which keeps the log
                // short when a whole quad is wrong.
                if (difference > 1 && mismatches++ < 10)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << channel << ": " << gotChannels[channel]
                                  << " instead of " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Only blending rounds: the 30 x 30 alpha-blended square holds at most
    // every pixel that may round.
    EXPECT_LE(roundings, 30 * 30 * 4);
}
