// The map check on small maps: duplicated world polygons, CSG brushes with a
// hole, polygons too small to draw and polygons that cannot be triangulated.
// The log lines, the error count and the selection are the oracle.
#include "Zembra2/app/MapCheck.h"

#include "tests/editor/map/EdMapFixture.h"

#include <string>

namespace {

class MapCheckTest : public EdMapTest {
protected:
    // A polygon through the points as given (no plane fit of the winding).
    static EdPoly MakePoly(std::initializer_list<Geom::Vec3> points)
    {
        EdPoly poly;
        poly.Build(int32_t(points.size()), points.begin(), EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        return poly;
    }

    // The six faces of the box lo..hi, facing out (or in), in the order -x,
    // +x, -y, +y, -z, +z.
    static std::vector<EdPoly> BoxFaces(const Geom::Vec3& lo, const Geom::Vec3& hi, bool inward)
    {
        std::vector<EdPoly> faces;
        for (int face = 0; face < 6; face++) {
            int axis = face / 2;
            bool high = (face & 1) != 0;
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            Geom::Vec3 corners[4];
            const float us[4] = { (&lo.x)[u], (&hi.x)[u], (&hi.x)[u], (&lo.x)[u] };
            const float vs[4] = { (&lo.x)[v], (&lo.x)[v], (&hi.x)[v], (&hi.x)[v] };
            for (int k = 0; k < 4; k++) {
                float* c = &corners[k].x;
                c[axis] = high ? (&hi.x)[axis] : (&lo.x)[axis];
                c[u] = us[k];
                c[v] = vs[k];
            }
            EdPoly poly;
            poly.Build(4, corners, EdPoly::kPlaneEpsilon);
            // Turn it so that it faces the way asked.
            float outward = high ? 1.0f : -1.0f;
            if (((&poly.plane.n.x)[axis] * outward > 0) == inward)
                poly.Flip();
            poly.UpdateBounds();
            faces.push_back(poly);
        }
        return faces;
    }

    // A new brush linked to a new Engine::Brush actor of the CSG type
    // (csgType < 0: no actor), holding the polys. Returns its index.
    int32_t AddBrush(int csgType, const std::vector<EdPoly>& polys)
    {
        Core::Object* actor = csgType >= 0 ? AddActor("Engine::Brush") : nullptr;
        map->BeginUndoGroup(String::StringFromCStr("Add brush"));
        map->Add(new AddEmptyBrushAction);
        int32_t b = map->brushes.Count() - 1;
        if (actor) {
            static_cast<Engine::Brush*>(actor)->csgType = Engine::Brush::CsgType(csgType);
            MapActors::SetInt(actor, "mapBrush", b);
        }
        for (const EdPoly& poly : polys)
            map->AddPoly(b, poly, false);
        map->EndUndoGroup();
        if (actor) {
            EXPECT_EQ(map->Brush(b).actor.Get(), actor);
        }
        return b;
    }

    std::string ActorName(int32_t brush) { return map->Brush(brush).actor->name.ToString().CStr(); }

    bool Selected(int32_t brush, int32_t poly) { return map->selection.Contains(PolyKey{ brush, poly }); }
};

TEST_F(MapCheckTest, ClosedBrushesPassAndABrushWithATurnedOrMissingFaceIsNonManifold)
{
    AddBrushesUpTo(2);
    struct Case {
        const char* name;
        int csgType;
        bool inward;
        int turned;   // the face wound the other way, -1 none
        int missing;  // the face left out, -1 none
        int split;    // the face cut in two halves beside each other, -1 none
        int errors;
    };
    for (const Case& c : { Case{ "closed subtractive box", Engine::Brush::CSG_SUBTRACT, false, -1, -1, -1, 0 },
                           Case{ "closed additive box facing in", Engine::Brush::CSG_ADD, true, -1, -1, -1, 0 },
                           Case{ "subtractive box with a side turned", Engine::Brush::CSG_SUBTRACT, true, 0, -1, -1, 1 },
                           Case{ "semisolid box with a side turned", Engine::Brush::CSG_ADD_SEMISOLID, true, 0, -1, -1, 1 },
                           Case{ "additive box with a side turned", Engine::Brush::CSG_ADD, false, 2, -1, -1, 1 },
                           Case{ "nonsolid box with a side turned", Engine::Brush::CSG_ADD_NONSOLID, false, 2, -1, -1, 0 },
                           Case{ "subtractive box with its top missing", Engine::Brush::CSG_SUBTRACT, false, -1, 5, -1, 1 },
                           Case{ "additive box facing in with a side missing", Engine::Brush::CSG_ADD, true, -1, 0, -1, 1 },
                           Case{ "subtractive box with its top in two halves", Engine::Brush::CSG_SUBTRACT, false, -1, -1,
                                 5, 0 },
                           Case{ "subtractive box with its top halved and one half missing",
                                 Engine::Brush::CSG_SUBTRACT, false, -1, -1, 5, 1 },
                           Case{ "nonsolid box with its top missing", Engine::Brush::CSG_ADD_NONSOLID, false, -1, 5,
                                 -1, 0 } }) {
        while (map->brushes.Count() > 3)
            map->brushes.RemoveAt(map->brushes.Count() - 1);
        s_log.clear();
        std::vector<EdPoly> faces = BoxFaces({ 0, 0, 0 }, { 64, 64, 64 }, c.inward);
        if (c.turned >= 0)
            faces[size_t(c.turned)].Flip();
        if (c.missing >= 0)
            faces.erase(faces.begin() + c.missing);
        if (c.split >= 0) {
            // The halves meet the whole neighbours in T-junctions.
            const EdPoly whole = faces[size_t(c.split)];
            Geom::Vec3 p[4];
            for (int k = 0; k < 4; k++)
                p[k] = whole.verts[k].pos;
            const Geom::Vec3 m01 = (p[0] + p[1]) * 0.5f, m23 = (p[2] + p[3]) * 0.5f;
            faces[size_t(c.split)] = MakePoly({ p[0], m01, m23, p[3] });
            if (c.errors == 0)
                faces.push_back(MakePoly({ m01, p[1], p[2], m23 }));
        }
        int32_t b = AddBrush(c.csgType, faces);
        EXPECT_EQ(CheckMapGeometry(*map), c.errors) << c.name;
        EXPECT_EQ(CountLogged("non-manifold CSG brush found: " + ActorName(b)), c.errors) << c.name;
        // A brush problem selects nothing: there is no one polygon to show.
        EXPECT_EQ(map->selection.Count(), 0) << c.name;
    }
}

TEST_F(MapCheckTest, WorldPolygonRepeatedByACsgBrushIsADuplicate)
{
    Geom::Vec3 a{ 0, 0, 0 }, b{ 0, 32, 0 }, c{ 32, 32, 0 }, d{ 32, 0, 0 };
    map->AddPoly(0, MakeSquare(100, 0, 0, 8), true);
    map->AddPoly(0, MakePoly({ a, b, c, d }), true);
    AddBrushesUpTo(2);
    // Reversed around the same first vertex, in a brush no CSG pass builds.
    AddBrush(Engine::Brush::CSG_ADD_NONSOLID, { MakeSquare(200, 0, 0, 8), MakePoly({ a, d, c, b }) });
    // Rotated rather than reversed: a different polygon.
    AddBrush(-1, { MakePoly({ b, c, d, a }) });
    // The same ring but hidden: the visibility bit differs.
    EdPoly hidden = MakePoly({ a, b, c, d });
    hidden.flags |= EdPoly::Invisible;
    AddBrush(-1, { hidden });

    EXPECT_EQ(CheckMapGeometry(*map), 1);
    EXPECT_EQ(CountLogged("duplicate world vs CSG polygon: [1], 4 verts"), 1);
    EXPECT_EQ(map->selection.Count(), 1);
    EXPECT_TRUE(Selected(0, 1));
}

TEST_F(MapCheckTest, TinyAndSelfCrossingPolygonsAreReportedAndTheFirstIsSelected)
{
    map->AddPoly(0, MakeSquare(0, 0, 0, 16), true);
    AddBrushesUpTo(2);
    int32_t b = AddBrush(-1, { MakeSquare(40, 0, 0, 16) });
    // Written straight into the brushes: a closing undo group would purge
    // or rebuild them.
    EdPoly two = MakeSquare(0, 0, 0, 16);
    two.verts.Resize(2);
    two.UpdateBounds();
    map->Brush(b).polys.Add(two);
    // A triangle whose middle vertex lies 1/288 off the line of the other
    // two: cleaning drops it, and with it the whole ring.
    EdPoly sliver = MakeSquare(0, 0, 0, 16);
    sliver.verts.Resize(3);
    sliver.verts[0].pos = { 0, 0, 0 };
    sliver.verts[1].pos = { 1.0f / 288.0f, 8, 0 };
    sliver.verts[2].pos = { 0, 16, 0 };
    sliver.UpdateBounds();
    map->Brush(0).polys.Add(sliver);
    // A bow tie: its edges cross, no ear can be cut from it.
    EdPoly bowTie = MakeSquare(0, 0, 0, 16);
    bowTie.verts[1].pos = { 16, 16, 0 };
    bowTie.verts[2].pos = { 0, 16, 0 };
    bowTie.UpdateBounds();
    map->Brush(0).polys.Add(bowTie);

    EXPECT_EQ(CheckMapGeometry(*map), 3);
    EXPECT_EQ(CountLogged("empty brush polygon: [" + std::to_string(b) + " 1], 2 verts"), 1);
    EXPECT_EQ(CountLogged("empty brush polygon: [0 1], 0 verts"), 1);
    EXPECT_EQ(CountLogged("failed to triangulate brush polygon: [0 2], 4 verts"), 1);
    // Brush 0 is checked first: its sliver is the one selected.
    EXPECT_EQ(map->selection.Count(), 1);
    EXPECT_TRUE(Selected(0, 1));
}

TEST_F(MapCheckTest, SoundWorldGeometryReportsNothing)
{
    map->AddPoly(0, MakeSquare(0, 0, 0, 16), true);
    // An L-shaped (concave) floor triangulates.
    map->AddPoly(0, MakePoly({ { 0, 0, 0 }, { 0, 32, 0 }, { 16, 32, 0 }, { 16, 16, 0 }, { 32, 16, 0 }, { 32, 0, 0 } }),
                 true);
    EXPECT_EQ(CheckMapGeometry(*map), 0);
    EXPECT_TRUE(s_log.empty() || CountLogged("brush polygon") == 0);
    EXPECT_EQ(map->selection.Count(), 0);
}

} // namespace
