// The render device's constant tables and pure helpers: blend factors and
// modes, the texture format table, the projection of a point, and the split
// of one program file into its vertex and fragment sources.
#include "Render/BlendMode.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <string>

// Modes 0 to 9 each give a pair of factor codes, which are the table's own numbers and not OpenGL
// values. Mode 1 is the pair 5 and 6, which the next test maps to GL_SRC_ALPHA and
// GL_ONE_MINUS_SRC_ALPHA.
TEST(BlendMode, ModesNameFactorPairs)
{
    struct Case { int32_t mode; int source, destination; };
    for (const Case& c : { Case{ 0, 0, 0 }, { 1, 5, 6 }, { 2, 2, 2 }, { 3, 9, 1 }, { 4, 9, 3 }, { 5, 2, 4 },
                           { 6, 2, 5 }, { 7, 2, 6 }, { 8, 10, 1 }, { 9, 16, 17 } }) {
        const BlendPair* pair = GetBlendMode(c.mode);
        // An assertion and not an expectation, because the next lines read through the pointer.
        ASSERT_NE(pair, nullptr) << c.mode;
        EXPECT_EQ(pair->source, c.source) << c.mode;
        EXPECT_EQ(pair->destination, c.destination) << c.mode;
    }
    // The first index past either end gives null, so callers can tell an unknown mode from a real
    // pair.
    EXPECT_EQ(GetBlendMode(10), nullptr);
    EXPECT_EQ(GetBlendMode(-1), nullptr);
}

TEST(BlendMode, FactorsMapToOpenGL)
{
    // Indexed by factor code. Codes 0 and 1 both mean GL_ZERO, so GL_ONE is code 2 and the codes
    // can't be taken for OpenGL's own 0 and 1.
    const GLenum expected[18] = { GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                  GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                                  GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
                                  GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR };
    for (int32_t code = 0; code < 18; code++)
        EXPECT_EQ(BlendFactorToGl(code), expected[code]) << code;
    // An unknown code falls back to GL_ZERO instead of failing.
    EXPECT_EQ(BlendFactorToGl(18), GLenum(GL_ZERO));
}

