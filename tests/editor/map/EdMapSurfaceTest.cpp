// Surface attribute commands on the selection: one undo step each, the flag
// rule, texture operations with the texture's aspect, and copying a material
// with its mapping wrapped onto another plane (numpy as the oracle).
#include "engine/resources/MaterialCache.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sstream>

namespace {

// A wall in the plane x = at over y, z in [0, size], facing +x.
EdPoly MakeWall(float at, float size)
{
    // The corner order decides the facing: z is walked before y, which gives +x. The reverse order
    // would face -x.
    Geom::Vec3 points[4] = { { at, 0, 0 }, { at, 0, size }, { at, size, size }, { at, size, 0 } };
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

// Runs the surface commands on brush 0 and measures them by the history position: a command that
// edits moves it by exactly one however many polys it touches, and one with nothing to do leaves
// it where it was. Tests therefore read Position() after their setup, since adding polys is a step
// too.
class EdMapSurfaceTest : public EdMapTest {
protected:
    // Brush 0 gets the polys; all of them are selected when select is set.
    void AddPolys(std::initializer_list<EdPoly> polys, bool select)
    {
        // AddPoly is called with its last argument false, so this group is what records the polys,
        // together as one step.
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (const EdPoly& poly : polys)
            map->AddPoly(0, poly, false);
        map->EndUndoGroup();
        // Selecting waits until the group has closed, because the outermost close purges invalid
        // polys and could shift the indices.
        if (select)
            for (int32_t p = 0; p < map->Brush(0).polys.Count(); p++)
                map->SelectPoly(0, p, false);
    }
    int32_t Position() { return map->GetState()->position; }
};

} // namespace

TEST_F(EdMapSurfaceTest, ApplyMaterialAddsTheNameEvenWithoutSelection)
{
    int labels = 0;
    // editBegins is raised when a group opens, so a count of 0 shows that no group was opened, not
    // even an empty one.
    map->editBegins = Delegate<void(String)>::FromLambda([&labels](String) { labels++; });
    int32_t position = Position();
    int32_t index = map->ApplyMaterial(String::StringFromCStr("rock"));
    // Names are entered once, so asking again gives back the index that ApplyMaterial returned.
    EXPECT_EQ(index, map->FindOrAddMaterial(String::StringFromCStr("rock")));
    EXPECT_STREQ(map->materials.KeyAt(index).CStr(), "rock");
    EXPECT_EQ(Position(), position);
    EXPECT_EQ(labels, 0);

    AddPolys({ MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1) }, true);
    position = Position();
    // The new name takes the next slot after "rock", and its index is written to both selected
    // polys.
    EXPECT_EQ(map->ApplyMaterial(String::StringFromCStr("sand")), index + 1);
    EXPECT_EQ(Position(), position + 1);
    EXPECT_EQ(map->Poly(0, 0).materialIndex, index + 1);
    EXPECT_EQ(map->Poly(0, 1).materialIndex, index + 1);
    ASSERT_TRUE(map->Undo());
    // One Undo covers the whole command, so the second poly is back on its earlier material as
    // well.
    EXPECT_NE(map->Poly(0, 1).materialIndex, index + 1);
}

// The rule is flags = (flags & ~mask) | value: the mask says which bits are cleared first, and
// does not limit which ones are set.
TEST_F(EdMapSurfaceTest, ApplyFlagsSetsValueBitsOutsideTheMaskToo)
{
    struct Case { uint64_t start, value, mask, want; };
    const uint64_t s = EdPoly::Structural, n = EdPoly::NoShadow;
    // In the second case the mask is 0, yet the value bit s is set. In the third, s | n with value
    // 0 and mask s leaves n. In the last, mask s | n clears n and the value puts s in.
    for (const Case& c : { Case{ 0, s, s, s }, { 0, s, 0, s }, { s | n, 0, s, n }, { n, s, s | n, s } }) {
        // Starting from an empty map keeps the new poly at 0,0 in each round.
        map->Clear();
        EdPoly poly = MakeSquare(0, 0, 0, 1);
        // UvMatrix stays as MakeSquare left it and is masked out of the comparisons; the remaining
        // bits are replaced by the start value.
        poly.flags = (poly.flags & EdPoly::UvMatrix) | c.start;
        AddPolys({ poly }, true);
        int32_t position = Position();
        map->ApplyFlags(c.value, c.mask);
        EXPECT_EQ(Position(), position + 1);
        EXPECT_EQ(map->Poly(0, 0).flags & ~EdPoly::UvMatrix, c.want) << std::hex << c.value << " " << c.mask;
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(map->Poly(0, 0).flags & ~EdPoly::UvMatrix, c.start);
    }
    // Nothing selected: no group at all.
    map->RefreshSelection();
    int32_t position = Position();
    map->ApplyFlags(s, s);
    map->ApplyItem(Name::FromCStr("ladder"));
    map->ApplyTexOp(EdPoly::TexOpScaleU, 2, 0);
    map->CopyMaterial(PolyKey{ 0, 0 }, true, true);
    // None of the four commands may leave an empty step behind, or the user's next Undo would
    // appear to do nothing.
    EXPECT_EQ(Position(), position);
}

