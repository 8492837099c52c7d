/*
 * Feeds short hand-written maps to QMapReader and compares entities, faces, patches, texture
 * coordinates and log lines with values that can be worked out by hand. Tests that go through the
 * fixture share its one reader within a test, and that reader keeps its entities from one read to
 * the next, so entity indices go on counting. Tests that need a clean state or a different texture
 * size make their own reader. Settings such as the scale, the material prefix and the clip list
 * are put in before the read that uses them, and a log catcher is created before the read whose
 * messages it counts.
 */
#include "Import/QMapReader.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A 64-unit cube around the origin as classic plane lines, with the material
// and the tail of each line given.
std::string ClassicCube(const std::string& material, const std::string& tail)
{
    // The planes come in the order +x, -x, +y, -y, +z, -z, so face 4 is the top. With points p0,
    // p1, p2 the normal (p2 - p0) x (p1 - p0) points out of the cube: for the first line (0, 64,
    // 0) x (0, 0, 64) gives +x. Swapping two points would turn a plane around and leave the wrong
    // side solid.
    const char* planes[6] = { "( 32 0 0 ) ( 32 0 64 ) ( 32 64 0 )",  "( -32 0 0 ) ( -32 64 0 ) ( -32 0 64 )",
                              "( 0 32 0 ) ( 64 32 0 ) ( 0 32 64 )",  "( 0 -32 0 ) ( 0 -32 64 ) ( 64 -32 0 )",
                              "( 0 0 32 ) ( 0 64 32 ) ( 64 0 32 )",  "( 0 0 -32 ) ( 64 0 -32 ) ( 0 64 -32 )" };
    // The result is one brush block only; callers put the braces and keys of the entity around it.
    std::string text = "{\n";
    for (const char* plane : planes)
        text += std::string(plane) + " " + material + " " + tail + "\n";
    return text + "}\n";
}

class QMapReaderTest : public ::testing::Test {
protected:
    // Sets the default texture size on every call, so a material without a file counts as 64 x 64
    // and its coordinates can be predicted. A test that wants another default has to use its own
    // reader. Entities are added behind those of earlier calls.
    bool Read(const std::string& text)
    {
        reader.defaultTextureSize = 64;
        return reader.Read(text.data(), text.data() + text.size());
    }
    // The indices are not checked here, so the read has to be asserted first. The reference points
    // into the reader's arrays and should not be kept across another read.
    const QMapFace& Face(int entity, int brush, int face) { return reader.entities[entity].brushes[brush].faces[face]; }

    // Declared before the reader because members are built in this order and destroyed in reverse:
    // the core is there for the reader's whole life.
    CoreStartup core;
    QMapReader reader;
};

} // namespace

