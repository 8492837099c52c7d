/*
 * Feeds small scenes written as Python text through the reader and checks the vertex data that
 * comes out: positions, polygons, triangle fans, normals, UVs, materials and tangents. MakeFbx
 * turns the text into file bytes, ReadFbx fills a fresh FbxDocument from them, and the tests look
 * at the document's arrays directly. Polygons stand in their final order, sorted by material and
 * not as written, so which index to expect follows from the materials in the scene text. Faulty
 * layers do not stop the load; for those the tests read the logged warnings and the start values
 * left in the corners.
 */
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FbxGeometryRead : public ::testing::Test {
protected:
    CoreStartup core;
};

// Position indices of every polygon, one string per polygon ("0 1 2").
std::vector<std::string> PolygonIndices(const FbxDocument& doc)
{
    std::vector<std::string> out;
    // The order is that of the document after its material sort, which may differ from the order
    // in the file.
    for (const FbxPolygon& polygon : doc.polygons) {
        std::string text;
        for (const FbxPolygonVertex& corner : polygon.corners)
            text += (text.empty() ? "" : " ") + std::to_string(corner.positionIndex);
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> TriangleIndices(const FbxDocument& doc)
{
    std::vector<std::string> out;
    // Corners are pointers to polygon corners, so the indices are looked up through them. A
    // polygon of two corners contributes no line here.
    for (const FbxTriangle& t : doc.triangles)
        out.push_back(std::to_string(t.corners[0]->positionIndex) + " " + std::to_string(t.corners[1]->positionIndex) +
                      " " + std::to_string(t.corners[2]->positionIndex));
    return out;
}

} // namespace

TEST_F(FbxGeometryRead, PositionsAreTriplesTimesTheScale)
{
    FbxDocument doc;
    // The last argument scales the positions: the third triple (7, 8, 9) becomes (14, 16, 18). Ten
    // numbers make three whole triples, and the tenth is left out.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("scene([geometry(1, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [])], [])"), 2));
    ASSERT_EQ(doc.positions.Count(), 3);
    EXPECT_EQ(doc.positions[2], (Geom::Vec3{14, 16, 18}));
    EXPECT_EQ(doc.geometries[0]->positionCount, 3);
}

TEST_F(FbxGeometryRead, PolygonEndsAndFans)
{
    struct Case {
        const char* indices;
        std::vector<std::string> polygons;
        std::vector<std::string> triangles;
    };
    // A negative index closes a polygon and stands for its bitwise complement: -3 is 2, and -1 is
    // 0. In the third row 5 and 6 are never closed, so they form no polygon. In the last row -2
    // closes the pair "0 1", which stays a polygon but is too short for a triangle.
    const Case cases[] = {
        {"[0, 1, -3]", {"0 1 2"}, {"0 1 2"}},
        {"[0, 1, 2, -4]", {"0 1 2 3"}, {"0 1 2", "0 2 3"}},
        {"[0, 1, 2, 3, -5, 5, 6]", {"0 1 2 3 4"}, {"0 1 2", "0 2 3", "0 3 4"}},
        {"[3, 2, -1]", {"3 2 0"}, {"3 2 0"}},
        {"[0, -2, 1, 2, -4]", {"0 1", "1 2 3"}, {"1 2 3"}},
    };
    for (const Case& c : cases) {
        FbxDocument doc;
        // The 21 numbers give seven points, so the indices 0 to 6 used above all exist and no
        // polygon is dropped for a missing one.
        ASSERT_TRUE(ReadFbx(doc, MakeFbx(std::string("scene([geometry(1, list(range(21)), ") + c.indices + ")], [])")));
        EXPECT_EQ(PolygonIndices(doc), c.polygons) << c.indices;
        EXPECT_EQ(TriangleIndices(doc), c.triangles) << c.indices;
    }
}

// The second geometry's indices continue after the first one's positions,
// while its layers and materials count from its own first corner again.
TEST_F(FbxGeometryRead, SecondGeometryOffsetsAndRestartsItsLayers)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [0] * 12, [0, 1, -3], uvs=[0.1, 0.2, 0.3, 0.4, 0.5, 0.6], materials=[1]),"
        " geometry(2, [0] * 9, [2, 1, -1], uvs=[0.5, 0.25, 0.75, 0.5, 1, 0.75], materials=[0])], [])")));
    // The first geometry has four points, so the second one's 2, 1, 0 become 6, 5, 4. Its material
    // 0 puts it ahead of the first geometry's material 1.
    EXPECT_EQ(PolygonIndices(doc), (std::vector<std::string>{"6 5 4", "0 1 2"}));
    ASSERT_EQ(doc.geometries.Count(), 2);
    EXPECT_EQ(doc.geometries[1]->firstPosition, 4);
    // firstPolygon counts in reading order: it is 1 although the sort has moved that polygon to
    // index 0.
    EXPECT_EQ(doc.geometries[1]->firstPolygon, 1);
    const FbxPolygon& second = doc.polygons[0]; // material 0 sorts first
    EXPECT_EQ(second.material, 0);
    EXPECT_EQ(second.corners[0].uv, (Geom::Vec2{0.5f, 1 - 0.25f}));
    EXPECT_EQ(second.corners[2].uv, (Geom::Vec2{1, 1 - 0.75f}));
    // The expected V is written as the same single-precision subtraction, 1 - 0.4f, because a
    // literal 0.6f might differ in its last bit.
    EXPECT_EQ(doc.polygons[1].corners[1].uv, (Geom::Vec2{0.3f, 1 - 0.4f}));
}