// Two polys are changed by one call, so the position moves by one and a single Undo must also
// clear the item of the second poly.
TEST_F(EdMapSurfaceTest, ApplyItemIsOneUndoStep)
{
    AddPolys({ MakeSquare(0, 0, 0, 1), MakeSquare(2, 0, 0, 1) }, true);
    int32_t position = Position();
    map->ApplyItem(Name::FromCStr("ladder"));
    EXPECT_EQ(Position(), position + 1);
    EXPECT_EQ(map->Poly(0, 0).item, Name::FromCStr("ladder"));
    EXPECT_EQ(map->Poly(0, 1).item, Name::FromCStr("ladder"));
    ASSERT_TRUE(map->Undo());
    EXPECT_TRUE(map->Poly(0, 1).item.IsNull());
}

TEST_F(EdMapSurfaceTest, TexOpResetTakesTheTextureAspectAndFractionsSurvive)
{
    Engine::MaterialCache cache;
    std::string text = "material brick { editor \"brick.png\" }\nmaterial bare { }\n";
    MemoryStream stream(text.data(), int32_t(text.size()));
    ASSERT_TRUE(cache.ParseFile(String::StringFromCStr("materials/test.mat"), &stream));
    // The size is written by hand, so no image has to be loaded; 512 by 256 gives the aspect 2
    // expected below.
    Engine::MatTexture* texture = cache.textures.FindOrCreate(String::StringFromCStr("brick.png"));
    texture->width = 512;
    texture->height = 256;
    // The fixture's map was built without this cache, so it is replaced before any material is
    // looked up.
    map = RefPtr<EdMap>(new EdMap(&cache, nullptr));

    AddPolys({ MakeSquare(0, 0, 0, 4), MakeSquare(8, 0, 0, 4), MakeSquare(16, 0, 0, 4) }, true);
    map->Poly(0, 0).materialIndex = map->FindOrAddMaterial(String::StringFromCStr("brick"));
    map->Poly(0, 1).materialIndex = map->FindOrAddMaterial(String::StringFromCStr("bare"));
    // An index past the end of the material table, to be treated like a material without a
    // texture.
    map->Poly(0, 2).materialIndex = 99;
    // A size of 0,0 stands for no known texture: a material without an editor image, or an index
    // outside the table on either side.
    EXPECT_EQ(map->GetMaterialTextureSize(map->Poly(0, 0).materialIndex), (Geom::Vec2{ 512, 256 }));
    EXPECT_EQ(map->GetMaterialTextureSize(map->Poly(0, 1).materialIndex), (Geom::Vec2{ 0, 0 }));
    for (int32_t index : { -1, 99 })
        EXPECT_EQ(map->GetMaterialTextureSize(index), (Geom::Vec2{ 0, 0 }));

    std::vector<EdPoly> want;
    const float aspects[3] = { 2, 1, 1 };   // the texture's aspect, else b as given
    for (int32_t p = 0; p < 3; p++) {
        // The expected polys are copies worked on one at a time with the aspect spelled out, while
        // the map receives b = 1 for all three and has to find the 2 for the brick poly itself.
        want.push_back(map->Poly(0, p));
        want.back().ApplyTexOp(EdPoly::TexOpScaleU, 3, 0);
        want.back().ApplyTexOp(EdPoly::TexOpReset, 0, aspects[p]);
        want.back().ApplyTexOp(EdPoly::TexOpScaleV, 0.5f, 0);
    }
    map->ApplyTexOp(EdPoly::TexOpScaleU, 3, 0);
    map->ApplyTexOp(EdPoly::TexOpReset, 0, 1);
    // A factor of 0.5 would turn into 0 if the amount passed through an integer on its way to the
    // polys.
    map->ApplyTexOp(EdPoly::TexOpScaleV, 0.5f, 0);
    for (int32_t p = 0; p < 3; p++)
        EXPECT_TRUE(SamePoly(map->Poly(0, p), want[p])) << p;
    // The map was given a pointer to the local cache and the fixture's member outlives this
    // function, so the map is released before the cache goes away.
    map = nullptr;
}