// Each message with the position of the token where reading stopped.
TEST_F(QMapReaderTest, ErrorsNameTextLineAndColumn)
{
    struct Case { const char* text; const char* message; };
    // Lines and columns count from 1, and the column is that of the offending token: in "{ { ( 1 2
    // ) } }" the ")" stands at 11. Behind the material of a plane line the column counts from the
    // end of the name instead. There "mat" ends at 37, so the "(" at 51 is reported as 14 and the
    // ")" at 49 as 12. The missing delimiter is reported where the search for the name began, at
    // the space behind the third point, column 34.
    for (const Case& c : {
             Case{ "}", "unexpected token at line 1 column 1" },
             Case{ "{\n classname \"x\" }", "unexpected token at line 2 column 2" },
             Case{ "{ \"a\" }", "expected value string at line 1 column 7" },
             Case{ "{ { ( 1 2 ) } }", "expected a number at line 1 column 11" },
             Case{ "{ { brushDef4 { } } }", "unsupported brush type: brushDef4 at line 1 column 5" },
             Case{ "{ { brushDef ( } }", "expected `{' at line 1 column 14" },
             Case{ "{ { patchDef2 { m\n( 3 3 )\n( ( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )\n"
                   "( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )\n( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ) ) ] } }",
                   "expected `}' at line 5 column 49" },
             Case{ "{ { brushDef3 { [ } } }", "expected `(' at line 1 column 17" },
             Case{ "{ { ( 1 2 3 ] } }", "expected `)' at line 1 column 13" },
             Case{ "{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) mat [ 1 0 0 0 ] ( 0 1 0 0 ] 0 1 1\n} }",
                   "expected `[' at line 1 column 14" },
             Case{ "{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) mat [ 1 0 0 0 ) [ 0 1 0 0 ] 0 1 1\n} }",
                   "expected `]' at line 1 column 12" },
             Case{ "{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) \"mat\"\n} }",
                   "couldn't find material name delimiter at line 1 column 34" },
             Case{ "{ { patchDef2 { mat\n( 3 2 0 0 0 ) ( ) } } }", "invalid patch params at line 2 column 13" },
             Case{ "{ { patchDef2 { mat\n( 3 3 0 0 0 x ( ) } } }", "unexpected token at line 2 column 13" },
             Case{ "Version two", "expected a number at line 1 column 9" },
         }) {
        // Reader and log are new for each case, so the count of one message belongs to this text
        // alone.
        QMapReader fresh;
        LogLines log;
        EXPECT_FALSE(fresh.Read(c.text, c.text + std::strlen(c.text))) << c.text;
        // Lines carry a time stamp in front; texture lookups may log too.
        ASSERT_EQ(log.Count(" at line "), 1) << c.text;
        // The two leading blanks and the line end pin the whole message; without the line end,
        // "column 1" would also match "column 13".
        EXPECT_EQ(log.Count(std::string("  ") + c.message + "\n"), 1) << c.text << "\n" << log.lines.back();
    }
}

// The line of an error is the line of its token wherever the reader has
// been before: material names alone on their lines, blank lines and CR LF
// line ends in front of them, plane-line remainders and origin values.
TEST_F(QMapReaderTest, ErrorLinesCountEveryLineEnd)
{
    const std::string brushDef3Face = "( 0 0 1 -8 ) ( ( 1 0 0 ) ( 0 1 0 ) )";
    const std::string grid = "(\n( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )\n"
                             "( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )\n"
                             "( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )\n)\n";
    struct Case { std::string text; int32_t line; const char* message; };
    const Case cases[] = {
        { "{\n{\nbrushDef3\n{\n" + brushDef3Face + "\n\n  common/caulk\n( x", 8, "expected a number" },
        { "{\r\n{\r\nbrushDef3\r\n{\r\n" + brushDef3Face + "\r\n\r\n  mat\r\n( x", 8,
          "expected a number" },
        { "{\n{\nbrushDef\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) ( ( 1 0 0 ) ( 0 1 0 ) )\n\n\n\"mat\" 0 0 0\n"
          "( 0 0 0 ) ( 0 1 0 )\n]",
          10, "expected `('" },
        { "{\n{\npatchDef2\n{\n\n  mat\n( 3 3 0 0 0 )\n" + grid + "}\n}\n x", 15, "unexpected token" },
        { "{\n{\npatchDef2\n{\n\tmat\n\n( 3 2 0 0 0 )\n", 7, "invalid patch params" },
        { "{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) mat 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) mat x 0 0 1 1\n}\n}",
          1, "expected a number" },
        // A bad origin is reported and the read goes on.
        { "{\n\"classname\" \"light\"\n\"origin\" \"1 2 y\"\n}\n", 1, "expected a number" },
        { "{\n\"classname\" \"worldspawn\"\n}\n\n\n{\n\"a\"\n}", 8, "expected value string" },
    };
    for (const Case& c : cases) {
        QMapReader fresh;
        LogLines log;
        bool read = fresh.Read(c.text.data(), c.text.data() + c.text.size());
        // Only the case with the bad origin has that word in its text, so the search gives true
        // for the one read that must succeed and false for the others.
        EXPECT_EQ(read, c.text.find("origin") != std::string::npos) << c.text;
        std::string expected = std::string("  ") + c.message + " at line " + std::to_string(c.line) + " column ";
        EXPECT_EQ(log.Count(expected), 1) << c.text << "\n" << (log.lines.empty() ? "" : log.lines.back());
    }
}

