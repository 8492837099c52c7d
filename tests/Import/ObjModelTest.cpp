/*
 * The tests feed OBJ text to ObjModel::Load from memory and inspect what it builds. Polygons keep
 * the faces as the file wrote them, with -1 where a corner lacks a texture coordinate or normal;
 * triangles are the fans cut from those faces, sorted by name, with each index filled in. Both
 * index the shared lists of positions, texture coordinates and normals, in which equal entries are
 * merged. Each Load replaces the previous result, so one model serves many texts. ConvertToZUp and
 * Compact are later steps on a loaded model, and Clear empties it.
 */
#include "Import/ObjModel.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Text/StringPool.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Geom::Vec2;
using Geom::Vec3;

namespace {

class ObjModelTest : public ::testing::Test {
protected:
    bool Load(const std::string& text, Vec3 scale = { 1, 1, 1 }, int32_t nameMode = 0)
    {
        // The length is passed along, so a text with zero bytes inside reaches the reader whole.
        // The name given below appears in the parse error messages.
        MemoryStream stream(text.data(), int32_t(text.size()));
        return model.Load(&stream, String::StringFromCStr("input_file"), scale, nameMode);
    }
    // The triangle's corners as positions of the file (before merging they
    // are the same when the file has no equal positions).
    std::string Corners(const ObjTriangle& t) const
    {
        return std::to_string(t.position[0]) + " " + std::to_string(t.position[1]) + " " +
               std::to_string(t.position[2]);
    }

    // Members are built in this order and destroyed in reverse, so the core is running for the
    // whole life of the model.
    CoreStartup core;
    ObjModel model;
};

// The corners of a unit square, counter-clockwise seen from +z, so faces listing them in order
// have the normal (0, 0, 1).
const char* const kFourPositions = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

} // namespace

// Corners without a texture coordinate share one appended (0, 0); normals are
// generated for the triangles while the polygon keeps -1.
TEST_F(ObjModelTest, PlainFaceGetsSharedUvAndGeneratedNormals)
{
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_EQ(model.triangles.Count(), 1);
    ASSERT_EQ(model.polygons.Count(), 1);
    const ObjTriangle& t = model.triangles[0];
    EXPECT_EQ(Corners(t), "0 1 2");
    ASSERT_EQ(model.texCoords.Count(), 1);
    EXPECT_EQ(model.texCoords[0], (Vec2{ 0, 0 }));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t.texCoord[k], 0);
        // The normal is looked up through the triangle's index, since the place of generated
        // normals in the list is not part of what is tested.
        EXPECT_EQ(model.normals[t.normal[k]], (Vec3{ 0, 0, 1 }));
        EXPECT_EQ(model.polygons[0].corners[k].texCoord, -1);
        EXPECT_EQ(model.polygons[0].corners[k].normal, -1);
    }
    // Generated normals do not count: the flag tells whether the file itself gave one for each
    // corner.
    EXPECT_FALSE(model.hasAllNormals);
}

TEST_F(ObjModelTest, CornerForms)
{
    // Expected indexes count from 0, while the file counts from 1; -1 means the corner did not
    // give that value.
    struct Case { const char* face; int p[4]; int t[4]; int n[4]; };
    // The four values of each kind differ, so merging equal entries leaves the indexes as the file
    // gave them.
    std::string head = std::string(kFourPositions) + "vt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\nvt 0.4 0.4\n"
                                                     "vn 1 0 0\nvn 0 1 0\nvn 0 0 1\nvn -1 0 0\n";
    // Negative indexes count back from the end of the list read so far: with four positions, -1 is
    // 4 - 1 = 3 and -4 is 0. An empty place between slashes skips the texture coordinate, and a
    // leading plus sign is accepted.
    for (const Case& c : {
             Case{ "f -1 -4 -3 -2", { 3, 0, 1, 2 }, { -1, -1, -1, -1 }, { -1, -1, -1, -1 } },
             Case{ "f 1//3 2//3 3//1 4//2", { 0, 1, 2, 3 }, { -1, -1, -1, -1 }, { 2, 2, 0, 1 } },
             Case{ "f 1/2 2/3 3/4 4/1", { 0, 1, 2, 3 }, { 1, 2, 3, 0 }, { -1, -1, -1, -1 } },
             Case{ "f 1/-1/-1 +2/2/2 3/3/3 4/4/4", { 0, 1, 2, 3 }, { 3, 1, 2, 3 }, { 3, 1, 2, 3 } },
         }) {
        ASSERT_TRUE(Load(head + c.face + "\n")) << c.face;
        ASSERT_EQ(model.polygons.Count(), 1) << c.face;
        const ObjPolygon& polygon = model.polygons[0];
        ASSERT_EQ(polygon.corners.Count(), 4) << c.face;
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(polygon.corners[k].position, c.p[k]) << c.face << " corner " << k;
            EXPECT_EQ(polygon.corners[k].texCoord, c.t[k]) << c.face << " corner " << k;
            EXPECT_EQ(polygon.corners[k].normal, c.n[k]) << c.face << " corner " << k;
        }
    }
}