TEST_F(EdMapSurfaceTest, TexFitCopiesTheLinkedPolysMapping)
{
    AddPolys({ MakeSquare(0, 0, 0, 2), MakeSquare(0, 0, 0, 2) }, false);
    // Moves the linked poly's mapping away from what a fit would produce, so that a copy can be
    // told from a fit.
    map->Poly(0, 0).texOrigin = { 5, 6, 7 };
    map->Poly(0, 1).linkBrush = 0;
    map->Poly(0, 1).linkPoly = 0;
    // SelectPoly would follow the link and select poly 0 too; inserting the key keeps poly 0 out
    // of the operation.
    map->selection.Insert(PolyKey{ 0, 1 });
    // What poly 1 would get from a plain fit. It differs from the linked mapping, so the
    // equalities below can only come from copying.
    EdPoly fitted = map->Poly(0, 1);
    fitted.ApplyTexOp(EdPoly::TexOpFit, 2, 3);
    map->ApplyTexOp(EdPoly::TexOpFit, 2, 3);
    const EdPoly& linked = map->Poly(0, 0);
    EXPECT_EQ(map->Poly(0, 1).texOrigin, linked.texOrigin);
    EXPECT_EQ(map->Poly(0, 1).texU, linked.texU);
    EXPECT_NE(fitted.texOrigin, linked.texOrigin);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Poly(0, 1).texOrigin, MakeSquare(0, 0, 0, 2).texOrigin);
}