TEST_F(QMapReaderTest, EntitiesKeysAndWorldspawn)
{
    // The four entities differ in one rule each: a good origin, a worldspawn that has the same
    // keys, noflood without an origin, and an origin that does not parse. Both spellings,
    // "noFlood" and "noflood", take effect.
    ASSERT_TRUE(Read("Version 220\n// comment\n{ \"classname\" \"light\" \"origin\" \"64 -32 8.5\" \"noFlood\" \"\" }\n"
                     "{ \"classname\" \"worldspawn\" \"origin\" \"1 2 3\" \"noflood\" \"1\" { } }\n"
                     "{ \"classname\" \"info\" \"noflood\" \"1\" \"a\" \"1\" \"a\" \"2\" /* block */ }\n"
                     "{ \"classname\" \"bad\" \"origin\" \"1 x 3\" \"noflood\" \"1\" }\n"));
    ASSERT_EQ(reader.entities.Count(), 4);
    // The index is the place in the entity list, here 1 because the light comes first.
    EXPECT_EQ(reader.worldspawnIndex, 1);
    const QMapEntity& light = reader.entities[0];
    EXPECT_TRUE(light.hasOrigin);
    EXPECT_EQ(light.origin, (Geom::Vec3{ 64, -32, 8.5f }));
    EXPECT_TRUE(light.noFlood);
    // The worldspawn's origin and noflood are not evaluated; an empty brush
    // block is a brush without faces.
    EXPECT_FALSE(reader.entities[1].hasOrigin);
    EXPECT_FALSE(reader.entities[1].noFlood);
    ASSERT_EQ(reader.entities[1].brushes.Count(), 1);
    EXPECT_EQ(reader.entities[1].brushes[0].faces.Count(), 0);
    // noflood counts only beside an origin; the later of two equal keys wins.
    EXPECT_FALSE(reader.entities[2].noFlood);
    String value;
    EXPECT_TRUE(reader.entities[2].GetString("a", value));
    EXPECT_STREQ(value.CStr(), "2");
    // "1 x 3" is no origin, yet the key is there, and that is enough for the noflood beside it to
    // count.
    EXPECT_FALSE(reader.entities[3].hasOrigin);
    EXPECT_TRUE(reader.entities[3].noFlood);

    Geom::Vec3 v = { 9, 9, 9 };
    EXPECT_TRUE(light.GetVec3("origin", v));
    EXPECT_EQ(v, (Geom::Vec3{ 64, -32, 8.5f }));
    // The 9s show which components were written. Parsing "1 x 3" stores the 1 and stops at the x,
    // so after a false result the vector may be half changed and must not be used.
    v = { 9, 9, 9 };
    EXPECT_FALSE(reader.entities[3].GetVec3("origin", v));
    EXPECT_EQ(v, (Geom::Vec3{ 1, 9, 9 }));
    float f = 5.0f;
    EXPECT_TRUE(reader.entities[3].GetFloat("noflood", f));
    EXPECT_EQ(f, 1.0f);
    // A value that is not a number and a key that is missing both return false and leave f at the
    // 1 from the call before.
    EXPECT_FALSE(reader.entities[3].GetFloat("classname", f));
    EXPECT_FALSE(reader.entities[3].GetFloat("missing", f));
    EXPECT_EQ(f, 1.0f);
}

