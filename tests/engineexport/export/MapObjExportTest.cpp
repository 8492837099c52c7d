/*
 * Checks the OBJ text written by EdMap::ExportObj, both the plain export and the navigation one.
 * Small hand-made maps are compared with literal text. For a generated map, ExpectedFaces works
 * out the faces from the polys on its own, and the result is compared with what a Python reader
 * finds in the file, while assimp confirms the face and vertex counts. Faces are held in
 * multisets, so their order in the file does not matter but duplicates do. The last test limits
 * the output stream to see that failed writes are reported.
 */
#include "tests/engineexport/export/ExportFixture.h"

#include "editor/map/EdMap.h"

#include <map>
#include <sstream>

namespace {

// The default for the tests here: no normals, and movers written as objects of their own. A test
// that wants normals passes kObjMovers alone.
constexpr uint32_t kSaveOptions = EdMap::kObjNoNormals | EdMap::kObjMovers;

// The numbers are compared as text, so the format has to give the same six decimals as the
// reader's output. Text beyond 127 characters would be cut off.
std::string Format(const char* format, float a, float b, float c)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// A triangle in the polygon brush with the given material and flags.
EdPoly Triangle(EdMap& map, const char* material, uint64_t flags, const Geom::Vec3& a, const Geom::Vec3& b,
                const Geom::Vec3& c)
{
    Geom::Vec3 points[3] = { a, b, c };
    EdPoly poly;
    poly.Build(3, points, EdPoly::kPlaneEpsilon);
    // A null material leaves the index at -1; any other name is entered in the map's material list
    // if it is not there yet.
    poly.materialIndex = material ? map.FindOrAddMaterial(String::StringFromCStr(material)) : -1;
    poly.flags = flags;
    poly.UpdateBounds();
    return poly;
}

class MapObjExport : public MapExportTest {
protected:
    // ExportToText also expects the export to return true, so a failed export is reported even
    // when the caller looks only at the text.
    std::string Export(bool navigation, uint32_t options = kSaveOptions, float scale = 1.0f, float yaw = 0.0f)
    {
        return ExportToText([&](Stream& out) { return map->ExportObj(out, navigation, scale, options, yaw); });
    }