// Index errors: past the end or before the first element fail with the
// message of their kind; 0 fails without one; more than two slashes and
// invalid characters are parse errors.
TEST_F(ObjModelTest, IndexErrors)
{
    struct Case { const char* text; const char* message; };
    for (const Case& c : {
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "Invalid vertex index found" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n", "Invalid vertex index found" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n", "Invalid uv index found" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/-2 2/1 3/1\n", "Invalid uv index found" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//1 3//1\n", "Invalid vnorm index found" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", "" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1/1 2 3\n",
                   "Obj parse error at line 6 (near column 9 in file input_file)" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x/3\n", "" },
             Case{ "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -x\n", "Obj parse error at line 4 (near column 8 in file input_file)" },
             Case{ "v 0 zero 0\n", "Obj parse error at line 1 (near column 5 in file input_file)" },
             Case{ "vt 0\n", "Obj parse error at line 2 (near column 1 in file input_file)" },
             Case{ "v 1 2 3\n@\n", "Obj parse error at line 2 (near column 1 in file input_file)" },
         }) {
        // A new capture for each case keeps the messages of earlier cases out of the count.
        LogLines log;
        bool loaded = Load(c.text);
        // An empty message covers two outcomes, told apart by the letter x in the text: a word
        // that is no index lets the load succeed, while the index 0 makes it fail silently.
        if (c.message[0] == '\0' && std::string(c.text).find('x') != std::string::npos) {
            // A face ends at a word that is no index; the word is passed over.
            EXPECT_TRUE(loaded) << c.text;
            // Only two corners precede the word, too few for a face.
            EXPECT_EQ(model.polygons.Count(), 0) << c.text;
            continue;
        }
        EXPECT_FALSE(loaded) << c.text;
        if (c.message[0] == '\0') {
            EXPECT_TRUE(log.lines.empty()) << c.text;
        } else {
            ASSERT_EQ(log.lines.size(), 1u) << c.text;
            // The message is searched for within the line, so a prefix added by the log does not
            // matter.
            EXPECT_NE(log.lines[0].find(c.message), std::string::npos) << c.text << " gave " << log.lines[0];
        }
    }
}

// A quad is one polygon and the fan (1, 2, 3), (1, 3, 4); two corners make no
// face; a repeated corner leaves the polygon and its flat fan triangle out.
TEST_F(ObjModelTest, FacesAndFans)
{
    ASSERT_TRUE(Load(std::string(kFourPositions) + "f 1 2 3 4\nf 1 2\n"));
    ASSERT_EQ(model.polygons.Count(), 1);
    EXPECT_EQ(model.polygons[0].corners.Count(), 4);
    ASSERT_EQ(model.triangles.Count(), 2);
    EXPECT_EQ(Corners(model.triangles[0]), "0 1 2");
    EXPECT_EQ(Corners(model.triangles[1]), "0 2 3");

    LogLines log;
    ASSERT_TRUE(Load(std::string(kFourPositions) + "f 1 2 2 3\n"));
    // The fan is cut with the repeat still in it, giving (1, 2, 2) and (1, 2, 3). The first has
    // two equal corners and is dropped as collinear, hence one message for the polygon and one for
    // the triangle.
    EXPECT_EQ(log.Count("Skipping same face vertex"), 1);
    EXPECT_EQ(log.Count("ObjParse: skipping collinear triangle"), 1);
    ASSERT_EQ(model.polygons.Count(), 1);
    EXPECT_EQ(model.polygons[0].corners.Count(), 3);
    ASSERT_EQ(model.triangles.Count(), 1);
    EXPECT_EQ(Corners(model.triangles[0]), "0 1 2");
}