TEST_F(QMapReaderTest, MapWithoutWorldspawnKeepsIndex)
{
    ASSERT_TRUE(Read("{ \"classname\" \"light\" }"));
    // -1 means that no worldspawn was found, so the index has to be tested before it is used.
    EXPECT_EQ(reader.worldspawnIndex, -1);
    ASSERT_TRUE(Read(""));
    // The second read adds no entity, and the one from the first read stays.
    EXPECT_EQ(reader.entities.Count(), 1);
}

// Positions and origins are divided by the scale; texture coordinates are not.
TEST_F(QMapReaderTest, ScaleDividesPositionsOnly)
{
    std::string text = "{ \"classname\" \"worldspawn\" " + ClassicCube("base/wall", "0 0 0 1 1") + "}" +
                       "{ \"classname\" \"light\" \"origin\" \"10 20 30\" }";
    ASSERT_TRUE(Read(text));
    QMapReader scaled;
    scaled.scale = 4.0f;
    scaled.defaultTextureSize = 64;
    ASSERT_TRUE(scaled.Read(text.data(), text.data() + text.size()));
    // 10 / 4 = 2.5, 20 / 4 = 5 and 30 / 4 = 7.5.
    EXPECT_EQ(scaled.entities[1].origin, (Geom::Vec3{ 2.5f, 5, 7.5f }));
    for (int face = 0; face < 6; face++) {
        const QMapFace& a = Face(0, 0, face);
        const QMapFace& b = scaled.entities[0].brushes[0].faces[face];
        ASSERT_EQ(a.polygon.Count(), 4);
        ASSERT_EQ(b.polygon.Count(), 4);
        for (int i = 0; i < 4; i++) {
            // Exact comparison works because dividing by 4 changes only the exponent of a float: a
            // corner at 32 comes out as 8 with no rounding. A scale such as 3 would need a
            // tolerance here.
            EXPECT_EQ(a.polygon[i].position / 4.0f, b.polygon[i].position);
            // The coordinates are worked out in map units. With a 64-pixel texture, the top corner
            // at x = 32 has s = 32 / 64 = 0.5 at either scale, although its scaled position is 8.
            EXPECT_NEAR(a.polygon[i].texCoord.x, b.polygon[i].texCoord.x, 1e-6);
            EXPECT_NEAR(a.polygon[i].texCoord.y, b.polygon[i].texCoord.y, 1e-6);
        }
    }
}

// A scale that is not a positive finite number would put every position at
// infinity or NaN: the read is refused.
TEST_F(QMapReaderTest, RejectsUnusableScale)
{
    // NAN needs its own case: it compares false with every number, so a check for scale <= 0 alone
    // would let it through.
    for (float scale : { 0.0f, -1.0f, INFINITY, NAN }) {
        QMapReader fresh;
        fresh.scale = scale;
        LogLines log;
        const char* text = "{ }";
        // The text itself is well formed, so the refusal can only come from the scale; the empty
        // entity list shows that nothing was stored before it.
        EXPECT_FALSE(fresh.Read(text, text + 3));
        EXPECT_EQ(log.Count("invalid map scale"), 1);
        EXPECT_EQ(fresh.entities.Count(), 0);
    }
}