TEST(TextureFormat, TableNamesFormatsAndBits)
{
    struct Case { int32_t format; const char* name; GLenum internal; int32_t bits, decodedBits; };
    // For the compressed formats bits is the stored size per pixel and decodedBits the size once
    // unpacked, so dxt1 has 4 and 32. Codes 26 and -3 show that a number out of range gets the
    // "rgba" entry, while 0 has an entry of its own named "invalid".
    for (const Case& c : { Case{ 0, "invalid", GL_RGBA, 32, 32 }, { 2, "rgb", GL_RGB, 24, 24 },
                           { 3, "dxt1", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 32 },
                           { 8, "bc5", GL_COMPRESSED_RG_RGTC2, 8, 32 }, { 10, "depth16", GL_DEPTH_COMPONENT16, 16, 16 },
                           { 16, "rgba32f", GL_RGBA32F, 128, 128 }, { 17, "r11f_g11f_b10f", GL_R11F_G11F_B10F, 32, 32 },
                           { 21, "rgb_srgb", GL_SRGB8, 24, 24 }, { 25, "dxt5_srgb", 0x8C4F, 8, 32 },
                           { 26, "rgba", GL_RGBA, 32, 32 }, { -3, "rgba", GL_RGBA, 32, 32 } }) {
        const TextureFormatInfo& info = GetTextureFormatInfo(c.format);
        EXPECT_STREQ(info.name, c.name) << c.format;
        EXPECT_EQ(info.internalFormat, c.internal) << c.format;
        EXPECT_EQ(info.bits, c.bits) << c.format;
        EXPECT_EQ(info.decodedBits, c.decodedBits) << c.format;
    }
    int32_t dxt = 0, rgtc = 0;
    // Runs one step past each end of the table, so a predicate that accepted an out-of-range code
    // would raise the totals.
    for (int32_t format = -1; format <= kFormatCount; format++) {
        dxt += IsDxtFormat(format);
        rgtc += IsRgtcFormat(format);
    }
    EXPECT_EQ(dxt, 8);
    EXPECT_EQ(rgtc, 2);
    // The face matters for cube maps alone: 7 and 6 are ignored for the 3D and array kinds. A cube
    // face of -1 gives GL_TEXTURE_2D, not a cube side.
    EXPECT_EQ(GetTextureFaceTarget(kTexture3D, 7), GLenum(GL_TEXTURE_3D));
    EXPECT_EQ(GetTextureFaceTarget(kTexture2DArray, 6), GLenum(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(GetTextureFaceTarget(kTextureCube, 5), GLenum(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
    EXPECT_EQ(GetTextureFaceTarget(kTextureCube, -1), GLenum(GL_TEXTURE_2D));
    EXPECT_STREQ(GetTextureKindName(kTexture2DArray), "2d_array");
}

TEST(ProjectPoint, MapsToWindowCoordinatesYDown)
{
    const int32_t viewport[4] = { 0, 0, 800, 600 };
    // The origin lands in the middle of the viewport, and depth goes from the range -1 to 1 into 0
    // to 1, so 0 becomes 0.5.
    Geom::Vec3 p = { 0, 0, 0 };
    ASSERT_TRUE(ProjectPoint(p, Geom::Mat4::Identity, viewport));
    EXPECT_EQ(p.x, 400);
    EXPECT_EQ(p.y, 300);
    EXPECT_EQ(p.z, 0.5f);
    // Here the viewport is given as floats and has an offset. The lower left corner gives y = 20 +
    // 50 = 70, the largest y, because window y grows downwards.
    const float shifted[4] = { 10, 20, 100, 50 };
    p = Geom::Vec3{ -1, -1, -1 };
    ASSERT_TRUE(ProjectPoint(p, Geom::Mat4::Identity, shifted));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 70);
    EXPECT_EQ(p.z, 0);
    Geom::Mat4 perspective = Geom::Mat4::Identity;
    // Makes w equal to the point's z. For (2, 1, 2) the division by 2 gives (1, 0.5), hence x =
    // 800 and y = 600 * (1 - 0.75) = 150.
    perspective.rows[2].w = 1;
    perspective.rows[3].w = 0;
    p = Geom::Vec3{ 2, 1, 2 };
    ASSERT_TRUE(ProjectPoint(p, perspective, viewport));
    EXPECT_EQ(p.x, 800);
    EXPECT_EQ(p.y, 150);
    // With z of 0, w is 0 and there is nothing to divide by: the call returns false and x keeps
    // its old value.
    p = Geom::Vec3{ 2, 1, 0 };
    EXPECT_FALSE(ProjectPoint(p, perspective, viewport));
    EXPECT_EQ(p.x, 2);
}

// Text before the first marker goes to both shaders, and "#common" switches back to both. Each
// marker line is replaced by a #line directive with the marker's own number, counted from 1, so
// compiler messages can be traced to the shared file. A marker is matched by its beginning:
// "#fragmentation" acts as one, but the shorter "#verte" stays text.
TEST(ProgramSource, MarkersSplitTheTextWithLineDirectives)
{
    struct Case { const char* text; const char* vertex; const char* fragment; };
    for (const Case& c : {
             Case{ "uniform vec4 tint;\n#vertex\nvoid vs() {}\n#fragment\nvoid fs() {}\n",
                   "uniform vec4 tint;\n#line 2\nvoid vs() {}\n", "uniform vec4 tint;\n#line 4\nvoid fs() {}\n" },
             // Line ends of every kind become one line feed each.
             { "a\r\n#fragment\rb\r\rc\n#vertex x\nd", "a\n#line 6\nd", "a\n#line 2\nb\n\nc\n" },
             // A marker on the first line is text; other "#" lines are text too.
             { "#vertex\n#define X 1\n#common\ncommon\n", "#vertex\n#define X 1\n#line 3\ncommon\n",
               "#vertex\n#define X 1\n#line 3\ncommon\n" },
             { "x\n#fragmentation\n#verte\n", "x\n", "x\n#line 2\n#verte\n" },
             { "", "", "" },
         }) {
        // Both outputs are compared in every case, so text that strays into the wrong shader is
        // noticed as well as text that is lost.
        String vertex, fragment;
        RenderProgram::SplitSource(String::StringFromCStr(c.text), vertex, fragment);
        EXPECT_STREQ(vertex.CStr(), c.vertex) << c.text;
        EXPECT_STREQ(fragment.CStr(), c.fragment) << c.text;
    }
}