    // The faces the file must hold, as the reader prints them: each
    // exported poly's corners from the last to the first, with y up.
    std::multiset<std::string> ExpectedFaces(bool navigation)
    {
        std::multiset<std::string> faces;
        // Builds one entry per face from the two lines the reader prints: object, group, material
        // and positions first, then the texture coordinates after "T". A position (1, 2, 3)
        // becomes (1, 3, -2) and a uv of (0.5, 0.25) becomes (0.5, 0.75). The material is looked
        // up without a range check, so the poly needs a valid index.
        auto add = [&](const std::string& object, const std::string& group, const EdPoly& poly,
                       const std::vector<const EdPolyVertex*>& corners) {
            std::string line = "F " + object + " " + group + " " +
                               map->materials.ValueAt(poly.materialIndex).name.CStr();
            std::string tex = "T";
            for (auto it = corners.rbegin(); it != corners.rend(); ++it) {
                const EdPolyVertex& v = **it;
                line += Format(" %.6f,%.6f,%.6f", v.pos.x, v.pos.z, -v.pos.y);
                char uv[64];
                std::snprintf(uv, sizeof uv, " %.6f,%.6f", v.uv.x, 1.0f - v.uv.y);
                tex += uv;
            }
            faces.insert(line + "\n" + tex);
        };
        auto addPoly = [&](const std::string& object, const std::string& group, const EdPoly& poly) {
            if (!poly.IsPatch()) {
                std::vector<const EdPolyVertex*> corners;
                for (const EdPolyVertex& v : poly.verts)
                    corners.push_back(&v);
                add(object, group, poly, corners);
                return;
            }
            // A patch is exported as its tessellated grid, stored row by row with w vertices in
            // each. A 3 x 3 grid has four quads and so gives eight triangles.
            int32_t w = poly.tessWidth, rows = poly.GetTessHeight();
            for (int32_t r = 0; r + 1 < rows; r++)
                for (int32_t c = 0; c + 1 < w; c++) {
                    // The corners go round the quad: (c, r), (c + 1, r), (c + 1, r + 1), (c, r +
                    // 1). GetQuadTriangles returns six indices into them, three per triangle, and
                    // thereby chooses the diagonal. The other diagonal would give different faces
                    // and the comparison would fail.
                    const EdPolyVertex* q[4] = { &poly.tessVerts[r * w + c], &poly.tessVerts[r * w + c + 1],
                                                 &poly.tessVerts[(r + 1) * w + c + 1],
                                                 &poly.tessVerts[(r + 1) * w + c] };
                    const int* t = EdPoly::GetQuadTriangles(c, r, *q[0]);
                    add(object, group, poly, { q[t[0]], q[t[1]], q[t[2]] });
                    add(object, group, poly, { q[t[3]], q[t[4]], q[t[5]] });
                }
        };
        // A mask of several bits drops a poly only if all its bits are set, hence the comparison
        // with the mask itself and not with zero. NoCollision matters to the navigation export
        // alone.
        auto kept = [&](uint64_t flags) {
            bool dropped = (flags & EdPoly::Hint) || (flags & 0x1020) == 0x1020 ||
                           (flags & 0x8000020) == 0x8000020 || (flags & 0x910004002010ull) == 0x910004002010ull ||
                           (navigation && (flags & EdPoly::NoCollision));
            return !dropped;
        };
        for (const EdPoly& poly : map->Brush(0).polys) {
            // The order decides: a flat structural poly goes under "structural" even if it is
            // both-sided. A patch never does, and falls through to one of the detail groups.
            const char* group = (!poly.IsPatch() && (poly.flags & EdPoly::Structural)) ? "structural"
                                : (poly.flags & EdPoly::BothSided)                       ? "detail_bothsided"
                                                                                         : "detail";
            if (kept(poly.flags))
                addPoly("world", group, poly);
        }
        // Movers are numbered from 0 in brush order. Brushes without a mover actor are passed over
        // without using up a number, but a mover whose polys are all dropped still takes one.
        // Their faces have an empty group name.
        int32_t mover = 0;
        for (int32_t b = 3; b < map->brushes.Count(); b++) {
            Core::Object* actor = map->Brush(b).actor.Get();
            if (!actor || !actor->IsAByName(Name::FromCStr("Engine::Mover")))
                continue;
            for (const EdPoly& poly : map->Brush(b).polys)
                if (kept(poly.flags))
                    addPoly("mover" + std::to_string(mover), "", poly);
            mover++;
        }
        return faces;
    }
};

TEST_F(MapObjExport, WritesATriangleWithYUpAndReversedCorners)
{
    EdPoly poly = Triangle(*map, "stone", 0, { 1, 2, 3 }, { 4, 5, 6 }, { 1, 2, 9 });
    poly.verts[0].uv = { 0.5f, 0.25f };
    poly.verts[1].uv = { 1.0f, 0.0f };
    poly.verts[2].uv = { 0.0f, 1.0f };
    map->Brush(0).polys.Add(poly);
    // Positions keep the poly's vertex order; only the face line is reversed, with indices that
    // start at 1. The v coordinate is flipped, so 0.25 is written as 0.75. The structural and
    // both-sided groups appear although they hold no faces.
    EXPECT_EQ(Export(false),
              "o world\n"
              "v 1.000000 3.000000 -2.000000\n"
              "v 4.000000 6.000000 -5.000000\n"
              "v 1.000000 9.000000 -2.000000\n"
              "vt 0.500000 0.750000\n"
              "vt 1.000000 1.000000\n"
              "vt 0.000000 0.000000\n"
              "g structural\n"
              "g detail\n"
              "usemtl stone\n"
              "f 3/3 2/2 1/1\n"
              "g detail_bothsided\n");
    // Scale and yaw: (1, 2, 3) turned by 90 degrees is (-2, 1, 3).
    std::string turned = Export(false, kSaveOptions, 2.0f, 90.0f);
    // The turned point (-2, 1, 3) is doubled to (-4, 2, 6), and with y up that is written as (-4,
    // 6, -2).
    EXPECT_NE(turned.find("v -4.000000 6.000000 -2.000000\n"), std::string::npos) << turned;
    // With normals every corner names its normal.
    poly.verts[0].normal = poly.verts[1].normal = poly.verts[2].normal = { 0, 0, 1 };
    map->Brush(0).polys[0] = poly;
    // The normal (0, 0, 1) becomes (0, 1, -0): negating a zero y gives a negative zero, which
    // prints with its sign. The three equal normals share one entry, so every corner refers to
    // normal 1.
    std::string normals = Export(false, EdMap::kObjMovers);
    EXPECT_NE(normals.find("vn 0.000000 1.000000 -0.000000\n"), std::string::npos) << normals;
    EXPECT_NE(normals.find("f 3/3/1 2/2/1 1/1/1\n"), std::string::npos) << normals;
}

TEST_F(MapObjExport, EmptyWorldWritesTheThreeGroups)
{
    // The world object and its three groups are written even without polys. Once the brushes are
    // gone as well the text is empty, but the export still has to succeed.
    EXPECT_EQ(Export(false), "o world\ng structural\ng detail\ng detail_bothsided\n");
    map->brushes.Clear();
    EXPECT_EQ(Export(false), "");
}

TEST_F(MapObjExport, DropsPolysByFlags)
{
    struct Case {
        const char* material;
        uint64_t flags;
        bool inObj;
        bool inNobj;
    };
    // Each case has a material of its own, so a usemtl line shows whether its poly was exported.
    // The last two differ in the bit 0x10: with five of the six bits set the poly stays in both
    // files.
    const Case cases[] = {
        { "plain", 0, true, true },
        { "hint", EdPoly::Hint, false, false },
        { "portal", EdPoly::Portal, true, true },
        { "invisible", EdPoly::Invisible, true, true },
        { "portalinvisible", EdPoly::Portal | EdPoly::Invisible, false, false },
        { "ladderinvisible", EdPoly::Ladder | EdPoly::Invisible, false, false },
        { "nocollision", EdPoly::NoCollision, true, false },
        { "allsix", 0x910004002010ull, false, false },
        { "fivesix", 0x910004002000ull, true, true },
    };
    float x = 0;
    for (const Case& c : cases) {
        // Each triangle is one unit wide and x moves on by two, so no two of them touch.
        map->Brush(0).polys.Add(Triangle(*map, c.material, c.flags, { x, 0, 0 }, { x, 1, 0 }, { x + 1, 0, 0 }));
        x += 2;
    }
    // The CSG world's removed polys stay out; its others are exported.
    EdPoly removed = Triangle(*map, "removed", EdPoly::Flag49, { 0, 5, 0 }, { 0, 6, 0 }, { 1, 5, 0 });
    EdPoly kept = Triangle(*map, "csgkept", 0, { 0, 7, 0 }, { 0, 8, 0 }, { 1, 7, 0 });
    map->Brush(1).polys.Add(removed);
    map->Brush(1).polys.Add(kept);
    std::string obj = Export(false), nobj = Export(true);
    for (const Case& c : cases) {
        // The line break belongs to the search text. Without it "portal" would also be found in
        // "portalinvisible".
        std::string line = std::string("usemtl ") + c.material + "\n";
        EXPECT_EQ(obj.find(line) != std::string::npos, c.inObj) << c.material;
        EXPECT_EQ(nobj.find(line) != std::string::npos, c.inNobj) << c.material;
    }
    EXPECT_EQ(obj.find("usemtl removed\n"), std::string::npos);
    EXPECT_NE(obj.find("usemtl csgkept\n"), std::string::npos);
    // The options leave out portals, both-sided and invisible polys.
    std::string skipped = Export(false, kSaveOptions | EdMap::kObjSkipPortals | EdMap::kObjSkipInvisible);
    EXPECT_EQ(skipped.find("usemtl portal\n"), std::string::npos);
    EXPECT_EQ(skipped.find("usemtl invisible\n"), std::string::npos);
    EXPECT_NE(skipped.find("usemtl plain\n"), std::string::npos);
}

TEST_F(MapObjExport, NamesAreOneLineAndBadMaterialIndicesNameNothing)
{
    // Each line break and carriage return in a name has to become an underscore, or the rest of
    // the name would start a line of its own in the file.
    map->Brush(0).polys.Add(Triangle(*map, "two\nlines\r", 0, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }));
    EdPoly stray = Triangle(*map, nullptr, 0, { 0, 0, 1 }, { 0, 1, 1 }, { 1, 0, 1 });
    // One index lies below the list and one beyond its end; both replace the -1 that Triangle sets
    // for a null material.
    for (int32_t index : { -7, 99 }) {
        stray.materialIndex = index;
        map->Brush(0).polys.Add(stray);
    }
    // Faces are sorted by material but vertices are numbered in poly order. The named triangle,
    // added first, owns vertices 1 to 3 and the first stray one 4 to 6, so the stray face, written
    // in reverse, begins with 6.
    std::string obj = Export(false);
    EXPECT_NE(obj.find("usemtl two_lines_\nf "), std::string::npos) << obj;
    EXPECT_EQ(obj.find('\r'), std::string::npos);
    // The stray polys sort first and, with no material, go under the
    // default one; the navigation export names no material for them.
    EXPECT_NE(obj.find("g detail\nusemtl default\nf 6/"), std::string::npos) << obj;
    std::string nobj = Export(true);
    EXPECT_EQ(nobj.find("usemtl default"), std::string::npos) << nobj;
}