TEST_F(QMapReaderTest, ContentsCaulkAndClipMaterials)
{
    reader.clipMaterialList = String::StringFromCStr("my/clip,, other/clip");
    // All eight faces lie on one plane and so leave each other uncut, which lets one brush hold a
    // row of unrelated materials. The first number behind the two scales is the contents; it may
    // be left out, which gives 0 for an ordinary material.
    std::string text = "{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) common/caulk 0 0 0 1 1 8 0 0\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) common/clip 0 0 0 1 1 16\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) my/clip 0 0 0 1 1\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) other/clip 0 0 0 1 1 5 7 9\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) \"quoted\" 0 0 0 1 1\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) common/botclip 0 0 0 1 1 1\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) common/missileclip 0 0 0 1 1\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) common/nodraw 0 0 0 1 1 1\n"
                       "} }";
    LogLines log;
    ASSERT_TRUE(Read(text)) << log.lines.back();
    // Clip materials get contents 2 whatever the text says: common/clip is written with 16 and
    // common/botclip with 1. Caulk and nodraw keep their own 8 and 1 and only gain the flag. From
    // the list, my/clip is treated as clip, while other/clip, whose entry begins with a space,
    // keeps its 5 and gets no flag. On a plane line the name loses its opening quote but keeps the
    // closing one.
    struct Expect { const char* material; int32_t contents; uint64_t flags; };
    // Tool faces are never drawn: they carry the caulk flag beside contents 2.
    const Expect expected[8] = { { "common/caulk", 8, 0x20 },          { "common/clip", 2, 0x20 },
                                 { "my/clip", 2, 0x20 },               { "other/clip", 5, 0 },
                                 { "quoted\"", 0, 0 },                 { "common/botclip", 2, 0x20 },
                                 { "common/missileclip", 2, 0x20 },    { "common/nodraw", 1, 0x20 } };
    ASSERT_EQ(reader.entities[0].brushes[0].faces.Count(), 8);
    for (int i = 0; i < 8; i++) {
        const QMapFace& face = Face(0, 0, i);
        EXPECT_STREQ(face.material.CStr(), expected[i].material) << i;
        EXPECT_EQ(face.contents, expected[i].contents) << i;
        // The flags come from the material and not from the text: other/clip has 7 and 9 behind
        // its contents and still ends with 0.
        EXPECT_EQ(face.surfaceFlags, expected[i].flags) << i;
    }
    // The brush joins the contents of its faces bit by bit: 8 | 2 | 5 | 1 = 15.
    EXPECT_EQ(reader.entities[0].brushes[0].contents, 8 | 2 | 5 | 1);
}

// Two faces on one plane do not cut each other; an open side reaches the
// +-8192 box, and nothing lies beyond it.
TEST_F(QMapReaderTest, SamePlaneAndOpenBrush)
{
    // Faces a and b are both z = 0 facing up, and c is x = 10 facing +x. Only c cuts the other
    // two, so each keeps four corners, from x = -8192 to 10 and from y = -8192 to 8192. If equal
    // planes cut each other, a and b could lose their polygons.
    std::string text = "{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) a 0 0 0 1 1\n"
                       "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) b 0 0 0 1 1\n"
                       "( 10 0 0 ) ( 10 0 1 ) ( 10 1 0 ) c 0 0 0 1 1\n} }";
    ASSERT_TRUE(Read(text));
    const QMapFace& a = Face(0, 0, 0);
    const QMapFace& b = Face(0, 0, 1);
    ASSERT_EQ(a.polygon.Count(), 4);
    ASSERT_EQ(b.polygon.Count(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a.polygon[i].position, b.polygon[i].position);
        EXPECT_LE(a.polygon[i].position.x, 10.0f);
        EXPECT_GE(a.polygon[i].position.x, -8192.0f);
        EXPECT_EQ(std::fabs(a.polygon[i].position.y), 8192.0f);
    }
}