TEST_F(FbxGeometryRead, LayerReferencesAndMappings)
{
    FbxDocument doc;
    LogLines log;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [0] * 9, [0, 1, -3], uvs=[0, 0, 1, 0.5, 0.25, 0.75], uv_index=[2, 0, 1],"
        "  normals=[0, 0, 1, 0, 1, 0, 1, 0, 0]),"
        " geometry(2, [0] * 9, [0, 1, -3], normals=[0, 0, 1] * 3, normal_mapping='ByControlPoint'),"
        " Node('Geometry', [3, 'g', 'Mesh'], [Node('Vertices', [Arr('d', [0] * 9)]),"
        "  Node('PolygonVertexIndex', [Arr('i', [0, 1, -3])]),"
        "  Node('LayerElementUV', [P_I(0)], [Node('MappingInformationType', ['ByPolygonVertex']),"
        "   Node('ReferenceInformationType', ['IndexToDirect']), Node('UV', [Arr('d', [0.5, 0.5] * 3)])])])], [])")));
    ASSERT_EQ(doc.polygons.Count(), 3);
    const FbxPolygon& indexed = doc.polygons[0];
    // Corner 0 has UV index 2, which selects the pair (0.25, 0.75), and the flip turns it into
    // (0.25, 0.25). The normals come without an index array and are taken by corner number.
    EXPECT_EQ(indexed.corners[0].uv, (Geom::Vec2{0.25f, 0.25f}));
    EXPECT_EQ(indexed.corners[1].uv, (Geom::Vec2{0, 1}));
    EXPECT_EQ(indexed.corners[2].uv, (Geom::Vec2{1, 0.5f}));
    EXPECT_EQ(indexed.corners[1].normal, (Geom::Vec3{0, 1, 0}));
    // The flags tell which layers really supplied data, so a corner with a zero normal in the file
    // can be told from one that got none.
    EXPECT_EQ(indexed.corners[1].flags, kFbxCornerNormal | kFbxCornerUV);
    // Another mapping leaves the corners as they were, and their V at 1.
    const FbxPolygon& perPoint = doc.polygons[1];
    EXPECT_EQ(perPoint.corners[0].normal, (Geom::Vec3{0, 0, 0}));
    EXPECT_EQ(perPoint.corners[0].flags, 0);
    EXPECT_EQ(perPoint.corners[0].uv, (Geom::Vec2{0, 1}));
    // One message for the whole layer, not one for each of its three corners.
    EXPECT_EQ(log.Count("unsupported mapping!"), 1);
    // "IndexToDirect" without the index array reads the data by corner.
    EXPECT_EQ(doc.polygons[2].corners[2].uv, (Geom::Vec2{0.5f, 0.5f}));
    EXPECT_EQ(doc.polygons[2].corners[2].flags, kFbxCornerUV);
}

