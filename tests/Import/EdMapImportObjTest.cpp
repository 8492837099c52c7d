// The editor map's OBJ import: faces become selected loose polygons of brush 0
// in one undo step, facing outward, with new group ids and prefixed
// materials.
#include "Import/ObjModel.h"
#include "Core/IO/MemoryStream.h"
#include "tests/editor/map/EdMapFixture.h"

#include <string>

namespace {

class EdMapImportObjTest : public EdMapTest {
protected:
    bool Import(const std::string& text, Geom::Vec3 scale = { 1, 1, 1 }, const char* prefix = "", bool fromGroup = false)
    {
        MemoryStream stream(text.data(), int32_t(text.size()));
        return map->ImportObj(&stream, scale, String::StringFromCStr(prefix), fromGroup);
    }
    std::string MaterialName(int32_t index) const
    {
        if (uint32_t(index) >= uint32_t(map->materials.Count()))
            return "?";
        return map->materials.KeyAt(index).CStr();
    }
};

// A cube as a modelling program writes it: y up, every face counter-clockwise
// seen from outside, centred on (3, 5, 7) of the file.
const char* const kCube =
    "o Cube\n"
    "v 4 6 6\nv 4 4 6\nv 4 6 8\nv 4 4 8\nv 2 6 6\nv 2 4 6\nv 2 6 8\nv 2 4 8\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl Stone\n"
    "f 1/1 5/2 7/3 3/4\nf 4/1 3/2 7/3 8/4\nf 8/1 7/2 5/3 6/4\n"
    "f 6/1 2/2 4/3 8/4\nf 2/1 1/2 3/3 4/4\nf 6/1 5/2 1/3 2/4\n";

} // namespace

TEST_F(EdMapImportObjTest, CubeFacesOutwardAsOneSelectedUndoStep)
{
    AddSquares(0, 2, 3.0f);
    int32_t position = map->GetState()->position;
    ASSERT_TRUE(Import(kCube, { 1, 1, 1 }, "models/"));
    EXPECT_EQ(map->GetState()->position, position + 1);

    EdBrush& brush = map->Brush(0);
    ASSERT_EQ(brush.polys.Count(), 8);
    // The file's y and z exchange: the centre (3, 5, 7) lands at (3, 7, 5).
    const Geom::Vec3 centre = { 3, 7, 5 };
    for (int32_t p = 2; p < 8; p++) {
        const EdPoly& poly = brush.polys[p];
        ASSERT_EQ(poly.verts.Count(), 4);
        Geom::Vec3 outward = poly.GetCenter() - centre;
        EXPECT_GT(Geom::Dot(poly.plane.n, outward), 0.99f) << "face " << p - 2;
        for (const EdPolyVertex& v : poly.verts)
            EXPECT_NEAR(Geom::Dot(poly.plane.n, v.pos) + poly.plane.d, 0.0f, 1e-5f);
        EXPECT_EQ(MaterialName(poly.materialIndex), "models/Stone");
        EXPECT_EQ(poly.flags & EdPoly::UvMatrix, 0u);
        // Every corner carries its coordinate, v turned to 1 - v.
        EXPECT_EQ(poly.verts[0].uv, (Geom::Vec2{ 0, 1 }));
        EXPECT_EQ(poly.verts[2].uv, (Geom::Vec2{ 1, 0 }));
        EXPECT_TRUE(map->selection.Contains(PolyKey{ 0, p }));
    }
    EXPECT_EQ(map->selection.Count(), 6);
    EXPECT_FALSE(map->GetSelectionBounds().IsEmpty());

    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 8);
}

TEST_F(EdMapImportObjTest, ScaleAppliesBeforeTheAxesExchange)
{
    ASSERT_TRUE(Import("v 0 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\n", { 2, 3, 5 }));
    const EdPoly& poly = map->Brush(0).polys[0];
    EXPECT_EQ(poly.verts[1].pos, (Geom::Vec3{ 0, 0, 3 }));
    EXPECT_EQ(poly.verts[2].pos, (Geom::Vec3{ 2, 0, 0 }));
}

TEST_F(EdMapImportObjTest, GroupsGetTheNextFreeIds)
{
    // Group ids 0..7 in use (closing a step renumbers ids that are not dense).
    AddSquares(0, 8, 2.0f);
    for (int32_t p = 0; p < 8; p++)
        map->Poly(0, p).groupId = p;
    ASSERT_EQ(map->NextGroupId(), 8);
    const char* text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                       "g first\nusemtl a\nf 1 2 3\n"
                       "g second\nusemtl b\nf 1 3 4\nf 1 2 4\n";
    ASSERT_TRUE(Import(text, { 1, 1, 1 }, "p_"));
    const EdBrush& brush = map->Brush(0);
    ASSERT_EQ(brush.polys.Count(), 11);
    EXPECT_EQ(brush.polys[8].groupId, 8);
    EXPECT_EQ(brush.polys[9].groupId, 9);
    EXPECT_EQ(brush.polys[10].groupId, 9);
    EXPECT_EQ(MaterialName(brush.polys[8].materialIndex), "p_a");
    EXPECT_EQ(MaterialName(brush.polys[9].materialIndex), "p_b");

    // Materials named after the groups instead.
    ASSERT_TRUE(Import(text, { 1, 1, 1 }, "p_", true));
    EXPECT_EQ(MaterialName(map->Brush(0).polys[11].materialIndex), "p_first");
    EXPECT_EQ(MaterialName(map->Brush(0).polys[12].materialIndex), "p_second");
    EXPECT_EQ(map->Brush(0).polys[11].groupId, 10);
    EXPECT_EQ(map->Brush(0).polys[12].groupId, 11);
}

TEST_F(EdMapImportObjTest, PartlyMappedFaceKeepsAutomaticMapping)
{
    ASSERT_TRUE(Import("v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0.25 0.5\nf 1/1 2 3/1\n"));
    const EdPoly& poly = map->Brush(0).polys[0];
    EXPECT_NE(poly.flags & EdPoly::UvMatrix, 0u);
    EdPoly automatic = poly;
    automatic.UpdateTexCoords();
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(poly.verts[i].uv, automatic.verts[i].uv);
}

TEST_F(EdMapImportObjTest, FailuresAndEmptyImports)
{
    // Every face flat: true, nothing added, no step left in the history.
    int32_t position = map->GetState()->position;
    ASSERT_TRUE(Import("v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n"));
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(map->GetState()->position, position);

    // A syntax error: false, nothing added.
    s_log.clear();
    EXPECT_FALSE(Import("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nv 1 x 2\n"));
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(CountLogged("Obj parse error at line 5"), 1);

    // No brush at all.
    s_log.clear();
    map->brushes.Resize(0);
    EXPECT_FALSE(Import(kCube));
    EXPECT_EQ(CountLogged("no primary brush found!"), 1);
    EXPECT_EQ(map->brushes.Count(), 0);
}