// The classic texel rule with the texture size measured or defaulted: a
// texture scale of 0 counts as 1, a default size below 1 as 1.
TEST_F(QMapReaderTest, TextureScaleAndSizeZero)
{
    // The two cubes differ only in the texture scale, 1 against 0, so their coordinates must agree
    // bit for bit. Dividing by the 0 would give infinity or NaN, which the isfinite check would
    // catch.
    std::string plain = ClassicCube("m", "16 0 0 1 1");
    std::string zero = ClassicCube("m", "16 0 0 0 0");
    ASSERT_TRUE(Read("{" + plain + zero + "}"));
    const QMapBrush& one = reader.entities[0].brushes[0];
    const QMapBrush& other = reader.entities[0].brushes[1];
    for (int face = 0; face < 6; face++)
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(one.faces[face].polygon[i].texCoord, other.faces[face].polygon[i].texCoord);
            EXPECT_TRUE(std::isfinite(one.faces[face].polygon[i].texCoord.x));
        }
    // The top face (+z, axis kind Z): s = (x / 1 + 16) / 64.
    const QMapFace& top = one.faces[4];
    // With the offset of 16 and a 64-pixel texture, x = -32 gives -0.25 and x = 32 gives 0.75.
    for (const QMapVertex& v : top.polygon)
        EXPECT_FLOAT_EQ(v.texCoord.x, (v.position.x + 16.0f) / 64.0f);

    // Needs its own reader because the fixture's Read would put the default size back to 64. With
    // the 0 raised to 1, s is x + 16 itself: 48 at x = 32.
    QMapReader tiny;
    tiny.defaultTextureSize = 0;
    std::string text = "{" + plain + "}";
    ASSERT_TRUE(tiny.Read(text.data(), text.data() + text.size()));
    for (const QMapVertex& v : tiny.entities[0].brushes[0].faces[4].polygon)
        EXPECT_FLOAT_EQ(v.texCoord.x, v.position.x + 16.0f);
}

// One log line per missing material, however many faces use it.
TEST_F(QMapReaderTest, MissingTextureLoggedOncePerMaterial)
{
    LogLines log;
    // nowhere/a comes back after nowhere/b, so remembering only the last material would log three
    // lines instead of two.
    ASSERT_TRUE(Read("{" + ClassicCube("nowhere/a", "0 0 0 1 1") + ClassicCube("nowhere/b", "0 0 0 1 1") +
                     ClassicCube("nowhere/a", "0 0 0 1 1") + "}"));
    EXPECT_EQ(log.Count("failed to load texture"), 2);
    EXPECT_EQ(log.Count("failed to load texture nowhere/a, using default dims 64 x 64"), 1);
}

// brushDef matrices: s = p . (a A0 + b A1) + c in map units, the third column
// folded into the texture origin so that it is not lost.
TEST_F(QMapReaderTest, BrushDefMatrixOffsets)
{
    // The top plane is z = 16 with its normal up. Its matrix has 0.25 and -0.75 in the third
    // column, the offsets that must survive. The material follows on the next line, and unlike on
    // a plane line, both quotes are taken off.
    std::string text = "{ { brushDef { ( 0 0 16 ) ( 0 1 16 ) ( 1 0 16 ) ( ( 0.5 0 0.25 ) ( 0 0.25 -0.75 ) )\n"
                       "\"top\" 0 0 0\n"
                       "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) ( ( 1 0 0 ) ( 0 1 0 ) )\nbottom\n} } }";
    ASSERT_TRUE(Read(text));
    const QMapFace& top = Face(0, 0, 0);
    EXPECT_STREQ(top.material.CStr(), "top");
    // The offset is 0 because the third column has gone into textureOrigin; whoever evaluates the
    // axes has to subtract that origin first.
    EXPECT_EQ(top.sOffset, 0.0f);
    // Normal +z: yaw 0, pitch 90, so A0 = (0, 1, 0) and A1 = (-1, 0, 0).
    for (const Geom::Vec3& p : { Geom::Vec3{ 3, 5, 16 }, Geom::Vec3{ -100, 40, 16 } }) {
        Geom::Vec3 local = p - top.textureOrigin;
        // For p = (3, 5, 16) the expected values are s = 0.5 * 5 + 0.25 = 2.75 and t = 0.25 * -3 -
        // 0.75 = -1.5. An origin with x = -3 and y = -0.5 gives just that: 0.5 * 5.5 and -0.25 *
        // 6.
        EXPECT_NEAR(Dot(local, top.sAxis) + top.sOffset, 0.5f * p.y + 0.25f, 1e-5);
        EXPECT_NEAR(Dot(local, top.tAxis) + top.tOffset, 0.25f * -p.x - 0.75f, 1e-5);
    }
    EXPECT_STREQ(Face(0, 0, 1).material.CStr(), "bottom");
}