TEST_F(FbxGeometryRead, MaterialsSortPolygonsStably)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [0] * 30, [0, 1, -3, 1, 2, -4, 2, 3, -5, 3, 4, -6, 4, 5, -7], materials=[2, 0, 2, 1, 0]),"
        " geometry(2, [0] * 9, [0, 1, -3]), geometry(3, [0] * 9, [0, 1, -3, 2, 1, -1], materials=[1],"
        "  material_mapping='AllSame')], [])")));
    std::vector<std::string> order;
    for (const FbxPolygon& p : doc.polygons)
        order.push_back(std::to_string(p.material) + ":" + std::to_string(p.corners[0].positionIndex));
    // Each entry is the material and the first position index. The geometries start at positions
    // 0, 10 and 13, so "-1:10" is the one without materials. Under AllSame the single value 1
    // serves both polygons of the third geometry, giving 13 and 15. Equal materials keep their
    // reading order, as 0:1 before 0:4 shows.
    EXPECT_EQ(order, (std::vector<std::string>{"-1:10", "0:1", "0:4", "1:3", "1:13", "1:15", "2:0", "2:2"}));
    // Triangles are made after the sort and carry their polygon's material.
    ASSERT_EQ(doc.triangles.Count(), 8);
    EXPECT_EQ(doc.triangles[0].material, -1);
    EXPECT_EQ(doc.triangles[7].material, 2);
    // Triangles point into the polygons' own corners, so moving or reordering the polygons after
    // this stage would leave the pointers wrong. All eight polygons have three corners, hence
    // triangle 7 belongs to polygon 7.
    EXPECT_EQ(doc.triangles[7].corners[0], &doc.polygons[7].corners[0]);
}

TEST_F(FbxGeometryRead, LayerMessages)
{
    struct Case {
        const char* layer;
        const char* message;
    };
    // A layer needs both its mapping and its reference record: the first row lacks the reference,
    // the second has a mapping without a value, the third has no mapping at all. The fourth is
    // complete but has no material array, and the fifth names a mapping the reader does not
    // handle.
    const Case cases[] = {
        {"Node('LayerElementNormal', [P_I(0)], [Node('MappingInformationType', ['ByPolygonVertex'])])",
         "warning: no mapping information for Normals"},
        {"Node('LayerElementUV', [P_I(0)], [Node('MappingInformationType', []),"
         " Node('ReferenceInformationType', ['Direct'])])",
         "warning: no mapping information for UV"},
        {"Node('LayerElementMaterial', [P_I(0)], [Node('ReferenceInformationType', ['Direct'])])",
         "warning: no mapping information for Materials"},
        {"Node('LayerElementMaterial', [P_I(0)], [Node('MappingInformationType', ['AllSame']),"
         " Node('ReferenceInformationType', ['Direct'])])",
         "warning: direct material data not found"},
        {"layer('LayerElementMaterial', '', 'ByVertice', 'Direct', 'Materials', [1])", "unsupported mtl mapping!"},
    };
    for (const Case& c : cases) {
        FbxDocument doc;
        LogLines log;
        // The geometry is spelled out node by node so that an incomplete layer can be put in as it
        // is.
        ASSERT_TRUE(ReadFbx(doc, MakeFbx(std::string("scene([Node('Geometry', [1, 'g', 'Mesh'], ["
                                                     "Node('Vertices', [Arr('d', [0] * 9)]),"
                                                     " Node('PolygonVertexIndex', [Arr('i', [0, 1, -3])]), ") +
                                         c.layer + "])], [])")));
        EXPECT_EQ(log.Count(c.message), 1) << c.layer;
        EXPECT_EQ(doc.polygons[0].material, -1) << c.layer;
        EXPECT_EQ(doc.polygons[0].corners[0].flags, 0) << c.layer;
    }
}