TEST_F(MapObjExport, GeneratedMapsReadBackInAssimpAndAPythonReader)
{
    BuildExportMap(1500, 3);
    for (bool navigation : { false, true }) {
        std::string text = Export(navigation);
        std::string path = OracleProcess::TempPath(navigation ? "generated.nobj" : "generated.obj");
        ASSERT_TRUE(OracleProcess::WriteFile(path, text.data(), text.size()));
        std::multiset<std::string> expected = ExpectedFaces(navigation);
        // Counts commas up to the first line break, where each corner's position has two; the uv
        // line is left out. A quad has 8 commas and so 4 corners. This needs material names
        // without commas.
        size_t corners = 0;
        for (const std::string& face : expected)
            corners += size_t(std::count(face.begin(), face.begin() + face.find('\n'), ','));
        corners /= 2;

        // assimp without post-processing: one vertex per face corner.
        std::string info = OracleProcess::Run("assimp info " + path + " -r 2>/dev/null");
        EXPECT_NE(info.find("Faces:              " + std::to_string(expected.size()) + "\n"), std::string::npos)
            << info;
        EXPECT_NE(info.find("Vertices:           " + std::to_string(corners) + "\n"), std::string::npos) << info;

        // The reader prints a summary first and then two lines per face. The summary has to be
        // taken off before the loop, or the pairs would be out of step.
        std::istringstream read(RunScript("obj_read.py", path));
        std::string summary;
        std::getline(read, summary);
        EXPECT_NE(summary.find(" faces " + std::to_string(expected.size()) + " redundant 0"), std::string::npos)
            << summary;
        std::multiset<std::string> faces;
        std::string face, tex;
        while (std::getline(read, face) && std::getline(read, tex))
            faces.insert(face + "\n" + tex);
        EXPECT_TRUE(faces == expected) << "navigation " << navigation;
        // BuildExportMap makes up to two movers, and numbering starts at 0, so this line proves
        // that the second one was written too.
        EXPECT_NE(text.find("o mover1\n"), std::string::npos);
        std::remove(path.c_str());
    }
}

TEST_F(MapObjExport, StopsAtTheFirstFailedWrite)
{
    BuildExportMap(400, 5);
    // A complete export gives the exact size from which the limits below are taken.
    MemoryStream whole;
    ASSERT_TRUE(map->ExportObj(whole, false, 1.0f, kSaveOptions, 0.0f));
    // The limits fail the export at its first write, near the start, halfway and at the very last
    // byte. The last one shows that the result of the final write is not lost.
    for (int64_t limit : { int64_t(0), int64_t(10), int64_t(whole.DataSize() / 2), int64_t(whole.DataSize() - 1) }) {
        FailingStream out(limit);
        EXPECT_FALSE(map->ExportObj(out, false, 1.0f, kSaveOptions, 0.0f)) << limit;
    }
    // With room for exactly the full size the export has to succeed, so the failures above come
    // from the limit and not from the stream itself.
    FailingStream exact(whole.DataSize());
    EXPECT_TRUE(map->ExportObj(exact, false, 1.0f, kSaveOptions, 0.0f));
}

} // namespace