// The flatness test sees scaled positions: a triangle 1e-5 high stays at
// scale 1000 and is dropped at scale 1.
TEST_F(ObjModelTest, CollinearTestUsesScaledPositions)
{
    std::string text = "v 0 0 0\nv 1 0.00001 0\nv 2 0 0\nf 1 2 3\n";
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(model.triangles.Count(), 0);
    // The factor raises the middle point from 0.00001 to 0.01, enough to pass the flatness test.
    // Testing before scaling would lose small models that are meant to be enlarged.
    ASSERT_TRUE(Load(text, { 1000, 1000, 1000 }));
    ASSERT_EQ(model.triangles.Count(), 1);
    EXPECT_EQ(model.positions[1], (Vec3{ 1000, 0.01f, 0 }));
    // A fan triangle that comes back to its first corner is flat as well.
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 1\n"));
    EXPECT_EQ(model.triangles.Count(), 1);
}

TEST_F(ObjModelTest, NamesAndGroups)
{
    // A new object or group line starts a new group index, a new material does not. The two lines
    // before the first face together give index 0, "g other" gives 1 and "o next" gives 2. Blanks
    // inside names are dropped, and # does not begin a comment there.
    std::string text = std::string(kFourPositions) +
                       "o thing one\ng part\nusemtl b\nf 1 2 3\nusemtl a\nf 1 3 4\ng other # not a comment\n"
                       "usemtl red  brick\nf 1 2 4\no next\nf 2 3 4\nmtllib lib.mtl\n";
    for (int32_t mode : { 0, 1, 2 }) {
        ASSERT_TRUE(Load(text, { 1, 1, 1 }, mode));
        ASSERT_EQ(model.polygons.Count(), 4);
        const ObjPolygon* p = model.polygons.Data();
        EXPECT_EQ(p[0].groupIndex, 0);
        EXPECT_EQ(p[1].groupIndex, 0);
        EXPECT_EQ(p[2].groupIndex, 1);
        EXPECT_EQ(p[3].groupIndex, 2);
        EXPECT_STREQ(p[0].objectName.CStr(), "thingone");
        EXPECT_STREQ(p[2].groupName.CStr(), "other#notacomment");
        EXPECT_STREQ(p[3].objectName.CStr(), "next");
        // The rows are the name modes: 0 takes the material, 1 the group and 2 the object.
        // Material and group stay in force across "o next", so the fourth polygon repeats the
        // third in the first two rows.
        const char* names[3][4] = { { "b", "a", "redbrick", "redbrick" },
                                    { "part", "part", "other#notacomment", "other#notacomment" },
                                    { "thingone", "thingone", "thingone", "next" } };
        for (int i = 0; i < 4; i++)
            EXPECT_STREQ(p[i].name.CStr(), names[mode][i]) << mode << " " << i;
        EXPECT_STREQ(model.materialLibrary.CStr(), "lib.mtl");
        // The counter ends one beyond the last index used.
        EXPECT_EQ(model.groupCounter, 3);
    }
}

// Names read again share the buffer of the first.
TEST_F(ObjModelTest, EqualNamesShareOneBuffer)
{
    ASSERT_TRUE(Load(std::string(kFourPositions) + "usemtl x\nf 1 2 3\nusemtl y\nf 1 3 4\nusemtl x\nf 1 2 4\n"));
    ASSERT_EQ(model.polygons.Count(), 3);
    // These compare the addresses of the characters, not the text, and so prove the sharing
    // itself.
    EXPECT_EQ(model.polygons[0].name.CStr(), model.polygons[2].name.CStr());
    EXPECT_NE(model.polygons[0].name.CStr(), model.polygons[1].name.CStr());
}