// A singular matrix cannot place its offsets: the origin stays at 0.
TEST_F(QMapReaderTest, SingularBrushDefMatrixKeepsZeroOrigin)
{
    // The 2 x 2 part is all zeros, so no point can produce the offsets of 0.5, and solving for one
    // would divide by a determinant of 0.
    ASSERT_TRUE(Read("{ { brushDef3 { ( 0 0 1 -16 ) ( ( 0 0 0.5 ) ( 0 0 0.5 ) )\nm\n} } }"));
    EXPECT_EQ(Face(0, 0, 0).textureOrigin, (Geom::Vec3{ 0, 0, 0 }));
    // brushDef3 states the plane as a normal and a distance instead of three points; planeGiven
    // marks this, and d keeps the sign it has in the text.
    EXPECT_TRUE(Face(0, 0, 0).planeGiven);
    EXPECT_EQ(Face(0, 0, 0).plane.d, -16.0f);
}

TEST_F(QMapReaderTest, PatchGridsAndStraightening)
{
    // The word behind the material is skipped up to the line end. The first number of the
    // parameters, 3, counts the rows of the text and the second, 5, the points in each row; the
    // others do not change the grid.
    std::string text = "{ { patchDef3 { \"pm\" junk\n( 3 5 1 0 0 0 0 )\n(\n";
    // z is the square of the row, so the rows have 0, 1 and 4 and do not lie on a line. Without
    // that bend, the straightening would leave no trace to test.
    for (int r = 0; r < 3; r++) {
        text += "( ";
        for (int c = 0; c < 5; c++)
            text += "( " + std::to_string(r * 10) + " " + std::to_string(c) + " " + std::to_string(r * r) + " " +
                    std::to_string(c) + " " + std::to_string(r) + " ) ";
        text += ")\n";
    }
    text += ")\n} } }";
    ASSERT_TRUE(Read(text));
    const QMapFace& patch = reader.entities[0].brushes[0].patches[0];
    EXPECT_STREQ(patch.material.CStr(), "pm");
    EXPECT_EQ(patch.patchWidth, 3);
    EXPECT_EQ(patch.patchHeight, 5);
    ASSERT_EQ(patch.polygon.Count(), 15);
    // Points are stored row by row, so point c of row r is at r * 5 + c. The written z of row 1 is
    // 1 and has to become 2, while row 2 stays as it was.
    for (int c = 0; c < 5; c++) {
        // Row 1 of each column is the midpoint of rows 0 and 2: z = (0 + 4) / 2.
        EXPECT_EQ(patch.polygon[5 + c].position, (Geom::Vec3{ 10, float(c), 2 }));
        EXPECT_EQ(patch.polygon[10 + c].position, (Geom::Vec3{ 20, float(c), 4 }));
        EXPECT_EQ(patch.polygon[5 + c].texCoord, (Geom::Vec2{ float(c), 1 }));
    }
    // A patch adds nothing to the contents of its brush.
    EXPECT_EQ(reader.entities[0].brushes[0].contents, 0);
}

// The prefix goes on once, after the whole map, to this read's materials.
TEST_F(QMapReaderTest, MaterialPrefixOncePerRead)
{
    reader.materialPrefix = String::StringFromCStr("textures/");
    std::string text = "{" + ClassicCube("common/caulk", "0 0 0 1 1") + "}";
    ASSERT_TRUE(Read(text));
    ASSERT_TRUE(Read(text));
    // Entity 0 comes from the first read and entity 1 from the second. A second read that prefixed
    // the whole list would turn entity 0 into "textures/textures/common/caulk".
    for (int e = 0; e < 2; e++) {
        EXPECT_STREQ(Face(e, 0, 0).material.CStr(), "textures/common/caulk");
        // The flag is there although the final name no longer starts with "common/": the material
        // is recognised by its bare name, before the prefix goes on.
        EXPECT_EQ(Face(e, 0, 0).surfaceFlags, QMapFace::kSurfaceCaulk);
    }
}