TEST_F(EdMapSurfaceTest, CopyMaterialWithWrapTurnsTheMappingOntoTheTarget)
{
    // Source: a floor with a skewed mapping; targets: a wall on its edge, a
    // parallel floor and a ceiling facing the other way.
    EdPoly source = MakeSquare(0, 0, 0, 1);
    source.texOrigin = { 0.25f, -0.5f, 0 };
    // U has length 1 and V length 2, at right angles: 0.6 * -1.6 + 0.8 * 1.2 = 0. The script's new
    // origin relies on that, since it takes the U and V parts off separately.
    source.texU = { 0.6f, 0.8f, 0 };
    source.texV = { -1.6f, 1.2f, 0 };
    source.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("source"));
    source.UpdateTexCoords();
    EdPoly ceiling = MakeSquare(3, 0, 5, 1);
    // The flipped square has the source's normal reversed, so the cross product of the two is zero
    // just as for the parallel floor.
    ceiling.Flip();
    AddPolys({ source, MakeWall(1, 1), MakeSquare(3, 0, 2, 1), ceiling }, false);
    // Poly 0 is the source and stays unselected; the wall, floor and ceiling are the targets.
    for (int32_t p = 1; p < 4; p++)
        map->SelectPoly(0, p, false);
    int32_t position = Position();
    map->CopyMaterial(PolyKey{ 0, 0 }, true, true);
    EXPECT_EQ(Position(), position + 1);

    std::ostringstream input;
    auto put = [&](const Geom::Vec3& v) { PutVec3(input, v); };
    // The order is fixed by the script: 13 numbers for the source (normal, d, origin, U, V), then
    // 15 for each target (normal and four corners).
    put(source.plane.n);
    PutFloat(input, source.plane.d);
    put(source.texOrigin);
    put(source.texU);
    put(source.texV);
    for (int32_t p = 1; p < 4; p++) {
        const EdPoly& target = map->Poly(0, p);
        put(target.plane.n);
        for (const EdPolyVertex& v : target.verts)
            put(v.pos);
    }
    // The script turns the axes about the cross product of the two normals. From the floor (+z) to
    // the wall (+x) that is a quarter turn about y, taking U from (0.6, 0.8, 0) to (0, 0.8, -0.6).
    // The origin is then placed so that the target corner nearest the source plane gets the
    // texture coordinates it has under the source mapping.
    std::istringstream out(RunPython(std::string(PythonFloatHelpers()) + R"PY(
import numpy as np
w = [f(x) for x in open(sys.argv[1]).read().split()]
n, d, o, u, v = np.array(w[0:3]), w[3], np.array(w[4:7]), np.array(w[7:10]), np.array(w[10:13])
rest = w[13:]
for t in range(3):
    m = np.array(rest[:3]); pts = np.array(rest[3:15]).reshape(4, 3); rest = rest[15:]
    axis = np.cross(n, m)
    length = np.linalg.norm(axis)
    k = axis / length if length > 0 else axis
    c = np.clip(np.dot(m, n), -1, 1); s = np.sqrt(1 - c * c)
    if length == 0: c, s = 1.0, 0.0   # no axis to turn about
    rot = lambda x: x * c + np.cross(k, x) * s + k * np.dot(k, x) * (1 - c)
    u2, v2 = rot(u), rot(v)
    p0 = pts[np.argmin(np.abs(pts @ n + d))]
    su, sv = np.dot(p0 - o, u), np.dot(p0 - o, v)
    o2 = p0 - su * u2 / np.dot(u2, u2) - sv * v2 / np.dot(v2, v2)
    print(' '.join(repr(x) for x in np.concatenate([o2, u2, v2, p0, [su, sv]])))
)PY",
                                        input.str()));
    for (int32_t p = 1; p < 4; p++) {
        const EdPoly& target = map->Poly(0, p);
        std::string line;
        ASSERT_TRUE(std::getline(out, line)) << p;
        std::vector<double> want = OracleNumbers(line);
        // Origin, U, V and the nearest corner make 12 numbers, followed by the corner's two
        // texture coordinates.
        ASSERT_EQ(want.size(), 14u);
        const Geom::Vec3* got[3] = { &target.texOrigin, &target.texU, &target.texV };
        // k / 3 picks the vector and k % 3 its component, so k = 5 is the z of texU.
        for (int k = 0; k < 9; k++)
            EXPECT_TRUE(OracleNear((*got[k / 3])[k % 3], want[k], 1e-5)) << p << " " << k << " " << want[k];
        // The vertex nearest the source plane keeps its source coordinates.
        for (const EdPolyVertex& vertex : target.verts) {
            // The corner is found by exact position, which works because the script hands it back
            // as it was read.
            if (vertex.pos.x != float(want[9]) || vertex.pos.y != float(want[10]) || vertex.pos.z != float(want[11]))
                continue;
            EXPECT_NEAR(vertex.uv.x, want[12], 1e-5) << p;
            EXPECT_NEAR(vertex.uv.y, want[13], 1e-5) << p;
        }
        // Wrap leaves the material alone.
        EXPECT_NE(target.materialIndex, source.materialIndex);
    }
    // Parallel and opposite targets keep the source axes exactly.
    for (int32_t p : { 2, 3 }) {
        // With no axis to turn about, the vectors must come through untouched, so they are
        // compared without a tolerance.
        EXPECT_EQ(map->Poly(0, p).texU, source.texU) << p;
        EXPECT_EQ(map->Poly(0, p).texV, source.texV) << p;
    }
}

TEST_F(EdMapSurfaceTest, CopyMaterialWithoutWrapCopiesAndLinkedPolysFollowTheirLink)
{
    EdPoly source = MakeSquare(0, 0, 0, 1);
    source.texOrigin = { 1, 2, 3 };
    source.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("source"));
    // Poly 2 is linked to poly 1, both selected; poly 2 comes first in the
    // selection, yet it ends with poly 1's new mapping.
    AddPolys({ source, MakeSquare(4, 0, 0, 1), MakeSquare(4, 0, 0, 1) }, false);
    map->Poly(0, 2).linkBrush = 0;
    map->Poly(0, 2).linkPoly = 1;
    // Insert fixes the order as 2, then 1. SelectPoly on poly 2 would follow the link and add poly
    // 1 by itself.
    map->selection.Insert(PolyKey{ 0, 2 });
    map->selection.Insert(PolyKey{ 0, 1 });
    map->CopyMaterial(PolyKey{ 0, 0 }, true, false);
    for (int32_t p : { 1, 2 }) {
        EXPECT_EQ(map->Poly(0, p).materialIndex, source.materialIndex) << p;
        // Had poly 2 read its link before poly 1 was updated, it would hold the origin of a fresh
        // square here.
        EXPECT_EQ(map->Poly(0, p).texOrigin, source.texOrigin) << p;
    }
    // A source that does not exist changes nothing.
    int32_t position = Position();
    // Brush 0 has polys 0 to 2, so key 0,7 names nothing and no undo step may be opened, although
    // two polys are selected.
    map->CopyMaterial(PolyKey{ 0, 7 }, true, false);
    EXPECT_EQ(Position(), position);
}