// Indices past the data, short layers and too few materials read nothing
// outside the arrays: those corners and polygons keep their start values,
// and each layer says so once.
TEST_F(FbxGeometryRead, ShortLayersStayInsideTheirArrays)
{
    FbxDocument doc;
    LogLines log;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([geometry(1, [0] * 12, [0, 1, -3, 1, 2, -4, 0, 2, -4], normals=[0, 0, 1] * 4,"
        " uvs=[0.5, 0.5], uv_index=[0, 0, 1, 0, -5, 0, 0, 0], materials=[1, 1])], [])")));
    // In file order the corners are numbered 0-2, 3-5 and 6-8. The four normals cover corners 0-3,
    // the eight UV indices corners 0-7, and only index 0 has a UV pair. Two materials leave the
    // third polygon at -1, so it sorts to the front, followed by the first and the second.
    ASSERT_EQ(doc.polygons.Count(), 3);
    const FbxPolygon& noMaterial = doc.polygons[0];
    EXPECT_EQ(noMaterial.material, -1);
    EXPECT_EQ(noMaterial.corners[1].flags, kFbxCornerUV); // its normal lies past the data
    EXPECT_EQ(noMaterial.corners[2].flags, 0);            // and its UV index past the index array
    const FbxPolygon& first = doc.polygons[1];
    EXPECT_EQ(first.corners[2].flags, kFbxCornerNormal); // UV index 1 is past the data
    EXPECT_EQ(first.corners[2].uv, (Geom::Vec2{0, 1}));
    EXPECT_EQ(doc.polygons[2].corners[0].flags, kFbxCornerNormal | kFbxCornerUV);
    EXPECT_EQ(doc.polygons[2].corners[1].flags, 0); // UV index -5, normal past the data
    EXPECT_EQ(log.Count("warning: Normals layer is shorter than the polygon corners"), 1);
    EXPECT_EQ(log.Count("warning: UV layer is shorter than the polygon corners"), 1);
    EXPECT_EQ(log.Count("warning: fewer materials than polygons"), 1);
}

TEST_F(FbxGeometryRead, PolygonsOfMissingControlPointsAreDropped)
{
    FbxDocument doc;
    LogLines log;
    // Nine numbers make three points, 0 to 2. The second polygon uses 3 and the third the largest
    // 32-bit index; each is dropped whole, not just the bad corner, and one message gives the
    // total.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("scene([geometry(1, [0] * 9, [0, 1, -3, 0, 3, -2, 2147483647, 0, -1])], [])")));
    EXPECT_EQ(PolygonIndices(doc), (std::vector<std::string>{"0 1 2"}));
    EXPECT_EQ(log.Count("warning: 2 polygons refer to missing control points and were dropped"), 1);
}

// A quad in the xy plane facing +z. The stored V runs along +y and is
// flipped on load, so the texture frame is left-handed (w = -1) unless U
// runs along -x as well.
TEST_F(FbxGeometryRead, TangentsAndHandedness)
{
    struct Case {
        const char* uvs;
        Geom::Vec3 tangent;
        float w;
    };
    // In the first row U grows along +x and the flipped V along -y. The normal cross the tangent
    // is +y, opposite to V, so w is -1. In the second row the tangent is -x and the cross product
    // -y, which agrees with V. In the third the stored V runs downwards, the flip turns it up, and
    // w is 1 again.
    const Case cases[] = {
        {"[0, 0, 1, 0, 1, 1, 0, 1]", {1, 0, 0}, -1},
        {"[1, 0, 0, 0, 0, 1, 1, 1]", {-1, 0, 0}, 1},
        {"[0, 1, 1, 1, 1, 0, 0, 0]", {1, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        FbxDocument doc;
        ASSERT_TRUE(ReadFbx(doc, MakeFbx(std::string("scene([geometry(1, [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0],"
                                                     " [0, 1, 2, -4], normals=[0, 0, 1] * 4, uvs=") +
                                         c.uvs + ")], [])")));
        for (const FbxPolygonVertex& corner : doc.polygons[0].corners) {
            EXPECT_NEAR(corner.tangent.x, c.tangent.x, 1e-5f) << c.uvs;
            EXPECT_NEAR(corner.tangent.y, c.tangent.y, 1e-5f) << c.uvs;
            EXPECT_NEAR(corner.tangent.z, c.tangent.z, 1e-5f) << c.uvs;
            // w is a sign of exactly 1 or -1, so it needs no tolerance, unlike the direction.
            EXPECT_EQ(corner.tangent.w, c.w) << c.uvs;
        }
    }
}