// Damaged text gives a message or a load, never a crash, a hang or an
// allocation out of proportion to the text.
TEST_F(QMapReaderTest, HostileText)
{
    // Holds the three brush forms, plane lines, brushDef3 and patchDef2, so that the cuts below
    // fall inside each of them.
    std::string valid = "Version 2\n{ \"classname\" \"worldspawn\" " + ClassicCube("base/wall", "0 0 0 1 1 0 0 0") +
                        "{ brushDef3 { ( 0 0 1 -16 ) ( ( 0.5 0 0 ) ( 0 0.5 0 ) )\nm\n} }\n"
                        "{ patchDef2 { p\n( 3 3 0 0 0 )\n(\n( ( 0 0 0 0 0 ) ( 0 1 0 0 1 ) ( 0 2 0 0 2 ) )\n"
                        "( ( 1 0 0 0 0 ) ( 1 1 0 0 1 ) ( 1 2 0 0 2 ) )\n( ( 2 0 0 0 0 ) ( 2 1 0 0 1 ) ( 2 2 0 0 2 ) )\n"
                        ")\n} }\n}\n";
    LogLines log;
    // Cuts the text after every possible number of bytes. The result is not looked at: some cuts
    // leave a readable map, and what counts is that the call returns.
    for (size_t cut = 0; cut < valid.size(); cut++) {
        QMapReader fresh;
        fresh.Read(valid.data(), valid.data() + cut);
    }
    std::string line(1 << 20, 'x');
    // The numbers aim at conversions and sizes: 3e9 is beyond int32_t, 1e400 beyond even a double,
    // and 100000 x 100000 would ask for ten thousand million points from a text that holds one.
    // The run of 65536 open braces would exhaust the stack of a reader that recursed on each. The
    // last text passes its length, as a plain C string would end at the first zero byte.
    for (const std::string& text : {
             std::string("{ { ( 1e38 1e38 1e38 ) ( -1e38 0 0 ) ( 0 1e38 0 ) m 0 0 0 1 1\n"
                         "( 0 0 0 ) ( 0 0 0 ) ( 0 0 0 ) m 0 0 0 1 1\n} }"),
             std::string("{ { ( 1e400 0 0 ) ( 0 0 0 ) ( 0 0 0 ) m 0 0 0 1 1 } }"),
             std::string("{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) m 0 0 1e39 1e-45 -1e38 99999999999999 } }"),
             std::string("{ { patchDef3 { m\n( 3e9 3e9 1e30 -1e30 )\n( ( ( 0 0 0 0 0 ) ) ) } } }"),
             std::string("{ { patchDef2 { m\n( 100000 100000 )\n( ( ( 0 0 0 0 0 ) ) ) } } }"),
             std::string("{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) m\x01x 0 0 0 1 1\n} }"),
             std::string("{ \"a\x02\" \"b\" }"),
             std::string("{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) ") + line + " 0 0 0 1 1\n} }",
             std::string("{ \"k\" \"") + line + "\" }",
             std::string("{ { brushDef3 { ( 0 0 0 0 ) ( ( 1e38 1e38 1e38 ) ( 1e38 -1e38 1e38 ) )\nm\n} } }"),
             std::string(1 << 16, '{'),
             std::string("\0\0\0", 3),
         }) {
        QMapReader fresh;
        fresh.Read(text.data(), text.data() + text.size());
        for (const QMapEntity& entity : fresh.entities)
            for (const QMapBrush& brush : entity.brushes)
                for (const QMapFace& face : brush.faces)
                    EXPECT_LE(face.polygon.Count(), 4 + 2 * brush.faces.Count());
    }
}