// Triangles named b, a, b come out a, b, b, the two b in file order; more
// than a run of 16 keeps the order too.
TEST_F(ObjModelTest, SortByNameIsStable)
{
    // Each triangle joins the common first point to two points of its own. All positions differ,
    // so merging does not renumber them and the second corner, index 2i + 1, tells where triangle
    // i stood in the file.
    std::string text = "v 0 0 0\n";
    for (int i = 0; i < 40; i++)
        text += "v " + std::to_string(i + 1) + " 1 0\nv " + std::to_string(i + 1) + " 2 1\n";
    const char* order = "bab";
    for (int i = 0; i < 40; i++)
        text += std::string("usemtl ") + order[i % 3] + "\nf 1 " + std::to_string(2 * i + 2) + " " +
                std::to_string(2 * i + 3) + "\n";
    ASSERT_TRUE(Load(text));
    ASSERT_EQ(model.triangles.Count(), 40);
    int32_t previous = -1;
    for (int i = 0; i < 40; i++) {
        const ObjTriangle& t = model.triangles[i];
        // The letter a falls on i = 1, 4 and so on up to 37, which makes 13 triangles; the other
        // 27 are b.
        EXPECT_STREQ(t.name.CStr(), i < 13 ? "a" : "b") << i;
        // The b triangles begin again with low indexes: the first has 1, while the last a has 75.
        // Order is checked within each name only.
        if (i == 13)
            previous = -1;
        EXPECT_GT(t.position[1], previous) << i;
        previous = t.position[1];
    }
}

