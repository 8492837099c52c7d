// With the final merge the CSG world's polygons are merged and renumbered on
// a copy: the compiled map's leafs must still list the surfaces they hold,
// the same ones an unmerged compile lists.
#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/build/MapBuildFixture.h"

#include <string>

namespace {

// Per leaf, the planes of the surfaces its polygon list covers.
std::string LeafPlanes(EdMap& map)
{
    MemoryStream stream;
    EXPECT_TRUE(map.ExportCompiledMap(&stream, 0));
    std::string path = OracleProcess::TempPath("leafs.cmap");
    OracleProcess::WriteFile(path, stream.GetData(), size_t(stream.DataSize()));
    std::string result =
        OracleProcess::Run(std::string(PYTHON3) + " " + CMAP_READER + " " + path + " --leaf-planes 2>&1");
    std::remove(path.c_str());
    return result;
}

} // namespace

// An L-shaped room cut into the solid world; each face direction of the
// cutting boxes has a material of its own, so that no render batch joins two
// walls while the coplanar floors and ceilings still merge.
TEST_F(MapBuildTest, FinalMergeKeepsLeafSurfaces)
{
    const Geom::Vec3 boxes[2][2] = { { { 0, 0, 0 }, { 256, 128, 128 } }, { { 0, 128, 0 }, { 128, 256, 128 } } };
    for (const auto& box : boxes) {
        Array<EdPoly> faces = BoxFaces(box[0], box[1]);
        for (int32_t k = 0; k < faces.Count(); k++) {
            EdPoly& face = faces[k];
            face.flags |= EdPoly::Structural;
            std::string name = "wall" + std::to_string(k);
            face.materialIndex = map->FindOrAddMaterial(String::StringFromCStr(name.c_str()));
        }
        PlaceAndSelect(faces);
        ASSERT_TRUE(map->MakeCsgBrush(true, kCsgSubtract, map->selection, -1, false, 1, false, false));
    }
    map->BuildBsp(true, false, false);
    ASSERT_GT(map->world.leafs.Count(), 1);
    int32_t worldPolys = map->Brush(1).polys.Count();

    std::string unmerged = LeafPlanes(*map);
    MapActors::SetInt(map->FindMapInfo(), "mergeFinalCsgPolys", 1);
    s_log.clear();
    std::string merged = LeafPlanes(*map);
    ASSERT_EQ(CountLogged("final polys merged in"), 1);
    EXPECT_EQ(CountLogged("0 final polys merged in"), 0) << "the room's walls must merge for this test";
    EXPECT_NE(unmerged.find("[["), std::string::npos) << unmerged;
    EXPECT_EQ(merged, unmerged);
    EXPECT_EQ(map->Brush(1).polys.Count(), worldPolys);
}
