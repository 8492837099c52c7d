// Checks shared by the shape tool tests: closed surfaces, enclosed volume
// and the polys a command added.
#pragma once

#include "tests/editor/map/EdMapFixture.h"

#include <map>
#include <tuple>

// Every directed edge of the polys is matched by one running the other way.
inline ::testing::AssertionResult IsClosed(const std::vector<EdPoly>& polys)
{
    using Key = std::tuple<float, float, float, float, float, float>;
    std::map<Key, int> edges;
    for (const EdPoly& poly : polys) {
        int32_t n = poly.verts.Count();
        for (int32_t i = 0; i < n; i++) {
            const Geom::Vec3& a = poly.verts[i].pos;
            const Geom::Vec3& b = poly.verts[(i + 1) % n].pos;
            edges[Key(a.x, a.y, a.z, b.x, b.y, b.z)]++;
        }
    }
    for (const auto& [edge, count] : edges) {
        auto [ax, ay, az, bx, by, bz] = edge;
        auto back = edges.find(Key(bx, by, bz, ax, ay, az));
        if (back == edges.end() || back->second != count)
            return ::testing::AssertionFailure() << "open edge (" << ax << " " << ay << " " << az << ") - (" << bx
                                                 << " " << by << " " << bz << ")";
    }
    return ::testing::AssertionSuccess();
}

// Volume enclosed by outward-facing polys (fan triangles against the origin).
inline double EnclosedVolume(const std::vector<EdPoly>& polys)
{
    double volume = 0;
    for (const EdPoly& poly : polys) {
        for (int32_t i = 1; i + 1 < poly.verts.Count(); i++) {
            Geom::Vec3 a = poly.verts[0].pos, b = poly.verts[i].pos, c = poly.verts[i + 1].pos;
            // The editor's winding: the normal is (c - a) x (b - a).
            volume += (double(a.x) * (double(c.y) * b.z - double(c.z) * b.y) - double(a.y) * (double(c.x) * b.z - double(c.z) * b.x) +
                       double(a.z) * (double(c.x) * b.y - double(c.y) * b.x)) / 6.0;
        }
    }
    return volume;
}

// The polys of a brush that have vertices.
inline std::vector<EdPoly> LivePolys(const EdMap& map, int32_t brush, int32_t from = 0)
{
    std::vector<EdPoly> out;
    const Array<EdPoly>& polys = map.Brush(brush).polys;
    for (int32_t i = from; i < polys.Count(); i++)
        if (polys[i].verts.Count() > 0)
            out.push_back(polys[i]);
    return out;
}

// The polys match one for one, in order.
inline void ExpectSamePolys(const std::vector<EdPoly>& actual, const std::vector<EdPoly>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); i++)
        EXPECT_TRUE(SamePoly(actual[i], expected[i])) << "poly " << i;
}

// Undo gives back exactly the polys brush 0 had before the last step, and
// redo those it has now.
inline void ExpectUndoRedo(EdMap& map, const std::vector<EdPoly>& before)
{
    std::vector<EdPoly> after = LivePolys(map, 0);
    ASSERT_TRUE(map.Undo());
    ExpectSamePolys(LivePolys(map, 0), before);
    ASSERT_TRUE(map.Redo());
    ExpectSamePolys(LivePolys(map, 0), after);
}

// The six outward faces of the box min .. max.
inline std::vector<EdPoly> BoxFaces(const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    auto c = [&](int k) { return Geom::Vec3{ (k & 1) ? lo.x : hi.x, (k & 2) ? lo.y : hi.y, (k & 4) ? lo.z : hi.z }; };
    static const int faces[6][4] = { { 5, 4, 0, 1 }, { 3, 2, 6, 7 }, { 6, 2, 0, 4 },
                                     { 3, 7, 5, 1 }, { 2, 3, 1, 0 }, { 7, 6, 4, 5 } };
    std::vector<EdPoly> out;
    for (const auto& f : faces)
        out.push_back(MakePoly({ c(f[0]), c(f[1]), c(f[2]), c(f[3]) }));
    return out;
}