// Exact duplicates merge, the normals given by the file stay when every
// corner has one; one face without normals smooths them all.
TEST_F(ObjModelTest, DuplicatesAndNormals)
{
    // Position 4 repeats position 2, and position 5 repeats position 3 because -0 equals 0. The
    // second face therefore ends up with the same corners as the first.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nv -0 1 0\nvt 0.25 0.75\nvt 0.25 0.75\n"
                       "vn 0 0 1\nvn 0 0 1\nvn 1 0 0\nf 1/1/1 2/2/2 3/1/3\nf 1/1/1 4/2/2 5/1/3\n";
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(model.positions.Count(), 3);
    EXPECT_EQ(model.texCoords.Count(), 1);
    // The second component is stored as 1 minus the file's value, so 0.75 becomes 0.25.
    EXPECT_EQ(model.texCoords[0], (Vec2{ 0.25f, 0.25f }));
    EXPECT_EQ(model.normals.Count(), 2);
    EXPECT_TRUE(model.hasAllNormals);
    EXPECT_EQ(Corners(model.triangles[1]), "0 1 2");
    EXPECT_EQ(model.normals[model.triangles[0].normal[2]], (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(model.polygons[1].corners[1].position, 1);

    // The added face stands upright on the edge from point 1 to point 2 and gives no normals. That
    // clears the flag, and the file's (1, 0, 0) on the first triangle gives way to a generated
    // normal.
    ASSERT_TRUE(Load(text + "v 0 0 1\nf 1 2 6\n"));
    EXPECT_FALSE(model.hasAllNormals);
    // The fold between the floor and the wall (90 degrees) is not smoothed.
    EXPECT_EQ(model.normals[model.triangles[0].normal[2]], (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(model.normals[model.triangles[2].normal[0]], (Vec3{ 0, -1, 0 }));
}

// Z up, and the triangles turn clockwise seen from the front as the
// editor's polygons do (OBJ winds them the other way).
TEST_F(ObjModelTest, ConvertToZUpTurnsWinding)
{
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0.1 0.2\nvt 0.3 0.4\nvt 0.5 0.6\n"
                     "f 1/1/1 2/2/1 3/3/1\n"));
    // A copy is needed, because the conversion reorders the corners in place.
    ObjTriangle before = model.triangles[0];
    model.ConvertToZUp();
    model.Compact();
    // A point (x, y, z) becomes (x, -z, y): the position (0, 1, 0) goes to (0, 0, 1), and the
    // normal (0, 0, 1) to (0, -1, 0).
    EXPECT_EQ(model.positions[2], (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(model.normals[0], (Vec3{ 0, -1, 0 }));
    const ObjTriangle& t = model.triangles[0];
    // Winding is turned by swapping the first and last corner. The texture coordinates must move
    // with the positions, and the polygons are reversed in the same way.
    EXPECT_EQ(t.position[0], before.position[2]);
    EXPECT_EQ(t.texCoord[0], before.texCoord[2]);
    EXPECT_EQ(t.position[2], before.position[0]);
    EXPECT_EQ(model.polygons[0].corners[0].position, 2);
    Vec3 n = Cross(model.positions[t.position[1]] - model.positions[t.position[0]],
                   model.positions[t.position[2]] - model.positions[t.position[0]]);
    // Clockwise winding shows as a cross product against the stored normal: here it is (0, 1, 0)
    // against (0, -1, 0), so the dot product is -1.
    EXPECT_LT(Dot(n, model.normals[t.normal[0]]), 0.0f);
    model.Clear();
    EXPECT_EQ(model.positions.Count(), 0);
    EXPECT_EQ(model.triangles.Count(), 0);
    EXPECT_EQ(model.groupCounter, 0);
}

TEST(StringPool, InternSharesOneBufferAndBoundsItself)
{
    StringPool pool;
    String a = String::StringFromCStr("stone");
    String b = String::StringFromCStr("stone");
    pool.Intern(a);
    pool.Intern(b);
    EXPECT_EQ(a.CStr(), b.CStr());
    // Ten names more than the limit make the pool bound itself. The string a must keep its text
    // whatever the pool does with its own entry.
    for (int i = 0; i < StringPool::kMaxEntries + 10; i++) {
        String name = String::Printf("name%d", i);
        pool.Intern(name);
    }
    EXPECT_LE(pool.Count(), StringPool::kMaxEntries);
    EXPECT_STREQ(a.CStr(), "stone");
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
}

TEST(IsCollinear, PointsNearTheLine)
{
    struct Case { Vec3 a, b, c; float tolerance; bool collinear; };
    // The middle point is 0.001 off the line and within the tolerance, then 0.1 off and outside
    // it. In the third case b lies beyond c, so the order along the line does not matter. In the
    // last a and c coincide, which counts as collinear.
    for (const Case& c : { Case{ { 0, 0, 0 }, { 1, 0.001f, 0 }, { 2, 0, 0 }, 0.01f, true },
                           Case{ { 0, 0, 0 }, { 1, 0.1f, 0 }, { 2, 0, 0 }, 0.01f, false },
                           Case{ { 0, 0, 0 }, { 5, 0, 0.005f }, { 2, 0, 0 }, 0.01f, true },
                           Case{ { 1, 1, 1 }, { 3, 3, 3 }, { 1, 1, 1 }, 0.01f, true } })
        EXPECT_EQ(Geom::IsCollinear(c.a, c.b, c.c, c.tolerance), c.collinear) << c.b.x << " " << c.b.y;
}

// Damaged text ends in a message or a load, never a crash or a hang.
TEST_F(ObjModelTest, HostileText)
{
    std::string valid = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\ng g\nusemtl m\nf 1/1/1 2/1/1 3/1/1\n"
                        "f -3//-1 -2//-1 -1//-1\n";
    LogLines log;
    // Every prefix is tried, from the empty text to the whole one, so input ends inside numbers,
    // keywords and faces. Results are ignored; returning is what is tested.
    for (size_t cut = 0; cut <= valid.size(); cut++)
        Load(valid.substr(0, cut));
    std::string line(1 << 20, 'a');
    // The texts hold numbers beyond the range of float, indexes at the limit of 64 bits,
    // coordinates whose products overflow, coinciding points, and very long names, comments and
    // runs of blanks. The last one gives its length, since a plain C string would end at the first
    // zero byte.
    for (const std::string& text : {
             std::string("v 1e39 -1e39 1e400\nf 1 1 1\n"),
             std::string("v 0 0 0\nf 18446744073709551615 1 1\nf -18446744073709551615 1 1\n"),
             std::string("v 0 0 0\nv 1e38 1e38 0\nv -1e38 1e38 0\nf 1 2 3\n"),
             std::string("v 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3 1 2 3 1 2 3\n"),
             std::string("usemtl ") + line + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
             std::string("g a\x01 b\n"),
             std::string("# ") + line + "\n" + line + "\n",
             std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf") + std::string(1 << 16, ' ') + "1 2 3\n",
             std::string("\0\0v", 3),
         })
        Load(text);
}
